#pragma once
// The process-wide simulation queue: worker threads run requests in batches of up to 8 lanes.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/ui_pollable.h"

struct CompiledSheet;
struct SheetDoc;
struct Trace;

// One run to compute and what to call when it is done.
struct SimReq {
  // The run to compute.
  std::shared_ptr<Trace> trace;
  // The cached trace whose first steps the run took over; set by the worker.
  std::shared_ptr<Trace> prefix;
  // Called once on the worker thread, with the completion mutex held, after the batch ran.
  std::function<void(SimReq const &)> done;
  // 0 is served before 1.
  int32_t queue = 1;

  SimReq() = default;
  // A request for a new trace of compiled (no gradients, no pads), queue 1, no callback.
  explicit SimReq(std::shared_ptr<CompiledSheet const> const &compiled);
};

// Runs one batch of compatible requests, filling their traces.
using SimGroupRunner = std::function<void(std::vector<SimReq>)>;

// The largest batch.
constexpr size_t MAX_BATCH_SIZE = 8;
// Traces kept for reuse as prefixes.
constexpr size_t SIM_TRACE_CACHE_SIZE = 10;

// Two priority deques of requests, a cache of recent traces and the worker threads.
struct SimQueue : UiPollable, std::enable_shared_from_this<SimQueue> {
  // Waiting requests, indexed by SimReq::queue.
  std::array<std::deque<SimReq>, 2> requests;
  // The most recently finished traces, newest first.
  std::deque<std::shared_ptr<Trace>> traceCache;
  // Guards requests.
  std::mutex requestMutex;
  // Wakes workers when requests arrive or on stop.
  std::condition_variable workCond;
  // Held while callbacks run.
  std::mutex doneMutex;
  // Notified after each batch's callbacks.
  std::condition_variable doneCond;
  // Guards traceCache.
  std::mutex cacheMutex;
  // Workers started.
  int32_t nThreads = 0;
  // Set once to stop the workers.
  std::atomic<bool> stopFlag{false};
  // What runs a batch; simulateGroup unless replaced before setup.
  SimGroupRunner runGroup;
  // Workers that have not left yet.
  std::atomic<int32_t> liveWorkers{0};
  // Guards outOfMemorySheet.
  std::mutex noteMutex;
  // The sheet whose run was last refused for memory (its red line is not repeated).
  std::weak_ptr<CompiledSheet const> outOfMemorySheet;

  SimQueue();
  // Sets the stop flag again and wakes every waiter.
  ~SimQueue() override;
  // 2 while running, 0 once stopped.
  int uiPoll() override;

  // Starts n detached workers (n below 1: the count for this machine).
  void setup(int n = 0);
  // Appends copies of the requests, each to its own queue, then wakes all workers.
  // std::out_of_range for a queue index other than 0 or 1, the earlier ones queued.
  void add(std::vector<SimReq> const &reqs);
  // Takes the next batch with requestMutex held by lk: the first request of queue 0, else of queue
  // 1, and more compatible ones when the pads are small and the queue is 0 or enough wait. Empty
  // when both are empty.
  std::vector<SimReq> takeBatch(std::unique_lock<std::mutex> &lk);
  // The largest batch the next one may be, given how many wait behind its first request in `queue`:
  // the re-runs of queue 0 (the runs of one edit, queued together) batch whatever waits; queue 1
  // batches when 16 or more wait.
  int batchLimit(CompiledSheet const &compiled, size_t waitingBehind, int32_t queue = 1) const;
  // Gives each request the newest cached trace that it can continue (or none).
  void choosePrefixes(std::vector<SimReq> &batch);
  // Runs a taken batch, caches its traces and calls the callbacks in batch order. A request whose
  // run would exceed traceMemoryBudget() is not run, and a batch the allocator fails is dropped:
  // their traces come back without steps, outOfMemory set, said once in a red line.
  void runBatch(std::vector<SimReq> batch);
  // The red line of a run refused for memory, unless the last one was for the same sheet.
  void noteOutOfMemory(std::shared_ptr<CompiledSheet const> const &compiled, std::string const &line);
  // The worker loop.
  void workThreadMain(int index);
};

// Worker count for p processors: min(12, p - 1), and 1 below 3 processors.
int simWorkerCount(unsigned processors);

// Makes the queue and its workers unless it exists.
void simulateStartup();
// The same with n workers and another batch runner (null: simulateGroup); for tests and benches.
void simulateStartupWith(int n, SimGroupRunner runner);
// Stops the workers and drops the queue; waiting requests are never run.
void simulateShutdown();
// Waits, after simulateShutdown, until every worker of the queues stopped so far has left.
void simulateJoinWorkers();
// Queues one request and wakes one worker; std::out_of_range for a bad queue index.
void simulateTraceAsync(SimReq const &req);
// Queues the requests in order and wakes all workers.
void simulateTracesAsync(std::vector<SimReq> const &reqs);
// Requests waiting in both queues; 0 without a queue.
size_t simulateTraceAsyncQueueSize();
// Drops the cached traces of a document that is being let go, so that the cache keeps it alive no
// longer than the runs still under way.
void simulateForgetDoc(SheetDoc const *doc);
// Returns once test() is true, testing it under the completion mutex after every finished batch;
// at once without a queue. std::bad_function_call for an empty test.
void simulatePollWait(std::function<bool()> const &test);
// The running queue, or null.
std::shared_ptr<SimQueue> simQueueInstance();
