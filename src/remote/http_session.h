#pragma once
// One accepted connection served as HTTP/1.1: requests routed by exact target to HTTP handlers,
// websocket upgrades handed with their socket to websocket handlers.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

// The routing tables of one server, shared by its sessions; filled before sessions start.
struct HttpHandlers {
  using request = boost::beast::http::request<boost::beast::http::string_body>;
  using response = boost::beast::http::response<boost::beast::http::string_body>;
  // Takes over the socket; the request is valid only during the call.
  using WebsocketHandler = std::function<void(boost::asio::ip::tcp::socket &&, request &)>;
  using HttpHandler = std::function<std::shared_ptr<response>(request &)>;

  std::map<std::string, WebsocketHandler> websocketHandlers;
  std::map<std::string, HttpHandler> httpHandlers;
};

struct HttpSession : std::enable_shared_from_this<HttpSession> {
  using request = HttpHandlers::request;
  using response = HttpHandlers::response;
  struct Impl;  // stream and receive buffer

  std::unique_ptr<Impl> impl;
  std::string label = "HttpSession";
  std::shared_ptr<HttpHandlers> handlers;
  request req;
  // Responses in request order; the front one is being written.
  std::deque<std::shared_ptr<response>> txQueue;
  bool txBusy = false;
  // The peer ended its side: shut ours down once the queued responses are out.
  bool rxEnded = false;
  // An upgrade waiting for the responses before it to be written.
  bool upgradePending = false;

  HttpSession(boost::asio::ip::tcp::socket &&socket, std::shared_ptr<HttpHandlers> handlers);
  virtual ~HttpSession();
  HttpSession(HttpSession const &) = delete;
  HttpSession &operator=(HttpSession const &) = delete;

  // Appends " from " and the peer to the label and starts reading.
  virtual void onServerConnect();
  // Reads the next request.
  void asyncRxMain();
  // Routes `req`.
  void handleRequest();
  // Shuts down the sending side.
  void txEof();

private:
  void txResponse(std::shared_ptr<response> res);
  void txFlush();
  void handOver();
};
