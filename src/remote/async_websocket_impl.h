#pragma once
// The websocket stream behind AsyncWebsocket, shared by the files that start its operations: the
// client side, the server side, writing and reading each in a file of its own, so that each Beast
// operation is instantiated in one translation unit.
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include "remote/async_websocket.h"
#include "remote/event_loop.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

struct AsyncWebsocket::Impl {
  tcp::resolver resolver;
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer wsRxBuf;
  // While reading waits for the queue: fires when the peer has taken nothing of it for the idle time-out.
  asio::steady_timer txStall;

  Impl() : resolver(ioContext()), ws(ioContext()), txStall(ioContext()) { wsRxBuf.reserve(128); }
  explicit Impl(tcp::socket &&s) : resolver(ioContext()), ws(std::move(s)), txStall(ioContext()) { wsRxBuf.reserve(128); }
};

