#pragma once
// Accepts TCP connections on the global event loop and hands each socket, no-delay set, to a callback.
// A failed accept (descriptors or memory running out) is retried after a back-off: the listener
// stays until its owner closes it.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct AsyncTcpListener : std::enable_shared_from_this<AsyncTcpListener> {
  using AcceptCallback = std::function<void(boost::asio::ip::tcp::socket &&, AsyncTcpListener *)>;

  std::string label;
  // Set by the owner: no accept starts after the one outstanding.
  bool stopAccepting = false;
  boost::asio::ip::tcp::acceptor acceptor;
  std::optional<boost::asio::ip::tcp::socket> pendingSocket;
  AcceptCallback onAccept;
  // Waits out the back-off after a failed accept: 10 ms, doubling up to 1 s while accepts keep failing.
  boost::asio::steady_timer retryTimer;
  std::chrono::milliseconds retryDelay{0};
  // Accepts failed in a row; the first is logged, and the recovery with the count.
  uint64_t acceptFailures = 0;

  explicit AsyncTcpListener(AcceptCallback cb);
  virtual ~AsyncTcpListener();
  AsyncTcpListener(AsyncTcpListener const &) = delete;
  AsyncTcpListener &operator=(AsyncTcpListener const &) = delete;

  // Resolves (IPv4, else IPv6), binds with address reuse and listens; 0 when listening, -1 when the
  // port is not a number from 0 to 65535 or the address does not resolve or bind. Open, option and
  // listen failures throw boost::system::system_error.
  int startTcpListener(std::string const &host, std::string const &port);
  // Starts one accept, unless stopped or closed.
  void asyncAccept();
  // The port actually bound (0 when not bound).
  unsigned short localPort() const;
};
