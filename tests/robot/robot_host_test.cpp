// The robot host against bad input: requests it cannot read, descriptors running out, silent
// connections, ports out of range, IPv6 loopback, and the data files clients send.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

#include "base/sanitizer.h"
#include "api/api.h"
#include "base/clock.h"
#include "data/cached_resources.h"
#include "link/sim_robot_client.h"
#include "remote/http_session.h"
#include "robot/robot_host.h"
#include "robot/sim_robot_server.h"
#include "robot_support.h"

namespace {

// The host program with its log lines on the peer's output (standard error joined to it).
std::vector<std::string> hostProgram(std::string const &prefix, std::string const &args)
{
  return {"/bin/sh", "-c", "exec " + prefix + std::string(PK_ROBOT_HOST_BIN) + " " + args + " 2>&1"};
}

// The value after "name=" in the host's start-up line.
std::string portIn(std::string const &line, std::string const &name)
{
  size_t at = line.find(name + "=");
  if (at == std::string::npos) return "";
  std::string p = line.substr(at + name.size() + 1);
  return p.substr(0, p.find(' '));
}

// A file holding `bytes`, for http_peer.py's "@FILE".
std::string requestFile(TmpDir const &dir, std::string const &name, std::string const &bytes)
{
  return "@" + dir.write(name, bytes);
}

// A blocking client socket connected to the IPv4 or IPv6 loopback; -1 when the connect fails.
int connectLoopback(std::string const &port, bool v6 = false)
{
  int c = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  int rc;
  if (v6) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(uint16_t(std::stoi(port)));
    sa.sin6_addr = in6addr_loopback;
    rc = connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(std::stoi(port)));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  }
  if (rc != 0) {
    close(c);
    return -1;
  }
  return c;
}

// Sends a plain GET of the robot channel's path and returns the status line of the answer.
std::string statusOfGet(int fd)
{
  std::string req = "GET /plenvik-robot HTTP/1.1\r\nHost: x\r\n\r\n";
  if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) return "send failed";
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[512];
  while (got.find("\r\n") == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got.substr(0, got.find("\r\n"));
}

bool stillRunning(PyPeer &p)
{
  int st;
  return waitpid(p.pid, &st, WNOHANG) == 0;
}

// Whether the host's resource cache holds `name`.
bool cached(std::string const &name)
{
  std::lock_guard<std::mutex> lock(cachedResources.mutex);
  return cachedResources.entries.count(name) > 0;
}

// Standard error into a string while alive, readable as it grows: the in-process host logs on this
// thread while the event loop runs.
struct CerrCapture {
  std::ostringstream text;
  std::streambuf *old;
  CerrCapture() : old(std::cerr.rdbuf(text.rdbuf())) {}
  ~CerrCapture() { std::cerr.rdbuf(old); }
  std::string str()
  {
    std::lock_guard<std::mutex> lock(SyncLogger::osMutex());
    return text.str();
  }
};

// The lines of `text` that hold `part`.
std::vector<std::string> linesWith(std::string const &text, std::string const &part)
{
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(part) != std::string::npos) found.push_back(line);
  return found;
}

} // namespace

// A chunked request whose trailer field is 65534 bytes ended the process (an exception from the
// parser's fields); now it and every other request that cannot be read gets 4xx, on both ports, and
// the host serves on.
TEST(RobotHost, ProgramAnswersBadRequestsOnBothPortsAndServesOn)
{
  TmpDir dir;
  PyPeer host(hostProgram("", "--robot-port 0 --blob-port 0 -C " + dir.path), 0);
  std::string line = host.waitLine("listening 127.0.0.1 ");
  std::string ports[] = {portIn(line, "robot"), portIn(line, "blob")};
  ASSERT_FALSE(ports[0].empty() || ports[1].empty()) << line;
  auto trailer = [](size_t n) {
    return "POST /plenvik-robot HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-T: " +
           std::string(n, 'v') + "\r\n\r\n";
  };
  struct Case {
    std::string name, request, status;
  } cases[] = {
      {"trailer field of 65534 bytes", trailer(65534), "HTTP/1.1 431 Request Header Fields Too Large"},
      {"trailer field of 65533 bytes", trailer(65533), "HTTP/1.1 431 Request Header Fields Too Large"},
      {"head over its limit", "GET /plenvik-robot HTTP/1.1\r\nX: " + std::string(9000, 'h') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"not HTTP", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"upgrade without its key", "GET /plenvik-robot HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
  };
  for (auto const &port : ports) {
    for (auto const &c : cases) {
      SCOPED_TRACE(c.name + " on port " + port);
      PyPeer py(peerScript("http_peer.py"), {"raw-end", port, requestFile(dir, "req", c.request)});
      EXPECT_EQ(py.finish(), 0) << py.output();
      EXPECT_EQ(py.waitLine("H "), c.status) << py.output();
      ASSERT_TRUE(stillRunning(host)) << host.output();
    }
    int fd = connectLoopback(port);
    EXPECT_EQ(statusOfGet(fd), "HTTP/1.1 400 Bad Request");
    close(fd);
  }
  host.pump();
  EXPECT_NE(host.output().find("; answered 431 and closing"), std::string::npos) << host.output();
  kill(host.pid, SIGTERM);
  EXPECT_EQ(host.finish(), 0) << host.output();
}

// With 64 descriptors, 100 connections exhaust them: the host logs it, keeps its listener, and once
// the connections are gone serves a whole run. (It used to close its listener for good.)
TEST(RobotHost, ProgramKeepsAcceptingAfterDescriptorsRunOut)
{
#if PK_ASAN
  // The sanitizers probe memory through a pipe of their own (the vptr check reads a vtable that way);
  // in a process out of descriptors the probe fails and they report an invalid vptr where there is none.
  GTEST_SKIP() << "a sanitizer build cannot run out of descriptors and check itself";
#endif
  TmpDir dir;
  PyPeer host(hostProgram("/usr/bin/prlimit --nofile=64:64 ", "--robot-port 0 --blob-port 0 -C " + dir.path), 0);
  std::string port = portIn(host.waitLine("listening 127.0.0.1 "), "robot");
  ASSERT_FALSE(port.empty());
  std::vector<int> conns;
  for (int i = 0; i < 100; i++) {
    int fd = connectLoopback(port);
    ASSERT_GE(fd, 0) << i;
    conns.push_back(fd);
  }
  host.waitLine("Listener on 127.0.0.1:0: accept: Too many open files; retrying");
  for (int fd : conns) close(fd);

  auto sheet = mkHostSheet(port, 5, dir.path + "/after.pk");
  auto client = std::make_shared<SimRobotClient>(sheet->compiled);
  AsyncWebsocket::bonedServers.clear();
  client->startRobotClient();
  ASSERT_TRUE(runUntil([&] { return client->done() || client->error(); }, 30)) << host.output();
  EXPECT_TRUE(client->done()) << client->state << "\n" << host.output();
  EXPECT_EQ(client->replayBuffer->byApi.at("robot").records.size(), 5u);
  host.pump();
  EXPECT_NE(host.output().find(": accepting again after "), std::string::npos) << host.output();
  kill(host.pid, SIGTERM);
  EXPECT_EQ(host.finish(), 0);
}

// Ports are numbers from 0 to 65535 (131073 used to listen on port 1); "::1" listens on IPv6 loopback.
TEST(RobotHost, PortsOutOfRangeAreUsageErrorsAndIpv6LoopbackListens)
{
  std::string const notPort = ": not a port number (0 to 65535)";
  std::string const notMiB = ": not a positive whole number of MiB (at most 9999999)";
  struct Case {
    std::string option, value, why;
  } cases[] = {{"--robot-port", "131073", notPort}, {"--blob-port", "65536", notPort},
               {"--robot-port", "-1", notPort},     {"--robot-port", "http", notPort},
               {"--blob-port", "''", notPort},      {"--robot-port", "6912x", notPort},
               {"--data-files-max", "0", notMiB},   {"--data-files-max", "-1", notMiB},
               {"--data-files-max", "2G", notMiB},  {"--data-files-max", "abc", notMiB},
               {"--data-files-max", "''", notMiB},  {"--data-files-max", "10000000", notMiB},
               {"--incoming-max", "0", notMiB},     {"--incoming-max", "1.5", notMiB},
               {"--incoming-max", "''", notMiB},    {"--incoming-max", "10000000", notMiB}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.option + " " + c.value);
    PyPeer p(hostProgram("", c.option + " " + c.value), 0);
    EXPECT_EQ(p.finish(), 2);
    std::string shown = c.value == "''" ? "" : c.value;
    EXPECT_EQ(p.lines.at(0), "pk-robot-host: " + c.option + " " + shown + c.why);
  }
  TmpDir dir;
  PyPeer host(hostProgram("", "--listen ::1 --robot-port 0 --blob-port 0 --data-files-max 4096 --incoming-max 64 -C " +
                                  dir.path),
              0);
  std::string line = host.waitLine("listening ::1 ");
  for (auto const &name : {"robot", "blob"}) {
    SCOPED_TRACE(name);
    int fd = connectLoopback(portIn(line, name), true);
    ASSERT_GE(fd, 0) << line;
    EXPECT_EQ(statusOfGet(fd), "HTTP/1.1 400 Bad Request");
    close(fd);
  }
  EXPECT_LT(connectLoopback(portIn(line, "robot")), 0);  // IPv6 only
  kill(host.pid, SIGTERM);
  EXPECT_EQ(host.finish(), 0);
}

// The host's time-outs reach both ports: silent connections are closed, and a websocket peer that
// answers nothing is dropped.
TEST(RobotHost, SilentConnectionsOnBothPortsAreClosed)
{
  using namespace std::chrono_literals;
  RobotHostOptions opts = inProcessHost();
  opts.idleTimeout = 500ms;
  opts.linkIdleTimeout = 1000ms;
  RobotHost host(opts);
  ASSERT_FALSE(host.start());
  std::vector<int> fds;
  for (int i = 0; i < 10; i++)
    for (auto p : {host.robotPortBound(), host.blobPortBound()}) fds.push_back(connectLoopback(std::to_string(p)));
  double t0 = realtime();
  auto allClosed = [&] {
    for (int fd : fds) {
      char ch;
      if (recv(fd, &ch, 1, MSG_DONTWAIT) != 0) return false;
    }
    return true;
  };
  ASSERT_TRUE(runUntil(allClosed, 5));
  EXPECT_GE(realtime() - t0, 0.4);
  for (int fd : fds) close(fd);
  // Channels opened and then left without a word, pings unanswered.
  struct Channel {
    unsigned short port;
    char const *path;
  } channels[] = {{host.robotPortBound(), "/plenvik-robot"}, {host.blobPortBound(), "/plenvik-camera"}};
  for (auto const &c : channels) {
    SCOPED_TRACE(c.path);
    PyPeer mute(peerScript("raw_peer.py"), {"ws-client", std::to_string(c.port), "silent", "3", c.path});
    EXPECT_EQ(mute.finish(), 0);
    EXPECT_TRUE(mute.hasLine("STATUS HTTP/1.1 101 Switching Protocols")) << mute.output();
    EXPECT_TRUE(mute.hasLine("PING")) << mute.output();
    EXPECT_TRUE(mute.hasLine("ENDED")) << mute.output();
  }
  host.stop();
}

// A sheet whose step cannot tick loads, but its run is refused: the client is told why and that the
// robot stopped.
TEST(RobotHost, AStepThatCannotTickIsRefusedToItsClient)
{
  TmpDir dir;
  RobotHost host(inProcessHost());
  ASSERT_FALSE(host.start());
  std::string port = std::to_string(host.robotPortBound());
  std::string page = dir.write("live.pk", "# Plenvik2\n" + pageText({{"dt", "0"},
                                                                     {"robot", "api.test()"},
                                                                     {"robot.force", "1"},
                                                                     {"robot.pos", "0"}}));
  PyPeer peer(linkPeer(), {"files-client", port, page, "0"});
  peer.waitLine("HOLD");
  EXPECT_TRUE(peer.hasLine("GOT 1438")) << peer.output();
  EXPECT_TRUE(peer.hasLine("LOG lrt: tick period of dt=0 refused: a live run needs a finite dt above 0")) << peer.output();
  EXPECT_TRUE(peer.hasLine("GOT 1445")) << peer.output();
  EXPECT_EQ(peer.finish(), 0) << peer.output();
  host.stop();
}

// Data files a client sends are the host's only while that client's run or connection lasts, and
// one client may hold 1 MB of them here.
TEST(RobotHost, DataFilesAreFreedWithTheirRunAndCappedPerClient)
{
  TmpDir dir;
  RobotHostOptions opts = inProcessHost();
  opts.clientFilesMax = 1'000'000;
  RobotHost host(opts);
  ASSERT_FALSE(host.start());
  std::string port = std::to_string(host.robotPortBound());
  std::string page = dir.write("live.pk", "# Plenvik2\n" + pageText({{"tick_count", "5"},
                                                                     {"robot", "api.test()"},
                                                                     {"robot.force", "1"},
                                                                     {"robot.pos", "0"}}));
  {
    // Within the cap (a name sent again replaces its bytes); a whole run, after which they are gone
    // while the connection is still open.
    PyPeer peer(linkPeer(), {"files-client", port, page, "1", "/pk-test/a.bin:600000", "/pk-test/a.bin:600000",
                             "/pk-test/b.bin:300000"});
    ASSERT_TRUE(runUntil([&] { return cached("/pk-test/b.bin") || peer.hasLine("HOLD"); })) << peer.output();
    EXPECT_TRUE(cached("/pk-test/a.bin"));
    peer.waitLine("HOLD");
    EXPECT_TRUE(peer.hasLine("GOT 1438")) << peer.output();
    EXPECT_TRUE(peer.hasLine("GOT 1445")) << peer.output();
    EXPECT_FALSE(cached("/pk-test/a.bin"));
    EXPECT_FALSE(cached("/pk-test/b.bin"));
    EXPECT_EQ(peer.finish(), 0) << peer.output();
  }
  {
    // Beyond the cap: the file is refused with a log line, the sheet's load fails, and what was kept
    // goes with the connection.
    PyPeer peer(linkPeer(), {"files-client", port, page, "1", "/pk-test/c.bin:600000", "/pk-test/d.bin:600000"});
    peer.waitLine("HOLD");
    EXPECT_TRUE(peer.hasLine("LOG /pk-test/d.bin: refused: the data files of one client may hold 1000000 bytes at most"))
        << peer.output();
    EXPECT_TRUE(peer.hasLine("GOT 1439")) << peer.output();
    EXPECT_FALSE(cached("/pk-test/d.bin"));
    EXPECT_TRUE(cached("/pk-test/c.bin"));
    EXPECT_EQ(peer.finish(), 0) << peer.output();
    EXPECT_TRUE(runUntil([&] { return !cached("/pk-test/c.bin"); }));
  }
  host.stop();
}

// A file of the same name that another client sends with other bytes gets objects of its own: the
// cache would keep serving those built from the first client's bytes (another model, other data).
TEST(RobotHost, SameNamedFilesOfTwoClientsDoNotShareObjects)
{
  TmpDir dir;
  RobotHost host(inProcessHost());
  ASSERT_FALSE(host.start());
  std::string port = std::to_string(host.robotPortBound());
  std::string const name = "/pk-test/m.npz";
  std::string page = dir.write("m.pk", "# Plenvik2\n" + pageText({{"m", "mat1x1.npyfile(\"" + name + "\", \"x\")"}}));
  auto objects = [&] {
    std::lock_guard<std::mutex> lock(cachedResources.mutex);
    auto it = cachedResources.entries.find(name);
    return it == cachedResources.entries.end() ? size_t(0) : it->second.objects.size();
  };
  auto heldBytes = [&] {
    std::lock_guard<std::mutex> lock(cachedResources.mutex);
    auto it = cachedResources.entries.find(name);
    return it == cachedResources.entries.end() || !it->second.bytes ? std::string() : std::string(it->second.bytes->view());
  };
  PyPeer first(linkPeer(), {"files-client", port, "!" + page, "6", name + ":npz=1"});
  first.waitLine("HOLD");
  EXPECT_TRUE(first.hasLine("GOT 1438")) << first.output();
  ASSERT_EQ(objects(), 1u);  // its archive, built by the sheet's compile
  std::string firstBytes = heldBytes();
  // While both are connected: the second's bytes, and no object built from the first's.
  PyPeer second(linkPeer(), {"files-client", port, "-", "2", name + ":npz=2"});
  second.waitLine("HOLD");
  ASSERT_TRUE(stillRunning(first));
  std::string secondBytes = heldBytes();
  EXPECT_FALSE(secondBytes.empty());
  EXPECT_NE(secondBytes, firstBytes);
  EXPECT_EQ(objects(), 0u);
  EXPECT_EQ(second.finish(), 0) << second.output();
  EXPECT_EQ(first.finish(), 0);
  host.stop();
}

// The host's total over all clients: six connections of 1 GiB each used to reach 6 GB. Here two
// clients may hold 1.5 MB together: the second client's file is refused with a log line while the
// first is connected, and taken once the first has gone.
TEST(RobotHost, DataFilesOfAllClientsHaveATotal)
{
  RobotHostOptions opts = inProcessHost();
  opts.clientFilesMax = 1'000'000;
  opts.totalFilesMax = 1'500'000;
  RobotHost host(opts);
  ASSERT_FALSE(host.start());
  std::string port = std::to_string(host.robotPortBound());
  auto first = std::make_unique<PyPeer>(linkPeer(), std::vector<std::string>{"files-client", port, "-", "60",
                                                                             "/pk-test/t1.bin:800000"});
  first->waitLine("HOLD");
  EXPECT_TRUE(first->hasLine("GOT 1438")) << first->output();
  EXPECT_EQ(host.filesTotal->held, 800'000u);
  {
    PyPeer second(linkPeer(), {"files-client", port, "-", "0", "/pk-test/t2.bin:100000", "/pk-test/t3.bin:800000"});
    EXPECT_EQ(second.finish(), 0) << second.output();
    EXPECT_TRUE(second.hasLine(
        "LOG /pk-test/t3.bin: refused: the data files of all clients of this host may hold 1500000 bytes at most"))
        << second.output();
    EXPECT_TRUE(second.hasLine("GOT 1439")) << second.output();
    EXPECT_FALSE(cached("/pk-test/t3.bin"));
  }
  // The second client's kept file goes with its connection, the first's with its own.
  EXPECT_TRUE(runUntil([&] { return host.filesTotal->held == 800'000u; }));
  first.reset();
  EXPECT_TRUE(runUntil([&] { return host.filesTotal->held == 0; }));
  PyPeer third(linkPeer(), {"files-client", port, "-", "0", "/pk-test/t3.bin:800000", "/pk-test/t4.bin:100000"});
  EXPECT_EQ(third.finish(), 0) << third.output();
  EXPECT_TRUE(third.hasLine("GOT 1438")) << third.output();
  EXPECT_TRUE(runUntil([&] { return host.filesTotal->held == 0; }));
  host.stop();
}

// A client's texts reach the host's log as one line each: no line break, no escape sequence, no
// forged line of the host's (they used to arrive raw from one message).
TEST(RobotHost, WhatAClientSendsIsLoggedAsOneLineOfText)
{
  RobotHostOptions opts = inProcessHost();
  opts.clientFilesMax = 50;
  RobotHost host(opts);
  ASSERT_FALSE(host.start());
  std::string log;
  {
    CerrCapture err;
    PyPeer peer(linkPeer(), {"forge-client", std::to_string(host.robotPortBound()), "acquire", "versions", "cell",
                             "file", "log"});
    EXPECT_TRUE(runUntil([&] { return err.str().find(": forged done") != std::string::npos; })) << err.str();
    EXPECT_EQ(peer.finish(), 0) << peer.output();
    log = err.str();
  }
  auto forged = linesWith(log, "FAKE LOG LINE");
  EXPECT_EQ(forged.size(), 6u) << log;
  for (auto const &line : forged) EXPECT_EQ(line.rfind("SimRobotServer from 127.0.0.1:", 0), 0u) << line;
  EXPECT_EQ(log.find_first_of("\x1b\x07\r"), std::string::npos) << log;
  for (std::string want : {": acquireRobot me\\r\\nrobot host: FAKE LOG LINE",
                           ": /pk-test/f\\nFAKE LOG LINE: refused: the data files of one client may hold 50 bytes at most",
                           ": loadSheet expectedApiVersion={api\\nFAKE LOG LINE: 1\\x1b]0;title\\x07}",
                           ": No API api\\nFAKE LOG LINE",
                           ": No cell named c\\nFAKE LOG LINE\\x1b[2J",
                           ": hello\\nrobot host: FAKE LOG LINE\\x1b[31m\\xc2\\x9b"})
    EXPECT_EQ(linesWith(log, want).size(), 1u) << want << "\n" << log;
  host.stop();

  // The program's log escapes what other writers show of a client's text, here the sheet loader.
  TmpDir dir;
  PyPeer program(hostProgram("", "--robot-port 0 --blob-port 0 -C " + dir.path), 0);
  std::string port = portIn(program.waitLine("listening 127.0.0.1 "), "robot");
  PyPeer peer(linkPeer(), {"forge-client", port, "page"});
  EXPECT_EQ(peer.finish(), 0) << peer.output();
  program.waitLine("SimRobotServer from 127.0.0.1:");
  EXPECT_TRUE(runUntil([&] {
    program.pump();
    return program.output().find(": forged done") != std::string::npos;
  })) << program.output();
  kill(program.pid, SIGTERM);
  EXPECT_EQ(program.finish(), 0);
  std::string out = program.output();
  EXPECT_EQ(linesWith(out, "unknown directive #bogus \\x1b[2J\\x0dFAKE LOG LINE").size(), 1u) << out;
  EXPECT_EQ(out.find_first_of("\x1b\r"), std::string::npos) << out;
}

// Connections that show no valid token cannot fill the log: of 300 refused connections (two lines
// each) the first lines of the burst are written and the rest counted, and the count is written
// before the next line that passes. The connection that shows the token is served and logged.
TEST(RobotHost, LogLinesOfConnectionsWithoutATokenAreThinnedOut)
{
  TmpDir dir;
  RobotHostOptions opts = inProcessHost();
  std::string const token = "s3cret-token-for-tests-0123456789";
  opts.tokenFile = dir.write("token", token + "\n", 0600);
  RobotHost host(opts);
  ASSERT_FALSE(host.start());
  // No refill during the flood: exactly the burst passes.
  host.handlers->log.burst = 20;
  host.handlers->log.perSecond = 0;
  std::string port = std::to_string(host.robotPortBound());
  std::string const upgrade =
      "GET /plenvik-robot HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  CerrCapture err;
  for (int round = 0; round < 30; round++) {
    std::vector<int> fds;
    for (int i = 0; i < 10; i++) {
      int fd = connectLoopback(port);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL), ssize_t(upgrade.size()));
      fds.push_back(fd);
    }
    // Each is answered 401 and closed by the host.
    bool answered = runUntil([&] {
      for (int fd : fds) {
        char buf[512];
        if (recv(fd, buf, sizeof buf, MSG_DONTWAIT | MSG_PEEK) <= 0) return false;
      }
      return true;
    });
    for (int fd : fds) close(fd);
    ASSERT_TRUE(answered) << "round " << round;
  }
  EXPECT_EQ(host.refused, 300u);
  std::string flood = err.str();
  EXPECT_EQ(linesWith(flood, "HttpSession from ").size() + linesWith(flood, "robot host: refused ").size(), 20u) << flood;
  EXPECT_TRUE(linesWith(flood, "not shown").empty()) << flood;

  host.handlers->log.perSecond = 1000;
  // The allowance refills with time: 20 ms give the next connection's first line its turn, however
  // fast the flood above ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  setenv("PLENVIK_ROBOT_TOKEN_FILE", opts.tokenFile.c_str(), 1);
  auto sheet = mkHostSheet(port, 3, dir.path + "/t.pk");
  auto client = std::make_shared<SimRobotClient>(sheet->compiled);
  client->startRobotClient();
  bool ended = runUntil([&] { return client->done() || client->error(); }, 30);
  unsetenv("PLENVIK_ROBOT_TOKEN_FILE");
  ASSERT_TRUE(ended);
  EXPECT_TRUE(client->done()) << client->state;
  std::string all = err.str();
  EXPECT_EQ(linesWith(all, "robot host: 580 log lines of connections without a valid token not shown").size(), 1u) << all;
  EXPECT_EQ(linesWith(all, ": acquireRobot").size(), 1u) << all;
  host.stop();
}

// The messages arriving on all channels have a total (8 MiB here; 20 clients each 94 MiB into a
// message used to hold 1.9 GB): a client 6 MiB into a message of 7 MiB holds all of it, the next
// client's message is refused, it is told why and closed with 1009, and the host serves on. A connection that has shown no token may
// send an opening request of 16 KiB of body at most (it used to be 1 MiB, held before the token was
// checked); within that it gets its 401.
TEST(RobotHost, IncomingMessagesHaveATotalAndRequestsBeforeTheTokenASmallBody)
{
  TmpDir dir;
  RobotHostOptions opts = inProcessHost();
  opts.rxTotalMax = 8 << 20;
  RobotHost host(opts);
  ASSERT_FALSE(host.start());
  std::string port = std::to_string(host.robotPortBound());
  std::string const refusal =
      "message refused: the messages arriving on all connections of this host may hold 8388608 bytes together";
  CerrCapture err;
  {
    PyPeer first(peerScript("raw_peer.py"), {"ws-client", port, "partial", "7340032:6291456", "/plenvik-robot"});
    EXPECT_EQ(first.waitLine("SENT"), "") << first.output();
    // Its storage has grown by doubling to 8 MiB, all of the total.
    EXPECT_TRUE(runUntil([&] { return host.rxTotal->held == uint64_t(8) << 20; })) << host.rxTotal->held;
    PyPeer second(peerScript("raw_peer.py"), {"ws-client", port, "partial", "1048576:65536", "/plenvik-robot"});
    EXPECT_EQ(second.waitLine("CLOSECODE "), "1009") << second.output() << err.str();
    EXPECT_NE(second.output().find("MSG "), std::string::npos) << second.output();
    EXPECT_NE(second.output().find(refusal), std::string::npos) << second.output();
    EXPECT_FALSE(first.hasLine("CLOSECODE 1009")) << first.output();
  }
  EXPECT_EQ(linesWith(err.str(), ": " + refusal).size(), 1u) << err.str();
  // The peers' storage is given back once they have gone, and a run goes through.
  EXPECT_TRUE(runUntil([&] { return host.rxTotal->held == 0; }));
  auto sheet = mkHostSheet(port, 3, dir.path + "/t.pk");
  auto client = std::make_shared<SimRobotClient>(sheet->compiled);
  AsyncWebsocket::bonedServers.clear();
  client->startRobotClient();
  ASSERT_TRUE(runUntil([&] { return client->done() || client->error(); }, 30));
  EXPECT_TRUE(client->done()) << client->state;
  host.stop();

  opts = inProcessHost();
  opts.tokenFile = dir.write("token", "s3cret-token-for-tests-0123456789\n", 0600);
  RobotHost guarded(opts);
  ASSERT_FALSE(guarded.start());
  for (auto channel : {guarded.robotPortBound(), guarded.blobPortBound()}) {
    std::string const path = channel == guarded.robotPortBound() ? "/plenvik-robot" : "/plenvik-camera";
    struct Case {
      size_t body;
      std::string status;
    } cases[] = {{16 << 10, "HTTP/1.1 401 Unauthorized"},
                 {(16 << 10) + 1, "HTTP/1.1 413 Payload Too Large"},
                 {1 << 20, "HTTP/1.1 413 Payload Too Large"}};
    for (auto const &c : cases) {
      SCOPED_TRACE(path + " body " + std::to_string(c.body));
      std::string req = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nContent-Length: " +
                        std::to_string(c.body) + "\r\n\r\n" + std::string(c.body, 'b');
      PyPeer py(peerScript("http_peer.py"), {"raw-end", std::to_string(channel), requestFile(dir, "req", req)});
      EXPECT_EQ(py.finish(), 0) << py.output();
      EXPECT_EQ(py.waitLine("H "), c.status) << py.output();
    }
  }
  guarded.stop();
}

// A run ends when its client's connection breaks (a reset here; a client dropped as silent the
// same): it used to go on with nobody to stop it, as only the end of the stream stopped it.
TEST(RobotHost, ARunEndsWhenItsConnectionBreaks)
{
  TmpDir dir;
  RobotHost host(inProcessHost());
  ASSERT_FALSE(host.start());
  std::string port = std::to_string(host.robotPortBound());
  std::string page = dir.write("live.pk", "# Plenvik2\n" + pageText({{"tick_count", "1000000"},
                                                                     {"robot", "api.test()"},
                                                                     {"robot.force", "1"},
                                                                     {"robot.pos", "0"}}));
  CerrCapture err;
  PyPeer peer(linkPeer(), {"reset-client", port, page});
  EXPECT_EQ(peer.waitLine("RESET"), "") << peer.output();
  EXPECT_TRUE(peer.hasLine("GOT 1443")) << peer.output();
  EXPECT_TRUE(runUntil([&] { return !linesWith(err.str(), ": stopLive from ").empty(); }, 10)) << err.str();
  EXPECT_EQ(peer.finish(), 0) << peer.output();
  host.stop();
}
