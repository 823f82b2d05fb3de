/*
 * Binds a UDP socket and passes incoming datagrams to a callback as cereal archives, one receive
 * per call. The receive buffer and the sender's endpoint are members reused by each receive, so
 * only one receive may be outstanding at a time, which rxArmed tracks.
 */
#include "remote/async_udp_socket.h"

#include "base/log.h"
#include "remote/event_loop.h"
#include "remote/net_text.h"

namespace asio = boost::asio;
using boost::system::error_code;
using udp = boost::asio::ip::udp;

AsyncUdpSocket::AsyncUdpSocket() : socket(ioContext()) {}

AsyncUdpSocket::~AsyncUdpSocket()
{
  error_code ignored;
  socket.close(ignored);
}

int AsyncUdpSocket::startUdpServer(std::string const &host, std::string const &port)
{
  label = "UDP on " + host + ":" + port;
  auto resolved = resolveFirstV4<udp>(ioContext(), host, port, label);
  if (!resolved) return -1;
  socket.open(udp::v4());
  socket.bind(*resolved);
  // Show the port actually bound (differs for port 0 or a service name).
  label = "UDP on " + host + ":" + std::to_string(socket.local_endpoint().port());
  onServerBound();
  return 0;
}

void AsyncUdpSocket::asyncRxCereal(RxCallback cb)
{
  rxBuf.resize(rxMax);
  rxArmed = true;
  // Holding self keeps rxBuf and rxFrom alive until the receive completes.
  auto self = shared_from_this();
  socket.async_receive_from(
      asio::buffer(rxBuf), rxFrom, [this, self, cb = std::move(cb)](error_code ec, size_t n) mutable {
        rxArmed = false;
        if (ec) {
          SyncLogger() << label << ": " << ec.message();
          return;
        }
        if (n == 0) return asyncRxCereal(std::move(cb));
        // Copied with the sender because the callback may start the next receive, which resizes
        // and refills rxBuf while the archive is still reading.
        std::string bytes(rxBuf.data(), n);
        udp::endpoint from = rxFrom;
        try {
          MemIStream in(bytes.data(), bytes.size());
          cereal::BinaryInputArchive ar(in);
          cb(ar, from);
        } catch (std::exception const &e) {
          // A datagram the callback could not decode is dropped; the socket goes on receiving.
          SyncLogger() << label << ": rx from " << endpointText(from) << ": " << e.what();
          // If the callback started a receive before throwing, arming again would put two on one
          // buffer.
          if (!rxArmed) asyncRxCereal(std::move(cb));
        }
      });
}
