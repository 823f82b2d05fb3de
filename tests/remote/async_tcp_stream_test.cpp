/*
 * Tests AsyncTcpStream against a Python peer in its own process, or a listener on the same event
 * loop. RecordingStream turns hook calls into a list of strings; connectTo starts one and waits
 * until it has connected or failed. The tests then queue writes or ask for reads and let runUntil
 * drive the loop until the outcome shows. Reads are one-shot: a callback gets one string, and the
 * next read has to be asked for.
 */
#include <gtest/gtest.h>

#include "net_harness.h"
#include "remote/async_tcp_stream.h"
#include "test_ends.h"

namespace {

using tcp = boost::asio::ip::tcp;

// Overrides the three hooks and only records them, so a test can check which ran and in what
// order.
struct RecordingStream : AsyncTcpStream {
  using AsyncTcpStream::AsyncTcpStream;
  std::vector<std::string> events;
  // Stays true after a later failure, so it tells that the connection was made, not that it is
  // still up.
  bool connectedOnce = false;
  void onClientConnect() override
  {
    connectedOnce = true;
    events.push_back("connect");
  }
  void onError(std::string_view m) override { events.push_back("error:" + std::string(m)); }
  void onEof() override { events.push_back("eof"); }
};

std::shared_ptr<RecordingStream> connectTo(std::string const &port)
{
  auto s = std::make_shared<RecordingStream>();
  s->startClient("127.0.0.1", port);
  EXPECT_TRUE(runUntil([&] { return s->connectedOnce || s->failed; }));
  return s;
}

// The queue shrinks only when a write completes. The first txRaw starts a write of one string at
// once; the 24 queued meanwhile go out as 10, 10 and 4, which leaves 24, 14, 4 and 0.
TEST(TcpStream, TwentyFiveStringsLeaveInFourGatheredWritesInOrder)
{
  PyPeer peer(peerScript("tcp_peer.py"), {"sink"});
  auto s = connectTo(peer.waitLine("PORT "));
  ASSERT_EQ(s->events, std::vector<std::string>{"connect"});
  std::string want;
  for (int i = 0; i < 25; i++) {
    std::string piece = "s" + std::to_string(i) + ",";
    want += piece;
    s->txRaw(piece);
  }
  // The first string went out alone; the rest wait in rounds of at most 10.
  std::vector<size_t> sizes{s->txQueue.size()};
  // The condition also samples: it notes the queue's length whenever it differs from the last one
  // noted.
  runUntil([&] {
    if (s->txQueue.size() != sizes.back()) sizes.push_back(s->txQueue.size());
    return s->txQueue.empty();
  });
  EXPECT_EQ(sizes, (std::vector<size_t>{25, 24, 14, 4, 0}));
  s->stop();
  EXPECT_EQ(peer.waitLine("DATA "), want);
  peer.finish();
}

// Delimited reads leave what follows in the buffer; a counted read is served from the buffer
// first and completes as soon as it holds the count, without waiting for more bytes.
TEST(TcpStream, ReadsHandOutTheStreamInOrderFromTheBuffer)
{
  PyPeer peer(peerScript("tcp_peer.py"), {"script"});
  auto s = connectTo(peer.waitLine("PORT "));
  // The first 13 bytes should be waiting before the first read, so that one receive takes them
  // all: 13 less the 4 of ab and its line end leaves the 9 checked below.
  peer.waitLine("SENT");
  runFor(0.05);
  std::vector<std::string> got;
  auto keep = [&](std::string const &x) { got.push_back(x); };
  s->asyncRxUntil("\r\n", keep);
  ASSERT_TRUE(runUntil([&] { return got.size() == 1; }));
  EXPECT_EQ(s->rxBuf.size(), 9u);  // "cd\r\nxy\nzw" stayed
  s->asyncRxUntil("\r\n", keep);
  ASSERT_TRUE(runUntil([&] { return got.size() == 2; }));
  s->asyncRxUntil("\n", keep);
  ASSERT_TRUE(runUntil([&] { return got.size() == 3; }));
  s->asyncRxCount(2, keep);
  // The peer sends nothing more until it is acknowledged, so this completes from the buffer alone.
  ASSERT_TRUE(runUntil([&] { return got.size() == 4; }, 5));
  s->asyncRxCount(0, keep);
  EXPECT_EQ(got.size(), 4u);  // never from inside the call
  ASSERT_TRUE(runUntil([&] { return got.size() == 5; }));
  // Only now does the peer send tail, so the next read has to wait for the network.
  s->txRaw("ack\n");
  s->asyncRxCount(4, keep);
  ASSERT_TRUE(runUntil([&] { return got.size() == 6; }));
  EXPECT_EQ(got, (std::vector<std::string>{"ab\r\n", "cd\r\n", "xy\n", "zw", "", "tail"}));
  // No more data comes: the end of the stream drops this callback and calls onEof instead.
  s->asyncRxUntil("\n", keep);
  ASSERT_TRUE(runUntil([&] { return s->failed; }));
  EXPECT_EQ(got.size(), 6u);
  EXPECT_EQ(s->events, (std::vector<std::string>{"connect", "eof"}));
  EXPECT_FALSE(s->socket.is_open());
  peer.finish();
}

TEST(TcpStream, StartFailures)
{
  // A failed resolve is one line and nothing else.
  auto s = std::make_shared<RecordingStream>();
  s->label = "probe";
  testing::internal::CaptureStderr();
  s->startClient("bad_host!", "80");
  // A fixed wait, as a failed resolve sets no flag and calls no hook that could be waited for.
  runFor(2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("probe to bad_host!:80: resolve: asio.netdb:"), std::string::npos) << err;
  EXPECT_TRUE(s->events.empty());
  EXPECT_FALSE(s->failed);

  // A refused connection fails with the hook.
  tcp::acceptor a(ioContext(), {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::string port = std::to_string(a.local_endpoint().port());
  a.close();
  auto r = connectTo(port);
  ASSERT_EQ(r->events.size(), 1u);
  EXPECT_EQ(r->events[0], "error:Connection refused");
  EXPECT_TRUE(r->failed);
}

// Failures after connecting: each ends the stream through the right hook, never the event loop.
TEST(TcpStream, FailuresEndTheStreamNotTheLoop)
{
  struct Case {
    std::string name, peerMode, peerArg;
    // The read callbacks keep a reference to the bool after act has returned, so it has to outlive
    // the wait for the failure.
    std::function<void(RecordingStream &, bool &)> act;
    std::string event, log;
  } cases[] = {
      {"stop cancels the pending read", "silent", "",
       [](RecordingStream &s, bool &called) {
         s.asyncRxUntil("\n", [&](std::string const &) { called = true; });
         // The read is given time to start, so that stop has something to cancel.
         runFor(0.05);
         s.stop();
       },
       "error:Operation canceled", ": Operation canceled"},
      {"count over the limit", "silent", "",
       [](RecordingStream &s, bool &called) {
         // 1 shifted by 40 is 1099511627776 bytes, over the 64 MiB limit of 67108864; the read is
         // refused for its size alone.
         s.asyncRxCount(size_t(1) << 40, [&](std::string const &) { called = true; });
       },
       "error:read of 1099511627776 bytes over the limit of 67108864", ": read of 1099511627776 bytes over the limit"},
      {"no delimiter within the limit", "flood", std::to_string((64 << 20) + 100000),
       [](RecordingStream &s, bool &called) { s.asyncRxUntil("\n", [&](std::string const &) { called = true; }); },
       "error:Message too long", ": Message too long"},
      {"callback that throws", "flood", "10",
       [](RecordingStream &s, bool &) {
         // The exception's text becomes the error given to the hook, and it must not leave the
         // event loop.
         s.asyncRxCount(4, [](std::string const &) { throw std::runtime_error("bad record"); });
       },
       "error:bad record", ": rx: bad record"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{c.peerMode};
    if (!c.peerArg.empty()) args.push_back(c.peerArg);
    PyPeer peer(peerScript("tcp_peer.py"), args);
    auto s = connectTo(peer.waitLine("PORT "));
    s->label = "t";
    bool called = false;
    testing::internal::CaptureStderr();
    c.act(*s, called);
    // Reading 64 MB under ThreadSanitizer on a loaded machine takes a while.
    bool failed = runUntil([&] { return s->failed; }, 90);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed);
    EXPECT_FALSE(called);
    EXPECT_EQ(s->events.back(), c.event);
    EXPECT_NE(err.find("t" + c.log), std::string::npos) << err;
    EXPECT_EQ(err.find(": stop"), std::string::npos) << err;
    EXPECT_FALSE(s->socket.is_open());
    peer.finish();
  }
}

TEST(TcpStream, AfterAFailedWriteNothingMoreIsSent)
{
  PyPeer peer(peerScript("tcp_peer.py"), {"reset"});
  auto s = connectTo(peer.waitLine("PORT "));
  ASSERT_EQ(s->events, std::vector<std::string>{"connect"});
  s->txRaw("g");  // the peer resets once it has this
  peer.waitLine("RESET");
  runFor(0.05);
  testing::internal::CaptureStderr();
  s->txRaw(std::string(100000, 'x'));
  bool failed = runUntil([&] { return s->failed; });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed);
  EXPECT_NE(err.find("write: "), std::string::npos) << err;
  EXPECT_EQ(s->events, std::vector<std::string>{"connect"});  // no hook for a write failure
  s->txRaw("y");
  // One string stays queued and no write is running, so nothing will send it.
  EXPECT_EQ(s->txQueue.size(), 1u);
  EXPECT_FALSE(s->txBusy);
  peer.finish();
}

TEST(TcpStream, ServerEndLabelsItsPeerEvenWhenItHasGone)
{
  auto l = mkListener([](tcp::socket &&, AsyncTcpListener *) {});
  std::shared_ptr<AsyncTcpStream> served;
  // Replaces the empty callback before any client connects, so the first connection already comes
  // here.
  l->onAccept = [&](tcp::socket &&sock, AsyncTcpListener *) {
    served = std::make_shared<AsyncTcpStream>(std::move(sock));
    served->label = "srv";
    served->onServerConnect();
  };
  auto client = connectTo(std::to_string(l->localPort()));
  ASSERT_TRUE(runUntil([&] { return served != nullptr; }));
  boost::system::error_code ec;
  auto local = client->socket.local_endpoint(ec);
  EXPECT_EQ(served->label, "srv from 127.0.0.1:" + std::to_string(local.port()));
  l->acceptor.close();

  // The peer's address can no longer be read here; the label was empty, so the result begins with
  // the space.
  auto gone = std::make_shared<AsyncTcpStream>(acceptedThenReset());
  EXPECT_NO_THROW(gone->onServerConnect());
  EXPECT_EQ(gone->label, " from unknown peer");
  runFor(0.05);
}

}  // namespace
