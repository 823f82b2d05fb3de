// The server side reading its own upgrade request.
#include "remote/async_websocket_impl.h"
#include "remote/net_text.h"

void AsyncWebsocket::onServerConnect()
{
  label += " from " + peerText(beast::get_lowest_layer(impl->ws).socket());
  auto self = shared_from_this();
  impl->ws.async_accept([this, self](error_code ec) { onServerStarted(ec, ": server handshake: "); });
}
