#include <gtest/gtest.h>

#include <fstream>

#include "base/sanitizer.h"
#include "net_harness.h"
#include "remote/http_session.h"
#include "test_ends.h"

namespace {

using tcp = boost::asio::ip::tcp;

// ThreadSanitizer slows the server side about tenfold: there a fifth of the messages keeps the
// test well inside its minute on two cores.
#if PK_TSAN
constexpr int kMessages = 200;
#else
constexpr int kMessages = 1000;
#endif

long residentKb()
{
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// 100 clients, 1,000 messages each, through the router to one echoing server end per client:
// every message comes back once and in order, every end is released, memory stays flat.
// Bounded: the peer gives up after 55 s and the test after 60 s.
TEST(WebsocketLoad, HundredClientsThousandMessagesEach)
{
  auto handlers = std::make_shared<HttpHandlers>();
  handlers->websocketHandlers["/plenvik-robot"] = [](tcp::socket &&s, HttpHandlers::request &req) {
    std::make_shared<EchoEnd>(std::move(s))->onWebsocketUpgrade(req);
  };
  std::vector<std::weak_ptr<HttpSession>> sessions;
  auto l = mkListener([&](tcp::socket &&s, AsyncTcpListener *) {
    auto sess = std::make_shared<HttpSession>(std::move(s), handlers);
    sessions.push_back(sess);
    sess->onServerConnect();
  });
  std::string port = std::to_string(l->localPort());

  // Warm up once, so that the figure below compares like with like.
  {
    PyPeer warm(peerScript("ws_peer.py"), {"load", port, "/plenvik-robot", "100", "20"});
    ASSERT_EQ(warm.finish(60), 0) << warm.output();
    ASSERT_TRUE(runUntil([] { return EchoEnd::live == 0; }));
  }
  long before = residentKb();
  EchoEnd::received = 0;
  PyPeer peer(peerScript("ws_peer.py"), {"load", port, "/plenvik-robot", "100", std::to_string(kMessages)});
  int maxLive = 0;
  bool done = runUntil(
      [&] {
        maxLive = std::max(maxLive, EchoEnd::live);
        peer.pump();
        return peer.outEnded;
      },
      60);
  EXPECT_TRUE(done);
  EXPECT_EQ(peer.finish(5), 0) << peer.output();
  EXPECT_TRUE(peer.hasLine("OK " + std::to_string(100 * kMessages))) << peer.output();
  ASSERT_TRUE(runUntil([] { return EchoEnd::live == 0; }));
  long after = residentKb();
  EXPECT_EQ(EchoEnd::received, 100 * kMessages);
  EXPECT_EQ(maxLive, 100);
  EXPECT_EQ(sessions.size(), 200u);
  for (auto &w : sessions) EXPECT_TRUE(w.expired());
#if !PK_ASAN && !PK_TSAN
  // Sanitizers keep freed memory in quarantine; there the leak checker stands in for this.
  EXPECT_LT(after - before, 32 * 1024) << "resident " << before << " kB before, " << after << " kB after";
#endif
  std::cerr << "load: " << peer.waitLine("TIME ") << " s, resident " << before << " -> " << after << " kB\n";
  l->acceptor.close();
  runFor(0.05);
}

}  // namespace
