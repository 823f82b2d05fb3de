/*
 * Runs queued jobs on threads that are started on demand. One mutex guards the queue, the worker
 * list and the idle and running counts. submit signals workCond to wake a worker, and the worker
 * that finishes the last job signals idleCond to release wait.
 */
#include "base/task_pool.h"

#include <sched.h>

unsigned usableProcessors()
{
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return unsigned(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

TaskPool::TaskPool(int n) : limit(n > 0 ? size_t(n) : usableProcessors()) { workers.reserve(limit); }

size_t TaskPool::started()
{
  std::lock_guard lk(mutex);
  return workers.size();
}

TaskPool::~TaskPool()
{
  {
    std::lock_guard lk(mutex);
    stopping = true;
  }
  // Notifies and joins without the lock, because the workers need it to drain the queue and leave.
  workCond.notify_all();
  for (auto &w : workers) w.join();
}

void TaskPool::submit(std::function<void()> job)
{
  {
    std::lock_guard lk(mutex);
    jobs.push_back(std::move(job));
    // Queued jobs beyond the idle workers get a new worker, up to the limit.
    if (jobs.size() > idle && workers.size() < limit) workers.emplace_back([this] { workerMain(); });
  }
  workCond.notify_one();
}

void TaskPool::wait()
{
  std::unique_lock lk(mutex);
  idleCond.wait(lk, [this] { return jobs.empty() && running == 0; });
}

void TaskPool::workerMain()
{
  std::unique_lock lk(mutex);
  while (true) {
    idle++;
    workCond.wait(lk, [this] { return stopping || !jobs.empty(); });
    idle--;
    // Tests the queue and not stopping, so jobs still queued at shutdown are run.
    if (jobs.empty()) return;
    auto job = std::move(jobs.front());
    jobs.pop_front();
    running++;
    lk.unlock();
    job();
    // Destroys the job's captures while unlocked and before running drops, so they are gone when
    // wait returns.
    job = nullptr;
    lk.lock();
    running--;
    if (jobs.empty() && running == 0) idleCond.notify_all();
  }
}
