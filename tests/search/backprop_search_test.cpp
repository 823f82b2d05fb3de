// Gradient-descent search on a sheet whose optimum is known; set-up refusals; the log thinning.
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "api/api.h"
#include "api/api_ref.h"
#include "runtime/cell_vals.h"
#include "sim/trace.h"

#include "compiler/compiled_sheet.h"
#include "doc/param_suite.h"
#include "search/backprop_search.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "support/search_runs.h"
#include "support/sheet_harness.h"
#include "support/width_runner.h"
#include "support/writable_compiled.h"

namespace {

// Both parameters start at 0, where the cost is 0.09 + 0.04 = 0.13; the minimum is 0 at a = 0.3, b
// = -0.2. The tick count is an argument so that a test can ask for runs that are too short.
SheetHarness quadratic(std::string const &ticks = "5")
{
  return SheetHarness({{"tick_count", ticks}, {"dt", "0.1"}, {"a", "0~1"}, {"b", "0~1"},
                       {"cost", "(a - 0.3) * (a - 0.3) + (b + 0.2) * (b + 0.2)"}, {"s", "minimize.backprop(cost)"}},
                      false);
}

// Searches over all live parameters of the sheet with cost as the metric. The dims sit in a static
// vector that the next call clears and refills, so finish with one spec before asking for another.
BackpropSearchSpec specOf(SheetHarness const &h)
{
  BackpropSearchSpec s;
  auto const *rec = h.cs.get();
  static std::vector<PolicySearchDim> dims;
  dims.clear();
  for (unsigned p : h.sheet->liveParams) dims.push_back({int32_t(p), typeF, 0.25f});
  s.params = dims;
  s.rMetric = rec->getValue(h.cell("cost"));
  return s;
}

TEST(BackpropSearch, DescendsToTheQuadraticsMinimumAndWritesBack)
{
  SheetHarness h = quadratic();
  ASSERT_TRUE(h.ok()) << h.errors();
  simulateStartupWith(3, nullptr);
  BackpropSearchSpec spec = specOf(h);
  spec.learning_rate = 0.01f;
  spec.trace_pool_size = 6;
  auto st = std::make_shared<BackpropSearchState>(h.cs, spec);
  runBackpropSteps(*st, 400);
  // The workers are stopped and joined before the state is read, so nothing changes it during the
  // checks.
  simulateShutdown();
  simulateJoinWorkers();
  ASSERT_GE(st->stepCount, 400);
  EXPECT_NEAR(st->curParams->valueByParam_F(unsigned(spec.params[0].param)), 0.3f, 0.03f);
  EXPECT_NEAR(st->curParams->valueByParam_F(unsigned(spec.params[1].param)), -0.2f, 0.03f);
  // An error of 0.03 in both parameters would cost 0.0009 + 0.0009 = 0.0018, just under this
  // bound.
  EXPECT_LT(st->lastLoss, 2e-3f);
  EXPECT_EQ(h.sheet->params.valueByParam_F(unsigned(spec.params[0].param)), 0.0f) << "the sheet is not touched";
  // The search moves its own copy of the parameters. Only the write-back reaches the sheet, and it
  // must record both parameters as a single undo entry.
  size_t undo = h.sheet->undoLog.size();
  st->writeBackLastParams();
  EXPECT_EQ(h.sheet->undoLog.size(), undo + 1) << "one undo step";
  EXPECT_NEAR(h.sheet->params.valueByParam_F(unsigned(spec.params[0].param)), 0.3f, 0.03f);
}

TEST(BackpropSearch, SameSeedsGiveTheSameStepsAtEveryBatchWidth)
{
  // Each pool trace has its own seed and so its own noise: a lane that reads another's seed, or a
  // pool in completion order, changes the steps.
  SheetHarness h({{"tick_count", "6"}, {"dt", "0.1"}, {"a", "0~1"}, {"b", "0~1"},
                  {"cost", "(a - 0.3) * (a - 0.3) + (b + 0.2) * (b + 0.2) + 0.1 * a * randomNormalRun()"},
                  {"s", "minimize.backprop(cost)"}},
                 false);
  ASSERT_TRUE(h.ok()) << h.errors();
  std::vector<std::vector<float>> results;
  for (int width : {1, 4, 8}) {
    simulateStartupWith(3, widthRunner(width));
    BackpropSearchSpec spec = specOf(h);
    spec.learning_rate = 0.01f;
    // 11 is a multiple of neither 4 nor 8, so the wider runs cannot fill the pool with full
    // batches alone.
    spec.trace_pool_size = 11;
    spec.minibatch_size = 4;
    auto st = std::make_shared<BackpropSearchState>(h.cs, spec);
    fillBackpropPool(*st);
    // The workers only fill the pool. The steps below run on this thread after the join, so thread
    // timing cannot affect them.
    simulateShutdown();
    simulateJoinWorkers();
    ASSERT_EQ(st->roundsInFlight, 0);
    ASSERT_EQ(st->tracePool.size(), 11u);
    // Every trace of the pool its own seed, and so its own noise: the comparison of widths below
    // agrees as well when they all share one.
    std::set<uint64_t> seeds;
    for (auto const &t : st->tracePool) seeds.insert(t->seed);
    EXPECT_EQ(seeds.size(), 11u) << "width " << width;
    // Restarts the C library's random sequence, so whatever the steps draw from it is the same for
    // each width.
    srandom(5);
    for (int k = 0; k < 30; k++) st->workThreadOne();
    std::vector<float> r = {st->lastLoss};
    for (auto const &d : spec.params) r.push_back(st->curParams->valueByParam_F(unsigned(d.param)));
    results.push_back(r);
  }
  // Compared exactly, without a tolerance: the loss comes first, then the parameters. The last
  // check rules out agreement merely because nothing moved from 0.
  EXPECT_EQ(results[0], results[1]) << "width 4";
  EXPECT_EQ(results[0], results[2]) << "width 8";
  EXPECT_NE(results[0][1], 0.0f) << "the steps moved the parameters";
}

// A simulated device whose sensor x reads 3 at every step, whatever the sheet's formula for it says.
struct SimulatedSensor : SheetApi {
  ApiRef<float, ApiDirection::sensor> x{this, "x"};
  SimulatedSensor(CompiledSheet *cs, ApiSpec const &spec) : SheetApi(cs, spec, "SimulatedSensor.1") { simulates = true; }
  void simAdvance(CellVals *, CellVals *cur, Trace *, int) override { x.at(cur) = 3.0f; }
};

TEST(BackpropSearch, StepsKeepTheValuesASimulatedDeviceSupplied)
{
  auto sheet = std::make_shared<Sheet>();
  ASSERT_TRUE(sheet->loadTest("\n#pos 0 0\ntick_count = 6\n\n#pos 0 1\na = 0 ~ 1\n\n#pos 0 2\np.x = 0\n"
                              "\n#pos 0 3\ncost = (a * p.x - 0.6) * (a * p.x - 0.6)\n\n#pos 0 4\n"
                              "s = minimize.backprop(cost)\n\n#pos 0 5\np = 0\n",
                              "keep.pk"));
  auto cs = sheet->compiled;
  ASSERT_TRUE(cs && cs->ok);
  auto dev = std::make_shared<SimulatedSensor>(&writable(cs), ApiSpec{"simsensor", "p", nullptr, sheet->getCell("p")});
  dev->bindApi();
  ASSERT_TRUE(dev->ok()) << dev->errors.front();
  // The device has to be bound and listed before the workers start, so that the traces of the pool
  // are simulated with it.
  writable(cs).apis.push_back(dev);
  simulateStartupWith(2, nullptr);
  BackpropSearchSpec spec;
  // Declared before the search state and therefore destroyed after it.
  std::vector<PolicySearchDim> dims;
  for (unsigned p : sheet->liveParams) dims.push_back({int32_t(p), typeF, 0.25f});
  spec.params = dims;
  spec.rMetric = cs->getValue(sheet->getCell("cost"));
  spec.learning_rate = 0.01f;
  spec.trace_pool_size = 3;
  auto st = std::make_shared<BackpropSearchState>(cs, spec);
  fillBackpropPool(*st);
  simulateShutdown();
  simulateJoinWorkers();
  ASSERT_EQ(st->tracePool.size(), 3u);
  EXPECT_EQ(st->tracePool[0]->getVal_F(2, cs->getValue(sheet->getCell("p.x"))), 3.0f) << "the pool ran the device";
  // With the sheet's own 0 in p.x the cost would not depend on a at all.
  for (int k = 0; k < 400; k++) st->workThreadOne();
  // With the device's 3 the cost is (3a - 0.6) squared, which is lowest at a = 0.2. With 0 in p.x
  // it would be 0.36 for every a, and the search would have no slope to follow.
  EXPECT_NEAR(st->curParams->valueByParam_F(unsigned(dims[0].param)), 0.2f, 0.01f);
  // The device was built with a pointer to the compiled sheet that now lists it; taking it off the
  // list ends that link before the test's objects are destroyed.
  writable(cs).apis.clear();
}

TEST(BackpropSearch, BadSettingsAreRefusedAtStart)
{
  SheetHarness h = quadratic();
  SheetHarness shortRuns = quadratic("2");
  ASSERT_TRUE(h.ok() && shortRuns.ok());
  struct Case {
    int minibatch;
    int pool;
    bool shortSheet;
    char const *error;
  };
  // 9 and 0 fall outside the accepted minibatch sizes. The other two cases keep 8, so that the
  // pool size or the run length is what gets refused.
  for (Case c : {Case{9, 50, false, "minibatch_size"}, Case{0, 50, false, "minibatch_size"},
                 Case{8, 0, false, "trace_pool_size"}, Case{8, 50, true, "too short"}}) {
    SheetHarness const &sh = c.shortSheet ? shortRuns : h;
    BackpropSearchSpec spec = specOf(sh);
    spec.minibatch_size = c.minibatch;
    spec.trace_pool_size = c.pool;
    BackpropSearchState st(sh.cs, spec);
    // The error is available from construction on, before start is called, and names the setting
    // at fault. Starting anyway must leave the search not running.
    EXPECT_NE(st.setupError().find(c.error), std::string::npos) << st.setupError();
    st.start();
    EXPECT_FALSE(st.running);
  }
}

TEST(BackpropSearch, LoggedStepsThinOut)
{
  // Fixes the boundary from both sides: the first 160 steps are all logged, and 161 is the first
  // one left out.
  for (int n = 1; n <= 160; n++) EXPECT_TRUE(isLoggableStep(n)) << n;
  EXPECT_FALSE(isLoggableStep(161));
}

} // namespace
