#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "values/value_layouts.h"
#include "support/sheet_harness.h"

namespace {

// A cell's float value at every step of lane `lane`.
std::vector<float> series(HarnessRun const &r, int lane, std::string const &cell)
{
  std::vector<float> v;
  for (size_t s = 0; s < r.vals.at(size_t(lane)).size(); s++) v.push_back(r.f(lane, int(s), cell));
  return v;
}

// Cells that step from 0 to 5 at steps 1, 2 and 3.
std::vector<std::pair<std::string, std::string>> steps(std::vector<std::pair<std::string, std::string>> more)
{
  std::vector<std::pair<std::string, std::string>> d = {{"a", "5[-dt]"}, {"b", "a[-dt]"}, {"c", "b[-dt]"}};
  d.insert(d.end(), more.begin(), more.end());
  return d;
}

TEST(IndexPrevStep, CellAndExpressionFormsPerLaneAtEveryWidth)
{
  SheetHarness h(steps({{"v", "vec2(1, 2)[-dt]"}, {"self", "self[-dt]"}, {"m", "vec7()[-dt]"}}));
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(h.type("m"), typeVec(7));
  // Partial and full batches: a full one reads its floats without checks per lane.
  for (auto [width, active] : {std::pair{1, 1}, {4, 3}, {4, 4}, {8, 5}, {8, 8}}) {
    HarnessRun r = h.run(width, active, 4);
    for (int l = 0; l < active; l++) {
      EXPECT_EQ(series(r, l, "a"), (std::vector<float>{0, 5, 5, 5})) << width;
      EXPECT_EQ(series(r, l, "b"), (std::vector<float>{0, 0, 5, 5})) << width;
      EXPECT_EQ(series(r, l, "c"), (std::vector<float>{0, 0, 0, 5})) << width;
      EXPECT_EQ(r.elem(l, 0, "v", 1), 0.0f);
      EXPECT_EQ(r.elem(l, 1, "v", 1), 2.0f);
    }
    auto b = h.result("b", AstType::index), v = h.result("v", AstType::index);
    ASSERT_TRUE(b && v);
    for (int l = active; l < width; l++) {
      EXPECT_TRUE(allZero(r.padLane(3, *b, l))) << "inactive lane " << l;
      EXPECT_TRUE(allZero(r.padLane(3, *v, l))) << "inactive lane " << l;
    }
  }
}

TEST(IndexPrevStep, ConstantWindowAroundMinusOneStep)
{
  // At step 4, c has been 5 since step 3: one step back reads 5, two steps back 0.
  SheetHarness h(steps({{"p1", "c[-0.01]"}, {"p2", "c[-0.006]"}, {"p3", "c[-0.005]"}, {"p4", "c[-0.014]"},
                        {"q1", "c[-0.015]"}, {"q2", "c[-0.016]"}, {"q3", "c[-0.02]"}, {"z", "c[0]"}}));
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(4, 2, 5);
  for (char const *cell : {"p1", "p2", "p3", "p4"}) EXPECT_EQ(r.f(1, 4, cell), 5.0f) << cell;
  for (char const *cell : {"q1", "q2", "q3"}) EXPECT_EQ(r.f(1, 4, cell), 0.0f) << cell;
  EXPECT_EQ(r.f(1, 5 - 1, "q3"), 0.0f);
  // An offset of 0 asks for the step being computed: missing history, flagged on every lane from
  // step 1 on (at step 0 the trace holds no step, which reads zeros without a flag).
  unsigned z = h.cell("z");
  for (int l = 0; l < 2; l++) EXPECT_EQ(std::count(r.flagged[size_t(l)].begin(), r.flagged[size_t(l)].end(), z), 4);
}

TEST(IndexRelTime, ExactMultipleReadsItsOwnStep)
{
  // x[-0.55] at step 56 reads step 1 (the first 5), not step 0.
  SheetHarness h({{"a", "5[-dt]"}, {"back", "a[-0.55]"}, {"eback", "(5[-dt])[-0.55]"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(1, 1, 58);
  EXPECT_EQ(r.f(0, 55, "back"), 0.0f);
  EXPECT_EQ(r.f(0, 56, "back"), 5.0f);
  EXPECT_EQ(r.f(0, 56, "eback"), 5.0f);
  EXPECT_TRUE(r.flagged[0].empty());
}

TEST(IndexRelTime, PastTheTraceFlagsAndLogsOnce)
{
  SheetHarness h({{"a", "5[-dt]"}, {"y", "a[1]"}, {"w", "a[2]"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  testing::internal::CaptureStderr();
  HarnessRun r = h.run(4, 3, 6);
  std::string err = testing::internal::GetCapturedStderr();
  // Step 0 has no stored step: zeros without a flag; step 1 is the first miss.
  EXPECT_EQ(err, "y: Attempt to reference t=101 when nVals=1 delta=1\n");
  for (int l = 0; l < 3; l++) EXPECT_EQ(r.flagged[size_t(l)].size(), 10u) << l;
  EXPECT_TRUE(r.flagged[3].empty());
  EXPECT_EQ(series(r, 0, "y"), std::vector<float>(6, 0.0f));
}

TEST(IndexRelTime, RunTimeIndexPerLane)
{
  SheetHarness g(steps({{"d", "-0.02~1"}, {"r", "c[d]"}}));
  ASSERT_TRUE(g.ok()) << g.errors();
  HarnessRun r = g.run(8, 5, 6);
  for (int l = 0; l < 5; l++) EXPECT_EQ(series(r, l, "r"), (std::vector<float>{0, 0, 0, 0, 0, 5}));
  auto res = g.result("r", AstType::index);
  ASSERT_TRUE(res);
  for (int l = 5; l < 8; l++) EXPECT_TRUE(allZero(r.padLane(5, *res, l)));
}

TEST(IndexErrors, UnsupportedShapesAndTypes)
{
  SheetHarness h({{"s", "\"abc\""}, {"sp", "s[-dt]"}, {"se", "\"abc\"[-dt]"}, {"vi", "s[vec2(1, 2)]"},
                  {"many", "s[1, 2]"}, {"bad", "#ff0000[vec2(1, 2)]"}});
  EXPECT_EQ(h.error("sp"), "");
  EXPECT_EQ(errorOf(h, "se"),
            "Unsupported time index\nUsage:\n  value[-dt]\n  value[relative time] -- should be negative to respect "
            "causality\nCalled as index(string, ?)");
  EXPECT_EQ(errorOf(h, "vi").substr(0, 22), "Unsupported time index");
  EXPECT_EQ(errorOf(h, "many").substr(0, 22), "Unsupported time index");
  EXPECT_EQ(errorOf(h, "bad").substr(0, 22), "Unsupported time index");
  HarnessRun r = h.run(1, 1, 2);
  StrView at0, at1;
  std::memcpy(&at0, r.bytes(0, 0, "sp").data(), sizeof at0);
  std::memcpy(&at1, r.bytes(0, 1, "sp").data(), sizeof at1);
  EXPECT_EQ(at0.sv(), "");
  EXPECT_EQ(at1.sv(), "abc");
}

} // namespace

namespace {

TEST(IndexWithArithmetic, CellsReadTheirOwnPast)
{
  SheetHarness h({{"y", "y[-dt] + 1"}, {"y2", "y2[-0.02] + 1"}, {"ab", "(y + 1)[-dt]"}, {"k", "5[-dt]"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(4, 3, 6);
  for (int l = 0; l < 3; l++) {
    EXPECT_EQ(series(r, l, "y"), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(series(r, l, "y2"), (std::vector<float>{1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(series(r, l, "ab"), (std::vector<float>{0, 2, 3, 4, 5, 6}));
    EXPECT_EQ(series(r, l, "k"), (std::vector<float>{0, 5, 5, 5, 5, 5}));
  }
  EXPECT_TRUE(r.flagged[0].empty());
}

TEST(IndexWithArithmetic, LongerReachesReadTheirStep)
{
  SheetHarness h({{"n", "n[-dt] + 1"}, {"back", "n[-0.5]"}, {"eback", "(n + 0)[-0.5]"}, {"m1", "n[-1]"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(1, 1, 120);
  // n is k + 1 at step k: 50 steps back is k - 49, before the start 0.
  EXPECT_EQ(r.f(0, 49, "back"), 0.0f);
  EXPECT_EQ(r.f(0, 50, "back"), 1.0f);
  EXPECT_EQ(r.f(0, 70, "back"), 21.0f);
  EXPECT_EQ(r.f(0, 70, "eback"), 21.0f);
  EXPECT_EQ(r.f(0, 119, "m1"), 20.0f);
}

} // namespace

namespace {

TEST(IndexWithArithmetic, BoolExpressionsIndexAsF)
{
  SheetHarness h({{"p", "0.5~1"}, {"bb", "bool(p)[-dt]"}, {"bi", "5[-dt][bool(p) - 1.02]"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(h.result("bb", AstType::index).value_or(ValSuite{}).type, typeF);
  HarnessRun r = h.run(4, 3, 3);
  EXPECT_EQ(series(r, 2, "bb"), (std::vector<float>{0, 1, 1}));
  // bool(p) - 1.02 is -0.02: two steps back.
  EXPECT_EQ(series(r, 0, "bi"), (std::vector<float>{0, 0, 0}));
}

// Only a cell indexing itself is exempt from the type pass's cycle check.
TEST(IndexWithArithmetic, CellsIndexingEachOtherAreStillACycle)
{
  SheetHarness h({{"a", "b[-dt]"}, {"b", "a[-dt]"}, {"c", "c[-dt]"}});
  EXPECT_FALSE(h.ok());
  EXPECT_NE(h.error("a"), "");
  EXPECT_NE(h.error("b"), "");
  EXPECT_EQ(h.error("c"), "");
}

} // namespace

namespace {

// Every kernel length of the cell forms: one cell per value type, read one and two steps back.
TEST(IndexPrevStep, EveryValueTypeOfACell)
{
  struct Case {
    char const *name;
    char const *formula;
  } cases[] = {
    {"f", "0.5~1"},          {"cf", "complex(0.25~1)"}, {"v2", "vec2(1, 2)"},       {"v3", "vec3(1, 2, 3)"},
    {"v4", "vec4(1, 2, 3, 4)"}, {"m2", "mat2(1, 2, 3, 4)"}, {"m3", "mat3(vec3(1, 2, 3), vec3(4, 5, 6), vec3(7, 8, 9))"},
    {"m4", "mat4(vec4(1, 2, 3, 4), vec4(5, 6, 7, 8), vec4(9, 1, 2, 3), vec4(4, 5, 6, 7))"},
    {"v7", "vec7()"},        {"cm", "cmat2x3()"},       {"s", "\"text\""},          {"d", "drawop()"},
    {"vf", "videoframe()"},  {"l", "{a=1}"},            {"k", "api.kbd()"},
  };
  std::vector<std::pair<std::string, std::string>> defs;
  for (auto const &c : cases) {
    defs.push_back({c.name, c.formula});
    defs.push_back({std::string("p_") + c.name, std::string(c.name) + "[-dt]"});
    defs.push_back({std::string("r_") + c.name, std::string(c.name) + "[-0.02]"});
  }
  SheetHarness h(defs);
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(8, 5, 3);
  for (auto const &c : cases) {
    std::string p = std::string("p_") + c.name, rr = std::string("r_") + c.name;
    EXPECT_EQ(h.type(p), h.type(c.name)) << c.name;
    for (int l : {0, 4}) {
      EXPECT_TRUE(allZero(r.bytes(l, 0, p))) << c.name;
      EXPECT_EQ(r.bytes(l, 1, p), r.bytes(l, 0, c.name)) << c.name;
      EXPECT_TRUE(allZero(r.bytes(l, 1, rr))) << c.name;
      EXPECT_EQ(r.bytes(l, 2, rr), r.bytes(l, 0, c.name)) << c.name;
    }
  }
}

} // namespace

namespace {

// The cells of a hypothetical binding exist only in its context: indexing one must still compile
// them there, or their history would stay zero.
TEST(IndexPrevStep, HypotheticalBindingsKeepTheirHistory)
{
  SheetHarness h({{"b", "1"},
                  {"a", "b + 10"},
                  {"y", "a{b = 2}[-dt]"},
                  {"z", "a{b = 3}[-0.02]"},
                  {"u", "b{b = 5}[-dt]"},
                  {"s", "s{b = 5}[-dt] + b"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  for (auto [width, active] : {std::pair{1, 1}, {8, 5}, {8, 8}}) {
    HarnessRun r = h.run(width, active, 4);
    for (int l = 0; l < active; l++) {
      EXPECT_EQ(series(r, l, "y"), (std::vector<float>{0, 12, 12, 12})) << width;
      EXPECT_EQ(series(r, l, "z"), (std::vector<float>{0, 0, 13, 13})) << width;
      EXPECT_EQ(series(r, l, "u"), (std::vector<float>{0, 5, 5, 5})) << width;
    }
  }
}

} // namespace
