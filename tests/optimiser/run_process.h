#pragma once
// Helpers of the optimiser's tests: running a program (standard input, extra environment, a time
// limit; its exit status and outputs) and reading files.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testproc {

struct Proc {
  pid_t pid = -1;
  int out = -1, err = -1;
};

struct Done {
  int status = -1000;      // exit status, or minus the signal that ended it; -1000 when timed out
  std::string out, err;
  double seconds = 0;      // from start to the end of both outputs and the exit
  bool outClosed = false;  // standard output reached end of file
};

// Starts args[0] with `input` on its standard input and `env` (NAME=VALUE) added to ours.
inline Proc start(std::vector<std::string> const &args, std::string const &input = "",
                  std::vector<std::string> const &env = {})
{
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return Proc();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (auto const &e : env) putenv(strdup(e.c_str()));
    std::vector<char *> argv;
    for (auto const &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Small inputs only: written at once.
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
  }
  close(in[1]);
  return Proc{pid, out[0], err[0]};
}

// Collects both outputs until the process has ended and closed them, at most `limit` seconds
// (then it is killed and `status` is -1000). With `progressed`, the limit is on the time since it
// last returned true, so a slow run that keeps going is not taken for a stuck one.
inline Done finish(Proc &p, double limit, std::function<bool()> const &progressed = nullptr)
{
  Done d;
  auto t0 = std::chrono::steady_clock::now();
  auto since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  };
  auto lastProgress = t0;
  auto idle = [&] {
    if (progressed && progressed()) lastProgress = std::chrono::steady_clock::now();
    return since(lastProgress);
  };
  int fds[2] = {p.out, p.err};
  std::string *bufs[2] = {&d.out, &d.err};
  while ((fds[0] >= 0 || fds[1] >= 0) && idle() < limit) {
    pollfd pf[2];
    for (int i = 0; i < 2; i++) pf[i] = pollfd{fds[i], POLLIN, 0};
    poll(pf, 2, 50);
    for (int i = 0; i < 2; i++) {
      if (fds[i] < 0 || !(pf[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      ssize_t n = read(fds[i], buf, sizeof buf);
      if (n > 0) bufs[i]->append(buf, size_t(n));
      else if (n == 0 || errno != EINTR) {
        close(fds[i]);
        fds[i] = -1;
        if (i == 0) d.outClosed = true;
      }
    }
  }
  bool timedOut = fds[0] >= 0 || fds[1] >= 0;
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  int st = 0;
  bool reaped = false;
  while (!timedOut && !reaped && idle() < limit) {
    reaped = waitpid(p.pid, &st, WNOHANG) == p.pid;
    if (!reaped) usleep(5000);
  }
  if (!reaped) {
    kill(p.pid, SIGKILL);
    waitpid(p.pid, &st, 0);
    d.status = -1000;
  }
  else {
    d.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  }
  d.seconds = since(t0);
  return d;
}

inline Done run(std::vector<std::string> const &args, std::string const &input = "",
                std::vector<std::string> const &env = {}, double limit = 20)
{
  Proc p = start(args, input, env);
  return finish(p, limit);
}

// The lines of a text, without their newlines.
inline std::vector<std::string> lines(std::string const &text)
{
  std::vector<std::string> ret;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    ret.push_back(text.substr(pos, eol - pos));
    pos = eol + 1;
  }
  return ret;
}

// The whole text of a file; empty when it cannot be read.
inline std::string slurp(std::string const &path)
{
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

} // namespace testproc
