#pragma once
// Text forms shared by the network ends' log lines, and a read-only stream over borrowed bytes.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <boost/system/error_code.hpp>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>

#include "base/log.h"

// The short form of an error code: category name, ':' and the number ("system:111").
std::string shortCode(boost::system::error_code const &ec);

// An address and port: "1.2.3.4:80", "[::1]:80".
std::string endpointText(boost::asio::ip::address const &a, unsigned short port);

template <typename Endpoint>
std::string endpointText(Endpoint const &ep)
{
  return endpointText(ep.address(), ep.port());
}

// The peer of a connected socket as endpointText, or "unknown peer" when it cannot be read
// (the peer may already have reset the connection).
std::string peerText(boost::asio::ip::tcp::socket const &s);

// Resolves host and port on the calling thread (IPv4, no resolver flags) to the first endpoint;
// on failure writes `label`, ": resolve: " and the short code, and gives nothing.
template <typename Protocol>
std::optional<typename Protocol::endpoint> resolveFirstV4(boost::asio::io_context &ctx, std::string const &host,
                                                          std::string const &port, std::string const &label)
{
  typename Protocol::resolver resolver(ctx);
  boost::system::error_code ec;
  auto results = resolver.resolve(Protocol::v4(), host, port, typename Protocol::resolver::flags(), ec);
  if (!ec && results.empty()) ec = boost::asio::error::host_not_found;
  if (ec) {
    SyncLogger() << label << ": resolve: " << shortCode(ec);
    return std::nullopt;
  }
  return results.begin()->endpoint();
}

// Resolves as resolveFirstV4, falling back to IPv6 when the host has no IPv4 address ("::1"); on
// failure writes the IPv4 attempt's code.
template <typename Protocol>
std::optional<typename Protocol::endpoint> resolveFirstV4ThenV6(boost::asio::io_context &ctx, std::string const &host,
                                                                std::string const &port, std::string const &label)
{
  typename Protocol::resolver resolver(ctx);
  boost::system::error_code ec, ec6;
  auto results = resolver.resolve(Protocol::v4(), host, port, typename Protocol::resolver::flags(), ec);
  if (!ec && !results.empty()) return results.begin()->endpoint();
  auto results6 = resolver.resolve(Protocol::v6(), host, port, typename Protocol::resolver::flags(), ec6);
  if (!ec6 && !results6.empty()) return results6.begin()->endpoint();
  if (!ec) ec = boost::asio::error::host_not_found;
  SyncLogger() << label << ": resolve: " << shortCode(ec);
  return std::nullopt;
}

// Text a peer sent, made safe for one log line: backslash, tab, carriage return and line feed as
// \\ \t \r \n; other control characters (C0, DEL, C1), line and paragraph separators, direction
// overrides and bytes that are not UTF-8 as \xhh per byte; everything else as it is.
std::string escapeForLog(std::string_view text);

// Passes bytes on to another stream buffer with every control character but line feed and tab
// written as \xhh: a log whose lines nothing written to it can recolour, move or overwrite.
struct ControlEscapingBuf : std::streambuf {
  std::streambuf *to;
  explicit ControlEscapingBuf(std::streambuf *to) : to(to) {}

protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(char const *s, std::streamsize n) override;
  int sync() override { return to->pubsync(); }
};

// Thins out log lines of a source that could fill the log (connections that have shown no valid
// token): a burst of `burst` lines, then `perSecond` a second. The number of lines held back is
// written as a line of its own before the next line that passes, and every `reportEvery` seconds
// while lines are held back. One thread only (the event loop's).
struct LogRateLimit {
  double burst = 40, perSecond = 4, reportEvery = 10;
  // The start of the held-back count's line.
  std::string label = "log";
  double tokens = -1;  // below 0: not started, a full burst
  double last = 0, heldSince = 0;
  uint64_t heldBack = 0;

  // Whether a line may be written at `now` (seconds, any steady origin); counts it when not, and
  // writes the held-back count when due.
  bool pass(double now);
  // A line to standard error when it passes now, else one that goes nowhere.
  SyncLogger line();
};

// The port a text names: one to five decimal digits of a value from 0 to 65535; nothing otherwise.
std::optional<unsigned short> parsePort(std::string_view text);

// An input stream over bytes it does not own; reads past the end fail like a short stream.
struct MemIStream : private std::streambuf, public std::istream {
  MemIStream(char const *data, size_t size) : std::istream(static_cast<std::streambuf *>(this))
  {
    char *p = const_cast<char *>(data);
    setg(p, p, p + size);
  }
};
