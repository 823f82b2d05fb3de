/*
 * Runs groups of simulations side by side as lanes of one batch and checks that each trace gets
 * the length, values and device calls it should have. Prefixes, recordings, tick counts and flags
 * are set on the requests first; simulateGroup then fills the traces that the requests point to.
 * The fixture adds a probe device to a compiled sheet, which logs simulated steps and can abort a
 * trace. The storage tests at the end compile sheets of their own and look at reused memory and
 * long runs. Traces point into shared arenas, so who keeps an arena alive matters throughout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "api/api.h"
#include "api/api_ref.h"
#include "compiler/compiled_sheet.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/simulate_group.h"
#include "sim/trace.h"
#include "support/writable_compiled.h"

namespace {

// A device with one sensor slot "x" that records every simulation step it is asked for and can
// mark a trace aborted at a chosen step.
struct ProbeApi : SheetApi {
  ApiRef<float, ApiDirection::sensor> x{this, "x"};
  // The pointers are compared with the vals of the traces later, so a test has to keep those
  // traces until it has checked the calls.
  struct Call {
    CellVals *prev, *cur;
    Trace *trace;
    int lane;
  };
  std::vector<Call> calls;
  Trace *abortTrace = nullptr;
  int abortAt = -1;

  int txCalls = 0, rxCalls = 0;

  ProbeApi(CompiledSheet *cs, ApiSpec const &spec) : SheetApi(cs, spec, "Probe.1") {}
  void txActuators(CellVals *, LiveRobotState &) override { txCalls++; }
  // Successive reads give 0, 1.5, 3.0, so a value tells which read it came from.
  void rxSensors(LiveRobotState &) override { x.inRecord(liveRecord) = 1.5f * float(rxCalls++); }
  void simAdvance(CellVals *prev, CellVals *cur, Trace *trace, int lane) override
  {
    calls.push_back(Call{prev, cur, trace, lane});
    // At this point the size is the index of the step being computed: abortAt = 10 hits the
    // eleventh step.
    if (trace == abortTrace && trace->size() == abortAt) trace->aborted = true;
  }
};

struct GroupFixture : testing::Test {
  std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
  std::shared_ptr<CompiledSheet const> cs;
  std::shared_ptr<ProbeApi> probe;

  void SetUp() override
  {
    // y passes on what the device put into p.x, while z copies the constant a and has to be 2.5 at
    // every step, whatever the device does.
    ASSERT_TRUE(sheet->loadTest("\n#pos 0 0\ntick_count = 1000\n\n#pos 0 1\na = 2.5\n\n#pos 0 2\np.x = 0\n"
                                "\n#pos 0 3\ny = p.x\n\n#pos 0 4\nz = a\n\n#pos 0 5\np = 0\n",
                                "group.pk"));
    cs = sheet->compiled;
    ASSERT_TRUE(cs && cs->ok);
    // The sheet is compiled first, because the probe is built from the compiled result and the
    // index of cell p and then added to it by hand.
    probe = std::make_shared<ProbeApi>(&writable(cs), ApiSpec{"probe", "p", nullptr, sheet->getCell("p")});
    probe->bindApi();
    ASSERT_TRUE(probe->ok()) << probe->errors.front();
    writable(cs).apis.push_back(probe);
  }
  void TearDown() override
  {
    // GoogleTest calls TearDown even when an assertion ended SetUp early, and cs may still be null
    // then.
    if (cs) writable(cs).apis.clear();
  }

  SimReq req(int ticks, uint64_t seed = 0)
  {
    SimReq r(cs);
    r.trace->tickCount = ticks;
    r.trace->seed = seed;
    return r;
  }
  float f(Trace const &t, int step, char const *cell) const
  {
    return t.getVal_F(step, cs->getValue(sheet->getCell(cell)));
  }
  // A recording of n ticks of x = 0.5 * tick under the given version.
  std::shared_ptr<ReplayBuffer> recording(int n, std::string const &version, float scale = 0.5f)
  {
    auto rb = std::make_shared<ReplayBuffer>();
    rb->createTime = 1234.5;
    auto &e = rb->byApi["p"];
    e.apiVersion = version;
    for (int i = 0; i < n; i++) {
      // The record must have exactly the size the probe expects, here the 4 bytes of its one
      // float; replay skips records of another size.
      Blob rec(probe->replayBufferSize);
      memset(rec.data, 0, rec.size);
      probe->x.inRecord(rec) = scale * i;
      e.records.push_back(std::move(rec));
    }
    return rb;
  }
};

TEST_F(GroupFixture, LanesRunTheirOwnLengthAtTheSmallestWidth)
{
  // The width is the smallest of 1, 4 and 8 that holds the group: three runs take 4, five take 8.
  struct Case {
    std::vector<int> ticks;
    int width;
  } cases[] = {{{7}, 1}, {{3, 10, 7}, 4}, {{5, 6, 7, 8, 9}, 8}, {{4, 4, 4, 4, 4, 4, 4, 4}, 8}};
  for (auto const &c : cases) {
    std::vector<SimReq> group;
    for (int t : c.ticks) group.push_back(req(t));
    simulateGroup(group);
    std::vector<int> lanes;
    for (size_t i = 0; i < group.size(); i++) {
      Trace const &t = *group[i].trace;
      EXPECT_EQ(t.size(), c.ticks[i]);
      EXPECT_EQ(t.batchWidth, c.width);
      EXPECT_GT(t.startTime, 0.0);
      for (int s = 0; s < t.size(); s++) ASSERT_EQ(f(t, s, "z"), 2.5f) << s;
      lanes.push_back(t.laneIndex);
    }
    // Lane i is the i-th longest run.
    for (size_t i = 0; i < group.size(); i++) {
      for (size_t j = 0; j < group.size(); j++) {
        // Runs of equal length may take their lanes in either order, so just strictly longer ones
        // are compared.
        if (c.ticks[i] > c.ticks[j]) {
          EXPECT_LT(lanes[i], lanes[j]);
        }
      }
    }
  }
  // The nine copies share one trace, which does no harm because the size check ends the process.
  // EXPECT_DEATH runs the call in a child process, so the test itself goes on.
  std::vector<SimReq> tooMany(9, req(2));
  EXPECT_DEATH(simulateGroup(tooMany), "checking std::cmp_less_equal\\(todo.size\\(\\), MAX_BATCH_SIZE\\): +todo.size\\(\\)=9 MAX_BATCH_SIZE=8");
}

TEST_F(GroupFixture, PrefixStepsAreTakenOverAndPreviousValuesFollow)
{
  std::vector<SimReq> first = {req(40, 1), req(60, 2)};
  simulateGroup(first);
  std::vector<SimReq> group = {req(100, 1), req(100, 2)};
  // The prefixes have 40 and 60 steps, but the lanes advance together and start at the shorter
  // one. Steps 40 to 59 of the second run are therefore computed again, and each lane runs 100 -
  // 40 = 60 steps.
  group[0].prefix = first[0].trace;
  group[1].prefix = first[1].trace;
  // Without this the calls of the first group would be counted as well.
  probe->calls.clear();
  simulateGroup(group);
  for (int k = 0; k < 2; k++) {
    Trace const &t = *group[size_t(k)].trace;
    Trace const &p = *first[size_t(k)].trace;
    ASSERT_EQ(t.size(), 100);
    for (int s = 0; s < 40; s++) ASSERT_EQ(t.vals[size_t(s)], p.vals[size_t(s)]) << s;
    for (int s = 40; s < p.size(); s++) ASSERT_NE(t.vals[size_t(s)], p.vals[size_t(s)]) << "computed again: " << s;
    EXPECT_EQ(f(t, 99, "z"), 2.5f);
  }
  ASSERT_EQ(probe->calls.size(), 2u * 60);
  for (auto const &c : probe->calls) {
    // A call does not carry its step number, so the step is found by the place of cur in the
    // trace. The first one is 40, whose previous values are step 39 of the prefix.
    int w = int(std::find(c.trace->vals.begin(), c.trace->vals.end(), c.cur) - c.trace->vals.begin());
    ASSERT_GE(w, 40);
    EXPECT_EQ(c.prev, c.trace->vals[size_t(w - 1)]) << "step " << w << " sees the step before it";
  }
  first.clear();
  EXPECT_EQ(f(*group[1].trace, 10, "z"), 2.5f) << "the prefix's arena lives on in the new trace";
}

TEST_F(GroupFixture, APrefixHoldingEveryStepNeedsNoLaneAndAnUnusedOneIsNotKept)
{
  // Two groups, so that the two prefixes hold arenas of their own.
  std::vector<SimReq> first = {req(40, 1), req(30, 2)};
  simulateGroup({first[0]});
  simulateGroup({first[1]});
  // A weak_ptr watches the arena without keeping it alive.
  std::weak_ptr<Arena> firstArena = first[1].trace->arena;
  // Seed 1 continues its whole prefix; seed 2's prefix is shorter than the run of seed 3 beside it,
  // which has none, so seed 2 takes no step from it.
  std::vector<SimReq> group = {req(40, 1), req(50, 2), req(50, 3)};
  group[0].prefix = first[0].trace;
  group[1].prefix = first[1].trace;
  probe->calls.clear();
  simulateGroup(group);
  Trace const &whole = *group[0].trace;
  ASSERT_EQ(whole.size(), 40);
  EXPECT_EQ(whole.vals, first[0].trace->vals) << "every step taken over";
  // No lane ran this trace, so its lane and width are those of the run that computed its steps.
  EXPECT_EQ(whole.laneIndex, first[0].trace->laneIndex);
  EXPECT_EQ(whole.batchWidth, first[0].trace->batchWidth);
  for (auto const &c : probe->calls) ASSERT_NE(c.trace, &whole) << "no lane ran it";
  EXPECT_EQ(probe->calls.size(), 2u * 50) << "the other two ran every step";
  EXPECT_EQ(group[1].trace->batchWidth, 4) << "two lanes at width 4";
  for (int s = 0; s < 30; s++) ASSERT_NE(group[1].trace->vals[size_t(s)], first[1].trace->vals[size_t(s)]);
  first.clear();
  // The requests hold the prefixes too. With these references gone, it is up to the new traces
  // alone which arenas live on.
  for (auto &r : group) r.prefix.reset();
  EXPECT_EQ(f(whole, 39, "z"), 2.5f) << "the whole prefix's arena lives on in the new trace";
  EXPECT_TRUE(firstArena.expired()) << "the prefix that gave no steps is not kept alive";
}

TEST_F(GroupFixture, ReplaysFeedSensorsAndLimitTheLength)
{
  std::vector<SimReq> group = {req(1000, 0), req(1000, 1), req(1000, 2)};
  // Each recording is shorter than the 1000 ticks asked for, so the number of its records sets the
  // length of the trace.
  group[0].trace->replayBuffer = recording(300, "Probe.1");
  group[1].trace->replayBuffer = recording(500, "Probe.1", 2.0f);
  group[2].trace->replayBuffer = recording(400, "Probe.0");
  simulateGroup(group);
  Trace const &a = *group[0].trace, &b = *group[1].trace, &old = *group[2].trace;
  EXPECT_EQ(a.size(), 300);
  EXPECT_EQ(b.size(), 500);
  EXPECT_EQ(old.size(), 400) << "records of another version still count for the length";
  // The start time is that of the recording, not the clock's.
  EXPECT_EQ(a.startTime, 1234.5);
  // Record s holds scale * s: step 150 reads 75 in the first lane and 300 in the second.
  for (int s : {0, 1, 150, 299}) {
    EXPECT_EQ(f(a, s, "p.x"), 0.5f * s);
    EXPECT_EQ(f(a, s, "y"), 0.5f * s);
    EXPECT_EQ(f(b, s, "y"), 2.0f * s) << "each lane reads its own recording";
    EXPECT_EQ(f(old, s, "y"), 0.0f) << "another version's records are not replayed";
  }
}

TEST_F(GroupFixture, RecordsOfTheWrongSizeAreSkippedNotFatal)
{
  auto rb = recording(20, "Probe.1");
  // Three bytes, one short of a float. The other 19 records stay as they are.
  rb->byApi["p"].records[5] = Blob(uint64_t(3));
  std::vector<SimReq> group = {req(1000)};
  group[0].trace->replayBuffer = rb;
  testing::internal::CaptureStderr();
  simulateGroup(group);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            probe->logName + ": replay record 5 has 3 bytes, expected 4; skipped\n");
  Trace const &t = *group[0].trace;
  ASSERT_EQ(t.size(), 20);
  // 0.5 * 4 is 2 and 0.5 * 6 is 3: the skipped record leaves 0 at its own step, without repeating
  // step 4 or moving the later records forward.
  EXPECT_EQ(f(t, 4, "y"), 2.0f);
  EXPECT_EQ(f(t, 5, "y"), 0.0f);
  EXPECT_EQ(f(t, 6, "y"), 3.0f);
  // The size is compared first, as the bits may not reach up to this cell if nothing was flagged.
  EXPECT_TRUE(t.flaggedCells.bits.size() > sheet->getCell("p") && t.flaggedCells.bits[sheet->getCell("p")]);
}

TEST_F(GroupFixture, AbortedLanesStopOnlyFromTheEnd)
{
  {
    // The longer run takes the earlier lane, so the aborted run of 50 ticks is the last lane and
    // can be dropped at once.
    std::vector<SimReq> group = {req(100, 0), req(50, 1)};
    probe->abortTrace = group[1].trace.get();
    probe->abortAt = 10;
    simulateGroup(group);
    EXPECT_EQ(group[0].trace->size(), 100);
    EXPECT_EQ(group[1].trace->size(), 11) << "the last lane stops after the step that aborted it";
    EXPECT_TRUE(group[1].trace->aborted);
  }
  {
    // With equal lengths nothing runs out early, so the first lane must be carried along until the
    // one behind it is done. Its values are still computed, but its device is left alone.
    std::vector<SimReq> group = {req(100, 0), req(100, 1)};
    probe->abortTrace = group[0].trace.get();
    probe->abortAt = 10;
    probe->calls.clear();
    simulateGroup(group);
    EXPECT_EQ(group[0].trace->size(), 100) << "an aborted first lane is computed while a later lane runs";
    EXPECT_EQ(group[1].trace->size(), 100);
    int simulated = 0;
    for (auto const &c : probe->calls) simulated += c.trace == group[0].trace.get();
    // The calls came at sizes 0 to 10, the aborting one included.
    EXPECT_EQ(simulated, 11) << "no device steps after the abort";
  }
}

TEST_F(GroupFixture, KeptPadsAndGradientsFollowEachTracesFlags)
{
  ASSERT_TRUE(cs->debugVals);
  // The second argument asks for gradients, the third for a pad per step. The two traces want
  // different things and still share one batch.
  auto padded = std::make_shared<Trace>(cs, false, true), grads = std::make_shared<Trace>(cs, true, false);
  padded->tickCount = grads->tickCount = 12;
  std::vector<SimReq> group(2);
  group[0].trace = padded;
  group[1].trace = grads;
  simulateGroup(group);
  ASSERT_EQ(padded->pads.size(), 12u);
  EXPECT_TRUE(grads->pads.empty());
  EXPECT_NE(padded->pads[0], padded->pads[1]) << "a pad per step";
  EXPECT_TRUE(padded->gradVals.empty());
  ASSERT_EQ(grads->gradVals.size(), 12u);
  EXPECT_NE(grads->gradVals[3], grads->vals[3]);
  EXPECT_EQ(padded->getPad(11), padded->pads[11]);
  // Step 12 is one past the end, and getPad answers null for it.
  EXPECT_EQ(padded->getPad(12), nullptr);

  // Continuing the padded run takes its pads over with its steps.
  auto longer = std::make_shared<Trace>(cs, false, true);
  longer->tickCount = 20;
  std::vector<SimReq> next(1);
  next[0].trace = longer;
  next[0].prefix = padded;
  simulateGroup(next);
  ASSERT_EQ(longer->pads.size(), 20u);
  EXPECT_EQ(longer->pads[11], padded->pads[11]);
  EXPECT_EQ(longer->vals[11], padded->vals[11]);
}

TEST_F(GroupFixture, LiveTicksRecordSensorsAndStopAtTheTickCount)
{
  Trace t(cs, false, false);
  t.tickCount = 3;
  // The buffer has to exist before startLive, which gives it the start time of the run.
  t.mkReplayBuffer();
  t.startLive();
  EXPECT_GT(t.startTime, 0.0);
  EXPECT_EQ(t.replayBuffer->createTime, t.startTime) << "the recording starts with the run";
  ASSERT_TRUE(probe->startLive());
  LiveRobotState live;
  live.state = LiveRobotState::running;
  t.stepLive(live);
  EXPECT_EQ(probe->txCalls, 0) << "nothing is sent before the first step";
  t.stepLive(live);
  t.stepLive(live);
  // Three ticks give two sends, because the first has no earlier step to send from.
  EXPECT_EQ(probe->txCalls, 2);
  ASSERT_EQ(t.size(), 3);
  for (int s = 0; s < 3; s++) {
    // The sensors are read before the step is computed, so the value read in tick s shows up in y
    // of step s.
    EXPECT_EQ(f(t, s, "y"), 1.5f * s);
    EXPECT_EQ(f(t, s, "z"), 2.5f);
  }
  auto const &entry = t.replayBuffer->byApi.at("p");
  EXPECT_EQ(entry.apiVersion, "Probe.1");
  ASSERT_EQ(entry.records.size(), 3u);
  EXPECT_EQ(probe->x.inRecord(const_cast<Blob &>(entry.records[2])), 3.0f);

  testing::internal::CaptureStderr();
  // The fourth tick finds the tick count reached. It adds no step and moves the device from
  // running to cooldown; from warmup, tried next, the state goes straight to done.
  t.stepLive(live);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Trace: exit after 3\n");
  EXPECT_EQ(live.state, LiveRobotState::cooldown);
  EXPECT_EQ(t.size(), 3);
  live.state = LiveRobotState::warmup;
  testing::internal::CaptureStderr();
  t.stepLive(live);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(live.state, LiveRobotState::done);

  // A simulated run's own values become a recording of the same length.
  Trace pure(cs, false, false);
  pure.tickCount = 7;
  std::vector<SimReq> run = {SimReq()};
  // The deleter does nothing because pure lives on the stack. The request must not outlive it,
  // which holds as run is declared later and destroyed first.
  run[0].trace = std::shared_ptr<Trace>(&pure, [](Trace *) {});
  simulateGroup(run);
  auto rb = pure.extractReplayBuffer();
  EXPECT_EQ(rb->byApi.at("p").records.size(), 7u);
  // Replays read records only under the version of the API that wrote them.
  for (auto const &api : cs->apis)
    if (api->apiInstance == "p") EXPECT_EQ(rb->byApi.at("p").apiVersion, api->apiVersion);
}

} // namespace

namespace {

// The window's runs keep a pad per step; run after run they take back the memory of runs that are
// gone, pads placed before included, and the random draws made before. Whatever the width and
// whatever memory a batch gets, every lane's values are those of its run alone, bit for bit.
TEST(GroupStorage, BatchesRunAgainInTakenBackMemoryEqualRunsAlone)
{
  // The sheet mixes random draws, a vector and a recurrence that reads the step before. Its values
  // may depend on the seed, but not on the lane or on what the memory held earlier.
  auto sheet = std::make_shared<Sheet>();
  ASSERT_TRUE(sheet->loadTest("\n#pos 0 0\ntick_count = 300\n\n#pos 0 1\ndt = 0.5\n\n#pos 0 2\nk = 0.5~1\n"
                              "\n#pos 0 3\na = k * sin(time) + 0.1 * random()\n\n#pos 0 4\nb = a * 0.9 + k\n"
                              "\n#pos 0 5\nc = [b, b] * 0.9 + [1, 2] * randomNormal()\n\n#pos 0 6\nd = d[-dt] * 0.5 + b\n",
                              "again.pk"));
  auto cs = sheet->compiled;
  ASSERT_TRUE(cs && cs->ok && cs->debugVals) << testing::PrintToString(sheet->errors());
  // Bytes are compared rather than floats, so 0 and -0 count as different and equal NaN patterns
  // as equal.
  auto bytesOf = [&](Trace const &t) {
    std::string out;
    for (CellVals const *v : t.vals) out.append(reinterpret_cast<char const *>(v->data()), v->bufSize);
    return out;
  };
  // Just the byte strings leave this function. The traces end with it, which frees their memory
  // for the next call; keeping them would take the point out of the rounds below.
  auto runs = [&](std::vector<uint64_t> const &seeds) {
    std::vector<SimReq> group;
    for (uint64_t sd : seeds) {
      SimReq r(cs);
      r.trace = std::make_shared<Trace>(cs, false, true);
      r.trace->seed = sd;
      group.push_back(r);
    }
    simulateGroup(group);
    std::vector<std::string> out;
    for (auto const &r : group) {
      EXPECT_EQ(r.trace->pads.size(), 300u);
      out.push_back(bytesOf(*r.trace));
    }
    return out;
  };
  std::vector<std::string> alone;
  for (uint64_t sd = 0; sd < 8; sd++) alone.push_back(runs({sd}).at(0));
  // The first round follows runs of width 1, the later ones follow wide batches, so the memory
  // taken back has had different users.
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    EXPECT_EQ(runs({0, 1, 2, 3, 4, 5, 6, 7}), alone);
    // Six runs leave two of eight lanes unused, and seed 2 is now first in the group instead of
    // third, so a result that hung on its place would differ.
    std::vector<std::string> six = runs({2, 3, 4, 5, 6, 7});
    EXPECT_EQ(six, std::vector<std::string>(alone.begin() + 2, alone.end()));
  }
}

// Runs of lengths on both sides of the point where a lane's steps are mapped at once (4 MiB): every
// step holds its own zero-started values, a recurrence reads the step before, and a second run that
// takes over the first's steps goes on from them.
TEST(GroupStorage, RunsLongAndShortKeepEveryStepsValues)
{
  for (int ticks : {3, 1000, 120000}) {
    auto sheet = std::make_shared<Sheet>();
    ASSERT_TRUE(sheet->loadTest("\n#pos 0 0\ntick_count = " + std::to_string(ticks) +
                                  "\n\n#pos 0 1\ndt = 0.5\n\n#pos 0 2\nx = x[-dt] + 1\n\n#pos 0 3\ny = time * 2\n",
                                "storage.pk"));
    auto cs = sheet->compiled;
    ASSERT_TRUE(cs && cs->ok);
    BoxedRef x = cs->getValue(sheet->getCell("x")), y = cs->getValue(sheet->getCell("y"));
    std::vector<SimReq> group;
    // The requests set no tick count of their own; it comes from tick_count in the sheet.
    for (int i = 0; i < 3; i++) group.emplace_back(cs);
    simulateGroup(group);
    for (auto const &r : group) {
      Trace const &t = *r.trace;
      ASSERT_EQ(t.size(), ticks);
      // If two steps shared their memory, this set would be smaller than the number of ticks.
      std::set<CellVals const *> distinct(t.vals.begin(), t.vals.end());
      EXPECT_EQ(distinct.size(), size_t(ticks));
      for (int s : {0, 1, ticks / 2, ticks - 1}) {
        // x counts from 0 before the first step, so step s holds s + 1. y is time * 2 with dt =
        // 0.5, which gives 0.5 * s * 2 = s. Floats hold whole numbers of this size exactly.
        EXPECT_EQ(t.getVal_F(s, x), float(s + 1)) << ticks << " ticks, step " << s;
        EXPECT_EQ(t.getVal_F(s, y), float(s)) << ticks << " ticks, step " << s;
      }
    }
    // A longer run over the first one's steps: only the steps it adds are computed.
    SimReq more(cs);
    more.trace->tickCount = ticks + 5;
    more.prefix = group[0].trace;
    // The vector holds a copy of the request, but both point to one trace, so the result can be
    // read through more.
    std::vector<SimReq> again{more};
    simulateGroup(again);
    Trace const &t = *more.trace;
    ASSERT_EQ(t.size(), ticks + 5);
    EXPECT_EQ(t.vals[0], group[0].trace->vals[0]);
    // The last step taken over holds x = ticks; five more steps of + 1 make ticks + 5. A restart
    // from zero-started memory would end at 5.
    EXPECT_EQ(t.getVal_F(ticks + 4, x), float(ticks + 5));
  }
}

} // namespace
