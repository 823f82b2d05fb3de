/*
 * Shared asynchronous socket steps for the Universal Robots clients. urConnect resolves the
 * address at once and finishes through one of two callbacks, urReadSome appends one chunk to the
 * caller's buffer, and urReadEnded turns the resulting error code into a client state. A client
 * calls them in that order and issues the next urReadSome from its own done callback.
 */
#include "env/ur_link.h"

#include <boost/asio/connect.hpp>

#include "base/log.h"
#include "remote/event_loop.h"

using boost::asio::ip::tcp;

bool urConnect(tcp::socket &socket, std::string const &host, std::string const &port, std::string const &label,
               int verbosity, std::shared_ptr<void> keep, std::function<void()> onConnected,
               std::function<void()> onFailed)
{
  tcp::resolver resolver(ioContext());
  boost::system::error_code ec;
  auto endpoints = resolver.resolve(host, port, ec);
  if (ec) {
    SyncLogger() << label << ": resolve: " << ec;
    return false;
  }
  if (verbosity > 0) SyncLogger() << label << ": connecting...";
  // The handler holds the socket by reference, so keep must own the object that contains it. Once
  // this call is made, exactly one of onFailed and onConnected runs; after a failed resolve
  // neither does.
  boost::asio::async_connect(socket, endpoints,
                             [&socket, label, keep, onConnected = std::move(onConnected),
                              onFailed = std::move(onFailed)](boost::system::error_code ec2, tcp::endpoint const &) {
                               if (ec2) {
                                 SyncLogger() << label << ": " << ec2.message();
                                 onFailed();
                                 return;
                               }
                               boost::system::error_code ign;
                               socket.set_option(tcp::no_delay(true), ign);
                               onConnected();
                             });
  return true;
}

void urReadSome(tcp::socket &socket, std::string &rxBuf, std::shared_ptr<void> keep,
                std::function<void(boost::system::error_code)> done)
{
  // With 10 bytes left over and 100 arriving, the buffer grows to 4106 and is then cut to 110. The
  // read writes straight into this storage, so rxBuf must not be changed until done runs.
  size_t before = rxBuf.size();
  rxBuf.resize(before + 4096);
  socket.async_read_some(boost::asio::buffer(rxBuf.data() + before, 4096),
                         [&rxBuf, before, keep, done = std::move(done)](boost::system::error_code ec, size_t n) {
                           rxBuf.resize(before + (ec ? 0 : n));
                           done(ec);
                         });
}

bool urReadEnded(boost::system::error_code ec, std::string const &label, int32_t &state, int32_t closedState,
                 int32_t failedState, char const *eofLine)
{
  // End of stream also counts as an error code, so it has to be tested before the general case.
  if (ec == boost::asio::error::eof) {
    if (eofLine) SyncLogger() << label << eofLine;
    state = closedState;
    return true;
  }
  if (ec) {
    SyncLogger() << label << ": " << ec.message();
    state = failedState;
    return true;
  }
  return false;
}
