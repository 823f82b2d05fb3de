/*
 * Runs a function in a forked child, so that a crash or hang in it cannot take the caller down,
 * and reports how the child ended. The parent polls for the end until the limit and then kills the
 * child.
 */
#include "base/child_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/files.h"

// The meaning of code depends on kind: exit code, signal number, limit in seconds, or the errno of
// fork.
std::string ChildOutcome::describe() const
{
  switch (kind) {
    case Exited: return "exit code " + std::to_string(code);
    case Signalled: return "signal " + std::to_string(code) + " (" + strsignal(code) + ")";
    case TimedOut: return "no end within " + std::to_string(code) + " s";
    case NotStarted: break;
  }
  return "fork failed: " + errText(code);
}

ChildOutcome runInChild(std::function<int()> const &body, std::chrono::milliseconds limit)
{
  ChildOutcome out;
  pid_t pid = fork();
  if (pid < 0) {
    out.code = errno;
    return out;
  }
  if (pid == 0) {
    // Crash handlers of sanitizers and fuzzers would report the library's fault as ours.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigaction(s, &dfl, nullptr);
    struct rlimit noCore {};
    setrlimit(RLIMIT_CORE, &noCore);
    // Stays 125 when body throws.
    int rc = 125;
    try {
      rc = body();
    }
    catch (...) {
    }
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, whose
    // contents would otherwise be written twice.
    _exit(rc);
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Doubles from 50 µs up to 5 ms, so short runs are noticed quickly and long ones cost few
  // wake-ups.
  auto nap = std::chrono::microseconds(50);
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      out.kind = ChildOutcome::Exited;
      // The status is unknown here; -1 cannot be mistaken for a real exit code, which is 0 to 255.
      out.code = -1;
      return out;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child, so that no zombie is left.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      out.kind = ChildOutcome::TimedOut;
      out.code = int(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
      return out;
    }
    std::this_thread::sleep_for(nap);
    nap = std::min(nap * 2, std::chrono::microseconds(5000));
  }
  if (WIFSIGNALED(status)) {
    out.kind = ChildOutcome::Signalled;
    out.code = WTERMSIG(status);
  }
  else {
    out.kind = ChildOutcome::Exited;
    out.code = WEXITSTATUS(status);
  }
  return out;
}
