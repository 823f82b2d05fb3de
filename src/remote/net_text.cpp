#include "remote/net_text.h"

std::string shortCode(boost::system::error_code const &ec)
{
  return std::string(ec.category().name()) + ":" + std::to_string(ec.value());
}

std::string endpointText(boost::asio::ip::address const &a, unsigned short port)
{
  if (a.is_v6()) return "[" + a.to_string() + "]:" + std::to_string(port);
  return a.to_string() + ":" + std::to_string(port);
}

std::string peerText(boost::asio::ip::tcp::socket const &s)
{
  boost::system::error_code ec;
  auto ep = s.remote_endpoint(ec);
  if (ec) return "unknown peer";
  return endpointText(ep);
}

std::optional<unsigned short> parsePort(std::string_view text)
{
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return (unsigned short)v;
}
