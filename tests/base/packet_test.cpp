/*
 * Tests packet in memory: block sizes and growth, sharing with copy on write, typed fields in both
 * byte orders, nested packets, annotations, counters and errors. Copies share a reference-counted
 * block until one of them is written, while the read position and size belong to each packet.
 * Reads move rd_pos, and a read beyond the data raises an error that carries the missing amount.
 * The counters are shared by the whole process, so the exact numbers expected here hold only while
 * no other thread works on packets.
 */
#include <gtest/gtest.h>

#include "support/packet_checks.h"

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/packet.h"

namespace {

TEST(PacketStorage, EmptyPacketAndBlockSizes)
{
  packet e;
  EXPECT_EQ(e.size(), 0);
  EXPECT_EQ(e.remaining(), 0);
  // Even an empty packet owns a block of the smallest size.
  EXPECT_EQ(e.alloc(), 1000);
  EXPECT_NO_THROW(e.check_at_end());

  struct Case {
    long n, capacity;
  } cases[] = {{0, 1000}, {1, 1000}, {1000, 1000}, {1001, 2024}, {2024, 2024}, {2025, 3048}, {100000, 100328}};
  // Capacities are multiples of 1024 less 24. 1000 fits the first block and 1001 moves on to 2024,
  // while 100000 lands on 98 * 1024 - 24 = 100328.
  for (auto c : cases) {
    packet_contents *b = packet::alloc_contents(c.n);
    EXPECT_EQ(b->capacity, c.capacity) << c.n;
    // A fresh block starts with one reference, which belongs to the caller. decref gives it up and
    // sets the caller's pointer to null.
    EXPECT_EQ(b->refcnt.load(), 1);
    packet::decref(b);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(packet(c.n).alloc(), c.capacity) << c.n;
    Bytes data(size_t(c.n), 7);
    packet withData(data.data(), c.n);
    EXPECT_EQ(withData.alloc(), c.capacity);
    EXPECT_EQ(withData.size(), c.n);
    EXPECT_EQ(bytesOf(withData), data);
  }
  EXPECT_EQ(packet(std::string("abc")).as_string(), "abc");
}

TEST(PacketStorage, GrowthDoublesAndCopiesTheWholeCapacity)
{
  packet p;
  // Cleared after p was built, so the numbers below leave out its first block.
  packet::clear_stats();
  Bytes data(1001);
  for (size_t i = 0; i < data.size(); i++) data[i] = (unsigned char)(i * 7);
  p.add_bytes(data.data(), long(data.size()));
  // Doubling 1000 asks for 2000 bytes, which the block size rounds up to 2024.
  EXPECT_EQ(p.alloc(), 2024);
  EXPECT_EQ(packet::expand_count.load(), 1);
  EXPECT_EQ(packet::alloc_count.load(), 1);
  EXPECT_EQ(packet::free_count.load(), 1);
  // The whole old capacity is copied even though the packet was still empty.
  EXPECT_EQ(packet::copy_bytes_count.load(), 1000);
  EXPECT_EQ(bytesOf(p), data);

  // Beyond twice the capacity the need itself is taken.
  packet q;
  Bytes big(5000, 1);
  q.add_bytes(big.data(), long(big.size()));
  EXPECT_EQ(q.alloc(), 5096);
  // Fills the block to its last byte, 5000 + 96 = 5096, which must not trigger growth yet.
  q.add_bytes(big.data(), 96);
  EXPECT_EQ(q.alloc(), 5096);
  q.add_le_uint8(2);  // doubles: 10192 wanted, block 10240
  EXPECT_EQ(q.alloc(), 10216);
  EXPECT_EQ(q.size(), 5097);
}

TEST(PacketStorage, ReserveLimits)
{
  packet p;
  p.add_le_uint32(5);
  // 2^30 is already refused for growth, a lower limit than the one for allocating a block
  // directly.
  EXPECT_EQ(errorOf<std::runtime_error>([&] { p.reserve_full(1073741824); }), "packet::reserve too large (1073741824)");
  EXPECT_EQ(errorOf<std::runtime_error>([&] { p.resize(1L << 30); }), "packet::reserve too large (1073741824)");
  // A refused request must leave size, block and contents as they were.
  EXPECT_EQ(p.size(), 4);
  EXPECT_EQ(p.alloc(), 1000);
  EXPECT_EQ(p.get_le_uint32(), 5u);
  // Blocks of 2^31 bytes or more are refused before anything is allocated.
  EXPECT_EQ(errorOf<std::runtime_error>([] { packet q(1L << 31); }), "packet::alloc too large (2147483648)");
  // One byte past the limit: max_capacity is 2^31 - 24 = 2147483624.
  EXPECT_EQ(errorOf<std::runtime_error>([] { packet::alloc_contents(packet::max_capacity + 1); }),
            "packet::alloc too large (2147483625)");
}

TEST(PacketStorage, CopyOnWriteKeepsCopiesApart)
{
  packet a;
  a.add_bytes("hello", 5);
  packet::clear_stats();
  packet b(a);
  // Copying a packet takes a reference and copies no bytes.
  EXPECT_EQ(a.contents, b.contents);
  EXPECT_EQ(a.contents->refcnt.load(), 2);
  EXPECT_EQ(packet::incref_count.load(), 1);

  // A small write to the copy takes a private block of the same capacity.
  b.add_bytes("!", 1);
  EXPECT_EQ(packet::cow_count.load(), 1);
  // Separating from a shared block counts as cow and not as expand, because the capacity stays the
  // same.
  EXPECT_EQ(packet::expand_count.load(), 0);
  EXPECT_NE(a.contents, b.contents);
  EXPECT_EQ(b.alloc(), a.alloc());
  EXPECT_EQ(a.as_string(), "hello");
  EXPECT_EQ(b.as_string(), "hello!");

  // And the other way round: the original written, the copy undisturbed.
  packet c(a);
  a.add_bytes(" world", 6);
  EXPECT_EQ(a.as_string(), "hello world");
  EXPECT_EQ(c.as_string(), "hello");

  // In-place writes go through make_mutable or resize.
  packet d(c);
  // Comes before the indexed write, so that 'J' lands in a block of d's own and not in the one
  // shared with c.
  d.make_mutable();
  d[0] = 'J';
  EXPECT_EQ(d.as_string(), "Jello");
  EXPECT_EQ(c.as_string(), "hello");
  packet e(c);
  // Even shrinking gives e a private block, which makes the write after it harmless to c.
  e.resize(2);
  e[1] = 'a';
  EXPECT_EQ(e.as_string(), "ha");
  EXPECT_EQ(c.as_string(), "hello");
  // a, d and e have each moved to their own block, so c is the sole owner again.
  EXPECT_EQ(c.contents->refcnt.load(), 1);

  // A sole owner writes in place.
  packet::clear_stats();
  unsigned char const *before = c.ptr();
  c.add_le_uint8('!');
  c.make_mutable();
  EXPECT_EQ(c.ptr(), before);
  EXPECT_EQ(packet::cow_count.load(), 0);

  // clear keeps the block, shared or not.
  packet f(c);
  f.clear();
  // clear resets the lengths and gives up no block. Because f still shares it, a later append to f
  // has to copy first.
  EXPECT_EQ(f.contents, c.contents);
  EXPECT_EQ(f.size(), 0);
  EXPECT_EQ(c.as_string(), "hello!");
}

// Eight threads copy, write and drop packets that share one block, to show that counting
// references and separating blocks hold up under concurrency.
TEST(PacketStorage, SharedBlocksAcrossThreads)
{
  packet base;
  for (int i = 0; i < 100; i++) base.add_le_uint32(uint32_t(i));
  Bytes baseBytes = bytesOf(base);
  constexpr int kThreads = 8;
  // Sized before the threads start, so each of them assigns to its own element and no lock is
  // needed.
  std::vector<packet> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; round++) {
        packet mine(base);
        packet other = mine;
        mine.add_le_uint32(uint32_t(t));
        if (round == 199) results[size_t(t)] = mine;
        // other still shares the block of base, so the append to mine must not change its 400
        // bytes. A failure ends the process at once.
        if (other.size() != 400) abort();
      }
    });
  }
  // The joins must come before results and the counts are read.
  for (auto &th : threads) th.join();
  EXPECT_EQ(bytesOf(base), baseBytes);
  // A lost or doubled count update in one of the threads would leave a number other than 1.
  EXPECT_EQ(base.contents->refcnt.load(), 1);
  for (int t = 0; t < kThreads; t++) {
    packet &r = results[size_t(t)];
    EXPECT_EQ(r.size(), 404);
    r.get_skip(400);
    EXPECT_EQ(r.get_le_uint32(), uint32_t(t));
    EXPECT_EQ(r.contents->refcnt.load(), 1);
  }
}

TEST(PacketStorage, AppendFromOwnBytesWhileGrowing)
{
  packet p;
  Bytes data(1000);
  for (size_t i = 0; i < data.size(); i++) data[i] = (unsigned char)i;
  // Fills the first block exactly, so that the append after it is forced to grow.
  p.add_bytes(data.data(), 1000);
  p.add_bytes(p.ptr(), 1000);  // the source block is replaced while copying
  ASSERT_EQ(p.size(), 2000);
  EXPECT_EQ(0, memcmp(p.ptr() + 1000, data.data(), 1000));
  // The source is the packet itself again, this time without growth: the first bytes 0, 1, 2
  // arrive as 2, 1, 0 at positions 2000 to 2002.
  p.add_reversed(p.ptr(), 3);
  EXPECT_EQ(p.size(), 2003);
  EXPECT_EQ(p[2000], 2);
  EXPECT_EQ(p[2002], 0);
}

TEST(PacketFields, EncodingsAndReadBack)
{
  // add writes a value, bytes is its exact encoding, and check reads it back from the same packet.
  struct Case {
    char const *name;
    std::function<void(packet &)> add;
    Bytes bytes;
    std::function<void(packet &)> check;
  };
  // Integers wider than their field lose the high bits: 0x1FE is stored as 0xFE. Signed 24-bit
  // reads extend bit 23, so 0xFFFFFE gives -2 while 0x7FFFFF stays positive. For get_bool the
  // nonzero byte 2 counts as true.
  std::vector<Case> cases = {
      {"be8", [](packet &p) { p.add_be_uint8(0x1FE); }, {0xFE},
       [](packet &p) { EXPECT_EQ(p.get_be_uint8(), 0xFE); }},
      {"le8 signed", [](packet &p) { p.add_le_uint8(0x80); }, {0x80},
       [](packet &p) { EXPECT_EQ(p.get_le_int8(), -128); }},
      {"char", [](packet &p) { p.add_le_uint8(0xFF); }, {0xFF}, [](packet &p) { EXPECT_EQ(p.get_char(), char(-1)); }},
      {"bool", [](packet &p) { p.add_le_uint8(2); }, {0x02}, [](packet &p) { EXPECT_TRUE(p.get_bool()); }},
      {"be16", [](packet &p) { p.add_be_uint16(0xFFFE); }, {0xFF, 0xFE},
       [](packet &p) { EXPECT_EQ(p.get_be_int16(), -2); }},
      {"le16", [](packet &p) { p.add_le_uint16(0x1234); }, {0x34, 0x12},
       [](packet &p) { EXPECT_EQ(p.get_le_uint16(), 0x1234); }},
      {"be24", [](packet &p) { p.add_be_uint24(0x123456); }, {0x12, 0x34, 0x56},
       [](packet &p) { EXPECT_EQ(p.get_be_uint24(), 0x123456u); }},
      {"be24 signed", [](packet &p) { p.add_be_uint24(0xFFFFFE); }, {0xFF, 0xFF, 0xFE},
       [](packet &p) { EXPECT_EQ(p.get_be_int24(), -2); }},
      {"le24 signed", [](packet &p) { p.add_le_uint24(0xFFFFFE); }, {0xFE, 0xFF, 0xFF},
       [](packet &p) { EXPECT_EQ(p.get_le_int24(), -2); }},
      {"le24 positive", [](packet &p) { p.add_le_uint24(0x7FFFFF); }, {0xFF, 0xFF, 0x7F},
       [](packet &p) { EXPECT_EQ(p.get_le_int24(), 0x7FFFFF); }},
      {"be32", [](packet &p) { p.add_be_uint32(0x01020304); }, {1, 2, 3, 4},
       [](packet &p) { EXPECT_EQ(p.get_be_uint32(), 0x01020304u); }},
      {"le32 signed", [](packet &p) { p.add_le_uint32(uint32_t(-3)); }, {0xFD, 0xFF, 0xFF, 0xFF},
       [](packet &p) { EXPECT_EQ(p.get_le_int32(), -3); }},
      {"be64", [](packet &p) { p.add_be_uint64(0x0102030405060708ull); }, {1, 2, 3, 4, 5, 6, 7, 8},
       [](packet &p) { EXPECT_EQ(p.get_be_uint64(), 0x0102030405060708ull); }},
      {"le64 signed", [](packet &p) { p.add_le_uint64(uint64_t(-2)); },
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, [](packet &p) { EXPECT_EQ(p.get_le_int64(), -2); }},
      {"be float", [](packet &p) { p.add_be_float(1.0f); }, {0x3F, 0x80, 0, 0},
       [](packet &p) { EXPECT_EQ(p.get_be_float(), 1.0f); }},
      {"le float", [](packet &p) { p.add_le_float(-2.5f); }, {0, 0, 0x20, 0xC0},
       [](packet &p) { EXPECT_EQ(p.get_le_float(), -2.5f); }},
      {"be double", [](packet &p) { p.add_be_double(1.0); }, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
       [](packet &p) { EXPECT_EQ(p.get_be_double(), 1.0); }},
      {"le double", [](packet &p) { p.add_le_double(0.1); }, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F},
       [](packet &p) { EXPECT_EQ(p.get_le_double(), 0.1); }},
      {"reversed", [](packet &p) { p.add_reversed(Bytes{1, 2, 3}.data(), 3); }, {3, 2, 1},
       [](packet &p) {
         unsigned char out[3];
         // Reading reversed undoes the reversed write, so the original order returns.
         p.get_reversed(out, 3);
         EXPECT_EQ(Bytes(out, out + 3), (Bytes{1, 2, 3}));
       }},
      {"len8", [](packet &p) { p.add_len8_string("ab"); }, {2, 'a', 'b'},
       [](packet &p) { EXPECT_EQ(p.get_len8_string(), "ab"); }},
      {"typetag", [](packet &p) { p.add_literal_typetag("S32"); }, {3, 'S', '3', '2'},
       [](packet &p) { EXPECT_EQ(p.get_len8_string(), "S32"); }},
      {"nl", [](packet &p) { p.add_nl_string("ab"); p.add_nl_string(std::string("c")); }, {'a', 'b', 10, 'c', 10},
       [](packet &p) {
         // The newline ends the string and is consumed, but is not part of the result.
         EXPECT_EQ(p.get_nl_string(), "ab");
         EXPECT_EQ(p.get_nl_string(), "c");
       }},
      {"remainder", [](packet &p) { p.add_remainder_string("xyz"); }, {'x', 'y', 'z'},
       [](packet &p) { EXPECT_EQ(p.get_remainder_string(), "xyz"); }},
      {"fixed", [](packet &p) { p.add_bytes("abcd", 4); }, {'a', 'b', 'c', 'd'},
       [](packet &p) {
         EXPECT_EQ(p.get_string(3), "abc");
         unsigned char c;
         EXPECT_TRUE(p.get_test(&c, 1));
         EXPECT_EQ(c, 'd');
       }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    packet p;
    c.add(p);
    EXPECT_EQ(bytesOf(p), c.bytes);
    c.check(p);
    // Also proves that each reader consumed exactly what its writer added.
    EXPECT_NO_THROW(p.check_at_end());
  }

  // The two length prefixes are big-endian, two and four bytes wide, unlike the little-endian
  // length of a nested packet.
  packet s = packetOf({0, 3, 'a', 'b', 'c', 0, 0, 0, 2, 'x', 'y'});
  EXPECT_EQ(s.get_lenbe16_string(), "abc");
  EXPECT_EQ(s.get_lenbe32_string(), "xy");
  EXPECT_NO_THROW(s.check_at_end());
  // At the end of the data these two give an empty string instead of raising an error.
  EXPECT_EQ(s.get_nl_string(), "");
  EXPECT_EQ(s.get_remainder_string(), "");
}

// Each row states by how many bytes a read falls short and where rd_pos stands afterwards, since
// callers can see both after catching the error.
TEST(PacketFields, OverrunAmountsAndWhatIsConsumed)
{
  struct Case {
    char const *name;
    Bytes data;
    std::function<void(packet &)> read;
    int32_t amount;
    long rdAfter;
  };
  // Most fixed-size reads check the full width first and consume nothing: a u32 with 3 bytes left
  // lacks 1. Big-endian floating-point and reversed reads go byte by byte, so they use up what is
  // there and report 1. A length prefix stays consumed when its body is short: 5 announced with 2
  // left lacks 3, at position 1.
  std::vector<Case> cases = {
      {"u32 with 3 left", {1, 2, 3}, [](packet &p) { p.get_le_uint32(); }, 1, 0},
      {"be u64 with 3 left", {1, 2, 3}, [](packet &p) { p.get_be_int64(); }, 5, 0},
      {"le double with 5 left", {1, 2, 3, 4, 5}, [](packet &p) { p.get_le_double(); }, 3, 0},
      {"be double with 5 left", {1, 2, 3, 4, 5}, [](packet &p) { p.get_be_double(); }, 1, 5},
      {"be float with 1 left", {1}, [](packet &p) { p.get_be_float(); }, 1, 1},
      {"reversed with 2 of 4", {1, 2}, [](packet &p) { unsigned char o[4]; p.get_reversed(o, 4); }, 1, 2},
      {"u8 at end", {}, [](packet &p) { p.get_le_uint8(); }, 1, 0},
      {"len8 body short", {5, 'a', 'b'}, [](packet &p) { p.get_len8_string(); }, 3, 1},
      {"len8 at end", {}, [](packet &p) { p.get_len8_string(); }, 1, 0},
      {"lenbe16 with 1 left", {0}, [](packet &p) { p.get_lenbe16_string(); }, 1, 0},
      {"lenbe16 body short", {0, 4, 'a'}, [](packet &p) { p.get_lenbe16_string(); }, 3, 2},
      {"lenbe32 with 3 left", {0, 0, 0}, [](packet &p) { p.get_lenbe32_string(); }, 1, 0},
      {"string(4) with 2", {'a', 'b'}, [](packet &p) { p.get_string(4); }, 2, 0},
      {"bytes(3) with 2", {'a', 'b'}, [](packet &p) { unsigned char o[3]; p.get_bytes(o, 3); }, 1, 0},
      // Lengths from the packet are compared unsigned against what is left.
      {"lenbe32 huge", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, [](packet &p) { p.get_lenbe32_string(); }, INT32_MAX, 4},
      {"lenbe32 2^31", {0x80, 0, 0, 0, 'a'}, [](packet &p) { p.get_lenbe32_string(); }, INT32_MAX, 4},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    packet p = packetOf(c.data);
    std::string msg;
    EXPECT_EQ(overrunOf([&] { c.read(p); }, &msg), c.amount);
    EXPECT_EQ(msg, "Packet rd overrun by " + std::to_string(c.amount));
    EXPECT_EQ(p.rd_pos, c.rdAfter);
  }

  packet t = packetOf({1, 2});
  unsigned char out[3] = {9, 9, 9};
  // get_test reports a short packet by its return value, and leaves both the position and the
  // output buffer untouched. A negative count is refused the same way.
  EXPECT_FALSE(t.get_test(out, 3));
  EXPECT_EQ(t.rd_pos, 0);
  EXPECT_EQ(out[0], 9);
  EXPECT_FALSE(t.get_test(out, -1));
}

TEST(PacketFields, CheckAtEndAndSkip)
{
  packet p = packetOf({1, 2, 3});
  std::string msg;
  // The amount is the read position less the size, 0 - 3 = -3. A negative amount makes the message
  // say "underrun".
  EXPECT_EQ(overrunOf([&] { p.check_at_end(); }, &msg), -3);
  EXPECT_EQ(msg, "Packet rd underrun by 3");
  // Skipping past the end is allowed and shows up at the next check or read.
  p.get_skip(5);
  EXPECT_EQ(p.rd_pos, 5);
  EXPECT_EQ(overrunOf([&] { p.check_at_end(); }, &msg), 2);
  EXPECT_EQ(msg, "Packet rd overrun by 2");
  // Past the end, readers raise and the unread-bytes views are empty.
  EXPECT_EQ(overrunOf([&] { p.get_le_uint8(); }), 3);
  EXPECT_EQ(p.as_string(), "");
  EXPECT_EQ(p.get_remainder().size(), 0);
  EXPECT_EQ(p.get_nl_string(), "");
  packet outer;
  outer.add_pkt(p);
  // With nothing left to read, the nested packet is a zero length and no body, not a negative
  // count.
  EXPECT_EQ(bytesOf(outer), (Bytes{0, 0, 0, 0}));
  // Skipping back before the start is refused.
  p.rewind();
  p.get_skip(2);
  // Position 2 less 3 would be -1, which is the reported amount. The position stays at 2.
  EXPECT_EQ(overrunOf([&] { p.get_skip(-3); }, &msg), -1);
  EXPECT_EQ(p.rd_pos, 2);
  p.get_skip(-2);
  EXPECT_EQ(p.rd_pos, 0);
}

TEST(PacketFields, LengthLimitsOnAppend)
{
  packet p;
  // 255 is the longest text that a one-byte length can describe.
  p.add_len8_string(std::string(255, 'x'));
  EXPECT_EQ(p.size(), 256);
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(errorOf<std::runtime_error>([&] { p.add_len8_string(std::string(256, 'x')); }), "string too long");
  EXPECT_EQ(p.size(), 256);
  // The limit for a type tag is 254, one below that of add_len8_string. The size becomes 256 + 1 +
  // 254 = 511.
  p.add_literal_typetag(std::string(254, 't').c_str());
  EXPECT_EQ(p.size(), 511);
  EXPECT_EQ(errorOf<std::runtime_error>([&] { p.add_literal_typetag(std::string(255, 't').c_str()); }),
            "add_literal_typetag: tag too long (len=255)");
  // The length is checked before the first byte is added, so a refused tag leaves no stray prefix.
  EXPECT_EQ(p.size(), 511);
  EXPECT_EQ(p.get_len8_string(), std::string(255, 'x'));
  EXPECT_EQ(p.get_len8_string(), std::string(254, 't'));
}

TEST(PacketNested, AddAndGetPkt)
{
  packet inner = packetOf({1, 2, 3, 4, 5, 6});
  inner.get_skip(2);
  packet outer;
  // Stores a four-byte little-endian length and the unread bytes, and leaves the position of inner
  // alone.
  outer.add_pkt(inner);
  EXPECT_EQ(bytesOf(outer), (Bytes{4, 0, 0, 0, 3, 4, 5, 6}));
  EXPECT_EQ(inner.rd_pos, 2);
  outer.add_le_uint8(0xAA);

  packet::clear_stats();
  // The result is a window on the same block, costing one reference and no allocation. It starts
  // at position 4, after the length, and ends at 8, while outer moves on to 8.
  packet sub = outer.get_pkt();
  EXPECT_EQ(packet::incref_count.load(), 1);
  EXPECT_EQ(packet::alloc_count.load(), 0);
  EXPECT_EQ(sub.contents, outer.contents);
  EXPECT_EQ(sub.remaining(), 4);
  EXPECT_EQ(sub.rd_pos, 4);
  EXPECT_EQ(outer.rd_pos, 8);
  EXPECT_EQ(sub.get_le_uint32(), 0x06050403u);
  // The window ends before 0xAA, although that byte lies in the shared block.
  EXPECT_NO_THROW(sub.check_at_end());
  EXPECT_EQ(outer.get_le_uint8(), 0xAA);

  // Writing to the sub-packet leaves the outer bytes alone.
  sub.add_le_uint8(0x77);
  EXPECT_NE(sub.contents, outer.contents);
  EXPECT_EQ(outer[8], 0xAA);
  EXPECT_EQ(sub[8], 0x77);

  // A packet nested into itself.
  packet self = packetOf({9, 8});
  self.add_pkt(self);
  EXPECT_EQ(bytesOf(self), (Bytes{9, 8, 2, 0, 0, 0, 9, 8}));
}

// A nested length larger than the remaining data is refused, and the needed and present byte
// counts are printed to standard output besides the error.
TEST(PacketNested, GetPktRefusesLengthsBeyondTheData)
{
  struct Case {
    Bytes data;
    int32_t amount;
    char const *printed;
  } cases[] = {
      {{3, 0, 0, 0, 'a'}, 2, "packet_rd_overrun_err needed=3 had=1\n"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}, INT32_MAX, "packet_rd_overrun_err needed=4294967295 had=2\n"},
      {{0, 0, 0, 0x80}, INT32_MAX, "packet_rd_overrun_err needed=2147483648 had=0\n"},
  };
  // Needed 3 with 1 present gives an amount of 2. The printed count keeps the unsigned length,
  // while the amount is capped at INT32_MAX. The length itself stays consumed, hence position 4.
  for (auto &c : cases) {
    packet p = packetOf(c.data);
    testing::internal::CaptureStdout();
    int32_t amount = overrunOf([&] { p.get_pkt(); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(amount, c.amount);
    EXPECT_EQ(p.rd_pos, 4);
  }
  // Here the length field itself is incomplete, so nothing is consumed.
  packet shortLen = packetOf({1, 0, 0});
  EXPECT_EQ(overrunOf([&] { shortLen.get_pkt(); }), 1);
  EXPECT_EQ(shortLen.rd_pos, 0);
}

TEST(PacketViews, AsStringRemainderAndEquality)
{
  packet p = packetOf({'a', 'b', 'c', 'd', 'e'});
  p.get_skip(2);
  EXPECT_EQ(p.as_string(), "cde");
  EXPECT_EQ(p.rd_pos, 2);
  // Unlike get_pkt, this copies the unread bytes into a new block and does not move the position
  // of p.
  packet r = p.get_remainder();
  EXPECT_NE(r.contents, p.contents);
  EXPECT_EQ(r.as_string(), "cde");
  EXPECT_EQ(r.alloc(), 1000);
  EXPECT_EQ(p.rd_pos, 2);
  EXPECT_EQ(p.size(), 5);
  EXPECT_EQ(p.size_bits(), 40);
  // A kilobit is counted here as 1024 bits.
  EXPECT_FLOAT_EQ(p.size_kbits(), 40.0f / 1024.0f);
  EXPECT_EQ(p.end() - p.begin(), 5);
  EXPECT_EQ(p.rd_ptr() - p.ptr(), 2);

  Bytes big(3000, 5);
  packet bp(big.data(), 3000);
  EXPECT_EQ(bp.get_remainder().alloc(), 3048);

  packet q = packetOf({'a', 'b', 'c', 'd', 'e'});
  q.annotation("k") = "v";
  // Equality looks at the whole contents: p has a read position of 2 and q an annotation, and
  // neither matters.
  EXPECT_TRUE(p == q);
  EXPECT_FALSE(p == packetOf({'a', 'b', 'c', 'd', 'x'}));
  EXPECT_FALSE(p == packetOf({'a', 'b', 'c', 'd'}));
}

TEST(PacketAnnotations, SharedByCopiesAndSelfAssignment)
{
  packet a;
  // The const form gives an empty string for a missing key and creates no map. The non-const form
  // creates what it needs, so a lookup through it can change the packet.
  EXPECT_EQ(static_cast<packet const &>(a).annotation("x"), "");
  EXPECT_EQ(a.annotations, nullptr);
  EXPECT_FALSE(a.has_annotation("x"));
  packet b(a);
  a.annotation("x") = "1";
  EXPECT_FALSE(b.has_annotation("x"));  // b was copied before the map existed

  packet c(a);
  c.annotation("y") = "2";
  // Both packets use one map, so a note set through the copy appears in the original.
  EXPECT_EQ(static_cast<packet const &>(a).annotation("y"), "2");
  EXPECT_TRUE(a.has_annotation("y"));
  c.add_le_uint8(1);  // writing the bytes does not split the map
  c.annotation("z") = "3";
  EXPECT_TRUE(a.has_annotation("z"));

  a.add_bytes("abc", 3);
  a.get_skip(1);
  packet &alias = a;
  // Assigning a packet to itself must not release its block before taking it again, as a holds the
  // sole reference.
  a = alias;
  EXPECT_EQ(a.as_string(), "bc");
  EXPECT_EQ(a.rd_pos, 1);
  EXPECT_EQ(static_cast<packet const &>(a).annotation("x"), "1");
  EXPECT_EQ(a.contents->refcnt.load(), 1);
  // The two holders of the map are a and c, since b was copied too early to share it.
  EXPECT_EQ(a.annotations->refcnt.load(), 2);

  b = a;
  EXPECT_EQ(b.contents, a.contents);
  EXPECT_EQ(a.annotations->refcnt.load(), 3);
  // Assigning an empty packet drops b's references to both the block and the map.
  b = packet();
  EXPECT_EQ(a.contents->refcnt.load(), 1);
  EXPECT_EQ(a.annotations->refcnt.load(), 2);
}

TEST(PacketStats, RunTestAndCounters)
{
  // One allocation and one added reference with none dropped: the text describes the state while
  // both references are still held.
  EXPECT_EQ(packet::run_test(0),
            "incref_count=1\ndecref_count=0\nalloc_count=1\nfree_count=0\ncow_count=0\nexpand_count=0\n"
            "copy_bytes_count=0\n");
  EXPECT_EQ(errorOf<std::runtime_error>([] { packet::run_test(1); }), "No such test");

  // a allocates a block, b adds a reference, and the write to b allocates a second block, copies
  // 1000 bytes and drops one reference. The end of the scope drops two more, which makes three and
  // frees both blocks.
  packet::clear_stats();
  {
    packet a;
    packet b(a);
    b.add_le_uint8(1);
  }
  EXPECT_EQ(packet::stats_str(),
            "incref_count=1\ndecref_count=3\nalloc_count=2\nfree_count=2\ncow_count=1\nexpand_count=0\n"
            "copy_bytes_count=1000\n");
}

TEST(PacketErrors, MessagesAndTypes)
{
  packet_rd_overrun_err over(4);
  EXPECT_STREQ(over.what(), "Packet rd overrun by 4");
  // A handler for the standard base type must get the same text.
  std::overflow_error const &asOverflow = over;
  EXPECT_STREQ(asOverflow.what(), "Packet rd overrun by 4");
  // Just a positive amount is called an overrun, so zero reads as "underrun by 0".
  EXPECT_STREQ(packet_rd_overrun_err(0).what(), "Packet rd underrun by 0");
  EXPECT_STREQ(packet_wr_overrun_err(7).what(), "Packet wr overrun by 7");
  packet_rd_type_err te("S32", "U32");
  std::invalid_argument const &asInvalid = te;
  EXPECT_STREQ(asInvalid.what(), "Packet rd type error(expected S32, got U32)");
  EXPECT_EQ(te.expected, "S32");
  EXPECT_EQ(te.got, "U32");

  packet p;
  EXPECT_THROW(p.add_bytes("x", -1), std::runtime_error);
  // std::overflow_error derives from std::runtime_error, so an overrun error would satisfy this
  // check as well.
  EXPECT_THROW(p.get_string(-1), std::runtime_error);
  EXPECT_EQ(p.size(), 0);
}

}  // namespace
