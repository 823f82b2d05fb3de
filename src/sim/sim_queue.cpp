/*
 * Requests enter one of two deques under requestMutex. A detached worker takes a batch, looks for
 * cached prefixes, runs it with requestMutex released, caches the traces, then calls the callbacks
 * under doneMutex, which wakes simulatePollWait. The free functions work on their own shared
 * pointer to the global queue, and each worker holds one too, so a queue outlives its shutdown
 * until its last user lets go.
 */
#include "sim/sim_queue.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <thread>

#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "doc/param_suite.h"
#include "sim/simulate_group.h"
#include "sim/trace.h"

namespace {

std::mutex globalMutex;
std::shared_ptr<SimQueue> simQueue;

// Workers alive in any queue, for simulateJoinWorkers.
std::mutex workersMutex;
std::condition_variable workersCond;
// Counted across queues and outside them, so that joining still works once the global pointer is
// gone.
int workersAlive = 0;

// Traces without parameters share the hash 0 and so match each other.
uint64_t paramHash(Trace const &t) { return t.params ? t.params->hashOverall() : 0; }

// Requests batch together when they share the compiled sheet, the length and replay-or-not.
bool compatible(Trace const &a, Trace const &b)
{
  return a.compiled == b.compiled && a.tickCount == b.tickCount && bool(a.replayBuffer) == bool(b.replayBuffer);
}

std::deque<SimReq> &queueAt(std::array<std::deque<SimReq>, 2> &requests, int32_t index)
{
  if (index < 0 || index > 1) throw std::out_of_range("array::at");
  return requests[size_t(index)];
}

} // namespace

SimReq::SimReq(std::shared_ptr<CompiledSheet const> const &compiled)
    : trace(std::make_shared<Trace>(compiled, false, false))
{
}

int simWorkerCount(unsigned processors)
{
  // Covers a hardware_concurrency of 0 (unknown) too. 8 processors give 7 workers, 16 give 12.
  if (processors < 3) return 1;
  return std::min(12, int(processors) - 1);
}

SimQueue::SimQueue() = default;

SimQueue::~SimQueue()
{
  stopFlag.store(true, std::memory_order_release);
  workCond.notify_all();
  doneCond.notify_all();
}

int SimQueue::uiPoll() { return stopFlag.load(std::memory_order_acquire) ? 0 : 2; }

// The queue must already be owned by a shared_ptr, or shared_from_this throws.
void SimQueue::setup(int n)
{
  nThreads = n > 0 ? n : simWorkerCount(std::thread::hardware_concurrency());
  if (!runGroup) runGroup = simulateGroup;
  for (int i = 0; i < nThreads; i++) {
    {
      // Counted before the thread starts, so a join right after startup cannot see zero too early.
      std::lock_guard lk(workersMutex);
      workersAlive++;
    }
    liveWorkers++;
    std::thread([self = shared_from_this(), i]() mutable {
      self->workThreadMain(i);
      self->liveWorkers--;
      // Released before the count drops: if this was the last owner, the queue and its cached
      // traces are gone before simulateJoinWorkers returns.
      self.reset();
      std::lock_guard lk(workersMutex);
      workersAlive--;
      workersCond.notify_all();
    }).detach();
  }
}

void SimQueue::add(std::vector<SimReq> const &reqs)
{
  {
    std::lock_guard lk(requestMutex);
    for (auto const &r : reqs) queueAt(requests, r.queue).push_back(r);
  }
  workCond.notify_all();
}

int SimQueue::batchLimit(CompiledSheet const &compiled, size_t waitingBehind, int32_t queue) const
{
  // With 8 or more workers the factor is 64: a padSize[0] of 1000000 gives 64000000 and may batch,
  // 1000001 gives 64000064 and runs alone.
  uint64_t padBytes = 8ull * compiled.padSize[0] * uint64_t(std::min(nThreads, 8));
  if (padBytes >= 64000001ull) return 1;
  return queue == 0 || waitingBehind >= 16 ? int(MAX_BATCH_SIZE) : 1;
}

std::vector<SimReq> SimQueue::takeBatch(std::unique_lock<std::mutex> &)
{
  std::vector<SimReq> batch;
  int32_t const queue = !requests[0].empty() ? 0 : 1;
  auto &q = requests[size_t(queue)];
  if (q.empty()) return batch;
  batch.push_back(std::move(q.front()));
  q.pop_front();
  // Refers to the trace, not to the batch element, so it stays valid when batch reallocates.
  Trace const &first = *batch[0].trace;
  size_t limit = first.compiled ? size_t(batchLimit(*first.compiled, q.size(), queue)) : 1;
  while (batch.size() < limit && !q.empty()) {
    // Stops at the first mismatch instead of searching past it, which keeps the deque's order.
    if (!compatible(first, *q.front().trace)) break;
    batch.push_back(std::move(q.front()));
    q.pop_front();
  }
  return batch;
}

void SimQueue::choosePrefixes(std::vector<SimReq> &batch)
{
  std::lock_guard lk(cacheMutex);
  for (auto &req : batch) {
    Trace const &t = *req.trace;
    for (auto const &c : traceCache) {
      // A trace queued again may still be in the cache and must not become its own prefix.
      if (c == req.trace) continue;
      // The cache is newest first, so the first match is the newest. A run of 100 steps can
      // continue a cached 60 but not a cached 150.
      if (c->compiled == t.compiled && c->replayBuffer == t.replayBuffer && c->seed == t.seed &&
          c->forkIndex == t.forkIndex && c->apiStates.empty() && paramHash(*c) == paramHash(t) &&
          c->size() <= t.tickCount && c->keepPads == t.keepPads) {
        req.prefix = c;
        break;
      }
    }
  }
}

void SimQueue::noteOutOfMemory(std::shared_ptr<CompiledSheet const> const &compiled, std::string const &line)
{
  std::lock_guard lk(noteMutex);
  // Once per sheet: a search queues thousands of runs of the same one. The weak reference keeps
  // another sheet from passing for the same one at a reused address.
  bool same = compiled && !outOfMemorySheet.owner_before(compiled) && !compiled.owner_before(outOfMemorySheet);
  if (same) return;
  // A null sheet empties the reference, so the next refusal is logged whichever sheet it is for.
  outOfMemorySheet = compiled;
  Wred() << line;
}

void SimQueue::runBatch(std::vector<SimReq> batch)
{
  // A run past the memory budget is not started, and one the allocator fails is dropped: either
  // comes back without steps and marked outOfMemory, and the process goes on.
  choosePrefixes(batch);
  std::vector<SimReq> run;
  uint64_t budget = traceMemoryBudget();
  for (auto &req : batch) {
    uint64_t need = traceBytesEstimate(*req.trace, traceExpectedSteps(*req.trace));
    if (need <= budget) {
      // A copy, since batch still needs each request for its callback.
      run.push_back(req);
      continue;
    }
    req.trace->outOfMemory = true;
    noteOutOfMemory(req.trace->compiled, "Not simulated: " + traceBudgetLine(need, 1, budget));
  }
  if (!run.empty()) {
    try {
      // The runner gets its own copy of the vector, so run is intact below. It may throw only
      // std::bad_alloc: anything else would leave the worker's thread function and terminate the
      // process.
      runGroup(run);
    } catch (std::bad_alloc const &) {
      for (auto &req : run) {
        req.trace->dropSteps();
        req.trace->outOfMemory = true;
      }
      noteOutOfMemory(nullptr, "Simulation ran out of memory; its " + std::to_string(run.size()) +
                                   " runs are dropped (PK_TRACE_MEMORY_MB sets what runs may take)");
    }
  }
  {
    std::lock_guard lk(cacheMutex);
    for (auto const &req : run) {
      // Cached before the callbacks, so a run queued from one can already find these traces. A
      // full batch of 8 leaves room for 2 older ones.
      if (!req.trace->outOfMemory) traceCache.push_front(req.trace);
    }
    while (traceCache.size() > SIM_TRACE_CACHE_SIZE) traceCache.pop_back();
  }
  {
    std::lock_guard lk(doneMutex);
    // Goes over batch, not run, so refused requests are reported too. A callback may queue more
    // runs but must not call simulatePollWait, which would lock doneMutex again.
    for (auto const &req : batch) req.done(req);
    doneCond.notify_all();
  }
  uiPollLive = true;
}

void SimQueue::workThreadMain(int)
{
  while (true) {
    std::unique_lock lk(requestMutex);
    workCond.wait(lk, [this] {
      return stopFlag.load(std::memory_order_acquire) || !requests[0].empty() || !requests[1].empty();
    });
    // Tested before taking a batch, so a stop leaves waiting requests unrun, while a batch already
    // taken finishes.
    if (stopFlag.load(std::memory_order_acquire)) return;
    auto batch = takeBatch(lk);
    lk.unlock();
    if (!batch.empty()) runBatch(std::move(batch));
  }
}

void simulateStartupWith(int n, SimGroupRunner runner)
{
  std::lock_guard lk(globalMutex);
  if (simQueue) return;
  simQueue = std::make_shared<SimQueue>();
  // Set before setup, which replaces a null runner and starts the threads that read it.
  simQueue->runGroup = std::move(runner);
  simQueue->setup(n);
}

void simulateStartup() { simulateStartupWith(0, nullptr); }

void simulateShutdown()
{
  std::shared_ptr<SimQueue> q;
  {
    std::lock_guard lk(globalMutex);
    q = std::move(simQueue);
  }
  if (!q) return;
  {
    // Under the request mutex, so that no worker misses the wake-up between its test and its wait.
    std::lock_guard lk(q->requestMutex);
    q->stopFlag.store(true, std::memory_order_release);
  }
  q->workCond.notify_all();
}

void simulateJoinWorkers()
{
  std::unique_lock lk(workersMutex);
  // Without an earlier simulateShutdown idle workers do not leave, and this does not return.
  workersCond.wait(lk, [] { return workersAlive == 0; });
}

std::shared_ptr<SimQueue> simQueueInstance()
{
  std::lock_guard lk(globalMutex);
  return simQueue;
}

void simulateTraceAsync(SimReq const &req)
{
  auto q = simQueueInstance();
  if (!q) return;
  {
    std::lock_guard lk(q->requestMutex);
    queueAt(q->requests, req.queue).push_back(req);
  }
  q->workCond.notify_one();
}

void simulateTracesAsync(std::vector<SimReq> const &reqs)
{
  if (auto q = simQueueInstance()) q->add(reqs);
}

size_t simulateTraceAsyncQueueSize()
{
  auto q = simQueueInstance();
  if (!q) return 0;
  std::lock_guard lk(q->requestMutex);
  return q->requests[0].size() + q->requests[1].size();
}

void simulateForgetDoc(SheetDoc const *doc)
{
  auto q = simQueueInstance();
  // A null doc would otherwise match traces whose sheet is null.
  if (!q || !doc) return;
  std::lock_guard lk(q->cacheMutex);
  std::erase_if(q->traceCache, [doc](std::shared_ptr<Trace> const &t) { return t->sheet == doc; });
}

void simulatePollWait(std::function<bool()> const &test)
{
  auto q = simQueueInstance();
  if (!q) return;
  // Callbacks run under the same mutex, so test can read what they write without a lock of its
  // own, and no completion slips in between test and wait.
  std::unique_lock lk(q->doneMutex);
  while (!test()) q->doneCond.wait(lk);
}
