#pragma once
// Accepts TCP connections on the global event loop and hands each socket, no-delay set, to a callback.
#include <boost/asio/ip/tcp.hpp>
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

  explicit AsyncTcpListener(AcceptCallback cb);
  virtual ~AsyncTcpListener();
  AsyncTcpListener(AsyncTcpListener const &) = delete;
  AsyncTcpListener &operator=(AsyncTcpListener const &) = delete;

  // Resolves (IPv4), binds with address reuse and listens; 0 when listening, -1 when the address
  // does not resolve or bind. Open, option and listen failures throw boost::system::system_error.
  int startTcpListener(std::string const &host, std::string const &port);
  // Starts one accept.
  void asyncAccept();
  // The port actually bound (0 when not bound).
  unsigned short localPort() const;
};
