// The server side over an upgrade request the HTTP session read.
#include "remote/async_websocket_impl.h"
#include "remote/net_text.h"

void AsyncWebsocket::onWebsocketUpgrade(request &req)
{
  label += " from " + peerText(beast::get_lowest_layer(impl->ws).socket());
  impl->ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type &res) { res.set(beast::http::field::server, "Plenvik Server 1.1"); }));
  auto self = shared_from_this();
  impl->ws.async_accept(req, [this, self](error_code ec) { onServerStarted(ec, ": server upgrade: "); });
}
