#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/ui_log.h"
#include "base/clock.h"
#include "sheet/rerun_fixture.h"
#include "formula/parser.h"
#include "doc/param_suite.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"

namespace {

// A simulation queue of one worker whose batches wait at a gate, recording the traces they got in
// the order the worker took them; the requests behind stay queued. Shut down with the fixture.
struct GatedQueue {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  size_t finished = 0; // traces of ran whose callbacks came back
  std::vector<std::shared_ptr<Trace>> ran;
  std::vector<size_t> batches; // the size of each batch the worker took

  explicit GatedQueue(int workers = 1)
  {
    simulateStartupWith(workers, [this](std::vector<SimReq> batch) {
      std::unique_lock lk(m);
      batches.push_back(batch.size());
      for (auto const &r : batch) ran.push_back(r.trace);
      cv.wait(lk, [this] { return open; });
    });
  }
  ~GatedQueue()
  {
    release();
    simulateShutdown();
    simulateJoinWorkers();
    rerunsPending = 0;
  }
  // Everything queued so far, in queue order: what the worker took, then what waits. Waits until
  // every outstanding re-run shows in one of the two (the worker moves batches between them).
  std::vector<std::shared_ptr<Trace>> queued()
  {
    std::vector<std::shared_ptr<Trace>> ret;
    for (int tries = 0; tries < 400; tries++) {
      ret.clear();
      {
        std::lock_guard lk(m);
        ret = ran;
        auto q = simQueueInstance();
        std::lock_guard lq(q->requestMutex);
        for (auto const &r : q->requests[0]) ret.push_back(r.trace);
        EXPECT_TRUE(q->requests[1].empty());
        if (ret.size() == finished + size_t(rerunsPending.load())) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ret;
  }
  // Opens the gate, waits until no re-run is outstanding, and closes it again.
  void drain()
  {
    release();
    simulatePollWait([] { return rerunsPending.load() == 0; });
    std::lock_guard lk(m);
    finished = ran.size();
    open = false;
  }
  void release()
  {
    std::lock_guard lk(m);
    open = true;
    cv.notify_all();
  }
};

// The fixture's set with `n` loaded replays "R0".."R<n-1>" listed before the pure sheet, all wanted.
std::vector<std::shared_ptr<RerunResult>> addReplays(RerunSheet &t, int n)
{
  std::vector<std::shared_ptr<RerunResult>> ret;
  for (int i = 0; i < n; i++) {
    auto r = std::make_shared<RerunResult>("R" + std::to_string(i));
    r->replayBuffer = mkRun({});
    r->wanted = true;
    t.set->reruns.insert(t.set->reruns.end() - 1, r);
    ret.push_back(r);
  }
  t.set->pureSheet->wanted = true;
  return ret;
}

TEST(RerunSchedule, QueuesPureSheetFirstThenLatestReplaysAndRequeuesObsolete)
{
  RerunSheet t;
  auto reps = addReplays(t, 2);
  GatedQueue q;
  t.set->update();
  auto got = q.queued();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]->replayBuffer, nullptr); // the pure sheet
  EXPECT_EQ(got[1]->replayBuffer, reps[1]->replayBuffer);
  EXPECT_EQ(got[2]->replayBuffer, reps[0]->replayBuffer);
  for (auto const &tr : got) {
    EXPECT_EQ(tr->compiled, t.compiled);
    EXPECT_EQ(tr->seed, 0u);
    EXPECT_EQ(tr->forkIndex, -1);
  }
  EXPECT_EQ(rerunsPending, 3);
  EXPECT_EQ(reps[0]->pending, 1);

  // While they run, nothing more is queued for them.
  t.set->update();
  EXPECT_EQ(q.queued().size(), 3u);

  q.drain();
  EXPECT_EQ(reps[0]->pending, 0);
  EXPECT_EQ(reps[1]->getTraceBySeed(0, 0.5), got[1]);
  EXPECT_EQ(t.set->pureSheet->getTraceBySeed(0, 0.5), got[0]);
  t.set->update();
  EXPECT_EQ(q.queued().size(), 3u); // all current
  EXPECT_EQ(t.set->traceObsolete(*got[0]), nullptr);

  // A parameter change makes every slot obsolete.
  unsigned c = t.sheet->mkCell("k");
  unsigned p = t.sheet->mkAnonParam(c, typeF, direct);
  t.sheet->params.mutValueByParam(p)(0, 0) = 2.5f;
  ASSERT_STREQ(t.set->traceObsolete(*got[0]), "params mismatch");
  t.set->update();
  ASSERT_EQ(q.queued().size(), 6u);
  q.drain();

  // So does a new compilation.
  auto fresh = std::make_shared<CompiledSheet>();
  fresh->sheet = t.sheet.get();
  t.sheet->compiled = fresh;
  auto last = t.set->pureSheet->getTraceBySeed(0, 0.5);
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(t.set->traceObsolete(*last), "compiled mismatch");
  t.set->update();
  auto all = q.queued();
  ASSERT_EQ(all.size(), 9u);
  EXPECT_EQ(all[6]->compiled, fresh);
  q.drain();
}

TEST(RerunSchedule, RunsOfOneUpdateRunAsOneBatch)
{
  // The seeds of the pure sheet and of a replay: each result's runs together, in seed order, however
  // many workers are there to take them one by one.
  RerunSheet t;
  addReplays(t, 1);
  t.set->numSeeds = 8;
  GatedQueue q(4);
  t.set->update();
  auto got = q.queued();
  ASSERT_EQ(got.size(), 16u);
  q.drain();
  {
    std::lock_guard lk(q.m);
    EXPECT_EQ(q.batches, (std::vector<size_t>{8, 8}));
  }
  // Two workers may take the two batches in either order.
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i]->seed, i % 8);
    EXPECT_EQ(got[i]->replayBuffer, got[i / 8 * 8]->replayBuffer);
  }
  EXPECT_NE(got[0]->replayBuffer, got[8]->replayBuffer);
}

TEST(RerunSchedule, StopsPastFiftyOutstandingAndGoesOnLater)
{
  RerunSheet t;
  auto reps = addReplays(t, 19); // with the pure sheet, 20 wanted results
  t.set->numSeeds = 3;
  GatedQueue q;
  t.set->update();
  EXPECT_EQ(rerunsPending, 51); // 17 results of 3 seeds; the check comes before each result
  auto got = q.queued();
  ASSERT_EQ(got.size(), 51u);
  int queuedResults = 0;
  for (auto const &r : t.set->reruns) queuedResults += r->pending.load() > 0;
  EXPECT_EQ(queuedResults, 17);
  EXPECT_EQ(reps[2]->pending, 0); // the oldest three wait
  for (int i = 0; i < 3; i++) EXPECT_EQ(got[size_t(i)]->seed, uint64_t(i));

  q.drain();
  t.set->update();
  EXPECT_EQ(q.queued().size(), 60u);
  q.drain();
  for (auto const &r : t.set->reruns) {
    for (int s = 0; s < 3; s++) EXPECT_NE(r->getTraceBySeed(s, 0.5), nullptr) << r->traceName << " seed " << s;
  }
}

TEST(RerunSchedule, EnabledForksGetTheirOwnSlots)
{
  RerunSheet t;
  addReplays(t, 1);
  for (unsigned f = 0; f < 3; f++) t.sheet->liveForks.set(f, true);
  t.sheet->nForks = 3;
  t.set->setForkEnabled(2, true);
  GatedQueue q;
  t.set->update();
  auto got = q.queued();
  ASSERT_EQ(got.size(), 4u); // per result: seed 0, then fork 2
  EXPECT_EQ(got[1]->forkIndex, 2);
  EXPECT_EQ(got[1]->seed, 0u);
  q.drain();
  for (auto const &r : t.set->reruns) {
    std::lock_guard lk(r->mutex);
    ASSERT_EQ(r->forkTraces.size(), 3u);
    EXPECT_EQ(r->forkTraces[0].second, nullptr);
    EXPECT_EQ(r->forkTraces[1].second, nullptr);
    ASSERT_NE(r->forkTraces[2].second, nullptr);
    EXPECT_EQ(r->forkTraces[2].second->forkIndex, 2);
  }
  t.set->update();
  EXPECT_EQ(q.queued().size(), 4u);
}

TEST(RerunSchedule, ReplayIsLoadedBeforeItsFirstRunAndAFailedLoadQueuesNothing)
{
  RerunSheet t;
  t.api("pad");
  t.set->save("Good", *mkRun({{"pad", 3}}), {}, RerunFlags{});
  t.set->save("Bad", *mkRun({{"pad", 2}}), {}, RerunFlags{});
  t.exec("UPDATE replaySchema SET apiSchema = '- {name: pad.a, dir: sensor, ofs: 0, type: vec3, version: 0, size: 12}', "
         "apiVersion = 'probe.0' WHERE traceName = 'Bad';");
  auto good = std::make_shared<RerunResult>("Good");
  auto bad = std::make_shared<RerunResult>("Bad");
  good->wanted = bad->wanted = true;
  t.set->reruns.clear();
  t.set->reruns.emplace_back(good);
  t.set->reruns.emplace_back(bad);
  t.set->pureSheet = nullptr;
  t.set->selected = nullptr;
  GatedQueue q;
  testing::internal::CaptureStderr();
  t.set->update();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Conversion failed for Bad."), std::string::npos) << log;
  EXPECT_TRUE(bad->loadFailed);
  EXPECT_EQ(bad->pending, 0);
  auto got = q.queued();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_NE(good->replayBuffer, nullptr);
  EXPECT_EQ(good->replayBuffer->byApi.at("pad").records.size(), 3u);
  EXPECT_EQ(got[0]->replayBuffer, good->replayBuffer);
  EXPECT_EQ(rerunsPending, 1);
  q.drain();
  t.set->update();
  EXPECT_EQ(q.queued().size(), 1u); // the failed one is never tried again
}

// The traces the set would hold together are weighed before anything is queued: past the budget
// nothing runs and one red line says so (not one a frame); a replay counts the steps it holds.
TEST(RerunSchedule, TracesPastTheMemoryBudgetTogetherAreRefusedWithOneRedLine)
{
  RerunSheet t;
  // 1000 steps of 64 KiB: 64 MB a run.
  t.compiled->tickCount = 1000;
  t.compiled->valueDataSize = 65536;
  auto reps = addReplays(t, 2);
  ASSERT_EQ(setenv("PK_TRACE_MEMORY_MB", "150", 1), 0);
  redLines();
  GatedQueue q;
  for (int frame = 0; frame < 3; frame++) t.set->update();
  EXPECT_EQ(q.queued().size(), 0u);
  EXPECT_EQ(rerunsPending, 0);
  std::vector<std::string> red = redLines();
  ASSERT_EQ(red.size(), 1u);
  EXPECT_NE(red[0].find("MB of trace memory (3 runs), more than the 150 MB allowed (PK_TRACE_MEMORY_MB); "
                        "nothing is simulated until the sheet needs less"),
            std::string::npos)
      << red[0];
  EXPECT_EQ(t.set->displayTrace(), nullptr);

  // One replay less fits: the pure sheet and the other replay run.
  reps[0]->wanted = false;
  t.set->update();
  EXPECT_EQ(q.queued().size(), 2u);
  EXPECT_TRUE(redLines().empty());
  q.drain();

  // A second seed for both is too much again, and said again.
  t.set->numSeeds = 2;
  t.set->update();
  EXPECT_EQ(q.queued().size(), 2u);
  red = redLines();
  ASSERT_EQ(red.size(), 1u);
  EXPECT_NE(red[0].find("(4 runs), more than the 150 MB allowed"), std::string::npos) << red[0];
  unsetenv("PK_TRACE_MEMORY_MB");
}

TEST(RerunSchedule, AReplayIsWeighedByTheStepsItHolds)
{
  RerunSheet t;
  t.api("pad");
  t.compiled->tickCount = 1000;
  t.compiled->valueDataSize = 65536;
  t.set->save("Short", *mkRun({{"pad", 10}}), {}, RerunFlags{});
  auto shortRun = std::make_shared<RerunResult>("Short");
  shortRun->wanted = true;
  t.set->reruns.insert(t.set->reruns.begin(), shortRun);
  t.set->pureSheet->wanted = true;
  // The pure sheet's 64 MB and the replay's 10 steps fit; two full runs would not.
  ASSERT_EQ(setenv("PK_TRACE_MEMORY_MB", "100", 1), 0);
  redLines();
  GatedQueue q;
  t.set->update();
  unsetenv("PK_TRACE_MEMORY_MB");
  EXPECT_EQ(q.queued().size(), 2u);
  EXPECT_TRUE(redLines().empty());
  ASSERT_NE(shortRun->replayBuffer, nullptr);
  q.drain();
}

TEST(RerunSchedule, DisplayShowsTheSelectedSeedAndWithholdsStaleTraces)
{
  RerunSheet t;
  GatedQueue q;
  uiPollLive = false;
  EXPECT_EQ(t.set->displayTrace(), nullptr); // no slot yet
  EXPECT_TRUE(uiPollLive);
  t.set->update(); // marks the selected pure sheet wanted
  q.drain();
  auto tr = t.set->displayTrace();
  ASSERT_NE(tr, nullptr);
  EXPECT_EQ(tr, t.set->pureSheet->getTraceBySeed(0, 0.5));

  t.set->selectNextSeed(); // seed 1 exists only after the next update
  uiPollLive = false;
  EXPECT_EQ(t.set->displayTrace(), nullptr);
  EXPECT_TRUE(uiPollLive);
  t.set->selectPrevSeed();
  EXPECT_EQ(t.set->displayTrace(), tr);

  // A trace found obsolete keeps showing while its successor is computed, for half a second.
  auto fresh = std::make_shared<CompiledSheet>();
  fresh->sheet = t.sheet.get();
  t.sheet->compiled = fresh;
  t.set->update();
  EXPECT_EQ(t.set->displayTrace(), tr);
  EXPECT_EQ(t.set->pureSheet->getTraceBySeed(0, 0.0), nullptr);
  {
    std::lock_guard lk(t.set->pureSheet->mutex);
    t.set->pureSheet->seedTraces[0].first = realtime() - 1.0;
  }
  EXPECT_EQ(t.set->displayTrace(), nullptr);
  q.drain();
  auto next = t.set->displayTrace();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->compiled, fresh);
  EXPECT_EQ(t.set->pureSheet->getTraceBySeed(-1, 0.5), nullptr);
}

// Edits of the records on show: the first makes one edited copy that shows the replay's trace until
// its own arrives; later ones go into the same copy, each making its trace obsolete, and every edit
// builds on the one before even while its run is under way.
TEST(RerunSchedule, EditedRecordsGoIntoOneCopyThatKeepsATraceOnShow)
{
  RerunSheet t;
  t.api("pad");
  auto r = std::make_shared<RerunResult>("R");
  r->replayBuffer = mkRun({{"pad", 3}});
  t.set->reruns.insert(t.set->reruns.begin(), r);
  t.set->select(r, 0);
  GatedQueue q;
  t.set->update();
  q.drain();
  auto const shown = t.set->displayTrace();
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->replayBuffer, r->replayBuffer);
  float const first = sensorAt(*r->replayBuffer, "pad", 1);
  auto add = [](float d) {
    return [d](ReplayBuffer &rb) {
      Blob &rec = rb.byApi.at("pad").records.at(1);
      float v;
      memcpy(&v, rec.data, 4);
      v += d;
      memcpy(rec.data, &v, 4);
    };
  };

  auto copy = t.set->editShownRecords(nullptr, add(1));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->traceName, "R#0");
  EXPECT_EQ(t.set->selected, copy);
  EXPECT_EQ(sensorAt(*r->replayBuffer, "pad", 1), first) << "the replay keeps its records";
  EXPECT_EQ(t.set->displayTrace(), shown) << "the replay's trace stays on show";
  t.set->update();
  auto runs = q.queued();
  ASSERT_EQ(runs.size(), 2u) << "the copy is run";
  EXPECT_EQ(runs[1]->replayBuffer, copy->replayBuffer);

  // A second and third edit while that run is under way: into the same copy, on top of the first.
  EXPECT_EQ(t.set->editShownRecords(nullptr, add(2)), copy);
  EXPECT_EQ(t.set->editShownRecords(nullptr, add(4)), copy);
  EXPECT_EQ(sensorAt(*copy->replayBuffer, "pad", 1), first + 7);
  EXPECT_NE(runs[1]->replayBuffer, copy->replayBuffer) << "the run under way keeps the records it started with";
  EXPECT_EQ(sensorAt(*runs[1]->replayBuffer, "pad", 1), first + 1);
  EXPECT_EQ(t.set->displayTrace(), shown);
  q.drain();
  EXPECT_EQ(t.set->displayTrace(), runs[1]);
  // That trace is of the first edit: the next update runs the latest records.
  t.set->update();
  runs = q.queued();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[2]->replayBuffer, copy->replayBuffer);
  EXPECT_EQ(t.set->displayTrace(), runs[1]);
  q.drain();
  EXPECT_EQ(t.set->displayTrace(), runs[2]);
  t.set->update();
  EXPECT_EQ(q.queued().size(), 3u) << "current now";
  int copies = 0;
  for (auto const &x : t.set->reruns) copies += x && x->modified;
  EXPECT_EQ(copies, 1);

  // Without a selection, or with nothing recorded on show, nothing is edited.
  t.set->selected = nullptr;
  EXPECT_EQ(t.set->editShownRecords(nullptr, add(1)), nullptr);
  t.set->selectPureSheet();
  EXPECT_EQ(t.set->editShownRecords(nullptr, add(1)), nullptr);
}

TEST(RerunSchedule, SeedAndForkControls)
{
  RerunSheet t;
  RerunSet &s = *t.set;
  s.selectNextSeed();
  EXPECT_EQ(s.numSeeds, 2);
  EXPECT_EQ(s.selectedSeed, 1);
  s.selectNextSeed();
  EXPECT_EQ(s.numSeeds, 3);
  EXPECT_EQ(s.selectedSeed, 2);
  s.selectedSeed = 0;
  s.selectPrevSeed();
  EXPECT_EQ(s.selectedSeed, 2);
  EXPECT_EQ(s.numSeeds, 3);

  EXPECT_FALSE(s.isForkEnabled(0xffffffffu));
  EXPECT_FALSE(s.isForkEnabled(1000));
  s.setForkEnabled(1, true);
  s.setForkEnabled(2, true);
  s.toggleOnlyForkEnabled(2);
  EXPECT_FALSE(s.isForkEnabled(1));
  EXPECT_FALSE(s.isForkEnabled(2));
  EXPECT_TRUE(s.forkEnabled.empty());
  s.setForkEnabled(1, true);
  s.toggleOnlyForkEnabled(2);
  EXPECT_FALSE(s.isForkEnabled(1));
  EXPECT_TRUE(s.isForkEnabled(2));

  for (unsigned f : {4u, 0u, 3u}) t.sheet->liveForks.set(f, true);
  s.setAllForkEnabled(true);
  EXPECT_EQ(s.forkEnabled.members, (std::vector<unsigned>{4, 0, 3}));
  size_t bits = s.forkEnabled.bits.size();
  s.setAllForkEnabled(false);
  EXPECT_TRUE(s.forkEnabled.empty());
  EXPECT_EQ(s.forkEnabled.bits.size(), bits);

  auto r = std::make_shared<RerunResult>("X");
  s.select(r, 1);
  EXPECT_TRUE(r->wanted);
  EXPECT_EQ(s.selected, r);
  EXPECT_EQ(s.selectedSeed, 1);
  s.selectPureSheet();
  EXPECT_EQ(s.selected, s.pureSheet);
}

} // namespace
