#include "sim/simulate_group.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include <cstring>
#include <shared_mutex>
#include <utility>

#include "api/api.h"
#include "base/chunky.h"
#include "base/clock.h"
#include "base/log.h"
#include "compiler/compiled_sheet.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "runtime/sheet_program.h"
#include "sim/run_blocks.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"
#include "values/type_layout.h"

namespace {

// Copies step w of each active lane's recorded data into its current values, sensors only, under
// shared locks of every distinct replay mutex taken in address order.
void replayStep(CpuState &st, std::vector<SimReq> const &lanes, std::vector<std::shared_mutex *> const &mutexes, int w,
  bool &reportedBadRecord)
{
  std::vector<std::shared_lock<std::shared_mutex>> locks;
  locks.reserve(mutexes.size());
  for (auto *m : mutexes) locks.emplace_back(*m);
  for (auto const &api : st.compiled->apis) {
    for (int i = 0; i < st.nLanes; i++) {
      ReplayBuffer const &rb = *lanes[size_t(i)].trace->replayBuffer;
      auto it = rb.byApi.find(api->apiInstance);
      if (it == rb.byApi.end() || it->second.apiVersion != api->apiVersion) continue;
      auto const &records = it->second.records;
      if (size_t(w) >= records.size()) continue;
      Blob const &rec = records[size_t(w)];
      // A record of another size came from elsewhere; it is left out rather than trusted.
      if (rec.size != api->replayBufferSize) {
        if (!reportedBadRecord)
          SyncLogger() << api->logName << ": replay record " << w << " has " << rec.size << " bytes, expected "
                       << api->replayBufferSize << "; skipped";
        reportedBadRecord = true;
        st.flaggedCells[i].push_back(api->apiCell);
        continue;
      }
      api->copyFromReplayBuffer(st.cur[i], rec, true, false);
    }
  }
}

// One lane's step values for the whole run: `steps` CellVals blocks laid end to end in memory the
// arena keeps, so that no step takes memory of its own. Fresh memory is zero already; a block a run
// before left is cleared as its step takes it, so that the step's stores find it in the cache.
struct StepBlocks {
  uint8_t *base = nullptr;
  uint64_t blockBytes = 0;
  int64_t steps = 0;
  int64_t taken = 0;
  bool clear = false;

  StepBlocks() = default;
  StepBlocks(uint8_t *base_, uint64_t blockBytes_, int64_t n, bool clear_)
      : base(base_), blockBytes(blockBytes_), steps(base_ ? n : 0), clear(clear_)
  {
  }

  // The next step's values, all zero; past the steps taken, a block of the arena's own.
  CellVals *next(SheetProgram const *compiled, Arena &arena)
  {
    if (taken >= steps) return CellVals::mk(compiled, arena);
    uint8_t *at = base + uint64_t(taken++) * blockBytes;
    if (clear) memset(at, 0, blockBytes);
    // The header alone is written: the block is zero.
    auto *v = new (at) CellVals(nullptr);
    v->sheet = compiled->sheet;
    v->compiled = compiled;
    v->bufSize = compiled->valueDataSize;
    return v;
  }
};

// The step values of every lane (and the gradients of those that have them) in one block, lane after
// lane (each step's block zero when it is taken): from the pool when a finished run left one of that size, and in huge pages when
// the lanes together are long enough, however short each is.
void takeStepBlocks(CpuState &st, std::vector<SimReq> const &todo, int prefixLen, std::vector<StepBlocks> &vals,
  std::vector<StepBlocks> &grads)
{
  uint64_t blockBytes = CellVals::blockSize(st.compiled->valueDataSize);
  std::vector<int64_t> left(todo.size());
  int64_t total = 0;
  for (size_t i = 0; i < todo.size(); i++) {
    Trace const &t = *todo[i].trace;
    left[i] = std::max<int64_t>(int64_t(t.tickCount) - std::max(prefixLen, 0), 0);
    total += left[i] * (t.withGrads ? 2 : 1);
  }
  vals.assign(todo.size(), StepBlocks());
  grads.assign(todo.size(), StepBlocks());
  if (!total) return;
  constexpr uint64_t valuesTag = 1;
  RunBlock b = RunBlockPool::process().take(*st.arena, uint64_t(total) * blockBytes, valuesTag);
  // Without room for all of them the steps take their blocks one by one, as the arena gives them.
  if (!b.data) return;
  uint8_t *at = b.data;
  for (size_t i = 0; i < todo.size(); i++) {
    vals[i] = StepBlocks(at, blockBytes, left[i], b.reused);
    at += uint64_t(left[i]) * blockBytes;
    if (!todo[i].trace->withGrads) continue;
    grads[i] = StepBlocks(at, blockBytes, left[i], b.reused);
    at += uint64_t(left[i]) * blockBytes;
  }
}

// The pads of a run that keeps one per step, laid end to end in one block the arena keeps. A block
// that the run before used in the same layout (the same program's placement, pad size and step count)
// keeps its pads' placement: the placement lists write slots no other record writes.
struct PadBlocks {
  uint8_t *base = nullptr;
  uint64_t blockBytes = 0;
  uint32_t padBytes = 0;
  uint32_t mark = 0;
  int64_t steps = 0;
  int64_t taken = 0;
  bool placedKept = false;

  PadBlocks() = default;
  PadBlocks(CpuState &st, int64_t n) : steps(std::max<int64_t>(n, 0))
  {
    int bi = batchIndex(st.batchWidth);
    if (!steps || bi < 0) {
      steps = 0;
      return;
    }
    padBytes = st.compiled->padSize[size_t(bi)];
    mark = st.compiled->placementMark(bi);
    // As Pad::mk lays out one: the header, then the data rounded up to 16 bytes.
    blockBytes = (uint64_t(padBytes) + 31) & ~uint64_t(15);
    // Blocks of one byte count and pad size hold as many pads.
    uint64_t tag = uint64_t(mark) << 32 | padBytes;
    RunBlock b = RunBlockPool::process().take(*st.arena, uint64_t(steps) * blockBytes, tag);
    base = b.data;
    if (!base) {
      steps = 0;
      return;
    }
    placedKept = b.sameTag;
    // Another layout's bytes: no header of this one may pass for placed.
    if (b.reused && !placedKept)
      for (int64_t i = 0; i < steps; i++) at(i)->placed = 0;
  }
  Pad *at(int64_t i) const { return reinterpret_cast<Pad *>(base + uint64_t(i) * blockBytes); }

  // The next step's pad; past the steps taken, one of the arena's own.
  Pad *next(CpuState &st)
  {
    if (taken >= steps) return st.mkPad();
    Pad *pad = at(taken++);
    bool placed = placedKept && pad->placed == mark && pad->size == padBytes;
    pad->arena = st.arena;
    pad->size = padBytes;
    pad->placed = placed ? mark : 0;
    return pad;
  }
};
// The whole run of t from the prefix p that holds all of its steps: its values (pads and gradients
// where both keep them), the values that failed in it, and the lane that computed them.
void takeOverWhole(Trace &t, Trace const &p)
{
  size_t n = size_t(std::max(t.tickCount, 0));
  t.adoptPrefixLife(p);
  t.vals.assign(p.vals.begin(), p.vals.begin() + ptrdiff_t(n));
  t.pads.clear();
  t.gradVals.clear();
  if (t.keepPads && p.keepPads) t.pads.assign(p.pads.begin(), p.pads.begin() + ptrdiff_t(std::min(n, p.pads.size())));
  if (t.withGrads && p.withGrads)
    t.gradVals.assign(p.gradVals.begin(), p.gradVals.begin() + ptrdiff_t(std::min(n, p.gradVals.size())));
  if (n > 0)
    for (unsigned c : p.failedValues.members) t.failedValues.set(c, true);
  // Pads are read at the lane and width that wrote them.
  t.laneIndex = p.laneIndex;
  t.batchWidth = p.batchWidth;
}

} // namespace

void simulateGroup(std::vector<SimReq> todo)
{
  PK_CHECK(std::cmp_less_equal(todo.size(), MAX_BATCH_SIZE)) << " todo.size()=" << todo.size()
                                                            << " MAX_BATCH_SIZE=" << MAX_BATCH_SIZE;
  if (todo.empty()) return;
  std::shared_ptr<CompiledSheet const> compiled = todo[0].trace->compiled;

  bool replay = bool(todo[0].trace->replayBuffer);
  if (replay) {
    for (auto &r : todo) {
      ReplayBuffer &rb = *r.trace->replayBuffer;
      uint32_t recorded = rb.maxSizeFor(compiled->apis);
      if (recorded < uint32_t(std::max(r.trace->tickCount, 0))) r.trace->tickCount = int32_t(recorded);
      r.trace->startTime = rb.createTime;
    }
  }
  else {
    double now = realtime();
    for (auto &r : todo) r.trace->startTime = now;
  }

  // A request whose prefix holds every step it runs takes them over and needs no lane; the others
  // run together.
  std::vector<SimReq> lanes;
  for (auto &r : todo) {
    if (r.prefix && r.prefix->size() >= std::max(r.trace->tickCount, 0)) takeOverWhole(*r.trace, *r.prefix);
    else lanes.push_back(std::move(r));
  }
  todo = std::move(lanes);
  if (todo.empty()) return;

  auto arena = std::make_shared<Arena>();
  bool anyKeepPads = false, anyGrads = false;
  for (auto &r : todo) {
    anyKeepPads = anyKeepPads || r.trace->keepPads;
    anyGrads = anyGrads || r.trace->withGrads;
  }
  std::vector<std::shared_mutex *> mutexes;
  if (replay) {
    for (auto &r : todo) mutexes.push_back(&r.trace->replayBuffer->mutex);
    std::sort(mutexes.begin(), mutexes.end(), std::less<std::shared_mutex *>());
    mutexes.erase(std::unique(mutexes.begin(), mutexes.end()), mutexes.end());
  }

  std::stable_sort(todo.begin(), todo.end(),
    [](SimReq const &a, SimReq const &b) { return a.trace->tickCount > b.trace->tickCount; });
  int maxTicks = std::max(todo[0].trace->tickCount, 0);
  for (auto &r : todo) {
    Trace &t = *r.trace;
    t.vals.clear();
    t.gradVals.clear();
    t.pads.clear();
    t.vals.reserve(size_t(maxTicks));
    if (t.withGrads) t.gradVals.reserve(size_t(maxTicks));
  }

  int n = int(todo.size());
  CpuState st(compiled.get(), arena.get(), n);
  // Cells of sensors and monitors keep what replays and simulated devices copy in.
  if (replay || hasSimApis(compiled->apis)) st.live = true;
  // Only kept pads and gradients read a pad once its step is done.
  st.keepsPad = anyKeepPads || anyGrads;
  for (int i = 0; i < n; i++) st.setLane(i, todo[size_t(i)].trace.get(), nullptr);

  Pad *valPad = nullptr, *gradPad = nullptr;
  if (!anyKeepPads) {
    valPad = st.mkPad();
    if (anyGrads) gradPad = st.mkPad();
  }
  else if (anyGrads) {
    gradPad = st.mkPad();
  }

  // Steps every request's prefix holds, and no more than the shortest run. Only then do the traces
  // keep their prefixes' arenas: one that took over nothing must not hold the run it came from (and
  // through it every run before) alive.
  int prefixLen = INT_MAX;
  for (auto const &r : todo) prefixLen = std::min(prefixLen, r.prefix ? r.prefix->size() : 0);
  prefixLen = std::min(prefixLen, std::max(todo.back().trace->tickCount, 0));
  if (prefixLen > 0)
    for (auto &r : todo) r.trace->adoptPrefixLife(*r.prefix);
  for (int s = 0; s < prefixLen; s++) {
    for (auto &r : todo) {
      Trace &t = *r.trace;
      Trace const &p = *r.prefix;
      t.vals.push_back(p.vals[size_t(s)]);
      if (t.keepPads && p.keepPads && size_t(s) < p.pads.size()) t.pads.push_back(p.pads[size_t(s)]);
      if (t.withGrads && p.withGrads && size_t(s) < p.gradVals.size()) t.gradVals.push_back(p.gradVals[size_t(s)]);
    }
  }
  if (prefixLen > 0)
    for (int i = 0; i < n; i++) st.prev[i] = todo[size_t(i)].trace->vals[size_t(prefixLen - 1)];
  // A value that failed in the prefix fails again at the same step of the longer run.
  for (auto &r : todo)
    if (prefixLen > 0)
      for (unsigned c : r.prefix->failedValues.members) r.trace->failedValues.set(c, true);

  // The group arena is kept by the traces that get a step computed in it.
  for (auto &r : todo)
    if (r.trace->tickCount > prefixLen) r.trace->pushTraceLife(arena);

  // Every lane's step values for the steps it has left, taken before the first step.
  std::vector<StepBlocks> valBlocks, gradBlocks;
  takeStepBlocks(st, todo, prefixLen, valBlocks, gradBlocks);

  PadBlocks padBlocks;
  if (anyKeepPads) padBlocks = PadBlocks(st, int64_t(maxTicks) - std::max(prefixLen, 0));

  bool replayCopies = replay && !compiled->apis.empty();
  bool reportedBadRecord = false;
  for (int w = std::max(prefixLen, 0);; w++) {
    while (st.nLanes > 0) {
      Trace const &last = *todo[size_t(st.nLanes - 1)].trace;
      if (last.tickCount > w && !last.aborted) break;
      st.nLanes--;
    }
    if (st.nLanes == 0) break;

    for (int i = 0; i < st.nLanes; i++) {
      st.cur[i] = valBlocks[size_t(i)].next(compiled.get(), *arena);
      st.gradVals[i] = todo[size_t(i)].trace->withGrads ? gradBlocks[size_t(i)].next(compiled.get(), *arena) : nullptr;
    }
    if (replayCopies) replayStep(st, todo, mutexes, w, reportedBadRecord);
    for (auto const &api : compiled->apis) {
      for (int i = 0; i < st.nLanes; i++) {
        Trace *t = todo[size_t(i)].trace.get();
        if (!t->aborted) api->simAdvance(st.prev[i], st.cur[i], t, i);
      }
    }
    for (int i = 0; i < st.nLanes; i++) {
      st.tick[i] = w;
      st.time[i] = compiled->dt * float(w);
    }

    if (anyKeepPads) {
      Pad *pad = padBlocks.next(st);
      for (int i = 0; i < st.nLanes; i++)
        if (todo[size_t(i)].trace->keepPads) todo[size_t(i)].trace->pads.push_back(pad);
      st.execSheet(pad);
      if (anyGrads) st.execSheetGrads(pad, gradPad);
    }
    else {
      st.execSheet(valPad);
      if (anyGrads) st.execSheetGrads(valPad, gradPad);
    }

    for (int i = 0; i < st.nLanes; i++) {
      Trace &t = *todo[size_t(i)].trace;
      t.vals.push_back(st.cur[i]);
      st.prev[i] = st.cur[i];
      if (t.withGrads) t.gradVals.push_back(st.gradVals[i]);
      mergeStepFlags(t, st, i);
    }
  }
}
