#pragma once
// One end of a TCP connection on the global event loop: delimited and counted reads, and a
// send queue written in order, up to 10 strings per gathered write.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct AsyncTcpStream : std::enable_shared_from_this<AsyncTcpStream> {
  using RxCallback = std::function<void(std::string const &)>;

  // Most bytes held for one read (a delimited read without its delimiter, or a counted read).
  static constexpr size_t rxMax = 64u << 20;
  // Most strings gathered into one write.
  static constexpr size_t txGather = 10;

  std::string label;
  std::deque<std::string> txQueue;
  boost::asio::streambuf rxBuf{rxMax};
  boost::asio::ip::tcp::socket socket;
  int32_t verbose = 0;
  bool failed = false;
  bool txBusy = false;

  // A client stream; its socket opens in startClient.
  AsyncTcpStream();
  // A server end over an accepted, connected socket; the owner then calls onServerConnect.
  explicit AsyncTcpStream(boost::asio::ip::tcp::socket &&s);
  virtual ~AsyncTcpStream();
  AsyncTcpStream(AsyncTcpStream const &) = delete;
  AsyncTcpStream &operator=(AsyncTcpStream const &) = delete;

  // Resolves (IPv4) and connects to the first address that accepts; returns at once.
  virtual void startClient(std::string const &host, std::string const &port);
  // Called once a client connection is made.
  virtual void onClientConnect() {}
  // Appends " from " and the peer to the label.
  virtual void onServerConnect();
  // A connect or read failure, with the error's message.
  virtual void onError(std::string_view message) { (void)message; }
  // The peer ended the stream.
  virtual void onEof() {}
  // Closes the connection; pending reads and writes complete with a cancellation.
  virtual void stop();

  // One read up to and including `delim`; `cb` gets those bytes. One read at a time.
  void asyncRxUntil(std::string const &delim, RxCallback cb);
  // One read of exactly `count` bytes, beginning with any already buffered.
  void asyncRxCount(size_t count, RxCallback cb);
  // Queues bytes to send.
  void txRaw(std::string const &bytes);
  void txRaw(std::string &&bytes);
  // Starts the next gathered write if none is outstanding.
  void txFlush();

private:
  void rxFailed(boost::system::error_code const &ec);
  void deliver(size_t n, RxCallback const &cb);
};
