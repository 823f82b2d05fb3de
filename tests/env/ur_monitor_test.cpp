/*
 * Drives UniversalRobotMonitor through the RTDE handshake against scripted controllers. The
 * sequence is protocol version, controller version, input recipe, output recipe and start, with
 * each request sent after the reply to the one before. One test checks the exact bytes both ways
 * and the data packages that follow, another breaks single steps and checks the state left behind,
 * and the last one connects where nobody listens.
 */
#include <gtest/gtest.h>

#include "env/ur_monitor.h"
#include "fake_peer.h"
#include "remote/net_harness.h"

namespace {

// Frames one package; the size includes the 3 header bytes, so a payload of 2 bytes is sent as 00
// 05.
std::string rtde(int type, std::string const &payload)
{
  size_t n = payload.size() + 3;
  return bytesOf({int(n >> 8), int(n & 255), type}) + payload;
}

std::string be32s(std::initializer_list<uint32_t> v)
{
  std::string s;
  for (uint32_t x : v) s += bytesOf({int(x >> 24), int((x >> 16) & 255), int((x >> 8) & 255), int(x & 255)});
  return s;
}

// Reads one RTDE packet from the client.
std::pair<int, std::string> readRtde(FakeConn &c)
{
  std::string h = c.read(3);
  // Type -1 cannot match a real package type, which occupies one byte, so a closed or silent
  // connection is recognisable.
  if (h.size() < 3) return {-1, ""};
  size_t n = size_t(uint8_t(h[0])) << 8 | uint8_t(h[1]);
  return {uint8_t(h[2]), c.read(n - 3)};
}

// The order of these calls matters: it sets the order of names in the recipe requests, and the
// replies must list the types in that same order.
std::shared_ptr<UniversalRobotMonitor> mkMonitor(std::string const &addr, std::string const &port)
{
  auto m = std::make_shared<UniversalRobotMonitor>(addr, port);
  m->addInput("DOUBLE", "input_double_register_0");
  m->addInput("INT32", "input_int_register_0");
  m->addOutput("VECTOR6D", "actual_q");
  m->addOutput("INT32", "safety_mode");
  return m;
}

// The controller's side of the handshake up to the start reply.
void serveHandshake(FakeConn &c, std::string const &version = be32s({5, 11, 0, 0}))
{
  readRtde(c);
  c.send(rtde('V', bytesOf({1})));
  readRtde(c);
  c.send(rtde('v', version));
  readRtde(c);
  c.send(rtde('I', bytesOf({7}) + "DOUBLE,INT32"));
  readRtde(c);
  c.send(rtde('O', bytesOf({9}) + "VECTOR6D,INT32"));
  readRtde(c);
  c.send(rtde('S', bytesOf({1})));
}

TEST(UrMonitor, HandshakeBytesStreamAndDataPackages)
{
  std::vector<std::pair<int, std::string>> seen;
  std::string dataFromClient;
  FakeTcpService fake("127.0.0.21", [&](FakeConn &c) {
    for (int i = 0; i < 5; i++) {
      auto p = readRtde(c);
      // Recorded before replying, so a failing handshake still leaves the requests seen so far.
      seen.push_back(p);
      switch (i) {
      case 0: c.send(rtde('V', bytesOf({1}))); break;
      // Build 19171 of version 3.2 is just high enough; the misbehaving cases below show 19170
      // being rejected.
      case 1: c.send(rtde('v', be32s({3, 2, 19171, 4}))); break;
      case 2: c.send(rtde('I', bytesOf({7}) + "DOUBLE,INT32")); break;
      case 3: c.send(rtde('O', bytesOf({9}) + "VECTOR6D,INT32")); break;
      case 4: {
        // The start reply and a data package in one write; a second package split in two.
        std::string u = rtde('U', bytesOf({9, 1, 2, 3}));
        c.send(rtde('S', bytesOf({1})) + u + u.substr(0, 2));
        // Gives the client time to receive the two byte fragment on its own before the rest
        // arrives, which forces it to keep a partial header between receives.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        c.send(u.substr(2));
        break;
      }
      }
    }
    // Waits for the package sent by txDataPackage, so fake.done cannot be set before the client
    // has written its data.
    auto d = readRtde(c);
    dataFromClient = bytesOf({d.first}) + d.second;
  });
  auto m = mkMonitor("127.0.0.21", fake.port);
  std::vector<std::pair<int, double>> packages;
  m->onData = [&](uint8_t id, packet &body, double t) {
    // The recipe id 9 has been taken off and passed as id, leaving the bytes 1, 2 and 3.
    EXPECT_EQ(body.remaining(), 3);
    packages.emplace_back(id, t);
  };
  m->start();
  ASSERT_TRUE(runUntil([&] { return packages.size() == 2; }));
  EXPECT_EQ(m->state, UniversalRobotMonitor::streaming);
  EXPECT_EQ(m->inputRecipeId, 7);
  EXPECT_EQ(m->outputRecipeId, 9);
  // The callback writes only the values; the monitor adds the frame and the input recipe id, as
  // the leading 'U', 7 in dataFromClient shows.
  m->txDataPackage([](packet &p) {
    p.add_be_double(1.0);
    p.add_be_uint32(1);
  });
  ASSERT_TRUE(runUntil([&] { return fake.done.load(); }));

  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].first, 'V');
  EXPECT_EQ(seen[0].second, bytesOf({0, 2}));
  EXPECT_EQ(seen[1].first, 'v');
  EXPECT_EQ(seen[1].second, "");
  EXPECT_EQ(seen[2].first, 'I');
  EXPECT_EQ(seen[2].second, "input_double_register_0,input_int_register_0");
  EXPECT_EQ(seen[3].first, 'O');
  // The first 8 bytes are the requested output rate as a big endian double: 405f400000000000 is
  // 125.0. The input recipe request has no such prefix.
  EXPECT_EQ(seen[3].second, bytesOf({0x40, 0x5f, 0x40, 0, 0, 0, 0, 0}) + "actual_q,safety_mode");
  EXPECT_EQ(seen[4].first, 'S');
  EXPECT_EQ(seen[4].second, "");
  EXPECT_EQ(dataFromClient, bytesOf({'U', 7, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // Checks the raw framing of the first two requests, which readRtde has stripped from seen: a 5
  // byte 'V' package and a 3 byte 'v' package.
  EXPECT_EQ(fake.got().substr(0, 8), bytesOf({0x00, 0x05, 0x56, 0x00, 0x02, 0x00, 0x03, 0x76}));
  // The package split over two receives is handed on later than the first.
  EXPECT_LT(packages[0].second, packages[1].second);
}

// A controller that misbehaves at one step of the handshake, and the monitor's state after it.
struct Misbehaviour {
  char const *what;
  std::function<void(FakeConn &)> script;
  // The state expected once the script has played out. A waiting state such as versionRequested
  // means the bad reply was ignored rather than treated as fatal.
  int state;
};

TEST(UrMonitor, MisbehavingControllers)
{
  // Replies of the right type with bad content mostly end in failed, while a 'V' reply of the
  // wrong length leaves the monitor waiting for a proper one.
  Misbehaviour cases[] = {
      {"protocol refused", [](FakeConn &c) { readRtde(c); c.send(rtde('V', bytesOf({0}))); c.waitClosed(3000); },
       UniversalRobotMonitor::failed},
      {"V reply of 2 bytes", [](FakeConn &c) { readRtde(c); c.send(rtde('V', bytesOf({1, 1}))); c.waitClosed(3000); },
       UniversalRobotMonitor::versionRequested},
      {"too old", [](FakeConn &c) {
         readRtde(c); c.send(rtde('V', bytesOf({1})));
         readRtde(c); c.send(rtde('v', be32s({3, 2, 19170, 0}))); c.waitClosed(3000); },
       UniversalRobotMonitor::failed},
      {"3.1.20000 goes on", [](FakeConn &c) {
         readRtde(c); c.send(rtde('V', bytesOf({1})));
         readRtde(c); c.send(rtde('v', be32s({3, 1, 20000, 0}))); readRtde(c); c.waitClosed(3000); },
       UniversalRobotMonitor::inputsRequested},
      {"input types differ", [](FakeConn &c) {
         // The count of types matches, but NOT_FOUND differs from the INT32 that was asked for, so
         // the recipe is unusable.
         readRtde(c); c.send(rtde('V', bytesOf({1})));
         readRtde(c); c.send(rtde('v', be32s({5, 0, 0, 0})));
         readRtde(c); c.send(rtde('I', bytesOf({1}) + "DOUBLE,NOT_FOUND")); c.waitClosed(3000); },
       UniversalRobotMonitor::failed},
      {"output reply out of step, matching", [](FakeConn &c) {
         // The content would be right for an output request, but the monitor is still waiting for
         // the protocol reply, so it must neither accept it nor skip ahead.
         readRtde(c); c.send(rtde('O', bytesOf({4}) + "VECTOR6D,INT32")); c.waitClosed(3000); },
       UniversalRobotMonitor::versionRequested},
      {"start refused", [](FakeConn &c) {
         readRtde(c); c.send(rtde('V', bytesOf({1})));
         readRtde(c); c.send(rtde('v', be32s({5, 0, 0, 0})));
         readRtde(c); c.send(rtde('I', bytesOf({1}) + "DOUBLE,INT32"));
         readRtde(c); c.send(rtde('O', bytesOf({2}) + "VECTOR6D,INT32"));
         readRtde(c); c.send(rtde('S', bytesOf({0}))); c.waitClosed(3000); },
       UniversalRobotMonitor::failed},
      {"size field below its header", [](FakeConn &c) { readRtde(c); c.send(bytesOf({0, 2, 'V', 1})); c.waitClosed(2000); },
       UniversalRobotMonitor::failed},
      {"short text message, unknown type, then end of stream", [](FakeConn &c) {
         // The text message claims 9 characters and carries one, and 'Z' is no known type. Neither
         // may fail the monitor; only the script's end closes the stream and leads to closed.
         readRtde(c); c.send(rtde('M', bytesOf({9, 'x'})) + rtde('Z', "")); },
       UniversalRobotMonitor::closed},
      {"silence then reset", [](FakeConn &c) {
         readRtde(c);
         // Lingering with a zero timeout makes close send a reset instead of an orderly end, so
         // the client sees a read error and goes to failed, not closed.
         linger l{1, 0};
         setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l); },
       UniversalRobotMonitor::failed},
  };
  for (auto &c : cases) {
    FakeTcpService fake("127.0.0.22", c.script);
    auto m = mkMonitor("127.0.0.22", fake.port);
    m->start();
    // The fakes hold the connection until the monitor closes it, so the state is not the end of stream's.
    runUntil([&] { return m->state == c.state; }, 3.0);
    // Lets further events arrive, so a state the monitor merely passed through does not count as a
    // match.
    runFor(0.05);
    EXPECT_EQ(m->state, c.state) << c.what;
    boost::system::error_code ign;
    // Cases that leave the monitor waiting keep the connection open, and their scripts sit in
    // waitClosed until it goes. In the others the socket may be closed already, and the error code
    // absorbs that.
    m->socket.close(ign);
    ASSERT_TRUE(runUntil([&] { return fake.done.load(); })) << c.what;
  }
}

TEST(UrMonitor, NoServiceFailsTheConnect)
{
  // Bind a port and close it again, so nothing listens there.
  std::string port;
  {
    FakeTcpService fake("127.0.0.23", [](FakeConn &) {});
    // Copied out of the block, because the fake that holds the port is destroyed before the
    // monitor connects.
    port = fake.port;
    // One plain connection gives the fake its client, so its empty script can run and finish
    // before the scope ends.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.23", &sa.sin_addr);
    sa.sin_port = htons(uint16_t(std::stoi(port)));
    ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    ::close(fd);
  }
  auto m = mkMonitor("127.0.0.23", port);
  m->start();
  EXPECT_TRUE(runUntil([&] { return m->state == UniversalRobotMonitor::failed; }));
}

} // namespace
