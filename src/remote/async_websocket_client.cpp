// The client side: name lookup, connect and handshake.
#include <chrono>

#include "remote/async_websocket_impl.h"
#include "remote/net_text.h"

// Lookup, connect and handshake run as a chain, each started by the handler before it; an error at
// any step goes to failStart, which records the back-off. The handlers hold self, so a shared_ptr
// must already own this object.
void AsyncWebsocket::startWebsocketClient(std::string const &host, std::string const &port, std::string const &path)
{
  std::string key = host + ":" + port;
  label += " to " + key;
  auto self = shared_from_this();
  impl->resolver.async_resolve(
      tcp::v4(), host, port, tcp::resolver::flags(),
      [this, self, key, path](error_code ec, tcp::resolver::results_type results) {
        // Without this, an empty result would be dereferenced through begin() below.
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
          // The connect deadline would otherwise run on into the handshake, which gets its own
          // limit below.
          tcpLayer.expires_never();
          error_code ignored;  // a peer that already reset shows up in the handshake
          tcpLayer.socket().set_option(tcp::no_delay(true), ignored);
          // Five seconds for the handshake, then no idle limit and no pings.
          impl->ws.set_option(websocket::stream_base::timeout{
              std::chrono::seconds(5), websocket::stream_base::none(), false});
          // The fields are copied here, so later changes to requestFields have no effect; set
          // replaces, so an entry may override the user agent.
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
            // Reading starts last, so onClientConnect has run before the first onRx.
            asyncRxForever();
          });
        });
      });
}
