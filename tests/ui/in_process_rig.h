#pragma once
// The shared scenarios' rig over a WindowFixture: the sheet window in-process, frames drawn
// offscreen, input handed in frame by frame, the files read from the fixture's folder. Its window is
// smaller than the real one; the camera is set to show the same height of sheet, and a little less
// of its width.
#include <algorithm>
#include <string>

#include <imgui.h>

#include "support/sheet_window_rig.h"
#include "window_fixture.h"

class InProcessRig : public SheetWindowRig {
public:
  explicit InProcessRig(WindowFixture &f) : f_(f) {}

  void writeFile(std::string const &name, std::string const &bytes) override { f_.dir.write(name, bytes); }
  bool open(std::string const &page, vec2 look, float zoom) override
  {
    f_.open(page, vec3(look.x(), look.y(), 0));
    if (testing::Test::HasFatalFailure()) return false;
    // The camera's distance grows with the window's size: the zoom that stands it as far from the
    // sheet as in the real window shows the same height of sheet.
    f_.ui->data.view.zoomScale = zoom * cameraUnit(realWidth, realHeight) / cameraUnit(f_.rig.win.width, f_.rig.win.height);
    f_.settle();
    windowLineq.clear();
    return true;
  }

  bool pointAt(vec3 p) override
  {
    if (!onWindow(p)) return false;
    f_.in->pointAt(p);
    return true;
  }
  bool parkPointer() override
  {
    f_.in->away();
    return true;
  }
  bool click(vec3 p, uint32_t mods, Mouse button) override
  {
    if (!onWindow(p)) return false;
    f_.in->click(p, mods, button == Mouse::Right ? 1 : 0);
    return true;
  }
  bool wheelH(vec3 p, int notches, uint32_t mods) override
  {
    if (!pointAt(p)) return false;
    // Picking uses the last frame's camera: a second frame over the point.
    f_.in->frame();
    f_.in->mods(mods);
    ImGui::GetIO().MouseWheelH = float(notches);
    f_.in->frame();
    ImGui::GetIO().MouseWheelH = 0;
    f_.in->mods(0);
    f_.in->frame();
    return true;
  }
  bool key(Chord c) override
  {
    f_.in->key(c.key, c.mods);
    return true;
  }
  // One character a frame.
  bool type(std::string const &utf8) override
  {
    for (size_t i = 0; i < utf8.size();) {
      size_t n = 1;
      while (i + n < utf8.size() && (uint8_t(utf8[i + n]) & 0xC0) == 0x80) n++;
      f_.in->type(utf8.substr(i, n));
      i += n;
    }
    return true;
  }
  // The simulations done, then frames until the camera has stood still for three of them.
  bool settle() override
  {
    f_.settle();
    int still = 0;
    for (int i = 0; i < 300 && still < 3; i++) {
      vec3 pos = f_.ui->data.view.cursorPos;
      float zoom = f_.ui->data.view.zoomScale;
      f_.in->frame();
      still = pos == f_.ui->data.view.cursorPos && zoom == f_.ui->data.view.zoomScale ? still + 1 : 0;
    }
    EXPECT_EQ(still, 3) << "the view still moves";
    return still == 3;
  }

  std::string save(std::string const &name) override
  {
    f_.in->key(PkKey_S, MOD_CMD);
    return f_.file(path(name));
  }
  std::string path(std::string const &name) const override { return f_.dir.path + "/" + name; }

  void markLog() override { windowLineq.clear(); }
  bool waitLogged(std::string const &text) override { return logged(text); }
  bool logged(std::string const &text) const override
  {
    for (auto const &l : f_.logLines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

private:
  WindowFixture &f_;
  // The real window's size on its display.
  static constexpr int realWidth = 1920, realHeight = 1080;

  static float cameraUnit(int w, int h) { return std::max(0.025f * float(std::max(w, h)), 5.0f); }

  // The point lies inside the window as the last frame's camera shows it.
  bool onWindow(vec3 p) const
  {
    vec2 q = f_.ui->drawList.projectToScreen(p);
    bool inside = q.x() >= 0 && q.y() >= 0 && q.x() < float(f_.rig.win.width) && q.y() < float(f_.rig.win.height);
    EXPECT_TRUE(inside) << "(" << p.x() << ", " << p.y() << ") is at pixel (" << q.x() << ", " << q.y() << "), off the window";
    return inside;
  }
};
