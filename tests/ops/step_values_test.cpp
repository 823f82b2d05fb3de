// Per-lane values of the latches, the clock operations, fork and bump, run over short step sequences
// the way a kernel carries its previous result.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ops/float_specials.h"
#include "ops/forks.h"
#include "ops/latches.h"
#include "ops/time_ops.h"
#include "doc/param_suite.h"

namespace {

// Runs step(n, y1) over n = 0 .. count-1 from y1 = 0 (a fresh run's previous values).
std::vector<float> runSteps(int count, std::function<float(int, float)> const &step)
{
  // Each result is both recorded and handed to the next step, so one wrong step shifts those after
  // it. With roundhyst at 2.7 the carried value goes 0, 1, 2, 3 and then stays.
  std::vector<float> ys;
  float y1 = 0;
  for (int n = 0; n < count; n++) ys.push_back(y1 = step(n, y1));
  return ys;
}

TEST(StepValues, LatchesOverSequences)
{
  float const dt = 0.01f;
  struct Case {
    std::string name;
    std::function<float(int, float)> step;
    // The length of this list is also the number of steps run. The input sequences below hold five
    // values and are indexed without a bounds check, so a case reading them must not list more
    // than five results.
    std::vector<float> want;
  };
  // The inner lambda copies xs because the parameter is gone once the outer one returns; a
  // reference would dangle.
  auto in = [](std::vector<float> xs) { return [xs](int n) { return xs[size_t(n)]; }; };
  // From 0, 0.3 gives 1 and -0.3 holds it; -0.6 flips to -1, 0.3 holds that, and 0.6 flips back.
  // Values between -0.5 and 0.5 thus keep a state that is already set.
  auto hx = in({0.3f, -0.3f, -0.6f, 0.3f, 0.6f});
  // The 0 at step 3 restarts the duration count, which then resumes at one dt rather than at the
  // earlier total.
  auto flags = in({1, 1, 1, 0, 1});
  auto setIn = in({0, 1, 0, 0, 1});
  // At the last step set and reset are both on, and the wanted 0 says that reset wins.
  auto resetIn = in({0, 0, 0, 1, 1});
  // The roundhyst rows move by at most one per step, so a far target takes several. With lo > hi
  // the lower bound is applied first: step 0 gives 1, raised to 2; step 1 gives 3, cut to 1.
  Case const cases[] = {
    {"hysteresis", [&](int n, float y1) { return hysteresisStep(hx(n), y1); }, {1, 1, -1, -1, 1}},
    {"hysteresis first step below 0", [](int, float y1) { return hysteresisStep(-0.2f, y1); }, {-1, -1}},
    {"hysteresis NaN", [](int, float y1) { return hysteresisStep(kNaN, y1); }, {-1}},
    {"roundhyst 2.7", [](int, float y1) { return roundhystStep(2.7f, 0, y1); }, {1, 2, 3, 3, 3}},
    {"roundhyst 2.4", [](int, float y1) { return roundhystStep(2.4f, 0, y1); }, {1, 2, 2, 2}},
    {"roundhyst 0.6 thresh 0.2", [](int, float y1) { return roundhystStep(0.6f, 0.2f, y1); }, {0, 0, 0}},
    {"roundhyst 0.8 thresh 0.2", [](int, float y1) { return roundhystStep(0.8f, 0.2f, y1); }, {1, 1, 1}},
    {"roundhyst -3 thresh -0.5", [](int, float y1) { return roundhystStep(-3, -0.5f, y1); }, {-1, -2, -3, -3}},
    {"roundhyst -2.2 thresh -0.5", [](int, float y1) { return roundhystStep(-2.2f, -0.5f, y1); }, {-1, -2, -3, -2}},
    {"roundhyst NaN", [](int, float y1) { return roundhystStep(kNaN, 0, y1); }, {0, 0}},
    {"srlatch set", [&](int n, float y1) { return float(srlatchStep(setIn(n) >= 0.5f, false, y1 != 0)); },
     {0, 1, 1, 1, 1}},
    {"srlatch set reset", [&](int n, float y1) { return float(srlatchStep(setIn(n) != 0, resetIn(n) != 0, y1 != 0)); },
     {0, 1, 1, 0, 0}},
    {"latch b 0 first", [](int n, float y1) { return latchStep(float(n + 5), n == 1 ? 1.0f : 0.0f, y1); },
     {0, 6, 6, 6}},
    {"latch NaN b follows", [](int n, float y1) { return latchStep(float(n), kNaN, y1); }, {0, 1, 2}},
    {"latch -0 holds", [](int n, float y1) { return latchStep(float(n + 1), n == 0 ? 1.0f : -0.0f, y1); },
     {1, 1, 1}},
    {"integrate 1", [&](int, float y1) { return integrateStep(1, dt, y1); }, {0.01f, 0.02f, 0.03f}},
    {"integrate clamped", [&](int, float y1) { return integrateClamp(integrateStep(1, dt, y1), 0, 0.025f); },
     {0.01f, 0.02f, 0.025f, 0.025f}},
    {"integrate lo > hi", [&](int, float y1) { return integrateClamp(integrateStep(100, dt, y1), 2, 1); },
     {2, 1, 1}},
    {"integrate reset into clamp", [](int, float) { return integrateClamp(0, 0.5f, 1); }, {0.5f}},
    {"duration", [&](int n, float y1) { return durationStep(flags(n) != 0, dt, y1); },
     {0.01f, 0.02f, 0.03f, 0, 0.01f}},
  };
  for (auto const &c : cases) {
    std::vector<float> got = runSteps(int(c.want.size()), c.step);
    // A tolerance is needed because repeated sums of 0.01f are not exact in single precision.
    for (size_t n = 0; n < c.want.size(); n++) EXPECT_NEAR(got[n], c.want[n], 1e-6f) << c.name << " step " << n;
  }
  // The vector reset clears above 0.5 only; NaN does not clear.
  EXPECT_FALSE(integrateVectorReset(0.5f));
  EXPECT_TRUE(integrateVectorReset(0.51f));
  EXPECT_FALSE(integrateVectorReset(kNaN));
}

TEST(StepValues, SubtickPeriodsAndPhases)
{
  struct Case {
    // The sign of the period does not matter, and the phase is not reduced by it: period 3 with
    // phase 3 or -1 is true at no tick here. Period 0 is true only at the tick equal to the phase.
    // The smallest int32 has no positive counterpart in its own type, so its row covers a period
    // that cannot simply be negated.
    int32_t period, phase;
    std::vector<int> trueTicks;  // among ticks 0 .. 9
  } const cases[] = {
    {1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {-1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {3, 0, {0, 3, 6, 9}},
    {-3, 0, {0, 3, 6, 9}},
    {3, 1, {1, 4, 7}},
    {3, 3, {}},
    {3, -1, {}},
    {0, 0, {0}},
    {0, 5, {5}},
    {std::numeric_limits<int32_t>::min(), 7, {7}},
    {std::numeric_limits<int32_t>::max(), 0, {0}},
  };
  for (auto const &c : cases) {
    std::vector<int> got;
    for (int t = 0; t < 10; t++)
      if (subtickAt(t, c.period, c.phase)) got.push_back(t);
    // Comparing whole lists catches an extra tick as well as a missing one.
    EXPECT_EQ(got, c.trueTicks) << "period " << c.period << " phase " << c.phase;
  }
}

TEST(StepValues, ConstantIntsAndSeeds)
{
  // The int32 range is tested at its edges: -2147483648 is accepted, while 2147483648, one past
  // the maximum, is refused along with fractions, infinities and NaN.
  struct Case {
    float x;
    bool isInt;
    int32_t v;
  } const cases[] = {
    {3, true, 3}, {-3, true, -3}, {0, true, 0}, {-0.0f, true, 0}, {2.5f, false, 0}, {0.5f, false, 0},
    {1e9f, true, 1000000000}, {-2147483648.0f, true, std::numeric_limits<int32_t>::min()},
    {2147483648.0f, false, 0}, {1e10f, false, 0}, {-1e10f, false, 0}, {kInf, false, 0}, {-kInf, false, 0},
    {kNaN, false, 0},
  };
  for (auto const &c : cases) {
    auto got = constantIntOf(c.x);
    EXPECT_EQ(got.has_value(), c.isInt) << c.x;
    // An empty optional must not be dereferenced, and v means nothing in rows that are not ints.
    if (got && c.isInt) {
      EXPECT_EQ(*got, c.v) << c.x;
    }
  }
  // 16777217 is 2^24 + 1, one bit more than a float holds, so it rounds to the even neighbour
  // 16777216.
  EXPECT_EQ(seedAsFloat(16777217), 16777216.0f);
  EXPECT_EQ(seedAsFloat(uint64_t(1) << 63), 9.223372e18f);
  // A conversion through a signed type would turn all ones into -1, hence the check on the sign.
  EXPECT_GT(seedAsFloat(~uint64_t(0)), 0.0f);
  EXPECT_EQ(seedAsFloat(0), 0.0f);
}

TEST(StepValues, ForkAndBump)
{
  EXPECT_EQ(forkValue(-1, 0), 0.0f);
  EXPECT_EQ(forkValue(3, 3), 1.0f);
  EXPECT_EQ(forkValue(3, 4), 0.0f);
  // As an unsigned number -1 equals 0xffffffff, so a bare comparison of the two would wrongly
  // match; a fork of -1 must give 0 for that lane too.
  EXPECT_EQ(forkValue(-1, 0xffffffffu), 0.0f);
  struct Case {
    // Start 1 and duration 2 span 1 to 3, with a ramp of a quarter of the duration at each end:
    // 1.25 is halfway up and 1.5 to 2.5 is flat at 1. Start 3 with duration -2 describes the same
    // window, and duration 0 gives 1 only at the start itself.
    float time, start, duration, want;
  } const cases[] = {
    {0.5f, 1, 2, 0},  {1, 1, 2, 0},   {1.25f, 1, 2, 0.5f}, {1.5f, 1, 2, 1}, {2, 1, 2, 1},
    {2.5f, 1, 2, 1},  {2.75f, 1, 2, 0.5f}, {3, 1, 2, 0},  {4, 1, 2, 0},
    {1, 1, 0, 1},     {1.01f, 1, 0, 0}, {0.99f, 1, 0, 0},
    {1.25f, 3, -2, 0.5f}, {2, 3, -2, 1}, {3.5f, 3, -2, 0},
  };
  for (auto const &c : cases)
    EXPECT_NEAR(bumpAt(c.time, c.start, c.duration), c.want, 1e-6f) << c.time << " " << c.start << " " << c.duration;
}

TEST(StepValues, BumpParameterLookupNeverThrows)
{
  ParamSuite suite(nullptr);
  suite.values.resize(4);
  suite.values[0] = Eigen::Vector2f(1, 2);
  suite.values[1] = Eigen::MatrixXf();            // released: a deleted parameter
  suite.values[2] = Eigen::MatrixXf::Zero(1, 1);  // another type in its place
  // A 1x2 row has as many elements as the 2x1 vector in slot 0, so counting elements would not
  // tell them apart.
  suite.values[3] = Eigen::MatrixXf::Zero(1, 2);
  float s = -7, d = -7;
  EXPECT_TRUE(bumpParamWindow(&suite, 0, s, d));
  EXPECT_EQ(s, 1.0f);
  EXPECT_EQ(d, 2.0f);
  // Index 4 is one past the last slot. Both outputs are reset before each call, so a value left by
  // an earlier lookup cannot hide a write to s on failure.
  for (uint32_t p : {1u, 2u, 3u, 4u, 0xffffffffu}) {
    s = d = -7;
    EXPECT_FALSE(bumpParamWindow(&suite, p, s, d)) << p;
    EXPECT_EQ(s, -7.0f);
  }
  EXPECT_FALSE(bumpParamWindow(nullptr, 0, s, d));
}

}  // namespace
