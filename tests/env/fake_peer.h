#pragma once
// Fake devices for the driver tests: a TCP service on a loopback address that accepts one connection
// and runs a script on its own thread, and a UDP endpoint read and written from the test itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

inline std::string bytesOf(std::initializer_list<int> v)
{
  std::string s;
  for (int b : v) s.push_back(char(b));
  return s;
}

// One accepted connection as the fake sees it; every read gives up after a few seconds.
struct FakeConn {
  int fd = -1;
  // Everything read so far.
  std::string got;
  bool ok = true;

  // Exactly n bytes, or what came before the peer closed or went silent.
  std::string read(size_t n, int timeoutMs = 5000)
  {
    std::string s;
    while (s.size() < n && ok) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) {
        ok = false;
        break;
      }
      char buf[4096];
      ssize_t k = ::recv(fd, buf, std::min(sizeof buf, n - s.size()), 0);
      if (k <= 0) {
        ok = false;
        break;
      }
      s.append(buf, size_t(k));
    }
    got += s;
    return s;
  }
  // One line, without its line feed.
  std::string readLine(int timeoutMs = 5000)
  {
    std::string s;
    for (;;) {
      std::string c = read(1, timeoutMs);
      if (c.empty() || c == "\n") return s;
      s += c;
    }
  }
  void send(std::string const &s)
  {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t k = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (k <= 0) return;
      done += size_t(k);
    }
  }
  // True when the client closed its end within the time.
  bool waitClosed(int timeoutMs = 5000)
  {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, 0) <= 0;
  }
};

// A TCP service on addr (a 127.0.0.x address) that serves one connection with script.
struct FakeTcpService {
  int lfd = -1;
  std::string port;
  std::thread th;
  std::atomic<bool> done{false};
  std::atomic<bool> accepted{false};
  std::string received;
  std::mutex mutex;

  FakeTcpService(std::string const &addr, std::function<void(FakeConn &)> script, uint16_t fixedPort = 0)
  {
    lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    sa.sin_port = htons(fixedPort);
    if (::bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(lfd, 4) != 0) return;
    socklen_t len = sizeof sa;
    getsockname(lfd, reinterpret_cast<sockaddr *>(&sa), &len);
    port = std::to_string(ntohs(sa.sin_port));
    th = std::thread([this, script] {
      pollfd p{lfd, POLLIN, 0};
      if (poll(&p, 1, 10000) > 0) {
        FakeConn c;
        c.fd = ::accept(lfd, nullptr, nullptr);
        if (c.fd >= 0) {
          accepted = true;
          script(c);
          {
            std::lock_guard<std::mutex> lock(mutex);
            received = c.got;
          }
          ::close(c.fd);
        }
      }
      done = true;
    });
  }
  ~FakeTcpService()
  {
    if (th.joinable()) th.join();
    if (lfd >= 0) ::close(lfd);
  }
  std::string got()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }
};
