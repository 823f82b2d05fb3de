/*
 * Drives AsyncTcpListener with plain kernel sockets on loopback. mkListener takes the accept
 * callback, rawConnect makes a client, and runUntil or runFor then gives the event loop time to
 * hand connections over. The callbacks capture the tests' locals by reference, so no accept may
 * still be pending when such a test returns.
 */
#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include "net_harness.h"
#include "test_ends.h"

namespace {

using tcp = boost::asio::ip::tcp;

// A plain blocking client socket connected to 127.0.0.1:port.
int rawConnect(unsigned short port)
{
  // The kernel completes the handshake from the listen queue, so this blocking connect returns
  // before the event loop has accepted anything.
  int c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  return c;
}

// The listener sees this number as the peer's port, which lets a test tell its clients apart.
unsigned short localPortOf(int fd)
{
  sockaddr_in sa{};
  socklen_t n = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &n);
  return ntohs(sa.sin_port);
}

TEST(TcpListener, HandsOverConnectionsInOrderWithNoDelayUntilStopped)
{
  std::vector<unsigned short> peers;
  std::vector<tcp::socket> kept;
  testing::internal::CaptureStderr();
  auto l = mkListener([&](tcp::socket &&s, AsyncTcpListener *self) {
    tcp::no_delay nd;
    s.get_option(nd);
    EXPECT_TRUE(nd.value());
    peers.push_back(s.remote_endpoint().port());
    if (peers.size() == 2) {
      kept.push_back(std::move(s));
      self->stopAccepting = true;
    }
    // The first is left in place: the next accept closes it.
  });
  std::string err = testing::internal::GetCapturedStderr();
  // Port 0 lets the kernel choose; the line shows the port asked for, hence localPort below.
  EXPECT_EQ(err, "Listener on 127.0.0.1:0: listening on 127.0.0.1:0\n");
  int a = rawConnect(l->localPort());
  ASSERT_TRUE(runUntil([&] { return peers.size() == 1; }));
  int b = rawConnect(l->localPort());
  int c = rawConnect(l->localPort());  // queued by the kernel, never handed over
  ASSERT_TRUE(runUntil([&] { return peers.size() == 2; }));
  runFor(0.1);
  EXPECT_EQ(peers, (std::vector<unsigned short>{localPortOf(a), localPortOf(b)}));
  char ch;
  EXPECT_EQ(read(a, &ch, 1), 0);  // closed when the second accept remade the pending socket
  std::weak_ptr<AsyncTcpListener> w = l;
  l.reset();
  EXPECT_TRUE(w.expired());  // no accept outstanding after the stop
  close(a);
  close(b);
  close(c);
}

TEST(TcpListener, StartFailures)
{
  // Holds a listening port without address reuse, so the bind to it below must fail.
  tcp::acceptor busy(ioContext(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0), false);
  std::string port = std::to_string(busy.local_endpoint().port());
  auto l = std::make_shared<AsyncTcpListener>([](tcp::socket &&, AsyncTcpListener *) {});
  testing::internal::CaptureStderr();
  EXPECT_EQ(l->startTcpListener("127.0.0.1", port), -1);
  EXPECT_EQ(l->startTcpListener("bad_host!", "80"), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Listener on 127.0.0.1:" + port + ": bind(127.0.0.1:" + port + "): Address already in use"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Listener on bad_host!:80: resolve: asio.netdb:"), std::string::npos) << err;
}

// A connection reset before it is handed over: the peer's address is gone, no throw.
TEST(TcpListener, ConnectionResetBeforeUseDoesNotStopTheListener)
{
  int handed = 0;
  auto l = mkListener([&](tcp::socket &&s, AsyncTcpListener *) {
    handed++;
    EXPECT_NO_THROW(peerText(s));
  });
  int a = rawConnect(l->localPort());
  // Linger on with zero seconds makes close send a reset instead of an orderly end.
  linger lg{1, 0};
  setsockopt(a, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(a);
  int b = rawConnect(l->localPort());
  // One hand-over is enough, as the reset connection may or may not reach the callback.
  ASSERT_TRUE(runUntil([&] { return handed >= 1 && l->acceptor.is_open(); }));
  runFor(0.1);
  EXPECT_TRUE(l->acceptor.is_open());
  close(b);
  // Closing cancels the pending accept; its handler can then run below while handed still exists.
  l->acceptor.close();
  runFor(0.05);
}

}  // namespace
