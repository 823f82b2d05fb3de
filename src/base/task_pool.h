#pragma once
// A set of at most n worker threads that run queued jobs in the order given; a worker is started
// only when a job finds none idle, so a pool given little work starts few threads.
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
  // A pool of at most n workers (n below 1: one per usable processor); none started yet.
  explicit TaskPool(int n = 0);
  // Runs what is queued, then joins the workers.
  ~TaskPool();
  TaskPool(TaskPool const &) = delete;
  TaskPool &operator=(TaskPool const &) = delete;

  // Queues a job; jobs must not throw.
  void submit(std::function<void()> job);
  // Returns once every job submitted so far has run.
  void wait();
  // The most workers it starts.
  size_t size() const { return limit; }
  // The workers started so far.
  size_t started();

private:
  void workerMain();

  std::mutex mutex;
  std::condition_variable workCond, idleCond;
  std::deque<std::function<void()>> jobs;
  size_t running = 0;
  size_t idle = 0; // workers waiting for a job
  size_t limit = 1;
  bool stopping = false;
  std::vector<std::thread> workers;
};
