// fork and bump compiled into sheets: alternate universes per lane, fork numbers across edits, bump
// windows from arguments and from tunable parameters, and parameters that vanish under a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lane_runner.h"
#include "doc/param_suite.h"

namespace {

TEST(Forks, OneForkPerAlternateUniverse)
{
  SheetHarness h({{"a", "fork"}, {"b", "latch(fork, fork(1, 2))"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  auto const &fa = h.sheet->cellForks[h.cell("a")];
  auto const &fb = h.sheet->cellForks[h.cell("b")];
  ASSERT_EQ(fa.size(), 1u);
  ASSERT_EQ(fb.size(), 2u);
  auto nodes = results(h, "b", AstType::fork);
  ASSERT_EQ(nodes.size(), 2u);
  std::vector<int32_t> forks = {-1, int32_t(fa[0]), int32_t(fb[0]), int32_t(fb[1]), 999};
  std::vector<LaneSpec> lanes;
  for (int32_t f : forks) lanes.push_back({0, f, nullptr});
  LaneRun r = runLanes(h, 8, lanes, 2);
  for (size_t l = 0; l < forks.size(); l++) {
    EXPECT_EQ(r.f(int(l), 1, "a"), forks[l] == int32_t(fa[0]) ? 1.0f : 0.0f) << l;
    EXPECT_EQ(padF(r, 1, nodes[0], int(l)), forks[l] == int32_t(fb[0]) ? 1.0f : 0.0f) << l;
    EXPECT_EQ(padF(r, 1, nodes[1], int(l)), forks[l] == int32_t(fb[1]) ? 1.0f : 0.0f) << l;
  }
  for (int l = int(forks.size()); l < 8; l++) EXPECT_TRUE(allZero(r.padLane(0, *h.result("a", AstType::fork), l)));
}

TEST(Forks, ForksKeepTheirNumbersAcrossEdits)
{
  auto sheet = std::make_shared<Sheet>();
  unsigned c = sheet->mkCell("c");
  sheet->setFormula(c, "latch(fork, fork)");
  sheet->compile(EmitMode::headless);
  std::vector<unsigned> before = sheet->cellForks[c];
  ASSERT_EQ(before.size(), 2u);
  sheet->setFormula(c, "latch(fork, 1) + 0 * fork");
  sheet->compile(EmitMode::headless);
  EXPECT_EQ(sheet->cellForks[c], before);
  sheet->setFormula(c, "fork");
  sheet->compile(EmitMode::headless);
  ASSERT_EQ(sheet->cellForks[c].size(), 1u);
  EXPECT_EQ(sheet->cellForks[c][0], before[0]);
  EXPECT_FALSE(sheet->liveForks.has(before[1]));
  // A new fork takes a new number; deleting one does not lower the counter.
  sheet->setFormula(c, "latch(fork, fork)");
  sheet->compile(EmitMode::headless);
  ASSERT_EQ(sheet->cellForks[c].size(), 2u);
  EXPECT_GT(sheet->cellForks[c][1], before[1]);
}

TEST(Forks, BumpWindows)
{
  // dt 0.25: steps land on the window's quarter points.
  SheetHarness h({{"dt", "0.25"}, {"b", "bump(1, 2)"}, {"neg", "bump(3, -2)"}, {"z", "bump(1, 0)"},
                  {"c", "bump(latch(1, 1), 2)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  auto const &pb = h.sheet->cellParams[h.cell("b")];
  ASSERT_EQ(pb.size(), 1u);
  EXPECT_EQ(h.sheet->paramType[pb[0]], typeVec2);
  EXPECT_EQ(h.sheet->params.valueByParam(pb[0]), Eigen::Vector2f(1, 2));
  EXPECT_TRUE(h.sheet->cellParams[h.cell("c")].empty());
  std::vector<float> const want = {0, 0, 0, 0, 0, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0, 0, 0};
  HarnessRun r = h.run(4, 3, 15);
  for (int l = 0; l < 3; l++) {
    for (int s = 0; s < 15; s++) {
      EXPECT_NEAR(r.f(l, s, "b"), want[size_t(s)], 1e-6f) << "step " << s;
      EXPECT_NEAR(r.f(l, s, "neg"), want[size_t(s)], 1e-6f) << "step " << s;
      EXPECT_NEAR(r.f(l, s, "c"), want[size_t(s)], 1e-6f) << "step " << s;
      EXPECT_EQ(r.f(l, s, "z"), s == 4 ? 1.0f : 0.0f) << "step " << s;
    }
  }
  for (std::string f : {"bump()", "bump(1)", "bump(1, 2, 3)", "bump(\"a\", 2)"}) {
    SheetHarness bad(Defs{{"a", f}});
    std::string e = bad.error("a");
    EXPECT_NE(e.find("Usage:\n  bumpTukey(start, duration) -- Tukey window function"), std::string::npos) << f << ": " << e;
    EXPECT_NE(e.find("Called as bumpTukey("), std::string::npos) << f << ": " << e;
  }
}

TEST(Forks, BumpParameterPerLaneAndWhenItVanishes)
{
  SheetHarness h({{"dt", "0.25"}, {"b", "bump(1, 2)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  unsigned p = h.sheet->cellParams[h.cell("b")].at(0);
  // A lane with its own values moves the bump without recompiling.
  ParamSuite moved = h.sheet->params;
  moved.mutValueByParam(p) = Eigen::Vector2f(2, 2);
  ParamSuite released = h.sheet->params;
  released.values[p].resize(0, 0);
  ParamSuite shortSuite = h.sheet->params;
  shortSuite.values.resize(p);
  LaneRun r = runLanes(h, 4, {{}, {0, -1, &moved}, {0, -1, &released}, {0, -1, &shortSuite}}, 12);
  EXPECT_EQ(r.f(0, 6, "b"), 1.0f);   // time 1.5
  EXPECT_EQ(r.f(1, 6, "b"), 0.0f);   // the moved window starts at 2
  EXPECT_EQ(r.f(1, 11, "b"), 1.0f);  // time 2.75
  for (int s = 0; s < 12; s++) {
    EXPECT_EQ(r.f(2, s, "b"), 0.0f);
    EXPECT_EQ(r.f(3, s, "b"), 0.0f);
  }
  // The parameter deleted by an edit while the old compiled sheet still runs: the kernel reads only
  // the lane's suite (never the sheet being edited), so the run goes on with the values it was given;
  // a suite whose value there is gone or re-shaped gives 0, and nothing throws.
  h.sheet->setFormula(h.cell("b"), "0");
  h.sheet->compile(EmitMode::headless);
  EXPECT_FALSE(h.sheet->liveParams.has(p));
  ParamSuite reshaped = h.sheet->params;
  reshaped.values[p] = Eigen::MatrixXf::Constant(1, 1, 1.0f);
  LaneRun after = runLanes(h, 4, {{}, {0, -1, &reshaped}, {0, -1, &released}}, 12);
  for (int s = 0; s < 12; s++) {
    EXPECT_EQ(after.f(0, s, "b"), r.f(0, s, "b")) << "step " << s;
    EXPECT_EQ(after.f(1, s, "b"), 0.0f);
    EXPECT_EQ(after.f(2, s, "b"), 0.0f);
  }
}

}  // namespace
