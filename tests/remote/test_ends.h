#pragma once
// Websocket ends for tests: one that records its hooks, and one that echoes cereal strings.
#include <cereal/types/string.hpp>
#include <arpa/inet.h>
#include <chrono>
#include <deque>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <functional>
#include <string>
#include <vector>

#include "remote/async_tcp_listener.h"
#include "remote/async_websocket.h"
#include "remote/event_loop.h"
#include "remote/net_text.h"

// Records every hook as text: "connect", "eof", "error:<message>", "rx".
struct RecordingEnd : AsyncWebsocket {
  using AsyncWebsocket::AsyncWebsocket;
  std::vector<std::string> events;
  std::vector<std::string> rxStrings;
  std::function<void(RecordingEnd &)> connectFn;
  // Default: each message holds one cereal string, kept in rxStrings.
  std::function<void(RecordingEnd &, cereal::BinaryInputArchive &)> rxFn;

  void onClientConnect() override
  {
    events.push_back("connect");
    if (connectFn) connectFn(*this);
  }
  void onError(std::string_view m) override { events.push_back("error:" + std::string(m)); }
  void onEof() override { events.push_back("eof"); }
  void onRx(cereal::BinaryInputArchive &ar) override
  {
    events.push_back("rx");
    if (rxFn) return rxFn(*this, ar);
    std::string s;
    ar(s);
    rxStrings.push_back(s);
  }
  bool saw(std::string const &prefix) const
  {
    for (auto &e : events)
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::string eventText() const
  {
    std::string s;
    for (auto &e : events) s += e + "; ";
    return s;
  }
};

// A server end that answers each message (one cereal string) with the same string.
struct EchoEnd : AsyncWebsocket {
  using AsyncWebsocket::AsyncWebsocket;
  static inline int live = 0;
  static inline long received = 0;
  EchoEnd(boost::asio::ip::tcp::socket &&s) : AsyncWebsocket(std::move(s)) { live++; }
  ~EchoEnd() override { live--; }
  void onRx(cereal::BinaryInputArchive &ar) override
  {
    std::string s;
    ar(s);
    received++;
    txCereal(s);
  }
};

// A listener on 127.0.0.1 with a system-chosen port.
inline std::shared_ptr<AsyncTcpListener> mkListener(AsyncTcpListener::AcceptCallback cb)
{
  auto l = std::make_shared<AsyncTcpListener>(std::move(cb));
  if (l->startTcpListener("127.0.0.1", "0") != 0) ADD_FAILURE() << "listener did not start";
  return l;
}

// An accepted socket whose peer has already reset the connection: its peer address is gone.
inline boost::asio::ip::tcp::socket acceptedThenReset()
{
  using tcp = boost::asio::ip::tcp;
  tcp::acceptor a(ioContext(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  int c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(a.local_endpoint().port());
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  tcp::socket s = a.accept();
  linger lg{1, 0};
  setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(c);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return s;
}
