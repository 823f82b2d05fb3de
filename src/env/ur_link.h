#pragma once
// The connection steps the Universal Robots clients share: resolve and connect, read into a buffer.
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>

// Resolves host and port synchronously ("<label>: resolve: <code>" and false on failure), then connects
// to the endpoints in turn, keeping keep alive. A failed connect logs "<label>: <message>" and calls
// onFailed; a connected socket gets TCP no-delay and onConnected.
bool urConnect(boost::asio::ip::tcp::socket &socket, std::string const &host, std::string const &port,
               std::string const &label, int verbosity, std::shared_ptr<void> keep, std::function<void()> onConnected,
               std::function<void()> onFailed);
// Reads up to 4096 bytes onto the end of rxBuf, keeping keep alive; done gets the error (rxBuf holds
// exactly what arrived).
void urReadSome(boost::asio::ip::tcp::socket &socket, std::string &rxBuf, std::shared_ptr<void> keep,
                std::function<void(boost::system::error_code)> done);
// True when a read ended the stream: the end of stream sets state to closedState (logging eofLine after
// the label when given); another error logs "<label>: <message>" and sets failedState.
bool urReadEnded(boost::system::error_code ec, std::string const &label, int32_t &state, int32_t closedState,
                 int32_t failedState, char const *eofLine = nullptr);
