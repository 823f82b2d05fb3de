#include "remote/http_session.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "base/log.h"
#include "remote/net_text.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

struct HttpSession::Impl {
  beast::tcp_stream stream;
  beast::flat_buffer rxBuf;

  explicit Impl(tcp::socket &&s) : stream(std::move(s)) {}
};

HttpSession::HttpSession(tcp::socket &&socket, std::shared_ptr<HttpHandlers> handlers_)
    : impl(std::make_unique<Impl>(std::move(socket))), handlers(std::move(handlers_))
{
  req.version(11);
}

HttpSession::~HttpSession()
{
  error_code ignored;
  impl->stream.socket().close(ignored);
}

void HttpSession::onServerConnect()
{
  label += " from " + peerText(impl->stream.socket());
  asyncRxMain();
}

void HttpSession::asyncRxMain()
{
  req = {};
  req.version(11);
  auto self = shared_from_this();
  http::async_read(impl->stream, impl->rxBuf, req, [this, self](error_code ec, size_t) {
    if (ec == http::error::end_of_stream) {
      rxEnded = true;
      if (!txBusy) txEof();
      return;
    }
    if (ec) {
      SyncLogger() << label << ": " << ec.message();
      impl->stream.close();
      return;
    }
    handleRequest();
  });
}

void HttpSession::handleRequest()
{
  std::string target(req.target());
  SyncLogger() << label << ": request " << req.method_string() << " " << target;
  if (beast::websocket::is_upgrade(req)) {
    auto it = handlers->websocketHandlers.find(target);
    if (it != handlers->websocketHandlers.end() && it->second) {
      // Responses to earlier pipelined requests go out before the socket changes hands.
      if (txBusy) {
        upgradePending = true;
        return;
      }
      return handOver();
    }
  }
  auto it = handlers->httpHandlers.find(target);
  std::shared_ptr<response> res;
  if (it != handlers->httpHandlers.end() && it->second) {
    try {
      res = it->second(req);
    } catch (std::exception const &e) {
      // A failing handler costs its request, not the server.
      SyncLogger() << label << ": handler for " << target << ": " << e.what();
      res = std::make_shared<response>(http::status::internal_server_error, req.version());
      res->set(http::field::content_type, "text/plain");
      res->body() = "Internal error\n";
    }
    if (!res) res = std::make_shared<response>(http::status::internal_server_error, req.version());
    res->keep_alive(req.keep_alive());
    res->prepare_payload();
  } else {
    SyncLogger() << label << ": no uri " << target;
    res = std::make_shared<response>(http::status::bad_request, req.version());
    res->set(http::field::content_type, "text/html");
    res->keep_alive(req.keep_alive());
    res->body() = "Not found";
    res->prepare_payload();
  }
  txResponse(std::move(res));
  asyncRxMain();
}

void HttpSession::handOver()
{
  auto it = handlers->websocketHandlers.find(std::string(req.target()));
  impl->stream.cancel();
  tcp::socket s = impl->stream.release_socket();
  it->second(std::move(s), req);
}

void HttpSession::txResponse(std::shared_ptr<response> res)
{
  txQueue.push_back(std::move(res));
  txFlush();
}

// One response at a time, in request order; each write holds the session and so its stream.
void HttpSession::txFlush()
{
  if (txBusy || txQueue.empty()) return;
  txBusy = true;
  auto self = shared_from_this();
  http::async_write(impl->stream, *txQueue.front(), [this, self](error_code, size_t) {
    txQueue.pop_front();
    txBusy = false;
    if (!txQueue.empty()) return txFlush();
    if (upgradePending) {
      upgradePending = false;
      return handOver();
    }
    if (rxEnded) txEof();
  });
}

void HttpSession::txEof()
{
  error_code ec;
  impl->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) SyncLogger() << label << ": close: " << ec.message();
}
