// Keeping the re-run set's traces current: which seeds and forks of which results are simulated
// again after a compilation or a parameter change, and which trace the window shows.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>

#include "base/ui_log.h"
#include "base/clock.h"
#include "sheet/rerun_set.h"
#include "api/api.h"
#include "compiler/compiled_sheet.h"
#include "sheet/sheet.h"
#include "doc/param_suite.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"

std::atomic<int32_t> rerunsPending{0};

namespace {

using Slot = std::pair<double, DeepPtr<Trace>>;

bool traceCurrent(Sheet const &sheet, Trace const *t)
{
  return t && t->compiled == sheet.compiled && t->params && t->params->hashOverall() == sheet.params.hashOverall();
}

// True when the slot needs a new trace; an obsolete trace is stamped with the time it was found so,
// so that the window stops showing it once it is RERUN_DISPLAY_MAX_AGE old. A replay's trace is
// obsolete too when it was made from other records than the replay holds now (an edit).
bool slotNeedsRun(Sheet const &sheet, RerunResult &r, Slot &slot, int32_t fork)
{
  std::lock_guard<std::mutex> lock(r.mutex);
  Trace const *t = slot.second.get();
  bool const sameRecords = t && (!r.replayBuffer || t->replayBuffer == r.replayBuffer);
  if (traceCurrent(sheet, t) && sameRecords && (fork < 0 || t->forkIndex == fork)) return false;
  if (t && slot.first == 0.0) slot.first = realtime();
  return true;
}

} // namespace

std::shared_ptr<Trace> RerunResult::getTraceBySeed(int32_t seed, double maxAge)
{
  std::lock_guard<std::mutex> lock(mutex);
  if (seed < 0 || size_t(seed) >= seedTraces.size()) return nullptr;
  auto &[stamp, trace] = seedTraces[size_t(seed)];
  if (stamp != 0.0 && realtime() - stamp >= maxAge) return nullptr;
  return trace;
}

std::shared_ptr<Trace const> RerunResult::getTraceBySeed(int32_t seed, double maxAge) const
{
  return const_cast<RerunResult *>(this)->getTraceBySeed(seed, maxAge);
}

std::shared_ptr<Trace const> RerunResult::getTraceByFork(uint32_t fork) const
{
  std::lock_guard<std::mutex> lock(mutex);
  if (fork >= forkTraces.size()) return nullptr;
  return forkTraces[fork].second.shared();
}

char const *RerunSet::traceObsolete(Trace const &trace) const
{
  if (trace.compiled != sheet->compiled) return "compiled mismatch";
  if (!trace.params || trace.params->hashOverall() != sheet->params.hashOverall()) return "params mismatch";
  return nullptr;
}

bool RerunSet::queueRerun(std::shared_ptr<RerunResult> const &r, int32_t seed, int32_t fork, std::vector<SimReq> &out)
{
  auto takeBack = [&r] {
    r->pending--;
    rerunsPending--;
  };
  r->pending++;
  rerunsPending++;
  if (r->traceName.empty()) {
    r->replayBuffer = nullptr;
  }
  else if (!r->replayBuffer) {
    try {
      load(*r);
    }
    catch (...) {
      takeBack(); // a database error leaves the counts as they were, so the result is tried again
      throw;
    }
  }
  if (r->loadFailed) {
    takeBack();
    return false;
  }

  auto trace = std::make_shared<Trace>(sheet->compiled, false, false);
  trace->keepPads = sheet->compiled->debugVals;
  trace->setupInitial();
  if (fork >= 0) trace->forkIndex = fork;
  else trace->seed = uint64_t(seed);
  trace->replayBuffer = r->replayBuffer;

  SimReq req;
  req.trace = trace;
  req.queue = 0;
  req.done = [r, seed, fork](SimReq const &done) {
    rerunsPending--;
    std::lock_guard<std::mutex> lock(r->mutex);
    auto &slots = fork >= 0 ? r->forkTraces : r->seedTraces;
    size_t i = size_t(fork >= 0 ? fork : seed);
    if (i < slots.size()) slots[i] = Slot(0.0, done.trace);
    r->pending--;
    uiPollLive = true;
  };
  out.push_back(std::move(req));
  return true;
}

bool RerunSet::withinTraceBudget()
{
  CompiledSheet const &compiled = *sheet->compiled;
  uint64_t need = 0, runs = 0, forks = 0;
  for (unsigned f : sheet->liveForks)
    if (f != 0xffffffffu && forkEnabled.has(f) && f < sheet->nForks) forks++;
  for (auto &r : reruns) {
    if (!r || !r->wanted || r->loadFailed) continue;
    // A replay runs as long as its records; they are read now, as its first run would read them.
    if (!r->traceName.empty() && !r->replayBuffer) load(*r);
    if (r->loadFailed) continue;
    int64_t steps = std::max<int64_t>(std::min<int64_t>(compiled.tickCountSteps(), INT32_MAX), 0);
    if (r->replayBuffer) steps = std::min<int64_t>(steps, r->replayBuffer->maxSizeFor(compiled.apis));
    // Every seed and every enabled fork of the result holds a trace.
    addRunBytes(need, runBytesEstimate(compiled, false, compiled.debugVals, steps), uint64_t(numSeeds) + forks);
    runs += uint64_t(numSeeds) + forks;
  }
  uint64_t budget = traceMemoryBudget();
  if (need <= budget) {
    overBudget.reset();
    return true;
  }
  // Said once for each compiled sheet: the window calls this every frame.
  std::shared_ptr<CompiledSheet const> const &now = sheet->compiled;
  bool said = !overBudget.owner_before(now) && !now.owner_before(overBudget);
  if (!said) {
    Wred() << traceBudgetLine(need, size_t(runs), budget) << "; nothing is simulated until the sheet needs less";
    overBudget = now;
  }
  return false;
}

void RerunSet::update()
{
  // Without a queue nothing would ever run what is queued, and the pending counts would stay up.
  if (!sheet || !sheet->compiled || !simQueueInstance()) return;
  if (selected) selected->wanted = true;
  // Nothing is queued that the machine could not hold, the traces the set keeps all together.
  if (!withinTraceBudget()) return;
  // The runs of one update reach the queue together, so that a worker takes them as one batch; those
  // gathered are queued however the update ends (their pending counts are up).
  std::vector<SimReq> reqs;
  struct Flush {
    std::vector<SimReq> &reqs;
    ~Flush()
    {
      if (!reqs.empty()) simulateTracesAsync(reqs);
    }
  } const flush{reqs};
  for (size_t k = reruns.size(); k-- > 0;) {
    if (rerunsPending.load() > MAX_RERUNS_PENDING) return;
    std::shared_ptr<RerunResult> r = reruns[k];
    if (!r || !r->wanted || r->loadFailed || r->pending.load() > 0) continue;

    {
      std::lock_guard<std::mutex> lock(r->mutex);
      r->seedTraces.resize(size_t(numSeeds));
    }
    for (int32_t i = 0; i < numSeeds; i++) {
      if (!slotNeedsRun(*sheet, *r, r->seedTraces[size_t(i)], -1)) continue;
      if (!queueRerun(r, i, -1, reqs)) break;
    }

    {
      std::lock_guard<std::mutex> lock(r->mutex);
      r->forkTraces.resize(sheet->nForks);
    }
    for (unsigned f : sheet->liveForks) {
      if (f == 0xffffffffu || !forkEnabled.has(f) || f >= r->forkTraces.size()) continue;
      if (!slotNeedsRun(*sheet, *r, r->forkTraces[f], int32_t(f))) continue;
      if (!queueRerun(r, 0, int32_t(f), reqs)) break;
    }
  }
}

std::shared_ptr<Trace> RerunSet::displayTrace()
{
  if (!selected) return nullptr;
  auto t = selected->getTraceBySeed(selectedSeed, RERUN_DISPLAY_MAX_AGE);
  // A run refused for memory is not on its way: no redraws to wait for it.
  if (!t && overBudget.expired()) uiPollLive = true;
  return t;
}

void RerunSet::select(std::shared_ptr<RerunResult> r, int32_t seed)
{
  if (r) r->wanted = true;
  selected = std::move(r);
  selectedSeed = seed;
}

void RerunSet::selectPrevSeed() { selectedSeed = (selectedSeed + numSeeds - 1) % numSeeds; }

void RerunSet::selectNextSeed()
{
  if (selectedSeed + 1 == numSeeds) numSeeds++;
  selectedSeed = (selectedSeed + 1) % numSeeds;
}

void RerunSet::selectPureSheet() { selected = pureSheet; }

bool RerunSet::isForkEnabled(uint32_t f) const { return f != 0xffffffffu && forkEnabled.has(f); }

void RerunSet::setForkEnabled(uint32_t f, bool on) { forkEnabled.set(f, on); }

void RerunSet::toggleOnlyForkEnabled(uint32_t f)
{
  bool was = isForkEnabled(f);
  forkEnabled.clear();
  forkEnabled.set(f, !was);
}

void RerunSet::setAllForkEnabled(bool on)
{
  if (on) forkEnabled = sheet->liveForks;
  else forkEnabled.clear();
}
