// Reading: one whole message at a time into onRx; a message it cannot decode closes the end. A
// message is read in pieces into storage this end grows itself, so that what it holds is counted
// against the end's total, if it has one, before it is taken.
#include <algorithm>
#include <chrono>
#include <boost/asio/buffer.hpp>

#include "remote/async_websocket_impl.h"
#include "remote/net_text.h"

namespace {

// Receive storage kept between messages; more is given back after each message.
constexpr size_t rxKeepMax = 1 << 20;
// Free receive storage wanted before each read; the storage grows by doubling.
constexpr size_t rxRoomMin = 4 << 10;

} // namespace

void AsyncWebsocket::asyncRxForever()
{
  if (failed) return;
  if (txQueueMax && txQueuedBytes > txQueueMax) return pauseRx();
  rxSome();
}

bool AsyncWebsocket::rxCount(uint64_t bytes)
{
  if (rxTotal) {
    uint64_t others = rxTotal->held - std::min(rxTotal->held, rxCounted);
    if (bytes > rxCounted && others + bytes > rxTotal->max) return false;
    rxTotal->held = others + bytes;
  }
  rxCounted = bytes;
  return true;
}

void AsyncWebsocket::rxSome()
{
  auto &buf = impl->wsRxBuf;
  if (buf.capacity() - buf.size() < rxRoomMin) {
    // A message never holds more than rxMax: the read fails first.
    size_t want = std::min(std::max(2 * buf.capacity(), buf.size() + rxRoomMin), rxMax + rxRoomMin);
    if (!rxCount(want)) return refuseRx();
    // Exactly what was counted (the buffer's own growth may take twice what it holds).
    beast::flat_buffer bigger;
    bigger.commit(asio::buffer_copy(bigger.prepare(want), buf.data()));
    buf = std::move(bigger);
  }
  auto self = shared_from_this();
  rxArmed = true;
  impl->ws.async_read_some(buf, buf.capacity() - buf.size(), [this, self](error_code ec, size_t) {
    rxArmed = false;
    auto &buf = impl->wsRxBuf;
    auto giveBack = [&] {
      buf.clear();
      buf.shrink_to_fit();
      rxCount(0);
    };
    if (ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::operation_aborted) {
      giveBack();
      connected = false;
      failed = true;
      onEof();
      return;
    }
    if (ec) {
      giveBack();
      SyncLogger() << label << ": read: " << ec.message();
      connected = false;
      failed = true;
      onError(ec.message());
      return;
    }
    if (!impl->ws.is_message_done()) return rxSome();
    if (verbose > 1) SyncLogger() << label << ": rx " << buf.size() << " wsRxBuf.size=" << buf.size();
    std::string decodeError;
    bool decoded = false;
    {
      auto bytes = buf.data();
      try {
        RxArchive ar(static_cast<char const *>(bytes.data()), bytes.size());
        onRx(ar);
        decoded = true;
      } catch (std::exception const &e) {
        decodeError = e.what();
      }
    }
    buf.consume(buf.size());
    // A large message's storage is given back, not kept for the life of the connection.
    if (buf.capacity() > rxKeepMax) buf.shrink_to_fit();
    rxCount(buf.capacity());
    if (!decoded) return failRx(decodeError);
    asyncRxForever();
  });
}

void AsyncWebsocket::refuseRx()
{
  std::string text = "message refused: the messages arriving on all connections of this host may hold " +
                     std::to_string(rxTotal->max) + " bytes together";
  SyncLogger() << label << ": " << text;
  auto &buf = impl->wsRxBuf;
  buf.clear();
  buf.shrink_to_fit();
  rxCount(0);
  onRxRefused(text);
  // What is queued goes out, then the close; bounded in time, as the peer may not read.
  closeCode = uint16_t(websocket::close_code::too_big);
  beast::get_lowest_layer(impl->ws).expires_after(std::chrono::seconds(5));
  stop();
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
