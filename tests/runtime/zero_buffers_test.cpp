#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/boxed_get.h"

namespace {

// The writable zero matrices are handed to any caller and cleared on every call: a buffer one thread
// is writing must not be cleared (or handed out) by another thread's call.
TEST(ZeroBuffers, EachThreadHasItsOwn)
{
  TypeTag t = typeMat(3, 3);
  std::latch written(1), cleared(1);
  std::atomic<bool> kept{false};
  std::atomic<float *> theirs{nullptr};
  std::thread other([&] {
    MatMap m = getZeroUp(t);
    m.setConstant(7.0f);
    theirs = m.data();
    written.count_down();
    cleared.wait();
    kept = (m.array() == 7.0f).all();
  });
  written.wait();
  MatMap mine = getZeroUp(t);
  MatRdMap rd = getZeroRd(t);
  EXPECT_NE(mine.data(), theirs.load());
  EXPECT_TRUE((mine.array() == 0.0f).all());
  EXPECT_TRUE((rd.array() == 0.0f).all());
  cleared.count_down();
  other.join();
  EXPECT_TRUE(kept);
  // Within one thread the buffer is reused and cleared again.
  mine.setConstant(1.0f);
  MatMap again = getZeroUp(t);
  EXPECT_EQ(again.data(), mine.data());
  EXPECT_TRUE((again.array() == 0.0f).all());
}

} // namespace
