// Reading: one whole message at a time into onRx; a message it cannot decode closes the end.
#include <chrono>

#include "remote/async_websocket_impl.h"
#include "remote/net_text.h"

namespace {

// Receive storage kept between messages; more is given back after each message.
constexpr size_t rxKeepMax = 1 << 20;

} // namespace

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
  SyncLogger() << label << ": rx: " << escapeForLog(what);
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
