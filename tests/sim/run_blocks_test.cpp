/*
 * Checks the pool that lends memory blocks to arenas: a block belongs to its arena until that is
 * destroyed, then returns to the pool and goes uncleared to a later request of the same byte
 * count. Another tag does not prevent reuse; it is reported through sameTag, so the taker knows
 * whose content it finds. Kept blocks count in whole pages against the cap.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "runtime/arena.h"
#include "sim/run_blocks.h"

namespace {

TEST(RunBlocks, BlocksComeBackWhenTheirArenaGoesAndAreTakenBySize)
{
  RunBlockPool pool(uint64_t(1) << 20);
  auto arena = std::make_shared<Arena>();
  RunBlock a = pool.take(*arena, 10000, 7);
  ASSERT_NE(a.data, nullptr);
  EXPECT_FALSE(a.reused);
  for (int i = 0; i < 10000; i++) ASSERT_EQ(a.data[i], 0) << "fresh memory is zero";
  memset(a.data, 0x5a, 10000);
  uint8_t *where = a.data;
  EXPECT_EQ(pool.held(), 0u) << "held by the arena, not the pool";
  arena.reset();
  EXPECT_EQ(pool.held(), 12288u) << "three pages back in the pool";

  // The cases depend on their order, as each use leaves its own tag on the block: 8 finds tag 7,
  // then 7 finds tag 8.
  struct Case {
    uint64_t bytes, tag;
    bool reused, sameTag;
  } const cases[] = {
      {10001, 7, false, false}, // another size: fresh memory
      {10000, 7, true, true},   // the size and the tag
      {10000, 8, true, false},  // the size, another tag (each use gives it back under its own)
      {10000, 7, true, false},
  };
  for (auto const &c : cases) {
    auto held = std::make_shared<Arena>();
    RunBlock b = pool.take(*held, c.bytes, c.tag);
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.reused, c.reused) << c.bytes << " " << c.tag;
    EXPECT_EQ(b.sameTag, c.sameTag) << c.bytes << " " << c.tag;
    if (c.reused) {
      EXPECT_EQ(b.data, where);
      EXPECT_EQ(b.data[9999], 0x5a) << "what the last user left";
    }
    else {
      EXPECT_EQ(b.data[0], 0);
    }
  }
}

TEST(RunBlocks, TheOldestGoFirstPastTheCapAndLargerBlocksAreNeverKept)
{
  RunBlockPool pool(3 * 4096);
  {
    auto one = std::make_shared<Arena>(), two = std::make_shared<Arena>();
    pool.take(*one, 4096, 1);
    pool.take(*two, 8192, 2);
    // The order of these resets sets the age in the pool.
    one.reset();
    two.reset();
  }
  EXPECT_EQ(pool.held(), 3u * 4096);
  {
    auto three = std::make_shared<Arena>();
    pool.take(*three, 4000, 3); // rounded to a page; fresh, as no kept block has 4000 bytes
  }
  // 4096 + 8192 + 4096 is 16384, over the cap of 12288; without the oldest page it fits exactly.
  EXPECT_EQ(pool.held(), 8192u + 4096u) << "the first block gave way to the third";
  auto probe = std::make_shared<Arena>();
  RunBlock b = pool.take(*probe, 4096, 1);
  EXPECT_FALSE(b.reused) << "the first block is gone";
  {
    auto big = std::make_shared<Arena>();
    pool.take(*big, 4 * 4096, 9);
  }
  EXPECT_LE(pool.held(), 3u * 4096) << "a block over the cap is given back to the system";
}

} // namespace
