#include "remote/async_websocket.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>

#include "base/clock.h"
#include "remote/event_loop.h"
#include "remote/net_text.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

std::map<std::string, AsyncWebsocket::BoneRecord> AsyncWebsocket::bonedServers;

namespace {

// Receive storage kept between messages; more is given back after each message.
constexpr size_t rxKeepMax = 1 << 20;

} // namespace

struct AsyncWebsocket::Impl {
  tcp::resolver resolver;
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer wsRxBuf;

  Impl() : resolver(ioContext()), ws(ioContext()) { wsRxBuf.reserve(128); }
  explicit Impl(tcp::socket &&s) : resolver(ioContext()), ws(std::move(s)) { wsRxBuf.reserve(128); }
};

AsyncWebsocket::AsyncWebsocket() : impl(std::make_unique<Impl>())
{
  impl->ws.read_message_max(clientRxMax);
}

AsyncWebsocket::AsyncWebsocket(tcp::socket &&socket) : impl(std::make_unique<Impl>(std::move(socket)))
{
  impl->ws.read_message_max(serverRxMax);
  setServerIdleTimeout(serverIdleTimeout);
}

AsyncWebsocket::~AsyncWebsocket() = default;

void AsyncWebsocket::startWebsocketClient(std::string const &host, std::string const &port, std::string const &path)
{
  std::string key = host + ":" + port;
  label += " to " + key;
  auto self = shared_from_this();
  impl->resolver.async_resolve(
      tcp::v4(), host, port, tcp::resolver::flags(),
      [this, self, key, path](error_code ec, tcp::resolver::results_type results) {
        if (!ec && results.empty()) ec = asio::error::host_not_found;
        if (ec) {
          netRedLine() << label << ": name lookup: " << shortCode(ec);
          return failStart(key, ec);
        }
        auto &tcpLayer = beast::get_lowest_layer(impl->ws);
        tcpLayer.expires_after(std::chrono::seconds(5));
        tcpLayer.async_connect(results.begin()->endpoint(), [this, self, key, path](error_code ec) {
          if (ec) {
            netRedLine() << label << ": client connect: " << ec.message();
            return failStart(key, ec);
          }
          auto &tcpLayer = beast::get_lowest_layer(impl->ws);
          tcpLayer.expires_never();
          error_code ignored;  // a peer that already reset shows up in the handshake
          tcpLayer.socket().set_option(tcp::no_delay(true), ignored);
          impl->ws.set_option(websocket::stream_base::timeout{
              std::chrono::seconds(5), websocket::stream_base::none(), false});
          impl->ws.set_option(websocket::stream_base::decorator([fields = requestFields](websocket::request_type &req) {
            req.set(beast::http::field::user_agent, "Plenvik Client 1.1");
            for (auto const &[name, value] : fields) req.set(name, value);
          }));
          impl->ws.async_handshake(key, path, [this, self, key](error_code ec) {
            if (ec) {
              SyncLogger() << label << ": client handshake: " << ec.message();
              return failStart(key, ec);
            }
            connected = true;
            onServerSuccess(key);
            txFlush();
            onClientConnect();
            asyncRxForever();
          });
        });
      });
}

void AsyncWebsocket::failStart(std::string const &key, error_code const &ec)
{
  failed = true;
  onServerFail(key);
  onError(ec.message());
}

void AsyncWebsocket::onServerConnect()
{
  label += " from " + peerText(beast::get_lowest_layer(impl->ws).socket());
  auto self = shared_from_this();
  impl->ws.async_accept([this, self](error_code ec) { onServerStarted(ec, ": server handshake: "); });
}

void AsyncWebsocket::onWebsocketUpgrade(request &req)
{
  label += " from " + peerText(beast::get_lowest_layer(impl->ws).socket());
  impl->ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type &res) { res.set(beast::http::field::server, "Plenvik Server 1.1"); }));
  auto self = shared_from_this();
  impl->ws.async_accept(req, [this, self](error_code ec) { onServerStarted(ec, ": server upgrade: "); });
}

void AsyncWebsocket::onServerStarted(error_code const &ec, char const *what)
{
  if (ec) {
    SyncLogger() << label << what << ec.message();
    failed = true;
    onError(ec.message());
    return;
  }
  connected = true;
  asyncRxForever();
  txFlush();
}

void AsyncWebsocket::setRxMax(size_t bytes)
{
  impl->ws.read_message_max(bytes);
}

void AsyncWebsocket::setServerIdleTimeout(std::chrono::milliseconds idle)
{
  impl->ws.set_option(websocket::stream_base::timeout{serverHandshakeTimeout, idle, true});
}

void AsyncWebsocket::stop()
{
  stopRequested = true;
  txFlush();
}

void AsyncWebsocket::txPkt(std::ostringstream &s)
{
  if (failed) return;
  txQueue.push_back(s.str());
  txFlush();
}

void AsyncWebsocket::txFlush()
{
  if (!connected || failed || txBusy) return;
  auto self = shared_from_this();
  if (!txQueue.empty()) {
    txBusy = true;
    if (verbose > 1) SyncLogger() << label << ": tx " << txQueue.front().size();
    impl->ws.binary(true);
    // The front string stays queued (and in place) until its write completes.
    impl->ws.async_write(asio::buffer(txQueue.front()), [this, self](error_code ec, size_t) {
      txQueue.pop_front();
      txBusy = false;
      if (ec) {
        SyncLogger() << label << ": write: " << ec.message();
        failed = true;
        return;
      }
      txFlush();
    });
  } else if (stopRequested) {
    stopRequested = false;
    connected = false;
    impl->ws.async_close(websocket::close_reason(websocket::close_code::normal), [this, self](error_code ec) {
      if (ec) {
        SyncLogger() << label << ": " << ec.message();
        failed = true;
        return;
      }
      onEof();
    });
  }
}

void AsyncWebsocket::asyncRxForever()
{
  if (failed) return;
  auto self = shared_from_this();
  impl->ws.async_read(impl->wsRxBuf, [this, self](error_code ec, size_t n) {
    if (ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::operation_aborted) {
      connected = false;
      failed = true;
      onEof();
      return;
    }
    if (ec) {
      SyncLogger() << label << ": read: " << ec.message();
      connected = false;
      failed = true;
      onError(ec.message());
      return;
    }
    if (verbose > 1) SyncLogger() << label << ": rx " << n << " wsRxBuf.size=" << impl->wsRxBuf.size();
    std::string decodeError;
    bool decoded = false;
    {
      auto bytes = impl->wsRxBuf.data();
      try {
        RxArchive ar(static_cast<char const *>(bytes.data()), bytes.size());
        onRx(ar);
        decoded = true;
      } catch (std::exception const &e) {
        decodeError = e.what();
      }
    }
    impl->wsRxBuf.consume(impl->wsRxBuf.size());
    // A large message's storage is given back, not kept for the life of the connection.
    if (impl->wsRxBuf.capacity() > rxKeepMax) impl->wsRxBuf.shrink_to_fit();
    if (!decoded) return failRx(decodeError);
    asyncRxForever();
  });
}

void AsyncWebsocket::failRx(std::string const &what)
{
  SyncLogger() << label << ": rx: " << what;
  connected = false;
  failed = true;
  onError(what);
  // Tell the peer its message was not understood, then drop the connection; bounded in time
  // because a server end has no handshake time-out of its own.
  auto self = shared_from_this();
  beast::get_lowest_layer(impl->ws).expires_after(std::chrono::seconds(5));
  impl->ws.async_close(websocket::close_reason(websocket::close_code::bad_payload), [self](error_code) {
    error_code ignored;
    beast::get_lowest_layer(self->impl->ws).socket().close(ignored);
  });
}

bool AsyncWebsocket::shouldTryServer(std::string const &key)
{
  BoneRecord &r = bonedServers[key];
  if (r.failTime == 0.0) return true;
  if (realtime() - r.failTime > r.backoff) {
    r.backoff = std::min(std::max(2.0 * r.backoff, 10.0), 60.0);
    return true;
  }
  return false;
}

void AsyncWebsocket::onServerSuccess(std::string const &key) { bonedServers[key] = BoneRecord{0.0, 10.0}; }

void AsyncWebsocket::onServerFail(std::string const &key) { bonedServers[key].failTime = realtime(); }
