/*
 * Plays the master board against Solo12Api over a real veth pair, in a forked child that has its
 * own network namespace. The child takes the link from the init frame through the ack to the first
 * sensor frame, running the shared event loop and waiting on linkState between steps. Its exit
 * code tells the parent which check stopped it, or that the environment cannot host the test.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <boost/asio/io_context.hpp>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device_sheet.h"
#include "env/solo12_api.h"
#include "remote/event_loop.h"
#include "remote/net_harness.h"

namespace {

// The master board on the far end of the veth pair: reads and writes whole frames.
struct FakeBoard {
  int fd = -1;
  int ifindex = 0;
  explicit FakeBoard(char const *ifname)
  {
    fd = ::socket(AF_PACKET, SOCK_RAW, htons(0x88B5));
    ifindex = int(if_nametoindex(ifname));
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(0x88B5);
    sll.sll_ifindex = ifindex;
    ::bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll);
  }
  ~FakeBoard() { ::close(fd); }
  // The next frame from the program (running the event loop meanwhile).
  std::vector<uint8_t> recv()
  {
    // Stays empty if nothing arrives within the 3 seconds, so callers detect a timeout through
    // their size check.
    std::vector<uint8_t> got;
    runUntil(
        [&] {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 0) <= 0) return false;
          uint8_t buf[2048];
          sockaddr_ll from{};
          socklen_t len = sizeof from;
          ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
          // A packet socket also sees the frames sent through its own interface; without this test
          // the board could read back its own ack as a reply.
          if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING) return false;
          got.assign(buf, buf + n);
          return true;
        },
        3.0);
    return got;
  }
  void send(std::vector<uint8_t> const &f) { ::send(fd, f.data(), f.size(), 0); }
};

// Builds a broadcast frame of total bytes whose length field is set independently, so it can
// disagree with the real size. Length and sid are little endian: 208 becomes d0 00 at bytes 14 and
// 15.
std::vector<uint8_t> boardFrame(size_t len, uint16_t sid, size_t total)
{
  std::vector<uint8_t> f(total, 0);
  for (int i = 0; i < 6; i++) f[size_t(i)] = 0xff;
  f[12] = 0x88;
  f[13] = 0xB5;
  f[14] = uint8_t(len);
  f[15] = uint8_t(len >> 8);
  f[16] = uint8_t(sid);
  f[17] = uint8_t(sid >> 8);
  return f;
}

// Runs in a child inside a fresh network namespace; its exit code is the result (77: skipped).
int runInNamespace()
{
  // Needs privileges that many build machines withhold, hence the skip code rather than a failure.
  if (unshare(CLONE_NEWNET) != 0) return 77;
  if (system("ip link add pkv0 type veth peer name pkv1 >/dev/null 2>&1 && ip link set pkv0 up && ip link set pkv1 up") != 0) {
    return 77;
  }
  // The io_context was inherited through fork, so asio has to rebuild its internal descriptors
  // before the child runs the loop.
  ioContext().notify_fork(boost::asio::io_context::fork_child);
  FakeBoard board("pkv1");
  if (board.fd < 0) return 77;
  DeviceSheet t;
  auto api = std::dynamic_pointer_cast<Solo12Api>(t.mk("solo12", "robot", t.text("raw_sock_interface", "pkv0")));
  if (!api->startLive()) return 10;
  LiveRobotState st;
  st.state = LiveRobotState::warmup;
  api->txWarmup(st);
  auto init = board.recv();
  if (init.size() != 20 || init[14] != 4) return 11;
  uint16_t sid = uint16_t(init[18] | init[19] << 8);
  if (sid != api->sessionId) return 12;
  // A frame whose length field claims more than arrived, then the ack.
  auto lying = boardFrame(208, sid, 60);
  board.send(lying);
  auto ack = boardFrame(5, 0, 60);
  ack[18] = uint8_t(sid);
  ack[19] = uint8_t(sid >> 8);
  ack[20] = 0x3f;
  board.send(ack);
  if (!runUntil([&] { return api->linkState == odriSensorWait; }, 3.0)) return 13;
  st.warmupWaiting.clear();
  api->txWarmup(st);
  auto cmd = board.recv();
  if (cmd.size() != 188 || cmd[18] != 0x00 || cmd[19] != 0xe0) return 14;
  board.send(boardFrame(208, sid, 224));
  if (!runUntil([&] { return api->linkState == odriRunning; }, 3.0)) return 15;
  api->rxSensors(st);
  // A first sensor frame must not push the state out of warmup into an emergency.
  if (st.state != LiveRobotState::warmup) return 16;
  api->stopLive();
  return 0;
}

TEST(Solo12Api, HandshakeOverVethInANetworkNamespace)
{
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // _exit keeps the child from returning into gtest and running the parent's remaining tests and
  // exit handlers a second time.
  if (pid == 0) _exit(runInNamespace());
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  int code = WEXITSTATUS(status);
  if (code == 77) GTEST_SKIP() << "network namespaces or veth pairs are not allowed here";
  EXPECT_EQ(code, 0) << "failed at step " << code;
}

} // namespace
