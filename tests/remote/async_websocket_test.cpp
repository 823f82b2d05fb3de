/*
 * Exercises AsyncWebsocket as client and as server over real loopback connections. A client end is
 * started with startWebsocketClient; a server end is built from the socket a listener hands over
 * and started with onServerConnect, after its callbacks and limits are set. RecordingEnd keeps the
 * hooks it received as text, and the Python peers print what they saw, so both sides of an
 * exchange can be checked. The back-off table bonedServers outlives a single test, so each test
 * starts with it emptied.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "base/clock.h"
#include "net_harness.h"
#include "test_ends.h"

namespace {

std::deque<SyncLogger::LineRec> redLines;

// Writes each line both to stderr, where a test can capture it, and to redLines with the colour
// that redSaid looks for.
SyncLogger recordRed() { return SyncLogger(&std::cerr, &redLines, 0xff8888ff, nullptr); }

struct WebsocketTest : testing::Test {
  void SetUp() override
  {
    redLines.clear();
    netRedLine = recordRed;
    // A failure recorded by an earlier test would otherwise carry over to the same host and port.
    AsyncWebsocket::bonedServers.clear();
  }
  // Lets handlers that are still queued run now instead of in the next test.
  void TearDown() override { runFor(0.05); }

  bool redSaid(std::string const &text)
  {
    std::lock_guard<std::mutex> lock(SyncLogger::osMutex());
    for (auto &l : redLines)
      if (l.text.find(text) != std::string::npos && l.color == 0xff8888ff) return true;
    return false;
  }
};

// Four raw bytes with no length in front: 2 becomes 02000000 on a little-endian machine.
std::ostringstream u32Msg(uint32_t x)
{
  std::ostringstream s;
  {
    // The archive only refers to s, so it ends in its own scope before s is returned.
    cereal::BinaryOutputArchive ar(s);
    ar(x);
  }
  return s;
}

// Messages queued before the handshake leave first, in order, then what onClientConnect queues;
// stop drains the queue and closes normally.
TEST_F(WebsocketTest, ClientSendsQueuedMessagesInOrderThenClosesNormally)
{
  PyPeer peer(peerScript("ws_peer.py"), {"echo-server"});
  std::string port = peer.waitLine("PORT ");
  ASSERT_FALSE(port.empty());

  auto end = std::make_shared<RecordingEnd>();
  end->txCereal(std::string("one"));
  auto two = u32Msg(2);
  end->txPkt(two);
  // An empty message is still a message: it goes out with no payload and its echo is counted
  // below.
  std::ostringstream empty;
  end->txPkt(empty);
  end->connectFn = [](RecordingEnd &e) { e.txCereal(std::string("three")); };
  int rxCount = 0;
  end->rxFn = [&](RecordingEnd &, cereal::BinaryInputArchive &) { rxCount++; };
  end->startWebsocketClient("127.0.0.1", port, "/plenvik-robot");
  EXPECT_EQ(end->label, "AsyncWebsocket to 127.0.0.1:" + port);

  // Four echoes: one, two, the empty message and three, so the queue has drained before stop.
  ASSERT_TRUE(runUntil([&] { return rxCount == 4; }));
  end->stop();
  EXPECT_EQ(peer.finish(), 0) << peer.output();
  ASSERT_TRUE(runUntil([&] { return end->failed; }));

  EXPECT_EQ(peer.waitLine("UA "), "Plenvik Client 1.1");
  EXPECT_EQ(peer.waitLine("PATH "), "/plenvik-robot");
  std::vector<std::string> msgs;
  for (auto &l : peer.lines)
    if (l.rfind("MSG ", 0) == 0) msgs.push_back(l);
  // A string is archived as an 8-byte length, low byte first, then its text: one takes 8 + 3 = 11
  // bytes and three takes 8 + 5 = 13.
  std::vector<std::string> want{"MSG binary 11 03000000000000006f6e65", "MSG binary 4 02000000", "MSG binary 0 ",
                                "MSG binary 13 05000000000000007468726565"};
  EXPECT_EQ(msgs, want);
  EXPECT_EQ(peer.waitLine("CLOSE "), "1000 ''");
  EXPECT_EQ(end->events.front(), "connect");
  EXPECT_TRUE(end->saw("eof")) << end->eventText();
  EXPECT_FALSE(end->saw("error")) << end->eventText();
  // A connection that worked leaves no failure time and a wait of 10 s for the first failure to
  // come.
  auto rec = AsyncWebsocket::bonedServers.at("127.0.0.1:" + port);
  EXPECT_EQ(rec.failTime, 0.0);
  EXPECT_EQ(rec.backoff, 10.0);

  // A failed end drops what it is given and reads nothing more.
  end->txCereal(std::string("late"));
  EXPECT_TRUE(end->txQueue.empty());
}

// A stop asked for before the start is remembered: the end still connects, sends a and b, and only
// then closes with code 1000.
TEST_F(WebsocketTest, StopBeforeTheConnectionSendsTheQueueThenCloses)
{
  PyPeer peer(peerScript("ws_peer.py"), {"echo-server"});
  std::string port = peer.waitLine("PORT ");
  auto end = std::make_shared<RecordingEnd>();
  end->rxFn = [](RecordingEnd &, cereal::BinaryInputArchive &) {};
  end->txCereal(std::string("a"));
  end->txCereal(std::string("b"));
  end->stop();
  end->startWebsocketClient("127.0.0.1", port, "/");
  EXPECT_EQ(peer.finish(), 0) << peer.output();
  EXPECT_TRUE(peer.hasLine("MSG binary 9 010000000000000061"));
  EXPECT_TRUE(peer.hasLine("MSG binary 9 010000000000000062")) << peer.output();
  EXPECT_EQ(peer.waitLine("CLOSE "), "1000 ''");
  ASSERT_TRUE(runUntil([&] { return end->failed; }));
  EXPECT_TRUE(end->saw("eof"));
}

// A server end made from an accepted socket reads the upgrade itself and echoes a real client;
// odd messages carry bytes after their string, which must not shift the next message.
TEST_F(WebsocketTest, ServerEndEchoesRealClientInOrder)
{
  // Keeps the server end alive after the callback returns and lets the test look at it once it has
  // failed.
  std::vector<std::shared_ptr<EchoEnd>> ends;
  auto l = mkListener([&](boost::asio::ip::tcp::socket &&s, AsyncTcpListener *) {
    auto e = std::make_shared<EchoEnd>(std::move(s));
    ends.push_back(e);
    e->onServerConnect();
  });
  PyPeer peer(peerScript("ws_peer.py"), {"client", std::to_string(l->localPort()), "/x", "300"});
  EXPECT_EQ(peer.finish(), 0) << peer.output();
  EXPECT_TRUE(peer.hasLine("OK 300")) << peer.output();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]->label.rfind("AsyncWebsocket from 127.0.0.1:", 0), 0u) << ends[0]->label;
  ASSERT_TRUE(runUntil([&] { return ends[0]->failed; }));
  EXPECT_FALSE(ends[0]->connected);
  l->acceptor.close();
}

// An answer of true for a failed server doubles its wait, held between 10 and 60 s; false leaves
// it as it was.
TEST(WebsocketBackoff, GateDoublesFromTenToSixty)
{
  AsyncWebsocket::bonedServers.clear();
  std::string key = "h:1";
  auto &m = AsyncWebsocket::bonedServers;
  // A server that never failed may be tried, and asking does not start a wait.
  EXPECT_TRUE(AsyncWebsocket::shouldTryServer(key));
  EXPECT_EQ(m[key].failTime, 0.0);
  EXPECT_EQ(m[key].backoff, 0.0);

  // Failed just now: the first retry is due at once, later ones wait 10, 20, 40, 60, 60 s.
  struct Step {
    double backoffBefore, age;
    bool due;
    double backoffAfter;
  } steps[] = {
      {0, 0.01, true, 10}, {10, 9.9, false, 10}, {10, 10.5, true, 20}, {20, 19, false, 20},
      {20, 21, true, 40},  {40, 41, true, 60},   {60, 59, false, 60},  {60, 61, true, 60},
  };
  for (auto const &s : steps) {
    // Places the failure age seconds in the past instead of waiting: with a wait of 10, an age of
    // 9.9 is refused and 10.5 is let through, which sets the wait to 20.
    m[key] = {realtime() - s.age, s.backoffBefore};
    EXPECT_EQ(AsyncWebsocket::shouldTryServer(key), s.due) << s.backoffBefore << " " << s.age;
    EXPECT_EQ(m[key].backoff, s.backoffAfter) << s.backoffBefore << " " << s.age;
  }
  // A true answer raises the wait at once, so an immediate second ask is refused.
  m[key] = {realtime() - 11, 10};
  EXPECT_TRUE(AsyncWebsocket::shouldTryServer(key));
  EXPECT_FALSE(AsyncWebsocket::shouldTryServer(key));

  // Success clears the failure time but leaves the wait at 10, not 0, so a failure that follows is
  // not retried at once.
  AsyncWebsocket::onServerSuccess(key);
  EXPECT_EQ(m[key].failTime, 0.0);
  EXPECT_EQ(m[key].backoff, 10.0);
  double before = realtime();
  // A failure only stamps the time; the wait grows when shouldTryServer next says true.
  AsyncWebsocket::onServerFail(key);
  EXPECT_GE(m[key].failTime, before);
  EXPECT_EQ(m[key].backoff, 10.0);
  EXPECT_FALSE(AsyncWebsocket::shouldTryServer(key));
}

// Failures of the start chain: the hook, the log line and its sink, and the back-off stamp.
TEST_F(WebsocketTest, ClientStartFailures)
{
  struct Case {
    std::string name, host, peerMode;  // peerMode: raw_peer ws-server behaviour, or a listen-full peer
    std::string logText;
    // Whether the line also went to the red sink; failures of the handshake do not.
    bool red;
    double atLeast;  // seconds before the failure
  } cases[] = {
      {"unknown name", "bad_host!", "", ": name lookup: ", true, 0},
      {"IPv6 only", "::1", "", ": name lookup: ", true, 0},
      {"refused", "127.0.0.1", "closed", ": client connect: Connection refused", true, 0},
      {"connect time-out", "127.0.0.1", "listen-full", ": client connect: ", true, 4.5},
      {"handshake refused", "127.0.0.1", "refuse", ": client handshake: ", false, 0},
      {"handshake time-out", "127.0.0.1", "stall", ": client handshake: ", false, 4.5},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    redLines.clear();
    std::unique_ptr<PyPeer> peer;
    std::string port = "1";
    if (c.peerMode == "closed") {
      // Port 0 makes the kernel pick a free one; once the acceptor leaves this block nobody
      // listens on it.
      boost::asio::ip::tcp::acceptor a(ioContext(), {boost::asio::ip::make_address("127.0.0.1"), 0});
      port = std::to_string(a.local_endpoint().port());  // closed again at once
    } else if (c.peerMode == "listen-full") {
      peer = std::make_unique<PyPeer>(peerScript("raw_peer.py"), std::vector<std::string>{"listen-full"});
      port = peer->waitLine("PORT ");
    } else if (!c.peerMode.empty()) {
      peer = std::make_unique<PyPeer>(peerScript("raw_peer.py"), std::vector<std::string>{"ws-server", c.peerMode});
      port = peer->waitLine("PORT ");
    }
    auto end = std::make_shared<RecordingEnd>();
    testing::internal::CaptureStderr();
    double t0 = realtime();
    end->startWebsocketClient(c.host, port, "/");
    bool done = runUntil([&] { return end->failed; }, 15);
    double took = realtime() - t0;
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done);
    // A time-out must take at least 4.5 s and less than 7.5 s; the other failures have to come
    // within 3 s.
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.atLeast + 3);
    EXPECT_NE(err.find(end->label + c.logText), std::string::npos) << err;
    EXPECT_EQ(redSaid(c.logText), c.red) << err;
    ASSERT_EQ(end->events.size(), 1u) << end->eventText();
    EXPECT_EQ(end->events[0].rfind("error:", 0), 0u);
    // Each of these failures is stamped under host:port, whatever step it came from; at throws if
    // there is no entry.
    EXPECT_GT(AsyncWebsocket::bonedServers.at(c.host + ":" + port).failTime, 0.0);
    if (c.logText == ": name lookup: ") {
      EXPECT_NE(err.find(": name lookup: asio.netdb:"), std::string::npos) << err;
    }
  }
}

// Peers that misbehave after the handshake, against a client end and a server end.
TEST_F(WebsocketTest, MisbehavingPeersFailOnlyTheirEnd)
{
  std::string const tooBig = ": read: The WebSocket message exceeded the locally configured limit";
  // The rows fix the limits by pairs: by default a client end takes 16777216 bytes (16 MiB) and a
  // server end 100000000, and one byte more is an error. setRxMax moves the limit either way:
  // 100000 lowers it, 30000000 lets a client take 20000000.
  struct Case {
    std::string behaviour, arg;
    bool serverEnd;
    size_t rxMax;      // given to setRxMax; 0: the end's own limit
    std::string hook;  // "error", "eof" or "rx" (the message arrived whole)
    std::string logText;
  } cases[] = {
      {"huge-header", "", false, 0, "error", ": read: "},
      {"huge-header", "", true, 0, "error", ": read: "},
      // Each limit exactly: a message of that size arrives whole, one byte more fails the end.
      {"big", "16777216", false, 0, "rx", ""},
      {"big", "16777217", false, 0, "error", tooBig},
      {"big", "100000000", true, 0, "rx", ""},
      {"big", "100000001", true, 0, "error", tooBig},
      {"big", "100000", false, 100'000, "rx", ""},
      {"big", "100001", false, 100'000, "error", tooBig},
      {"big", "100000", true, 100'000, "rx", ""},
      {"big", "100001", true, 100'000, "error", tooBig},
      {"big", "20000000", false, 30'000'000, "rx", ""},
      {"mid-frame", "", false, 0, "eof", ""},
      {"mid-frame", "", true, 0, "eof", ""},
      {"reset", "", false, 0, "error", ": read: "},
      {"reset", "", true, 0, "error", ": read: "},
      {"long-upgrade", "", true, 0, "error", ": server handshake: "},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.behaviour + " " + c.arg + (c.serverEnd ? " server" : " client") + " rxMax " + std::to_string(c.rxMax));
    std::shared_ptr<RecordingEnd> end;
    std::shared_ptr<AsyncTcpListener> l;
    std::unique_ptr<PyPeer> peer;
    size_t rxBytes = 0;
    auto rxFn = [&](RecordingEnd &, cereal::BinaryInputArchive &ar) {
      // Nothing has been read from the archive yet, so what remains is the whole message. The cast
      // to a reference throws if the end passes another kind of archive.
      rxBytes = dynamic_cast<RxArchive &>(ar).remaining();
    };
    if (c.serverEnd) {
      l = mkListener([&](boost::asio::ip::tcp::socket &&s, AsyncTcpListener *) {
        end = std::make_shared<RecordingEnd>(std::move(s));
        end->rxFn = rxFn;
        if (c.rxMax) end->setRxMax(c.rxMax);
        end->onServerConnect();
      });
      std::vector<std::string> args{"ws-client", std::to_string(l->localPort()), c.behaviour};
      if (!c.arg.empty()) args.push_back(c.arg);
      peer = std::make_unique<PyPeer>(peerScript("raw_peer.py"), args);
      ASSERT_TRUE(runUntil([&] { return end != nullptr; }));
    } else {
      std::vector<std::string> args{"ws-server", c.behaviour};
      if (!c.arg.empty()) args.push_back(c.arg);
      peer = std::make_unique<PyPeer>(peerScript("raw_peer.py"), args);
      std::string port = peer->waitLine("PORT ");
      end = std::make_shared<RecordingEnd>();
      end->rxFn = rxFn;
      if (c.rxMax) end->setRxMax(c.rxMax);
      end->startWebsocketClient("127.0.0.1", port, "/");
    }
    testing::internal::CaptureStderr();
    // A message that arrives whole leaves the end open, so rx has to end the wait as well as
    // failed.
    bool ended = runUntil([&] { return end->failed || end->saw("rx"); }, 20);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << end->eventText();
    if (c.hook == "rx") {
      EXPECT_EQ(rxBytes, size_t(std::stoul(c.arg)));
    } else {
      EXPECT_TRUE(end->saw(c.hook)) << end->eventText();
      EXPECT_TRUE(end->failed);
      EXPECT_FALSE(end->connected);
    }
    if (!c.logText.empty()) {
      EXPECT_NE(err.find(end->label + c.logText), std::string::npos) << err;
    }
    // After an rx row the end is still connected; stop closes it before the peer is waited for.
    end->stop();
    peer->finish(15);
    if (l) l->acceptor.close();
    runFor(0.05);
  }
}

// A server end drops a peer that answers nothing, pings included, for its idle time-out; a peer
// that answers pings stays however quiet it is.
TEST_F(WebsocketTest, ServerEndDropsAPeerThatAnswersNothing)
{
  using namespace std::chrono_literals;
  std::vector<std::shared_ptr<RecordingEnd>> ends;
  auto l = mkListener([&](boost::asio::ip::tcp::socket &&s, AsyncTcpListener *) {
    auto e = std::make_shared<RecordingEnd>(std::move(s));
    e->setServerIdleTimeout(2000ms);
    ends.push_back(e);
    e->onServerConnect();
  });
  std::string port = std::to_string(l->localPort());
  PyPeer mute(peerScript("raw_peer.py"), {"ws-client", port, "silent", "6"});
  // Waiting here makes the silent peer ends[0] and the live client ends[1].
  ASSERT_TRUE(runUntil([&] { return ends.size() == 1 && ends[0]->connected; }));
  auto live = std::make_shared<RecordingEnd>();
  live->startWebsocketClient("127.0.0.1", port, "/");
  ASSERT_TRUE(runUntil([&] { return live->connected && ends.size() == 2; }));
  double t0 = realtime();
  ASSERT_TRUE(runUntil([&] { return ends[0]->failed; }, 8));
  double took = realtime() - t0;
  // The idle time of 2 s began before t0, since the live client connected in between, so less than
  // 2 s may be left.
  EXPECT_GE(took, 1.0);
  EXPECT_LT(took, 5.0);
  EXPECT_TRUE(ends[0]->saw("error:")) << ends[0]->eventText();
  // Well past the idle time: the live peer has been pinged and has answered.
  runFor(3.0);
  EXPECT_TRUE(live->connected);
  EXPECT_FALSE(ends[1]->failed) << ends[1]->eventText();
  // Stopping the client's side ends the server's side as well; failed is set after a normal close
  // too.
  live->stop();
  ASSERT_TRUE(runUntil([&] { return ends[1]->failed; }));
  EXPECT_EQ(mute.finish(15), 0);
  EXPECT_TRUE(mute.hasLine("PING")) << mute.output();
  EXPECT_TRUE(mute.hasLine("ENDED")) << mute.output();
  l->acceptor.close();
}

// A message that onRx cannot decode fails that end alone: the peer is told (1007) and the
// event loop goes on serving another connection.
TEST_F(WebsocketTest, DecodingErrorInOnRxClosesThatEndOnly)
{
  std::vector<std::shared_ptr<RecordingEnd>> ends;
  auto l = mkListener([&](boost::asio::ip::tcp::socket &&s, AsyncTcpListener *) {
    auto e = std::make_shared<RecordingEnd>(std::move(s));
    ends.push_back(e);
    // Decodes before it sends: when the archive throws, nothing is echoed and the exception leaves
    // rxFn for the end to handle.
    e->rxFn = [](RecordingEnd &self, cereal::BinaryInputArchive &ar) {
      std::string s;
      ar(s);
      self.txCereal(s);
    };
    e->onServerConnect();
  });
  std::string port = std::to_string(l->localPort());
  PyPeer bad(peerScript("raw_peer.py"), {"ws-client", port, "short"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(bad.waitLine("CLOSECODE "), "1007");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_TRUE(ends[0]->failed);
  EXPECT_TRUE(ends[0]->saw("error:Failed to read")) << ends[0]->eventText();
  EXPECT_NE(err.find(ends[0]->label + ": rx: Failed to read"), std::string::npos) << err;

  // The two literals join into a length of 2 and the bytes 68 69, which spell hi; decoding and
  // encoding again gives the same hex back.
  PyPeer good(peerScript("ws_peer.py"), {"send", port, "/", "0200000000000000" "6869"});
  EXPECT_EQ(good.waitLine("MSG "), "02000000000000006869");
  l->acceptor.close();
  // The end that serves good is still open; stopping it closes that connection before good is
  // waited for.
  for (auto &e : ends) e->stop();
  EXPECT_EQ(good.finish(), 0);
  bad.finish();
}

// The server label needs the peer's address; a peer that has already reset must not throw.
TEST_F(WebsocketTest, ServerStartOnResetConnectionReportsInsteadOfThrowing)
{
  auto end = std::make_shared<RecordingEnd>(acceptedThenReset());
  testing::internal::CaptureStderr();
  // The missing peer address only changes the label; the broken connection itself is reported
  // later, when the handshake fails on the event loop.
  EXPECT_NO_THROW(end->onServerConnect());
  ASSERT_TRUE(runUntil([&] { return end->failed; }));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(end->label, "AsyncWebsocket from unknown peer");
  EXPECT_NE(err.find("AsyncWebsocket from unknown peer: server handshake: "), std::string::npos) << err;
  EXPECT_TRUE(end->saw("error:"));
}

}  // namespace
