// Writing: the queued messages, then the closing handshake once stop was asked.
#include <chrono>
#include <boost/asio/buffer.hpp>

#include "remote/async_websocket_impl.h"
#include "remote/net_text.h"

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
