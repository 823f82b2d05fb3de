// A matrix cell in the real window with "Visualize custom types" on and off: its row labels beside
// two bands, or the plain sparkline of every element.
#include <gtest/gtest.h>

#include <string>

#include "support/live_window.h"
#include "support/sheet_projector.h"

namespace {

// A 2 x 10 matrix at (0, -3) with a "vis." drawing for its type; the "#ui" map sets the switch.
std::string matrixSheet(bool custom)
{
  std::string m = "[";
  for (int j = 0; j < 10; j++) m += std::string(j ? ", " : "") + "[" + std::to_string(j) + ", " + std::to_string(10 + j) + "]";
  m += "]";
  return "# Plenvik2\n\n#pos 0 0\ndt = 0.01\n\n#pos 0 -1\ntick_count = 20\n\n#pos 0 -3\nm = " + m +
         "\n\n#pos 0 -9\nvis.mat2x10 = disk([0, 0], 1)\n\n#ui\n  cursorPos: [4, -4, 0]\n  zoomScale: 0.4\n  vecTextLimit: 4\n"
         "  enableVisCustomTypes: " + (custom ? "true" : "false") + "\n";
}

TEST(MatrixViewWindow, OnShowsTwoBandsWithRowLabelsOffTheSparklineOfEveryElement)
{
  LIVE_WINDOW_OR_SKIP();
  int64_t beside[2] = {0, 0}, area[2] = {0, 0};
  for (bool custom : {true, false}) {
    SCOPED_TRACE(custom ? "custom" : "plain");
    LiveWindow win;
    win.writeFile("m.pk", matrixSheet(custom));
    ASSERT_TRUE(win.start({"m.pk"}));
    ASSERT_TRUE(win.waitLog("Loaded "));
    ASSERT_TRUE(win.key("Escape"));
    Image shot = win.settle();
    ASSERT_FALSE(shot.empty());
    Projector at(4, -4, 0.4f, win.width(), win.height());
    // Right of the value area the row labels stand; inside it the plain sparkline draws all twenty
    // elements, the custom view two thin bands.
    beside[custom ? 0 : 1] = litPixels(shot.crop(at.rect(5.2f, -3.3f, 8, -4.6f)), black);
    area[custom ? 0 : 1] = litPixels(shot.crop(at.rect(0.5f, -3.2f, 4.5f, -3.8f)), black);
    if (HasFailure()) keepShot(shot, custom ? "custom" : "plain");
    ASSERT_TRUE(win.key("alt+q"));
    EXPECT_EQ(win.waitExit(), 0);
  }
  EXPECT_GT(beside[0], 100) << "the row labels";
  EXPECT_GT(area[1], 4 * area[0]) << "the plain sparkline fills the value area, the custom view does not";
}

} // namespace
