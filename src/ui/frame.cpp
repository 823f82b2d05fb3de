// The sheet window's frame: the window's slots in the order it calls them, each passing the state
// it holds to the free functions that do the work; the per-frame recalculation, the sheet view's
// input in frame order, and where the action queue runs.
#include "ui/frame.h"

#include <cmath>
#include <exception>

#include <imgui.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "link/sim_fetcher_client.h"
#include "link/sim_robot_client.h"
#include "render/named_keys.h"
#include "search/policy_terrain.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/act_commands.h"
#include "ui/act_document.h"
#include "ui/act_keyframes.h"
#include "ui/act_live.h"
#include "ui/act_param.h"
#include "ui/cell_look.h"
#include "ui/input_edit_mode.h"
#include "ui/input_editor.h"
#include "ui/input_knobs.h"
#include "ui/input_menus.h"
#include "ui/input_navigate.h"
#include "ui/input_scrub.h"
#include "ui/input_search.h"
#include "ui/input_select.h"
#include "ui/layout_frame.h"
#include "ui/sheet_ui.h"
#include "ui/util_view.h"
#include "ui/view_cell.h"
#include "ui/view_dial.h"
#include "ui/view_search.h"
#include "ui/view_sheet.h"
#include "ui/win_search.h"
#include "ui/win_insets.h"
#include "ui/win_tools.h"

SheetUi::SheetUi(UiWindow &window) : MainUi(window), drawList(window), data(window)
{
  data.insets.push_back(std::make_shared<InsetWindow>(window, "R", IndexSet<unsigned int>()));
  data.insets.push_back(std::make_shared<InsetWindow>(window, "L", IndexSet<unsigned int>()));
}

SheetUi::~SheetUi() = default;

void SheetUi::setupMainUi() { data.view.flyVelocity = vec3(0, 0, 0); }

void SheetUi::prepareDraw()
{
  drawList.clear();
  for (auto &inset : data.insets) inset->list.clear();
}

void SheetUi::initGlobalDo()
{
  UiState &view = data.view;
  ActQueue &acts = data.acts;
  // The one-frame requests start afresh: the last frame's unclaimed ones go, the menu's search
  // becomes this frame's (only where it can start).
  bool const menuSearch = acts.take(ActRequest::Search, ActPhase::NextFrame);
  acts.dropRequests();
  // Escape, or a click on the sheet, closes the context menu.
  if (ImGui::IsPopupOpen("pickItem") &&
      (chordPressed(ActionId::Escape, view.uiMode) ||
        (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && heldChordMods() == 0 && !ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow))))
    acts.request(ActRequest::ClosePopup);
  int32_t const mode = view.uiMode;
  if (menuSearch && (mode == MODE_NAVIGATE || mode == MODE_SEARCH)) acts.request(ActRequest::Search);
  for (auto const &row : actionRows())
    if (row.global && chordPressed(row, mode)) runAction(row.id, true);
  ctlSetupKnobs(data.input);
  ctlKnobTurns(model, data);
  data.input.hoveredRerun.reset();
  if (view.uiPerfTest) perfTestStep(win, view);
}

void SheetUi::drawBackground()
{
  if (!model.sheet) return;
  animateKeyframes(data);
  // The first frame sets the camera; later frames take it from the navigation.
  if (drawList.viewport[2] <= drawList.viewport[0]) setProjView(win, data.view, drawList);
  bool overUi = ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow) ||
    ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  if (overUi || data.saveAsPath) drawList.clearPickRay();
  else drawList.setPickRay();
  // This frame's layout, and what the pointer is over in it, before the input reads them.
  FrameCache &cache = data.cache;
  layoutFrame(*model.sheet, data.view, cache, sheetFont(), bool(model.activeTrace), heldChordMods() == MOD_SHIFT);
  setPickItem(model, data, drawList);
  ctlSheetView(model, data, drawList);
  if (ActionId chosen = ctlSheetViewMenus1(model, data); chosen != ActionId::count) runAction(chosen);
  drawList.setInterval();
  Sheet const &sheet = *model.sheet;
  updateSheetData(sheet, data.view, cache.cellGeom, cache.paramAnchors);
  std::vector<uint32_t> insetCells;
  for (auto const &inset : data.insets)
    for (auto c : inset->cells) insetCells.push_back(c);
  updateVisibleCells(sheet, data.view, cache.cellGeom, drawList.planeVisibleRegion(vec3(0, 0, 0), vec3(0, 0, 1)), insetCells);
  updatePolicyTerrain(sheet, data.view, model.activeTrace.get(), cache);
  try {
    calcSheet(model, data, weak_from_this());
  }
  catch (std::exception const &e) {
    logDrawFailure(cache, model.sheet.get(), 0xFFFFFFFFu, std::string("recalculating: ") + e.what());
  }
  ctlEditClick(model, data);
  drawSheetPane(model, data, drawList, cellParamsDrawer());
  if (ActionId chosen = ctlSheetViewMenus2(model, data); chosen != ActionId::count) runAction(chosen);
}

void SheetUi::drawMainUi()
{
  drawToolWindows(model, data);
  // The tool windows' edits take effect before the inset windows draw.
  applyActions(ActPhase::Handler);
  if (model.sheet && model.saveRefusal.empty()) {
    drawInsetWindows(model, data);
    drawSearchWindow(data.view);
  }
}

void SheetUi::renderBackground(G8RenderPass &pass)
{
  evictGpuBuffers(win);
  auto &io = ImGui::GetIO();
  drawList.viewport = {0, 0, int32_t(io.DisplaySize.x), int32_t(io.DisplaySize.y)};
  drawList.gpuRender(pass, false);
  for (auto &inset : data.insets)
    if (inset->open) inset->list.gpuRender(pass, false);
}

void SheetUi::execGlobalDoPost()
{
  computePolicyTerrain();
  // The views' parameter writes, then the actions (those queued meanwhile apply in the same pass).
  if (data.acts.count(ActPhase::Params) != 0) runAction(ActionId::SetParams);
  applyActions(ActPhase::AfterFrame);
  execLivePost(model, data);
}

bool SheetUi::pleaseClose()
{
  // Nothing typed is lost: edits not yet saved go to a recovery copy beside each page. When that
  // fails the window stays open once, so that the person can save elsewhere or close again.
  if (model.sheet && hasUnsavedEdits(model) && model.sheet->canSave()) {
    if (model.sheet->saveSheet(SaveSheetMode::recovery)) markSaved(model);
    else if (!model.closeRefused) {
      model.closeRefused = true;
      Wred() << "The unsaved edits could not be written (see the lines above); close again to quit without them";
      return false;
    }
  }
  // Recorded runs that no file took yet are written now; when none can be, the window stays open once.
  if (model.rerunSet && model.rerunSet->keepUnstored() > 0 && !model.closeRefused) {
    model.closeRefused = true;
    Wred() << "Recorded runs could not be written (see the lines above); close again to quit without them";
    return false;
  }
  SimFetcherClient::closeAll();
  return true;
}

bool SheetUi::loadDocument(std::vector<std::string> const &files) { return ::loadDocument(model, data, files); }

void SheetUi::uiAutosave() { ::uiAutosave(model); }

void SheetUi::runAction(ActionId id, bool fromShortcut)
{
  ::runAction(model, data, id, fromShortcut);
  applyActions(ActPhase::Handler);
}

void SheetUi::applyActions(ActPhase phase) { ::applyActions(model, data, phase, cellDrawer()); }

CellParamsDraw SheetUi::cellParamsDrawer()
{
  return [this](G8DrawList &list, uint32_t cell, SheetLayoutCell &layout, std::vector<vec3> const &charPositions, uint32_t formulaStart) {
    drawCellParams(model, data, list, cell, layout, {layout.pos, charPositions, formulaStart});
  };
}

CellDrawFn SheetUi::cellDrawer()
{
  return [this](G8DrawList &list, uint32_t cell, SheetLayoutCell &layout, Trace const &trace) {
    SheetLayoutGlobal const none;
    CellFrameLook const frame = cellFrameLook(model, data, &trace, layout.global ? *layout.global : none, list);
    CellLook const look = cellLook(frame, model, data, cell);
    drawCell(look, list, layout);
    CellCanvas canvas{win, data.cache, data.acts, list, data.view.echoPickMenu};
    drawCellData(model, look, canvas, layout);
  };
}

// ---- the frame's work, free of the window object

void calcSheet(SheetModel &m, SheetData &d, std::weak_ptr<void> owner)
{
  m.sheet->compile(EmitMode::interactive);
  bool hadTrace = bool(m.activeTrace);
  // While a live client exists the view keeps the live trace.
  bool liveShown =
    calcLive(d.live, m, std::move(owner), [&m, &d](std::shared_ptr<Trace> trace) { onLiveSimDone(m, d, std::move(trace)); });
  if (m.rerunSet) {
    if (!liveShown) m.activeTrace = m.rerunSet->displayTrace();
    m.rerunSet->insertFromDb();
    m.rerunSet->update();
  }
  if (!m.activeTrace) return;
  Trace &trace = *m.activeTrace;
  UiState &view = d.view;
  // Knob turns edit the records on show: a run of the pure sheet gets them from its own values.
  if (!trace.replayBuffer && trace.compiled) trace.extractReplayBuffer();
  int n = trace.size();
  float dt = trace.dt;
  if (!hadTrace) {
    if (n == 0) {
      view.visBegin = view.visEnd = 0;
      view.visBeginTime = view.visEndTime = 0;
    }
    else {
      view.visBegin = 0;
      view.visEnd = std::min(trace.tickCount + 1, n);
      view.visBeginTime = 0;
      view.visEndTime = dt * float(view.visEnd);
    }
  }
  else if (!(liveShown && d.live.client->running())) {
    setVisRange(view, &trace, std::min(n - 1, view.visBegin), n);
  }
}

void setVisRange(UiState &view, Trace const *activeTrace, int begin, int end)
{
  if (!activeTrace) return;
  int n = activeTrace->size();
  float dt = activeTrace->dt;
  if (n == 0) {
    view.visBegin = view.visEnd = 0;
    view.visBeginTime = view.visEndTime = 0;
    return;
  }
  view.visBegin = begin;
  view.visEnd = std::min(n, end);
  view.visBeginTime = begin < 0 ? 0 : dt * float(begin);
  view.visEndTime = view.visEnd < 0 ? 0 : dt * float(view.visEnd);
}

void ctlSheetView(SheetModel &m, SheetData &d, G8DrawList &list)
{
  auto applied = [&] { applyActions(m, d, ActPhase::Handler); };
  ctlEditMode(m, d, list);
  applied();
  // Cut, copy and paste, asked for by the shortcuts of this frame or the menu of the last one.
  applyActions(m, d, ActPhase::View);
  ctlEditCell(m, d);
  // Typing: the formula and name are applied once the editor has read all of this frame's keys and
  // characters, before the recalculation and the views, which show them this frame.
  applied();
  ctlSearch(m, d);
  ctlNavigate(m, d, list);
  applied();
  ctlSelect(m, d);
  applied();
  ctlScrub(m, d);
  applied();
}

void perfTestStep(UiWindow &win, UiState &view)
{
  if (view.perfTestFrame == 0) {
    view.perfTestCentre = view.cursorPos;
    SyncLogger() << "uiPerfTest: orbit around [" << view.cursorPos.x() << ", " << view.cursorPos.y() << ", "
                 << view.cursorPos.z() << "]";
  }
  view.perfTestFrame += 1;
  if (view.perfTestFrame >= 500) win.requestClose();
  uiPollLive = true;
  float k = float(view.perfTestFrame);
  view.cursorPos = vec3(view.perfTestCentre.x() + 10.0f * std::sin(0.05f * k),
    view.perfTestCentre.y() + 10.0f * std::cos(0.05f * k), view.perfTestCentre.z());
}
