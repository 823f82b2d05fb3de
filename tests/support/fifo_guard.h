#pragma once
// A FIFO where a file is expected: runs the reader on a thread and, should it wait on the FIFO,
// feeds the FIFO some bytes and closes it, so that a faulty reader fails its test instead of hanging.
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Makes a FIFO at path; false when it cannot.
inline bool makeFifo(std::string const &path) { return mkfifo(path.c_str(), 0600) == 0; }

// Runs fn; true when it returned within `seconds` without anyone writing to the FIFO at `fifo`.
// Otherwise the FIFO is given a few zero bytes and closed until fn returns, and the answer is false.
inline bool returnsWithoutWaitingOn(std::string const &fifo, std::function<void()> const &fn, int seconds = 10)
{
  auto done = std::async(std::launch::async, fn);
  if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) {
    done.get();
    return true;
  }
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    char zeros[4096] = {};
    ssize_t n = write(fd, zeros, sizeof zeros);
    (void)n;
    close(fd);
  }
  done.get();
  return false;
}
