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
#include "ui/act_queue.h"
#include "ui/doc_state.h"
#include "ui/input_scrub.h"
#include "ui/input_state.h"
#include "ui/main_ui.h"
#include "ui/ui_state.h"
#include "ui/view_search.h"
#include "ui/win_save_as.h"

namespace {

// The cell under the pointer, or -1.
unsigned pickedCell(DocState const &doc, UiState const &view)
{
  PickItem const &p = view.pickItem;
  return p.kind == PICK_CELL && doc.sheet && doc.sheet->liveCells.has(p.index) ? p.index : 0xFFFFFFFFu;
}

void toggle(bool &flag) { flag = !flag; }

// A new time scale, logged.
void setTimeScale(UiState &view, int32_t m)
{
  if (m == view.visMagnify) return;
  view.visMagnify = m;
  uiPollLive = true;
  Wblue() << "Time scale x" << m;
}

} // namespace

bool actionEnabled(DocState const &doc, UiState const &view, ActQueue const &acts, ActionId id)
{
  switch (id) {
    case ActionId::Save: return doc.sheet && doc.sheet->canSave();
    case ActionId::ClearRewards: return !view.rewardCells.empty();
    case ActionId::SetParams: return acts.count(ActPhase::Params) != 0;
    case ActionId::CopyValue: {
      unsigned c = pickedCell(doc, view);
      return c != 0xFFFFFFFFu && doc.sheet->getCellType(c).kind() != TK_DrawOp;
    }
    default: return true;
  }
}

bool actionChecked(UiWindow const &win, DocState const &doc, UiState const &view, ActionId id)
{
  UiState const &v = view;
  auto const &tools = v.toolWindows;
  switch (id) {
    case ActionId::ToggleView: return tools[TOOL_VIEW];
    case ActionId::ToggleForks: return tools[TOOL_FORKS];
    case ActionId::ToggleDebug: return tools[TOOL_DEBUG];
    case ActionId::ToggleHelp: return tools[TOOL_HELP];
    case ActionId::ToggleApi: return tools[TOOL_API];
    case ActionId::ToggleMetrics: return win.showMetricsWindow;
    case ActionId::ToggleDemo: return win.showDemoWindow;
    case ActionId::ToggleMultipleValues: return v.showMultipleValues;
    case ActionId::ToggleTour: return tools[TOOL_TOUR];
    case ActionId::DarkMode: return win.colorScheme == 1;
    case ActionId::ToggleReward: {
      unsigned c = pickedCell(doc, view);
      return c != 0xFFFFFFFFu && v.rewardCells.has(c);
    }
    default: return false;
  }
}

void runAction(UiWindow &win, DocState &doc, UiState &view, FrameCache &cache, InputState &input, LiveRunState &live,
  std::shared_ptr<Trace> &activeTrace, std::vector<std::shared_ptr<InsetWindow>> &insets, ActQueue &acts, CellDrawFn const &draw,
  ActionId id, bool fromShortcut)
{
  UiState &v = view;
  auto &tools = v.toolWindows;
  switch (id) {
    case ActionId::ShowUiTools:
      win.showDemoWindow = win.showMetricsWindow = true;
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
    case ActionId::Open: deferredOpen(view); break;
    case ActionId::Save: deferredSave(doc, view, insets, acts); break;
    case ActionId::FetchBlobs: deferredFetchBlobs(doc, acts); break;
    case ActionId::Reload: deferredReload(doc, view, cache, activeTrace, insets, acts); break;
    case ActionId::NewCell: deferredNewCell(doc, view, cache, acts); break;
    case ActionId::Cut: deferredCut(doc, view, acts); break;
    case ActionId::Copy: deferredCopy(doc, view, acts); break;
    case ActionId::Paste: deferredPaste(doc, view, acts); break;
    case ActionId::Undo: deferredUndo(doc, view, acts); break;
    case ActionId::Redo: deferredRedo(doc, view, acts); break;
    case ActionId::Search:
      if (fromShortcut && (v.uiMode == MODE_NAVIGATE || v.uiMode == MODE_SEARCH)) acts.request(ActRequest::Search);
      // From the menu (after this frame's view dispatch): the next frame starts the search, without
      // waiting for further input.
      else if (!fromShortcut) {
        acts.request(ActRequest::Search, ActPhase::NextFrame);
        uiPollLive = true;
      }
      break;
    case ActionId::Reparse: deferredReparse(doc, live, acts); break;
    case ActionId::StartLive: acts.request(ActRequest::LiveToggle); break;
    case ActionId::Escape:
      acts.request(ActRequest::Escape);
      v.playbackRate = 0;
      break;
    case ActionId::TimeScaleDown:
      if (activeTrace) setTimeScale(view, timeScaleDown(v.visMagnify));
      break;
    case ActionId::TimeScaleUp:
      if (activeTrace) setTimeScale(view, timeScaleUp(v.visMagnify));
      break;
    case ActionId::PrevRerun:
      if (doc.rerunSet) doc.rerunSet->selectPrevSeed();
      break;
    case ActionId::NextRerun:
      if (doc.rerunSet) doc.rerunSet->selectNextSeed();
      break;
    case ActionId::ToggleShowAll: toggle(v.showAllSeeds); break;
    case ActionId::PureSheet:
      if (doc.rerunSet) doc.rerunSet->selectPureSheet();
      break;
    case ActionId::RemoveRerun:
      if (auto r = input.hoveredRerun.lock(); r && doc.rerunSet) {
        bool shown = doc.rerunSet->selected == r;
        doc.rerunSet->remove(r);
        if (shown) doc.rerunSet->selectPureSheet();
      }
      break;
    case ActionId::ClearRewards: deferredClearRewards(view, acts); break;
    case ActionId::ToggleMetrics: toggle(win.showMetricsWindow); break;
    case ActionId::ToggleDemo: toggle(win.showDemoWindow); break;
    case ActionId::ToggleTour: toggle(tools[TOOL_TOUR]); break;
    case ActionId::DarkMode:
      win.colorScheme = win.colorScheme == 1 ? 0 : 1;
      win.setupStyle();
      break;
    case ActionId::CopyValue:
      if (unsigned c = pickedCell(doc, view); c != 0xFFFFFFFFu) copyValue(doc, view, activeTrace.get(), c);
      break;
    case ActionId::ToggleReward:
      if (unsigned c = pickedCell(doc, view); c != 0xFFFFFFFFu) v.rewardCells.set(c, !v.rewardCells.has(c));
      break;
    case ActionId::DeleteCell:
      // After the frame, only in the sheet it was picked from.
      if (unsigned c = pickedCell(doc, view); c != 0xFFFFFFFFu) {
        acts.push([&doc, &view, sheet = doc.sheet, c] {
          if (doc.sheet == sheet) deleteCell(doc, view, c);
        });
      }
      break;
    case ActionId::SaveAs:
    case ActionId::EditPages: deferredSaveAs(doc, acts); break;
    case ActionId::ExportImages: deferredExport(win, doc, view, cache, activeTrace, acts, draw); break;
    case ActionId::AddKeyframe: recordKeyframe(doc, view); break;
    case ActionId::NextKeyframe:
    case ActionId::PrevKeyframe:
      // A keyframe that switches to another file loads it after the frame.
      if (std::string file = advanceKeyframe(doc, view, activeTrace.get(), id == ActionId::NextKeyframe ? 1 : -1); !file.empty())
        deferredLoad(doc, view, cache, activeTrace, insets, acts, file);
      break;
    case ActionId::ExportVideo:
      if (unsigned c = pickedCell(doc, view); c != 0xFFFFFFFFu && activeTrace) {
        IndexSet<unsigned int> one;
        one.set(c, true);
        auto trace = activeTrace;
        acts.push([&win, &doc, &view, &cache, trace, one, draw] { exportCells(win, doc, view, cache, trace, one, true, draw); });
      }
      break;
    case ActionId::ParamZero:
    case ActionId::ParamOne:
    case ActionId::ParamQuantize10:
    case ActionId::ParamQuantize8:
    case ActionId::ParamRangeUp:
    case ActionId::ParamRangeDown:
    case ActionId::ParamInit: deferredParamAction(doc, view, live, acts, id); break;
    case ActionId::SetParams: applyParamWrites(doc, acts); break;
    case ActionId::Quit: win.requestClose(); break;
    // The view's keys (PK_KEY rows) act where the view reads them.
    default: break;
  }
}
