// The window's live run: against robot host texts and steps it must refuse, and against
// pk-robot-host on loopback, stopped by each of the routes a person has.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/live_window.h"
#include "support/python.h"
#include "support/robot_host_process.h"
#include "support/sheet_projector.h"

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

// A sheet whose step cannot tick on a robot host (0, below 0, not finite) opens and runs, but a live
// run of it is refused in red by each route that starts one: Ctrl+L and the View window's Live
// button; nothing connects and the window goes on.
TEST(LiveRunWindow, AStepThatCannotTickIsRefusedInRed)
{
  LIVE_WINDOW_OR_SKIP();
  Decoy decoy;
  LiveWindow win;
  std::string host = "127.0.0.1:" + std::to_string(decoy.port);
  win.writeFile("zero.pk", "# Plenvik2\n\n#pos 0 0\nrobot = api.test(){daemon_robot_host=\"" + host +
                               "\"}\n\n#pos 0 -2\nrobot.force = 1\n\n#pos 0 -4\nrobot.pos = 0\n\n#pos 0 -6\ndt = 0\n");
  ASSERT_TRUE(win.start({"zero.pk"}));
  ASSERT_TRUE(win.waitLog("Loaded "));
  std::string const refusal = "SimRobotClient: dt is 0; a live run needs a finite dt above 0; not connecting";
  auto refusals = [&] {
    std::string log = win.log();
    int n = 0;
    for (size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1)) n++;
    return n;
  };
  auto waitRefusals = [&](int n) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (refusals() < n && std::chrono::steady_clock::now() < until) usleep(20'000);
    return refusals();
  };
  ASSERT_TRUE(win.burst({"ctrl+l"}));
  EXPECT_EQ(waitRefusals(1), 1) << win.log();
  EXPECT_TRUE(win.waitLog("Live robot: error, closing")) << win.log();
  EXPECT_FALSE(decoy.connected());

  // The View window (Ctrl+R) stands under the Pages window at the left edge; its first line is the
  // Live button.
  Image before = win.settle();
  ASSERT_TRUE(win.key("ctrl+r"));
  Image after = win.settle();
  ASSERT_FALSE(before.empty() || after.empty());
  int x0 = after.width, y0 = after.height, x1 = -1, y1 = -1;
  for (int y = 0; y < after.height - 300; y++)
    for (int x = 0; x < after.width / 2; x++)
      if (before.at(x, y) != after.at(x, y)) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  ASSERT_GT(x1, x0) << "no View window: " << keepShot(after, "view");
  // The title bar, blue across the middle of the window; below it, down the window's left part, the
  // dark ground and then the button.
  auto blue = [&](int x, int y) {
    Rgb p = after.at(x, y);
    return p.b > 80 && p.b > p.r + 40;
  };
  int y = y0;
  while (y < y1 && blue((x0 + x1) / 2, y)) y++;
  while (y < y1 && !blue(x0 + 14, y)) y++;
  ASSERT_LT(y, y1) << "no Live button: " << keepShot(after, "view");
  ASSERT_TRUE(win.click(x0 + 20, y + 8));
  EXPECT_EQ(waitRefusals(2), 2) << win.log() << keepShot(win.settle(), "after_live_button");
  EXPECT_FALSE(decoy.connected());
  // The window goes on: the sheet saves as it was.
  ASSERT_TRUE(win.key("alt+s"));
  EXPECT_TRUE(win.waitLog("Saved ")) << win.log();
  EXPECT_NE(readBytes(win.workPath("zero.pk")).value_or("").find("\ndt = 0\n"), std::string::npos);
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0) << win.log();
}

namespace {

// How often `text` stands in `log` from byte `from` on.
int count(std::string const &log, std::string const &text, size_t from = 0)
{
  int n = 0;
  for (size_t at = log.find(text, from); at != std::string::npos; at = log.find(text, at + 1)) n++;
  return n;
}

} // namespace

// A deliberate stop ends the run as the robot host finishes it, by every route: Ctrl+L again, the
// View window's "Live" button again, and Escape. Each run is kept as a replay that is not cut short.
TEST(LiveRunWindow, EveryRouteToStopARunEndsItCleanlyAndKeepsTheReplay)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  RobotHostProcess host(win);
  ASSERT_TRUE(startOnLiveSheet(win, host));
  // The View window, whose first line is the "Live" button: stacked at (4, 4), under a title bar
  // of the 20-pixel font.
  ASSERT_TRUE(win.key("ctrl+r"));
  keepShot(win.settle(), "view_window");
  int const liveX = 26, liveY = 47;
  struct Route {
    char const *name;
    std::function<bool()> start, stop;
  };
  auto keys = [&](char const *k) { return [&win, k] { return win.burst({k}); }; };
  auto button = [&] { return win.click(liveX, liveY) && win.parkPointer(); };
  Route const routes[] = {
    {"Ctrl+L twice", keys("ctrl+l"), keys("ctrl+l")},
    {"the Live button twice", button, button},
    {"Escape", keys("ctrl+l"), keys("Escape")},
  };
  std::vector<std::string> kept;
  for (auto const &route : routes) {
    SCOPED_TRACE(route.name);
    size_t from = win.log().size();
    ASSERT_TRUE(route.start());
    ASSERT_TRUE(win.waitLog("Live robot: start run on 127.0.0.1", 10, from));
    ASSERT_TRUE(win.waitLog(": robot started", 20, from));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(route.stop());
    ASSERT_TRUE(win.waitLog("Live robot: requesting stop", 10, from));
    ASSERT_TRUE(win.waitLog("Live robot: done, closing", 20, from));
    ASSERT_TRUE(win.waitLog("Live robot: run kept as ", 20, from));
    std::string log = win.log();
    EXPECT_EQ(count(log, "Live robot: requesting stop", from), 1) << log.substr(from);
    EXPECT_EQ(count(log, "Live robot: error", from), 0) << log.substr(from);
    EXPECT_EQ(count(log, "cut short", from), 0) << log.substr(from);
    size_t at = log.find("run kept as ", from) + 12;
    kept.push_back(log.substr(at, log.find('\n', at) - at));
  }
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0) << win.log();
  std::string rows;
  for (auto const &name : kept) rows += name + "|E|1\n";
  EXPECT_EQ(replayRows(win.workPath("live.replays")), rows) << win.log();
}

// A run whose host has not answered yet (a listener that never takes the connection) stopped by
// the toggle: the link is closed, nothing is kept, and the next toggle starts a new run.
TEST(LiveRunWindow, ARunStoppedBeforeTheHostAnsweredIsDroppedAndANewOneCanStart)
{
  LIVE_WINDOW_OR_SKIP();
  Decoy decoy;
  LiveWindow win;
  win.writeFile("slow.pk", "# Plenvik2\n\n#pos 0 0\nrobot = api.test(){daemon_robot_host=\"127.0.0.1:" + std::to_string(decoy.port) +
                             "\"}\n\n#pos 0 -2\nrobot.force = 1\n\n#pos 0 -4\nrobot.pos = 0\n");
  ASSERT_TRUE(win.start({"slow.pk"}));
  ASSERT_TRUE(win.waitLog("Loaded "));
  ASSERT_TRUE(win.burst({"ctrl+l"}));
  ASSERT_TRUE(win.waitLog("Live robot: start run on 127.0.0.1"));
  ASSERT_TRUE(win.burst({"ctrl+l"}));
  ASSERT_TRUE(win.waitLog("Live robot: requesting stop"));
  ASSERT_TRUE(win.waitLog("Live robot: stopped before the run started"));
  size_t from = win.log().size();
  ASSERT_TRUE(win.burst({"ctrl+l"}));
  EXPECT_TRUE(win.waitLog("Live robot: start run on 127.0.0.1", 10, from)) << "no new run after the stop";
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0) << win.log();
  std::string log = win.log();
  EXPECT_EQ(count(log, "Live robot: error"), 0) << log;
  EXPECT_EQ(count(log, "kept as"), 0) << log;
}

// A search's point written by its "Set Params" during a live run reaches the robot: the host
// receives the cell's new value and drives the device with it, as the stored replay's actuator
// records show.
TEST(LiveRunWindow, SetParamsOfASearchDuringALiveRunReachesTheRobot)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  RobotHostProcess host(win, 1);
  ASSERT_GT(host.port, 0);
  win.writeFile("s.pk", "# Plenvik2\n\n#pos 0 0\nrobot = api.test(){daemon_robot_host=\"127.0.0.1:" + std::to_string(host.port) +
                          "\"}\n\n#pos 0 -1\nrobot.force = gain\n\n#pos 0 -2\nrobot.pos = 0\n\n#pos 0 -3\ngain = 0.5~1\n\n"
                          "#pos 0 -4\ncost = (gain - 0.3) * (gain - 0.3)\n\n#pos 0 -6\ns = minimize.backprop(cost, gain){learning_rate=0.05}\n\n"
                          "#pos 40 0\ndt = 0.01\n\n#pos 40 -1\ntick_count = 20000\n\n#ui\n  cursorPos: [2.5, -5, 0]\n  zoomScale: 0.45\n");
  // The test window: pk's window writing the context menu's lines to its output.
  LiveOptions opts = host.windowOptions();
  opts.binary = PK_TEST_WINDOW;
  ASSERT_TRUE(win.start({"s.pk"}, opts));
  ASSERT_TRUE(win.waitLog("Loaded "));
  ASSERT_TRUE(win.key("Escape"));
  ASSERT_FALSE(win.settle().empty());
  ASSERT_TRUE(win.burst({"ctrl+l"}));
  ASSERT_TRUE(win.waitLog(": robot started", 20));

  // The search cell's menu: its "Optimize" box is the popup's one framed widget. Checked, the
  // search runs on the live run's replay; its "Set Params (score ...)" stands below the seven lines
  // of its settings once it has a point (the test window writes the menu's lines to its output).
  Projector at(2.5f, -5, 0.45f, win.width(), win.height());
  vec2 cellAt = at.px(vec3(0.5f, -6.1f, 0));
  Rect box = menuCheckBox(win, int(cellAt.x()), int(cellAt.y()));
  ASSERT_GT(box.w, 6) << "no check box in the menu";
  size_t checked = win.log().size();
  ASSERT_TRUE(win.click(box.x + box.w / 2, box.y + box.h / 2));
  ASSERT_TRUE(win.waitLog("\nSet Params (score ", 60, checked)) << keepShot(win.screenshot(), "no_set_params");
  // A few steps of the search, so that its point is not where it started.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  int rowX = box.x + box.w + 20, rowY = box.y + box.h / 2 + 26 + 7 * 24;
  ASSERT_TRUE(win.move(rowX, rowY));
  Image offered = win.waitUntil([&](Image const &img) { return colorCount(img.crop(Rect{box.x, rowY - 2, 500, 5}), {57, 124, 204}, 16) > 200; },
    "the Set Params item lit under the pointer", 30);
  ASSERT_FALSE(offered.empty());
  size_t from = win.log().size(), hostFrom = host.log().size();
  ASSERT_TRUE(win.click(rowX, rowY));
  ASSERT_TRUE(win.waitLog("Set Params: gain@0 = [", 30, from));
  ASSERT_TRUE(win.parkPointer());
  ASSERT_TRUE(win.waitLog("tx updateCellParams: gain [", 10, from));
  std::string log = win.log();
  size_t p = log.find("Set Params: gain@0 = [", from);
  double written = std::strtod(log.c_str() + p + 22, nullptr);
  ASSERT_GT(std::abs(written - 0.5), 0.01) << "the search did not move the value\n" << log.substr(from);
  size_t t = log.find("tx updateCellParams: gain [", from);
  EXPECT_NEAR(std::strtod(log.c_str() + t + 27, nullptr), written, 1e-3) << log.substr(from);
  // The host took it in.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (host.log().find("onRx cmd=1446", hostFrom) == std::string::npos && std::chrono::steady_clock::now() < until)
    usleep(20'000);
  EXPECT_NE(host.log().find("onRx cmd=1446", hostFrom), std::string::npos) << host.log().substr(hostFrom);

  // The run goes on with the new value, then stops and is kept.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  from = win.log().size();
  ASSERT_TRUE(win.burst({"ctrl+l"}));
  ASSERT_TRUE(win.waitLog("Live robot: run kept as ", 20, from));
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0) << win.log();
  // The force the host drove the device with, tick by tick: the old value, then the new one.
  std::string said = runPython(R"(
import sqlite3, struct, sys
db = sqlite3.connect(sys.argv[1])
forces = [struct.unpack_from('<f', r[0], 0)[0] for r in db.execute(
    "select rawData from replayData where apiName = 'robot' order by timeIndex") if r[0] and len(r[0]) >= 4]
w = float(sys.argv[2])
assert any(abs(f - 0.5) < 1e-6 for f in forces), forces[:5]
assert abs(forces[-1] - w) < 1e-3 and abs(w - 0.5) > 1e-3, (forces[-1], w)
print('ok')
)",
    win.workPath("s.replays") + " " + std::to_string(written));
  EXPECT_EQ(said, "ok\n");
}

namespace {

// One live run from Ctrl+L to Ctrl+L; the name it was kept as, "" when it was not.
std::string keptRun(LiveWindow &win)
{
  size_t from = win.log().size();
  if (!win.burst({"ctrl+l"}) || !win.waitLog(": robot started", 20, from)) return "";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (!win.burst({"ctrl+l"}) || !win.waitLog("Live robot: run kept as ", 20, from)) return "";
  std::string log = win.log();
  size_t at = log.find("Live robot: run kept as ", from) + 24;
  return log.substr(at, log.find('\n', at) - at);
}

} // namespace

// The replay database deleted, or replaced by a file that is none, while the window has it open:
// the next run is stored in a new database at the name, or in a copy of its own beside the sheet
// when the file there is no database (left as it is), and the log says where.
TEST(LiveRunWindow, ARunAfterTheReplaysFileWentIsStoredAndSaidWhere)
{
  LIVE_WINDOW_OR_SKIP();
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced by a text" : "deleted");
    LiveWindow win;
    RobotHostProcess host(win);
    ASSERT_TRUE(startOnLiveSheet(win, host));
    std::string db = win.workPath("live.replays");
    std::string first = keptRun(win);
    ASSERT_FALSE(first.empty()) << win.log();
    ASSERT_EQ(replayRows(db), first + "|E|1\n");
    ASSERT_EQ(unlink(db.c_str()), 0);
    if (replaced) win.writeFile("live.replays", "notes\n");
    size_t from = win.log().size();
    std::string second = keptRun(win);
    ASSERT_FALSE(second.empty()) << win.log();
    std::string copy = win.workPath("live." + second + ".replays");
    std::string said = replaced ? "add " + second + ": no replay database; the run is written to " + copy
                                : "save: " + db + " was deleted since it was opened; made a new one there";
    EXPECT_TRUE(win.waitLog(said, 5, from)) << win.log().substr(from);
    ASSERT_TRUE(win.key("alt+q"));
    EXPECT_EQ(win.waitExit(), 0) << win.log();
    std::string rows = runPython(R"(
import sqlite3, sys
db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)
for name, flags, n in db.execute(
    "select traceName, flags, (select count(*) from replayData d where d.traceName = i.traceName) from replayInfo i"):
    print(name, flags, n > 10)
)",
      replaced ? copy : db);
    EXPECT_EQ(rows, second + " E True\n") << win.log();
    if (replaced) {
      std::ifstream in(db);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text, "notes\n");
    }
  }
}
