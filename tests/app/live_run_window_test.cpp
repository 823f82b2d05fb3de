// The window's live run against robot host texts it must refuse.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/live_window.h"

namespace {

// A listening socket on a free loopback port that nothing accepts from; whether someone connected.
struct Decoy {
  int fd = -1;
  unsigned port = 0;
  Decoy()
  {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
      ADD_FAILURE() << "no decoy listener";
    port = ntohs(sa.sin_port);
  }
  ~Decoy() { close(fd); }
  bool connected() const
  {
    int c = accept(fd, nullptr, nullptr);
    if (c >= 0) close(c);
    return c >= 0;
  }
};

} // namespace

// "daemon_robot_host" with the port P + 65536 used to reach port P: the window says in red that the
// port is outside the range, connects nowhere and stays usable.
TEST(LiveRunWindow, APortOutsideTheRangeIsRefusedInRed)
{
  LIVE_WINDOW_OR_SKIP();
  Decoy decoy;
  LiveWindow win;
  std::string host = "127.0.0.1:" + std::to_string(decoy.port + 65536);
  win.writeFile("far.pk", "# Plenvik2\n\n#pos 0 0\nrobot = api.test(){daemon_robot_host=\"" + host +
                              "\"}\n\n#pos 0 -2\nrobot.force = 1\n\n#pos 0 -4\nrobot.pos = 0\n");
  ASSERT_TRUE(win.start({"far.pk"}));
  ASSERT_TRUE(win.waitLog("Loaded "));
  ASSERT_TRUE(win.burst({"ctrl+l"}));
  EXPECT_TRUE(win.waitLog("SimRobotClient: daemon_robot_host \"" + host + "\": port " +
                          std::to_string(decoy.port + 65536) + " is outside 1-65535; not connecting"))
      << win.log();
  EXPECT_TRUE(win.waitLog("Live robot: error, closing")) << win.log();
  EXPECT_FALSE(decoy.connected());
  // The window goes on: a second try says the same again.
  auto refusals = [&] {
    std::string log = win.log();
    int n = 0;
    for (size_t at = log.find("is outside 1-65535"); at != std::string::npos; at = log.find("is outside 1-65535", at + 1)) n++;
    return n;
  };
  EXPECT_EQ(refusals(), 1);
  ASSERT_TRUE(win.burst({"ctrl+l"}));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (refusals() < 2 && std::chrono::steady_clock::now() < until) usleep(20'000);
  EXPECT_EQ(refusals(), 2) << win.log();
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0) << win.log();
  EXPECT_FALSE(decoy.connected());
}
