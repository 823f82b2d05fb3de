#pragma once
// pk-robot-host started beside pk on loopback for a window test, on ports it picks, asking for the
// token in a 0600 file of the test's working folder; stopped with the test. Tests of the program
// (PK_BINARY names pk, the host is beside it).
#include <gtest/gtest.h>

#include <csignal>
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

  explicit RobotHostProcess(LiveWindow const &win)
  {
    tokenFile = win.writeFile("robot.token", "a-token-for-this-test-only-0123456789\n");
    chmod(tokenFile.c_str(), 0600);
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
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      execl(bin.c_str(), bin.c_str(), "--robot-port", "0", "--blob-port", "0", "--token-file", tokenFile.c_str(), "-C",
        win.work().c_str(), (char *)nullptr);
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
  // The environment pk needs to reach this host.
  std::string tokenEnv() const { return "PLENVIK_ROBOT_TOKEN_FILE=" + tokenFile; }
};
