/*
 * Checks the byte layout of typed values in a packet and how reading them back succeeds or fails.
 * Values are written untagged with add or behind a type tag with add_checked. Reads move rd_pos
 * forward even when they fail part way, so a test that reads the same bytes twice rewinds in
 * between. The failure tests build packets by hand and look at the missing byte count or error
 * text, at rd_pos, and at whether the target kept its old value.
 */
#include <gtest/gtest.h>

#include "support/packet_checks.h"

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/packet_typed.h"

namespace {

Bytes concat(Bytes a, Bytes const &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds the expected tag: one length byte, then the characters without a terminator, so "S32"
// gives 3, 'S', '3', '2'.
Bytes tagBytes(std::string const &tag)
{
  Bytes b(tag.size() + 1);
  b[0] = (unsigned char)tag.size();
  for (size_t i = 0; i < tag.size(); i++) b[i + 1] = (unsigned char)tag[i];
  return b;
}



// Writes v tagged, checks the stored bytes, reads it back checked and compat, and untagged.
template <typename T>
void roundTrip(T const &v, std::string const &tag, Bytes const &value)
{
  SCOPED_TRACE(tag);
  EXPECT_EQ(packetio::packet_get_typetag(v), tag);
  packet p;
  p.add_checked(v);
  EXPECT_EQ(bytesOf(p), concat(tagBytes(tag), value));
  EXPECT_EQ(p.fget_checked<T>(), v);
  EXPECT_NO_THROW(p.check_at_end());
  p.rewind();
  EXPECT_EQ(p.fget_compat<T>(), v);
  EXPECT_NO_THROW(p.check_at_end());

  packet u;
  u.add(v);
  EXPECT_EQ(bytesOf(u), value);
  T back{};
  u.get(back);
  EXPECT_EQ(back, v);
  EXPECT_NO_THROW(u.check_at_end());
}

TEST(PacketTyped, TagsAndValueEncodings)
{
  // Numbers are stored low byte first at their full width: -2 as a short is 0xFFFE, hence FE FF.
  roundTrip<signed char>(-2, "S8", {0xFE});
  roundTrip<char>('z', "char", {'z'});
  roundTrip<unsigned char>(200, "U8", {200});
  roundTrip<short>(-2, "S16", {0xFE, 0xFF});
  roundTrip<unsigned short>(0x1234, "U16", {0x34, 0x12});
  roundTrip<int>(-2, "S32", {0xFE, 0xFF, 0xFF, 0xFF});
  roundTrip<unsigned int>(0x01020304u, "U32", {4, 3, 2, 1});
  roundTrip<long long>(-2, "S64", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  roundTrip<unsigned long long>(0x0102030405060708ull, "U64", {8, 7, 6, 5, 4, 3, 2, 1});
  roundTrip<float>(-2.5f, "float", {0, 0, 0x20, 0xC0});
  roundTrip<double>(1.0, "double", {0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
  roundTrip<bool>(true, "bool", {1});
  roundTrip<bool>(false, "bool", {0});
  roundTrip<std::string>("abc", "string", {3, 'a', 'b', 'c'});
  roundTrip<std::complex<double>>({1.0, -2.0}, "cx_double",
                                  {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0xC0});
  // A four-byte element count comes first, then each string with its own length byte, so the empty
  // string still takes one byte.
  roundTrip<std::vector<std::string>>({"a", ""}, "vector:1< string >", {2, 0, 0, 0, 1, 'a', 0});
  roundTrip<std::vector<double>>({2.0}, "vector:1< double >", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40});
  // The initializer names b before a, but std::map iterates in key order, so the bytes hold a
  // first.
  roundTrip<std::map<std::string, std::string>>({{"b", "2"}, {"a", "1"}}, "map:1< string, string >",
                                                {2, 0, 0, 0, 1, 'a', 1, '1', 1, 'b', 1, '2'});

  // The two examples of the tagged layout.
  packet p;
  p.add_checked(-2);
  EXPECT_EQ(bytesOf(p), (Bytes{0x03, 0x53, 0x33, 0x32, 0xFE, 0xFF, 0xFF, 0xFF}));
  packet s;
  s.add_checked(std::string("abc"));
  EXPECT_EQ(bytesOf(s), (Bytes{0x06, 0x73, 0x74, 0x72, 0x69, 0x6E, 0x67, 0x03, 0x61, 0x62, 0x63}));
}

TEST(PacketTyped, TimevalAndBool)
{
  timeval tv{5, 7};
  packet p;
  p.add(tv);
  // Eight bytes of seconds, four of microseconds at offset 8 and four of padding make 16; the
  // comparison below stops before the padding.
  ASSERT_EQ(p.size(), 16);
  EXPECT_EQ(Bytes(p.ptr(), p.ptr() + 12), (Bytes{5, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0}));
  p.add_checked(tv);
  p[12] = 0x55;  // padding is ignored on reading
  timeval back{};
  p.get(back);
  EXPECT_EQ(back.tv_sec, 5);
  EXPECT_EQ(back.tv_usec, 7);
  timeval t2 = p.fget_checked<timeval>();
  EXPECT_EQ(t2.tv_sec, 5);
  EXPECT_NO_THROW(p.check_at_end());

  // 16 bytes are checked at once: with 15 nothing is consumed.
  packet shortTv = packetOf(Bytes(15, 1));
  timeval untouched{9, 9};
  EXPECT_EQ(overrunOf([&] { shortTv.get(untouched); }), 1);
  EXPECT_EQ(shortTv.rd_pos, 0);
  EXPECT_EQ(untouched.tv_sec, 9);

  packet b = packetOf({2});
  EXPECT_TRUE(b.fget<bool>());
}

TEST(PacketTyped, StringEncodingLengths)
{
  // prefix is the expected length field. Up to 254 one byte holds the length; from 255 on, 0xFF is
  // followed by four length bytes, low first. 300 is 0x12C, giving FF 2C 01 00 00. Length 255
  // needs the long form because 0xFF is the marker.
  struct Case {
    size_t len;
    Bytes prefix;
  } cases[] = {
      {0, {0}}, {254, {0xFE}}, {255, {0xFF, 0xFF, 0, 0, 0}}, {300, {0xFF, 0x2C, 0x01, 0, 0}}, {70000, {0xFF, 0x70, 0x11, 1, 0}},
  };
  for (auto &c : cases) {
    std::string s(c.len, 'q');
    packet p;
    p.add(s);
    EXPECT_EQ(p.size(), long(c.prefix.size() + c.len));
    EXPECT_EQ(Bytes(p.ptr(), p.ptr() + c.prefix.size()), c.prefix) << c.len;
    EXPECT_EQ(p.fget<std::string>(), s);
    EXPECT_NO_THROW(p.check_at_end());
  }

  // C strings: null is the empty string; the reader hands out a malloc'd copy.
  packet c;
  c.add(static_cast<char const *>(nullptr));
  c.add("hi");
  EXPECT_EQ(bytesOf(c), (Bytes{0, 2, 'h', 'i'}));
  char *out = nullptr;
  c.get(out);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "");
  free(out);
  c.get(out);
  EXPECT_STREQ(out, "hi");
  free(out);
}

TEST(PacketTyped, StringReadFailures)
{
  // amount is how many bytes were missing and rdAfter is where the failed read stopped. In the
  // second row the marker is consumed, four length bytes are wanted and two are left: short by 2
  // at position 1. In the fourth the length is 300 with one body byte there: short by 299 at
  // position 5.
  struct Case {
    char const *name;
    Bytes data;
    int32_t amount;
    long rdAfter;
  } cases[] = {
      {"empty", {}, 1, 0},
      {"0xFF then 2 bytes", {0xFF, 1, 0}, 2, 1},
      {"body short", {4, 'a', 'b'}, 2, 1},
      {"long body short", {0xFF, 0x2C, 1, 0, 0, 'a'}, 299, 5},
      // A length taken from the packet is checked against the bytes left before any allocation.
      {"limit length, no body", {0xFF, 0xFE, 0xFF, 0xFF, 0x3F, 'a'}, 0x3ffffffe - 1, 5},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    packet p = packetOf(c.data);
    std::string s = "keep";
    EXPECT_EQ(overrunOf([&] { p.get(s); }), c.amount);
    EXPECT_EQ(s, "keep");
    EXPECT_EQ(p.rd_pos, c.rdAfter);
    p.rewind();
    char *cs = nullptr;
    EXPECT_EQ(overrunOf([&] { p.get(cs); }), c.amount);
    EXPECT_EQ(cs, nullptr);
  }

  // 0x3FFFFFFF is refused as unreasonable, while 0x3FFFFFFE in the table above passes that check
  // and fails only as an overrun. The five length bytes stay consumed.
  packet tooLong = packetOf({0xFF, 0xFF, 0xFF, 0xFF, 0x3F});
  std::string s;
  EXPECT_EQ(errorOf([&] { tooLong.get(s); }), "Unreasonable size 1073741823");
  EXPECT_EQ(tooLong.rd_pos, 5);
  packet huge = packetOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(errorOf([&] { huge.get(s); }), "Unreasonable size 4294967295");
}

TEST(PacketTyped, CheckedAndCompatTags)
{
  packet p;
  p.add_checked(7u);
  int i = 42;
  EXPECT_EQ(errorOf([&] { p.get_checked(i); }), "Packet rd type error(expected S32, got U32)");
  // Only the tag was read, one length byte and three characters; the value bytes stay unread.
  EXPECT_EQ(p.rd_pos, 4);
  EXPECT_EQ(i, 42);
  try {
    p.rewind();
    p.get_checked(i);
  } catch (packet_rd_type_err const &e) {
    EXPECT_EQ(e.expected, "S32");
    EXPECT_EQ(e.got, "U32");
  }

  // Scalars read compat whatever the tag: raw bytes of the requested width.
  packet d;
  d.add_checked(1.0);
  // 1.0 is 0x3FF0000000000000. The int takes the low four bytes, which are zero, and leaves the
  // upper four, 0x3FF00000, for the next read.
  EXPECT_EQ(d.fget_compat<int>(), 0);
  EXPECT_EQ(d.remaining(), 4);
  EXPECT_EQ(d.fget<int>(), 0x3FF00000);

  // Containers insist on their own tag even when read compat.
  packet v;
  v.add_checked(std::vector<std::string>{"x"});
  std::vector<double> dv{3.0};
  EXPECT_EQ(errorOf([&] { v.get_compat(dv); }),
            "Packet rd type error(expected vector:1< double >, got vector:1< string >)");
  EXPECT_EQ(v.rd_pos, 19);
  EXPECT_EQ(dv, std::vector<double>{3.0});

  std::vector<double> sel;
  // Picks a reader by target type and stored tag; an empty result means the tag does not fit. The
  // reader handles the value alone, which is why it can run on the untagged vd below.
  EXPECT_FALSE(p.get_compat_func(sel, "vector:1< string >"));
  auto rdv = p.get_compat_func(sel, "vector:1< double >");
  ASSERT_TRUE(rdv);
  packet vd;
  vd.add(std::vector<double>{1.5, 2.5});
  rdv(vd, sel);
  EXPECT_EQ(sel, (std::vector<double>{1.5, 2.5}));
  std::map<std::string, std::string> msel;
  EXPECT_FALSE(p.get_compat_func(msel, "map:1< string, int >"));
  EXPECT_TRUE(p.get_compat_func(msel, "map:1< string, string >"));

  auto rdi = p.get_compat_func(0, "");
  ASSERT_TRUE(rdi);
  packet four = packetOf({1, 0, 0, 0, 9});
  int got = 0;
  rdi(four, got);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(four.remaining(), 1);

  // A truncated tag is an overrun.
  packet t = packetOf({3, 'S', '3'});
  EXPECT_EQ(overrunOf([&] { t.fget_checked<int>(); }), 1);
  EXPECT_EQ(t.rd_pos, 1);
}

TEST(PacketTyped, ScalarOverruns)
{
  packet one;
  EXPECT_EQ(overrunOf([&] { one.fget<char>(); }), 1);
  packet three = packetOf({1, 2, 3});
  // A scalar is checked at its full width before rd_pos moves: three bytes are 1 short of an int
  // and 5 short of a double, and the short still reads from the first byte.
  EXPECT_EQ(overrunOf([&] { three.fget<int>(); }), 1);
  EXPECT_EQ(overrunOf([&] { three.fget<double>(); }), 5);
  EXPECT_EQ(three.rd_pos, 0);
  EXPECT_EQ(three.fget<short>(), 0x0201);

  // A complex reads two halves; the target is written only when both were read.
  packet cx = packetOf(Bytes(12, 0));
  std::complex<double> z{5.0, 6.0};
  // The first half takes 8 of the 12 bytes and stays consumed; the second wants 8 and finds 4.
  EXPECT_EQ(overrunOf([&] { cx.get(z); }), 4);
  EXPECT_EQ(cx.rd_pos, 8);
  EXPECT_EQ(z, std::complex<double>(5.0, 6.0));
  packet cx7 = packetOf(Bytes(7, 0));
  EXPECT_EQ(overrunOf([&] { cx7.get(z); }), 1);
  EXPECT_EQ(cx7.rd_pos, 0);
}

TEST(PacketTyped, MapReadingMerges)
{
  packet p;
  // The pairs are written by hand because a std::map cannot hold the key a twice. The later pair
  // wins, and entries whose key is not in the packet survive.
  p.add_le_uint32(2);
  p.add(std::string("a"));
  p.add(std::string("first"));
  p.add(std::string("a"));
  p.add(std::string("second"));
  std::map<std::string, std::string> m{{"b", "kept"}, {"a", "old"}};
  p.get(m);
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "second"}, {"b", "kept"}}));
  EXPECT_NO_THROW(p.check_at_end());

  // An overrun in the pairs keeps the pairs read so far.
  packet cut;
  cut.add_le_uint32(2);
  cut.add(std::string("k"));
  cut.add(std::string("v"));
  cut.add(std::string("k2"));
  // A length of 5 with no body: the key k2 has been read, but without a value it gets no entry.
  cut.add_le_uint8(5);
  std::map<std::string, std::string> partial;
  EXPECT_EQ(overrunOf([&] { cut.get(partial); }), 5);
  EXPECT_EQ(partial, (std::map<std::string, std::string>{{"k", "v"}}));
}

TEST(PacketTyped, ContainerCountsAreCheckedBeforeSizing)
{
  // Counts above the limit are refused by name, with the count consumed.
  struct Limit {
    char const *name;
    std::function<void(packet &)> read;
  } limits[] = {
      {"strings", [](packet &p) { std::vector<std::string> v; p.get(v); }},
      {"doubles", [](packet &p) { std::vector<double> v; p.get(v); }},
      {"bytes", [](packet &p) { std::vector<unsigned char> v; p.get(v); }},
  };
  for (auto &c : limits) {
    SCOPED_TRACE(c.name);
    packet p = packetOf({0xFF, 0xFF, 0xFF, 0x3F, 1, 2});
    EXPECT_EQ(errorOf([&] { c.read(p); }), "Unreasonable size 1073741823");
    EXPECT_EQ(p.rd_pos, 4);
  }

  // Counts below the limit that the packet cannot hold raise an overrun and leave the target alone.
  Bytes bigCount{0xFE, 0xFF, 0xFF, 0x3F, 1, 2, 3};  // 1,073,741,822 elements
  {
    packet p = packetOf(bigCount);
    std::vector<double> v{1.0};
    // 1,073,741,822 doubles need 8,589,934,576 bytes, more than an int32 can hold, so the reported
    // shortage is capped at INT32_MAX.
    EXPECT_EQ(overrunOf([&] { p.get(v); }), INT32_MAX);
    EXPECT_EQ(v, std::vector<double>{1.0});
    EXPECT_EQ(p.rd_pos, 4);
  }
  {
    packet p = packetOf(bigCount);
    std::vector<std::string> v{"x"};
    // A string takes at least its length byte, so the count itself is the least number of bytes
    // needed, and 3 are there.
    EXPECT_EQ(overrunOf([&] { p.get(v); }), 1073741822 - 3);
    EXPECT_EQ(v, std::vector<std::string>{"x"});
  }
  {
    packet p = packetOf(bigCount);
    std::vector<unsigned char> v{9};
    EXPECT_EQ(overrunOf([&] { p.get(v); }), 1073741822 - 3);
    EXPECT_EQ(v, std::vector<unsigned char>{9});
  }
  {
    packet p = packetOf({0xFF, 0xFF, 0xFF, 0xFF, 1, 1});
    std::map<std::string, std::string> m;
    // A map count of 0xFFFFFFFF is not refused as unreasonable; it ends as an overrun, again with
    // the amount capped.
    EXPECT_EQ(overrunOf([&] { p.get(m); }), INT32_MAX);
    EXPECT_TRUE(m.empty());
  }
  {
    packet p = packetOf({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // 3 doubles need 24 bytes, 8 there
    std::vector<double> v;
    EXPECT_EQ(overrunOf([&] { p.get(v); }), 16);
    EXPECT_TRUE(v.empty());
  }

  // A count that fits, with an element cut short: the vector has its new size.
  packet p;
  // Three strings need at least 3 bytes and 4 follow, so the count passes and the vector shrinks
  // from 4 to 3 elements. Then a is read, the second string wants 4 bytes and finds 1, and old1
  // and old2 keep their text.
  p.add_le_uint32(3);
  p.add(std::string("a"));
  p.add_le_uint8(4);
  p.add_le_uint8('b');
  std::vector<std::string> v{"old0", "old1", "old2", "old3"};
  EXPECT_EQ(overrunOf([&] { p.get(v); }), 3);
  EXPECT_EQ(v, (std::vector<std::string>{"a", "old1", "old2"}));

  packet bytes;
  bytes.add(std::vector<unsigned char>{1, 2, 3});
  EXPECT_EQ(bytesOf(bytes), (Bytes{3, 0, 0, 0, 1, 2, 3}));
  std::vector<unsigned char> back{7, 7, 7, 7, 7};
  bytes.get(back);
  EXPECT_EQ(back, (std::vector<unsigned char>{1, 2, 3}));
}

}  // namespace
