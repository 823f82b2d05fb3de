// The commands of the rows: what each does, when it can run, and when a menu shows it checked.
#include "ui/act_commands.h"

#include <imgui.h>

#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "ui/act_cell.h"
#include "ui/act_document.h"
#include "ui/act_export.h"
#include "ui/act_keyframes.h"
#include "ui/act_param.h"
#include "ui/input_scrub.h"
#include "ui/sheet_ui.h"
#include "ui/view_search.h"
#include "ui/win_save_as.h"

namespace {

// The cell under the pointer, or -1.
unsigned pickedCell(SheetUi const &ui)
{
  PickItem const &p = ui.view.pickItem;
  return p.kind == PICK_CELL && ui.doc.sheet && ui.doc.sheet->liveCells.has(p.index) ? p.index : 0xFFFFFFFFu;
}

void toggle(bool &flag) { flag = !flag; }

// A new time scale, logged.
void setTimeScale(SheetUi &ui, int32_t m)
{
  if (m == ui.view.visMagnify) return;
  ui.view.visMagnify = m;
  uiPollLive = true;
  Wblue() << "Time scale x" << m;
}

} // namespace

bool actionEnabled(SheetUi const &ui, ActionId id)
{
  switch (id) {
    case ActionId::Save: return ui.doc.sheet && ui.doc.sheet->canSave();
    case ActionId::ClearRewards: return !ui.view.rewardCells.empty();
    case ActionId::SetParams: return ui.acts.count(ActPhase::Params) != 0;
    case ActionId::CopyValue: {
      unsigned c = pickedCell(ui);
      return c != 0xFFFFFFFFu && ui.doc.sheet->getCellType(c).kind() != TK_DrawOp;
    }
    default: return true;
  }
}

bool actionChecked(SheetUi const &ui, ActionId id)
{
  UiState const &v = ui.view;
  auto const &tools = v.toolWindows;
  switch (id) {
    case ActionId::ToggleView: return tools[TOOL_VIEW];
    case ActionId::ToggleForks: return tools[TOOL_FORKS];
    case ActionId::ToggleDebug: return tools[TOOL_DEBUG];
    case ActionId::ToggleHelp: return tools[TOOL_HELP];
    case ActionId::ToggleApi: return tools[TOOL_API];
    case ActionId::ToggleMetrics: return ui.win.showMetricsWindow;
    case ActionId::ToggleDemo: return ui.win.showDemoWindow;
    case ActionId::ToggleMultipleValues: return v.showMultipleValues;
    case ActionId::ToggleTour: return tools[TOOL_TOUR];
    case ActionId::DarkMode: return ui.win.colorScheme == 1;
    case ActionId::ToggleReward: {
      unsigned c = pickedCell(ui);
      return c != 0xFFFFFFFFu && v.rewardCells.has(c);
    }
    default: return false;
  }
}

void runAction(SheetUi &ui, ActionId id, bool fromShortcut)
{
  UiState &v = ui.view;
  auto &tools = v.toolWindows;
  switch (id) {
    case ActionId::ShowUiTools:
      ui.win.showDemoWindow = ui.win.showMetricsWindow = true;
      tools[TOOL_UNDO_LOG] = tools[TOOL_DEBUG] = true;
      break;
    case ActionId::ToggleUndoLog: toggle(tools[TOOL_UNDO_LOG]); break;
    case ActionId::TogglePages: toggle(tools[TOOL_PAGES]); break;
    case ActionId::ToggleView: toggle(tools[TOOL_VIEW]); break;
    case ActionId::ToggleForks:
    case ActionId::ToggleForksByT: toggle(tools[TOOL_FORKS]); break;
    case ActionId::ToggleDebug: toggle(tools[TOOL_DEBUG]); break;
    case ActionId::ToggleApi: toggle(tools[TOOL_API]); break;
    case ActionId::ToggleHelp: toggle(tools[TOOL_HELP]); break;
    case ActionId::ToggleMultipleValues: toggle(v.showMultipleValues); break;
    case ActionId::New:
    case ActionId::Open: deferredOpen(ui.view); break;
    case ActionId::Save: deferredSave(ui.doc, ui.view, ui.insets, ui.acts); break;
    case ActionId::FetchBlobs: deferredFetchBlobs(ui.doc, ui.acts); break;
    case ActionId::Reload: deferredReload(ui.doc, ui.view, ui.cache, ui.activeTrace, ui.insets, ui.acts); break;
    case ActionId::NewCell: deferredNewCell(ui.doc, ui.view, ui.cache, ui.acts); break;
    case ActionId::Cut: deferredCut(ui.doc, ui.view, ui.acts); break;
    case ActionId::Copy: deferredCopy(ui.doc, ui.view, ui.acts); break;
    case ActionId::Paste: deferredPaste(ui.doc, ui.view, ui.acts); break;
    case ActionId::Undo: deferredUndo(ui.doc, ui.view, ui.acts); break;
    case ActionId::Redo: deferredRedo(ui.doc, ui.view, ui.acts); break;
    case ActionId::Search:
      if (fromShortcut && (v.uiMode == MODE_NAVIGATE || v.uiMode == MODE_SEARCH)) ui.acts.request(ActRequest::Search);
      // From the menu (after this frame's view dispatch): the next frame starts the search, without
      // waiting for further input.
      else if (!fromShortcut) {
        ui.acts.request(ActRequest::Search, ActPhase::NextFrame);
        uiPollLive = true;
      }
      break;
    case ActionId::Reparse: deferredReparse(ui.doc, ui.live, ui.acts); break;
    case ActionId::StartLive: ui.acts.request(ActRequest::LiveToggle); break;
    case ActionId::Escape:
      ui.acts.request(ActRequest::Escape);
      v.playbackRate = 0;
      break;
    case ActionId::TimeScaleDown:
      if (ui.activeTrace) setTimeScale(ui, timeScaleDown(v.visMagnify));
      break;
    case ActionId::TimeScaleUp:
      if (ui.activeTrace) setTimeScale(ui, timeScaleUp(v.visMagnify));
      break;
    case ActionId::PrevRerun:
      if (ui.doc.rerunSet) ui.doc.rerunSet->selectPrevSeed();
      break;
    case ActionId::NextRerun:
      if (ui.doc.rerunSet) ui.doc.rerunSet->selectNextSeed();
      break;
    case ActionId::ToggleShowAll: toggle(v.showAllSeeds); break;
    case ActionId::PureSheet:
      if (ui.doc.rerunSet) ui.doc.rerunSet->selectPureSheet();
      break;
    case ActionId::RemoveRerun:
      if (auto r = ui.input.hoveredRerun.lock(); r && ui.doc.rerunSet) {
        bool shown = ui.doc.rerunSet->selected == r;
        ui.doc.rerunSet->remove(r);
        if (shown) ui.doc.rerunSet->selectPureSheet();
      }
      break;
    case ActionId::ClearRewards: deferredClearRewards(ui.view, ui.acts); break;
    case ActionId::ToggleMetrics: toggle(ui.win.showMetricsWindow); break;
    case ActionId::ToggleDemo: toggle(ui.win.showDemoWindow); break;
    case ActionId::ToggleTour: toggle(tools[TOOL_TOUR]); break;
    case ActionId::DarkMode:
      ui.win.colorScheme = ui.win.colorScheme == 1 ? 0 : 1;
      ui.win.setupStyle();
      break;
    case ActionId::CopyValue:
      if (unsigned c = pickedCell(ui); c != 0xFFFFFFFFu) copyValue(ui.doc, ui.view, ui.activeTrace.get(), c);
      break;
    case ActionId::ToggleReward:
      if (unsigned c = pickedCell(ui); c != 0xFFFFFFFFu) v.rewardCells.set(c, !v.rewardCells.has(c));
      break;
    case ActionId::DeleteCell:
      // After the frame, only in the sheet it was picked from.
      if (unsigned c = pickedCell(ui); c != 0xFFFFFFFFu) {
        ui.acts.push([&ui, sheet = ui.doc.sheet, c] {
          if (ui.doc.sheet == sheet) deleteCell(ui.doc, ui.view, c);
        });
      }
      break;
    case ActionId::SaveAs:
    case ActionId::EditPages: deferredSaveAs(ui.doc, ui.acts); break;
    case ActionId::ExportImages: deferredExport(ui.win, ui.doc, ui.view, ui.cache, ui.activeTrace, ui.acts, ui.cellDrawer()); break;
    case ActionId::AddKeyframe: recordKeyframe(ui.doc, ui.view); break;
    case ActionId::NextKeyframe:
    case ActionId::PrevKeyframe:
      // A keyframe that switches to another file loads it after the frame.
      if (std::string file = advanceKeyframe(ui.doc, ui.view, ui.activeTrace.get(), id == ActionId::NextKeyframe ? 1 : -1); !file.empty())
        deferredLoad(ui.doc, ui.view, ui.cache, ui.activeTrace, ui.insets, ui.acts, file);
      break;
    case ActionId::ExportVideo:
      if (unsigned c = pickedCell(ui); c != 0xFFFFFFFFu && ui.activeTrace) {
        IndexSet<unsigned int> one;
        one.set(c, true);
        auto trace = ui.activeTrace;
        ui.acts.push([&ui, trace, one] { exportCells(ui.win, ui.doc, ui.view, ui.cache, trace, one, true, ui.cellDrawer()); });
      }
      break;
    case ActionId::ParamZero:
    case ActionId::ParamOne:
    case ActionId::ParamQuantize10:
    case ActionId::ParamQuantize8:
    case ActionId::ParamRangeUp:
    case ActionId::ParamRangeDown:
    case ActionId::ParamInit: deferredParamAction(ui.doc, ui.view, ui.live, ui.acts, id); break;
    case ActionId::SetParams: applyParamWrites(ui.doc, ui.acts); break;
    case ActionId::Quit: ui.win.requestClose(); break;
    // The view's keys (PK_KEY rows) act where the view reads them.
    default: break;
  }
}
