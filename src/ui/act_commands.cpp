// The one place the window's actions change the document: each value of the queue applied by its
// overload, the rows of actions.def by the switch below (a row without its case does not compile),
// when each can run, and when a menu shows it checked.
#include "ui/act_commands.h"

#include <algorithm>
#include <iterator>

#include <imgui.h>

#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/act_cell.h"
#include "ui/act_document.h"
#include "ui/act_export.h"
#include "ui/act_keyframes.h"
#include "ui/act_param.h"
#include "ui/input_scrub.h"
#include "ui/main_ui.h"
#include "ui/model_data.h"
#include "ui/win_save_as.h"

namespace {

constexpr unsigned noCell = 0xFFFFFFFFu;

// The cell picked, when it is a live cell of the sheet, or noCell.
unsigned liveCell(SheetModel const &m, PickItem const &p)
{
  return p.kind == PICK_CELL && m.sheet && m.sheet->liveCells.has(p.index) ? p.index : noCell;
}

void toggle(bool &flag) { flag = !flag; }

// A new time scale, logged.
void setTimeScale(UiState &view, int32_t magnify)
{
  if (magnify == view.visMagnify) return;
  view.visMagnify = magnify;
  uiPollLive = true;
  Wblue() << "Time scale x" << magnify;
}

// The sheet the action was asked in is the one open.
bool askedHere(SheetModel const &m, Sheet const *sheet) { return m.sheet && m.sheet.get() == sheet; }

struct Apply {
  SheetModel &m;
  SheetData &d;
  CellDrawFn const &draw;

  void operator()(ActRequest) {}
  void operator()(RowAction const &a);
  void operator()(SetFormula const &a) { setCellFormula(m, a.cell, a.text); }
  void operator()(RenameCell const &a) { renameCell(m, d, a.cell, a.name); }
  void operator()(EndUndoStep)
  {
    if (m.sheet) m.sheet->finalizeCurrentUndo();
  }
  void operator()(MoveCells const &a) { moveSelection(m, d.view, a.delta); }
  void operator()(MovePages const &a) { movePages(m, d.view, a.delta, a.originOnly); }
  void operator()(EndDrag) { endDrag(m); }
  void operator()(SetParam const &a)
  {
    if (askedHere(m, a.sheet)) cmdSetParam(m, d, a.param, a.value);
  }
  void operator()(KnobTurns const &a)
  {
    if (askedHere(m, a.sheet)) applyKnobTurns(m, d, a);
  }
  void operator()(SetCellPage const &a)
  {
    if (askedHere(m, a.sheet)) m.sheet->setCellPageUndoable(a.cells, a.page);
  }
  void operator()(SetCellSize const &a)
  {
    if (askedHere(m, a.sheet)) m.sheet->setCellSizeUndoable(a.cell, Eigen::Vector2f(a.size.x(), a.size.y()));
  }
  // A replay named by a view is the set's own again here; one gone since is left alone.
  void operator()(ShowRerun const &a)
  {
    if (!m.rerunSet) return;
    auto r = m.rerunSet->find(a.rerun.get());
    if (r || !a.rerun) m.rerunSet->select(r, a.seed);
  }
  void operator()(SwitchRerun const &a)
  {
    if (m.rerunSet) setRerunEnabled(m, m.rerunSet->find(a.rerun.get()), a.on);
  }
  void operator()(SetSeeds const &a)
  {
    if (!m.rerunSet) return;
    m.rerunSet->numSeeds = a.count;
    m.rerunSet->selectedSeed = std::min(m.rerunSet->selectedSeed, a.count - 1);
    uiPollLive = true;
  }
  void operator()(SetDebugging const &a)
  {
    if (!m.sheet) return;
    m.sheet->emitDebugs = a.on;
    m.sheet->needsEmit = true;
  }
  void operator()(SwitchFork const &a)
  {
    if (m.rerunSet) m.rerunSet->setForkEnabled(a.fork, a.on);
  }
  void operator()(OnlyFork const &a)
  {
    if (m.rerunSet) m.rerunSet->toggleOnlyForkEnabled(a.fork);
  }
  void operator()(NoForks)
  {
    if (m.rerunSet) m.rerunSet->setAllForkEnabled(false);
  }
  void operator()(EditSensor const &a)
  {
    if (m.rerunSet) m.rerunSet->modifyValue(a.cell, a.tick, a.delta, a.hold);
  }
  // Writes are applied together by the SetParams row.
  void operator()(ParamWriteRequest const &) {}
  void operator()(LoadFile const &a) { loadDocument(m, d, {a.path}); }
  void operator()(CommitSaveAs) { commitSaveAs(m, d); }
};

// What each row does. -Wswitch is an error here: a row of actions.def without its case does not build.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
void Apply::operator()(RowAction const &a)
{
  UiState &v = d.view;
  auto &tools = v.toolWindows;
  UiWindow &win = d.win;
  switch (a.id) {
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
    case ActionId::Open: openLoadWindow(v); break;
    case ActionId::Save: saveDocument(m, d); break;
    case ActionId::FetchBlobs: fetchBlobs(m); break;
    case ActionId::Reload: reloadDocument(m, d); break;
    case ActionId::NewCell: makeNewCell(m, d); break;
    // From a menu (after this frame's view dispatch) they apply in the next one; navigating only.
    case ActionId::Cut:
    case ActionId::Copy:
      if (m.sheet && v.uiMode == MODE_NAVIGATE) copyCells(m, d, a.id == ActionId::Cut);
      break;
    case ActionId::Paste:
      if (m.sheet && v.uiMode == MODE_NAVIGATE) pasteCells(m, d);
      break;
    case ActionId::Undo: undoEdit(m, v); break;
    case ActionId::Redo: redoEdit(m, v); break;
    case ActionId::Search:
      if (a.fromShortcut && (v.uiMode == MODE_NAVIGATE || v.uiMode == MODE_SEARCH)) d.acts.request(ActRequest::Search);
      // From the menu (after this frame's view dispatch): the next frame starts the search, without
      // waiting for further input.
      else if (!a.fromShortcut) {
        d.acts.request(ActRequest::Search, ActPhase::NextFrame);
        uiPollLive = true;
      }
      break;
    case ActionId::Reparse: reparseSheet(m, d); break;
    case ActionId::StartLive: d.acts.request(ActRequest::LiveToggle); break;
    case ActionId::Escape:
      d.acts.request(ActRequest::Escape);
      v.playbackRate = 0;
      break;
    case ActionId::TimeScaleDown:
      if (m.activeTrace) setTimeScale(v, timeScaleDown(v.visMagnify));
      break;
    case ActionId::TimeScaleUp:
      if (m.activeTrace) setTimeScale(v, timeScaleUp(v.visMagnify));
      break;
    case ActionId::PrevRerun:
      if (m.rerunSet) m.rerunSet->selectPrevSeed();
      break;
    case ActionId::NextRerun:
      if (m.rerunSet) m.rerunSet->selectNextSeed();
      break;
    case ActionId::ToggleShowAll: toggle(v.showAllSeeds); break;
    case ActionId::PureSheet:
      if (m.rerunSet) m.rerunSet->selectPureSheet();
      break;
    case ActionId::RemoveRerun:
      if (auto r = m.rerunSet ? m.rerunSet->find(d.input.hoveredRerun.lock().get()) : nullptr) {
        bool shown = m.rerunSet->selected == r;
        m.rerunSet->remove(r);
        if (shown) m.rerunSet->selectPureSheet();
      }
      break;
    case ActionId::ClearRewards: v.rewardCells.clear(); break;
    case ActionId::ToggleMetrics: toggle(win.showMetricsWindow); break;
    case ActionId::ToggleDemo: toggle(win.showDemoWindow); break;
    case ActionId::ToggleTour: toggle(tools[TOOL_TOUR]); break;
    case ActionId::DarkMode:
      win.colorScheme = win.colorScheme == 1 ? 0 : 1;
      win.setupStyle();
      break;
    case ActionId::CopyValue:
      if (unsigned c = liveCell(m, a.picked); c != noCell) copyValue(m, v, c);
      break;
    case ActionId::ToggleReward:
      if (unsigned c = liveCell(m, a.picked); c != noCell) v.rewardCells.set(c, !v.rewardCells.has(c));
      break;
    case ActionId::DeleteCell:
      // Only in the sheet it was picked from.
      if (unsigned c = liveCell(m, a.picked); c != noCell && askedHere(m, a.sheet)) deleteCell(m, v, c);
      break;
    case ActionId::SaveAs:
    case ActionId::EditPages: openSaveAsWindow(m, d); break;
    case ActionId::ExportImages:
      if (m.activeTrace && m.sheet) exportCells(m, d, m.activeTrace.shared(), m.sheet->liveCells, false, draw);
      break;
    case ActionId::ExportVideo:
      if (unsigned c = liveCell(m, a.picked); c != noCell && a.trace) {
        IndexSet<unsigned int> one;
        one.set(c, true);
        exportCells(m, d, a.trace, one, true, draw);
      }
      break;
    case ActionId::AddKeyframe: recordKeyframe(m, d); break;
    case ActionId::NextKeyframe:
    case ActionId::PrevKeyframe:
      // A keyframe that switches to another file loads it after the frame.
      if (std::string file = advanceKeyframe(m, d, a.id == ActionId::NextKeyframe ? 1 : -1); !file.empty())
        d.acts.push(LoadFile{file});
      break;
    case ActionId::ParamZero:
    case ActionId::ParamOne:
    case ActionId::ParamQuantize10:
    case ActionId::ParamQuantize8:
    case ActionId::ParamRangeUp:
    case ActionId::ParamRangeDown:
    case ActionId::ParamInit:
      // On the dial the pointer was over, only in the sheet it was asked in.
      if (a.picked.kind == PICK_DIAL && askedHere(m, a.sheet)) applyParamAction(m, d, a.picked.index, a.id);
      break;
    case ActionId::SetParams: applyParamWrites(m, d); break;
    case ActionId::AssignKnob: break; // a submenu of the context menus, whose items bind the knob
    case ActionId::Quit: win.requestClose(); break;
      // The view's keys act where the view reads them.
#define PK_KEY(id, ...) case ActionId::id:
#include "ui/actions.def"
    case ActionId::count: break;
  }
}
#pragma GCC diagnostic pop

} // namespace

ActPhase rowPhase(ActionId id)
{
  using enum ActionId;
  // Cut, copy and paste act in the view dispatch; the rows that change the document or write files
  // after the frame; the rest (view state, requests) when the shortcut, menu or button returns.
  static constexpr ActionId viewRows[] = {Cut, Copy, Paste};
  static constexpr ActionId afterFrameRows[] = {Save, FetchBlobs, Reload, NewCell, Undo, Redo, Reparse, ClearRewards, DeleteCell,
    SaveAs, EditPages, ExportImages, ExportVideo, ParamZero, ParamOne, ParamQuantize10, ParamQuantize8, ParamRangeUp,
    ParamRangeDown, ParamInit};
  if (std::ranges::find(viewRows, id) != std::end(viewRows)) return ActPhase::View;
  if (std::ranges::find(afterFrameRows, id) != std::end(afterFrameRows)) return ActPhase::AfterFrame;
  return ActPhase::Handler;
}

void runAction(SheetModel const &m, SheetData &d, ActionId id, bool fromShortcut)
{
  d.acts.push(RowAction{id, fromShortcut, d.view.pickItem, m.sheet.get(), m.activeTrace.shared()}, rowPhase(id));
}

void applyActions(SheetModel &m, SheetData &d, ActPhase phase, CellDrawFn const &draw)
{
  Apply apply{m, d, draw};
  while (std::optional<Action> a = d.acts.next(phase)) std::visit(apply, *a);
}

bool actionEnabled(SheetModel const &m, SheetData const &d, ActionId id)
{
  switch (id) {
    case ActionId::Save: return m.sheet && m.sheet->canSave();
    case ActionId::ClearRewards: return !d.view.rewardCells.empty();
    case ActionId::SetParams: return d.acts.count(ActPhase::Params) != 0;
    case ActionId::CopyValue: {
      unsigned c = liveCell(m, d.view.pickItem);
      return c != noCell && m.sheet->getCellType(c).kind() != TK_DrawOp;
    }
    default: return true;
  }
}

bool actionChecked(SheetModel const &m, SheetData const &d, ActionId id)
{
  UiState const &v = d.view;
  UiWindow const &win = d.win;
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
      unsigned c = liveCell(m, v.pickItem);
      return c != noCell && v.rewardCells.has(c);
    }
    default: return false;
  }
}
