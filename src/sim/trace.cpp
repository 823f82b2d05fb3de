/*
 * Holds the computed steps of one run, advances a live run tick by tick, and estimates how many
 * bytes runs will take. The step vectors hold raw pointers into arena blocks, so the arenas have
 * to outlive them; the chain in life does that, and the methods that swap arenas update arena and
 * life together. A live tick reads the newest step as its predecessor, runs the sheet in a
 * one-lane CpuState and appends the result. stepLive uses replayBuffer without making it, so
 * mkReplayBuffer has to come first.
 */
#include "sim/trace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <limits>

#include "api/api.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/log.h"
#include "compiler/compiled_sheet.h"
#include "doc/param_suite.h"
#include "doc/sheet_doc.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"

std::atomic<int32_t> traceUniqueId{1};

Trace::Trace(std::shared_ptr<CompiledSheet const> compiledIn, bool withGradsIn, bool keepPadsIn)
    : compiled(std::move(compiledIn)), withGrads(withGradsIn)
{
  uniqueId = traceUniqueId++;
  if (compiled) {
    sheet = compiled->sheet;
    sheetLife = compiled->docLife.lock();
    keepPads = keepPadsIn && compiled->debugVals;
    // Clamped while still 64 bits wide: 3,000,000,000 steps become 2,147,483,647 instead of
    // wrapping to a negative count.
    tickCount = int32_t(std::min<int64_t>(compiled->tickCountSteps(), std::numeric_limits<int32_t>::max()));
    dt = compiled->dt;
  }
  arena = std::make_shared<Arena>();
  life = std::make_shared<TraceLife>(arena, nullptr);
  if (sheet && sheet->paramValues) params = std::make_shared<ParamSuite>(*sheet->paramValues);
}

Trace::~Trace() = default;

TraceLife::TraceLife(std::shared_ptr<Arena> arenaIn, std::shared_ptr<TraceLife> olderIn)
    : arena(std::move(arenaIn)), older(std::move(olderIn))
{
}

TraceLife::~TraceLife()
{
  // Unlink the chain one link at a time while this is its only holder.
  std::shared_ptr<TraceLife> next = std::move(older);
  while (next && next.use_count() == 1) {
    // The older link is moved out first, so the link destroyed by the reset has nothing left to
    // recurse into. A link with another holder ends the loop; its remaining chain belongs to that
    // holder too.
    std::shared_ptr<TraceLife> after = std::move(next->older);
    next.reset();
    next = std::move(after);
  }
}

namespace {

bool holdsAnything(std::shared_ptr<Arena> const &a) { return a && (!a->chunks.empty() || !a->keepAlive.empty()); }

} // namespace

void Trace::pushTraceLife(std::shared_ptr<Arena> const &newArena)
{
  if (!newArena || newArena == arena) return;
  // An arena that holds nothing is left out of the chain: pushing B onto a new trace with unused
  // arena A gives B alone, not B before A.
  std::shared_ptr<TraceLife> older = holdsAnything(arena) ? life : (life ? life->older : nullptr);
  life = std::make_shared<TraceLife>(newArena, std::move(older));
  arena = newArena;
}

void Trace::adoptPrefixLife(Trace const &prefix)
{
  if (!prefix.life || prefix.life == life) return;
  // The link is shared, not copied. Letting go of the old one may free the arena behind steps
  // still in vals, so the caller has to replace those.
  life = prefix.life;
  arena = prefix.arena;
}

void Trace::dropSteps()
{
  vals.clear();
  gradVals.clear();
  pads.clear();
  arena = std::make_shared<Arena>();
  life = std::make_shared<TraceLife>(arena, nullptr);
}

void Trace::startLive()
{
  startTime = realtime();
  // A recording made before the start was known takes the start as its own.
  if (replayBuffer && replayBuffer->createTime == 0.0) replayBuffer->createTime = startTime;
}

int Trace::findTime(float t) const
{
  int n = size();
  // Written as a negation so that a NaN dt also gives 0; the test on s does the same for a NaN t.
  if (!(dt > 0.0f)) return 0;
  float s = std::floor(t / dt);
  if (!(s > 0.0f)) return 0;
  // Compared as floats, because converting an out-of-range float to int is undefined. With dt 0.5,
  // t 1.7 gives step 3; if only 3 steps exist, that is one past the last and getVal returns null
  // for it.
  if (s >= float(n)) return n;
  return int(s);
}

CellVals *Trace::getVal(int step) const
{
  if (step < 0 || step >= size()) return nullptr;
  return vals[size_t(step)];
}

Pad *Trace::getPad(int step) const
{
  if (step < 0 || size_t(step) >= pads.size()) return nullptr;
  return pads[size_t(step)];
}

float Trace::getVal_F(int step, BoxedRef const &ref) const
{
  float const nan = std::numeric_limits<float>::quiet_NaN();
  CellVals const *v = getVal(step);
  if (!v || ref.type.kind() != TK_F || !ref.valid()) return nan;
  // Summed in 64 bits so that a large offset cannot wrap past the check. A float at offset 12
  // needs a bufSize of at least 16.
  if (uint64_t(ref.ofs) + 4 > v->bufSize) {
    v->reportOverflow(ref);
    return nan;
  }
  float x;
  memcpy(&x, v->data() + ref.ofs, 4);
  return x;
}

void Trace::mkReplayBuffer()
{
  if (replayBuffer) return;
  replayBuffer = std::make_shared<ReplayBuffer>();
  replayBuffer->createTime = startTime;
}

std::shared_ptr<ReplayBuffer> Trace::extractReplayBuffer()
{
  mkReplayBuffer();
  std::vector<CellVals const *> steps(vals.begin(), vals.end());
  std::unique_lock lk(replayBuffer->mutex);
  for (auto const &api : compiled->apis) {
    api->copyToReplayBuffer(steps, *replayBuffer, true, true);
    // Records are replayed only under the version of the API that wrote them.
    auto &entry = replayBuffer->byApi[api->apiInstance];
    if (entry.apiVersion.empty()) entry.apiVersion = api->apiVersion;
  }
  return replayBuffer;
}

void Trace::stepLive(LiveRobotState &live)
{
  int n = size();
  // The first tick has no predecessor, so a new block stands in for it; that block is never added
  // to vals.
  CellVals *prev = n > 0 ? vals.back() : CellVals::mk(compiled.get(), *arena);
  if (n >= tickCount) {
    SyncLogger() << "Trace: exit after " << n;
    if (live.state == LiveRobotState::running) live.state = LiveRobotState::cooldown;
    else if (live.state == LiveRobotState::warmup) live.state = LiveRobotState::done;
    return;
  }
  CellVals *cur = CellVals::mk(compiled.get(), *arena);
  auto const &apis = compiled->apis;
  if (n != 0)
    for (auto const &api : apis) api->txActuators(prev, live);
  for (auto const &api : apis) api->copyToReplayBuffer(prev, api->liveRecord, false, true);
  for (auto const &api : apis) api->rxSensors(live);
  for (auto const &api : apis) api->rxMonitors(live);
  // The step reads its device data from liveRecord, the same record stored below for replay, so
  // this has to follow both receive passes.
  for (auto const &api : apis) api->copyFromReplayBuffer(cur, api->liveRecord, true, false);
  // A simulated device (MuJoCo) is the robot of a host without hardware: it advances as in a
  // simulation, and its record holds what it computed.
  for (auto const &api : apis) {
    // Tested for each API, so a failure in one also skips the simulations after it, in this tick
    // and in later ones.
    if (!api->simulates || aborted) continue;
    api->simAdvance(prev, cur, this, 0);
    api->copyToReplayBuffer(cur, api->liveRecord, true, false);
  }
  {
    std::unique_lock lk(replayBuffer->mutex);
    for (auto const &api : apis) {
      auto &entry = replayBuffer->byApi[api->apiInstance];
      if (entry.apiVersion.empty()) entry.apiVersion = api->apiVersion;
      entry.records.push_back(api->liveRecord);
    }
  }
  CpuState st(compiled.get(), arena.get(), 1);
  st.setLane(0, this, params.get());
  st.cur[0] = cur;
  st.prev[0] = prev;
  st.tick[0] = n;
  // Multiplied out rather than summed, so rounding errors do not build up over a long run.
  st.time[0] = dt * float(n);
  st.live = true;
  st.execSheet();
  // Appended only after the sheet has run, so size() counts no unfinished step.
  vals.push_back(cur);
  mergeStepFlags(*this, st, 0);
}

void mergeStepFlags(Trace &t, CpuState &st, int lane)
{
  float dt = st.compiled->dt;
  for (auto cell : st.flaggedCells[lane]) {
    // The set keeps a cell once, but time is added at each step: one cell flagged in three steps
    // of 0.01 s adds 0.03 s.
    t.flaggedCells.set(cell, true);
    t.failTime += dt;
  }
  st.flaggedCells[lane].clear();
  for (auto cell : st.failedValues[lane]) t.failedValues.set(cell, true);
  st.failedValues[lane].clear();
  st.failCellCount[lane] = uint32_t(t.flaggedCells.size());
  st.failTime[lane] = t.failTime;
}

uint64_t runBytesEstimate(CompiledSheet const &compiled, bool withGrads, bool keepPads, int64_t steps)
{
  if (steps <= 0) return 0;
  uint64_t perStep = CellVals::blockSize(compiled.valueDataSize) * (withGrads ? 2 : 1);
  if (keepPads) perStep += compiled.padSize[0];
  uint64_t bytes;
  // Saturates, so a product too large for 64 bits still compares as huge instead of wrapping to a
  // small need.
  return __builtin_mul_overflow(uint64_t(steps), perStep, &bytes) ? UINT64_MAX : bytes;
}

uint64_t traceBytesEstimate(Trace const &trace, int64_t steps)
{
  return trace.compiled ? runBytesEstimate(*trace.compiled, trace.withGrads, trace.keepPads, steps) : 0;
}

uint64_t traceMemoryBudget() { return memoryBudget(); }

void addRunBytes(uint64_t &total, uint64_t bytes, uint64_t count)
{
  uint64_t more;
  // If the product overflows, the addition is skipped and the total saturates just the same.
  if (__builtin_mul_overflow(bytes, count, &more) || __builtin_add_overflow(total, more, &total)) total = UINT64_MAX;
}

int64_t traceExpectedSteps(Trace const &trace)
{
  int64_t steps = std::max(trace.tickCount, 0);
  // A replay runs no longer than its shortest recorded API, as the simulation will cut it.
  if (trace.replayBuffer && trace.compiled)
    steps = std::min<int64_t>(steps, trace.replayBuffer->maxSizeFor(trace.compiled->apis));
  return steps;
}

std::string traceBudgetLine(uint64_t need, size_t runs, uint64_t budget)
{
  return "The runs need about " + std::to_string(need >> 20) + " MB of trace memory (" + std::to_string(runs) +
         " runs), more than the " + std::to_string(budget >> 20) + " MB allowed (PK_TRACE_MEMORY_MB)";
}
