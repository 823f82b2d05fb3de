/*
 * Tests the arena ChunkyAlloc and the counters kept by AllocTracker and AllocTrackingMixin. The
 * arena tests read cur, avail, total and chunks directly, so they pin which block serves a request
 * as well as what the caller gets. Trackers outlive a single test: arena tests therefore compare
 * with values saved at their start, while tests of tracked classes clear the tracker of their own
 * class first. Printed statistics are checked through AllocTracker::fmtStats() and captured
 * stderr. Destruction order is seen through KeptReader, whose log has to be declared before the
 * arena that holds the objects.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/chunky.h"

namespace chunkytest {

// Tracked classes, one per test, so that counts of one test cannot leak into another.
struct Widget : AllocTrackingMixin<Widget> {
  int v = 0;
  explicit Widget(int v_) : v(v_) {}
};
// The printed table shows the qualified name "chunkytest::Shown", which the tests match literally,
// so renaming or moving this class changes the expected lines.
struct Shown : AllocTrackingMixin<Shown> {};
struct Neg : AllocTrackingMixin<Neg> {};
struct Threaded : AllocTrackingMixin<Threaded> {
  int v = 0;
};

}  // namespace chunkytest

using chunkytest::Neg;
using chunkytest::Shown;
using chunkytest::Threaded;
using chunkytest::Widget;

namespace {

struct Counts {
  // The order matters: countsOf() and the expected values in the tests fill these by position.
  int64_t live, regular, copyConstructed, moveConstructed, copyAssigned, moveAssigned;
  bool operator==(Counts const &) const = default;
  // Found through Counts alone, so that it hides no other printer.
  friend std::ostream &operator<<(std::ostream &os, Counts const &c)
  {
    return os << "{" << c.live << ", " << c.regular << ", " << c.copyConstructed << ", " << c.moveConstructed
              << ", " << c.copyAssigned << ", " << c.moveAssigned << "}";
  }
};

// Each counter is loaded on its own, so the result is a consistent snapshot only while no other
// thread is counting. The threaded test joins its threads before calling this.
Counts countsOf(AllocTracker const &t)
{
  return {t.live.load(), t.regular.load(), t.copyConstructed.load(), t.moveConstructed.load(),
          t.copyAssigned.load(), t.moveAssigned.load()};
}

// The line of the printed table that starts with two blanks, `name` and " : ", without its newline.
std::string statsLine(std::string const &name)
{
  std::istringstream in(AllocTracker::fmtStats());
  std::string line, found;
  int n = 0;
  while (std::getline(in, line)) {
    // Matching the " : " after the name stops a name from also finding longer names that begin
    // with it. With no match the function returns an empty string, which tests use to show that a
    // tracker is gone from the table.
    if (line.rfind("  " + name + " : ", 0) == 0) {
      found = line;
      n++;
    }
  }
  EXPECT_LE(n, 1) << "tracker " << name << " printed more than once";
  return found;
}

uintptr_t addr(void const *p)
{
  return reinterpret_cast<uintptr_t>(p);
}

constexpr size_t kOwn = SIZE_MAX;  // step expectation: a block of its own

// One request and the growth expected from it. newBlock selects the checks: kOwn for a separate
// block, 0 for room in the current chunk, any other value for a new current chunk of that size.
struct Step {
  size_t align, size;
  size_t newBlock;   // size of the block the request adds; 0 when served from the current chunk
  size_t ownBlock = 0;  // for requests of 1,000,000 bytes or more: the size of their own block
};

struct ScheduleCase {
  char const *what;
  std::vector<Step> steps;
};

// Each case starts with an empty arena and runs its steps in order, since the size of a new chunk
// depends on the blocks already present as well as on the request. A first request of 100 bytes
// gets 4096, but after one large block it gets 16384. Big requests get a power of two with room
// for about four of them: 300000 * 4 = 1200000 gives 2097152. The step up from 256K comes at 65525
// bytes, slightly below a quarter of 262144, which is 65536.
TEST(ChunkyAlloc, ChunkSchedule)
{
  // The padding case fills its first chunk exactly. One byte is used, alignment 64 moves the next
  // 8 bytes to offsets 64 to 71, one byte goes to 72, alignment 16 places 16 bytes at 80, and 4000
  // bytes from offset 96 end at 4096. The last single byte therefore needs a new chunk. In the
  // large-block case, 1000001 rounds up to 1000064, the next multiple of 64, while 1000000 is
  // already one.
  ScheduleCase cases[] = {
      {"growth 4K, 16K, 64K, 256K, then 4x the request",
       {{8, 512, 4096},
        {8, 2048, 0},
        {8, 2048, 16384},
        {8, 8192, 0},
        {8, 8192, 65536},
        {8, 60000, 262144},
        {8, 500, 0},
        {8, 300000, 2097152}}},
      {"first 600 bytes", {{8, 600, 16384}}},
      {"first 3000 bytes", {{8, 3000, 65536}}},
      {"first 10000 bytes", {{8, 10000, 262144}}},
      {"10000 bytes with two blocks present", {{8, 1000000, kOwn, 1000000}, {8, 1000000, kOwn, 1000000}, {8, 10000, 262144}}},
      {"large blocks count as chunks", {{8, 1000000, kOwn, 1000000}, {8, 100, 16384}}},
      {"512 is still small", {{1, 512, 4096}}},
      {"513 is not", {{1, 513, 16384}}},
      {"32767 bytes", {{8, 32767, 262144}}},
      {"32768 at alignment 64", {{64, 32768, 262144}}},
      {"40000 bytes", {{8, 40000, 262144}}},
      {"largest request of a 256K chunk", {{8, 65524, 262144}}},
      {"one byte more doubles it", {{8, 65525, 524288}}},
      {"70000 bytes", {{8, 70000, 524288}}},
      {"999999 bytes", {{1, 999999, 4194304}}},
      {"large block keeps the current chunk",
       {{8, 100, 4096}, {8, 1000000, kOwn, 1000000}, {8, 8, 0}, {8, 1000001, kOwn, 1000064}, {8, 3000, 0}}},
      {"padding", {{1, 1, 4096}, {64, 8, 0}, {2, 1, 0}, {16, 16, 0}, {8, 4000, 0}, {1, 1, 16384}}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    ChunkyAlloc a;
    for (size_t i = 0; i < c.steps.size(); i++) {
      auto const &s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      uint8_t *curBefore = a.cur;
      uint64_t availBefore = a.avail, totalBefore = a.total;
      size_t chunksBefore = a.chunks.size();
      // Where the request would start in the current chunk: cur rounded up to the alignment, which
      // must be a power of two for the mask to work. With no chunk yet, cur is null and this gives
      // 0, so the checks for a block of its own also hold on an empty arena.
      uintptr_t padded = (addr(curBefore) + s.align - 1) & ~uintptr_t(s.align - 1);
      void *p = a.alloc(s.align, s.size);
      EXPECT_EQ(addr(p) % s.align, 0u);
      if (s.newBlock == kOwn) {
        EXPECT_EQ(a.total - totalBefore, s.ownBlock);
        ASSERT_EQ(a.chunks.size(), chunksBefore + 1);
        EXPECT_EQ(p, a.chunks.back());
        EXPECT_EQ(addr(p) % 64, 0u);
        // The current chunk stays in use, apart from padding the fast path took.
        EXPECT_EQ(addr(a.cur), padded);
        // After 100 bytes, a large request at alignment 8 still moves cur from offset 100 to 104,
        // so avail drops from 3996 to 3992 although the memory comes from elsewhere.
        EXPECT_EQ(a.avail, availBefore - (padded - addr(curBefore)));
      } else if (s.newBlock == 0) {
        EXPECT_EQ(a.total, totalBefore);
        EXPECT_EQ(a.chunks.size(), chunksBefore);
        EXPECT_EQ(addr(p), padded);
        EXPECT_EQ(a.avail, availBefore - (padded - addr(curBefore)) - s.size);
      } else {
        EXPECT_EQ(a.total - totalBefore, s.newBlock);
        ASSERT_EQ(a.chunks.size(), chunksBefore + 1);
        EXPECT_EQ(p, a.chunks.back());
        // The request sits at the very start of the new chunk, so no padding is subtracted: 4096 -
        // 512 leaves 3584.
        EXPECT_EQ(a.avail, s.newBlock - s.size);
      }
      memset(p, 0xab, s.size);  // the whole request is writable (checked under the sanitizer)
    }
  }
}

TEST(ChunkyAlloc, FirstEmptyStrdupMakesSmallChunk)
{
  ChunkyAlloc a;
  EXPECT_EQ(a.totalAlloc(), 0);
  EXPECT_EQ(a.cur, nullptr);
  // A default string_view has a null data pointer and length 0. The copy still needs one byte for
  // its terminator, which is what forces the first chunk and makes totalAlloc() 1.
  char *p = a.strdup(std::string_view());
  ASSERT_EQ(a.chunks.size(), 1u);
  EXPECT_EQ(static_cast<void *>(p), a.chunks[0]);
  EXPECT_EQ(p[0], '\0');
  EXPECT_EQ(a.total, 4096u);
  EXPECT_EQ(a.totalAlloc(), 1);
}

// totalAlloc() behaves as total minus avail, so space left behind in an older chunk counts as
// used. After the 4000-byte request that is 69632 - 61536 = 8096, or 4096 + 4000.
TEST(ChunkyAlloc, TotalAllocCountsAbandonedTails)
{
  ChunkyAlloc a;
  a.alloc(8, 8);
  EXPECT_EQ(a.total, 4096u);
  EXPECT_EQ(a.avail, 4088u);
  EXPECT_EQ(a.totalAlloc(), 8);
  a.alloc(8, 504);  // 512 used, 3584 free
  EXPECT_EQ(a.totalAlloc(), 512);
  a.alloc(8, 4000);  // new 64K chunk; the 3584-byte tail is counted as used
  EXPECT_EQ(a.total, 4096u + 65536u);
  EXPECT_EQ(a.totalAlloc(), 4096 + 4000);
  a.alloc(8, 2000000);  // a block of its own is used whole
  EXPECT_EQ(a.totalAlloc(), 4096 + 4000 + 2000000);
}

TEST(ChunkyAlloc, TextCopies)
{
  ChunkyAlloc a;
  std::string s = "hello";
  char *p = a.strdup(s);
  s[0] = 'j';
  EXPECT_STREQ(p, "hello");
  // The explicit length carries the copy past the embedded zero; a view built from the bare
  // literal would stop after "abc".
  std::string_view v = a.strdupview(std::string_view("abc\0def", 7));
  EXPECT_EQ(v, std::string_view("abc\0def", 7));
  EXPECT_EQ(v.data()[7], '\0');
  EXPECT_EQ(addr(v.data()) % 8, 0u);
  a.alloc(1, 3);  // leaves cur unaligned
  std::string_view j = a.strconcatview("foo", "barbaz");
  EXPECT_EQ(j, "foobarbaz");
  EXPECT_EQ(j.data()[9], '\0');
  EXPECT_EQ(addr(j.data()) % 8, 0u);
  EXPECT_EQ(a.strconcatview("", ""), "");
  EXPECT_STREQ(a.strdup("c string"), "c string");
}

// The constructor makes this a non-aggregate, so mk() has to pass its arguments to that
// constructor. Tagged below covers the aggregate way.
struct alignas(64) Wide {
  double x;
  int tag;
  Wide(double x_, int tag_) : x(x_), tag(tag_) {}
};

TEST(ChunkyAlloc, MkPlacesAlignedObjects)
{
  ChunkyAlloc a;
  // Leaves cur at an odd offset, so that the alignment of the next object cannot come about by
  // chance.
  a.alloc(1, 5);
  Wide *w = a.mk<Wide>(2.5, 7);
  EXPECT_EQ(addr(w) % 64, 0u);
  EXPECT_EQ(w->x, 2.5);
  EXPECT_EQ(w->tag, 7);
  auto *d = a.allocArray<double>(100);
  EXPECT_EQ(addr(d) % alignof(double), 0u);
  for (int i = 0; i < 100; i++) d[i] = i;
  EXPECT_EQ(d[99], 99.0);
}

struct alignas(16) Tagged {
  int32_t kind = 5;
  double a = 0;
  double b = 0;
};

TEST(ChunkyAlloc, MkFillsAggregatesFieldByField)
{
  ChunkyAlloc a;
  a.alloc(1, 5);
  Tagged *t = a.mk<Tagged>(9, 1.5, -2.0);
  EXPECT_EQ(addr(t) % 16, 0u);
  EXPECT_EQ(t->kind, 9);
  EXPECT_EQ(t->a, 1.5);
  EXPECT_EQ(t->b, -2.0);
  // Fields left out keep their initialisers; no arguments is value initialisation.
  Tagged *u = a.mk<Tagged>(3);
  EXPECT_EQ(u->kind, 3);
  EXPECT_EQ(u->b, 0.0);
  Tagged *v = a.mk<Tagged>();
  EXPECT_EQ(v->kind, 5);
  // A single argument of the same type copies the whole object, whereas the lone 3 above went into
  // the first field.
  Tagged *w = a.mk<Tagged>(*t);
  EXPECT_EQ(w->a, 1.5);
}

// Both requests exceed what size_t arithmetic can carry: rounding up or padding SIZE_MAX - 10 can
// wrap, and SIZE_MAX / 4 doubles of 8 bytes overflow the multiplication. A failed request must
// leave total unchanged and the arena usable.
TEST(ChunkyAlloc, ImpossibleSizesThrowInsteadOfWrapping)
{
  ChunkyAlloc a;
  a.alloc(8, 16);
  uint64_t total = a.total;
  EXPECT_THROW(a.alloc(8, SIZE_MAX - 10), std::bad_alloc);
  EXPECT_THROW(a.allocArray<double>(SIZE_MAX / 4), std::bad_alloc);
  EXPECT_EQ(a.total, total);
  EXPECT_STREQ(a.strdup("still fine"), "still fine");
}

// Records its destruction, reading text kept in the arena.
struct KeptReader {
  // Not owned. The destructor reads it, so the characters must still exist when the object goes.
  char const *text;
  std::vector<std::string> *log;
  KeptReader(char const *t, std::vector<std::string> *l) : text(t), log(l) {}
  ~KeptReader() { log->push_back(text); }
};

TEST(ChunkyAlloc, KeptObjectsLiveWithTheArenaAndGoLastFirst)
{
  std::vector<std::string> log;
  // A weak_ptr watches the object without keeping it alive, so expiry shows that the arena held
  // the last owner.
  std::weak_ptr<KeptReader> first;
  {
    ChunkyAlloc a;
    first = a.mkObject<KeptReader>(a.strdup("one"), &log);
    a.mkObject<KeptReader>(a.strdup("two"), &log);
    a.alloc(8, 2000000);
    EXPECT_FALSE(first.expired());
    EXPECT_TRUE(log.empty());
  }
  EXPECT_TRUE(first.expired());
  // The destructors read arena text: the arena's blocks must still be there.
  EXPECT_EQ(log, (std::vector<std::string>{"two", "one"}));
}

TEST(ChunkyAlloc, TrackersFollowArenaLifetime)
{
  int64_t chunksLive = trackChunks.live, chunksReg = trackChunks.regular;
  int64_t bytesLive = trackChunkBytes.live, bytesReg = trackChunkBytes.regular;
  {
    ChunkyAlloc a;
    // trackChunks counts arenas, not blocks: it rises on construction, before any memory is
    // requested, and stays at 1 when two blocks exist. trackChunkBytes counts whole blocks, so 600
    // requested bytes add 16384.
    EXPECT_EQ(trackChunks.live - chunksLive, 1);
    EXPECT_EQ(trackChunks.regular - chunksReg, 1);
    a.alloc(8, 600);
    a.alloc(8, 1000000);
    EXPECT_EQ(trackChunkBytes.live - bytesLive, 16384 + 1000000);
    EXPECT_EQ(trackChunkBytes.regular - bytesReg, 16384 + 1000000);
  }
  // Destruction lowers only live; regular is a running sum and keeps its increase.
  EXPECT_EQ(trackChunks.live, chunksLive);
  EXPECT_EQ(trackChunkBytes.live, bytesLive);
  EXPECT_EQ(trackChunkBytes.regular - bytesReg, 16384 + 1000000);
  EXPECT_EQ(trackChunks.regular - chunksReg, 1);
}

TEST(ChunkyAlloc, MoveConstructionEmptiesTheSource)
{
  int64_t chunksLive = trackChunks.live, chunksReg = trackChunks.regular;
  int64_t bytesLive = trackChunkBytes.live;
  std::vector<std::string> log;
  // Held by pointer so that the source can be destroyed while dst lives on, which shows that it no
  // longer owns the blocks or the kept object.
  auto *src = new ChunkyAlloc;
  char *text = src->strdup("kept text");
  src->alloc(8, 5000);
  src->mkObject<KeptReader>(text, &log);
  uint8_t *cur = src->cur;
  uint64_t avail = src->avail, total = src->total;
  ChunkyAlloc dst(std::move(*src));
  EXPECT_EQ(src->cur, nullptr);
  EXPECT_EQ(src->avail, 0u);
  EXPECT_EQ(src->total, 0u);
  EXPECT_TRUE(src->chunks.empty());
  EXPECT_TRUE(src->keepAlive.empty());
  EXPECT_EQ(dst.cur, cur);
  EXPECT_EQ(dst.avail, avail);
  EXPECT_EQ(dst.total, total);
  EXPECT_EQ(dst.chunks.size(), 2u);
  EXPECT_EQ(trackChunks.live - chunksLive, 2);
  // The move-constructed arena counts as regular too. No bytes are added for it, because the
  // blocks only change owner.
  EXPECT_EQ(trackChunks.regular - chunksReg, 2);
  delete src;
  EXPECT_EQ(trackChunks.live - chunksLive, 1);
  EXPECT_EQ(trackChunkBytes.live - bytesLive, int64_t(total));
  EXPECT_STREQ(text, "kept text");
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(static_cast<char *>(dst.alloc(1, 1)), reinterpret_cast<char *>(cur));
}

// Assignment joins the two arenas instead of freeing the target's blocks, so pointers into either
// stay valid. The target's blocks come first in chunks, and the source's current chunk becomes the
// one to allocate from.
TEST(ChunkyAlloc, MoveAssignmentMergesBlocksAndCounts)
{
  int64_t chunksLive = trackChunks.live;
  int64_t bytesLive = trackChunkBytes.live;
  std::vector<std::string> log;
  {
    ChunkyAlloc dst;
    char *mine = dst.strdup("mine");
    dst.mkObject<KeptReader>(mine, &log);
    void *dstChunk = dst.chunks[0];
    auto *src = new ChunkyAlloc;
    char *theirs = src->strdup("theirs");
    src->alloc(8, 5000);
    src->mkObject<KeptReader>(theirs, &log);
    void *srcChunk0 = src->chunks[0], *srcChunk1 = src->chunks[1];
    uint8_t *srcCur = src->cur;
    uint64_t srcAvail = src->avail;
    int64_t sum = int64_t(dst.total + src->total);
    // The target's blocks enter with their full size, because its free tail is given up once the
    // source's chunk takes over.
    int64_t used = int64_t(dst.total) + src->totalAlloc();

    dst = std::move(*src);
    EXPECT_EQ(dst.cur, srcCur);
    EXPECT_EQ(dst.avail, srcAvail);
    EXPECT_EQ(int64_t(dst.total), sum);
    EXPECT_EQ(dst.chunks, (std::vector<void *>{dstChunk, srcChunk0, srcChunk1}));
    EXPECT_EQ(dst.keepAlive.size(), 2u);
    EXPECT_EQ(dst.totalAlloc(), used);  // the rest of dst's old chunk counts as used
    EXPECT_EQ(src->cur, nullptr);
    EXPECT_EQ(src->avail, 0u);
    EXPECT_EQ(src->total, 0u);
    EXPECT_TRUE(src->chunks.empty());
    EXPECT_TRUE(src->keepAlive.empty());
    EXPECT_EQ(trackChunks.live - chunksLive, 2);

    delete src;
    EXPECT_EQ(trackChunks.live - chunksLive, 1);
    EXPECT_EQ(trackChunkBytes.live - bytesLive, sum);
    EXPECT_TRUE(log.empty());
    EXPECT_STREQ(mine, "mine");
    EXPECT_STREQ(theirs, "theirs");
    // Self-move must change nothing: without a guard, merging and then emptying the source would
    // lose the arena's own blocks.
    dst = std::move(dst);
    EXPECT_EQ(int64_t(dst.total), sum);
  }
  EXPECT_EQ(trackChunks.live, chunksLive);
  EXPECT_EQ(trackChunkBytes.live, bytesLive);
  // The source's kept objects were appended after the target's, so going last first destroys
  // "theirs" before "mine".
  EXPECT_EQ(log, (std::vector<std::string>{"theirs", "mine"}));
}

TEST(AllocTrackingMixin, CountsEveryConstructionAndAssignment)
{
  auto &t = AllocTrackingMixin<Widget>::tracker();
  EXPECT_EQ(std::string(t.name), typeid(Widget).name());
  t.clearCounters();
  ASSERT_EQ(t.live, 0);
  testing::internal::CaptureStderr();
  {
    std::vector<Widget> w;
    // Room for all elements up front. A reallocation would construct and destroy widgets of its
    // own and shift the expected counts.
    w.reserve(8);
    struct Op {
      char const *what;
      std::function<void()> run;
      Counts after;
    } ops[] = {
        {"construct", [&] { w.emplace_back(1); }, {1, 1, 0, 0, 0, 0}},
        {"copy-construct", [&] { w.push_back(w[0]); }, {2, 1, 1, 0, 0, 0}},
        {"move-construct", [&] { w.push_back(std::move(w[0])); }, {3, 1, 1, 1, 0, 0}},
        {"copy-assign", [&] { w[1] = w[2]; }, {3, 1, 2, 1, 1, 0}},
        {"move-assign", [&] { w[1] = std::move(w[2]); }, {3, 1, 3, 1, 1, 1}},
        {"destroy", [&] { w.pop_back(); }, {2, 1, 3, 1, 1, 1}},
    };
    for (auto &op : ops) {
      op.run();
      EXPECT_EQ(countsOf(t), op.after) << op.what;
    }
  }
  EXPECT_EQ(t.live, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A line has the short form "live / regular" while the other four counters are zero, and the long
// form as soon as one is not. The 3 copy-constructed here are one real copy and the two
// assignments. clearCounters() leaves live alone, since the five objects still exist.
TEST(AllocTracker, PrintedLinesAndClearCounters)
{
  auto &t = AllocTrackingMixin<Shown>::tracker();
  t.clearCounters();
  std::string const name = "chunkytest::Shown";
  {
    Shown a;
    EXPECT_EQ(statsLine(name), "  chunkytest::Shown : 1 / 1");
    Shown b(a);
    b = a;
    Shown c(std::move(b));
    c = std::move(a);
    Shown d, e;
    EXPECT_EQ(statsLine(name), "  chunkytest::Shown : 5 / 3 regular-constructed + 3 copy-constructed + "
                               "1 move-constructed + 1 copy-assigned + 1 move-assigned");
    t.clearCounters();
    EXPECT_EQ(statsLine(name), "  chunkytest::Shown : 5 / 0");
    Shown f(std::move(e));
    EXPECT_EQ(statsLine(name), "  chunkytest::Shown : 6 / 0 regular-constructed + 0 copy-constructed + "
                               "1 move-constructed + 0 copy-assigned + 0 move-assigned");
  }
  EXPECT_EQ(statsLine(name), "  chunkytest::Shown : 0 / 0 regular-constructed + 0 copy-constructed + "
                             "1 move-constructed + 0 copy-assigned + 0 move-assigned");
}

TEST(AllocTracker, TableOrderRawNamesAndDestroyedEntries)
{
  ChunkyAlloc keep;  // makes the arena trackers' numbers non-trivial
  keep.alloc(8, 100);
  std::string table = AllocTracker::fmtStats();
  EXPECT_EQ(table.rfind("Alloc:\n", 0), 0u);
  EXPECT_EQ(table.back(), '\n');
  // Names that do not demangle print raw.
  EXPECT_EQ(statsLine("chunks"),
            "  chunks : " + std::to_string(trackChunks.live) + " / " + std::to_string(trackChunks.regular));
  EXPECT_NE(statsLine("chunkBytes"), "");

  auto *first = new AllocTracker("zzFirstTracker");
  // A new tracker is appended to allTrackers, so its slot is the last one. Destroying it sets that
  // slot to null instead of removing it, so later trackers keep their positions and printing has
  // to skip the gap.
  size_t index = allTrackers->size() - 1;
  AllocTracker second("zzSecondTracker");
  second.live = -3;
  second.regular = 12;
  table = AllocTracker::fmtStats();
  // The newlines on both sides make the search match a whole line, so the long form would not
  // pass.
  size_t p1 = table.find("\n  zzFirstTracker : 0 / 0\n");
  size_t p2 = table.find("\n  zzSecondTracker : -3 / 12\n");
  ASSERT_NE(p1, std::string::npos) << table;
  ASSERT_NE(p2, std::string::npos) << table;
  EXPECT_LT(p1, p2);
  EXPECT_EQ((*allTrackers)[index], first);
  delete first;
  EXPECT_EQ((*allTrackers)[index], nullptr);
  EXPECT_EQ(statsLine("zzFirstTracker"), "");
  EXPECT_EQ(statsLine("zzSecondTracker"), "  zzSecondTracker : -3 / 12");

  testing::internal::CaptureStderr();
  AllocTracker_printStats();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), AllocTracker::fmtStats());
  std::ostringstream os;
  AllocTracker::printStats(os);
  EXPECT_EQ(os.str(), AllocTracker::fmtStats());
}

// A negative live is reported on stderr by destruction and by assignment, but is never corrected.
// Setting live to 0 while one object exists makes its destructor reach -1. Later the assignment
// reports -5 without changing it, and the two destructors report -6 and -7.
TEST(AllocTracker, NegativeCountsAreReportedAndKept)
{
  auto &t = AllocTrackingMixin<Neg>::tracker();
  t.clearCounters();
  testing::internal::CaptureStderr();
  {
    Neg gone;
    t.live = 0;  // as if one destruction too many had happened
  }
  EXPECT_EQ(t.live, -1);
  {
    Neg a, b;  // constructions print nothing
    t.live = -5;
    a = b;
    EXPECT_EQ(t.live, -5);
  }
  EXPECT_EQ(t.live, -7);
  // barf() prints the number it is given, here 42, next to the tracker's own totals, and does not
  // check the sign.
  t.barf(42);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "AllocTracker: negative alloc at -1 / 1 reg + 0 copy + 0 move\n"
            "AllocTracker: negative alloc at -5 / 3 reg + 1 copy + 0 move\n"
            "AllocTracker: negative alloc at -6 / 3 reg + 1 copy + 0 move\n"
            "AllocTracker: negative alloc at -7 / 3 reg + 1 copy + 0 move\n"
            "AllocTracker: negative alloc at 42 / 3 reg + 1 copy + 0 move\n");
  // clearCounters() does not touch live, so the -7 has to be reset by hand.
  t.live = 0;
}

TEST(AllocTracker, CountsStayExactAcrossThreads)
{
  auto &t = AllocTrackingMixin<Threaded>::tracker();
  t.clearCounters();
  int64_t bytesLive = trackChunkBytes.live, chunksLive = trackChunks.live;
  constexpr int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([] {
      // Each thread has its own arena; only the trackers are shared between threads.
      ChunkyAlloc arena;
      for (int r = 0; r < kRounds; r++) {
        Threaded a;
        Threaded b(a);
        a = b;
        arena.alloc(8, 24 + r % 40);
      }
    });
  }
  for (auto &th : threads) th.join();
  // A round makes one regular object, one copy and one assignment, which also counts as a copy.
  // With 8 * 20000 = 160000 rounds that gives 160000 regular, 320000 copy-constructed and 160000
  // copy-assigned. One lost update would break the equality.
  EXPECT_EQ(countsOf(t), (Counts{0, kThreads * kRounds, 2 * kThreads * kRounds, 0, kThreads * kRounds, 0}));
  EXPECT_EQ(trackChunkBytes.live, bytesLive);
  EXPECT_EQ(trackChunks.live, chunksLive);
}

}  // namespace
