// The sheet view's camera: the wheel and drag over the sheet, the glide to a target and keyboard
// flying.
#include <algorithm>
#include <cmath>
#include <iostream>

#include <imgui.h>

#include "base/clock.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "render/g8.h"
#include "render/named_keys.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/act_param.h"
#include "ui/input_keys.h"
#include "ui/input_navigate.h"
#include "ui/layout_sheet.h"
#include "ui/main_ui.h"
#include "ui/model_data.h"
#include "ui/view_sheet.h"
#include "ui/win_insets.h"

namespace {

constexpr float pi = 3.14159265358979f;
// Limit of renderElevation both ways. ctlNavigate tests for equality with it, which works because
// std::clamp returns this very value.
constexpr float maxElevation = 1.5625f;

// The yaw wrapped into [-pi, pi].
float wrapYaw(float yaw)
{
  // fmod keeps the sign of its first argument, so each side is arranged to pass a positive one. A
  // yaw of 3.2 becomes about -3.083, and -3.2 becomes about 3.083.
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

// The free camera takes an early return, so the glide, wheel and pan code below never runs in it.
// Otherwise the steps change only the view's fields, and the closing setProjView turns the result
// into the pane's camera.
void ctlNavigate(SheetModel const &m, SheetData &d, G8DrawList &list)
{
  UiState &view = d.view;
  UiWindow const &win = d.win;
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
    // Set even when a chord modifier kept the fly keys from being read.
    list.setProjView();
    return;
  }
  updateCursorZip(view);
  if (view.cursorZipActive > 0) uiPollLive = true;

  auto &io = ImGui::GetIO();
  uint32_t const mods = heldChordMods();
  float const V = io.MouseWheel, H = io.MouseWheelH;
  // Guards only the plain zoom at the end of the chain; the wheel gestures with modifiers also
  // work over windows and popups.
  bool const overUi = ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow) ||
    ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  if ((V != 0 || H != 0) && m.sheet) {
    PickItem const &p = view.pickItem;
    bool const overDial = p.kind == PICK_DIAL || p.kind == PICK_TERRAIN;
    RerunSet const *rs = m.rerunSet.get();
    // An Option+wheel edit needs a cell marked 1 in apiDirByCell, a trace on show and a selected
    // replay other than pureSheet. Anywhere else the same chord falls through to moving the
    // cursor.
    auto sensorCell = [&] {
      auto const &cs = m.sheet->compiled;
      return p.kind == PICK_CELL && cs && p.index < cs->apiDirByCell.size() && cs->apiDirByCell[p.index] == 1 && m.activeTrace && rs &&
        rs->selected && rs->selected != rs->pureSheet;
    };
    // The modifiers are compared exactly and the first match wins, so the dial and sensor cases
    // must stand before the general Shift and Option ones. Combinations not named here, such as
    // Ctrl alone, reach the zoom.
    if (mods == MOD_CMD) {
      view.renderYaw = wrapYaw(view.renderYaw - 0.1f * H);
      view.renderElevation = std::clamp(view.renderElevation - 0.1f * V, -maxElevation, maxElevation);
      // Once the elevation is at its upper limit, more wheel the same way turns the yaw back to
      // zero without crossing it: with V = -1, a yaw of 0.25 goes to 0.15, 0.05, then 0.
      if (view.renderElevation == maxElevation && V < 0) {
        float step = 0.1f * std::abs(V);
        view.renderYaw = view.renderYaw > 0 ? std::max(0.0f, view.renderYaw - step) : std::min(0.0f, view.renderYaw + step);
      }
    }
    else if (mods == MOD_SHIFT && overDial) {
      if (auto value = wheelParamValue(*m.sheet, p.index, H, V)) d.acts.push(SetParam{m.sheet.get(), p.index, *value}, ActPhase::Handler);
    }
    else if (mods == MOD_SHIFT) {
      // One unit of H moves the cursor by a twentieth of the visible range: 10 steps back for 200
      // visible steps.
      view.visCursIndex += nearest(double(H) * (view.visEnd - view.visBegin) * -0.05);
      // Playback must stop here, or ctlScrub would compute the cursor from its own start index
      // again and lose this move.
      view.playbackRate = 0;
    }
    else if ((mods == MOD_OPTION || mods == (MOD_OPTION | MOD_SHIFT)) && sensorCell()) {
      d.acts.push(EditSensor{m.sheet->cellName[p.index], view.visCursIndex, V, (mods & MOD_SHIFT) != 0}, ActPhase::Handler);
    }
    else if (mods == MOD_OPTION || mods == (MOD_OPTION | MOD_SHIFT)) {
      // Ten times finer than Shift alone. With fewer than 100 visible steps, one unit of H rounds
      // to no move.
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
        // At most a quarter per frame: from a zoomScale of 4, V = 1 gives 3 and V = -1 gives 5.
        float f = std::clamp(-0.25f * V, -0.25f, 0.25f);
        view.zoomScale = std::clamp(view.zoomScale * (1 + f), 0.1f, 100.0f);
        // The camera and the pick ray must be rebuilt with the new zoomScale before the second hit
        // test, or p2 would equal p1 and nothing would be corrected.
        setProjView(win, view, list);
        list.setPickRay();
        if (planeHit(list, p2)) {
          view.cursorPos += p1 - p2;
          view.cursorPos.z() = 0;
        }
      }
    }
  }

  // allFinite is needed beside the limits because comparisons with NaN are false.
  if (std::abs(view.cursorPos.x()) > 1e8f || std::abs(view.cursorPos.y()) > 1e8f || !view.cursorPos.allFinite()) {
    std::cerr << "Crazy cursorPos [" << view.cursorPos.x() << ", " << view.cursorPos.y() << ", " << view.cursorPos.z()
              << "]. Setting to zero\n";
    view.cursorPos = vec3(0, 0, 0);
  }

  if (view.uiMode == MODE_NAVIGATE) {
    auto held = [&](ActionId id) { return chordHeld(id, MODE_NAVIGATE); };
    if (held(ActionId::ZoomIn)) view.zoomScale = std::max(view.zoomScale / 1.05f, 0.1f);
    if (held(ActionId::ZoomOut)) {
      // Zooming out stops at a scale tied to the sheet's diagonal: a diagonal of 20 with a
      // screenScale of 10 gives 10, so 9.8 goes to 10 and not 10.29.
      float far = 5 * (view.sheetBoundsMax - view.sheetBoundsMin).norm() / view.screenScale;
      view.zoomScale = std::clamp(std::min(1.05f * view.zoomScale, far), 0.1f, 100.0f);
    }
    // Speed builds up by 0.25 a frame to full in four frames, and drops to zero on release. The
    // clamp's bound at 0 also discards any opposite speed at once on a reversal. With both keys
    // held, the first wins.
    auto drive = [&](float &v, ActionId up, ActionId down) {
      if (held(up)) v = std::clamp(v + 0.25f, 0.0f, 1.0f);
      else if (held(down)) v = std::clamp(v - 0.25f, -1.0f, 0.0f);
      else v = 0;
    };
    drive(view.flyVelocity.x(), ActionId::PanRight, ActionId::PanLeft);
    drive(view.flyVelocity.y(), ActionId::PanUp, ActionId::PanDown);
    if (view.flyVelocity.norm() > 0.001f) {
      float s = 0.75f * view.zoomScale;
      // Here m is the margin allowed past the sheet's bounds and hides the model parameter. A
      // zoomScale of 2 and a screenScale of 10 give 8 across and 4 up.
      vec2 m = vec2(0.4f, 0.2f) * view.zoomScale * view.screenScale;
      view.cursorPos.x() = std::clamp(view.cursorPos.x() + view.flyVelocity.x() * s, view.sheetBoundsMin.x() - m.x(),
        view.sheetBoundsMax.x() + m.x());
      view.cursorPos.y() = std::clamp(view.cursorPos.y() + view.flyVelocity.y() * s, view.sheetBoundsMin.y() - m.y(),
        view.sheetBoundsMax.y() + m.y());
      view.cursorPos.z() = std::clamp(view.cursorPos.z() + view.flyVelocity.z() * s, view.sheetBoundsMin.z(), view.sheetBoundsMax.z());
      // Held keys send no events: keep the frames coming while flying.
      uiPollLive = true;
    }
    // Insets are picked by position here, not by name as in the inset menu: the second answers to
    // InsetL and the first to InsetR, so their order matters.
    if (auto &insets = d.insets; view.pickItem.kind == PICK_CELL && insets.size() >= 2) {
      if (chordPressed(ActionId::InsetL, MODE_NAVIGATE)) insets[1]->toggleCell(view.pickItem.index);
      if (chordPressed(ActionId::InsetR, MODE_NAVIGATE)) insets[0]->toggleCell(view.pickItem.index);
    }
  }
  setProjView(win, view, list);
}
