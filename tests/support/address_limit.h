#pragma once
// Runs a piece of a test in a child process whose address space may grow by a few megabytes only,
// so that an allocation sized by untrusted input fails there (std::bad_alloc) instead of passing.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Virtual memory of this process in bytes (VmSize), 0 when it cannot be read.
inline uint64_t vmSize()
{
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmSize:", 0) == 0) return uint64_t(std::stoull(line.substr(7))) * 1024;
  return 0;
}

// The text `fn` returns, computed in a child whose address space allows `room` bytes more than
// this process has; "child status N" when the child did not end normally.
inline std::string underAddressLimit(uint64_t room, std::function<std::string()> const &fn)
{
  uint64_t vm = vmSize();
  if (vm == 0) {
    ADD_FAILURE() << "no VmSize";
    return "";
  }
  int p[2];
  if (pipe(p) != 0) {
    ADD_FAILURE() << "pipe failed";
    return "";
  }
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return "";
  }
  if (pid == 0) {
    close(p[0]);
    rlimit lim{vm + room, vm + room};
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(4);
    std::string out = fn();
    ssize_t w = write(p[1], out.data(), out.size());
    _exit(w == ssize_t(out.size()) ? 0 : 3);
  }
  close(p[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  close(p[0]);
  int st = 0;
  if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return "child status " + std::to_string(st);
  return got;
}
