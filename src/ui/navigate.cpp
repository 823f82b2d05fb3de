// The sheet view's pointer, wheel and keys: the search, the camera and keyboard flying, selecting
// and dragging cells and pages, and moving and playing the time cursor.
#include <algorithm>
#include <cmath>
#include <iostream>

#include <imgui.h>

#include "base/clock.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "render/named_keys.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/actions.h"
#include "ui/edit_rules.h"
#include "ui/sheet_ui.h"
#include "ui/view_helpers.h"

namespace {

constexpr float pi = 3.14159265358979f;
// Just under pi/2 (about 1.5708), so the tilt stops short of a full quarter turn.
constexpr float maxElevation = 1.5625f;

// The last character of a UTF-8 text removed.
void popChar(std::string &s)
{
  if (s.empty()) return;
  // Steps back over continuation bytes, at most three, to the character's first byte. For C3 A9 it
  // moves from A9 to C3 and both are cut.
  size_t p = s.size() - 1;
  while (p > 0 && (uint8_t(s[p]) & 0xC0) == 0x80 && s.size() - p < 4) p--;
  s.resize(p);
}

void appendUtf8(std::string &s, char32_t c)
{
  // Surrogates and values past the Unicode range have no valid UTF-8 form and become the
  // replacement character.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) s += char(c);
  else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  }
  else if (c < 0x10000) {
    // For example U+20AC is split into 2, 2 and 0x2C and written as E2 82 AC.
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  else {
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
}

// The yaw wrapped into [-pi, pi].
float wrapYaw(float yaw)
{
  // 3.2 becomes fmod(6.3416, 6.2832) - 3.1416, about -3.083. The branch below mirrors this, as
  // fmod keeps the sign of its first argument.
  if (yaw > pi) return std::fmod(yaw + pi, 2 * pi) - pi;
  if (yaw < -pi) return -(std::fmod(pi - yaw, 2 * pi) - pi);
  return yaw;
}

// The integer nearest to x, halves away from zero.
int32_t nearest(double x) { return int32_t(std::clamp(std::round(x), -2.0e9, 2.0e9)); }

// Where the pointer's ray meets the sheet plane.
bool planeHit(G8DrawList const &list, vec3 &hit)
{
  float t = 0;
  return list.hitTestPlane(vec3(0, 0, 0), vec3(0, 0, 1), hit, t);
}

} // namespace

// A cell shown in an open inset is taken out, and removing the last one closes the window. If the
// inset is closed but still holds the cell, it is just reopened. A new cell opens the window and
// asks for a refit.
void InsetWindow::toggleCell(unsigned cell)
{
  if (cells.has(cell) && open) {
    cells.set(cell, false);
    if (cells.empty()) open = false;
  }
  else if (cells.has(cell)) open = true;
  else {
    open = true;
    cells.set(cell, true);
    refit = true;
  }
}

void SheetUi::ctlSearch(G8DrawList &list)
{
  (void)list;
  if (view.uiMode != MODE_SEARCH) return;
  auto &io = ImGui::GetIO();
  uint32_t const mods = heldChordMods();
  auto end = [&] { view.uiMode = MODE_NAVIGATE; };
  auto back = [&] {
    if (view.searchText.empty()) end();
    else {
      popChar(view.searchText);
      // -1 means no match is chosen: updateSearch then marks the matches but leaves the selection
      // and the camera alone.
      view.searchIndex = -1;
    }
  };
  if (!(mods & (MOD_CMD | MOD_CTRL | MOD_OPTION))) {
    for (ImWchar ch : io.InputQueueCharacters) {
      // A line feed or a backspace on empty text ends the search in mid-queue; characters after it
      // must not join the text.
      if (view.uiMode != MODE_SEARCH) break;
      if (ch == 10) end();
      else if (ch == 8) back();
      else if (ch > 31 && ch != 127) {
        appendUtf8(view.searchText, char32_t(ch));
        view.searchIndex = -1;
      }
    }
    if (chordPressed(ActionId::SearchBackspace, MODE_SEARCH)) back();
    if (chordPressed(ActionId::SearchEnd, MODE_SEARCH)) end();
  }
  // Emptied even when a modifier is held, so that later readers in this frame do not take the same
  // characters as input.
  io.InputQueueCharacters.resize(0);
  if (chordPressed(ActionId::SearchEndByG, MODE_SEARCH)) end();
  if (view.uiMode == MODE_SEARCH) updateSearch();
}

void SheetUi::updateSearch()
{
  view.searchMatches.clear();
  if (!sheet || view.searchText.empty()) return;
  // The matcher is rebuilt only when the text changes, but the matches are searched anew on each
  // call, as the sheet may have been edited.
  if (!searchMatches || searchMatchesText != view.searchText) {
    searchMatches = searchMatcher(view.searchText);
    searchMatchesText = view.searchText;
  }
  for (uint32_t c : findSearchMatches(*sheet, searchMatches)) view.searchMatches.set(c, true);
  auto const &m = view.searchMatches.members;
  if (view.searchIndex < 0 || m.empty()) return;
  // The index wraps around the matches: index 7 among 3 matches picks member 1.
  uint32_t c = m[size_t(view.searchIndex) % m.size()];
  view.selection.clear();
  view.selection.set(c, true);
  uint32_t page = sheet->cellPage[c];
  if (page < view.pageVisible.size()) view.pageVisible[page] = true;
  view.cursorZipTarget = cellDisplayPos(c);
  // Starts the move towards the match; ctlNavigate passes it to updateCursorZip and keeps frames
  // coming while this is above 0.
  view.cursorZipActive = 1.0f;
}

// Free camera mode drives the draw list's own camera and returns early, leaving the sheet camera's
// position and zoom untouched. Otherwise the wheel and then the held keys change the sheet camera,
// and the projection is set last so that it includes both.
void SheetUi::ctlNavigate(G8DrawList &list)
{
  if (view.uiMode == MODE_FREE_CAMERA) {
    // With Cmd or Option held the keys are the window's chords.
    if (!(heldChordMods() & (MOD_CMD | MOD_OPTION))) {
      auto held = [&](ActionId id) { return chordHeld(id, MODE_FREE_CAMERA); };
      FlyKeys k;
      k.forward = held(ActionId::FlyForward) || held(ActionId::FlyForwardByArrow);
      k.back = held(ActionId::FlyBack) || held(ActionId::FlyBackByArrow);
      k.left = held(ActionId::FlyLeft) || held(ActionId::FlyLeftByArrow);
      k.right = held(ActionId::FlyRight) || held(ActionId::FlyRightByArrow);
      k.up = held(ActionId::FlyUp);
      k.down = held(ActionId::FlyDown);
      k.peek = held(ActionId::FlyPeek);
      k.home = held(ActionId::FlyHome);
      k.slow = heldChordMods() & MOD_SHIFT;
      list.hoverControls(k);
    }
    list.setProjView();
    return;
  }
  updateCursorZip(view);
  if (view.cursorZipActive > 0) uiPollLive = true;

  auto &io = ImGui::GetIO();
  uint32_t const mods = heldChordMods();
  float const V = io.MouseWheel, H = io.MouseWheelH;
  // Only the plain wheel zoom checks this; the wheel with modifiers also acts over tool windows.
  bool const overUi = ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow) ||
    ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  if ((V != 0 || H != 0) && sheet) {
    PickItem const &p = view.pickItem;
    bool const overDial = p.kind == PICK_DIAL || p.kind == PICK_TERRAIN;
    // True for a cell of API direction 1 when a replay other than pureSheet is selected. The size
    // check covers a cell index beyond the compiled sheet's table. It must be tested before the
    // general Option branch, which would otherwise take the wheel.
    auto sensorCell = [&] {
      auto const &cs = sheet->compiled;
      return p.kind == PICK_CELL && cs && p.index < cs->apiDirByCell.size() && cs->apiDirByCell[p.index] == 1 && activeTrace &&
        rerunSet && rerunSet->selected && rerunSet->selected != rerunSet->pureSheet;
    };
    if (mods == MOD_CMD) {
      view.renderYaw = wrapYaw(view.renderYaw - 0.1f * H);
      view.renderElevation = std::clamp(view.renderElevation - 0.1f * V, -maxElevation, maxElevation);
      // Once the tilt is at its limit, further scrolling turns the yaw back to 0 without
      // overshooting: 0.25 goes to 0.15, 0.05, then 0. The equality holds because clamp returns
      // the limit itself.
      if (view.renderElevation == maxElevation && V < 0) {
        float step = 0.1f * std::abs(V);
        view.renderYaw = view.renderYaw > 0 ? std::max(0.0f, view.renderYaw - step) : std::min(0.0f, view.renderYaw + step);
      }
    }
    else if (mods == MOD_SHIFT && overDial) {
      cmdWheelParam(p.index, H, V);
    }
    else if (mods == MOD_SHIFT) {
      // One wheel unit moves the cursor by 5% of the visible range, 10 steps for a range of 200.
      // With Option it is a tenth of that.
      view.visCursIndex += nearest(double(H) * (view.visEnd - view.visBegin) * -0.05);
      // Without this, ctlScrub would compute the cursor from its own start index again and undo
      // the move.
      view.playbackRate = 0;
    }
    else if ((mods == MOD_OPTION || mods == (MOD_OPTION | MOD_SHIFT)) && sensorCell()) {
      rerunSet->modifyValue(sheet->cellName[p.index], view.visCursIndex, V, mods & MOD_SHIFT);
    }
    else if (mods == MOD_OPTION || mods == (MOD_OPTION | MOD_SHIFT)) {
      view.visCursIndex += nearest(double(H) * (view.visEnd - view.visBegin) * -0.005);
      view.playbackRate = 0;
    }
    else if (mods == (MOD_SHIFT | MOD_CMD)) {
      view.cursorPos.x() += 2 * view.zoomScale * std::clamp(-H, -2.0f, 2.0f);
      view.cursorPos.y() += 2 * view.zoomScale * std::clamp(V, -2.0f, 2.0f);
    }
    else if (V != 0 && !overUi) {
      // Zoom about the pointer: the point under it stays put.
      vec3 p1, p2;
      if (planeHit(list, p1)) {
        // One notch scales by 0.75 or 1.25, and larger wheel values count as one notch, so the
        // factor stays positive.
        float f = std::clamp(-0.25f * V, -0.25f, 0.25f);
        view.zoomScale = std::clamp(view.zoomScale * (1 + f), 0.1f, 100.0f);
        // Both the projection and the pick ray must be renewed before the second hit test, or p2
        // would not show how far the point under the pointer has shifted.
        setProjView(list);
        list.setPickRay();
        if (planeHit(list, p2)) {
          view.cursorPos += p1 - p2;
          view.cursorPos.z() = 0;
        }
      }
    }
  }

  // allFinite is needed besides the limits because comparisons with NaN are false.
  if (std::abs(view.cursorPos.x()) > 1e8f || std::abs(view.cursorPos.y()) > 1e8f || !view.cursorPos.allFinite()) {
    std::cerr << "Crazy cursorPos [" << view.cursorPos.x() << ", " << view.cursorPos.y() << ", " << view.cursorPos.z()
              << "]. Setting to zero\n";
    view.cursorPos = vec3(0, 0, 0);
  }

  if (view.uiMode == MODE_NAVIGATE) {
    auto held = [&](ActionId id) { return chordHeld(id, MODE_NAVIGATE); };
    if (held(ActionId::ZoomIn)) view.zoomScale = std::max(view.zoomScale / 1.05f, 0.1f);
    if (held(ActionId::ZoomOut)) {
      // Zooming out stops at five times the diagonal of the sheet's bounds over screenScale: a
      // diagonal of 10 and a scale of 2 give 25. For empty bounds this is 0, and the clamp below
      // still keeps the zoom at 0.1 or more.
      float far = 5 * (view.sheetBoundsMax - view.sheetBoundsMin).norm() / view.screenScale;
      view.zoomScale = std::clamp(std::min(1.05f * view.zoomScale, far), 0.1f, 100.0f);
    }
    // The speed grows by 0.25 a frame, reaching 1 after four, and drops to 0 on release. Reversing
    // goes through 0 first: -1 + 0.25 is clamped to 0.
    auto drive = [&](float &v, ActionId up, ActionId down) {
      if (held(up)) v = std::clamp(v + 0.25f, 0.0f, 1.0f);
      else if (held(down)) v = std::clamp(v - 0.25f, -1.0f, 0.0f);
      else v = 0;
    };
    drive(view.flyVelocity.x(), ActionId::PanRight, ActionId::PanLeft);
    drive(view.flyVelocity.y(), ActionId::PanUp, ActionId::PanDown);
    if (view.flyVelocity.norm() > 0.001f) {
      float s = 0.75f * view.zoomScale;
      // The margin by which the camera may leave the sheet's bounds; it grows with the zoom.
      vec2 m = vec2(0.4f, 0.2f) * view.zoomScale * view.screenScale;
      view.cursorPos.x() = std::clamp(view.cursorPos.x() + view.flyVelocity.x() * s, view.sheetBoundsMin.x() - m.x(),
        view.sheetBoundsMax.x() + m.x());
      view.cursorPos.y() = std::clamp(view.cursorPos.y() + view.flyVelocity.y() * s, view.sheetBoundsMin.y() - m.y(),
        view.sheetBoundsMax.y() + m.y());
      view.cursorPos.z() = std::clamp(view.cursorPos.z() + view.flyVelocity.z() * s, view.sheetBoundsMin.z(), view.sheetBoundsMax.z());
      // Held keys send no events: keep the frames coming while flying.
      uiPollLive = true;
    }
    // Both insets are indexed below, hence the size check. Index 0 answers to the R chord and
    // index 1 to the L chord.
    if (view.pickItem.kind == PICK_CELL && insets.size() >= 2) {
      if (chordPressed(ActionId::InsetL, MODE_NAVIGATE)) insets[1]->toggleCell(view.pickItem.index);
      if (chordPressed(ActionId::InsetR, MODE_NAVIGATE)) insets[0]->toggleCell(view.pickItem.index);
    }
  }
  setProjView(list);
}

// A press decides what is picked, selected or edited; the drag that follows moves cells, moves
// pages or draws a selection box, depending on what the press left behind. Releasing the button
// commits the box or ends the move.
void SheetUi::ctlSelect(G8DrawList &list)
{
  (void)list;
  if (!sheet) return;
  auto &io = ImGui::GetIO();
  if (io.WantCaptureMouse) return;
  uint32_t const mods = heldChordMods();
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) && mods == 0) {
    ImGui::OpenPopup("pickItem");
    return;
  }
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && (mods == 0 || mods == MOD_SHIFT)) {
    bool const shift = mods == MOD_SHIFT;
    view.dragStart = view.dragLast = view.hoverPoint;
    PickItem const p = view.pickItem;
    if (p.kind == PICK_DIAL) {
      // Shift drops the existing attachments before the toggle; a plain click leaves the other
      // dials attached.
      if (shift) clearParamAttachment();
      toggleParamAttachment(p.index);
      return;
    }
    if (p.kind == PICK_PAGE) {
      view.draggedPages = {p.index};
    }
    else if (p.kind == PICK_CELL && view.selection.has(p.index)) {
      // The selection is kept, so a drag from here moves all of it. A lone selected cell goes into
      // editing, while with several selected any editing ends.
      if (view.selection.size() == 1) {
        // A click into the text of the edited cell only moves the text cursor.
        if (view.editItem == p) view.uiMode = MODE_EDIT;
        else setEditItem(p);
      }
      else setEditItem(PickItem::none());
      return;
    }
    else if (p.kind == PICK_CELL) {
      if (!shift) {
        view.selection.clear();
        setEditItem(PickItem::none());
      }
      view.selection.set(p.index, true);
      view.uiMode = MODE_NAVIGATE;
    }
    else if (!shift) {
      // An empty selection and no dragged pages are what let the following drag become a selection
      // box.
      view.selection.clear();
      view.draggedPages.clear();
      setEditItem(PickItem::none());
    }
  }

  // ImGui reports no drag until the pointer has passed its threshold, so a plain click also leaves
  // here.
  if (!ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    if (view.dragActive) {
      for (unsigned c : view.dragSelection) view.selection.set(c, true);
      view.dragSelection.clear();
      view.dragActive = false;
    }
    else if (view.movingCells || view.movingPages) {
      view.movingCells = view.movingPages = false;
      endDrag();
    }
    return;
  }
  // dragLast was set at the press and not updated since, so the first step includes the distance
  // covered before the threshold.
  vec3 d = view.hoverPoint - view.dragLast;
  view.dragLast = view.hoverPoint;
  // The flags hold the kind of drag until release. A box in progress cannot turn into a move,
  // because dragActive blocks the tests on the selection and the pages.
  if (view.movingCells || (!view.dragActive && !view.selection.empty())) {
    view.uiMode = MODE_NAVIGATE;
    view.movingCells = true;
    moveSelection(vec2(d.x(), d.y()));
  }
  else if (view.movingPages || (!view.dragActive && !view.draggedPages.empty())) {
    view.uiMode = MODE_NAVIGATE;
    view.movingPages = true;
    movePages(vec2(d.x(), d.y()), heldChordMods() == MOD_OPTION);
  }
  else {
    view.dragActive = true;
    // Rebuilt each frame, so cells drop out again when the box shrinks. They join the selection on
    // release.
    view.dragSelection.clear();
    float x0 = std::min(view.dragStart.x(), view.hoverPoint.x()), x1 = std::max(view.dragStart.x(), view.hoverPoint.x());
    float y0 = std::min(view.dragStart.y(), view.hoverPoint.y()), y1 = std::max(view.dragStart.y(), view.hoverPoint.y());
    for (unsigned c : sheet->liveCells) {
      uint32_t page = sheet->cellPage[c];
      // Cells on hidden pages are skipped. The test below looks at the cell's position point, not
      // its whole area.
      if (page >= view.pageVisible.size() || !view.pageVisible[page]) continue;
      float x = sheet->cellPos[c].x(), y = sheet->cellPos[c].y();
      if (x0 <= x && x <= x1 && y0 <= y && y <= y1) view.dragSelection.set(c, true);
    }
  }
}

void SheetUi::ctlScrub(G8DrawList &list)
{
  (void)list;
  // The button box's knob and buttons move the cursor in every mode.
  ctlBoxCursor();
  if (view.uiMode != MODE_NAVIGATE || !activeTrace) return;
  auto held = [&](ActionId id) { return chordHeld(id, MODE_NAVIGATE); };
  double rate = view.playbackRate;
  if (held(ActionId::PlayBack)) rate = -1;
  else if (held(ActionId::PlayBackSlow)) rate = -0.1;
  else if (held(ActionId::PlayForward)) rate = 1;
  else if (held(ActionId::PlayForwardSlow)) rate = 0.1;
  // A held play key takes over from running playback; with the rate zeroed, the cursor stops when
  // the key is released.
  if (held(ActionId::PlayBack) || held(ActionId::PlayBackSlow) || held(ActionId::PlayForward) || held(ActionId::PlayForwardSlow))
    view.playbackRate = 0;
  double const now = realtime();
  if (rate != view.scrubRate) {
    // A new rate starts from the present cursor. Backdating by 16 ms makes the first frame move
    // already: with dt 0.01 and rate 1, 1.6 is floored to one step.
    view.scrubStartTime = now - 0.016;
    view.scrubStartIndex = view.visCursIndex;
  }
  view.scrubRate = rate;
  float const dt = activeTrace->dt;
  if (rate != 0 && dt > 0) {
    // Counted from the start time rather than added up per frame, so rounding does not pile up and
    // the speed does not depend on the frame rate. A visMagnify of 4 moves at a quarter of the
    // speed.
    double steps = std::floor(rate * (now - view.scrubStartTime) / double(dt) / double(std::max(view.visMagnify, 1)));
    view.visCursIndex = int32_t(std::clamp(double(view.scrubStartIndex) + steps, -2.0e9, 2.0e9));
    // Leaving the visible range stops playback but does not pull the cursor back. visEnd itself
    // lies outside the range.
    if (view.visCursIndex < view.visBegin || view.visCursIndex >= view.visEnd) view.playbackRate = 0;
    // The cursor moves without input events: keep the frames coming.
    uiPollLive = true;
  }
  if (held(ActionId::CursorToStart)) {
    view.visCursIndex = 0;
    view.playbackRate = 0;
  }
  if (held(ActionId::CursorToEnd)) {
    view.visCursIndex = view.visEnd - 1;
    view.playbackRate = 0;
  }
  // Forks: Option+0 none, Option+1 to 9 that fork alone.
  static_assert(uint32_t(ActionId::OnlyFork9) == uint32_t(ActionId::NoForks) + 9, "the fork rows stand in order");
  if (rerunSet) {
    auto const &cs = sheet ? sheet->compiled : nullptr;
    for (int k = 0; k <= 9; k++) {
      if (!chordPressed(ActionId(uint32_t(ActionId::NoForks) + uint32_t(k)), MODE_NAVIGATE)) continue;
      if (k == 0) rerunSet->setAllForkEnabled(false);
      else if (cs && size_t(k) <= cs->forkOrder.size()) rerunSet->toggleOnlyForkEnabled(cs->forkOrder[size_t(k - 1)]);
      else continue;
      // Reached only when a fork chord took effect: with three forks, Option+5 is skipped above
      // and the window stays as it was.
      view.toolWindows[TOOL_FORKS] = true;
    }
  }
}
