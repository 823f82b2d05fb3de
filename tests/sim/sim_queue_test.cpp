/*
 * Checks how simulation requests are queued, grouped into batches, given cached traces to continue
 * from and handed back through their done callbacks. Batching and prefix choice are tested
 * directly on a SimQueue without a worker. The QueueTest cases start one worker with a fake runner
 * that appends numbered steps in place of a simulation. They submit requests and, where results
 * are awaited, sit in simulatePollWait until their own counter says that the callbacks have run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "runtime/cell_vals.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"

namespace {

// Nothing is compiled; just the sizes are filled in. The 16 bytes of values per step have room for
// the float that fakeGroup writes.
std::shared_ptr<CompiledSheet> mkCompiled(uint32_t padBytes = 256)
{
  auto cs = std::make_shared<CompiledSheet>();
  cs->valueDataSize = 16;
  cs->padSize = {padBytes, padBytes * 4, padBytes * 8};
  return cs;
}

// Copies of a request share its trace, so a test can submit a request and read the result from its
// own copy. Tests that watch for completion replace the empty done callback.
SimReq mkReq(std::shared_ptr<CompiledSheet> const &cs, int ticks, uint64_t seed = 0, int queue = 1)
{
  SimReq r(cs);
  r.trace->tickCount = ticks;
  r.trace->seed = seed;
  r.queue = queue;
  r.done = [](SimReq const &) {};
  return r;
}

// Takes over the prefix's steps, then writes the step number into the first float of each new one.
void fakeGroup(std::vector<SimReq> todo)
{
  // One arena serves the whole batch. Each trace takes a share in it below, which keeps the values
  // alive after this function returns.
  auto arena = std::make_shared<Arena>();
  for (auto &r : todo) {
    Trace &t = *r.trace;
    t.vals.clear();
    if (r.prefix) {
      // The copied vals are plain pointers into memory of the prefix, so the new trace must share
      // in that memory's life, or they would dangle once the prefix is gone.
      t.adoptPrefixLife(*r.prefix);
      t.vals = r.prefix->vals;
    }
    t.pushTraceLife(arena);
    while (t.size() < t.tickCount) {
      CellVals *v = CellVals::mk(t.compiled.get(), *arena);
      float s = float(t.size());
      memcpy(v->data(), &s, 4);
      t.vals.push_back(v);
    }
  }
}

struct QueueTest : testing::Test {
  void TearDown() override
  {
    // Shutdown comes first, as the join waits for workers that end because of it. A test that has
    // already done both runs them a second time here.
    simulateShutdown();
    simulateJoinWorkers();
  }
};

TEST(SimQueueBatching, LimitFollowsWaitingCountAndPadGuard)
{
  // In queue 1 a batch needs 16 runs waiting. The pad guard turns at 8,000,000 for pad times
  // threads: 8 * 1000000 and 2 * 4000000 still batch, one byte more of pad does not. 12 threads at
  // 1000000 would exceed that and still batch, so the thread count does not enter in full.
  struct Case {
    int threads;
    uint32_t pad;
    size_t waiting;
    int want;
    int32_t queue = 1;
  } cases[] = {
      {8, 256, 15, 1},        {8, 256, 16, 8},        {8, 1000000, 16, 8}, {8, 1000001, 16, 1},
      {12, 1000000, 100, 8},  {2, 4000000, 16, 8},    {2, 4000001, 16, 1}, {1, 256, 0, 1},
      // The re-runs of queue 0 batch whatever waits, within the same pad guard.
      {8, 256, 0, 8, 0},      {8, 256, 7, 8, 0},      {8, 1000001, 7, 1, 0},
  };
  for (auto const &c : cases) {
    SimQueue q;
    q.nThreads = c.threads;
    EXPECT_EQ(q.batchLimit(*mkCompiled(c.pad), c.waiting, c.queue), c.want)
      << c.threads << " " << c.pad << " " << c.waiting << " queue " << c.queue;
  }
}

TEST(SimQueueBatching, TakesFromQueueZeroFirstAndOnlyCompatibleRuns)
{
  auto a = mkCompiled(), b = mkCompiled();
  // takeBatch is handed the lock on requestMutex. The pushes below go without it because no worker
  // is running.
  auto take = [](SimQueue &q) {
    std::unique_lock lk(q.requestMutex);
    return q.takeBatch(lk);
  };
  {
    SimQueue q;
    q.nThreads = 8;
    for (int i = 0; i < 16; i++) q.requests[1].push_back(mkReq(a, 10, i));
    // The run being taken does not count as waiting: 16 queued leave 15, too few. With two more,
    // 17 are queued and 16 wait. Seed 0 is gone by then, so the batch starts at seed 1.
    EXPECT_EQ(take(q).size(), 1u) << "15 waiting behind the first";
    q.requests[1].push_back(mkReq(a, 10, 99));
    q.requests[1].push_back(mkReq(a, 10, 100));
    auto batch = take(q);
    ASSERT_EQ(batch.size(), 8u) << "16 waiting behind the first";
    for (size_t i = 0; i < batch.size(); i++) EXPECT_EQ(batch[i].trace->seed, i + 1) << "queue order kept";
  }
  {
    SimQueue q;
    q.nThreads = 8;
    for (int i = 0; i < 20; i++) q.requests[1].push_back(mkReq(i % 2 ? b : a, 10));
    q.requests[0].push_back(mkReq(b, 10, 7, 0));
    auto first = take(q);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].trace->seed, 7u) << "queue 0 is served first";
    q.requests[0].push_back(mkReq(a, 10, 8, 0));
    q.requests[0].push_back(mkReq(a, 10, 9, 0));
    q.requests[0].push_back(mkReq(b, 10, 10, 0));
    // Queue 0 holds a, a, b. The first two go together although far fewer than 16 wait, and b ends
    // the batch.
    EXPECT_EQ(take(q).size(), 2u) << "queue 0 batches the compatible runs it holds";
    EXPECT_EQ(take(q).size(), 1u);
    // At first 19 wait, enough for a batch, but the next in line is of the other sheet and the
    // queue does not look past it.
    for (int i = 0; i < 20; i++) EXPECT_EQ(take(q).size(), 1u) << "alternating sheets never batch";
    EXPECT_TRUE(take(q).empty());
  }
  {
    SimQueue q;
    q.nThreads = 8;
    for (int i = 0; i < 20; i++) q.requests[1].push_back(mkReq(a, i < 3 ? 10 : 20));
    EXPECT_EQ(take(q).size(), 3u) << "a different tick count ends the batch";
  }
}

TEST(SimQueuePrefix, NewestMatchingCachedTraceIsChosen)
{
  auto cs = mkCompiled();
  auto finished = [&](int steps, uint64_t seed) {
    auto r = mkReq(cs, steps, seed);
    fakeGroup({r});
    return r.trace;
  };
  SimQueue q;
  auto older = finished(30, 1), newer = finished(40, 1);
  auto other = [&](auto change) {
    auto t = finished(20, 1);
    change(*t);
    return t;
  };
  // The front of the cache is the newest. The first five differ from the wanted run in one respect
  // each and stand before the usable traces, so a forgotten comparison would pick one of them. The
  // sixth matches but has 200 steps, more than the runs ask for.
  q.traceCache = {other([](Trace &t) { t.seed = 2; }), other([](Trace &t) { t.forkIndex = 3; }),
                  other([](Trace &t) { t.apiStates["robot"] = std::make_shared<int>(1); }),
                  other([](Trace &t) { t.keepPads = true; }), other([](Trace &t) { t.compiled = mkCompiled(); }),
                  finished(200, 1), newer, older};
  // The usable traces have 40 and 30 steps: a run of 100 takes the 40, one of 35 can take just the
  // 30, and one of 25 neither.
  std::vector<SimReq> batch = {mkReq(cs, 100, 1), mkReq(cs, 35, 1), mkReq(cs, 25, 1), mkReq(cs, 100, 5)};
  q.choosePrefixes(batch);
  EXPECT_EQ(batch[0].prefix, newer) << "newest usable one";
  EXPECT_EQ(batch[1].prefix, older) << "a cached trace longer than the run is not used";
  EXPECT_EQ(batch[2].prefix, nullptr);
  EXPECT_EQ(batch[3].prefix, nullptr) << "another seed";
}

TEST_F(QueueTest, CallbacksRunInBatchOrderAndPrefixesAreReused)
{
  auto cs = mkCompiled();
  std::mutex m;
  std::vector<size_t> batchSizes;
  // A single worker makes the order of batches predictable. The runner is called on the worker's
  // thread, hence the lock around batchSizes.
  simulateStartupWith(1, [&](std::vector<SimReq> todo) {
    {
      std::lock_guard lk(m);
      batchSizes.push_back(todo.size());
    }
    fakeGroup(std::move(todo));
  });
  std::vector<uint64_t> order;
  std::vector<std::shared_ptr<Trace>> prefixes;
  int pending = 0;
  std::vector<SimReq> reqs;
  for (int i = 0; i < 20; i++) {
    auto r = mkReq(cs, 50, i);
    r.done = [&](SimReq const &done) {
      order.push_back(done.trace->seed);
      prefixes.push_back(done.prefix);
      EXPECT_EQ(done.trace->size(), 50);
      pending--;
    };
    reqs.push_back(r);
  }
  // Set before submitting, since the callbacks count it down to the zero that ends the wait.
  pending = int(reqs.size());
  // The runs go in with one call so that all 20 are queued when the worker takes its first batch;
  // added one by one, that batch could be smaller.
  simulateTracesAsync(reqs);
  simulatePollWait([&] { return pending == 0; });
  std::vector<uint64_t> want;
  for (int i = 0; i < 20; i++) want.push_back(i);
  EXPECT_EQ(order, want);
  {
    std::lock_guard lk(m);
    ASSERT_GE(batchSizes.size(), 2u);
    EXPECT_EQ(batchSizes[0], 8u) << "19 waited behind the first";
  }
  // Twenty runs finished but the cache keeps ten. Seed 19, continued next, was the last and is
  // still there.
  EXPECT_EQ(simQueueInstance()->traceCache.size(), 10u);

  // A longer run of a cached seed continues from its steps.
  auto longer = mkReq(cs, 80, 19);
  std::shared_ptr<Trace> seen;
  bool done = false;
  longer.done = [&](SimReq const &r) {
    seen = r.prefix;
    done = true;
  };
  simulateTraceAsync(longer);
  simulatePollWait([&] { return done; });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->seed, 19u);
  ASSERT_EQ(longer.trace->size(), 80);
  EXPECT_EQ(longer.trace->vals[10], seen->vals[10]) << "steps are shared, not copied";
  float s;
  memcpy(&s, longer.trace->vals[79]->data(), 4);
  EXPECT_EQ(s, 79.0f);
}

TEST_F(QueueTest, BadQueueIndexThrowsAndShutdownDropsWaitingRequests)
{
  auto cs = mkCompiled();
  std::mutex m;
  std::condition_variable cv;
  bool release = false, started = false;
  // The runner blocks until release is set. That keeps the only worker busy, so a second request
  // is sure to stay in the queue.
  simulateStartupWith(1, [&](std::vector<SimReq> todo) {
    std::unique_lock lk(m);
    started = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
    fakeGroup(std::move(todo));
  });
  auto bad = mkReq(cs, 5, 0, 2);
  EXPECT_THROW(simulateTraceAsync(bad), std::out_of_range);
  EXPECT_EQ(simulateTraceAsyncQueueSize(), 0u);
  bool polled = false;
  simulatePollWait([&] { return polled = true; });
  EXPECT_TRUE(polled) << "a true test returns at once";

  std::atomic<int> called{0};
  auto first = mkReq(cs, 5);
  first.done = [&](SimReq const &) { called++; };
  simulateTraceAsync(first);
  {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return started; });
  }
  auto later = mkReq(cs, 5);
  // Adding 100 tells the callbacks apart: a total of 1 means that the first ran and this one did
  // not.
  later.done = [&](SimReq const &) { called += 100; };
  simulateTraceAsync(later);
  EXPECT_EQ(simulateTraceAsyncQueueSize(), 1u);
  // Shutdown has to come before the release; otherwise the worker could finish the first run and
  // take the waiting one.
  simulateShutdown();
  {
    std::lock_guard lk(m);
    release = true;
  }
  cv.notify_all();
  simulateJoinWorkers();
  EXPECT_EQ(called.load(), 1) << "the running batch finishes, the waiting one is dropped";
  EXPECT_EQ(simulateTraceAsyncQueueSize(), 0u);
}

// A run past the memory budget never reaches the runner, and a batch the allocator fails is dropped:
// both come back without steps, marked, each said once, and the queue serves the next run.
TEST_F(QueueTest, RunsThatDoNotFitInMemoryComeBackEmptyAndTheQueueGoesOn)
{
  auto cs = mkCompiled();
  cs->valueDataSize = 65536;
  std::mutex m;
  std::vector<uint64_t> ran;
  simulateStartupWith(1, [&](std::vector<SimReq> todo) {
    {
      std::lock_guard lk(m);
      for (auto const &r : todo) ran.push_back(r.trace->seed);
    }
    // This runs before the throw, so the trace of seed 7 already holds 20 steps, and the size of 0
    // expected below means that they were taken away again.
    fakeGroup(todo);
    // Seed 7 stands for a run whose memory the allocator refuses half-way.
    for (auto const &r : todo)
      if (r.trace->seed == 7) throw std::bad_alloc();
  });
  ASSERT_EQ(setenv("PK_TRACE_MEMORY_MB", "4", 1), 0);
  {
    // The log lines are global. Clearing them makes the count of red lines below cover this test
    // alone.
    std::lock_guard lk(SyncLogger::osMutex());
    windowLineq.clear();
  }
  // 1000 steps of 64 KiB do not fit in 4 MB; 20 steps do.
  std::vector<SimReq> reqs = {mkReq(cs, 20, 0), mkReq(cs, 1000, 1), mkReq(cs, 1000, 2), mkReq(cs, 20, 7), mkReq(cs, 20, 3)};
  // Five queued runs are too few for a batch in queue 1, so each is handled alone and a failure
  // costs no other run its steps.
  int pending = int(reqs.size());
  std::vector<uint64_t> order;
  for (auto &r : reqs) {
    r.done = [&](SimReq const &done) {
      order.push_back(done.trace->seed);
      pending--;
    };
  }
  simulateTracesAsync(reqs);
  simulatePollWait([&] { return pending == 0; });
  unsetenv("PK_TRACE_MEMORY_MB");
  EXPECT_EQ(order, (std::vector<uint64_t>{0, 1, 2, 7, 3}));
  {
    std::lock_guard lk(m);
    EXPECT_EQ(ran, (std::vector<uint64_t>{0, 7, 3})) << "runs past the budget are not started";
  }
  for (auto const &r : reqs) {
    bool dropped = r.trace->seed == 1 || r.trace->seed == 2 || r.trace->seed == 7;
    EXPECT_EQ(r.trace->outOfMemory, dropped) << "seed " << r.trace->seed;
    EXPECT_EQ(r.trace->size(), dropped ? 0 : 20) << "seed " << r.trace->seed;
  }
  std::vector<std::string> red;
  {
    std::lock_guard lk(SyncLogger::osMutex());
    for (auto const &l : windowLineq)
      if (l.color == 0xff8888ffu) red.push_back(l.text);
  }
  ASSERT_EQ(red.size(), 2u) << "the two runs of one sheet past the budget share a line";
  // 1000 steps of 65536 bytes are 62.5 MiB, printed as 62; the runs of 20 steps need 1.25 MiB.
  EXPECT_EQ(red[0].rfind("Not simulated: The runs need about 62 MB of trace memory (1 runs), more than the 4 MB allowed "
                         "(PK_TRACE_MEMORY_MB)", 0), 0u) << red[0];
  EXPECT_EQ(red[1], "Simulation ran out of memory; its 1 runs are dropped (PK_TRACE_MEMORY_MB sets what runs may take)");
  // Nothing dropped is offered as a prefix.
  for (auto const &c : simQueueInstance()->traceCache) EXPECT_FALSE(c->outOfMemory);
}

TEST(SimQueueWorkers, CountFollowsProcessors)
{
  // One processor is left free, within the limits of 1 and 12: 8 gives 7 and 64 gives 12. The
  // value 0, which std::thread::hardware_concurrency may return, still gives one worker.
  std::pair<unsigned, int> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {8, 7}, {13, 12}, {64, 12}};
  for (auto [p, want] : cases) EXPECT_EQ(simWorkerCount(p), want) << p;
}

} // namespace
