#pragma once
// A fixed set of worker threads that run queued jobs in the order given.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Processors this process may run on (its affinity mask), at least 1.
unsigned usableProcessors();

struct TaskPool {
  // Starts n workers (n below 1: one per usable processor).
  explicit TaskPool(int n = 0);
  // Runs what is queued, then joins the workers.
  ~TaskPool();
  TaskPool(TaskPool const &) = delete;
  TaskPool &operator=(TaskPool const &) = delete;

  // Queues a job; jobs must not throw.
  void submit(std::function<void()> job);
  // Returns once every job submitted so far has run.
  void wait();
  size_t size() const { return workers.size(); }

private:
  void workerMain();

  std::mutex mutex;
  std::condition_variable workCond, idleCond;
  std::deque<std::function<void()>> jobs;
  size_t running = 0;
  bool stopping = false;
  std::vector<std::thread> workers;
};
