#pragma once
// One accepted connection served as HTTP/1.1: requests routed by exact target to HTTP handlers,
// websocket upgrades handed with their socket to websocket handlers. A request that cannot be read
// is answered 4xx and ends its connection; idle connections and slow requests time out.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "remote/net_text.h"

// The routing tables and time-outs of one server, shared by its sessions; filled before sessions start.
struct HttpHandlers {
  using request = boost::beast::http::request<boost::beast::http::string_body>;
  using response = boost::beast::http::response<boost::beast::http::string_body>;
  // Takes over the socket; the request is valid only during the call.
  using WebsocketHandler = std::function<void(boost::asio::ip::tcp::socket &&, request &)>;
  using HttpHandler = std::function<std::shared_ptr<response>(request &)>;

  std::map<std::string, WebsocketHandler> websocketHandlers;
  std::map<std::string, HttpHandler> httpHandlers;
  // A connection on which no request has begun and no response has been sent for this long is closed.
  std::chrono::milliseconds idleTimeout{30'000};
  // A request's head and body must have arrived this long after its first byte, else it gets 408.
  std::chrono::milliseconds requestTimeout{10'000};
  // Most bytes of a request body (at most HttpRequestParser::bodyMax).
  uint64_t bodyMax = uint64_t(1) << 20;
  // The sessions' log lines, thinned out: a session is a connection that has shown no token yet.
  LogRateLimit log;
};

// The library's request parser with every field held to the head's limit: the fields of a chunked
// body's trailer count against no limit of the library's parser, and a field its fields container
// cannot hold (64 KiB) throws from inside a read. With a receive buffer of at most pendingMax bytes
// (beyond which reads fail with buffer_overflow) it reads a request in bounded memory.
struct HttpRequestParser : boost::beast::http::request_parser<boost::beast::http::string_body> {
  // Most bytes of a request head, and of each field of a chunked body's trailer.
  static constexpr size_t headerMax = 8192;
  // Most bytes of a request body, unless the parser is given less.
  static constexpr uint64_t bodyMax = 1 << 20;
  // Most bytes held that the parser cannot use yet (a head, a chunk line or a trailer in progress).
  static constexpr size_t pendingMax = 64 << 10;

  explicit HttpRequestParser(uint64_t bodyLimit = bodyMax);

private:
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                     boost::beast::string_view value, boost::system::error_code &ec) override;
};

// Reads one request from received bytes with the limits of a session. It never throws: every
// failure is an error code, which httpStatusOf maps to the status the request is answered with.
struct HttpRequestReader {
  std::unique_ptr<HttpRequestParser> parser;

  explicit HttpRequestReader(uint64_t bodyLimit = HttpRequestParser::bodyMax);
  ~HttpRequestReader();
  // Parses from the front of `bytes`; the count used. `ec` is need_more while the request is incomplete.
  size_t put(std::string_view bytes, boost::system::error_code &ec);
  // The peer ended its side: completes a request that may end there, else sets `ec`.
  void putEof(boost::system::error_code &ec);
  // A whole request has been read.
  bool done() const;
  // The request read; the reader is spent.
  HttpHandlers::request release();
};

// The status a request that failed with `ec` is answered with: 431 for a head or a trailer beyond
// its limit, 413 for a body beyond its limit, 408 for a time-out, 400 for everything else.
boost::beast::http::status httpStatusOf(boost::system::error_code const &ec);

// The target with every value of its query masked ("/p?token=***&x=***"), for log lines.
std::string maskedTarget(std::string_view target);

struct HttpSession : std::enable_shared_from_this<HttpSession> {
  using request = HttpHandlers::request;
  using response = HttpHandlers::response;
  struct Impl;  // stream, receive buffer, reader and deadline

  // Most responses queued before reading the next request waits for them to be written.
  static constexpr size_t txQueueMax = 16;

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
  // A request failed: nothing more is read, the connection closes after the queued responses.
  bool closing = false;
  // Reading the next request waits for the send queue to shrink.
  bool rxPaused = false;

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
  // What the deadline armed now ends: a wait for a request, a request in progress, a closing.
  enum class Deadline { idle, request, closing };

  void rxSome();
  void startRead();
  void failRequest(boost::system::error_code const &ec, std::string const &why);
  void armDeadline(Deadline kind);
  void onDeadline(Deadline kind);
  void closeGracefully();
  void closeNow();
  void txResponse(std::shared_ptr<response> res);
  void txFlush();
  void handOver();
};
