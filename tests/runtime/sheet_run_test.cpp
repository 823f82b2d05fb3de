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
    EXPECT_EQ(laneRuleViolations(r, 2, *v, LanePolicy::activeZero), "");
  }
}

} // namespace

namespace {

// The gradient through a chain of references is the identity, checked against finite differences
// on a full batch and on the last lane of a partial one.
TEST(SheetRun, GradientThroughReferencesMatchesFiniteDifferences)
{
  for (auto [w, n] : {std::pair{1, 1}, {4, 3}, {8, 8}}) {
    GradCheck g = checkGradient({{"y", "x"}, {"z", "y"}}, "x", floatLiteral, 0.75f, "z", 1e-2f, w, n);
    EXPECT_NEAR(g.analytic, 1.0f, 1e-6f) << w;
    EXPECT_NEAR(g.numeric, 1.0f, 1e-3f) << w;
  }
  // Only the cells on the path from the seeded cell receive a gradient.
  SheetHarness h({{"x", "2"}, {"a", "x"}, {"b", "x"}, {"c", "a"}});
  HarnessRun r = h.run(4, 2, 1, "c");
  EXPECT_EQ(r.g(1, 0, "x"), 1.0f);
  EXPECT_EQ(r.g(1, 0, "a"), 1.0f);
  EXPECT_EQ(r.g(1, 0, "b"), 0.0f);
}

} // namespace

namespace {

// The lane-rule check itself: each kind of violation is named.
TEST(SheetRun, LaneRuleViolationsAreReported)
{
  Arena arena;
  HarnessRun r;
  r.width = 4;
  r.active = 2;
  Pad *pad = Pad::mk(arena, 4 * 16);
  memset(pad->data(), padCanary, pad->size);
  r.pads.push_back(pad);
  ValSuite v{typeVec3, ValScope::pad, {0, 0, 0}, nullptr};
  memset(pad->data(), 1, 12);       // lane 0 written
  memset(pad->data() + 16, 1, 12);  // lane 1 written
  EXPECT_EQ(laneRuleViolations(r, 0, v, LanePolicy::activeOnly), "");
  EXPECT_EQ(laneRuleViolations(r, 0, v, LanePolicy::activeZero),
            "lane 2: inactive lane not the zero value\nlane 3: inactive lane not the zero value\n");
  EXPECT_EQ(laneRuleViolations(r, 0, v, LanePolicy::every), "lane 2: not written\nlane 3: not written\n");
  memset(pad->data() + 32, 0, 12);  // lane 2 zeroed
  pad->data()[16 + 12] = 0;         // lane 1's padding
  EXPECT_EQ(laneRuleViolations(r, 0, v, LanePolicy::activeOnly),
            "lane 1: padding written\nlane 2: inactive lane written\n");
  EXPECT_EQ(laneRuleViolations(r, 0, v, LanePolicy::activeZero),
            "lane 1: padding written\nlane 3: inactive lane not the zero value\n");
}

} // namespace
