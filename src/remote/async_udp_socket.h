#pragma once
// A UDP end on the global event loop: each datagram is one cereal binary archive, handed with
// its sender to a callback.
#include <boost/asio/ip/udp.hpp>
#include <cereal/archives/binary.hpp>
#include <functional>
#include <memory>
#include <string>

struct AsyncUdpSocket : std::enable_shared_from_this<AsyncUdpSocket> {
  using RxCallback = std::function<void(cereal::BinaryInputArchive &, boost::asio::ip::udp::endpoint const &)>;

  // Bytes received per datagram; a longer one arrives cut to this length.
  static constexpr size_t rxMax = 4096;

  std::string label;
  boost::asio::ip::udp::socket socket;
  boost::asio::ip::udp::endpoint rxFrom{boost::asio::ip::udp::v4(), 0};
  std::string rxBuf;
  // A receive is outstanding.
  bool rxArmed = false;

  AsyncUdpSocket();
  virtual ~AsyncUdpSocket();
  AsyncUdpSocket(AsyncUdpSocket const &) = delete;
  AsyncUdpSocket &operator=(AsyncUdpSocket const &) = delete;

  // Nothing in the base.
  virtual void stop() {}
  // Resolves (IPv4) and binds; 0 when bound, -1 when the address does not resolve. Open and bind
  // failures throw boost::system::system_error.
  virtual int startUdpServer(std::string const &host, std::string const &port);
  // Called at the end of a successful startUdpServer.
  virtual void onServerBound() {}

  // Starts one receive; `cb` gets the next non-empty datagram. The owner starts the next one.
  void asyncRxCereal(RxCallback cb);
};
