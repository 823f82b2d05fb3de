// What a server end holds for peers that misbehave: answers queued for a peer that does not read them,
// and incoming messages of many peers at once against a total.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "base/clock.h"
#include "net_harness.h"
#include "test_ends.h"

namespace {

// A websocket client on a non-blocking loopback socket, driven from the test's own thread between
// the event loop's handlers: it sends what it is given and reads only when asked.
struct RawClient {
  int fd = -1;
  std::string out;
  size_t sent = 0;
  std::string in;
  bool ended = false;

  RawClient(unsigned short port, int rcvbuf = 0)
  {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    out = "GET /x HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  }
  ~RawClient() { close(fd); }
  RawClient(RawClient const &) = delete;
  RawClient &operator=(RawClient const &) = delete;

  // The head of a masked binary frame of `n` bytes (a zero mask leaves the payload as it is).
  static std::string frameHead(uint64_t n)
  {
    std::string h = "\x82";
    if (n < 126) h += char(0x80 | n);
    else if (n < 65536) {
      h += char(0x80 | 126);
      h += char(n >> 8);
      h += char(n & 0xff);
    } else {
      h += char(0x80 | 127);
      for (int i = 7; i >= 0; i--) h += char((n >> (8 * i)) & 0xff);
    }
    return h + std::string(4, '\0');
  }
  // A message holding one cereal string.
  void queueString(std::string const &s)
  {
    std::string body(8, '\0');
    uint64_t n = s.size();
    memcpy(body.data(), &n, 8);
    out += frameHead(body.size() + s.size()) + body + s;
  }
  // Sends what it can of what is queued; true once all of it is sent.
  bool push()
  {
    while (sent < out.size()) {
      ssize_t n = send(fd, out.data() + sent, std::min<size_t>(out.size() - sent, 1 << 20), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += size_t(n);
    }
    return true;
  }
  // Reads what has arrived, at most `most` bytes; true at the end of the stream.
  bool pull(size_t most = SIZE_MAX)
  {
    char buf[1 << 16];
    while (most > 0) {
      ssize_t n = recv(fd, buf, std::min(sizeof buf, most), MSG_DONTWAIT);
      if (n > 0) {
        in.append(buf, size_t(n));
        most -= size_t(n);
        continue;
      }
      if (n == 0) ended = true;
      break;
    }
    return ended;
  }
  // Whether a close frame with `code` has arrived (the server's frames are not masked).
  bool closedWith(uint16_t code) const
  {
    std::string want = "\x88";
    size_t at = in.find(want);
    while (at != std::string::npos) {
      if (at + 4 <= in.size() && uint8_t(in[at + 2]) == (code >> 8) && uint8_t(in[at + 3]) == (code & 0xff)) return true;
      at = in.find(want, at + 1);
    }
    return false;
  }
};

// Answers each message with `answerBytes` bytes; keeps the texts of refusals and its hooks.
struct AnsweringEnd : AsyncWebsocket {
  using AsyncWebsocket::AsyncWebsocket;
  size_t answerBytes = 0;
  int received = 0;
  int eofs = 0;
  std::vector<std::string> refusals;
  void onRx(cereal::BinaryInputArchive &ar) override
  {
    std::string s;
    ar(s);
    received++;
    if (answerBytes) txCereal(std::string(answerBytes, 'a'));
  }
  void onEof() override { eofs++; }
  void onRxRefused(std::string const &text) override { refusals.push_back(text); }
};

uint64_t stringBytes(AsyncWebsocket const &end)
{
  uint64_t n = 0;
  for (auto const &s : end.txQueue) n += s.size();
  return n;
}

size_t count(std::string const &text, std::string const &part)
{
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// A server end that answers with `answerBytes`, over a socket whose kernel buffer holds little, so
// that what the peer does not read stays in the end's queue.
std::shared_ptr<AsyncTcpListener> answeringListener(std::vector<std::shared_ptr<AnsweringEnd>> &ends, size_t answerBytes,
                                                    std::chrono::milliseconds idle)
{
  return mkListener([&ends, answerBytes, idle](boost::asio::ip::tcp::socket &&s, AsyncTcpListener *) {
    s.set_option(boost::asio::socket_base::send_buffer_size(64 << 10));
    auto e = std::make_shared<AnsweringEnd>(std::move(s));
    e->answerBytes = answerBytes;
    e->txQueueMax = 1 << 20;
    e->setServerIdleTimeout(idle);
    ends.push_back(e);
    e->onServerConnect();
  });
}

} // namespace

// 100 requests for 256 KiB each from a peer that does not read: the end stops reading past its bound
// of 1 MiB (it used to queue all 25 MiB), says so once, and answers every request once the peer reads.
TEST(WebsocketBounds, AnswersQueuedForAPeerThatDoesNotReadAreBounded)
{
  std::vector<std::shared_ptr<AnsweringEnd>> ends;
  auto l = answeringListener(ends, 256 << 10, std::chrono::milliseconds(60'000));
  RawClient client(l->localPort(), 64 << 10);
  for (int i = 0; i < 100; i++) client.queueString("more");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(runUntil([&] { return client.push(); }));
  uint64_t mostQueued = 0, mostStrings = 0;
  runUntil(
      [&] {
        if (!ends.empty()) {
          mostQueued = std::max(mostQueued, ends[0]->txQueuedBytes);
          mostStrings = std::max(mostStrings, stringBytes(*ends[0]));
        }
        return false;
      },
      1.5);
  ASSERT_EQ(ends.size(), 1u);
  auto &end = ends[0];
  EXPECT_LT(end->received, 20);
  uint64_t const bound = (1 << 20) + (256 << 10) + 64;
  EXPECT_LE(mostQueued, bound);
  EXPECT_LE(mostStrings, bound);
  EXPECT_TRUE(end->rxPaused);
  EXPECT_GT(end->txQueuedBytes, uint64_t(512) << 10);

  // Once the peer reads, every request is answered and the queue is empty.
  size_t const answerFrame = 10 + 8 + (256 << 10);
  EXPECT_TRUE(runUntil(
      [&] {
        client.pull();
        return end->received == 100 && end->txQueue.empty() && client.in.size() >= 100 * answerFrame;
      },
      30))
      << end->received << " " << client.in.size();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(end->txQueuedBytes, 0u);
  EXPECT_TRUE(end->connected);
  EXPECT_EQ(count(log, " bytes queued for a peer that does not read them; its next message is read once no more "
                       "than 524288 are left"),
            1u)
      << log;
  l->acceptor.close();
}

// While reading waits, the queue's progress shows the peer alive: one that takes nothing of it for
// the idle time-out is dropped and its queue given back; one that reads slowly gets every answer
// whole, however long past the idle time-out that takes (it used to be dropped as silent).
TEST(WebsocketBounds, APeerThatTakesNothingIsDroppedAndASlowReaderIsNot)
{
  using namespace std::chrono_literals;
  std::vector<std::shared_ptr<AnsweringEnd>> ends;
  auto l = answeringListener(ends, 4 << 20, 1000ms);
  RawClient mute(l->localPort(), 64 << 10), slow(l->localPort(), 64 << 10);
  for (int i = 0; i < 3; i++) mute.queueString("more");
  for (int i = 0; i < 2; i++) slow.queueString("more");
  ASSERT_TRUE(runUntil([&] { return ends.size() == 2 && mute.push() && slow.push(); }));
  testing::internal::CaptureStderr();
  double t0 = realtime();
  double mutedAt = 0, lastPull = 0;
  size_t const answers = 2 * (10 + 8 + (4 << 20));
  // About 2.4 MB/s: 8 MiB take 3.5 s, with reading paused for most of it.
  bool done = runUntil(
      [&] {
        if (realtime() - lastPull >= 0.02) {
          slow.pull(48 << 10);
          lastPull = realtime();
        }
        bool anyFailed = ends[0]->failed || ends[1]->failed;
        if (anyFailed && mutedAt == 0) mutedAt = realtime() - t0;
        return slow.in.size() >= answers && mutedAt > 0;
      },
      20);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done) << slow.in.size() << " " << mutedAt << "\n" << log;
  EXPECT_GE(realtime() - t0, 2.0);
  // Which end is whose: the mute peer's has failed.
  auto &muteEnd = ends[0]->failed ? ends[0] : ends[1];
  auto &slowEnd = ends[0]->failed ? ends[1] : ends[0];
  EXPECT_FALSE(slowEnd->failed);
  EXPECT_TRUE(slowEnd->connected);
  EXPECT_EQ(slowEnd->received, 2);
  EXPECT_TRUE(muteEnd->failed);
  EXPECT_GE(mutedAt, 0.8);
  EXPECT_LT(mutedAt, 6.0);
  EXPECT_EQ(muteEnd->eofs, 1);
  EXPECT_TRUE(muteEnd->txQueue.empty());
  EXPECT_EQ(muteEnd->txQueuedBytes, 0u);
  EXPECT_EQ(count(log, ": the peer has taken nothing of the "), 1u) << log;
  EXPECT_NE(log.find(" bytes queued for it for 1 s; dropping it"), std::string::npos) << log;
  l->acceptor.close();
}

// Five peers each 12 MiB into a message of 15 MiB, against a total of 16 MiB: what the ends hold never
// passes the total (they used to hold 5 x 16 MiB of storage), a peer beyond it is told and closed
// with 1009, and once the peers have gone the whole total is free again for a message.
TEST(WebsocketBounds, IncomingMessagesOfAllPeersHaveATotal)
{
  auto total = std::make_shared<RxTotal>();
  total->max = 16 << 20;
  std::vector<std::shared_ptr<AnsweringEnd>> ends;
  auto l = mkListener([&](boost::asio::ip::tcp::socket &&s, AsyncTcpListener *) {
    auto e = std::make_shared<AnsweringEnd>(std::move(s));
    e->rxTotal = total;
    ends.push_back(e);
    e->onServerConnect();
  });
  testing::internal::CaptureStderr();
  uint64_t mostHeld = 0;
  {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 5; i++) {
      clients.push_back(std::make_unique<RawClient>(l->localPort()));
      clients.back()->out += RawClient::frameHead(15 << 20) + std::string(12 << 20, 'p');
    }
    int refused = 0;
    // Until each peer has sent its part or been refused.
    EXPECT_TRUE(runUntil(
        [&] {
          mostHeld = std::max(mostHeld, total->held);
          bool settled = true;
          refused = 0;
          for (auto &c : clients) {
            bool pushed = c->push();
            c->pull();
            if (c->closedWith(1009)) refused++;
            else if (!pushed && !c->ended) settled = false;
          }
          return settled;
        },
        60));
    runFor(0.2);
    mostHeld = std::max(mostHeld, total->held);
    EXPECT_GE(refused, 1);
    EXPECT_LE(refused, 4);
    EXPECT_LE(mostHeld, total->max);
  }
  std::string log = testing::internal::GetCapturedStderr();
  int told = 0;
  for (auto &e : ends) told += int(e->refusals.size());
  EXPECT_GE(told, 1);
  for (auto &e : ends)
    for (auto &t : e->refusals)
      EXPECT_EQ(t, "message refused: the messages arriving on all connections of this host may hold 16777216 bytes together");
  EXPECT_NE(log.find(": message refused: the messages arriving on all connections"), std::string::npos) << log;
  ASSERT_TRUE(runUntil(
      [&] {
        for (auto &e : ends)
          if (e->connected) return false;
        return true;
      },
      20));
  EXPECT_EQ(total->held, 0u);

  // The total is free again: a message of 12 MiB arrives whole.
  RawClient late(l->localPort());
  late.queueString(std::string(12 << 20, 'q'));
  EXPECT_TRUE(runUntil(
      [&] {
        late.push();
        return ends.size() == 6 && ends.back()->received == 1;
      },
      30));
  EXPECT_LE(total->held, uint64_t(1) << 20);
  l->acceptor.close();
}
