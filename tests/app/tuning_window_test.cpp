// Tuning in the real window: a parameter turned by Shift and the horizontal wheel over its dial
// (the saved literal, one undo, every dependent sparkline redrawn), the range keys held a hundred
// times each way with the window answering, and the tool windows opened and closed by their keys.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "render/g8.h"
#include "support/live_window.h"
#include "ui/layout.h"

namespace {

// Where the window's camera puts sheet points, for the view state of the sheet's "#ui" map.
struct Projector {
  mat4 pv;
  int w, h;
  Projector(float cx, float cy, float zoom, int w_, int h_) : w(w_), h(h_)
  {
    UiState s;
    s.cursorPos = vec3(cx, cy, 0);
    s.zoomScale = zoom;
    SheetCamera cam = sheetCamera(s, w, h);
    pv = perspective(cam.fov, float(w) / float(h), cam.zNear, cam.zFar) * lookAt(cam.eye, cam.lookat, cam.up);
  }
  vec2 px(vec3 p) const
  {
    Eigen::Vector4f c = pv * Eigen::Vector4f(p.x(), p.y(), p.z(), 1);
    return vec2((0.5f + 0.5f * c.x() / c.w()) * float(w), (0.5f - 0.5f * c.y() / c.w()) * float(h));
  }
  Rect rect(float x0, float y0, float x1, float y1) const
  {
    vec2 a = px(vec3(x0, y0, 0)), b = px(vec3(x1, y1, 0));
    int l = int(std::min(a.x(), b.x())), t = int(std::min(a.y(), b.y()));
    return {l, t, int(std::max(a.x(), b.x())) - l, int(std::max(a.y(), b.y())) - t};
  }
};

// Pixels that differ by more than 40 in some channel between two pictures of one size.
int64_t changed(Image const &a, Image const &b)
{
  if (a.width != b.width || a.height != b.height) return -1;
  int64_t n = 0;
  for (size_t i = 0; i < a.px.size(); i++)
    for (int s : {0, 8, 16})
      if (std::abs(int((a.px[i] >> s) & 0xff) - int((b.px[i] >> s) & 0xff)) > 40) {
        n++;
        break;
      }
  return n;
}

std::string const tuningSheet = "# Plenvik2\n\n#pos 0 0\nk = 0.5~1\n\n#pos 0 -2\ny1 = k * sin(time)\n\n#pos 0 -4\ny2 = k * time\n\n"
                                "#pos 40 0\ndt = 0.01\n\n#pos 40 -1\ntick_count = 300\n\n#ui\n  cursorPos: [2.5, -2, 0]\n  zoomScale: 0.35\n";

TEST(TuningWindow, ShiftAndTheHorizontalWheelOnADialChangeTheLiteralAndEverySparkline)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  win.writeFile("t.pk", tuningSheet);
  ASSERT_TRUE(win.start({"t.pk"}));
  Projector at(2.5f, -2, 0.35f, win.width(), win.height());
  Image before = win.settle();
  ASSERT_FALSE(before.empty());
  // The dial stands above the cell, over the middle of its literal.
  vec2 dial = at.px(vec3(0.55f, 0.25f, 0));
  ASSERT_TRUE(win.move(int(dial.x()), int(dial.y())));
  before = win.settle();
  ASSERT_TRUE(win.wheelH(int(dial.x()), int(dial.y()), 2, "shift"));
  Image after = win.settle();
  ASSERT_FALSE(after.empty());
  keepShot(after, "turned");
  // Both value areas were drawn again for the new value.
  for (float top : {-2.0f, -4.0f}) {
    Rect r = at.rect(0, top - 0.3f, 5, top - 1.1f);
    EXPECT_GT(changed(before.crop(r), after.crop(r)), 20) << "the sparkline below y = " << top;
  }
  ASSERT_TRUE(win.key("alt+s"));
  auto text = readBytes(win.workPath("t.pk"));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("k = 0.46~1"), std::string::npos) << *text;
  ASSERT_TRUE(win.parkPointer());
  ASSERT_TRUE(win.key("alt+z"));
  ASSERT_TRUE(win.key("alt+s"));
  text = readBytes(win.workPath("t.pk"));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("k = 0.50~1"), std::string::npos) << *text;
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

TEST(TuningWindow, AHundredRangeStepsEachWayLeaveTheWindowAnswering)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  win.writeFile("t.pk", tuningSheet);
  ASSERT_TRUE(win.start({"t.pk"}));
  Projector at(2.5f, -2, 0.35f, win.width(), win.height());
  vec2 dial = at.px(vec3(0.55f, 0.25f, 0));
  ASSERT_TRUE(win.move(int(dial.x()), int(dial.y())));
  for (int i = 0; i < 100; i++) ASSERT_TRUE(win.key("shift+period")) << "press " << i;
  for (int i = 0; i < 100; i++) ASSERT_TRUE(win.key("shift+comma")) << "press " << i;
  // The next picture arrives within a second of the next input.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(win.key("Right"));
  Image shot = win.screenshot();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_FALSE(shot.empty());
  EXPECT_LT(s, 1.0);
  ASSERT_TRUE(win.parkPointer());
  ASSERT_TRUE(win.key("alt+s"));
  auto text = readBytes(win.workPath("t.pk"));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("k = 0.5~1e-06"), std::string::npos) << *text;
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

TEST(TuningWindow, UndoLogViewAndDebugWindowsOpenAndCloseByTheirKeys)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  win.writeFile("t.pk", tuningSheet);
  ASSERT_TRUE(win.start({"t.pk"}));
  ASSERT_FALSE(win.waitUntil([](Image const &img) { return litPixels(img, {0, 0, 0}) > 5000; }, "the sheet").empty());
  for (char const *combo : {"alt+u", "ctrl+r", "shift+alt+d"}) {
    SCOPED_TRACE(combo);
    ASSERT_TRUE(win.key(combo));
    Image open = win.settle();
    ASSERT_FALSE(open.empty());
    keepShot(open, std::string("open_") + combo);
    // The windows' background colour, which the sheet never draws.
    EXPECT_GT(colorCount(open, {21, 21, 21}, 2), 20000) << "no window appeared";
    ASSERT_TRUE(win.key(combo));
    Image closed = win.settle();
    ASSERT_FALSE(closed.empty());
    keepShot(closed, std::string("closed_") + combo);
    EXPECT_LT(colorCount(closed, {21, 21, 21}, 2), 200) << "the window stayed";
  }
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

} // namespace
