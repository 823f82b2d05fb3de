/*
 * Wraps one TCP socket, connected by startClient or passed in already accepted, with reads that
 * complete through callbacks and a queue of writes. Reads collect bytes in rxBuf and pass through
 * deliver, which hands them to the callback; read errors end in rxFailed, which reports and
 * closes. Writes go through txQueue, and txFlush sends them in order. The handlers hold a
 * shared_ptr to the stream, so it must be owned by one and lives until its last pending operation
 * ends.
 */
#include "remote/async_tcp_stream.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "remote/event_loop.h"
#include "remote/net_text.h"

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

// One resolver for every stream, kept until the program exits.
static tcp::resolver &sharedResolver()
{
  // Created at the first call, not at program start.
  static tcp::resolver r(ioContext());
  return r;
}

AsyncTcpStream::AsyncTcpStream() : socket(ioContext()) {}

AsyncTcpStream::AsyncTcpStream(tcp::socket &&s) : socket(std::move(s)) {}

AsyncTcpStream::~AsyncTcpStream()
{
  error_code ignored;
  socket.close(ignored);
}

// Resolves to IPv4 addresses only, then tries them in turn until one connects. onClientConnect
// runs from the event loop once that has happened, never inside this call.
void AsyncTcpStream::startClient(std::string const &host, std::string const &port)
{
  label += " to " + host + ":" + port;
  auto self = shared_from_this();
  sharedResolver().async_resolve(
      tcp::v4(), host, port, tcp::resolver::flags(), [this, self](error_code ec, tcp::resolver::results_type results) {
        if (ec) {
          SyncLogger() << label << ": resolve: " << shortCode(ec);
          return;
        }
        if (verbose >= 1) SyncLogger() << label << ": connecting...";
        asio::async_connect(socket, results, [this, self](error_code ec, tcp::endpoint const &ep) {
          if (ec) {
            SyncLogger() << label << ": " << ec.message();
            failed = true;
            onError(ec.message());
            return;
          }
          if (verbose >= 1) SyncLogger() << label << ": connected to " << endpointText(ep);
          error_code ignored;  // a connection the peer already reset fails at its first read or write
          socket.set_option(tcp::no_delay(true), ignored);
          onClientConnect();
        });
      });
}

void AsyncTcpStream::onServerConnect() { label += " from " + peerText(socket); }

// May be called again, as a closed socket returns at once. A read still pending completes with an
// error and goes through rxFailed.
void AsyncTcpStream::stop()
{
  if (!socket.is_open()) return;
  if (verbose >= 1) SyncLogger() << label << ": stop";
  error_code ignored;
  socket.close(ignored);
}

void AsyncTcpStream::deliver(size_t n, RxCallback const &cb)
{
  std::string s(asio::buffers_begin(rxBuf.data()), asio::buffers_begin(rxBuf.data()) + n);
  // The bytes are copied out and removed before the callback runs, so the callback can start the
  // next read at once and find the buffer at the right place.
  rxBuf.consume(n);
  try {
    cb(s);
  } catch (std::exception const &e) {
    // A callback that cannot make sense of the bytes ends this stream, not the event loop.
    SyncLogger() << label << ": rx: " << e.what();
    failed = true;
    onError(e.what());
    error_code ignored;
    socket.close(ignored);
  }
}

// The count n includes the delimiter, but the read may take in more. If "ab\ncd" arrives and the
// delimiter is a newline, the callback gets "ab\n" and "cd" stays in rxBuf for the next read.
void AsyncTcpStream::asyncRxUntil(std::string const &delim, RxCallback cb)
{
  if (verbose) SyncLogger() << label << ": read until " << shellEscape(delim);
  auto self = shared_from_this();
  asio::async_read_until(socket, rxBuf, delim, [this, self, cb = std::move(cb)](error_code ec, size_t n) mutable {
    if (ec == asio::error::not_found) ec = asio::error::message_size;  // no delimiter within rxMax bytes
    if (ec) return rxFailed(ec);
    if (verbose) SyncLogger() << label << ": read " << n;
    deliver(n, cb);
  });
}

void AsyncTcpStream::asyncRxCount(size_t count, RxCallback cb)
{
  if (verbose) SyncLogger() << label << ": read exactly " << count;
  auto self = shared_from_this();
  if (count > rxMax) {
    // Checked before anything is allocated: counts usually come from the peer.
    asio::post(socket.get_executor(), [this, self, count] {
      std::string msg = "read of " + std::to_string(count) + " bytes over the limit of " + std::to_string(rxMax);
      SyncLogger() << label << ": " << msg;
      failed = true;
      onError(msg);
      error_code ignored;
      socket.close(ignored);
    });
    return;
  }
  // Delivers count and not the size the handler is given, because that size covers only the newly
  // read bytes and not those already buffered.
  auto done = [this, self, count, cb = std::move(cb)](error_code ec, size_t) {
    if (ec) return rxFailed(ec);
    deliver(count, cb);
  };
  // A count of 0 also ends here and delivers an empty string.
  if (rxBuf.size() >= count) {
    // Already buffered: complete from the event loop, never inside this call.
    asio::post(socket.get_executor(), [done = std::move(done)]() mutable { done(error_code(), 0); });
    return;
  }
  // Only the shortfall is read: for a count of 10 with 4 bytes buffered, 6 more.
  asio::async_read(socket, rxBuf, asio::transfer_exactly(count - rxBuf.size()), std::move(done));
}

void AsyncTcpStream::rxFailed(error_code const &ec)
{
  if (verbose >= 0) SyncLogger() << label << ": " << ec.message();
  error_code ignored;
  // An orderly close by the peer goes to onEof instead of onError, even in the middle of a read;
  // bytes of the unfinished read are not delivered.
  if (ec == asio::error::eof) {
    onEof();
    failed = true;
    socket.close(ignored);
    return;
  }
  failed = true;
  onError(ec.message());
  socket.close(ignored);
}

// Queues a copy, so the caller may reuse its string; the overload below moves it instead.
void AsyncTcpStream::txRaw(std::string const &bytes)
{
  txQueue.push_back(bytes);
  txFlush();
}

void AsyncTcpStream::txRaw(std::string &&bytes)
{
  txQueue.push_back(std::move(bytes));
  txFlush();
}

// Keeps a single write outstanding, because async_write may send in several pieces and two at once
// could mix their bytes. Once failed is set, nothing more is sent.
void AsyncTcpStream::txFlush()
{
  if (failed || txBusy || txQueue.empty()) return;
  txBusy = true;
  size_t taken = std::min(txQueue.size(), txGather);
  std::vector<asio::const_buffer> bufs;
  bufs.reserve(taken);
  // The buffers only point into the queued strings, so these must stay in the queue until the
  // write has ended.
  for (size_t i = 0; i < taken; i++) bufs.push_back(asio::buffer(txQueue[i]));
  auto self = shared_from_this();
  asio::async_write(socket, bufs, [this, self, taken](error_code ec, size_t) {
    // Removes just the strings this write covered. If it took three and two were queued meanwhile,
    // those two remain and the txFlush below sends them.
    txQueue.erase(txQueue.begin(), txQueue.begin() + taken);
    txBusy = false;
    if (ec) {
      SyncLogger() << "write: " << ec.message();
      failed = true;
      return;
    }
    txFlush();
  });
}
