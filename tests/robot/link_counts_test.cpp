// Every count that either end of the robot channel reads from its peer, through the end's own
// decoder, in a child that cannot allocate more than 64 MiB: a count beyond its limit or beyond the
// bytes of the message is refused before anything is allocated for it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "link/link_proto.h"
#include "link/sim_robot_client.h"
#include "remote/event_loop.h"
#include "robot/sim_robot_server.h"
#include "robot_support.h"
#include "support/address_limit.h"

namespace {

// Builds channel messages by hand, byte for byte, and feeds them to the real SimRobotServer and
// SimRobotClient through onRx. The helpers append raw integers in the machine's byte order, and
// strings as a 64-bit length followed by their bytes. Each case runs under underAddressLimit with
// an end of its own, and what comes back is the text of the exception that stopped the decoding.
// Comparing that text exactly tells a refused count from a failed allocation, which would carry
// another message.
std::string u32(uint32_t x) { return std::string(reinterpret_cast<char const *>(&x), 4); }
std::string u64(uint64_t x) { return std::string(reinterpret_cast<char const *>(&x), 8); }
std::string i32(RemoteProtoCmd c) { return u32(uint32_t(code(c))); }
std::string s8(std::string const &s) { return u64(s.size()) + s; }

// The error of decoding each message in turn with `end`; empty when every one decodes.
std::string decodeError(AsyncWebsocket &end, std::vector<std::string> const &messages)
{
  // The messages go to the same end in order, so an earlier one can prepare the state a later one
  // needs. The first exception ends the run, and messages after it are not decoded.
  try {
    for (auto const &m : messages) {
      RxArchive ar(m.data(), m.size());
      end.onRx(ar);
    }
  }
  catch (std::exception const &e) {
    return e.what();
  }
  return "";
}

struct Case {
  char const *name;
  // All but the last are expected to decode, since the error of the first that fails is the one
  // compared.
  std::vector<std::string> messages;
  std::string error;
};

// 2 to the power of 40, the 1099511627776 in the expected errors, and far more than the child
// could allocate.
uint64_t const huge = 1ull << 40;
// The only bytes left behind a bad count, which is where "Read 3" in the expected errors comes
// from.
std::string const tail = "abc";

} // namespace

TEST(LinkCounts, TheHostsDecoderChecksEveryCountBeforeAllocating)
{
  // A complete loadSheet with no pages and no expected versions. It goes ahead of
  // updateCellParams, so that the error can come only from the count of values in that message.
  std::string const emptyLoad = i32(RemoteProtoCmd::loadSheet) + u32(0) + u64(0);
  // Two kinds of case: a count above its limit is named in the error, while one within the limit
  // is checked against the bytes left. For 10'000 pages of 16 bytes that is 160000 bytes wanted
  // and 3 present. The page text of 100'000'000 bytes passes its limit but not the 64 MiB, so
  // allocating before checking would change the error.
  Case cases[] = {
      {"pages beyond the limit", {i32(RemoteProtoCmd::loadSheet) + u32(0xffffffffu) + tail},
       "load: Silly page list size=4294967295"},
      {"pages beyond the bytes", {i32(RemoteProtoCmd::loadSheet) + u32(10'000) + tail},
       "Failed to read 160000 bytes from input stream! Read 3"},
      {"page name", {i32(RemoteProtoCmd::loadSheet) + u32(1) + u64(huge) + u64(0) + tail}, "load: Silly string size=1099511627776"},
      {"page text", {i32(RemoteProtoCmd::loadSheet) + u32(1) + s8("p.pk") + u64(100'000'000) + tail},
       "Failed to read 100000000 bytes from input stream! Read 3"},
      {"expected versions", {i32(RemoteProtoCmd::loadSheet) + u32(0) + u64(huge) + tail},
       "load: Silly map size=1099511627776"},
      {"expected versions beyond the bytes", {i32(RemoteProtoCmd::loadSheet) + u32(0) + u64(10'000) + tail},
       "Failed to read 160000 bytes from input stream! Read 3"},
      {"param values", {emptyLoad, i32(RemoteProtoCmd::updateCellParams) + s8("c") + u64(huge) + tail},
       "load: Silly list size=1099511627776"},
      {"param values beyond the bytes", {emptyLoad, i32(RemoteProtoCmd::updateCellParams) + s8("c") + u64(1'000'000) + tail},
       "Failed to read 4000000 bytes from input stream! Read 3"},
      {"data file", {i32(RemoteProtoCmd::stuffThisFileInYourCache) + s8("f") + u64(huge) + tail},
       "load: Silly blob size=1099511627776"},
      {"data file beyond the bytes", {i32(RemoteProtoCmd::stuffThisFileInYourCache) + s8("f") + u64(999'999'999) + tail},
       "Failed to read 999999999 bytes from input stream! Read 3"},
      {"acquireRobot", {i32(RemoteProtoCmd::acquireRobot) + u64(huge) + tail}, "load: Silly string size=1099511627776"},
      {"log", {i32(RemoteProtoCmd::log) + u64(huge) + tail}, "load: Silly string size=1099511627776"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    // The end is built inside the limited call, so no case sees state left by another, and its own
    // memory counts towards the 64 MiB.
    std::string err = underAddressLimit(64u << 20, [&] {
      // The socket is never connected; messages are handed straight to the decoder.
      auto server = std::make_shared<SimRobotServer>(boost::asio::ip::tcp::socket(ioContext()));
      return decodeError(*server, c.messages);
    });
    EXPECT_EQ(err, c.error);
  }
}

TEST(LinkCounts, TheWindowsDecoderChecksEveryCountBeforeAllocating)
{
  TmpDir dir;
  // The client is constructed from a compiled sheet, so one is made here once and shared by the
  // cases.
  auto sheet = mkLiveSheet({{"robot", "api.test()"}, {"robot.force", "1"}, {"robot.pos", "0"}}, dir.path + "/c.pk");
  // The common start of the record cases: the command and one more byte. The cases go on with the
  // API name, a 32-bit number and the blob, and break off at the count under test.
  std::string const record = i32(RemoteProtoCmd::appendReplay) + "\x01";
  // As for the host, with other element sizes: 10'000 chunks x 32 bytes make 320000, and 100'000
  // error lines x 8 bytes make 800000, 8 being the length that even an empty string takes. The
  // schema's length has 32 bits and its own error text, which does not give the size.
  Case cases[] = {
      {"chunk list", {i32(RemoteProtoCmd::chunkList) + u64(huge) + tail}, "load: Silly list size=1099511627776"},
      {"chunk list beyond the bytes", {i32(RemoteProtoCmd::chunkList) + u64(10'000) + tail},
       "Failed to read 320000 bytes from input stream! Read 3"},
      {"error list", {i32(RemoteProtoCmd::loadSheetOk) + u64(huge) + tail}, "load: Silly list size=1099511627776"},
      {"error list beyond the bytes", {i32(RemoteProtoCmd::loadSheetOk) + u64(100'000) + tail},
       "Failed to read 800000 bytes from input stream! Read 3"},
      {"error line", {i32(RemoteProtoCmd::loadSheetOk) + u64(1) + u64(huge) + tail},
       "load: Silly string size=1099511627776"},
      {"schema", {i32(RemoteProtoCmd::loadSheetOk) + u64(0) + u32(0xffffffffu) + tail}, "Silly string size loading yaml"},
      {"record's API name", {record + u64(huge) + tail}, "load: Silly string size=1099511627776"},
      {"record", {record + s8("robot") + u32(0) + u64(huge) + tail}, "load: Silly blob size=1099511627776"},
      {"record beyond the bytes", {record + s8("robot") + u32(0) + u64(900'000'000) + tail},
       "Failed to read 900000000 bytes from input stream! Read 3"},
      {"log", {i32(RemoteProtoCmd::log) + u64(huge) + tail}, "load: Silly string size=1099511627776"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    std::string err = underAddressLimit(64u << 20, [&] {
      auto client = std::make_shared<SimRobotClient>(sheet->compiled);
      return decodeError(*client, c.messages);
    });
    // An empty string here would mean that the message decoded, so a count that is wrongly
    // accepted fails the case as well.
    EXPECT_EQ(err, c.error);
  }
}
