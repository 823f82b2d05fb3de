#include "optimiser/blackbox.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "base/files.h"
#include "base/log.h"

extern char **environ;

namespace {

volatile sig_atomic_t gStop = 0;
sigset_t gWaitMask; // the mask while waiting: the start-up mask without the three signals

void onStopSignal(int)
{
  gStop = 1;
}

void onChild(int)
{
  // Only wakes the wait.
}

// Waits for `fds` (may be empty) or a signal, at most `timeoutMs` (-1: no limit).
void waitForEvents(pollfd *fds, nfds_t n, int timeoutMs)
{
  timespec ts{timeoutMs / 1000, long(timeoutMs % 1000) * 1000000};
  int r = ppoll(fds, n, timeoutMs < 0 ? nullptr : &ts, &gWaitMask);
  if (r < 0 && errno != EINTR) throw BlackboxError(std::string("ppoll: ") + errText(errno));
}

// Reaps what has ended of the process group `pgrp`; true once none of it is left. Members orphaned
// by the group's leader are ours to reap too (the optimiser is their subreaper).
bool reapGroup(pid_t pgrp, bool block)
{
  for (;;) {
    int st;
    pid_t r = waitpid(-pgrp, &st, block ? 0 : WNOHANG);
    if (r > 0) continue;
    if (r < 0 && errno == EINTR) continue;
    return r < 0; // ECHILD: nothing of the group is left
  }
}

// Ends the program's whole process group and reaps every member, the leader first or not.
void endGroup(pid_t pid)
{
  kill(-pid, SIGTERM);
  for (int waited = 0; waited < 2000; waited += 10) {
    if (reapGroup(pid, false)) return;
    waitForEvents(nullptr, 0, 10);
  }
  kill(-pid, SIGKILL);
  reapGroup(pid, true);
}

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe()
  {
    if (pipe2(fd, O_CLOEXEC) != 0) throw BlackboxError(std::string("pipe: ") + errText(errno));
  }
  ~Pipe() { closeBoth(); }
  void closeEnd(int i)
  {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
  void closeBoth()
  {
    closeEnd(0);
    closeEnd(1);
  }
};

} // namespace

void setupSignals()
{
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGCHLD);
  sigprocmask(SIG_BLOCK, &block, &old);
  gWaitMask = old;
  sigdelset(&gWaitMask, SIGINT);
  sigdelset(&gWaitMask, SIGTERM);
  sigdelset(&gWaitMask, SIGCHLD);

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = onStopSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sa.sa_handler = onChild;
  sigaction(SIGCHLD, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Processes the evaluation program leaves behind come back to us, so a stopped run reaps them all.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

bool stopSignalled()
{
  return gStop != 0;
}

void takePendingSignals()
{
  waitForEvents(nullptr, 0, 0);
}

Blackbox::Blackbox(std::string exe, size_t numOutputs) : exe_(std::move(exe)), numOutputs_(numOutputs) {}

std::string Blackbox::formatBlock(std::vector<std::vector<double>> const &pts)
{
  std::string ret;
  for (auto const &x : pts) {
    for (size_t i = 0; i < x.size(); i++) {
      if (i) ret += ' ';
      ret += stringprintf("%.17g", x[i]);
    }
    ret += '\n';
  }
  return ret;
}

std::vector<std::vector<double>> Blackbox::parseReply(std::string const &text, size_t count, size_t numOutputs)
{
  double const nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::vector<double>> ret(count, std::vector<double>(numOutputs, nan));
  size_t pos = 0;
  for (size_t i = 0; i < count && pos < text.size(); i++) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    char const *s = line.c_str();
    std::vector<double> vals;
    while (vals.size() < numOutputs) {
      char *end = nullptr;
      double v = strtod(s, &end);
      if (end == s || (*end && !isspace(static_cast<unsigned char>(*end)))) break;
      vals.push_back(v);
      s = end;
    }
    if (vals.size() == numOutputs) ret[i] = vals;
  }
  return ret;
}

std::optional<std::vector<std::vector<double>>> Blackbox::run(std::vector<std::vector<double>> const &pts)
{
  std::string input = formatBlock(pts);
  Pipe in, out;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, dflt;
  sigemptyset(&none);
  sigemptyset(&dflt);
  for (int s : {SIGINT, SIGTERM, SIGCHLD, SIGPIPE}) sigaddset(&dflt, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &dflt);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::vector<char> path(exe_.begin(), exe_.end());
  path.push_back(0);
  char *argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  int err = posix_spawn(&pid, path.data(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (err != 0) throw BlackboxError("cannot run BB_EXE " + exe_ + ": " + errText(err));
  in.closeEnd(0);
  out.closeEnd(1);
  fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
  fcntl(out.fd[0], F_SETFL, O_NONBLOCK);

  // Feed the block and collect the reply together, so that neither side can stall the other. The
  // reply ends when the program has exited and its output is drained, or at end of file followed by
  // its exit (something it started may hold the pipe open after it).
  std::string reply;
  size_t sent = 0;
  if (input.empty()) in.closeEnd(1);
  int st = 0;
  bool exited = false;
  auto drain = [&] {
    char buf[65536];
    while (out.fd[0] >= 0) {
      ssize_t r = read(out.fd[0], buf, sizeof buf);
      if (r > 0) reply.append(buf, size_t(r));
      else if (r == 0 || errno != EINTR) {
        if (r == 0 || errno != EAGAIN) out.closeEnd(0);
        break;
      }
    }
  };
  while (!exited) {
    if (gStop) {
      endGroup(pid);
      return std::nullopt;
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (out.fd[0] >= 0) fds[n++] = pollfd{out.fd[0], POLLIN, 0};
    if (in.fd[1] >= 0) fds[n++] = pollfd{in.fd[1], POLLOUT, 0};
    waitForEvents(fds, n, out.fd[0] >= 0 ? -1 : 50);
    if (in.fd[1] >= 0) {
      ssize_t w = write(in.fd[1], input.data() + sent, input.size() - sent);
      if (w > 0) sent += size_t(w);
      if (sent == input.size() || (w < 0 && errno != EAGAIN && errno != EINTR)) in.closeEnd(1);
    }
    drain();
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r < 0 && errno != EINTR) throw BlackboxError(std::string("waitpid: ") + errText(errno));
    if (r == pid) {
      exited = true;
      drain();
    }
  }
  reapGroup(pid, false); // whatever the program left behind that has ended too
  in.closeBoth();
  out.closeBoth();

  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return parseReply(reply, pts.size(), numOutputs_);
  if (WIFEXITED(st)) {
    eprintf("nomad: BB_EXE %s exited with status %d; its block of %zu points failed\n", exe_.c_str(),
            WEXITSTATUS(st), pts.size());
  }
  else {
    eprintf("nomad: BB_EXE %s ended by signal %d; its block of %zu points failed\n", exe_.c_str(),
            WTERMSIG(st), pts.size());
  }
  return parseReply("", pts.size(), numOutputs_);
}
