// The window's size from its monitors' work areas.
#include <gtest/gtest.h>

#include "app/main_window.h"

namespace {

TEST(MainWindowSize, NinetyPercentOfTheLastLargerMonitor)
{
  // 90% of 1080 is 972, yet 968 is wanted, the multiple of 8 below it; 1280 x 800 gives the same
  // 1280 x 720 as an empty list, not 1152 x 720.
  struct Row {
    std::vector<std::array<int, 2>> areas;
    std::array<int, 2> want;
  } rows[] = {
    {{{1920, 1080}}, {1728, 968}},
    {{{1280, 800}}, {1280, 720}},
    {{{2560, 1440}, {1920, 1080}}, {2304, 1296}},
    {{{1920, 1080}, {1280, 2000}}, {1152, 1800}},
    {{}, {1280, 720}},
  };
  for (auto const &r : rows) EXPECT_EQ(mainWindowSize(r.areas), r.want);
}

} // namespace
