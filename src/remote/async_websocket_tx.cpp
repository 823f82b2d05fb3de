// Writing: the queued messages, each in pieces of at most txSliceMax, then the closing handshake once
// stop was asked. While reading waits for the queue to shrink, the pieces written are what shows the
// peer alive.
#include <algorithm>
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
    std::string const &m = txQueue.front();
    if (txFrontSent == 0) {
      if (verbose > 1) SyncLogger() << label << ": tx " << m.size();
      impl->ws.binary(true);
    }
    size_t n = std::min(m.size() - txFrontSent, txSliceMax);
    bool fin = txFrontSent + n == m.size();
    // The front string stays queued (and in place) until its last piece is written.
    impl->ws.async_write_some(fin, asio::buffer(m.data() + txFrontSent, n),
                              [this, self](error_code ec, size_t written) { onTxDone(ec, written); });
  } else if (stopRequested) {
    stopRequested = false;
    connected = false;
    impl->ws.async_close(websocket::close_reason(websocket::close_code(closeCode)), [this, self](error_code ec) {
      rxPaused = false;
      ++txStallGen;
      impl->txStall.cancel();
      if (ec) {
        SyncLogger() << label << ": " << ec.message();
        failed = true;
        // The stream has ended all the same; with no read armed, nothing else reports it.
        if (!rxArmed) onEof();
        return;
      }
      onEof();
    });
  }
}

void AsyncWebsocket::onTxDone(error_code const &ec, size_t n)
{
  txBusy = false;
  if (ec) {
    SyncLogger() << label << ": write: " << ec.message();
    failed = true;
    // Nothing more is sent: the queue is given back now, not when the end goes.
    txQueue.clear();
    txQueuedBytes = 0;
    txFrontSent = 0;
    rxPaused = false;
    ++txStallGen;
    impl->txStall.cancel();
    if (!rxArmed) {
      // No read is armed to report the end (reading waits for the queue, or a message was refused).
      connected = false;
      onEof();
    }
    return;
  }
  txFrontSent += n;
  txQueuedBytes -= std::min<uint64_t>(txQueuedBytes, n);
  if (!txQueue.empty() && txFrontSent >= txQueue.front().size()) {
    txQueue.pop_front();
    txFrontSent = 0;
  }
  if (rxPaused) {
    if (txQueuedBytes <= txQueueMax / 2 && connected && !stopRequested) resumeRx();
    else armTxStall();
  }
  txFlush();
}

void AsyncWebsocket::pauseRx()
{
  if (!rxPausedOnce || verbose > 0) {
    SyncLogger() << label << ": " << txQueuedBytes << " bytes queued for a peer that does not read them; "
                 << "its next message is read once no more than " << txQueueMax / 2 << " are left";
  }
  rxPausedOnce = true;
  rxPaused = true;
  // The peer's pongs wait behind its unread messages: while reading waits, the queue's progress
  // stands for them.
  impl->ws.set_option(websocket::stream_base::timeout{serverHandshakeTimeout, websocket::stream_base::none(), false});
  armTxStall();
}

void AsyncWebsocket::resumeRx()
{
  rxPaused = false;
  ++txStallGen;
  impl->txStall.cancel();
  setServerIdleTimeout(idleTimeout);
  asyncRxForever();
}

void AsyncWebsocket::armTxStall()
{
  uint64_t gen = ++txStallGen;
  if (idleTimeout.count() <= 0) return;
  impl->txStall.expires_after(idleTimeout);
  std::weak_ptr<AsyncWebsocket> weak = weak_from_this();
  impl->txStall.async_wait([weak, gen](error_code ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    self->onTxStall(gen);
  });
}

void AsyncWebsocket::onTxStall(uint64_t gen)
{
  if (gen != txStallGen || !rxPaused || failed || txQueue.empty()) return;
  SyncLogger() << label << ": the peer has taken nothing of the " << txQueuedBytes << " bytes queued for it for "
               << double(idleTimeout.count()) / 1000.0 << " s; dropping it";
  error_code ignored;
  beast::get_lowest_layer(impl->ws).socket().close(ignored);
  if (!txBusy) {
    // No write to fail and report it.
    failed = true;
    connected = false;
    rxPaused = false;
    txQueue.clear();
    txQueuedBytes = 0;
    txFrontSent = 0;
    onEof();
  }
}
