/*
 * Runs the dashboard, gripper and control clients against scripted TCP servers. Each
 * FakeTcpService plays one server conversation while the test drives the event loop, then the test
 * compares the client's state, callbacks and parsed data with what the script implies. Variables
 * captured by a script are filled on the server side, so they are read after the step that proves
 * they were written, mostly once fake.done is set. Several scripts join or split replies on
 * purpose, because TCP keeps no message boundaries.
 */
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include "env/ur_control.h"
#include "env/ur_dashboard.h"
#include "env/ur_gripper.h"
#include "fake_peer.h"
#include "remote/net_harness.h"

namespace {

// A dashboard server answering each expected command with its line; the commands it got.
struct DashCase {
  char const *what;
  std::vector<std::string> replies; // the first is sent unasked (the greeting)
  int state;
  // How often each callback passed to makeRobotNormal must have run by the end of the exchange.
  int oks, fails;
};

TEST(UrDashboard, Exchanges)
{
  // A robot in protective stop still gets its mode checked before the unlock command, and a
  // refused unlock ends in failed. Replies ending in a carriage return and newline must fail too,
  // and so must an empty line after the greeting.
  DashCase cases[] = {
      {"normal", {"Connected: Dashboard Server\n", "Safetymode: NORMAL\n", "Robotmode: RUNNING\n"},
       UniversalRobotDashboard::normal, 1, 0},
      {"protective stop released",
       {"Connected: x\n", "Safetymode: PROTECTIVE_STOP\n", "Robotmode: RUNNING\n", "Protective stop releasing\n"},
       UniversalRobotDashboard::normal, 1, 0},
      {"unlock refused", {"Connected: x\n", "Safetymode: PROTECTIVE_STOP\n", "Robotmode: RUNNING\n", "Cannot unlock\n"},
       UniversalRobotDashboard::failed, 0, 1},
      {"not running", {"Connected: x\n", "Safetymode: NORMAL\n", "Robotmode: IDLE\n"}, UniversalRobotDashboard::failed, 0, 1},
      {"carriage return", {"Connected: x\r\n", "Safetymode: NORMAL\r\n", "Robotmode: RUNNING\r\n"},
       UniversalRobotDashboard::failed, 0, 1},
      {"empty line", {"Connected: x\n", "\n"}, UniversalRobotDashboard::failed, 0, 1},
  };
  for (auto const &c : cases) {
    std::vector<std::string> asked;
    FakeTcpService fake("127.0.0.31", [&](FakeConn &conn) {
      conn.send(c.replies[0]);
      for (size_t i = 1; i < c.replies.size(); i++) {
        std::string cmd = conn.readLine(2000);
        // The client hangs up early in the failing cases, so a broken read ends the script instead
        // of recording an empty command.
        if (!conn.ok) return;
        asked.push_back(cmd);
        // The two lines of the normal case go in one write and split over two.
        if (i == 1 && c.replies.size() == 3 && std::string(c.what) == "normal") {
          // Sends the whole safety line plus "Robot", so the client has to act on the first line
          // while keeping the unfinished second one. The rest, "mode: RUNNING", follows only after
          // another command has been read.
          conn.send(c.replies[1] + c.replies[2].substr(0, 5));
          conn.readLine(2000);
          asked.push_back("robotmode");
          conn.send(c.replies[2].substr(5));
          break;
        }
        conn.send(c.replies[i]);
      }
      // Keeps the server end open until the client closes it, so the final state comes from the
      // replies and not from an end of stream.
      conn.waitClosed(3000);
    });
    auto d = std::make_shared<UniversalRobotDashboard>("127.0.0.31", fake.port);
    int oks = 0, fails = 0;
    // The request is queued before the connection exists; the callbacks can run only after the
    // exchange has settled.
    d->makeRobotNormal([&] { oks++; }, [&] { fails++; });
    d->start();
    ASSERT_TRUE(runUntil([&] { return fake.done.load(); })) << c.what;
    // Gives the loop time for late events, such as a second callback, that would spoil the counts
    // below.
    runFor(0.05);
    EXPECT_EQ(d->state, c.state) << c.what;
    EXPECT_EQ(oks, c.oks) << c.what;
    EXPECT_EQ(fails, c.fails) << c.what;
    // The dashboard drops its connection after success as well as after failure.
    EXPECT_FALSE(d->socket.is_open()) << c.what;
    if (std::string(c.what) == "normal") {
      EXPECT_EQ(asked, (std::vector<std::string>{"safetymode", "robotmode"}));
      // Already normal: a new ok callback runs at once, the fail callbacks stay queued.
      d->makeRobotNormal([&] { oks++; }, [&] { fails++; });
      EXPECT_EQ(oks, 2);
      // Both fail callbacks remain, the one from the first request and the one just added, while
      // the ok callbacks have run.
      EXPECT_EQ(d->failCallbacks.size(), 2u);
    }
    if (std::string(c.what) == "protective stop released") {
      EXPECT_EQ(asked, (std::vector<std::string>{"safetymode", "robotmode", "unlock protective stop"}));
    }
  }
}

TEST(UrDashboard, GreetingWithoutRequestAsksNothing)
{
  FakeTcpService fake("127.0.0.32", [](FakeConn &conn) {
    conn.send("Connected: x\n");
    // Listens 300 ms for a byte that must not come, then ends the script and with it the
    // connection.
    conn.read(1, 300);
  });
  auto d = std::make_shared<UniversalRobotDashboard>("127.0.0.32", fake.port);
  d->start();
  ASSERT_TRUE(runUntil([&] { return fake.done.load(); }));
  runFor(0.05);
  EXPECT_EQ(fake.got(), "");
  // The end of the stream leaves it closed; no callback was queued.
  EXPECT_EQ(d->state, UniversalRobotDashboard::closed);
}

struct GripCase {
  char const *what;
  std::vector<std::string> replies; // one per command, in order
  int state;
  // The ids parsed from the SID line. They stay set when a later step fails, as in "set refused".
  std::vector<int64_t> sids;
};

TEST(UrGripper, Activation)
{
  // Status 0 and 2 make the client ask again, 3 means activated, and 1 or "?" fails. The replies
  // "ack" and "err" have no newline, so the client cannot wait for a line end there.
  GripCase cases[] = {
      {"activates", {"VER DCU-2.0.0\n", "SID [9]\n", "ack", "STA 0\n", "STA 2\n", "STA 3\n"},
       UniversalRobotiqGripper::activated, {9}},
      {"two ids", {"VER DCU-2.0.0\n", "SID [9, 10]\n", "ack", "STA 3\n"}, UniversalRobotiqGripper::activated, {9, 10}},
      {"no ids", {"VER DCU-2.0.0\n", "SID []\n"}, UniversalRobotiqGripper::failed, {}},
      {"version with carriage return", {"VER DCU-2.0.0\r\n"}, UniversalRobotiqGripper::failed, {}},
      {"set refused", {"VER DCU-2.0.0\n", "SID [9]\n", "err"}, UniversalRobotiqGripper::failed, {9}},
      {"power off", {"VER DCU-2.0.0\n", "SID [9]\n", "ack", "STA ?\n"}, UniversalRobotiqGripper::failed, {9}},
      {"not activated", {"VER DCU-2.0.0\n", "SID [9]\n", "ack", "STA 1\n"}, UniversalRobotiqGripper::failed, {9}},
      {"bad sid line", {"VER DCU-2.0.0\n", "SID 9\n"}, UniversalRobotiqGripper::failed, {}},
  };
  for (auto const &c : cases) {
    std::vector<std::string> cmds;
    FakeTcpService fake("127.0.0.33", [&](FakeConn &conn) {
      for (size_t i = 0; i < c.replies.size(); i++) {
        cmds.push_back(conn.readLine(2000));
        if (!conn.ok) return;
        // "ack" and the next status line travel together when there is one.
        if (c.replies[i] == "ack" && i + 1 < c.replies.size()) {
          // The client must take exactly three bytes as the ack and keep the rest for its line
          // reader. The status is therefore sent before the GET STA it answers; that command is
          // read afterwards so the recorded order stays complete, and i++ skips the reply already
          // sent.
          conn.send(c.replies[i] + c.replies[i + 1]);
          cmds.push_back(conn.readLine(2000));
          i++;
          continue;
        }
        conn.send(c.replies[i]);
      }
      conn.waitClosed(3000);
    });
    auto g = std::make_shared<UniversalRobotiqGripper>("127.0.0.33", fake.port);
    g->start();
    // The result is ignored because the EXPECT below reports a wrong state together with the case
    // name.
    runUntil([&] { return g->state == c.state; }, 3.0);
    runFor(0.05);
    EXPECT_EQ(g->state, c.state) << c.what;
    EXPECT_EQ(g->sids, c.sids) << c.what;
    boost::system::error_code ign;
    // An activated gripper may keep its connection, and the script waits for it to close. The
    // error_code form does not throw if the socket is closed already.
    g->socket.close(ign);
    ASSERT_TRUE(runUntil([&] { return fake.done.load(); })) << c.what;
    if (std::string(c.what) == "activates") {
      EXPECT_EQ(cmds, (std::vector<std::string>{"GET VER", "GET SID", "SET ACT 1", "GET STA", "GET STA", "GET STA"}));
    }
  }
}

// Writes the low n bytes of v, most significant first: be(20000, 4) gives 00 00 4e 20.
std::string be(uint64_t v, int n)
{
  std::string s;
  for (int i = n - 1; i >= 0; i--) s.push_back(char((v >> (8 * i)) & 255));
  return s;
}

// The length prefix counts its own four bytes, so a one byte body is sent with length 5.
std::string message(std::string const &body)
{
  return be(body.size() + 4, 4) + body;
}

// A type 20 message carrying the version. The lone 3 is the length of "URC", and 5, 11 are the
// major and minor version.
std::string versionMsg()
{
  return message(bytesOf({20}) + be(0, 8) + bytesOf({253, 3}) + bytesOf({3}) + "URC" + bytesOf({5, 11}) + be(1, 4) +
                 be(2, 4) + "2024");
}

TEST(UrControl, ScriptOnceOnVersionThenStateMessages)
{
  std::string script(80, 'x');
  script += "\n";
  std::string gotScript;
  FakeTcpService fake("127.0.0.34", [&](FakeConn &conn) {
    conn.send(versionMsg());
    // Reads exactly the 81 script bytes, so the second version message goes out only after the
    // script has arrived; it must not trigger another upload, which scriptCount checks.
    gotScript = conn.read(script.size(), 2000);
    conn.send(versionMsg());
    // A sub-package length covers its own 4 bytes and the type byte. Here the 8 byte time stamp
    // and 30 body bytes bring it to 43.
    std::string mode = be(13 + 30, 4) + bytesOf({0}) + be(77, 8) + std::string(30, '\1');
    std::string joint = be(5 + 3, 4) + bytesOf({1, 9, 9, 9});
    std::string other = be(5 + 2, 4) + bytesOf({3, 8, 8});
    conn.send(message(bytesOf({16}) + mode + joint + other));
    // A sub-package whose length runs past its message drops the rest of that message only.
    conn.send(message(bytesOf({16}) + be(500, 4) + bytesOf({0, 1, 2})));
    // Global variables: names a, b; then three values.
    conn.send(message(bytesOf({25}) + be(0, 8) + bytesOf({0}) + be(0, 2) + "a\nb"));
    // Each value is a type tag and its data, with a zero byte between values: 14 holds the integer
    // 1, 12 the boolean true and 13 the float 3f800000, which is 1.0. Only two names were sent, so
    // the third value is filed under "global2".
    conn.send(message(bytesOf({25}) + be(0, 8) + bytesOf({1}) + be(0, 2) + bytesOf({14, 0, 0, 0, 1, 0}) +
                      bytesOf({12, 1, 0}) + bytesOf({13, 0x3f, 0x80, 0, 0})));
    // An error code message cut short is logged and skipped; a whole one counts.
    conn.send(message(bytesOf({20}) + be(0, 8) + bytesOf({7, 6}) + be(1, 4)));
    conn.send(message(bytesOf({20}) + be(0, 8) + bytesOf({7, 6}) + be(1, 4) + be(2, 4) + be(4, 4) + be(0, 4) + "t"));
    // The stopped program moves the client to failed. As the last message sent, it also tells the
    // test that everything before it has been handled. The 19 is the length of the title that
    // follows.
    conn.send(message(bytesOf({20}) + be(0, 8) + bytesOf({7, 7}) + be(1, 4) + be(2, 4) + bytesOf({19}) +
                      "PROGRAM_XXX_STOPPED" + "stopped"));
    conn.waitClosed(3000);
  });
  auto c = std::make_shared<UniversalRobotControl>("127.0.0.34", fake.port);
  c->script = script;
  int modeCalls = 0;
  long modeRemaining = -1;
  c->onModeData = [&](packet &p, double) {
    modeCalls++;
    // Taken before the skip, so it shows where the reader stands when the callback gets the
    // packet.
    modeRemaining = p.remaining();
    p.get_skip(30);
  };
  YAML::Node vars;
  c->onGlobalVars = [&](YAML::Node const &m, double) { vars = m; };
  c->start();
  ASSERT_TRUE(runUntil([&] { return c->state == UniversalRobotControl::failed; }));
  EXPECT_EQ(gotScript, script);
  EXPECT_EQ(c->scriptCount, 1);
  EXPECT_EQ(modeCalls, 1);
  // Position just after the time stamp: the mode body, then the two other sub-packages.
  EXPECT_EQ(modeRemaining, 30 + 8 + 7);
  ASSERT_TRUE(vars.IsMap());
  EXPECT_EQ(vars["a"].as<int>(), 1);
  EXPECT_TRUE(vars["b"].as<bool>());
  EXPECT_FLOAT_EQ(vars["global2"].as<float>(), 1.0f);
  EXPECT_EQ(c->commCount, 1);
  boost::system::error_code ign;
  c->socket.close(ign);
  ASSERT_TRUE(runUntil([&] { return fake.done.load(); }));
}

TEST(UrControl, SillyPackageSizeDropsTheConnectionAndKeepsTheProcess)
{
  FakeTcpService fake("127.0.0.35", [&](FakeConn &conn) {
    // 20000 is above the 10000 byte limit of the control framing, so the stream cannot be
    // resynchronised and the client must close it.
    conn.send(be(20000, 4) + "junk");
    conn.waitClosed(3000);
  });
  auto c = std::make_shared<UniversalRobotControl>("127.0.0.35", fake.port);
  c->start();
  ASSERT_TRUE(runUntil([&] { return fake.done.load(); }));
  EXPECT_EQ(c->state, UniversalRobotControl::failed);
  EXPECT_FALSE(c->socket.is_open());
}

TEST(UrControl, EmptyScriptStillRuns)
{
  FakeTcpService fake("127.0.0.36", [&](FakeConn &conn) {
    conn.send(versionMsg());
    conn.read(1, 300);
  });
  auto c = std::make_shared<UniversalRobotControl>("127.0.0.36", fake.port);
  c->start();
  // Checked while the server still holds the connection open, so running is seen before any end of
  // stream.
  ASSERT_TRUE(runUntil([&] { return c->state == UniversalRobotControl::running; }));
  ASSERT_TRUE(runUntil([&] { return fake.done.load(); }));
  EXPECT_EQ(fake.got(), "");
  EXPECT_EQ(c->scriptCount, 0);
}

} // namespace
