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
