/*
 * Runs an accept loop on the global event loop: startTcpListener binds and starts the first
 * accept, and each completion hands over its socket and starts the next. At most one accept is
 * outstanding, held in pendingSocket. The object must be owned by a shared_ptr, because the
 * handlers hold references to it.
 */
#include "remote/async_tcp_listener.h"

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>

#include "base/log.h"
#include "remote/event_loop.h"
#include "remote/net_text.h"

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

AsyncTcpListener::AsyncTcpListener(AcceptCallback cb)
    : acceptor(ioContext()), onAccept(std::move(cb)), retryTimer(ioContext())
{
}

AsyncTcpListener::~AsyncTcpListener()
{
  error_code ignored;
  acceptor.close(ignored);
}

int AsyncTcpListener::startTcpListener(std::string const &host, std::string const &port)
{
  label = "Listener on " + host + ":" + port;
  if (!parsePort(port)) {
    SyncLogger() << label << ": the port must be a number from 0 to 65535";
    return -1;
  }
  auto resolved = resolveFirstV4ThenV6<tcp>(ioContext(), host, port, label);
  if (!resolved) return -1;
  tcp::endpoint ep = *resolved;
  acceptor.open(ep.protocol());
  error_code ec;
  // Set between open and bind, since it affects only a later bind. It allows a restart while old
  // connections on the port are still winding down.
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  // Keeps an IPv6 listener from taking IPv4 connections as well.
  if (ep.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(true));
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

// Useful after starting on port "0", where the system picks the port.
unsigned short AsyncTcpListener::localPort() const
{
  error_code ec;
  auto ep = acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void AsyncTcpListener::asyncAccept()
{
  if (stopAccepting || !acceptor.is_open()) return;
  pendingSocket.emplace(ioContext());
  // Keeps the listener alive while the accept is outstanding; closing the acceptor ends the accept
  // and releases it.
  auto self = shared_from_this();
  acceptor.async_accept(*pendingSocket, [this, self](error_code ec) {
    // The second test catches an accept that had completed before the acceptor was closed but
    // whose handler runs after.
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors (or memory, or a connection that failed in the queue): the listener
      // stays and tries again once the back-off has passed, when connections may have been freed.
      if (acceptFailures++ == 0) SyncLogger() << label << ": accept: " << ec.message() << "; retrying";
      // Starting from 0, the delays run 10, 20, 40 and so on to 640 ms, then stay at 1000.
      retryDelay = std::min(std::max(2 * retryDelay, std::chrono::milliseconds(10)), std::chrono::milliseconds(1000));
      retryTimer.expires_after(retryDelay);
      // Weak, so that a wait alone does not keep a listener alive that its owner has let go.
      std::weak_ptr<AsyncTcpListener> weak = self;
      retryTimer.async_wait([weak](error_code wait) {
        auto l = weak.lock();
        if (!wait && l) l->asyncAccept();
      });
      return;
    }
    if (acceptFailures) {
      SyncLogger() << label << ": accepting again after " << acceptFailures << " failed accepts";
      acceptFailures = 0;
      retryDelay = std::chrono::milliseconds(0);
    }
    error_code nd;
    pendingSocket->set_option(tcp::no_delay(true), nd);
    if (nd) {
      // The peer reset the connection before it could be handed over: drop it, keep accepting.
      SyncLogger() << label << ": no-delay: " << nd.message();
    } else {
      onAccept(std::move(*pendingSocket), this);
    }
    // Comes after the callback, so a callback that sets stopAccepting or closes the acceptor ends
    // the loop here.
    asyncAccept();
  });
}
