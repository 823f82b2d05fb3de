// The client ends of the link against misbehaving peers (python3-websockets on loopback).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>

#include "base/text.h"
#include "base/ui_log.h"
#include "env/test_api.h"
#include "link/link_auth.h"
#include "link/sim_camera_client.h"
#include "link/sim_fetcher_client.h"
#include "link/sim_robot_client.h"
#include "robot_support.h"
#include "support/writable_compiled.h"

namespace {

std::string peerPath()
{
  return std::string(PK_SOURCE_DIR) + "/tests/robot/peers/link_peer.py";
}

std::shared_ptr<Sheet> testSheet(TmpDir const &dir, std::string const &port, int ticks = 100)
{
  return mkHostSheet(port, ticks, dir.path + "/peer.pk");
}

// Runs in another working directory while alive (chunk files go to ./blobs).
struct InDir {
  std::string old;
  explicit InDir(std::string const &dir)
  {
    char buf[4096];
    old = getcwd(buf, sizeof buf);
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InDir() { EXPECT_EQ(chdir(old.c_str()), 0); }
};

} // namespace

// Records past the run's ticks, of the wrong size, of an API the sheet does not have, and a start
// time that is no number are refused; the rest of the stream is kept. The host's log line is shown
// as one line of text.
TEST(LinkPeers, ClientBoundsWhatAHostStreams)
{
  TmpDir dir;
  PyPeer peer(peerPath(), {"fake-host", "records", "8"});
  std::string port = peer.waitLine("PORT ");
  auto sheet = testSheet(dir, port);
  auto *robot = static_cast<TestApi *>(sheet->compiled->apis.at(0).get());
  ASSERT_EQ(robot->replayBufferSize, 8u);
  auto client = std::make_shared<SimRobotClient>(sheet->compiled);
  client->startRobotClient();
  ASSERT_TRUE(runUntil([&] { return client->done() || client->error(); }));
  EXPECT_TRUE(client->done()) << client->state;
  std::string hostLine = client->label + ": from host\\nFAKE LOG LINE\\x1b[31m";
  EXPECT_TRUE(std::any_of(windowLineq.begin(), windowLineq.end(),
                          [&](SyncLogger::LineRec const &l) { return l.text == hostLine; }))
      << hostLine;
  std::shared_lock lock(client->replayBuffer->mutex);
  auto const &records = client->replayBuffer->byApi.at("robot").records;
  // Tick 5 grows the list to 6 entries, 0 to 4 empty; tick 10^9, the 12-byte record and the
  // record of "stranger" are dropped.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[5].size, 8u);
  EXPECT_EQ(records[4].size, 0u);
  EXPECT_EQ(client->droppedRecords, 3u);
  EXPECT_EQ(client->replayBuffer->byApi.count("stranger"), 0u);
  EXPECT_TRUE(std::isfinite(client->replayBuffer->createTime));
  EXPECT_GT(client->replayBuffer->createTime, 1e9);
  ASSERT_EQ(client->chunkList.size(), 1u);
  EXPECT_EQ(client->chunkList[0].chunkId, 0x1234u);
  EXPECT_EQ(client->chunkList[0].getOriginHost(), "127.0.0.1");
  lock.unlock();
  EXPECT_EQ(peer.finish(), 0);
  // acquireRobot, then the data files and loadSheet (no file here), then nothing but the close.
  EXPECT_TRUE(peer.hasLine("RX 1440"));
  EXPECT_TRUE(peer.hasLine("RX 1437"));
}

// A host streaming records of 300 APIs the sheet does not have, and more chunk references than a
// run may list: the buffer holds the sheet's API alone, the list each reference once up to its
// bound, and the client is freed with them once the run is over.
TEST(LinkPeers, ClientKeepsOnlyTheSheetsApisAndABoundedChunkList)
{
  TmpDir dir;
  PyPeer peer(peerPath(), {"fake-host", "flood"});
  std::string port = peer.waitLine("PORT ");
  auto sheet = testSheet(dir, port);
  uint64_t liveBefore = SimRobotClient::tracker().live;
  auto client = std::make_shared<SimRobotClient>(sheet->compiled);
  testing::internal::CaptureStderr();
  client->startRobotClient();
  bool ended = runUntil([&] { return client->done() || client->error(); });
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(client->done()) << client->state;
  {
    std::shared_lock lock(client->replayBuffer->mutex);
    auto const &byApi = client->replayBuffer->byApi;
    ASSERT_EQ(byApi.size(), 1u);
    EXPECT_EQ(byApi.at("robot").records.at(1).size, 8u);
  }
  EXPECT_EQ(client->droppedRecords, 900u);
  // 12,000 distinct references, the first 1,000 sent twice: the first 10,000 are kept once each.
  ASSERT_EQ(client->chunkList.size(), SimRobotClient::maxChunkRefs);
  EXPECT_EQ(client->chunkList.front().chunkId, 0x10000u);
  EXPECT_EQ(client->chunkList.back().chunkId, 0x10000u + 9'999);
  EXPECT_EQ(client->droppedChunkRefs, 2000u);
  EXPECT_NE(log.find(": chunkList: more than 10000 chunk files in one run; the rest are dropped"), std::string::npos)
      << log;
  EXPECT_NE(log.find("dropped 900 records (tick beyond 100, wrong size or an API the sheet does not have)"),
            std::string::npos)
      << log;
  EXPECT_EQ(peer.finish(), 0);
  client.reset();
  EXPECT_TRUE(runUntil([&] { return SimRobotClient::tracker().live == liveBefore; }));
}

namespace {

// Starts a client of the sheet that must refuse to start: it fails at once, nothing connects to
// the decoy, and one red line says why.
void expectRefusedInRed(std::shared_ptr<Sheet> const &sheet, boost::asio::ip::tcp::acceptor &decoy, std::string const &line)
{
  auto client = std::make_shared<SimRobotClient>(sheet->compiled);
  size_t lines = windowLineq.size();
  client->startRobotClient();
  EXPECT_TRUE(client->error());
  runFor(0.2);
  boost::system::error_code ec;
  boost::asio::ip::tcp::socket s(ioContext());
  decoy.accept(s, ec);
  EXPECT_EQ(ec, boost::asio::error::would_block) << "something connected to port " << decoy.local_endpoint().port();
  ASSERT_EQ(windowLineq.size(), lines + 1);
  EXPECT_EQ(windowLineq.back().text, line);
  EXPECT_EQ(windowLineq.back().color, 0xff8888ffu);  // Wred's
}

} // namespace

// A port beyond 65535 is refused in red before anything connects: the resolver would take it
// modulo 65536 and reach another port. Ports of the range, with leading zeros too, are taken.
TEST(LinkPeers, ClientRefusesAPortOutsideTheRange)
{
  TmpDir dir;
  boost::asio::ip::tcp::acceptor decoy(ioContext(), {boost::asio::ip::make_address("127.0.0.1"), 0});
  decoy.non_blocking(true);
  unsigned p = decoy.local_endpoint().port();
  struct Case {
    std::string port, error;
  } cases[] = {
      {std::to_string(p + 65536), "port " + std::to_string(p + 65536) + " is outside 1-65535"},
      {std::to_string(p + 131072), "port " + std::to_string(p + 131072) + " is outside 1-65535"},
      {"0", "port 0 is outside 1-65535"},
      {"184467440737095516160", "port 184467440737095516160 is outside 1-65535"},
      {"00" + std::to_string(p), ""},
      {"65535", ""},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.port);
    auto sheet = testSheet(dir, c.port);
    SimRobotClient client(sheet->compiled);
    if (c.error.empty()) {
      EXPECT_EQ(client.hostError, "");
      EXPECT_EQ(unsigned(std::stoul(client.robotPort)), unsigned(std::stoul(c.port)));
      continue;
    }
    EXPECT_EQ(client.hostError, "daemon_robot_host \"127.0.0.1:" + c.port + "\": " + c.error);
    expectRefusedInRed(sheet, decoy,
                       "SimRobotClient: daemon_robot_host \"127.0.0.1:" + c.port + "\": " + c.error + "; not connecting");
  }
}

// A step that does not advance time cannot tick on the robot host: the client says so in red and
// connects nowhere.
TEST(LinkPeers, ClientRefusesAStepThatCannotTick)
{
  TmpDir dir;
  boost::asio::ip::tcp::acceptor decoy(ioContext(), {boost::asio::ip::make_address("127.0.0.1"), 0});
  decoy.non_blocking(true);
  std::string port = std::to_string(decoy.local_endpoint().port());
  for (std::string dt : {"0", "-0.01", "nan", "inf"}) {
    SCOPED_TRACE(dt);
    auto sheet = mkLiveSheet({{"dt", dt},
                              {"robot", "api.test(){daemon_robot_host=\"127.0.0.1:" + port + "\"}"},
                              {"robot.force", "1"},
                              {"robot.pos", "0"}},
                             dir.path + "/step.pk");
    expectRefusedInRed(sheet, decoy, "SimRobotClient: dt is " + dt + "; a live run needs a finite dt above 0; not connecting");
  }
}

TEST(LinkPeers, ClientFailsOnUndecodableOrUnknownMessages)
{
  TmpDir dir;
  {
    PyPeer peer(peerPath(), {"fake-host", "huge-errors"});
    auto sheet = testSheet(dir, peer.waitLine("PORT "));
    auto client = std::make_shared<SimRobotClient>(sheet->compiled);
    client->startRobotClient();
    ASSERT_TRUE(runUntil([&] { return client->error(); }));
    EXPECT_TRUE(client->failed);
    EXPECT_EQ(peer.finish(), 0);
    EXPECT_TRUE(peer.hasLine("CLOSE 1007")) << peer.output();
  }
  {
    PyPeer peer(peerPath(), {"fake-host", "unknown"});
    auto sheet = testSheet(dir, peer.waitLine("PORT "));
    auto client = std::make_shared<SimRobotClient>(sheet->compiled);
    testing::internal::CaptureStderr();
    client->startRobotClient();
    ASSERT_TRUE(runUntil([&] { return client->done() || client->error(); }));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(client->done());
    EXPECT_NE(log.find(": unknown cmd 4242"), std::string::npos) << log;
    EXPECT_EQ(peer.finish(), 0);
  }
}

// Keyboard flags go out only while running and only when changed; the running tick is the fewest
// records over the APIs that have any, less one.
TEST(LinkPeers, KeyboardAndRunningTick)
{
  TmpDir dir;
  auto sheet = mkLiveSheet({{"robot", "api.test()"}, {"robot.force", "1"}, {"k", "api.kbd()"}}, dir.path + "/k.pk");
  SimRobotClient c(sheet->compiled);
  EXPECT_EQ(c.robotHost, "localhost");
  EXPECT_EQ(c.robotPort, "6912");
  std::array<bool, 128> keys{};
  keys[3] = true;
  c.txUpdateKbd(keys);
  EXPECT_FALSE(c.kbdSent[3]);
  c.state = SimRobotClient::State::running;
  c.txUpdateKbd(keys);
  EXPECT_TRUE(c.kbdSent[3]);
  EXPECT_EQ(c.txQueue.size(), 1u);
  c.txUpdateKbd(keys);
  EXPECT_EQ(c.txQueue.size(), 1u);

  EXPECT_EQ(c.getRunningTick(), 0);
  c.replayBuffer->byApi["robot"].records.resize(5);
  c.replayBuffer->byApi["k"].records.resize(3);
  EXPECT_EQ(c.getRunningTick(), 2);
  c.replayBuffer->byApi["k"].records.resize(1);
  EXPECT_EQ(c.getRunningTick(), 0);

  std::string host, port;
  splitHostPort("robot.lan:7000", "6912", host, port);
  EXPECT_EQ(host + " " + port, "robot.lan 7000");
  splitHostPort("::1", "6912", host, port);
  EXPECT_EQ(host + " " + port, "::1 6912");
  splitHostPort("h:x1", "6912", host, port);
  EXPECT_EQ(host + " " + port, "h:x1 6912");
}

// Five chunk-file requests in flight, from the back of the queue; a reply nobody asked for writes
// nothing; a chunk above 16 MiB arrives whole.
TEST(LinkPeers, FetcherAsksInTurnAndTakesOnlyWhatItAsked)
{
  TmpDir dir;
  InDir in(dir.path);
  PyPeer peer(peerPath(), {"blob-host"});
  SimFetcherClient::port = peer.waitLine("PORT ");
  SimFetcherClient::clientByHost.clear();
  AsyncWebsocket::bonedServers.clear();
  BlobRef r;
  std::memcpy(r.originHost, "127.0.0.1", 9);
  auto c = SimFetcherClient::getFetcher("127.0.0.1");
  ASSERT_TRUE(c);
  ASSERT_TRUE(runUntil([&] { return c->connected; }));
  for (uint64_t id = 1; id <= 10; id++) {
    r.chunkId = id == 10 ? 0x5000 : id;
    SimFetcherClient::fetchBlobFile(r);
  }
  SimFetcherClient::fetchBlobFiles();
  EXPECT_EQ(c->outstanding, 5);
  EXPECT_EQ(c->fileQueue.size(), 5u);
  EXPECT_TRUE(c->filesAsked.count(0x5000));
  EXPECT_FALSE(c->filesAsked.count(5));
  ASSERT_TRUE(runUntil([&] { return c->outstanding == 0 && c->fileQueue.empty(); }, 30));
  struct stat st;
  EXPECT_NE(stat(blobFilename(0x9999).c_str(), &st), 0);
  ASSERT_EQ(stat(blobFilename(0x5000).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 20 << 20);
  EXPECT_NE(stat(blobFilename(1).c_str(), &st), 0);
  // The order asked: the last queued first.
  peer.pump();
  std::vector<std::string> asked;
  for (auto const &l : peer.lines)
    if (l.rfind("ASK ", 0) == 0) asked.push_back(l.substr(4, l.find(' ', 4) - 4));
  ASSERT_EQ(asked.size(), 10u);
  EXPECT_EQ(asked[0], "5000");
  EXPECT_EQ(asked[1], "9");
  SimFetcherClient::closeAll();
  EXPECT_EQ(peer.finish(), 0);
  SimFetcherClient::port = blobChannelPort;
}

// A chunk's origin host comes from a replay database, which anyone may have written: the fetcher
// presents the user's token only to the robot host the user's sheet names, or to one a live run went to.
TEST(LinkPeers, FetcherPresentsTheTokenOnlyToTheSheetsRobotHost)
{
  TmpDir dir;
  std::string const token = "0123456789abcdef-fetch";
  std::string tokenFile = dir.path + "/robot.token";
  {
    std::ofstream f(tokenFile);
    f << token << "\n";
  }
  ASSERT_EQ(chmod(tokenFile.c_str(), 0600), 0);
  setenv("PLENVIK_ROBOT_TOKEN_FILE", tokenFile.c_str(), 1);
  forgetTokenHosts();
  // What the fetcher presents to a blob host on 127.0.0.1.
  auto presented = [&](std::function<void()> const &before) {
    PyPeer peer(peerPath(), {"blob-host"});
    SimFetcherClient::port = peer.waitLine("PORT ");
    SimFetcherClient::clientByHost.clear();
    AsyncWebsocket::bonedServers.clear();
    before();
    auto c = SimFetcherClient::getFetcher("127.0.0.1");
    EXPECT_TRUE(c && runUntil([&] { return c->connected; }));
    std::string auth = peer.waitLine("AUTH");
    SimFetcherClient::closeAll();
    EXPECT_EQ(peer.finish(), 0);
    SimFetcherClient::port = blobChannelPort;
    return stripWhite(auth);
  };
  // A sheet naming another host lets no token go to this one.
  auto other = mkHostSheet("6912", 10, dir.path + "/other.pk");
  ASSERT_TRUE(other && other->compiled);
  *writable(other->compiled).robotHost = "robots.example:6912";
  EXPECT_EQ(presented([&] { allowTokenForSheet(other->compiled.get()); }), "");
  auto own = mkHostSheet("6912", 10, dir.path + "/own.pk");
  ASSERT_TRUE(own && own->compiled);
  EXPECT_EQ(presented([&] { allowTokenForSheet(own->compiled.get()); }), "Bearer " + token);
  unsetenv("PLENVIK_ROBOT_TOKEN_FILE");
}

// Frames are placed by their times; ones before the client go to tick 0, ones beyond the run or
// without a time are dropped.
TEST(LinkPeers, CameraClientPlacesAndBoundsFrames)
{
  PyPeer peer(peerPath(), {"spool-host"});
  std::string port = peer.waitLine("PORT ");
  RemoteCameraConfig cfg{"cam", "v4l", "127.0.0.1:" + port, "cam", nullptr};
  auto cam = std::make_shared<SimCameraClient>(nullptr, cfg, 100);
  cam->startCameraClient();
  ASSERT_TRUE(runUntil([&] { return cam->droppedFrames == 2 && cam->videoFrames.size() >= 1; }));
  runFor(0.2);
  EXPECT_EQ(cam->videoFrames[0].width, 1);
  EXPECT_LE(cam->videoFrames.size(), 100u);
  EXPECT_GE(cam->videoFrames.back().width, 2);
  EXPECT_TRUE(peer.hasLine("PATH /plenvik-camera"));
  cam->stop();
  EXPECT_EQ(peer.finish(), 0);

  // The placement rule itself: 10 ms steps from the client's start; a later frame replaces.
  SimCameraClient c(nullptr, cfg, 100);
  double t0 = c.startTime;
  EXPECT_EQ(c.tickFromTime(5.0, 5.0 + 0.0251, t0), 2u);
  EXPECT_EQ(c.tickFromTime(5.0, 4.0, t0), 0u);
  EXPECT_FALSE(c.tickFromTime(NAN, 0, t0));
  std::vector<VideoFrame> frames;
  aref(frames, 2).width = 1;
  aref(frames, 2).width = 2;
  EXPECT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].width, 2);
  EXPECT_EQ(frames[1].width, 0);
  EXPECT_THROW(aref(frames, 0xffffffffull), std::runtime_error);
}
