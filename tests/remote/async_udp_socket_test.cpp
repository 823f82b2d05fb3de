#include <gtest/gtest.h>

#include "net_harness.h"
#include "remote/async_udp_socket.h"

namespace {

using udp = boost::asio::ip::udp;

std::string hexU64(uint64_t x)
{
  std::string h;
  char b[3];
  for (int i = 0; i < 8; i++) {
    snprintf(b, sizeof b, "%02x", unsigned((x >> (8 * i)) & 0xff));
    h += b;
  }
  return h;
}

size_t bytesIn(cereal::BinaryInputArchive &ar)
{
  size_t n = 0;
  char c;
  try {
    for (;;) {
      ar(c);
      n++;
    }
  } catch (cereal::Exception const &) {
  }
  return n;
}

std::shared_ptr<AsyncUdpSocket> mkBound()
{
  auto u = std::make_shared<AsyncUdpSocket>();
  EXPECT_EQ(u->startUdpServer("127.0.0.1", "0"), 0);
  return u;
}

std::string portOf(AsyncUdpSocket &u) { return std::to_string(u.socket.local_endpoint().port()); }

// Empty datagrams are skipped, long ones cut to 4096 bytes, and one that the callback cannot
// decode is dropped while the socket goes on receiving.
TEST(UdpSocket, DatagramsReachTheCallbackAsArchives)
{
  auto u = mkBound();
  EXPECT_EQ(u->label, "UDP on 127.0.0.1:" + portOf(*u));
  std::vector<std::string> got;
  std::function<void(cereal::BinaryInputArchive &, udp::endpoint const &)> cb;
  cb = [&](cereal::BinaryInputArchive &ar, udp::endpoint const &from) {
    EXPECT_EQ(from.address().to_string(), "127.0.0.1");
    uint64_t x;
    ar(x);  // throws on a datagram shorter than 8 bytes
    got.push_back(std::to_string(x) + "+" + std::to_string(bytesIn(ar)));
    u->asyncRxCereal(cb);
  };
  u->asyncRxCereal(cb);
  PyPeer peer(peerScript("tcp_peer.py"),
              {"udp", portOf(*u), "-", hexU64(7) + std::string(2 * 4992, 'a'), "0102", hexU64(9)});
  testing::internal::CaptureStderr();
  bool all = runUntil([&] { return got.size() == 2; });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(all);
  EXPECT_EQ(got, (std::vector<std::string>{"7+4088", "9+0"}));
  EXPECT_NE(err.find(u->label + ": rx from 127.0.0.1:"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to read 8 bytes"), std::string::npos) << err;
  peer.finish();
  u->socket.close();
  runFor(0.05);
}

// One receive at a time: nothing more is delivered until the owner asks again; the pending
// receive holds the socket, so an owner that lets go early does not leave it dangling.
TEST(UdpSocket, OneReceivePerCallAndThePendingReceiveHoldsTheSocket)
{
  auto u = mkBound();
  std::string port = portOf(*u);
  std::weak_ptr<AsyncUdpSocket> w = u;
  int calls = 0;
  u->asyncRxCereal([&](cereal::BinaryInputArchive &, udp::endpoint const &) { calls++; });
  u.reset();
  EXPECT_FALSE(w.expired());
  PyPeer peer(peerScript("tcp_peer.py"), {"udp", port, "01", "02"});
  peer.finish();
  runFor(0.2);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(w.expired());  // the callback did not ask again: the last holder went with it
}

TEST(UdpSocket, StartAndReceiveFailures)
{
  auto u = std::make_shared<AsyncUdpSocket>();
  testing::internal::CaptureStderr();
  EXPECT_EQ(u->startUdpServer("bad_host!", "9"), -1);
  bool called = false;
  u->asyncRxCereal([&](cereal::BinaryInputArchive &, udp::endpoint const &) { called = true; });
  runFor(0.1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("UDP on bad_host!:9: resolve: asio.netdb:"), std::string::npos) << err;
  EXPECT_NE(err.find("UDP on bad_host!:9: Bad file descriptor"), std::string::npos) << err;
  EXPECT_FALSE(called);
  EXPECT_FALSE(u->socket.is_open());

  auto first = mkBound();
  auto second = std::make_shared<AsyncUdpSocket>();
  try {
    second->startUdpServer("127.0.0.1", portOf(*first));
    ADD_FAILURE() << "bind on a port in use did not throw";
  } catch (boost::system::system_error const &e) {
    EXPECT_NE(std::string(e.what()).find("bind"), std::string::npos) << e.what();
  }
}

}  // namespace
