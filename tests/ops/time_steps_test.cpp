/*
 * Checks how a relative time offset and a step length turn into whole steps. isPrevStepIndex
 * accepts only offsets close to one step back, while relTimeStepOffset floors the quotient, snaps
 * quotients that rounding left beside an integer, and clamps huge ones. The two can differ on the
 * same offset: at dt 0.01, -0.004 is not the previous step for the first, yet the second gives -1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "formula/ast_help.h"
#include "ops/float_specials.h"
#include "ops/time_steps.h"

namespace {

TEST(TimeIndexRoad, PreviousStepWindow)
{
  // The window is half open: half a step back, -0.005, is inside and one and a half, -0.015, is
  // outside.
  float const dt = 0.01f;
  struct Case {
    float c;
    bool prev;
  } cases[] = {
    {-0.01f, true},  {-0.006f, true},  {-0.005f, true},  {-0.008f, true}, {-0.014f, true},
    {-0.015f, false}, {-0.016f, false}, {-0.02f, false}, {-0.004f, false}, {0.0f, false},
    {0.01f, false},  {-kInf, false},
  };
  for (auto const &c : cases) EXPECT_EQ(isPrevStepIndex(c.c, dt), c.prev) << c.c;
  EXPECT_FALSE(isPrevStepIndex(std::nanf(""), dt));
  // Other step lengths scale the window.
  EXPECT_TRUE(isPrevStepIndex(-0.1f, 0.1f));
  EXPECT_FALSE(isPrevStepIndex(-0.01f, 0.1f));
}

TEST(TimeIndexSteps, FloorOfQuotient)
{
  float const dt = 0.01f;
  struct Case {
    float delta;
    int64_t steps;
  } cases[] = {
    {-0.01f, -1}, {-0.004f, -1}, {-0.015f, -2}, {-0.02f, -2}, {0.0f, 0}, {1.0f, 100},
    {-1.0f, -100}, {-0.5f, -50}, {0.004f, 0},
  };
  for (auto const &c : cases) EXPECT_EQ(relTimeStepOffset(c.delta, dt), c.steps) << c.delta;
}

// Exact multiples whose single-precision quotient lands an ulp below the integer.
TEST(TimeIndexSteps, ExactMultiplesSnapToTheirStep)
{
  float const dt = 0.01f;
  // If this did not hold, the next check would prove nothing; a plain floor of this quotient gives
  // -56.
  ASSERT_LT(-0.55f / dt, -55.0f) << "the quotient itself falls below -55";
  EXPECT_EQ(relTimeStepOffset(-0.55f, dt), -55);
  for (int k = 1; k <= 2000; k++) {
    float delta = -float(k) * dt;
    EXPECT_EQ(relTimeStepOffset(delta, dt), -k) << "k=" << k;
    // k * dt and k / 100 can round to different floats, and both must reach step -k.
    EXPECT_EQ(relTimeStepOffset(float(k) / 100.0f * -1.0f, dt), -k) << "k/100, k=" << k;
  }
  // The edge cases of the window stay as they are.
  EXPECT_EQ(relTimeStepOffset(-0.004f, dt), -1);
  EXPECT_EQ(relTimeStepOffset(-0.015f, dt), -2);
}

TEST(TimeIndexSteps, InfiniteAndHugeOffsetsAreClamped)
{
  EXPECT_EQ(relTimeStepOffset(-kInf, 0.01f), -maxStepOffset);
  EXPECT_EQ(relTimeStepOffset(kInf, 0.01f), maxStepOffset);
  EXPECT_EQ(relTimeStepOffset(-3e38f, 0.01f), -maxStepOffset);
  EXPECT_EQ(relTimeStepOffset(3e38f, 1e-30f), maxStepOffset);
  // Adding a tick index to a clamped offset stays within 64 bits.
  EXPECT_LT(relTimeStepOffset(-kInf, 0.01f) + int64_t(std::numeric_limits<int32_t>::max()), 0);
}

TEST(TimeIndex, UsageText)
{
  std::string want = "Usage:\n  value[-dt]\n  value[relative time] -- should be negative to respect causality";
  EXPECT_EQ(want.size(), 85u);
  EXPECT_EQ(AstHelp::help(AstType::index), want);
}

} // namespace
