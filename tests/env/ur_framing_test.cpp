/*
 * Tests the parsing helpers under the robot clients on plain byte strings, with no sockets. The
 * framing functions consume whole packages from the front of a buffer, hand each to a callback and
 * leave an incomplete tail for the next receive. A false result means the stream is lost, and the
 * buffer is emptied. The remaining tests cover line splitting, name tables and the tagged values
 * of variable dumps.
 */
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include "env/ur_framing.h"
#include "fake_peer.h"

namespace {

// Copies the unread part without moving the read position, so callbacks can record what they were
// given.
std::string payloadOf(packet const &p)
{
  return std::string(reinterpret_cast<char const *>(p.rd_ptr()), size_t(p.remaining()));
}

TEST(UrFraming, RtdePacketsSplitAndPartialStays)
{
  // The RTDE size counts its 3 header bytes: 00 05 56 is followed by 2 payload bytes. The leftover
  // 00 03 is a header without its type byte, and adding 76 completes a package with an empty
  // payload.
  std::string buf = bytesOf({0x00, 0x05, 0x56, 0x00, 0x02, 0x00, 0x03});
  std::vector<std::pair<int, std::string>> got;
  auto cb = [&](uint8_t t, packet &p) { got.emplace_back(t, payloadOf(p)); };
  EXPECT_TRUE(forEachRtdePacket(buf, cb));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 86);
  EXPECT_EQ(got[0].second, bytesOf({0x00, 0x02}));
  EXPECT_EQ(buf, bytesOf({0x00, 0x03}));
  buf += char(0x76);
  EXPECT_TRUE(forEachRtdePacket(buf, cb));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].first, 118);
  EXPECT_EQ(got[1].second, "");
  EXPECT_TRUE(buf.empty());

  // The size is known but the type is not, which means waiting for more data, not an error.
  std::string two = bytesOf({0x00, 0x05});
  EXPECT_TRUE(forEachRtdePacket(two, cb));
  EXPECT_EQ(two.size(), 2u);
}

TEST(UrFraming, SizesBelowTheHeaderOrTooLargeLoseTheStreamInsteadOfLooping)
{
  for (int size : {0, 1, 2}) {
    // A well formed package follows the bad one, yet it must not be delivered, since a wrong size
    // leaves no reliable place to continue.
    std::string buf = bytesOf({0x00, size, 0x56, 0x00, 0x05, 0x56, 0x01});
    int calls = 0;
    EXPECT_FALSE(forEachRtdePacket(buf, [&](uint8_t, packet &) { calls++; })) << size;
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(buf.empty());
  }
  struct Case {
    uint32_t size;
    // Whether the size is acceptable at all, not whether the package is complete. The limits are
    // 4, the length of the size field itself, and 10000 inclusive.
    bool framed;
  } cases[] = {{0, false}, {3, false}, {4, true}, {10000, true}, {10001, false}, {0xffffffffu, false}};
  for (auto c : cases) {
    std::string buf = bytesOf({int(c.size >> 24), int((c.size >> 16) & 255), int((c.size >> 8) & 255), int(c.size & 255)});
    int calls = 0;
    EXPECT_EQ(forEachControlPacket(buf, [&](packet &) { calls++; }), c.framed) << c.size;
    // A size of 4 is an empty package, handed on at once; 10000 waits for its bytes.
    EXPECT_EQ(calls, c.size == 4 ? 1 : 0) << c.size;
    EXPECT_EQ(buf.size(), c.size == 10000 ? 4u : 0u) << c.size;
  }
  std::string three = bytesOf({0, 0, 0});
  EXPECT_TRUE(forEachControlPacket(three, [](packet &) {}));
  EXPECT_EQ(three.size(), 3u);
}

TEST(UrFraming, ControlCallbackExceptionsAreContainedAndTheNextPackageFollows)
{
  // Two packages back to back: size 6 holds 20 and 1, size 5 holds 7. Reading 8 bytes after the 20
  // throws, and the 7 must still be delivered.
  std::string buf = bytesOf({0, 0, 0, 6, 20, 1, 0, 0, 0, 5, 7});
  std::vector<int> seen;
  EXPECT_TRUE(forEachControlPacket(buf, [&](packet &p) {
    uint8_t t = p.get_be_uint8();
    seen.push_back(t);
    if (t == 20) p.get_be_uint64(); // overruns
  }));
  EXPECT_EQ(seen, (std::vector<int>{20, 7}));
  EXPECT_TRUE(buf.empty());
}

TEST(UrFraming, LinesAndSplitters)
{
  // The carriage return before the newline is dropped and the unfinished "cd" stays in the buffer.
  std::string buf = "ab\r\ncd";
  std::vector<std::string> lines;
  forEachLine(buf, [&](std::string const &l) { lines.push_back(l); });
  EXPECT_EQ(lines, std::vector<std::string>{"ab"});
  EXPECT_EQ(buf, "cd");
  // Blank lines are still delivered as empty strings, unlike in the two splitters below, which
  // discard empty parts.
  buf = "\n\r\nx\n";
  lines.clear();
  forEachLine(buf, [&](std::string const &l) { lines.push_back(l); });
  EXPECT_EQ(lines, (std::vector<std::string>{"", "", "x"}));

  EXPECT_EQ(splitCommas("a,,b,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(splitCommas("").empty());
  EXPECT_EQ(splitNewlines("x\n\ny"), (std::vector<std::string>{"x", "y"}));
}

TEST(UrFraming, NameTables)
{
  EXPECT_EQ(universalMessageSourceName(7), "controller");
  // Sources are signed numbers carried in a byte, so -5 arrives as 251 and 255 stands for -1.
  // Unlisted values get a text containing the number.
  EXPECT_EQ(universalMessageSourceName(uint8_t(-5)), "gui");
  EXPECT_EQ(universalMessageSourceName(255), "undefined");
  EXPECT_EQ(universalMessageSourceName(9), "message source 9");
  EXPECT_EQ(universalReportLevelName(4), "fault");
  // 132 is 128 + 4, the devel variant of the fault level 4.
  EXPECT_EQ(universalReportLevelName(132), "devel_fault");
  EXPECT_EQ(universalReportLevelName(5), "report level 5");
}

TEST(UrFraming, VariableDumps)
{
  // Tag 05 opens a list with a two byte count, here 2, followed by the tagged elements: 0c with
  // one byte and 0e with four.
  std::string b = bytesOf({0x05, 0x00, 0x02, 0x0c, 0x01, 0x0e, 0x00, 0x00, 0x00, 0x07});
  packet p(b);
  YAML::Node n = parseVariableDump(p);
  ASSERT_TRUE(n.IsSequence());
  ASSERT_EQ(n.size(), 2u);
  EXPECT_TRUE(n[0].as<bool>());
  EXPECT_EQ(n[1].as<int>(), 7);
  EXPECT_EQ(p.remaining(), 0);

  // Four values in one packet, so each call must stop exactly at the next tag. fffffffe is -2 and
  // 3fc00000 is 1.5; the unknown tag 9 gives a descriptive string instead of an exception.
  packet s(bytesOf({0x03, 0x00, 0x02, 'h', 'i', 0x0e, 0xff, 0xff, 0xff, 0xfe, 0x0d, 0x3f, 0xc0, 0x00, 0x00, 0x09}));
  EXPECT_EQ(parseVariableDump(s).as<std::string>(), "hi");
  EXPECT_EQ(parseVariableDump(s).as<int>(), -2);
  EXPECT_FLOAT_EQ(parseVariableDump(s).as<float>(), 1.5f);
  EXPECT_EQ(parseVariableDump(s).as<std::string>(), "Unknown type tag 9");

  // The string claims 9 bytes but only one follows, so the packet reader must throw.
  packet shortStr(bytesOf({0x03, 0x00, 0x09, 'x'}));
  EXPECT_THROW(parseVariableDump(shortStr), packet_rd_overrun_err);
}

} // namespace
