// Terrain maps: grid values against the closed form, the budget, substitutes, seeds and their mean.
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "compiler/compiled_sheet.h"
#include "doc/param_suite.h"
#include "search/policy_terrain.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/simulate_group.h"
#include "sim/trace.h"
#include "support/sheet_harness.h"

namespace {

// Declare it after the sheet harness and after anything the runner captures: locals are destroyed
// in reverse order, so the workers are joined while those still exist.
struct QueueScope {
  explicit QueueScope(int n, SimGroupRunner runner = nullptr) { simulateStartupWith(n, std::move(runner)); }
  ~QueueScope()
  {
    // The cache is cleared after the join, when no worker is left running, so the next test starts
    // without this one's maps.
    simulateShutdown();
    simulateJoinWorkers();
    clearPolicyTerrainCache();
  }
};

SheetHarness terrainSheet()
{
  return SheetHarness({{"tick_count", "4"}, {"dt", "0.1"}, {"a", "0~2"}, {"b", "1~1"},
                       {"cost", "(a - 0.3) * (a - 0.3) + b * b"}, {"noise", "randomNormalRun()"}},
                      false);
}

// a is the x axis and b the y axis, so columns vary a and rows vary b. The metric is read at tick
// 2 of the 4 the sheet runs.
PolicyTerrainSpec specOf(SheetHarness const &h, std::string const &metric)
{
  PolicyTerrainSpec s;
  s.xVar = {int32_t(h.sheet->cellParams[h.cell("a")][0]), typeF, 0.25f};
  s.yVar = {int32_t(h.sheet->cellParams[h.cell("b")][0]), typeF, 0.25f};
  s.rMetrics = {h.cs->getValue(h.cell(metric))};
  s.baseValues = {0.0f};
  s.sampleIndex = 2;
  s.compiledSheetEpoch = h.cs->epoch;
  return s;
}

// The wait is on the global count of pending cells, so it ends when no map at all is in progress.
void waitDone(std::shared_ptr<CompiledSheet const> const &cs, PolicyTerrainSpec const &spec)
{
  simulatePollWait([&] { return policyTerrainCostPending() == 0; });
  (void)cs;
  (void)spec;
}

TEST(PolicyTerrain, TwoParameterGridMatchesTheClosedFormAndBecomesExact)
{
  SheetHarness h = terrainSheet();
  ASSERT_TRUE(h.ok()) << h.errors();
  QueueScope q(3);
  PolicyTerrainSpec spec = specOf(h, "cost");
  // This call finds nothing, but it makes the spec known to computePolicyTerrain(), which takes no
  // arguments.
  auto first = getPolicyTerrain(h.cs, spec);
  EXPECT_EQ(first.first, nullptr);
  EXPECT_FALSE(first.second);
  computePolicyTerrain();
  waitDone(h.cs, spec);
  auto [m, exact] = getPolicyTerrain(h.cs, spec);
  ASSERT_TRUE(m && exact);
  ASSERT_EQ(m->grids.size(), 1u);
  ASSERT_EQ(m->grids[0].values.rows(), 9);
  ASSERT_EQ(m->grids[0].values.cols(), 9);
  for (int i = 0; i < 9; i++) {
    for (int j = 0; j < 9; j++) {
      // Tweak t moves a by t * 0.25 * 2 and b by t * 0.25 * 1.
      float a = 0.0f + (2.0f * j / 8.0f - 1.0f) * 0.5f, b = 1.0f + (2.0f * i / 8.0f - 1.0f) * 0.25f;
      // For i = 0, j = 8: a = 0.5 and b = 0.75, so the cell is 0.04 + 0.5625 = 0.6025.
      EXPECT_NEAR(m->grids[0].values(i, j), (a - 0.3f) * (a - 0.3f) + b * b, 1e-5f) << i << "," << j;
    }
  }
  EXPECT_GT(m->grids[0].maxDeviation, 0.0f);

  // A parameter change: the old map stands in until the new one is done.
  PolicyTerrainSpec changed = spec;
  // Just the hash differs, so the lookup misses and hands back the same map with the exact flag
  // false.
  changed.paramHash = 77;
  auto sub = getPolicyTerrain(h.cs, changed);
  EXPECT_EQ(sub.first, m);
  EXPECT_FALSE(sub.second);
}

TEST(PolicyTerrain, BudgetHoldsBackASecondMapAndOneParameterMapsHave27Columns)
{
  SheetHarness h = terrainSheet();
  ASSERT_TRUE(h.ok()) << h.errors();
  PolicyTerrainSpec two = specOf(h, "cost");
  PolicyTerrainSpec one = two;
  // Index -1 switches the y axis off, which leaves one row of 27 cells instead of 9 x 9 = 81.
  one.yVar = {-1, typeF, 0.25f};
  // The worker holds its batches until released, so the first map stays in progress.
  std::atomic<bool> release{false};
  QueueScope q(1, [&](std::vector<SimReq> batch) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    simulateGroup(std::move(batch));
  });
  getPolicyTerrain(h.cs, two);
  computePolicyTerrain();
  EXPECT_EQ(policyTerrainCostPending(), 81);
  getPolicyTerrain(h.cs, one);
  computePolicyTerrain();
  // Had the second map started as well, 81 + 27 = 108 cells would be pending.
  EXPECT_EQ(policyTerrainCostPending(), 81) << "the 27-cell map waits while 81 are in progress";
  release = true;
  simulatePollWait([&] { return policyTerrainCostPending() == 0; });
  getPolicyTerrain(h.cs, one);
  // The earlier call left this map unstarted, so it takes another one now that the budget is free.
  computePolicyTerrain();
  simulatePollWait([&] { return policyTerrainCostPending() == 0; });
  auto [m, exact] = getPolicyTerrain(h.cs, one);
  ASSERT_TRUE(m && exact);
  EXPECT_EQ(m->grids[0].values.rows(), 1);
  EXPECT_EQ(m->grids[0].values.cols(), 27);
  EXPECT_EQ(m->cost, 27);
}

TEST(PolicyTerrain, RepeatedSeedsAreDistinctAndAveraged)
{
  SheetHarness h = terrainSheet();
  ASSERT_TRUE(h.ok()) << h.errors();
  QueueScope q(2);
  PolicyTerrainSpec spec = specOf(h, "noise");
  spec.numSeeds = 3;
  BoxedRef noise = h.cs->getValue(h.cell("noise"));
  // The noise of seeds 0, 1 and 2.
  std::vector<float> perSeed(3);
  std::atomic<int> left{3};
  for (int k = 0; k < 3; k++) {
    SimReq r(h.cs);
    r.trace->seed = uint64_t(k);
    // k is captured by value because the loop moves on before the callback runs. The sample is
    // stored before the counter drops, so the waiting test reads finished values.
    r.done = [&, k](SimReq const &d) {
      perSeed[size_t(k)] = d.trace->getVal_F(2, noise);
      left--;
    };
    simulateTraceAsync(r);
  }
  simulatePollWait([&] { return left == 0; });
  // With equal samples the mean check below could not tell one seed from three.
  ASSERT_NE(perSeed[0], perSeed[1]);
  getPolicyTerrain(h.cs, spec);
  computePolicyTerrain();
  simulatePollWait([&] { return policyTerrainCostPending() == 0; });
  auto [m, exact] = getPolicyTerrain(h.cs, spec);
  ASSERT_TRUE(m && exact);
  float mean = (perSeed[0] + perSeed[1] + perSeed[2]) / 3.0f;
  // The noise depends on neither a nor b, so the centre and a corner must hold the same mean of
  // seeds 0 to 2.
  EXPECT_NEAR(m->grids[0].values(4, 4), mean, 1e-5f);
  EXPECT_NEAR(m->grids[0].values(0, 8), mean, 1e-5f);
}

} // namespace
