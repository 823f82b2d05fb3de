// The filters compiled into sheets: first steps, state carried through the step records, lanes,
// separate state per call site, refusals, and records too small for their slots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lane_runner.h"
#include "ops/filters.h"

namespace {

// x steps 0, 5, 5, ... (held by latch); u steps 0, 1, 1, ...
Defs const stepSheet = {
  {"dt", "0.1"},
  {"x", "latch(5, subtick(0, 1))"},
  {"u", "srlatch(subtick(0, 1))"},
  {"slew", "clampslew(x, -1, 1)"},
  {"lp1", "lpfilter1(0.9, x)"},
  {"v", "vel(x)"},
  {"la", "lookahead(1, x)"},
  {"vt", "vel(time)"},
  {"lp0", "lpfilter1(0, x)"},
  {"lpneg", "lpfilter1(-1, x)"},
  {"band", "clampslew(u, -100, 100)"},
  {"flip", "clampslew(x, 2, 1)"},
  {"flip0", "clampslew(0, 2, 1)"},
};

// With dt 0.1 and period 0.9 the filter coefficient is 0.1 / (0.9 + 0.1) = 0.1, so lp1 goes 0,
// 0.5, 0.5 + 0.1 × 4.5 = 0.95, 1.355. The jump of x from 0 to 5 gives vel 5 / 0.1 = 50 for one
// step, and lookahead adds period × that slope: 5 + 1 × 50 = 55. On step 0 there is no earlier
// input, so vel gives 0 and the others give their input.
TEST(Filters, StepSequencesAtEveryWidth)
{
  // One compiled sheet serves every width below, so a difference between widths can only come from
  // the run.
  SheetHarness h(stepSheet);
  ASSERT_TRUE(h.ok()) << h.errors();
  // The expected value of one cell at steps 0 to 3; each sequence needs four entries because the
  // loops below index it by step.
  struct Want {
    char const *cell;
    std::vector<float> seq;
  } const wants[] = {
    {"x", {0, 5, 5, 5}},
    {"slew", {0, 0.1f, 0.2f, 0.3f}},
    {"lp1", {0, 0.5f, 0.95f, 1.355f}},
    {"v", {0, 50, 0, 0}},
    {"la", {0, 55, 5, 5}},
    {"vt", {0, 1, 1, 1}},
    {"lp0", {0, 5, 5, 5}},
    {"lpneg", {0, 5, 5, 5}},
    {"band", {0, 1, 1, 1}},
    {"flip", {0, 0.1f, 0.2f, 0.3f}},   // lo > hi: above lo gives hi
    {"flip0", {0, 0.2f, 0.4f, 0.6f}},  // below lo gives lo
  };
  // Pairs of batch width and active lanes. {4, 3} and {8, 5} leave spare lanes at the end of the
  // batch, {1, 1} and {8, 8} leave none.
  for (auto [width, active] : {std::pair{1, 1}, {4, 3}, {8, 5}, {8, 8}}) {
    HarnessRun r = h.run(width, active, 4);
    for (auto const &w : wants) {
      for (int l = 0; l < active; l++) {
        // The same sequence is expected in each active lane, since nothing in this sheet depends
        // on the lane's seed.
        for (int s = 0; s < 4; s++)
          EXPECT_NEAR(r.f(l, s, w.cell), w.seq[size_t(s)], 1e-5f) << w.cell << " width " << width << " lane " << l << " step " << s;
      }
    }
    // Lanes beyond the active ones get 0 and touch no record.
    for (AstType k : {AstType::clampslew, AstType::lpfilter1, AstType::vel, AstType::lookahead}) {
      // Every node kind is tried on every cell, and result() comes back empty where the cell holds
      // no node of that kind. The pad is read here, not the cell, because spare lanes have no cell
      // values of their own to look at.
      for (auto const &cell : {"slew", "lp1", "v", "la"}) {
        auto v = h.result(cell, k);
        if (!v) continue;
        // Runs no iteration when every lane is active.
        for (int l = active; l < width; l++)
          for (int s = 0; s < 4; s++) EXPECT_TRUE(allZero(r.padLane(s, *v, l))) << cell << " lane " << l;
      }
    }
  }
}

// subtick(2) is true on even steps and false on odd ones, so the inputs run 1, 0, 1, 0 once taken
// as numbers.
TEST(Filters, BoolInputsBecomeF)
{
  // The type rules give the input's type (bool here), the emitters take it as F; a cell holding the
  // call is F either way.
  SheetHarness h({{"b", "subtick(2)"},
                  {"a", "lpfilter1(0, subtick(2))"},
                  {"c", "clampslew(subtick(2), -100, 100)"},
                  {"v", "vel(subtick(2))"},
                  {"q", "lpfilter2(0, 0.5, subtick(2))"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(1, 1, 4);
  // On step 0 these three filters pass their input through, so true must arrive as exactly 1. vel
  // is left out because its first step is 0.
  for (char const *c : {"a", "c", "q"}) {
    EXPECT_EQ(h.type(c), typeF) << c;
    EXPECT_EQ(r.f(0, 0, c), 1.0f) << c;
  }
  // Period 0 makes the coefficient 1, so the output follows the input at once with no trace of the
  // earlier 1.
  EXPECT_EQ(r.f(0, 1, "a"), 0.0f);
  // The drop from 1 to 0 within a step of 0.01 is a slope of -1 / 0.01 = -100; the rise on step 2
  // gives the opposite sign.
  EXPECT_EQ(r.f(0, 1, "v"), -100.0f);
  EXPECT_EQ(r.f(0, 2, "v"), 100.0f);
}

// The sheet sets no dt and runs at 0.01, so w0 = 0.01 / 0.02 = 0.5. On step 1 the history is still
// zero and only b0 counts: (1 - cos 0.5) / 2 / (1 + sin 0.5) = 0.04137. Step 2 adds b1 = 2 × b0
// and the fed-back output: 0.12411 + 1.1864 × 0.04137 = 0.17320.
TEST(Filters, SecondOrderWorkedNumbersThroughASheet)
{
  SheetHarness h({{"u", "srlatch(subtick(0, 1))"}, {"y", "lpfilter2(0.02, 0.5, u)"}, {"c", "lpfilter2(0.3, 0.7, 2.5)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  float const want[] = {0.0f, 0.04137f, 0.17320f, 0.35642f, 0.52740f, 0.66577f};
  // Only six steps are needed for y; the rest give the constant input time to drift if the
  // coefficients did not sum to unit gain.
  HarnessRun r = h.run(4, 2, 30);
  for (int l = 0; l < 2; l++) {
    for (int s = 0; s < 6; s++) EXPECT_NEAR(r.f(l, s, "y"), want[s], 5e-6f) << "lane " << l << " step " << s;
    // A constant input is passed through on the first step and kept on every later one.
    EXPECT_EQ(r.f(l, 0, "c"), 2.5f);
    // A tolerance is needed from step 1 on, because the recursion rounds, while step 0 is a plain
    // copy and is compared exactly.
    for (int s = 1; s < 30; s++) EXPECT_NEAR(r.f(l, s, "c"), 2.5f, 1e-5f);
  }
}

// Cells a and b each hold one of the two filters alone and act as the reference for the pair
// inside the cell named two.
TEST(Filters, EachCallSiteKeepsItsOwnState)
{
  // Two filters in one cell with different inputs: each must follow its own input alone.
  SheetHarness h({{"dt", "0.1"},
                  {"x", "latch(5, subtick(0, 1))"},
                  {"u", "srlatch(subtick(0, 1))"},
                  {"two", "latch(lpfilter1(0.9, x), lpfilter1(0.9, u))"},
                  {"a", "lpfilter1(0.9, x)"},
                  {"b", "lpfilter1(0.9, u)"},
                  {"v2", "latch(vel(x), vel(u))"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  // The nodes come in the order they stand in the formula: index 0 is the filter over x, index 1
  // the one over u.
  auto lp = results(h, "two", AstType::lpfilter1);
  auto vl = results(h, "v2", AstType::vel);
  ASSERT_EQ(lp.size(), 2u);
  ASSERT_EQ(vl.size(), 2u);
  // Three default lanes in a batch of four.
  LaneRun r = runLanes(h, 4, {{}, {}, {}}, 5);
  for (int l = 0; l < 3; l++) {
    for (int s = 0; s < 5; s++) {
      // Read from the pad, since the cell itself keeps only what latch returns. The comparison is
      // exact because the same filter runs on the same inputs in both places.
      EXPECT_EQ(padF(r, s, lp[0], l), r.f(l, s, "a")) << "step " << s;
      EXPECT_EQ(padF(r, s, lp[1], l), r.f(l, s, "b")) << "step " << s;
      // x rises by 5 and u by 1 within one step of 0.1, giving 50 and 10 on step 1. Shared state
      // would mix the two slopes or leave a nonzero value on a later step.
      EXPECT_EQ(padF(r, s, vl[0], l), s == 1 ? 50.0f : 0.0f) << "step " << s;
      EXPECT_EQ(padF(r, s, vl[1], l), s == 1 ? 10.0f : 0.0f) << "step " << s;
    }
  }
}

// x is 0 on step 0 and the seed afterwards, so a lane that picked up a neighbour's record would
// show a multiple of the wrong seed.
TEST(Filters, LanesKeepTheirOwnState)
{
  // Each lane's input is its own seed from the second step on.
  SheetHarness h({{"dt", "0.1"}, {"x", "latch(seed, subtick(0, 1))"}, {"y", "lpfilter1(0.9, x)"}, {"v", "vel(x)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  std::vector<LaneSpec> lanes;
  // Each entry is a seed, a fork number (-1 for no fork) and the lane's own parameter values (null
  // for none).
  for (uint64_t sd : {10, 20, 30, 40, 50, 60, 70}) lanes.push_back({sd, -1, nullptr});
  LaneRun r = runLanes(h, 8, lanes, 4);
  for (int l = 0; l < 7; l++) {
    float s = float(lanes[size_t(l)].seed);
    EXPECT_FLOAT_EQ(r.f(l, 1, "y"), 0.1f * s);
    // The second update is y + 0.1 × (s - y), written as 0.1 × s + 0.9 × y. For seed 10 the
    // outputs are 1 and then 1.9.
    EXPECT_FLOAT_EQ(r.f(l, 2, "y"), 0.1f * s + 0.9f * (0.1f * s));
    EXPECT_FLOAT_EQ(r.f(l, 1, "v"), s / 0.1f);
    EXPECT_EQ(r.f(l, 2, "v"), 0.0f);
  }
}

// The expected output is worked out beside the sheet from the cell values it recorded, using the
// same step functions from ops/filters.h.
TEST(Filters, SecondOrderCoefficientsPerLaneAndStep)
{
  // period and q differ between lanes and change every step; the kept history is per lane.
  SheetHarness h({{"x", "randomNormal()"},
                  {"per", "seed / 1000 + time"},
                  {"q", "seed / 50 - time"},
                  {"y", "lpfilter2(per, q, x)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  std::vector<LaneSpec> lanes;
  // Seed 5 starts at period 0.005, below the step of 0.01, and its q of 0.1 - time passes through
  // zero near step 10, so this lane also runs the limits on period and q. Seed 80 stays well
  // inside them.
  for (uint64_t sd : {5, 20, 35, 50, 65, 80}) lanes.push_back({sd, -1, nullptr});
  LaneRun r = runLanes(h, 8, lanes, 20);
  for (int l = 0; l < 6; l++) {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int s = 0; s < 20; s++) {
      float x = r.f(l, s, "x"), want;
      if (s == 0) {
        // The history is filled with the first input, and y1 follows below, as if that input had
        // been there forever; a constant input then starts without a jump.
        want = x1 = x2 = y2 = x;
      } else {
        // The coefficients are taken afresh on each step from this lane's own period and q; only
        // the inputs and outputs are carried over.
        Lpfilter2Coefs k = lpfilter2Coefs(r.f(l, s, "per"), r.f(l, s, "q"), h.cs->dt);
        want = lpfilter2Step(k, x, x1, x2, y1, y2);
        // The older entries move first: y2 must take y1 before y1 gets the new output, and x2 must
        // take x1 before x1 gets the new input.
        y2 = y1;
        x2 = x1;
        x1 = x;
      }
      y1 = want;
      // Exact equality, so the compiled filter must give the same float result as the scalar step
      // function.
      ASSERT_EQ(r.f(l, s, "y"), want) << "lane " << l << " step " << s;
    }
  }
  // The lanes really ran different filters.
  EXPECT_NE(r.f(0, 10, "y") - r.f(0, 10, "x"), r.f(5, 10, "y") - r.f(5, 10, "x"));
}

TEST(Filters, FirstOrderFloorsTheStep)
{
  // A sheet step below 0.00001 counts as 0.00001: with period 1, a = 1 / 100001.
  SheetHarness h({{"dt", "0.000001"}, {"u", "srlatch(subtick(0, 1))"}, {"y", "lpfilter1(1, u)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(4, 2, 3);
  // 0.00001 / (1 + 0.00001) = 1 / 100001. Without the floor the coefficient would be near
  // 0.000001, ten times smaller, which the tolerance of 1e-11 easily tells apart.
  double const a = 1.0 / 100001.0;
  for (int l = 0; l < 2; l++) {
    EXPECT_EQ(r.f(l, 0, "y"), 0.0f);
    EXPECT_NEAR(r.f(l, 1, "y"), a, 1e-11);
    EXPECT_NEAR(r.f(l, 2, "y"), a + (1 - a) * a, 1e-11);
  }
}

// A sheet step of 0 or below is taken as it is: each filter follows its own rule for it. u steps 0,
// 1, 1, ...; k is the constant 3.
TEST(Filters, StepsOfZeroAndBelow)
{
  // Marks steps where the result has to be NaN; the check below tests for it separately.
  float const nan = std::numeric_limits<float>::quiet_NaN();
  double const a = 1.0 / 100001.0;  // lpfilter1 counts a step below 0.00001 as 0.00001
  // One sheet step, one cell and its four expected values. For example, velu at dt 0 divides a
  // rise of 1 by 0 and gives infinity, then 0 / 0 gives NaN; slew at dt -0.01 has the bounds 0.01
  // and -0.01 around 0, and u = 1 is not below 0.01, so it gives -0.01.
  struct Case {
    char const *dt;
    char const *cell;
    std::vector<float> seq;
  } const cases[] = {
    {"0", "t", {0, 0, 0, 0}},
    {"0", "lp1", {0, float(a), float(a + (1 - a) * a), float(a + (1 - a) * (a + (1 - a) * a))}},
    {"0", "lp2zero", {0, nan, nan, nan}},
    {"0", "lp2k", {3, 3, 3, 3}},  // w0 = 0: y = 2·y1 − y2
    {"0", "velk", {0, nan, nan, nan}},
    {"0", "velu", {0, INFINITY, nan, nan}},
    {"0", "lak", {3, nan, nan, nan}},
    {"0", "int1", {0, 0, 0, 0}},
    {"0", "dur", {0, 0, 0, 0}},
    {"0", "slew", {0, 0, 0, 0}},
    {"0", "d", {0, 0, 0, 0}},
    {"-0.01", "t", {0, -0.01f, -0.02f, -0.03f}},
    {"-0.01", "lp1", {0, float(a), float(a + (1 - a) * a), float(a + (1 - a) * (a + (1 - a) * a))}},
    {"-0.01", "lp2zero", {0, nan, nan, nan}},
    {"-0.01", "velk", {0, 0, 0, 0}},
    {"-0.01", "velt", {0, 1, 1, 1}},
    {"-0.01", "lak", {3, 3, 3, 3}},
    {"-0.01", "int1", {-0.01f, -0.02f, -0.03f, -0.04f}},
    {"-0.01", "dur", {-0.01f, -0.02f, -0.03f, -0.04f}},
    {"-0.01", "slew", {0, -0.01f, -0.02f, -0.03f}},  // lo above hi: every input not below lo gives hi
    {"-0.01", "d", {-0.01f, -0.01f, -0.01f, -0.01f}},
    {"nan", "t", {nan, nan, nan, nan}},
    {"nan", "lp1", {0, nan, nan, nan}},
    {"nan", "velk", {0, nan, nan, nan}},
    {"nan", "int1", {nan, nan, nan, nan}},
    {"inf", "lp1", {0, 1, 1, 1}},
    {"inf", "velu", {0, 0, 0, 0}},
    {"inf", "int1", {INFINITY, INFINITY, INFINITY, INFINITY}},
  };
  // dt belongs to the sheet, so each case compiles its own, with all the cells present, and then
  // checks just the one it names.
  for (Case const &c : cases) {
    SheetHarness h({{"dt", c.dt},
                    {"u", "srlatch(subtick(0, 1))"},
                    {"k", "3"},
                    {"t", "time"},
                    {"lp1", "lpfilter1(1, u)"},
                    {"lp2zero", "lpfilter2(0, 0.5, u)"},
                    {"lp2k", "lpfilter2(1, 0.5, k)"},
                    {"velk", "vel(k)"},
                    {"velu", "vel(u)"},
                    {"velt", "vel(time)"},
                    {"lak", "lookahead(1, k)"},
                    {"int1", "integrate(1)"},
                    {"dur", "duration(1)"},
                    {"slew", "clampslew(u, -1, 1)"},
                    {"d", "dt + 0 * time"}});
    ASSERT_TRUE(h.ok()) << c.dt << ": " << h.errors();
    for (auto [width, active] : {std::pair{1, 1}, {8, 3}}) {
      HarnessRun r = h.run(width, active, 4);
      for (int l = 0; l < active; l++) {
        for (int s = 0; s < 4; s++) {
          float got = r.f(l, s, c.cell), want = c.seq[size_t(s)];
          SCOPED_TRACE(testing::Message() << "dt " << c.dt << " " << c.cell << " width " << width << " step " << s);
          // NaN is unequal to itself, and the difference of two infinities is NaN, so neither can
          // go through the tolerance check.
          if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << got;
          else if (std::isinf(want)) EXPECT_EQ(got, want);
          else EXPECT_NEAR(got, want, 1e-6f);
        }
      }
    }
  }
}

TEST(Filters, RefusedArgumentsCarryTheUsageText)
{
  // Each entry is a formula, a piece of the usage text its error must hold, and the line naming
  // the argument types it was given. lpfilter1 appears with two different usage lines because it
  // accepts more than one input form, and its error lists them.
  UsageCase const cases[] = {
    {"lpfilter1(\"a\", 1)", "  lpfilter1(period ∊ F, input ∊ mat2|3|4)", "Called as lpfilter1(string, F)"},
    {"lpfilter1(0.5, \"a\")", "  lpfilter1(period ∊ F, input ∊ F|CF)", "Called as lpfilter1(F, string)"},
    {"lpfilter1(0.5)", "Usage:\n  lpfilter1(", "Called as lpfilter1(F)"},
    {"lpfilter1(0.5, 1, 2)", "Usage:\n  lpfilter1(", "Called as lpfilter1(F, F, F)"},
    {"clampslew(1, 2)", "Usage:\n  clampslew(input ∊ F, ratelo ∊ F, ratehi ∊ F)", "Called as clampslew(F, F)"},
    {"clampslew(\"a\", 1, 2)", "Usage:\n  clampslew(input", "Called as clampslew(string, F, F)"},
    {"lpfilter2(1, 2)", "Usage:\n  lpfilter2(period ∊ F, q ∊ F, input ∊ F|CF|vec|mat)", "Called as lpfilter2(F, F)"},
    {"lpfilter2(1, \"q\", 2)", "Usage:\n  lpfilter2(", "Called as lpfilter2(F, string, F)"},
    {"vel(\"a\")", "Usage:\n  vel(F|CF|vec|mat)", "Called as vel(string)"},
    {"vel()", "Usage:\n  vel(F|CF|vec|mat)", "Called as vel()"},
    {"lookahead(1)", "Usage:\n  lookahead(period ∊ F, input ∊ F|CF|vecN|matN)", "Called as lookahead(F)"},
  };
  expectUsageErrors(cases);
}

}  // namespace
