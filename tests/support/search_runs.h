#pragma once
// Driving searches in tests: a simulation queue for a scope, particle generations run to the end,
// gradient-search steps run on the search's own thread, and a gradient search's pool filled
// without stepping.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "search/backprop_search.h"
#include "search/particle_search.h"
#include "sim/sim_queue.h"

// The simulation queue with n workers (and a batch runner) while the scope lasts.
struct QueueScope {
  explicit QueueScope(int n, SimGroupRunner runner = nullptr) { simulateStartupWith(n, std::move(runner)); }
  ~QueueScope()
  {
    simulateShutdown();
    simulateJoinWorkers();
  }
  QueueScope(QueueScope const &) = delete;
  QueueScope &operator=(QueueScope const &) = delete;
};

// Runs generations of a particle search until `gens` have been installed or it stops.
inline std::shared_ptr<ParticleSearchState> runParticleSearch(std::shared_ptr<CompiledSheet const> const &cs,
                                                              ParticleSearchSpec const &spec, int gens)
{
  auto st = std::make_shared<ParticleSearchState>(cs, spec);
  st->start();
  for (int g = 0; g < gens && st->running; g++) {
    st->poll();
    simulatePollWait([&] { return st->generationsInFlight == 0; });
  }
  return st;
}

// Starts the search and lets its thread step until stepCount reaches `steps` (or a minute passes),
// then stops it and waits for the thread to end.
inline void runBackpropSteps(BackpropSearchState &st, int32_t steps)
{
  st.start();
  st.poll();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lk(st.mutex);
      if (st.stepCount >= steps) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  st.stop();
  while (st.roundsInFlight) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A round of a search that is not running: the pool fills and its thread ends at once, so that the
// caller can run the steps itself.
inline void fillBackpropPool(BackpropSearchState &st)
{
  st.run1();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (st.roundsInFlight && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
