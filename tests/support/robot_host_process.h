#pragma once
// pk-robot-host started beside pk on loopback for a window test, on ports it picks, asking for the
// token in a 0600 file of the test's working folder, its log in a file; stopped with the test. Tests
// of the program (PK_BINARY names pk, the host is beside it). With it, a sheet that runs against it
// and the replay rows the window stored, read with sqlite3.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/live_window.h"

struct RobotHostProcess {
  pid_t pid = -1;
  int port = 0;
  std::string tokenFile;
  // What the host wrote to its standard error.
  std::string logFile;

  // verbose: the host's -v count (at 1 it logs every message it receives).
  explicit RobotHostProcess(LiveWindow const &win, int verbose = 0)
  {
    tokenFile = win.writeFile("robot.token", "a-token-for-this-test-only-0123456789\n");
    chmod(tokenFile.c_str(), 0600);
    logFile = win.home() + "/robot-host.log";
    std::string dir = std::string(PK_BINARY);
    std::string bin = dir.substr(0, dir.rfind('/')) + "/pk-robot-host";
    std::string runtime = win.home() + "/run";
    mkdir(runtime.c_str(), 0700);
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      if (FILE *err = fopen(logFile.c_str(), "w")) dup2(fileno(err), 2);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      char const *v = verbose > 0 ? "-v" : nullptr;
      execl(bin.c_str(), bin.c_str(), "--robot-port", "0", "--blob-port", "0", "--token-file", tokenFile.c_str(), "-C",
        win.work().c_str(), v, (char *)nullptr);
      _exit(127);
    }
    close(out[1]);
    // "listening 127.0.0.1 robot=PORT blob=PORT token required"
    std::string line;
    char c;
    while (line.size() < 200 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    size_t at = line.find("robot=");
    if (at != std::string::npos) port = atoi(line.c_str() + at + 6);
    EXPECT_NE(line.find("token required"), std::string::npos) << line;
  }
  RobotHostProcess(RobotHostProcess const &) = delete;
  RobotHostProcess &operator=(RobotHostProcess const &) = delete;
  // The host's log so far.
  std::string log() const { return readBytes(logFile).value_or(""); }
  // The environment pk needs to reach this host.
  std::string tokenEnv() const { return "PLENVIK_ROBOT_TOKEN_FILE=" + tokenFile; }
  // The window's options with that environment.
  LiveOptions windowOptions() const
  {
    LiveOptions opts;
    opts.env = {tokenEnv()};
    return opts;
  }
  // Ends the host at once, as a crash or a pulled cable would.
  void kill9()
  {
    if (pid > 0) ::kill(pid, SIGKILL);
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~RobotHostProcess()
  {
    if (pid > 0) ::kill(pid, SIGTERM);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

// A sheet whose test device runs on the host at `port` until it is stopped (1000 s of ticks).
inline std::string liveSheet(int port)
{
  return "# Plenvik2\n\n#pos 0 0\nrobot = api.test(){daemon_robot_host=\"127.0.0.1:" + std::to_string(port) +
         "\"}\n\n#pos 0 -2\nrobot.force = 4 * (1 - robot.pos)\n\n#pos 0 -4\nrobot.pos = 0\n\n"
         "#pos 40 0\ndt = 0.01\n\n#pos 40 -1\ntick_count = 100000\n\n#ui\n  cursorPos: [2.5, -3, 0]\n  zoomScale: 0.5\n";
}

// Starts the window on live.pk, the sheet of liveSheet against the host, with its token, and stops
// the cursor playing; false (reported) when a step fails.
inline bool startOnLiveSheet(LiveWindow &win, RobotHostProcess const &host)
{
  EXPECT_GT(host.port, 0) << "no robot host";
  win.writeFile("live.pk", liveSheet(host.port));
  return host.port > 0 && win.start({"live.pk"}, host.windowOptions()) && win.waitLog("Loaded ") && win.key("Escape");
}

// The replayInfo rows of a replay database: "name|flags|records" each, records 1 when the replay
// has some.
inline std::string replayRows(std::string const &db)
{
  std::string out;
  std::string sql = "select traceName, flags, (select count(*) from replayData d where d.traceName = i.traceName) > 0 "
                    "from replayInfo i order by traceName";
  if (FILE *p = popen(("sqlite3 '" + db + "' '" + sql + "'").c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}
