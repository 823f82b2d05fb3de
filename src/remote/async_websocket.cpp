/*
 * Sets the limits of client and server ends, queues outgoing messages and keeps the per-server
 * back-off table. txPkt and stop record what is wanted and leave the writing to txFlush, which
 * does nothing until connected is set, so both may be called before the handshake is done.
 */
#include "remote/async_websocket.h"

#include <algorithm>
#include <chrono>

#include "base/clock.h"
#include "remote/async_websocket_impl.h"

std::map<std::string, AsyncWebsocket::BoneRecord> AsyncWebsocket::bonedServers;

AsyncWebsocket::AsyncWebsocket() : impl(std::make_unique<Impl>())
{
  impl->ws.read_message_max(clientRxMax);
}

AsyncWebsocket::AsyncWebsocket(tcp::socket &&socket) : impl(std::make_unique<Impl>(std::move(socket)))
{
  setRxMax(serverRxMax);
  txQueueMax = serverTxQueueMax;
  setServerIdleTimeout(serverIdleTimeout);
}

AsyncWebsocket::~AsyncWebsocket()
{
  // The total is shared with other ends, so this end's part is taken out; the min keeps the
  // unsigned count from wrapping.
  if (rxTotal) rxTotal->held -= std::min(rxTotal->held, rxCounted);
}

void AsyncWebsocket::failStart(std::string const &key, error_code const &ec)
{
  failed = true;
  onServerFail(key);
  onError(ec.message());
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
  rxMax = bytes;
  impl->ws.read_message_max(bytes);
}

void AsyncWebsocket::setServerIdleTimeout(std::chrono::milliseconds idle)
{
  // Kept so that resumeRx can restore it after pauseRx has switched the stream's idle time-out
  // off.
  idleTimeout = idle;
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
  txQueuedBytes += txQueue.back().size();
  txFlush();
}

bool AsyncWebsocket::shouldTryServer(std::string const &key)
{
  BoneRecord &r = bonedServers[key];
  if (r.failTime == 0.0) return true;
  if (realtime() - r.failTime > r.backoff) {
    // A new record has backoff 0, so successive failed attempts raise it to 10, 20, 40, then 60;
    // after a success it starts at 10.
    r.backoff = std::min(std::max(2.0 * r.backoff, 10.0), 60.0);
    return true;
  }
  return false;
}

void AsyncWebsocket::onServerSuccess(std::string const &key) { bonedServers[key] = BoneRecord{0.0, 10.0}; }

void AsyncWebsocket::onServerFail(std::string const &key) { bonedServers[key].failTime = realtime(); }
