// The whole live road on loopback: pk's robot client against our robot host, the replay stored and
// re-simulated.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "api/api_ref.h"
#include "env/mujoco_api.h"
#include "env/test_api.h"
#include "link/sim_robot_client.h"
#include "robot/robot_host.h"
#include "robot/sim_robot_server.h"
#include "robot_support.h"
#include "sheet/rerun_set.h"
#include "sim/simulate_group.h"
#include "sim/sim_queue.h"

namespace {

// Runs a client over the sheet until it is done or failed.
std::shared_ptr<SimRobotClient> runClient(std::shared_ptr<Sheet> const &sheet, double seconds = 30)
{
  auto client = std::make_shared<SimRobotClient>(sheet->compiled);
  client->startRobotClient();
  bool ended = runUntil([&] { return client->done() || client->error(); }, seconds);
  EXPECT_TRUE(ended) << "state " << client->state;
  // Let the close finish.
  runUntil([&] { return client->failed; }, 5);
  return client;
}

// Re-simulates a replay buffer with the sheet: the trace of its recorded run.
std::shared_ptr<Trace> resimulate(std::shared_ptr<Sheet> const &sheet, std::shared_ptr<ReplayBuffer> rb)
{
  SimReq req(sheet->compiled);
  req.trace->replayBuffer = std::move(rb);
  simulateGroup({req});
  return req.trace;
}

SheetApi *apiNamed(CompiledSheet const &cs, std::string const &name)
{
  for (auto const &a : cs.apis)
    if (a->apiInstance == name) return a.get();
  return nullptr;
}

struct Env {
  std::string name;
  std::string old;
  bool had = false;
  Env(std::string n, std::string const &value) : name(std::move(n))
  {
    if (char const *v = getenv(name.c_str())) {
      had = true;
      old = v;
    }
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~Env()
  {
    if (had) setenv(name.c_str(), old.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

} // namespace

// In one process: host on loopback, client, the run streamed back, stored, reloaded and re-simulated.
TEST(LiveRoad, InProcessRunIsRecordedStoredAndResimulated)
{
  TmpDir dir;
  Env times("XDG_RUNTIME_DIR", dir.path);
  chmod(dir.path.c_str(), 0700);
  RobotHost host(inProcessHost());
  ASSERT_FALSE(host.start());
  std::string hostOpt = "\"127.0.0.1:" + std::to_string(host.robotPortBound()) + "\"";
  auto sheet = mkLiveSheet({{"dt", "0.01"},
                            {"tick_count", "40"},
                            {"robot", "api.test(){daemon_robot_host=" + hostOpt + "}"},
                            {"robot.force", "4 * (1 - robot.pos)"},
                            {"robot.pos", "0"},
                            {"k", "api.kbd()"},
                            {"k.Y", "0"}},
                           dir.path + "/live.pk");
  ASSERT_EQ(sheet->compiled->apis.size(), 2u);
  auto client = runClient(sheet);
  ASSERT_TRUE(client->done()) << client->state;
  EXPECT_EQ(client->robotPort, std::to_string(host.robotPortBound()));
  auto &rb = *client->replayBuffer;
  EXPECT_GT(rb.createTime, 1e9);
  auto *robot = static_cast<TestApi *>(apiNamed(*sheet->compiled, "robot"));
  ASSERT_EQ(rb.byApi.at("robot").records.size(), 40u);
  ASSERT_EQ(rb.byApi.at("k").records.size(), 40u);
  EXPECT_EQ(client->getRunningTick(), 39);
  EXPECT_EQ(rb.byApi.at("robot").apiVersion, "test.1");
  for (auto const &r : rb.byApi.at("robot").records) EXPECT_EQ(r.size, robot->replayBufferSize);
  // The device moved under the commanded force: the position rises towards 1.
  float last = recordF(rb.byApi.at("robot").records.back(), robot->posRef.replayOfs);
  EXPECT_GT(last, 0.3f);

  // Stored as a replay, read back and re-simulated: the recorded sensor drives the same formulas.
  RerunSet rs(sheet.get());
  auto added = rs.add(client->replayBuffer, client->chunkList);
  RerunSet again(sheet.get());
  again.insertFromDb();
  auto stored = again.byName(added->traceName);
  ASSERT_TRUE(stored);
  again.load(*stored);
  ASSERT_FALSE(stored->loadFailed);
  auto tr = resimulate(sheet, stored->replayBuffer);
  ASSERT_EQ(tr->size(), 40);
  for (int k = 0; k < 40; k++) {
    float pos = recordF(rb.byApi.at("robot").records[size_t(k)], robot->posRef.replayOfs);
    EXPECT_EQ(cellAt(*sheet, *tr, k, "robot.pos"), pos) << k;
    EXPECT_EQ(cellAt(*sheet, *tr, k, "robot.force"), 4 * (1 - pos)) << k;
    // The actuator value the host sent at tick k+1 is the force of tick k.
    if (k + 1 < 40)
      EXPECT_EQ(recordF(rb.byApi.at("robot").records[size_t(k + 1)], robot->forceRef.replayOfs), 4 * (1 - pos)) << k;
  }

  // The timing file, in the private folder: a header and one line per running tick.
  std::ifstream f(dir.path + "/live_robot.times");
  std::string line;
  ASSERT_TRUE(std::getline(f, line));
  EXPECT_EQ(line, "# interTickTimes stepLiveTimes txUpdateTimes");
  int lines = 0;
  while (std::getline(f, line)) lines++;
  EXPECT_GE(lines, 40);
  host.stop();
}

// Clients that send what cannot be decoded lose their connection; the host goes on serving.
TEST(LiveRoad, HostDropsMalformedMessagesAndKeepsServing)
{
  TmpDir dir;
  RobotHost host(inProcessHost());
  ASSERT_FALSE(host.start());
  std::string port = std::to_string(host.robotPortBound());
  for (char const *bad : {"pages", "pagename", "blob"}) {
    SCOPED_TRACE(bad);
    PyPeer peer(std::string(PK_SOURCE_DIR) + "/tests/robot/peers/link_peer.py", {"bad-client", port, bad});
    EXPECT_EQ(peer.finish(), 0) << peer.output();
    EXPECT_TRUE(peer.hasLine("GOT 1441")) << peer.output();
    EXPECT_TRUE(peer.hasLine("CLOSE 1007")) << peer.output();
  }
  auto sheet = mkLiveSheet({{"tick_count", "5"},
                            {"robot", "api.test(){daemon_robot_host=\"127.0.0.1:" + port + "\"}"},
                            {"robot.force", "1"},
                            {"robot.pos", "0"}},
                           dir.path + "/after.pk");
  auto client = runClient(sheet);
  EXPECT_TRUE(client->done());
  EXPECT_EQ(client->replayBuffer->byApi.at("robot").records.size(), 5u);
}

// The robot host program on loopback with a token: the MuJoCo model reaches it only through the
// link, runs there, and the local re-simulation computes the same physics.
TEST(LiveRoad, HostProgramWithTokenRunsTestDeviceAndMujoco)
{
  TmpDir dir;
  TmpDir hostDir;
  std::string token = dir.write("token", "s3cret-token-for-tests-0123456789\n", 0600);
  std::string wrong = dir.write("wrong", "another-token-of-enough-length\n", 0600);
  std::string loose = dir.write("loose", "s3cret-token-for-tests-0123456789\n", 0644);

  // Refusals before anything listens: beyond loopback without a token, a token file others can read.
  {
    PyPeer p({PK_ROBOT_HOST_BIN, "--listen", "0.0.0.0", "--robot-port", "0", "--blob-port", "0"}, 0);
    EXPECT_EQ(p.finish(), 1);
    PyPeer q({PK_ROBOT_HOST_BIN, "--robot-port", "0", "--blob-port", "0", "--token-file", loose}, 0);
    EXPECT_EQ(q.finish(), 1);
  }

  PyPeer host({PK_ROBOT_HOST_BIN, "--robot-port", "0", "--blob-port", "0", "--token-file", token, "-C", hostDir.path},
              0);
  std::string ports = host.waitLine("listening 127.0.0.1 ");
  ASSERT_NE(ports.find("token required"), std::string::npos) << ports;
  std::string robotPort = ports.substr(ports.find("robot=") + 6);
  robotPort = robotPort.substr(0, robotPort.find(' '));

  // The client's copy of the model; gone from the disk before the run, so the host can only have
  // the bytes that the link carried.
  std::ifstream src("/usr/share/mujoco/model/humanoid/humanoid.xml");
  std::stringstream model;
  model << src.rdbuf();
  std::string modelPath = dir.write("humanoid.xml", model.str());
  auto sheet = mkLiveSheet({{"dt", "0.01"},
                            {"tick_count", "30"},
                            {"robot", "api.test(){daemon_robot_host=\"127.0.0.1:" + robotPort + "\"}"},
                            {"robot.force", "2 * (1 - robot.pos)"},
                            {"robot.pos", "0"},
                            {"hum", "api.mujoco(){model=\"humanoid.xml\"}"},
                            {"hum.right_knee", "0.5 - 2 * time"},
                            {"hum.j.right_knee", "0"}},
                           dir.path + "/road.pk");
  ASSERT_EQ(sheet->compiled->apis.size(), 2u);
  unlink(modelPath.c_str());

  {
    auto noToken = runClient(sheet);
    EXPECT_TRUE(noToken->error()) << noToken->state;
    Env env("PLENVIK_ROBOT_TOKEN_FILE", wrong);
    auto wrongToken = runClient(sheet);
    EXPECT_TRUE(wrongToken->error()) << wrongToken->state;
    EXPECT_TRUE(wrongToken->replayBuffer->empty());
  }
  Env env("PLENVIK_ROBOT_TOKEN_FILE", token);
  auto client = runClient(sheet);
  ASSERT_TRUE(client->done()) << client->state << "\n" << host.output();
  auto &rb = *client->replayBuffer;
  ASSERT_EQ(rb.byApi.at("robot").records.size(), 30u);
  ASSERT_EQ(rb.byApi.at("hum").records.size(), 30u);

  auto *hum = static_cast<MujocoApi *>(apiNamed(*sheet->compiled, "hum"));
  GenericApiRef const *knee = nullptr;
  for (auto *r : hum->refs)
    if (r->name == "hum.j.right_knee") knee = r;
  ASSERT_TRUE(knee);
  auto tr = resimulate(sheet, client->replayBuffer);
  ASSERT_EQ(tr->size(), 30);
  float moved = 0;
  for (int k = 0; k < 30; k++) {
    float hostKnee = recordF(rb.byApi.at("hum").records[size_t(k)], knee->replayOfs);
    EXPECT_EQ(cellAt(*sheet, *tr, k, "hum.j.right_knee"), hostKnee) << k;
    moved = std::max(moved, std::abs(hostKnee));
  }
  EXPECT_GT(moved, 0.01f);
  // Drawing handles never travel: the scene slot of every received record is zero.
  for (auto const &r : rb.byApi.at("hum").records) {
    DrawOpHandle h;
    memcpy(&h, r.data + hum->renderScene.replayOfs, sizeof h);
    EXPECT_EQ(h.op, nullptr);
  }
  kill(host.pid, SIGTERM);
  EXPECT_EQ(host.finish(), 0);
}
