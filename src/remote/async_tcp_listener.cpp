#include "remote/async_tcp_listener.h"

#include "base/log.h"
#include "remote/event_loop.h"
#include "remote/net_text.h"

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

AsyncTcpListener::AsyncTcpListener(AcceptCallback cb) : acceptor(ioContext()), onAccept(std::move(cb)) {}

AsyncTcpListener::~AsyncTcpListener()
{
  error_code ignored;
  acceptor.close(ignored);
}

int AsyncTcpListener::startTcpListener(std::string const &host, std::string const &port)
{
  label = "Listener on " + host + ":" + port;
  auto resolved = resolveFirstV4<tcp>(ioContext(), host, port, label);
  if (!resolved) return -1;
  tcp::endpoint ep = *resolved;
  acceptor.open(tcp::v4());
  error_code ec;
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(ep, ec);
  if (ec) {
    SyncLogger() << label << ": bind(" << endpointText(ep) << "): " << ec.message();
    return -1;
  }
  acceptor.listen(128);
  SyncLogger() << label << ": listening on " << endpointText(ep);
  asyncAccept();
  return 0;
}

unsigned short AsyncTcpListener::localPort() const
{
  error_code ec;
  auto ep = acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void AsyncTcpListener::asyncAccept()
{
  pendingSocket.emplace(ioContext());
  auto self = shared_from_this();
  acceptor.async_accept(*pendingSocket, [this, self](error_code ec) {
    if (ec) {
      SyncLogger() << label << ": " << ec.message();
      error_code ignored;
      acceptor.close(ignored);
      return;
    }
    error_code nd;
    pendingSocket->set_option(tcp::no_delay(true), nd);
    if (nd) {
      // The peer reset the connection before it could be handed over: drop it, keep accepting.
      SyncLogger() << label << ": no-delay: " << nd.message();
    } else {
      onAccept(std::move(*pendingSocket), this);
    }
    if (!stopAccepting) asyncAccept();
  });
}
