/*
 * Pins the bytes that link messages turn into, and checks how the reader turns bytes back into
 * values or errors. The tests write messages through cereal and compare them as hex text, so
 * expected values can be joined from fixed digits and encoded pieces. In the other direction, one
 * LinkIn call runs over hand-made bytes and the exception's text comes back as a plain string,
 * which shows which check refused the input. The last test repeats such decoding with little
 * address space to spare, where storage made too early changes that text. The expected bytes are
 * little-endian.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include <cereal/types/array.hpp>
#include <cereal/types/map.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#include <yaml-cpp/yaml.h>

#include "link/link_proto.h"
#include "remote/async_websocket.h"
#include "runtime/assoc.h"
#include "runtime/boxed_value.h"
#include "support/address_limit.h"

namespace {

// Two lowercase digits per byte, high half first. The loop variable is unsigned because a negative
// char would shift to a negative index into the digits.
std::string hex(std::string const &bytes)
{
  static char const digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Reverses hex: each pair of digits becomes one byte, so "6162" gives "ab". The condition i + 1 <
// size leaves out an unpaired last digit, and text that is not hex makes std::stoi throw.
std::string unhex(std::string const &h)
{
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

// Writes the arguments one after another with nothing between them, so the order of the arguments
// is the layout of the message. Plain numbers go out in the machine's own byte order and width,
// which is why callers spell out types such as uint32_t(1) and std::string("hi").
template <typename... Args>
std::string encode(Args &&...args)
{
  std::ostringstream s;
  {
    // The archive lives in its own block so that it is finished before the stream's text is taken.
    cereal::BinaryOutputArchive ar(s);
    ar(std::forward<Args>(args)...);
  }
  return s.str();
}

// The expected hex of a string on the wire: an 8-byte length, then the text without a terminator.
// "hi" gives 0200000000000000 followed by 6869.
std::string str8(std::string const &s)
{
  std::string n;
  uint64_t len = s.size();
  n.append(reinterpret_cast<char const *>(&len), 8);
  return hex(n + s);
}

// The pointer handed over is that of the parameter, which ends with this call, so the helper
// depends on the box not holding on to that address.
BoxedValue boxF(float x)
{
  return BoxedValue(BoxedPtr{typeF, &x});
}

// Fills the box by hand, so type and p must agree: typeString goes with a std::string on the heap.
BoxedValue boxString(std::string const &s)
{
  BoxedValue v;
  v.type = typeString;
  v.p = new std::string(s);
  return v;
}

// Puts one option in front of next, so nested calls read in list order, and a null next ends the
// list.
std::shared_ptr<AssocValue> opt(std::string key, BoxedValue value, std::shared_ptr<AssocValue> next = nullptr)
{
  auto a = std::make_shared<AssocValue>();
  a->key = std::move(key);
  a->value = std::move(value);
  a->next = std::move(next);
  return a;
}

// The id has eight different bytes, so a wrong byte order or width shows up in the hex. Only the
// four letters of the host are copied; the rest of originHost is expected to be zero.
BlobRef ref1()
{
  BlobRef r;
  r.chunkId = 0x0102030405060708ull;
  r.offset = 9;
  r.size = 10;
  std::memcpy(r.originHost, "host", 4);
  return r;
}

// The 32 bytes of ref1: the id with its lowest byte first, 4 bytes of offset, 4 of size, and the
// host filled up with zeros to 16 bytes.
std::string const ref1Hex = "0807060504030201" "09000000" "0a000000" "686f7374000000000000000000000000";

// The error text of decoding `bytes` with `read`; empty when it succeeds.
template <typename F>
std::string decodeError(std::string const &bytes, F read)
{
  // Each call gets a fresh archive and reader, so no option ids or read position carry over from
  // one case to the next.
  RxArchive ar(bytes.data(), bytes.size());
  LinkIn in(ar);
  try {
    read(in);
  }
  catch (std::exception const &e) {
    return e.what();
  }
  return "";
}

} // namespace

// Every message of both channels, byte for byte.
TEST(LinkProto, MessagesByteForByte)
{
  Blob three("abc", 3);
  VideoFrame vf;
  vf.orientation(0, 1) = 2.0f; // row order on the wire: the second float
  vf.format = VideoFrameFormat::jpeg;
  vf.width = 640;
  vf.height = 480;
  vf.blob = ref1();
  AudioFrame af;
  af.sampleRate = 48000.0f;
  af.sampleCount = 256;
  af.blob = ref1();
  // The braces clear every key; the expected bytes are one per key, 00 01 and then 126 zeros.
  KbdFlags keys{};
  keys[1] = true;
  std::map<std::string, std::string> versions{{"test", "test.1"}};
  // Goes over the wire as YAML text behind a 4-byte length, unlike the 8 bytes of a string: a list
  // holding "a" becomes the three characters "- a".
  YAML::Node seq(YAML::NodeType::Sequence);
  seq.push_back("a");
  struct Case {
    char const *name;
    std::string bytes, want;
  } cases[] = {
      {"log", encode(code(RemoteProtoCmd::log), std::string("hi")), "39050000" + str8("hi")},
      {"loadSheet, one page, no APIs",
       encode(code(RemoteProtoCmd::loadSheet), uint32_t(1), std::string("p.pk"), std::string("# Plenvik2\n"),
              std::map<std::string, std::string>{}),
       "9d050000" "01000000" + str8("p.pk") + str8("# Plenvik2\n") + "0000000000000000"},
      {"loadSheet versions", encode(code(RemoteProtoCmd::loadSheet), uint32_t(0), versions),
       "9d050000" "00000000" "0100000000000000" + str8("test") + str8("test.1")},
      {"loadSheetOk", encode(code(RemoteProtoCmd::loadSheetOk), std::vector<std::string>{}, LinkYaml{seq}),
       "9e050000" "0000000000000000" "03000000" + hex("- a")},
      {"loadSheetFailed", encode(code(RemoteProtoCmd::loadSheetFailed)), "9f050000"},
      {"acquireRobot", encode(code(RemoteProtoCmd::acquireRobot), std::string(), std::string()),
       "a0050000" + std::string(32, '0')},
      {"acquireRobotOk", encode(code(RemoteProtoCmd::acquireRobotOk)), "a1050000"},
      {"startRobot", encode(code(RemoteProtoCmd::startRobot)), "a2050000"},
      {"robotStarted", encode(code(RemoteProtoCmd::robotStarted), 1.5), "a3050000" "000000000000f83f"},
      {"stopRobot", encode(code(RemoteProtoCmd::stopRobot)), "a4050000"},
      {"robotStopped", encode(code(RemoteProtoCmd::robotStopped)), "a5050000"},
      {"updateCellParams", encode(code(RemoteProtoCmd::updateCellParams), std::string("c"), std::vector<float>{1.0f}),
       "a6050000" + str8("c") + "0100000000000000" "0000803f"},
      {"appendReplay", encode(code(RemoteProtoCmd::appendReplay), true, std::string("td"), uint32_t(2), three, false),
       "a7050000" "01" + str8("td") + "02000000" + str8("abc") + "00"},
      {"chunkList", encode(code(RemoteProtoCmd::chunkList), uint64_t(1), ref1()),
       "a9050000" "0100000000000000" + ref1Hex},
      {"updateKbd", encode(code(RemoteProtoCmd::updateKbd), keys), "aa050000" "0001" + std::string(252, '0')},
      {"stuffThisFileInYourCache", encode(code(RemoteProtoCmd::stuffThisFileInYourCache), std::string("f"), three),
       "ab050000" + str8("f") + str8("abc")},
      {"fetchBlob", encode(code(RemoteProtoCmd::fetchBlob), ref1()), "02060000" + ref1Hex},
      {"fetchBlobOk", encode(code(RemoteProtoCmd::fetchBlobOk), ref1(), three), "03060000" + ref1Hex + str8("abc")},
      {"fetchBlobFail", encode(code(RemoteProtoCmd::fetchBlobFail), ref1()), "04060000" + ref1Hex},
      {"fetchBlobFile", encode(code(RemoteProtoCmd::fetchBlobFile), uint64_t(7)), "05060000" "0700000000000000"},
      {"fetchBlobFileOk", encode(code(RemoteProtoCmd::fetchBlobFileOk), uint64_t(7), three),
       "06060000" "0700000000000000" + str8("abc")},
      {"fetchBlobFileFail", encode(code(RemoteProtoCmd::fetchBlobFileFail), uint64_t(7)), "07060000" "0700000000000000"},
      {"videoFrame", encode(code(RemoteProtoCmd::videoFrame), 1.0, 2.0, vf, std::string()),
       "0a060000" "000000000000f03f" "0000000000000040"
       "0000803f" "00000040" "00000000" "00000000" "00000000" "0000803f" "00000000" "00000000"
       "00000000" "00000000" "0000803f" "00000000" "00000000" "00000000" "00000000" "0000803f"
       "01000000" "80020000" "e0010000" + ref1Hex + "0000000000000000"},
      {"audioFrame", encode(code(RemoteProtoCmd::audioFrame), 1.0, 2.0, af, std::string()),
       "0b060000" "000000000000f03f" "0000000000000040" "01000000" "00803b47" "00010000" + ref1Hex +
           "0000000000000000"},
  };
  for (auto const &c : cases) EXPECT_EQ(hex(c.bytes), c.want) << c.name;
  // The frames alone: exactly their listed fields.
  EXPECT_EQ(encode(vf).size(), 108u);
  // Three 4-byte fields and the 32-byte blob reference make 44. The video frame above has 16
  // matrix floats, three 4-byte fields and the reference: 64 + 12 + 32 = 108.
  EXPECT_EQ(encode(af).size(), 44u);
  EXPECT_EQ(encode(keys).size(), 128u);
}

// An option list: ids with bit 31 for every new option, each followed by name, value and next.
TEST(LinkProto, RecordWithOptionListRoundTrips)
{
  float m[4] = {1, 2, 3, 4};
  auto nested = opt("deep", boxF(7.0f), opt("more", boxString("x")));
  BoxedValue nestedBox;
  nestedBox.type = typeAssoc;
  // For typeAssoc the box points at a shared_ptr to the first option, not at the option itself.
  nestedBox.p = new std::shared_ptr<AssocValue>(nested);
  // One option of each kind that can be encoded here: text, a float, a matrix and a nested list.
  auto list = opt("spool_host", boxString("cams"),
                  opt("verbose", boxF(2.0f),
                      opt("mat", BoxedValue(BoxedPtr{TypeTag(TK_mat, 2, 2), m}), opt("sub", std::move(nestedBox)))));
  RemoteCameraConfig c{"cam", "v4l", "cams", "cam", list};
  std::string bytes = encode(code(RemoteProtoCmd::record), c);
  std::string h = hex(bytes);
  // The first option: id 0x80000001, its name, a string (kind 7, 0 x 0) and its text.
  std::string first = "01000080" + str8("spool_host") + "07000000" "00000000" "00000000" + str8("cams");
  // Skips what comes before the options, counted in hex digits: 8 for the command, 4 * 2 * 8 = 64
  // for four string lengths, and 2 * 13 = 26 for the texts cam, v4l, cams and cam, so the options
  // start at digit 98.
  EXPECT_EQ(h.substr(8 + 4 * 2 * 8 + 2 * (3 + 3 + 4 + 3), first.size()), first);
  // The nested list's first option is inline: no id before "deep".
  EXPECT_NE(h.find("0e000000" "00000000" "00000000" + str8("deep") + "02000000" "00000000" "00000000" "0000e040"),
            std::string::npos);
  EXPECT_EQ(h.substr(h.size() - 16), "0000000000000000"); // the ends of the nested and the outer list

  RxArchive ar(bytes.data(), bytes.size());
  LinkIn in(ar);
  EXPECT_EQ(in.i32(), code(RemoteProtoCmd::record));
  RemoteCameraConfig back = in.cameraConfig();
  // Nothing left over means that the reader took exactly the fields the writer made, the ends of
  // both lists included.
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_EQ(back.camName, "cam");
  EXPECT_EQ(back.spoolHost, "cams");
  EXPECT_EQ(assoc_string_view(back.apiProps, "spool_host", ""), "cams");
  EXPECT_EQ(assoc_F(back.apiProps, "verbose", 0), 2.0f);
  AssocValue const *mat = assoc(back.apiProps, "mat");
  // Stops the test here if the option is missing or holds no matrix, because the next lines
  // dereference it.
  ASSERT_TRUE(mat && mat->value.matData());
  EXPECT_EQ(mat->value.type, TypeTag(TK_mat, 2, 2));
  // The last of the four elements, so the whole payload arrived and not just its start.
  EXPECT_EQ(mat->value.matData()[3], 4.0f);
  auto sub = assoc_assoc(back.apiProps, "sub");
  EXPECT_EQ(assoc_F(sub, "deep", 0), 7.0f);
  EXPECT_EQ(assoc_string_view(sub, "more", ""), "x");
  std::ostringstream printed;
  // Quotes and backslashes are escaped in the printed text. The fourth field, "i", does not
  // appear, and the options print as a fixed word even when the list is null.
  printed << RemoteCameraConfig{"a\"b", "v4l", "h\\", "i", nullptr};
  EXPECT_EQ(printed.str(), "RemoteCameraConfig(camName=\"a\\\"b\", camType=\"v4l\", spoolHost=\"h\\\\\", apiProps=[WRITEME])");

  // Values of other kinds, and empty nested lists, have no encoding: the message is not made.
  float one = 1.0f;
  uint8_t yes = 1;
  RemoteCameraConfig bad{"c", "v4l", "", "c", opt("flag", BoxedValue(BoxedPtr{typeBool, &yes}))};
  EXPECT_THROW(encode(bad), std::runtime_error);
  // Encodes a second time to look at the text. If nothing were thrown this block would pass
  // silently, so the EXPECT_THROW above is what requires the failure.
  try {
    encode(bad);
  }
  catch (std::exception const &e) {
    // rfind with position 0 can only match at the start, so this is a test for a prefix.
    EXPECT_EQ(std::string(e.what()).rfind("Save ", 0), 0u) << e.what();
  }
  (void)one;
}

// Counts beyond their limits or beyond the bytes of the message fail before anything is allocated.
TEST(LinkProto, GuardsComeBeforeAllocation)
{
  // Gives a count as the hex of its raw bytes, so that it can be joined with other hex before
  // unhex.
  auto u64hex = [](uint64_t x) { return hex(std::string(reinterpret_cast<char const *>(&x), 8)); };
  auto u32hex = [](uint32_t x) { return hex(std::string(reinterpret_cast<char const *>(&x), 4)); };
  // The expected text tells which check fired. A blob of exactly 1000000000 bytes gets past the
  // size limit and fails for lack of bytes, while one more is refused by the limit itself. The
  // option whose next is its own id 1 is refused because that id is not yet known while its tail
  // is being read.
  struct Case {
    char const *name;
    std::string bytes;
    std::function<void(LinkIn &)> read;
    std::string error; // prefix; empty: succeeds
  } cases[] = {
      {"blob at the limit passes the size guard", unhex(u64hex(1'000'000'000)), [](LinkIn &in) { Blob b; in.blob(b); },
       "Failed to read 1000000000 bytes from input stream! Read 0"},
      {"blob one above", unhex(u64hex(1'000'000'001)), [](LinkIn &in) { Blob b; in.blob(b); },
       "load: Silly blob size=1000000001"},
      {"huge string", unhex(u64hex(~0ull)), [](LinkIn &in) { in.string(); }, "load: Silly string size="},
      {"string longer than the message", unhex(u64hex(5) + "6162"), [](LinkIn &in) { in.string(); },
       "Failed to read 5 bytes from input stream! Read 2"},
      {"list of 2^40 strings", unhex(u64hex(1ull << 40)), [](LinkIn &in) { in.stringList(1ull << 50, 10); },
       "Failed to read"},
      {"yaml above the limit", unhex(u32hex(10'000'001)), [](LinkIn &in) { in.yaml(); },
       "Silly string size loading yaml"},
      {"short message", unhex("0102"), [](LinkIn &in) { in.i32(); }, "Failed to read 4 bytes from input stream! Read 2"},
      {"float list beyond the bytes", unhex(u64hex(3) + "00000000"), [](LinkIn &in) { in.floatList(100); },
       "Failed to read 12 bytes"},
      {"option refers to an unknown id", unhex(u32hex(5)), [](LinkIn &in) { in.options(); },
       "load: option list refers to unknown id 5"},
      {"option list that loops on itself",
       unhex(u32hex(0x80000001u) + str8("a") + "02000000" "00000000" "00000000" "0000803f" + u32hex(1)),
       [](LinkIn &in) { in.options(); }, "load: option list refers to unknown id 1"},
      {"bad value type", unhex(u32hex(0x80000001u) + str8("a") + u32hex(99) + u32hex(0) + u32hex(0)),
       [](LinkIn &in) { in.options(); }, "load: bad value type 99"},
      {"matrix beyond the bytes", unhex(u32hex(5) + u32hex(1000) + u32hex(1000)),
       [](LinkIn &in) { in.boxedValue(); }, "Failed to read 4000000 bytes"},
  };
  for (auto const &c : cases) {
    std::string err = decodeError(c.bytes, c.read);
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.name << ": " << err;
  }

  // Nested lists deeper than the limit are refused; a tail shared by two entries is fine.
  std::string deep;
  // Each round is a nested list whose first option "k" has the next round as its value. The depth
  // check has to fire before the bytes run out after the 40th, or the error would be a short read.
  for (int i = 0; i < 40; i++) deep += "0e000000" "00000000" "00000000" + str8("k");
  EXPECT_EQ(decodeError(unhex(deep), [](LinkIn &in) { in.boxedValue(); }), "load: option lists nested too deep");
  // Option 1, "a" with 1.0, ends its list with next 0. Option 2, "b" with 2.0, then names id 1 as
  // its next.
  std::string shared = u32hex(0x80000001u) + str8("a") + "02000000" "00000000" "00000000" "0000803f" + u32hex(0);
  std::string twice = unhex(shared + u32hex(0x80000002u) + str8("b") + "02000000" "00000000" "00000000" "00000040" +
                            u32hex(1));
  RxArchive ar(twice.data(), twice.size());
  // Both lists must go through the same reader, since the second refers to an id learned from the
  // first.
  LinkIn in(ar);
  auto a = in.options();
  auto b = in.options();
  // Compares pointers: the tail is the very same node, not an equal copy.
  EXPECT_EQ(b->next, a);

  // The writer's guard, and the YAML limit exactly.
  Blob big;
  // Only the size is set and no data stands behind it, so the writer has to refuse before it
  // touches the bytes.
  big.size = 1'000'000'001;
  EXPECT_THROW(encode(big), std::runtime_error);
  try {
    encode(big);
  }
  catch (std::exception const &e) {
    EXPECT_STREQ(e.what(), "save: Silly blob size=1000000001");
  }
  // Takes back the claimed size, which has no storage behind it, before the blob is destroyed.
  big.size = 0;
  // Exactly ten million characters are accepted, so the limit is inclusive; the case above with
  // one more is refused.
  std::string text(10'000'000, 'x');
  std::string atLimit = unhex(u32hex(10'000'000)) + text;
  EXPECT_EQ(decodeError(atLimit, [](LinkIn &in) { EXPECT_EQ(in.yaml().Scalar().size(), 10'000'000u); }), "");
}

// A count that the message cannot hold fails before its storage is made: in a child whose address
// space allows 4 MiB more than it has, a blob claiming 900 MB, a string of 900 MB, a list of 100
// million floats, a 16000 x 8000 matrix and every list announcing 2^40 entries fail with the
// short-message text (or their limit's), never std::bad_alloc; so does storage sized by the limit
// before the count is checked against the bytes (a million blob references take 32 MB).
TEST(LinkProto, CountsAreCheckedBeforeAllocatingUnderAnAddressSpaceLimit)
{
  // With noLimit above huge, a list's own limit cannot refuse the count. What remains is the count
  // times the least size of an entry: 2^40 references of 32 bytes need 35184372088832, and 2^40
  // strings need at least their 8-byte lengths, 8796093022208.
  uint64_t const huge = 1ull << 40, noLimit = 1ull << 50;
  auto u64hex = [](uint64_t x) { return hex(std::string(reinterpret_cast<char const *>(&x), 8)); };
  auto u32hex = [](uint32_t x) { return hex(std::string(reinterpret_cast<char const *>(&x), 4)); };
  // Most cases end in the three bytes 616263, hence "Read 3"; here the error must match in full,
  // not just at its start.
  struct Case {
    char const *name;
    std::string bytes;
    std::function<void(LinkIn &)> read;
    std::string error;
  } cases[] = {
      {"blob", unhex(u64hex(900'000'000) + "616263"), [](LinkIn &in) { Blob b; in.blob(b); },
       "Failed to read 900000000 bytes from input stream! Read 3"},
      {"string", unhex(u64hex(900'000'000) + "616263"), [](LinkIn &in) { in.string(); },
       "Failed to read 900000000 bytes from input stream! Read 3"},
      {"float list", unhex(u64hex(100'000'000) + "616263"), [](LinkIn &in) { in.floatList(200'000'000); },
       "Failed to read 400000000 bytes from input stream! Read 3"},
      {"matrix", unhex(u32hex(5) + u32hex(16000) + u32hex(8000) + "616263"), [](LinkIn &in) { in.boxedValue(); },
       "Failed to read 512000000 bytes from input stream! Read 3"},
      // 2^40 entries, each list's limit above that: only the bytes left can refuse them.
      {"2^40 blob refs", unhex(u64hex(huge) + "616263"), [&](LinkIn &in) { in.blobRefList(noLimit); },
       "Failed to read 35184372088832 bytes from input stream! Read 3"},
      {"2^40 strings", unhex(u64hex(huge) + "616263"), [&](LinkIn &in) { in.stringList(noLimit, 10); },
       "Failed to read 8796093022208 bytes from input stream! Read 3"},
      {"2^40 floats", unhex(u64hex(huge) + "616263"), [&](LinkIn &in) { in.floatList(noLimit); },
       "Failed to read 4398046511104 bytes from input stream! Read 3"},
      {"2^40 text pairs", unhex(u64hex(huge) + "616263"), [&](LinkIn &in) { in.textMap(noLimit, 10); },
       "Failed to read 17592186044416 bytes from input stream! Read 3"},
      {"2^40 bytes of string", unhex(u64hex(huge) + "616263"), [&](LinkIn &in) { in.string(noLimit); },
       "Failed to read 1099511627776 bytes from input stream! Read 3"},
      {"2^32-1 pages", unhex(u32hex(0xffffffffu) + "616263"), [](LinkIn &in) { in.count32(16, 0xffffffffu, "page list"); },
       "Failed to read 68719476720 bytes from input stream! Read 3"},
      // The same counts against the limits the link's ends use.
      {"2^40 blob refs, limit 10^6", unhex(u64hex(huge) + "616263"), [](LinkIn &in) { in.blobRefList(1'000'000); },
       "load: Silly list size=1099511627776"},
      {"2^40 bytes of blob", unhex(u64hex(huge) + "616263"), [](LinkIn &in) { Blob b; in.blob(b); },
       "load: Silly blob size=1099511627776"},
      {"2^32-1 pages, limit 10^4", unhex(u32hex(0xffffffffu) + "616263"), [](LinkIn &in) { in.count32(16, 10'000, "page list"); },
       "load: Silly page list size=4294967295"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    // 4u << 20 is 4 MiB. std::bad_alloc is a std::exception too, so decodeError would return its
    // text and the comparison would fail instead of the child ending early.
    EXPECT_EQ(underAddressLimit(4u << 20, [&] { return decodeError(c.bytes, c.read); }), c.error);
  }
}
