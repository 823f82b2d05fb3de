#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "support/sheet_harness.h"

namespace {

// Number literals and references give the same values on every active lane at every width.
TEST(SheetRun, ReferencesCopyTheSameStepAtEveryWidth)
{
  SheetHarness h({{"a", "2.5"}, {"b", "a"}, {"c", "b"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(h.type("c"), typeF);
  struct Case {
    int width, active;
  };
  for (Case k : {Case{1, 1}, Case{4, 3}, Case{4, 4}, Case{8, 5}, Case{8, 8}}) {
    HarnessRun r = h.run(k.width, k.active, 3);
    for (int l = 0; l < k.active; l++) {
      for (int s = 0; s < 3; s++) {
        EXPECT_EQ(r.f(l, s, "a"), 2.5f) << k.width << "/" << l;
        EXPECT_EQ(r.f(l, s, "c"), 2.5f) << k.width << "/" << l;
      }
    }
    // The reference's pad value: inactive lanes of the batch are zero, not left over.
    auto v = h.result("b", AstType::cellref);
    ASSERT_TRUE(v);
    for (int l = k.active; l < k.width; l++) EXPECT_TRUE(allZero(r.padLane(0, *v, l))) << k.width << "/" << l;
  }
}

} // namespace
