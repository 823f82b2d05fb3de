// The latches, integrator and duration compiled into sheets: argument conversions, no first-step
// rule, lanes, and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lane_runner.h"

namespace {

// Compiles one sheet of stateful cells, runs it for four steps at several batch widths and
// compares each active lane with sequences worked out by hand, then checks that lanes above the
// active count hold zeros. Cells feed one another: p drives x and two resets, x feeds h, and u
// feeds d, so a wrong input also shows in the cells after it. A second table holds calls that must
// be refused, each compiled in a sheet of its own.
TEST(Latches, SequencesThroughASheet)
{
  // p is true at step 1 only; u from step 1 on; x is 0 then 5.
  SheetHarness h({{"p", "subtick(0, 1)"},
                  {"u", "srlatch(subtick(0, 1))"},
                  {"x", "latch(5, p)"},
                  {"h", "hysteresis(x)"},
                  {"hneg", "hysteresis(-0.2)"},
                  {"rh", "roundhyst(2.7)"},
                  {"rht", "roundhyst(0.8, 0.2)"},
                  {"sr", "srlatch(p)"},
                  {"srF", "srlatch(0.5)"},
                  {"srF4", "srlatch(0.4)"},
                  {"srr", "srlatch(1, p)"},
                  {"i1", "integrate(1)"},
                  {"ir", "integrate(1, p)"},
                  {"irF", "integrate(1, 0.5)"},
                  {"ic", "integrate(1, 0, 0, 0.025)"},
                  {"icr", "integrate(1, 1, 0.5, 1)"},
                  {"d", "duration(u)"},
                  {"dF", "duration(0.7)"},
                  {"l0", "latch(3, 0)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(h.type("sr"), typeF);
  // One value per step. State counts as zero before step 0, so i1 is already 0.01 there. In srr
  // reset beats set: at step 1 both are true and the value falls to 0. ic would reach 0.03 at step
  // 2 but is held at its upper bound 0.025, while icr is reset to 0 each step and lifted to its
  // lower bound 0.5.
  struct Want {
    char const *cell;
    std::vector<float> seq;
  } const wants[] = {
    {"x", {0, 5, 5, 5}},
    {"h", {1, 1, 1, 1}},
    {"hneg", {-1, -1, -1, -1}},
    {"rh", {1, 2, 3, 3}},
    {"rht", {1, 1, 1, 1}},
    {"sr", {0, 1, 1, 1}},
    {"srF", {1, 1, 1, 1}},
    {"srF4", {0, 0, 0, 0}},
    {"srr", {1, 0, 1, 1}},
    {"i1", {0.01f, 0.02f, 0.03f, 0.04f}},
    {"ir", {0.01f, 0, 0.01f, 0.02f}},
    {"irF", {0, 0, 0, 0}},
    {"ic", {0.01f, 0.02f, 0.025f, 0.025f}},
    {"icr", {0.5f, 0.5f, 0.5f, 0.5f}},
    {"d", {0, 0.01f, 0.02f, 0.03f}},
    {"dF", {0.01f, 0.02f, 0.03f, 0.04f}},
    {"l0", {0, 0, 0, 0}},
  };
  for (auto [width, active] : {std::pair{1, 1}, {4, 4}, {8, 3}}) {
    HarnessRun r = h.run(width, active, 4);
    for (auto const &w : wants) {
      for (int l = 0; l < active; l++)
        for (int s = 0; s < 4; s++)
          EXPECT_NEAR(r.f(l, s, w.cell), w.seq[size_t(s)], 1e-6f) << w.cell << " width " << width << " step " << s;
    }
    // Only the 8-wide run has spare lanes to read here. By step 2 these cells are nonzero on
    // active lanes, for instance 0.03 for i1, so a value computed for a spare lane would show.
    for (auto [cell, kind] : {std::pair{"sr", AstType::srlatch}, {"i1", AstType::integrate}, {"d", AstType::duration},
                              {"h", AstType::hysteresis}, {"rh", AstType::roundhyst}, {"x", AstType::latch}}) {
      auto v = h.result(cell, kind);
      ASSERT_TRUE(v) << cell;
      for (int l = active; l < width; l++) EXPECT_TRUE(allZero(r.padLane(2, *v, l))) << cell << " lane " << l;
    }
  }
}

TEST(Latches, RefusedArguments)
{
  // Both texts are matched as substrings, so an entry may quote just a part of the message.
  UsageCase const cases[] = {
    {"hysteresis(\"a\")", "Usage:\n  hysteresis(F)", "Called as hysteresis(string)"},
    {"hysteresis(1, 2)", "Usage:\n  hysteresis(F)", "Called as hysteresis(F, F)"},
    {"roundhyst()", "  roundhyst(input ∊ F, thresh ∊ F)", "Called as roundhyst()"},
    {"srlatch(1, 2, 3)", "  srlatch(set ∊ bool, reset ∊ bool)", "Called as srlatch(F, F, F)"},
    {"srlatch(\"s\")", "  srlatch(set ∊ bool)", "Called as srlatch(string)"},
    {"latch(\"a\", 1)", "  latch(a ∊ any, b ∊ F) -- a if b, otherwise previous value", "Called as latch(string, F)"},
    {"latch(1)", "  latch(a ∊ any", "Called as latch(F)"},
    {"integrate(1, 2, 3)", "  integrate(x ∊ F, reset ∊ F, lo ∊ F, hi ∊ F) -- add windup protection between lo and hi",
     "Called as integrate(F, F, F)"},
    {"integrate(\"x\")", "  integrate(x ∊ F, reset ∊ F) -- set to 0 if reset", "Called as integrate(string)"},
    {"duration()", "  duration(a ∊ bool) -- how long a has been continuously true for", "Called as duration()"},
    {"duration(\"a\")", "Usage:\n  duration(", "Called as duration(string)"},
  };
  expectUsageErrors(cases);
}

}  // namespace
