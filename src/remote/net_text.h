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
