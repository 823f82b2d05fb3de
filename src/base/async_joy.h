#pragma once
// Joining a batch of asynchronous jobs, and a limiter for worker threads.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/chunky.h"

// Counts jobs of a batch and runs one completion callback, once, on the thread that finishes last.
// Shared by the creator and its jobs through a shared_ptr; the creator holds one count of its own.
struct AsyncJoy : AllocTrackingMixin<AsyncJoy> {
  std::function<void(std::string const &err)> callback; // emptied right after it has run
  std::atomic<int32_t> started{1};                      // the creator's hold plus one per job started
  std::atomic<int32_t> pending{1};                      // holds and jobs not yet ended
  std::atomic<int32_t> done{0};                         // times runCallbacks was entered
  std::atomic<int32_t> errorCount{0};                   // setError calls
  std::mutex mutex;                                     // guards errorText
  std::string errorText;                                // error texts joined by "\n"

  // A batch with no job yet, held by its creator.
  explicit AsyncJoy(std::function<void(std::string const &)> const &cb);
  // Warns when jobs are still pending; the callback is not run.
  ~AsyncJoy();
  AsyncJoy(AsyncJoy const &) = delete;
  AsyncJoy &operator=(AsyncJoy const &) = delete;

  // Counts one more job; call before the job starts.
  void startJob();
  // Ends one job, or the creator's hold; the one that ends the last runs the callback.
  void endJob();
  // Records an error text for the callback.
  void setError(std::string const &err);
  // Runs the callback with the joined error texts; throws std::logic_error when called again.
  void runCallbacks();
  // "done" once the callback has been triggered, else finished " / " started.
  std::string progress() const;
};

// Limits how many jobs run at once and the sum of their costs; keeps and joins the job threads.
struct ParEngine {
  std::mutex mutex;                // guards active and inUse
  std::condition_variable cond;    // reservations wait on it
  uint64_t active = 0;             // reservations held now
  uint64_t maxThreads;             // most reservations held at once
  uint64_t inUse = 0;              // sum of the costs held now
  uint64_t budget;                 // most total cost
  bool logSteps = false;           // prints every step to standard error
  std::deque<std::thread> threads; // job threads, oldest first

  // 0 threads means the hardware concurrency; a budget of 0 means 4,000,000,000.
  ParEngine(size_t maxThreads, size_t budget);
  // Joins every job thread.
  ~ParEngine();
  ParEngine(ParEngine const &) = delete;
  ParEngine &operator=(ParEngine const &) = delete;

  // Keeps a job thread to join later; owner's thread only.
  void push(std::thread &&t);
  // Joins the job threads, oldest first, until none is left; owner's thread only.
  void finish();
};

// One job's hold on a ParEngine: waits in the constructor until it fits, released by the destructor.
struct ParEngineRsv {
  ParEngine *engine; // null: no engine, nothing is counted
  uint64_t amount;   // the job's cost

  // Blocks until one more job of cost `amount` fits, then holds it.
  ParEngineRsv(ParEngine *engine, size_t amount);
  // Releases the hold and wakes the waiters.
  ~ParEngineRsv();
  ParEngineRsv(ParEngineRsv const &) = delete;
  ParEngineRsv &operator=(ParEngineRsv const &) = delete;
};
