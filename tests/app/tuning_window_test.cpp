// Tuning in the real window: the shared scenarios of a parameter turned by Shift and the horizontal
// wheel over its dial (every dependent sparkline redrawn) and of the range keys held a hundred times
// each way (the window answering), then the tool windows opened and closed by their keys and a
// particle search's point written by Set Params.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/sanitizer.h"
#include "support/live_window.h"
#include "support/real_window_rig.h"
#include "support/sheet_projector.h"
#include "support/window_scenarios.h"

namespace {

// Alt+S, then the file once the log says it was written: its bytes ("" and a failure when not).
std::string saved(LiveWindow &win, std::string const &name)
{
  size_t from = win.log().size();
  if (!win.key("alt+s") || !win.waitLog("Saved ", 30, from)) return "";
  return readBytes(win.workPath(name)).value_or("");
}

std::string const tuningSheet = "# Plenvik2\n" + scenario::tuningPage + "\n#ui\n  cursorPos: [2.5, -2, 0]\n  zoomScale: 0.35\n";

struct TuningWindow : testing::Test {
  LiveWindow win;
  // The shared scenarios' rig.
  RealWindowRig driver{win};

  void TearDown() override { driver.checkStagesReached(); }
};

// The shared scenarios, with what only the window's pixels and timing show at their stages.

TEST_F(TuningWindow, ShiftAndTheHorizontalWheelOnADialChangeTheLiteralAndEverySparkline)
{
  LIVE_WINDOW_OR_SKIP();
  Image before;
  driver.at("over the dial", [&] {
    before = win.settle();
    ASSERT_FALSE(before.empty());
  });
  driver.at("turned", [&] {
    // Both value areas are drawn again for the new value once its runs are done: however long they
    // take, without a frame in between.
    Projector const &at = driver.projector();
    Rect const areas[] = {at.rect(0, -2.3f, 5, -3.1f), at.rect(0, -4.3f, 5, -5.1f)};
    auto redrawn = [&](Image const &img, Rect r) { return changedPixels(before.crop(r), img.crop(r)); };
    Image after = win.waitUntil([&](Image const &img) { return redrawn(img, areas[0]) > 20 && redrawn(img, areas[1]) > 20; },
      "both sparklines redrawn", 60);
    keepShot(after.empty() ? win.screenshot() : after, "turned");
    ASSERT_FALSE(after.empty());
    for (Rect r : areas) EXPECT_GT(redrawn(after, r), 20) << "the sparkline at y = " << r.y << " px";
  });
  scenario::shiftWheelTurnsADial(driver);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

TEST_F(TuningWindow, AHundredRangeStepsEachWayLeaveTheWindowAnswering)
{
  LIVE_WINDOW_OR_SKIP();
  driver.at("narrowest", [&] {
    // The next picture arrives within a second of the next input (three under AddressSanitizer,
    // which slows every frame several-fold).
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(win.key("Right"));
    Image shot = win.screenshot();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(shot.empty());
    EXPECT_LT(s, PK_ASAN ? 3.0 : 1.0);
  });
  scenario::rangeStepsStopAtTheLimits(driver);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

// Only in the real window.

TEST_F(TuningWindow, UndoLogViewAndDebugWindowsOpenAndCloseByTheirKeys)
{
  LIVE_WINDOW_OR_SKIP();
  win.writeFile("t.pk", tuningSheet);
  ASSERT_TRUE(win.start({"t.pk"}));
  ASSERT_TRUE(win.waitLog("Loaded "));
  // A sheet opens playing; stopped, only the keys change the picture.
  ASSERT_TRUE(win.key("Escape"));
  ASSERT_FALSE(win.waitUntil([](Image const &img) { return litPixels(img, {0, 0, 0}) > 5000; }, "the sheet").empty());
  for (char const *combo : {"alt+u", "ctrl+r", "shift+alt+d"}) {
    SCOPED_TRACE(combo);
    // The windows' background colour, which the sheet never draws; the on-screen log's line at the
    // bottom ("Loaded ...", shown for its first seconds) has it too and is left out.
    auto toolPixels = [](Image const &img) {
      return colorCount(img.crop(Rect{0, 0, img.width, img.height - 80}), {21, 21, 21}, 2);
    };
    // The picture follows the key without further input, however slowly the frames come.
    ASSERT_TRUE(win.key(combo));
    Image open = win.waitUntil([&](Image const &img) { return toolPixels(img) > 20000; }, "the window open", 30);
    keepShot(open, std::string("open_") + combo);
    EXPECT_FALSE(open.empty()) << "no window appeared";
    ASSERT_TRUE(win.key(combo));
    Image closed = win.waitUntil([&](Image const &img) { return toolPixels(img) < 200; }, "the window closed", 30);
    keepShot(closed, std::string("closed_") + combo);
    EXPECT_FALSE(closed.empty()) << "the window stayed";
  }
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

} // namespace

namespace {

// The number after "name = " in the sheet text.
double literal(std::string const &text, std::string const &name)
{
  size_t at = text.find(name + " = ");
  return at == std::string::npos ? std::nan("") : std::strtod(text.c_str() + at + name.size() + 3, nullptr);
}

TEST_F(TuningWindow, OptimizeThenSetParamsWritesTheSearchsPointIntoTheFile)
{
  LIVE_WINDOW_OR_SKIP();
  win.writeFile("s.pk", "# Plenvik2\n\n#pos 0 0\na = 0.5~1\n\n#pos 0 -1\nb = -0.5~1\n\n#pos 0 -2\n"
                        "cost = (a - 0.3) * (a - 0.3) + (b + 0.1) * (b + 0.1)\n\n#pos 0 -4\ns = minimize.particle(cost, a, b)\n\n"
                        "#pos 40 0\ndt = 0.01\n\n#pos 40 -1\ntick_count = 3\n\n#ui\n  cursorPos: [2.5, -5, 0]\n  zoomScale: 0.45\n");
  ASSERT_TRUE(win.start({"s.pk"}));
  ASSERT_FALSE(win.settle().empty());
  Projector at(2.5f, -5, 0.45f, win.width(), win.height());
  // The context menu over the search cell: its "Optimize" box is the popup's one framed widget.
  vec2 cellAt = at.px(vec3(0.5f, -4.1f, 0));
  Rect box = menuCheckBox(win, int(cellAt.x()), int(cellAt.y()));
  ASSERT_GT(box.w, 6) << "no check box in the menu";
  ASSERT_TRUE(win.click(box.x + box.w / 2, box.y + box.h / 2));
  // "Set Params (score ...)", the row below the box, is there once a generation has its scores.
  // The pointer waits on it: the menu's highlight of the item under the pointer, a band across
  // the popup, shows when it is.
  int fontPx = box.h - 6;
  int rowX = box.x + box.w + 20, rowY = box.y + box.h + 4 + fontPx / 2;
  ASSERT_TRUE(win.move(rowX, rowY));
  Rect row{box.x, rowY - 2, 500, 5};
  Image offered = win.waitUntil([&](Image const &img) { return runBounds(img, row, {57, 124, 204}, 16).w >= 100; },
    "the Set Params item", 120);
  keepShot(offered.empty() ? win.screenshot() : offered, "offered");
  ASSERT_FALSE(offered.empty());
  size_t from = win.log().size();
  ASSERT_TRUE(win.click(rowX, rowY));
  ASSERT_TRUE(win.waitLog("Set Params: ", 30, from));
  ASSERT_TRUE(win.parkPointer());
  std::string text = saved(win, "s.pk");
  double a = literal(text, "a"), b = literal(text, "b");
  EXPECT_NE(text.find("s = minimize.particle"), std::string::npos) << text;
  EXPECT_LT(std::abs(a - 0.3), 0.2) << text;
  EXPECT_LT(std::abs(b + 0.1), 0.4) << text;
  EXPECT_FALSE(a == 0.5 && b == -0.5) << "nothing was written\n" << text;
  // The log names the point written, the candidate the menu showed: the file holds exactly it.
  std::string log = win.log();
  size_t pa = log.find("Set Params: a@0 = [");
  ASSERT_NE(pa, std::string::npos) << log;
  double la = std::strtod(log.c_str() + pa + 19, nullptr);
  size_t pb = log.find(", b@0 = [", pa);
  ASSERT_NE(pb, std::string::npos) << log;
  double lb = std::strtod(log.c_str() + pb + 9, nullptr);
  EXPECT_NEAR(a, la, 0.0051 * std::max(1.0, std::abs(la))) << log;
  EXPECT_NEAR(b, lb, 0.0051 * std::max(1.0, std::abs(lb))) << log;
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

} // namespace
