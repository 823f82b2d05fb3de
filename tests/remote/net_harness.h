#pragma once
// Test helpers for the network ends: running the event loop until something holds, and Python
// peers run as child processes that report on their standard output.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "remote/event_loop.h"

extern char **environ;

// Runs the event loop until `pred` holds or `seconds` pass; whether it held.
inline bool runUntil(std::function<bool()> const &pred, double seconds = 10.0)
{
  auto &ctx = ioContext();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (ctx.stopped()) ctx.restart();
    if (ctx.run_one_for(std::chrono::milliseconds(5)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs every handler that is ready now, and again for `seconds`.
inline void runFor(double seconds)
{
  runUntil([] { return false; }, seconds);
}

// Path of a peer script in tests/remote/peers.
inline std::string peerScript(std::string const &name)
{
  return std::string(PK_SOURCE_DIR) + "/tests/remote/peers/" + name;
}

// A Python program run as a child; its output lines are collected while the event loop runs.
struct PyPeer {
  pid_t pid = -1;
  int fd = -1;
  std::string partial;
  std::vector<std::string> lines;
  bool outEnded = false;
  int status = -1;

  // A Python script with its arguments.
  PyPeer(std::string const &script, std::vector<std::string> const &args)
      : PyPeer(withPython(script, args), 0)
  {
  }

  static std::vector<std::string> withPython(std::string const &script, std::vector<std::string> const &args)
  {
    std::vector<std::string> argv{PK_TEST_PYTHON, "-u", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Any program: argv[0] is its path.
  PyPeer(std::vector<std::string> argv, int)
  {
    int p[2];
    if (pipe(p) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    std::vector<char *> cargv;
    for (auto &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    if (posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, cargv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      pid = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    fd = p[0];
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }

  ~PyPeer()
  {
    if (pid > 0 && status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) close(fd);
  }

  PyPeer(PyPeer const &) = delete;
  PyPeer &operator=(PyPeer const &) = delete;

  // Reads what the child has written so far.
  void pump()
  {
    if (fd < 0 || outEnded) return;
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        partial.append(buf, size_t(n));
        size_t nl;
        while ((nl = partial.find('\n')) != std::string::npos) {
          lines.push_back(partial.substr(0, nl));
          partial.erase(0, nl + 1);
        }
        continue;
      }
      if (n == 0) outEnded = true;
      return;
    }
  }

  // The first line starting with `prefix` (the rest of it), running the event loop meanwhile.
  std::string waitLine(std::string const &prefix, double seconds = 20.0)
  {
    std::string found;
    bool ok = runUntil(
        [&] {
          pump();
          for (auto &l : lines)
            if (l.rfind(prefix, 0) == 0) {
              found = l.substr(prefix.size());
              return true;
            }
          return outEnded;
        },
        seconds);
    EXPECT_TRUE(ok) << "peer printed no line starting '" << prefix << "' in time";
    return found;
  }

  bool hasLine(std::string const &line)
  {
    pump();
    for (auto &l : lines)
      if (l == line) return true;
    return false;
  }

  // Waits for the child to exit, running the event loop; its exit code (-1 when killed at the deadline).
  int finish(double seconds = 30.0)
  {
    bool ok = runUntil(
        [&] {
          pump();
          int st;
          if (waitpid(pid, &st, WNOHANG) == pid) {
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
            return true;
          }
          return false;
        },
        seconds);
    pump();
    if (!ok) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      status = -1;
    }
    return status;
  }

  std::string output() const
  {
    std::string s;
    for (auto &l : lines) s += l + "\n";
    return s + partial;
  }
};
