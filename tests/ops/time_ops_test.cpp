// dt, seed, time, subtick and initial compiled into sheets and run over lanes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "formula/ast_help.h"
#include "lane_runner.h"

namespace {

TEST(TimeOps, DtFoldsTheSheetStep)
{
  SheetHarness h({{"dt", "0.005"}, {"a", "dt"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(h.constantF("a"), 0.005f);
  SheetHarness d(Defs{{"a", "dt"}});
  ASSERT_TRUE(d.ok()) << d.errors();
  EXPECT_EQ(d.constantF("a"), 0.01f);
  // The "dt" cell is compiled first: its own formula folds the default, every later cell its value.
  SheetHarness self({{"dt", "dt / 2"}, {"a", "dt"}, {"b", "dt / 4"}});
  ASSERT_TRUE(self.ok()) << self.errors();
  EXPECT_EQ(self.constantF("dt"), 0.01f / 2);
  EXPECT_EQ(self.constantF("a"), 0.01f / 2);
  EXPECT_EQ(self.constantF("b"), (0.01f / 2) / 4);
  // A cell the "dt" cell refers to is compiled inside it and folds the default too; the "dt" cell,
  // not a constant, is an error of its own and the default stays for the rest.
  SheetHarness ref({{"dt", "c"}, {"c", "dt / 4"}, {"b", "dt / 8"}});
  EXPECT_EQ(ref.constantF("c"), 0.01f / 4);
  EXPECT_EQ(ref.constantF("b"), 0.01f / 8);
  EXPECT_FALSE(ref.error("dt").empty());
  EXPECT_TRUE(ref.error("c").empty()) << ref.error("c");
}

TEST(TimeOps, SubtickArgumentCountsAreRefusedWithTheUsageText)
{
  UsageCase const cases[] = {
    {"subtick()", "Usage:\n  subtick(period) -- true every period ticks\n  subtick(period, phase) -- true when tick % period == phase",
     "Called as subtick()"},
    {"subtick(1, 2, 3)", "  subtick(period, phase)", "Called as subtick(F, F, F)"},
  };
  expectUsageErrors(cases);
}

TEST(TimeOps, UsageTextsOfTheBareNames)
{
  // These are written without arguments, so no formula reaches their refusal; their texts are shown
  // by name.
  struct Case {
    char const *name, *text;
  } const cases[] = {
    {"dt", "Usage:\n  dt -- interval between successive calculations"},
    {"seed", "Usage:\n  seed -- random seed. Use [ and ] to change seed"},
    {"time", "Usage:\n  time -- real/simulated elapsed time"},
    {"initial", "Usage:\n  initial -- true for first recalculation"},
    {"fork", "Usage:\n  fork -- 1 in one alternate universe, 0 in others"},
    {"bumpTukey", "Usage:\n  bumpTukey(start, duration) -- Tukey window function"},
  };
  for (auto const &c : cases) EXPECT_EQ(AstHelp::helpByName(c.name).value_or("none"), c.text) << c.name;
}

TEST(TimeOps, SubtickNeedsConstantInts)
{
  struct Case {
    char const *formula, *error;
  } const cases[] = {
    {"subtick(2.5)", "subtick: period must be constant int"},
    {"subtick(time)", "subtick: period must be constant int"},
    {"subtick(\"3\")", "subtick: period must be constant int"},
    {"subtick(1e10)", "subtick: period must be constant int"},
    {"subtick(-1e10)", "subtick: period must be constant int"},
    {"subtick(2, 0.5)", "subtick: phase must be constant int"},
    {"subtick(2, 3e9)", "subtick: phase must be constant int"},
    {"subtick(2, time)", "subtick: phase must be constant int"},
  };
  for (auto const &c : cases) {
    SheetHarness h(Defs{{"a", c.formula}});
    std::string e = h.error("a");
    EXPECT_EQ(e.rfind(c.error, 0), 0u) << c.formula << ": " << e;
  }
  SheetHarness h(Defs{{"a", "subtick(-2147483648, 2147483520)"}});
  EXPECT_TRUE(h.ok()) << h.errors();
}

TEST(TimeOps, ClockValuesPerLane)
{
  SheetHarness h({{"s", "seed"}, {"t", "time"}, {"i", "initial"}, {"k3", "subtick(3)"}, {"k31", "subtick(3, 1)"},
                  {"k0", "subtick(0)"}, {"k05", "subtick(0, 5)"}, {"km3", "subtick(-3)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(h.type("k3"), typeF);  // a formula's bool value becomes F
  std::vector<uint64_t> seeds = {0, 16777217, uint64_t(1) << 63, 42, ~uint64_t(0), 7, 8, 9};
  for (int width : {1, 4, 8}) {
    for (int active : {1, width / 2 + 1, width}) {
      if (active > width) continue;
      std::vector<LaneSpec> lanes;
      for (int l = 0; l < active; l++) lanes.push_back({seeds[size_t(l)], -1, nullptr});
      LaneRun r = runLanes(h, width, lanes, 8);
      for (int l = 0; l < active; l++) {
        for (int s = 0; s < 8; s++) {
          SCOPED_TRACE(testing::Message() << "width " << width << " lane " << l << " step " << s);
          EXPECT_EQ(r.f(l, s, "s"), float(seeds[size_t(l)]));
          EXPECT_EQ(r.f(l, s, "t"), float(s) * 0.01f);
          EXPECT_EQ(r.f(l, s, "i"), s == 0 ? 1.0f : 0.0f);
          EXPECT_EQ(r.f(l, s, "k3"), s % 3 == 0 ? 1.0f : 0.0f);
          EXPECT_EQ(r.f(l, s, "km3"), s % 3 == 0 ? 1.0f : 0.0f);
          EXPECT_EQ(r.f(l, s, "k31"), s % 3 == 1 ? 1.0f : 0.0f);
          EXPECT_EQ(r.f(l, s, "k0"), s == 0 ? 1.0f : 0.0f);
          EXPECT_EQ(r.f(l, s, "k05"), s == 5 ? 1.0f : 0.0f);
        }
      }
      // Lanes beyond the active ones: 0 (false) except time, which every lane carries.
      for (int l = active; l < width; l++) {
        for (auto [cell, kind] : {std::pair{"s", AstType::seed}, {"i", AstType::initial}, {"k3", AstType::subtick}}) {
          auto v = h.result(cell, kind);
          ASSERT_TRUE(v) << cell;
          EXPECT_TRUE(allZero(r.padLane(0, *v, l))) << cell << " lane " << l;
        }
        auto t = h.result("t", AstType::time);
        ASSERT_TRUE(t);
        float x;
        std::memcpy(&x, r.padLane(3, *t, l).data(), 4);
        EXPECT_EQ(x, 3 * 0.01f) << "lane " << l;
      }
    }
  }
  EXPECT_EQ(float(seeds[2]), 9.223372e18f);
  EXPECT_EQ(float(seeds[1]), 16777216.0f);
}

}  // namespace
