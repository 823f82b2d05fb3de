// The live ticker at 1 kHz against a bare timer loop with the same absolute deadlines: how far each
// tick lands from its period (p50, p99, max of |inter-tick time - 1 ms|), 3000 ticks of a sheet with
// the test device.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cmath>
#include <functional>
#include <vector>

#include "base/clock.h"
#include "remote/event_loop.h"
#include "robot/live_robot_ticker.h"
#include "sheet/sheet.h"
#include "sim/trace.h"

namespace {

// Measures timer jitter: both benchmarks collect |interval - 1 ms| in seconds while running the
// shared ioContext(), then hand the samples to report(). It sorts its own copy and picks
// percentiles by index, scaled to microseconds; 2998 samples put p50 at index 1499 and p99 at
// 2968. With no samples it sets no counters.
void report(benchmark::State &state, std::vector<double> dev)
{
  std::sort(dev.begin(), dev.end());
  if (dev.empty()) return;
  state.counters["p50_us"] = dev[dev.size() / 2] * 1e6;
  state.counters["p99_us"] = dev[size_t(double(dev.size()) * 0.99)] * 1e6;
  state.counters["max_us"] = dev.back() * 1e6;
}

void BM_LiveTicker1kHz(benchmark::State &state)
{
  auto sheet = std::make_shared<Sheet>();
  sheet->loadTest("\n#pos 0 0\ndt = 0.001\n\n#pos 0 1\ntick_count = 3000\n\n#pos 0 2\nrobot = api.test()\n"
                  "\n#pos 0 3\nrobot.force = 4 * (1 - robot.pos)\n\n#pos 0 4\nrobot.pos = 0\n",
                  "/tmp/bench_ticker.pk");
  std::vector<double> dev;
  for (auto _ : state) {
    auto t = std::make_shared<LiveRobotTicker>(sheet->compiled);
    t->timesFile = "/dev/null";
    t->startLive();
    auto &ctx = ioContext();
    // A context that ran out of work earlier stays stopped, and run_one() would then return at
    // once without running a handler.
    ctx.restart();
    while (t->trace) ctx.run_one();
    // Starts at the third stamp, as the n >= 2 test in BM_BareTimer1kHz does.
    for (size_t i = 2; i < t->profileStamps.size(); i++)
      dev.push_back(std::abs(double(t->profileStamps[i].interTickTime) - 0.001));
  }
  report(state, dev);
}
BENCHMARK(BM_LiveTicker1kHz)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BareTimer1kHz(benchmark::State &state)
{
  std::vector<double> dev;
  for (auto _ : state) {
    auto &ctx = ioContext();
    ctx.restart();
    boost::asio::steady_timer timer(ctx);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    double last = 0;
    int n = 0;
    std::function<void(boost::system::error_code)> tick = [&](boost::system::error_code) {
      double now = realtime();
      if (n >= 2) dev.push_back(std::abs(now - last - 0.001));
      last = now;
      // The 3000th tick does not re-arm the timer, so it leaves nothing pending to keep ctx.run()
      // going.
      if (++n >= 3000) return;
      // Steps from the old deadline, not from now, so lateness does not add up: after a tick 50 us
      // late the next is due in 950 us.
      deadline += std::chrono::microseconds(1000);
      timer.expires_at(deadline);
      timer.async_wait(tick);
    };
    timer.expires_at(deadline);
    timer.async_wait(tick);
    ctx.run();
  }
  report(state, dev);
}
BENCHMARK(BM_BareTimer1kHz)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
