// The sheet pane's timings for the Debug window count the time that passes, not the processor time
// the process spends: a wait counts, and threads busy meanwhile add nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ui/util_view.h"

namespace {

TEST(PaneClock, CountsTheTimeThatPassesWhateverTheProcessSpends)
{
  using namespace std::chrono;
  // Asleep the process spends nearly no processor time; the clock still advances.
  // The wall time brackets the readings; whole microseconds read apart may differ by one.
  auto w0 = steady_clock::now();
  long t0 = paneClockMicros();
  std::this_thread::sleep_for(milliseconds(61));
  long slept = paneClockMicros() - t0;
  long wall = long(duration_cast<microseconds>(steady_clock::now() - w0).count());
  EXPECT_GE(slept, 60000);
  EXPECT_LE(slept, wall + 1);

  // Four busy threads: the process spends up to five times the wall time; the clock does not.
  std::atomic<bool> stop{false};
  std::vector<std::thread> spinners;
  for (int i = 0; i < 4; i++)
    spinners.emplace_back([&] {
      volatile double x = 0;
      while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });
  w0 = steady_clock::now();
  t0 = paneClockMicros();
  for (volatile double x = 0; steady_clock::now() - w0 < milliseconds(61);) x = x + 1;
  long busy = paneClockMicros() - t0;
  wall = long(duration_cast<microseconds>(steady_clock::now() - w0).count());
  stop = true;
  for (auto &t : spinners) t.join();
  EXPECT_GE(busy, 60000);
  EXPECT_LE(busy, wall + 1);
}

} // namespace
