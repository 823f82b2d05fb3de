// Values over time in the real window: pk started on a sheet under a display of its own, the
// picture checked region by region against where the camera of its "#ui" map puts the cells.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <yaml-cpp/yaml.h>

#include "app/window_checks.h"
#include "render/g8.h"
#include "support/live_window.h"
#include "support/sheet_projector.h"
#include "ui/layout_sheet.h"

namespace {

// Pixels of white text and of a green (51, 255, 51).
bool white(int r, int g, int b) { return r > 150 && g > 150 && b > 150; }
bool green(int r, int g, int b) { return g > 150 && r < 120 && b < 120; }

TEST(ValuesWindow, ASineShowsAboveAndBelowItsCentreLineWithItsLabelRightOfTheCursor)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  // The cell at (0, 0), 5 wide; 10 s of steps, the cursor at the first, where sin(0) = 0.
  win.writeFile("s.pk", "# Plenvik2\n\n#pos 0 0\na = sin(time)\n\n#pos 40 0\ndt = 0.01\n\n#pos 40 -1\ntick_count = 1000\n\n"
                        "#ui\n  cursorPos: [2.5, -0.7, 0]\n  zoomScale: 0.35\n");
  ASSERT_TRUE(win.start({"s.pk"}));
  // A sheet opens playing: Shift+Left stops it with the cursor on the first step.
  ASSERT_TRUE(win.waitLog("Loaded "));
  ASSERT_TRUE(win.key("shift+Left"));
  Image shot = win.waitUntil([](Image const &img) { return pixelsWhere(img, traceRed) > 200; }, "the sparkline");
  ASSERT_FALSE(shot.empty());
  shot = win.settle();
  ASSERT_FALSE(shot.empty());
  keepShot(shot, "sine");
  Projector at(2.5f, -0.7f, 0.35f, win.width(), win.height());
  // The value area: its centre line below the text block, half a height of 0.325 either side.
  float textHeight = 1.35f * 0.202f + 0.02f;
  float centre = -0.325f - 0.025f - textHeight, half = 0.325f;
  EXPECT_GT(pixelsWhere(shot.crop(at.rect(0, centre + half, 5, centre + 0.03f)), traceRed), 100) << "above the centre line";
  EXPECT_GT(pixelsWhere(shot.crop(at.rect(0, centre - 0.03f, 5, centre - half)), traceRed), 100) << "below it";
  // The label "0" right of the cursor on the centre line; left of the cursor only the grey ticks.
  EXPECT_GT(pixelsWhere(shot.crop(at.rect(0.02f, centre + 0.12f, 0.6f, centre - 0.12f)), white), 20) << "the label right of the cursor";
  EXPECT_EQ(pixelsWhere(shot.crop(at.rect(-0.8f, centre + 0.12f, -0.02f, centre - 0.12f)), white), 0) << "nothing of it left of the cursor";
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

TEST(ValuesWindow, ADrawingCellShowsItsLinePlotAndItsSplineInItsArea)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  win.writeFile("d.pk", "# Plenvik2\n\n#pos 0 0\np = linePlot(sin(3 * time), cos(3 * time)) | "
                        "spline([[-2, -1, 0], [-1, 1.5, 0], [0, -1.5, 0], [1.8, 1, 0]]){color=[0.2, 1, 0.2, 1]}\n\n"
                        "#pos 40 0\ndt = 0.01\n\n#pos 40 -1\ntick_count = 200\n\n"
                        "#ui\n  cursorPos: [2.5, -2.8, 0]\n  visCursIndex: 100\n  zoomScale: 0.5\n");
  ASSERT_TRUE(win.start({"d.pk"}));
  Image shot = win.waitUntil([](Image const &img) { return pixelsWhere(img, green) > 100 && pixelsWhere(img, traceRed) > 100; }, "the plot and the spline");
  ASSERT_FALSE(shot.empty());
  shot = win.settle();
  ASSERT_FALSE(shot.empty());
  keepShot(shot, "drawing");
  Projector at(2.5f, -2.8f, 0.5f, win.width(), win.height());
  // The drawing's 5 x 5 area below the text block, its centre 2.5 right of the cell's corner: the
  // plot fills the box from -2 to 2 around it, the spline stays inside that box.
  Rect area = at.rect(0.2f, -0.35f, 4.8f, -5.0f);
  int64_t g = pixelsWhere(shot.crop(area), green), r = pixelsWhere(shot.crop(area), traceRed);
  EXPECT_GT(g, 100) << "the spline";
  EXPECT_GT(r, 100) << "the plot's curve";
  // Below the text block (whose formula shows its numbers in colour) nothing outside the area.
  Rect below = at.rect(-20, -0.2f, 30, -30);
  EXPECT_EQ(pixelsWhere(shot.crop(below), green), g) << "the spline outside its cell";
  EXPECT_EQ(pixelsWhere(shot.crop(below), traceRed), r) << "the plot outside its cell";
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

// Holding Right scrubs the cursor at the run's own pace (100 steps a second here), Super+Right
// (Option) at a tenth of it; letting go leaves the cursor where it came.
TEST(ValuesWindow, HoldingRightScrubsAtTheRunsPaceAndSuperRightAtATenth)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  win.writeFile("s.pk", "# Plenvik2\n\n#pos 0 0\nz = time\n\n#pos 20 0\ndt = 0.01\n\n#pos 20 -1\ntick_count = 5000\n\n"
                        "#ui\n  cursorPos: [2, -1, 0]\n  zoomScale: 0.5\n  visCursIndex: 0\n");
  ASSERT_TRUE(win.start({"s.pk"}));
  ASSERT_TRUE(win.waitLog("Loaded "));
  ASSERT_TRUE(win.key("Escape"));
  ASSERT_FALSE(win.settle().empty());
  // Saves (the n-th save of the run) and reads the cursor back from the file.
  auto savedCursor = [&](size_t n) {
    EXPECT_TRUE(win.key("alt+s"));
    auto saves = [&] {
      std::string log = win.log();
      size_t k = 0;
      for (size_t at = log.find("Saved "); at != std::string::npos; at = log.find("Saved ", at + 1)) k++;
      return k;
    };
    for (int i = 0; i < 200 && saves() < n; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(saves(), n);
    std::string text = readBytes(win.workPath("s.pk")).value_or("");
    YAML::Node ui = sheetUiSection(text);
    return ui.IsMap() && ui["visCursIndex"] ? ui["visCursIndex"].as<int>() : -1;
  };
  double held = win.hold("Right", 1.0);
  ASSERT_GT(held, 0);
  ASSERT_FALSE(win.settle().empty());
  int a = savedCursor(1);
  // The frames that saw the key down bound what moved: slow frames on a loaded machine lose a few.
  EXPECT_GE(a, 30) << "held " << held << " s";
  EXPECT_LE(a, int((held + 0.5) / 0.01)) << "held " << held << " s";
  ASSERT_FALSE(win.settle().empty());
  EXPECT_EQ(savedCursor(2), a) << "the cursor stays where the scrub left it";
  double slow = win.hold("super+Right", 1.0);
  ASSERT_GT(slow, 0);
  ASSERT_FALSE(win.settle().empty());
  int b = savedCursor(3);
  EXPECT_GE(b - a, 1) << "held " << slow << " s";
  EXPECT_LE(b - a, int((slow + 0.5) / 0.1)) << "held " << slow << " s";
}

// The peak resident size of a process in kB (VmHWM), or -1.
long peakKb(pid_t pid)
{
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Sheets whose step is 0, below 0 or no number open, draw, play, scrub, export their pictures and
// save like any other: the filters' values are what their rules give for such a step, and nothing
// divides its way into a hang, a crash or a huge allocation.
TEST(ValuesWindow, SheetsWithAStepOfZeroOrBelowOpenPlayAndExport)
{
  LIVE_WINDOW_OR_SKIP();
  for (char const *dt : {"0", "-0.01", "nan", "inf"}) {
    SCOPED_TRACE(dt);
    LiveWindow win;
    std::string const sheet = std::string("# Plenvik2\n\n#pos 0 0\nu = srlatch(subtick(0, 1))\n\n#pos 0 -3\nlp = lpfilter1(1, u)\n\n"
                                          "#pos 0 -6\nv = vel(u) + lookahead(1, u) + lpfilter2(0, 0.5, u)\n\n"
                                          "#pos 0 -9\nk = integrate(1) + duration(u) + time\n\n"
                                          "#pos 8 0\np = linePlot(time, lp)\n\n#pos 40 0\ndt = ") +
                              dt + "\n\n#pos 40 -1\ntick_count = 300\n\n#ui\n  cursorPos: [4, -5, 0]\n  zoomScale: 0.9\n";
    win.writeFile("z.pk", sheet);
    ASSERT_TRUE(win.start({"z.pk"}));
    ASSERT_TRUE(win.waitLog("Loaded "));
    // u's sparkline: 0 on the first step, 1 after.
    Image shot = win.waitUntil([](Image const &img) { return pixelsWhere(img, traceRed) > 200; }, "the sparklines");
    ASSERT_FALSE(shot.empty()) << win.log();
    ASSERT_FALSE(win.settle().empty());
    // Playing and scrubbing, to the end and back.
    ASSERT_GT(win.hold("Right", 0.5), 0);
    ASSERT_GT(win.hold("super+Left", 0.3), 0);
    ASSERT_TRUE(win.key("shift+Right"));
    ASSERT_TRUE(win.key("shift+Left"));
    shot = win.settle();
    ASSERT_FALSE(shot.empty());
    keepShot(shot, std::string("step_") + dt);
    EXPECT_GT(pixelsWhere(shot, white), 200) << "the cells' text";
    size_t from = win.log().size();
    ASSERT_TRUE(win.key("shift+alt+e"));
    EXPECT_TRUE(win.waitLog("Exported to ", 30, from)) << win.log();
    from = win.log().size();
    ASSERT_TRUE(win.key("alt+s"));
    ASSERT_TRUE(win.waitLog("Saved ", 10, from)) << win.log();
    std::string saved = readBytes(win.workPath("z.pk")).value_or("");
    EXPECT_NE(saved.find(std::string("\ndt = ") + dt + "\n"), std::string::npos) << saved;
    EXPECT_EQ(win.log().find("dt must"), std::string::npos) << win.log();
    long kb = peakKb(win.pid());
    EXPECT_GT(kb, 0);
    EXPECT_LT(kb, 1500L * 1024) << "peak resident size";
    ASSERT_TRUE(win.key("alt+q"));
    EXPECT_EQ(win.waitExit(), 0) << win.log();
  }
}

} // namespace
