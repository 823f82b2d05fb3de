#pragma once
// Keys, typed characters, the pointer and the wheel for the frames of a UiFrameRig, as the window's
// platform layer would hand them to the UI library: each named key gets an io.KeysDown slot, the
// logical modifiers set the UI library's flags (Cmd is Alt, Option is Super, Ctrl is Ctrl), and a
// keystroke is a key down in one frame and up in the next.
//
//   UiFrameRig rig;
//   UiInput in(rig, *ui);
//   in.key(PkKey_S, MOD_CMD);            // Alt+S
//   in.type("a = sin(time)");
//   in.click(vec3(2, -0.5f, 0), MOD_SHIFT);
#include <string>

#include <imgui.h>

#include "render/named_keys.h"
#include "support/ui_frame.h"
#include "ui/input_keys.h"
#include "ui/main_ui.h"
#include "ui/sheet_ui.h"

struct UiInput {
  UiFrameRig &rig;
  SheetUi &ui;

  UiInput(UiFrameRig &rig_, SheetUi &ui_) : rig(rig_), ui(ui_)
  {
    for (int i = 0; i < 128; i++) pkKeyNative[size_t(i)] = int16_t(i + 100);
    ImGui::GetIO().ConfigMacOSXBehaviors = false;
  }
  ~UiInput() { pkKeyNative.fill(-1); }
  UiInput(UiInput const &) = delete;
  UiInput &operator=(UiInput const &) = delete;

  static bool &slot(int32_t key) { return ImGui::GetIO().KeysDown[pkKeyNative[size_t(key - 512)]]; }

  // Holds exactly these logical modifiers.
  void mods(uint32_t m)
  {
    auto &io = ImGui::GetIO();
    io.KeyAlt = m & MOD_CMD;
    io.KeyCtrl = m & MOD_CTRL;
    io.KeySuper = m & MOD_OPTION;
    io.KeyShift = m & MOD_SHIFT;
    slot(PkKey_LeftAlt) = io.KeyAlt;
    slot(PkKey_LeftCtrl) = io.KeyCtrl;
    slot(PkKey_LeftSuper) = io.KeySuper;
    slot(PkKey_LeftShift) = io.KeyShift;
  }
  void frame(int n = 1)
  {
    for (int i = 0; i < n; i++) rig.frame(ui);
  }
  // One keystroke with these modifiers; `hold` frames with the key down.
  void key(int32_t k, uint32_t m = 0, int hold = 1)
  {
    mods(m);
    slot(k) = true;
    frame(hold);
    slot(k) = false;
    mods(0);
    frame();
  }
  // Characters as the platform layer queues them, one frame.
  void type(std::string const &utf8)
  {
    ImGui::GetIO().AddInputCharactersUTF8(utf8.c_str());
    frame();
  }
  // The pointer over a point of the sheet plane, for one frame (picking uses the last frame's camera).
  void pointAt(vec3 p)
  {
    vec2 at = ui.drawList.projectToScreen(p);
    ImGui::GetIO().MousePos = ImVec2(at.x(), at.y());
    frame();
  }
  // Presses and releases a mouse button over the point, with these modifiers.
  void click(vec3 p, uint32_t m = 0, int button = 0)
  {
    pointAt(p);
    mods(m);
    ImGui::GetIO().MouseDown[button] = true;
    frame();
    ImGui::GetIO().MouseDown[button] = false;
    frame();
    mods(0);
  }
  // A left-button drag from a to b in `steps` moves.
  void drag(vec3 a, vec3 b, int steps = 4)
  {
    pointAt(a);
    auto &io = ImGui::GetIO();
    io.MouseDown[0] = true;
    frame();
    for (int i = 1; i <= steps; i++) pointAt(a + (b - a) * (float(i) / float(steps)));
    // A frame at the end before the release: the handlers read where the last frame picked.
    frame();
    io.MouseDown[0] = false;
    frame();
  }
  // The pointer off the window.
  void away()
  {
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    frame();
  }
};
