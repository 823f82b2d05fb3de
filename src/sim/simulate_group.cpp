#include "sim/simulate_group.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include <sys/mman.h>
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
#include "sim/sim_queue.h"
#include "sim/trace.h"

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

// One lane's step values taken for the whole run at once: `steps` CellVals blocks laid end to end in
// one zero-filled block the arena keeps, so that no step clears its values or takes memory of its own.
struct StepBlocks {
  // Runs of this many bytes or more are mapped on 2 MiB boundaries and asked for huge pages: the first
  // touch of a long run's trace then faults once per 2 MiB instead of once per 4 KiB.
  static constexpr uint64_t hugeFrom = uint64_t(4) << 20;
  static constexpr uint64_t hugePage = uint64_t(2) << 20;

  uint8_t *base = nullptr;
  uint64_t blockBytes = 0;
  int64_t steps = 0;
  int64_t taken = 0;

  StepBlocks() = default;
  StepBlocks(SheetProgram const *compiled, Arena &arena, int64_t n)
      : blockBytes(CellVals::blockSize(compiled->valueDataSize)), steps(std::max<int64_t>(n, 0))
  {
    if (!steps) return;
    uint64_t bytes = uint64_t(steps) * blockBytes;
    base = bytes >= hugeFrom ? mapZeroed(arena, bytes) : callocZeroed(arena, bytes);
    // Without room for the whole run the steps take their blocks one by one, as the arena gives them.
    if (!base) steps = 0;
  }

  // Fresh zero pages of the system, 2 MiB aligned, unmapped with the arena; null when refused.
  static uint8_t *mapZeroed(Arena &arena, uint64_t bytes)
  {
    uint64_t span = ((bytes + hugePage - 1) & ~(hugePage - 1)) + hugePage;
    void *m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    uintptr_t at = (reinterpret_cast<uintptr_t>(m) + hugePage - 1) & ~uintptr_t(hugePage - 1);
    // Without huge pages the block still works, page by page.
    madvise(reinterpret_cast<void *>(at), span - hugePage, MADV_HUGEPAGE);
    keep(arena, m, int64_t(span), [span](void *q) { munmap(q, span); });
    return reinterpret_cast<uint8_t *>(at);
  }
  // A zero-filled block from the heap, null when refused; calloc leaves fresh pages of the system
  // untouched.
  static uint8_t *callocZeroed(Arena &arena, uint64_t bytes)
  {
    void *p = std::calloc(1, bytes);
    if (!p) return nullptr;
    keep(arena, p, int64_t(bytes), [](void *q) { std::free(q); });
    return static_cast<uint8_t *>(p);
  }
  // The arena releases the block with itself; its bytes count as the arena's.
  template <typename Release>
  static void keep(Arena &arena, void *p, int64_t bytes, Release release)
  {
    trackChunkBytes.addLive(bytes);
    arena.keepAlive.push_back(std::shared_ptr<void>(p, [bytes, release](void *q) {
      trackChunkBytes.addLive(-bytes);
      release(q);
    }));
  }

  // The next step's values, all zero; past the steps taken, a block of the arena's own.
  CellVals *next(SheetProgram const *compiled, Arena &arena)
  {
    if (taken >= steps) return CellVals::mk(compiled, arena);
    // The header alone is written: the block is already zero.
    auto *v = new (base + uint64_t(taken++) * blockBytes) CellVals(nullptr);
    v->sheet = compiled->sheet;
    v->compiled = compiled;
    v->bufSize = compiled->valueDataSize;
    return v;
  }
};

} // namespace

void simulateGroup(std::vector<SimReq> todo)
{
  PK_CHECK(std::cmp_less_equal(todo.size(), MAX_BATCH_SIZE)) << " todo.size()=" << todo.size()
                                                            << " MAX_BATCH_SIZE=" << MAX_BATCH_SIZE;
  if (todo.empty()) return;
  std::shared_ptr<CompiledSheet> compiled = todo[0].trace->compiled;

  auto arena = std::make_shared<Arena>();
  bool anyKeepPads = false, anyGrads = false;
  for (auto &r : todo) {
    if (r.prefix) r.trace->adoptPrefixLife(*r.prefix);
    anyKeepPads = anyKeepPads || r.trace->keepPads;
    anyGrads = anyGrads || r.trace->withGrads;
  }

  bool replay = bool(todo[0].trace->replayBuffer);
  std::vector<std::shared_mutex *> mutexes;
  if (replay) {
    for (auto &r : todo) {
      ReplayBuffer &rb = *r.trace->replayBuffer;
      mutexes.push_back(&rb.mutex);
      uint32_t recorded = rb.maxSizeFor(compiled->apis);
      if (recorded < uint32_t(std::max(r.trace->tickCount, 0))) r.trace->tickCount = int32_t(recorded);
      r.trace->startTime = rb.createTime;
    }
    std::sort(mutexes.begin(), mutexes.end(), std::less<std::shared_mutex *>());
    mutexes.erase(std::unique(mutexes.begin(), mutexes.end()), mutexes.end());
  }
  else {
    double now = realtime();
    for (auto &r : todo) r.trace->startTime = now;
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
  for (int i = 0; i < n; i++) st.setLane(i, todo[size_t(i)].trace.get(), nullptr);

  Pad *valPad = nullptr, *gradPad = nullptr;
  if (!anyKeepPads) {
    valPad = st.mkPad();
    if (anyGrads) gradPad = st.mkPad();
  }
  else if (anyGrads) {
    gradPad = st.mkPad();
  }

  // Steps every request's prefix holds, and no more than the shortest run.
  int prefixLen = INT_MAX;
  for (auto const &r : todo) prefixLen = std::min(prefixLen, r.prefix ? r.prefix->size() : 0);
  prefixLen = std::min(prefixLen, std::max(todo.back().trace->tickCount, 0));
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
  std::vector<StepBlocks> valBlocks(static_cast<size_t>(n)), gradBlocks(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    Trace const &t = *todo[size_t(i)].trace;
    int64_t left = int64_t(t.tickCount) - std::max(prefixLen, 0);
    valBlocks[size_t(i)] = StepBlocks(compiled.get(), *arena, left);
    if (t.withGrads) gradBlocks[size_t(i)] = StepBlocks(compiled.get(), *arena, left);
  }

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
      Pad *pad = st.mkPad();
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
