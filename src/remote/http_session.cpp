/*
 * Runs one connection as a chain of completion handlers. asyncRxMain gives the next request a new
 * parser, rxSome feeds it buffered bytes and asks startRead for more, and handleRequest queues the
 * answer and goes straight back to asyncRxMain, so pipelined requests are read while earlier
 * answers are still being written. txFlush writes one answer at a time and, once the queue is
 * empty, does what was put off: closing, upgrade, shutdown or resumed reading. Outstanding reads
 * and writes own the session, while the timer holds it weakly and does not keep it alive.
 */
#include "remote/http_session.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <sstream>

#include "base/log.h"
#include "remote/net_text.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

namespace {

// Longest a failed request's answer and the reads after it may take before the connection is cut.
constexpr std::chrono::milliseconds closingGrace{5'000};
// Bytes asked of one read.
constexpr size_t readSize = 16 << 10;

std::string secondsOf(std::chrono::milliseconds d)
{
  std::ostringstream s;
  s << double(d.count()) / 1000.0;
  return s.str();
}

} // namespace

HttpRequestParser::HttpRequestParser(uint64_t bodyLimit)
{
  header_limit(std::uint32_t(headerMax));
  body_limit(std::min(bodyLimit, bodyMax));
  // Without this, put would stop after the head even when the body's bytes are already there.
  eager(true);
}

void HttpRequestParser::on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                                      error_code &ec)
{
  // Name and value count together: a 10-byte name with an 8183-byte value makes 8193 and fails,
  // which ends as a 431.
  if (nameText.size() + value.size() > headerMax) {
    ec = http::error::header_limit;
    return;
  }
  get().insert(name, nameText, value);
}

HttpRequestReader::HttpRequestReader(uint64_t bodyLimit) : parser(std::make_unique<HttpRequestParser>(bodyLimit)) {}

HttpRequestReader::~HttpRequestReader() = default;

size_t HttpRequestReader::put(std::string_view bytes, error_code &ec)
{
  size_t used = 0;
  try {
    used = parser->put(asio::buffer(bytes.data(), bytes.size()), ec);
  } catch (std::exception const &e) {
    // Not expected from the parser above; the request fails, never the process.
    SyncLogger() << "http: request parser: " << e.what();
    ec = http::error::bad_value;
    return bytes.size();
  }
  // Bytes the parser leaves unused stay with the caller, so a piece that never completes is
  // refused once 65536 of them wait, rather than growing the buffer.
  if (ec == http::error::need_more && bytes.size() - used >= HttpRequestParser::pendingMax) ec = http::error::header_limit;
  return used;
}

void HttpRequestReader::putEof(error_code &ec)
{
  try {
    parser->put_eof(ec);
  } catch (std::exception const &e) {
    SyncLogger() << "http: request parser: " << e.what();
    ec = http::error::bad_value;
  }
}

bool HttpRequestReader::done() const { return parser->is_done(); }

HttpHandlers::request HttpRequestReader::release() { return parser->release(); }

http::status httpStatusOf(error_code const &ec)
{
  if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  if (ec == beast::error::timeout || ec == asio::error::timed_out) return http::status::request_timeout;
  return http::status::bad_request;
}

// Example: "/p?a=1&b&c=" gives "/p?a=***&***&c=***"; an item without '=' is masked whole, as
// nothing tells whether it is a name or a value.
std::string maskedTarget(std::string_view target)
{
  size_t q = target.find('?');
  if (q == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, q + 1));
  std::string_view query = target.substr(q + 1);
  // The bound is inclusive so that an empty item after a final '&' is still visited; the last item
  // sets `at` to size + 1, which ends the loop.
  for (size_t at = 0; at <= query.size();) {
    size_t end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    std::string_view item = query.substr(at, end - at);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos) out += std::string(item.substr(0, eq)) + "=***";
    else if (!item.empty()) out += "***";
    if (end < query.size()) out += '&';
    at = end + 1;
  }
  return out;
}

struct HttpSession::Impl {
  // Declared before the timer, which takes its executor from it.
  beast::tcp_stream stream;
  beast::flat_buffer rxBuf;
  std::optional<HttpRequestReader> reader;
  asio::steady_timer deadline;
  // Bumped by every arm: a wait that fires after a newer arm does nothing.
  uint64_t deadlineGen = 0;
  // Bytes of the request being read have arrived.
  bool requestBegun = false;
  bool rxBusy = false;
  // Reads only to discard, until the peer ends or the closing deadline.
  bool draining = false;

  explicit Impl(tcp::socket &&s) : stream(std::move(s)), deadline(stream.get_executor()) {}
};

HttpSession::HttpSession(tcp::socket &&socket, std::shared_ptr<HttpHandlers> handlers_)
    : impl(std::make_unique<Impl>(std::move(socket))), handlers(std::move(handlers_))
{
  req.version(11);
}

HttpSession::~HttpSession()
{
  error_code ignored;
  impl->stream.socket().close(ignored);
}

// Needs a session already owned by a shared_ptr, as the reads and the timer call shared_from_this.
void HttpSession::onServerConnect()
{
  label += " from " + peerText(impl->stream.socket());
  asyncRxMain();
}

void HttpSession::asyncRxMain()
{
  if (closing) return;
  if (txQueue.size() >= txQueueMax) {
    // The peer sends faster than it reads: the next request waits for the answers before it.
    rxPaused = true;
    // Keeps a peer that never reads its answers from holding the connection open; txFlush resumes
    // reading once the queue is empty.
    armDeadline(Deadline::idle);
    return;
  }
  rxPaused = false;
  req = {};
  req.version(11);
  // A parser reads one message only. rxBuf is kept, as it may already hold the start of the next
  // request.
  impl->reader.emplace(handlers->bodyMax);
  impl->requestBegun = false;
  armDeadline(Deadline::idle);
  rxSome();
}

void HttpSession::rxSome()
{
  auto &buf = impl->rxBuf;
  // Buffered bytes come before a new read: a pipelined request may be here whole, and its peer may
  // send nothing more until it is answered.
  while (buf.size() > 0) {
    if (!impl->requestBegun) {
      impl->requestBegun = true;
      // Armed once per request, so a peer sending byte by byte cannot extend its time.
      armDeadline(Deadline::request);
    }
    error_code ec;
    auto bytes = buf.data();
    size_t used = impl->reader->put(std::string_view(static_cast<char const *>(bytes.data()), bytes.size()), ec);
    buf.consume(used);
    if (ec == http::error::need_more) break;
    if (ec) return failRequest(ec, ec.message());
    if (impl->reader->done()) {
      req = impl->reader->release();
      impl->reader.reset();
      return handleRequest();
    }
    // No progress and no error: only more bytes can help, and looping would not end.
    if (used == 0) break;
  }
  startRead();
}

void HttpSession::startRead()
{
  impl->rxBusy = true;
  auto self = shared_from_this();
  impl->stream.async_read_some(impl->rxBuf.prepare(readSize), [this, self](error_code ec, size_t n) {
    impl->rxBusy = false;
    impl->rxBuf.commit(n);
    if (closing) {
      // What arrives after a failed request is dropped; draining goes on reading until the peer ends.
      impl->rxBuf.consume(impl->rxBuf.size());
      if (!impl->draining) return;
      if (ec) return closeNow();
      return startRead();
    }
    if (ec == asio::error::operation_aborted) return;
    if (ec == asio::error::eof) {
      if (!impl->requestBegun && impl->rxBuf.size() == 0) {
        rxEnded = true;
        // cancel cannot recall a wait that has already expired and is queued; the new number makes
        // it do nothing.
        ++impl->deadlineGen;
        impl->deadline.cancel();
        if (!txBusy) txEof();
        return;
      }
      error_code end;
      impl->reader->putEof(end);
      if (!end && impl->reader->done()) {
        req = impl->reader->release();
        impl->reader.reset();
        return handleRequest();
      }
      return failRequest(end ? end : error_code(http::error::partial_message), "the peer ended its side within a request");
    }
    if (ec) {
      handlers->log.line() << label << ": " << ec.message();
      return closeNow();
    }
    rxSome();
  });
}

// Queues the error answer behind those of earlier requests, so their order holds. `closing` is set
// first: it stops further parsing and makes txFlush end in closeGracefully.
void HttpSession::failRequest(error_code const &ec, std::string const &why)
{
  closing = true;
  http::status st = httpStatusOf(ec);
  handlers->log.line() << label << ": " << why << "; answered " << unsigned(st) << " and closing";
  auto res = std::make_shared<response>(st, 11);
  res->set(http::field::content_type, "text/plain");
  res->keep_alive(false);
  res->body() = std::string(http::obsolete_reason(st)) + "\n";
  res->prepare_payload();
  armDeadline(Deadline::closing);
  txResponse(std::move(res));
}

void HttpSession::armDeadline(Deadline kind)
{
  std::chrono::milliseconds after = kind == Deadline::idle      ? handlers->idleTimeout
                                    : kind == Deadline::request ? handlers->requestTimeout
                                                                : closingGrace;
  uint64_t gen = ++impl->deadlineGen;
  impl->deadline.expires_after(after);
  // A strong pointer would keep a finished session alive until the timer fires.
  std::weak_ptr<HttpSession> weak = shared_from_this();
  impl->deadline.async_wait([weak, gen, kind](error_code ec) {
    auto self = weak.lock();
    // Rearming cancels the old wait, but one already queued arrives without an error: with number
    // 4 queued and 5 armed, 4 != 5 drops it.
    if (ec || !self || gen != self->impl->deadlineGen) return;
    self->onDeadline(kind);
  });
}

void HttpSession::onDeadline(Deadline kind)
{
  switch (kind) {
    // Also reached while reading is paused or an upgrade waits for earlier answers.
    case Deadline::idle:
      handlers->log.line() << label << ": idle for " << secondsOf(handlers->idleTimeout) << " s, closing";
      return closeNow();
    case Deadline::request:
      if (closing) return;
      return failRequest(beast::error::timeout,
                         "request not complete " + secondsOf(handlers->requestTimeout) +
                             " s after its first byte");
    case Deadline::closing: return closeNow();
  }
}

void HttpSession::closeGracefully()
{
  // Our side ends; what the peer still sends is read and dropped, so that closing with unread bytes
  // does not reset the connection before the peer has read the answer.
  error_code ignored;
  impl->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  impl->draining = true;
  impl->rxBuf.consume(impl->rxBuf.size());
  // After a request timeout the earlier read may still be pending; its handler then goes on
  // draining, as `draining` is now set.
  if (!impl->rxBusy) startRead();
}

// May be called more than once. Closing the socket aborts the outstanding read and write, whose
// handlers then run and let go of the session.
void HttpSession::closeNow()
{
  closing = true;
  ++impl->deadlineGen;
  impl->deadline.cancel();
  error_code ignored;
  impl->stream.socket().close(ignored);
}

void HttpSession::handleRequest()
{
  // Both tables are searched by the whole target, query included: an entry "/a" does not match
  // "/a?x=1".
  std::string target(req.target());
  std::string shown = escapeForLog(maskedTarget(target));
  handlers->log.line() << label << ": request " << req.method_string() << " " << shown;
  if (beast::websocket::is_upgrade(req)) {
    auto it = handlers->websocketHandlers.find(target);
    if (it != handlers->websocketHandlers.end() && it->second) {
      // Responses to earlier pipelined requests go out before the socket changes hands.
      if (txBusy) {
        // asyncRxMain is not called, so nothing is read and `req` stays intact until txFlush calls
        // handOver.
        upgradePending = true;
        armDeadline(Deadline::idle);
        return;
      }
      return handOver();
    }
  }
  auto it = handlers->httpHandlers.find(target);
  std::shared_ptr<response> res;
  if (it != handlers->httpHandlers.end() && it->second) {
    try {
      res = it->second(req);
    } catch (std::exception const &e) {
      // A failing handler costs its request, not the server.
      handlers->log.line() << label << ": handler for " << shown << ": " << e.what();
      res = std::make_shared<response>(http::status::internal_server_error, req.version());
      res->set(http::field::content_type, "text/plain");
      res->body() = "Internal error\n";
    }
    if (!res) res = std::make_shared<response>(http::status::internal_server_error, req.version());
    res->keep_alive(req.keep_alive());
    res->prepare_payload();
  } else {
    handlers->log.line() << label << ": no uri " << shown;
    res = std::make_shared<response>(http::status::bad_request, req.version());
    res->set(http::field::content_type, "text/html");
    res->keep_alive(req.keep_alive());
    res->body() = "Not found";
    res->prepare_payload();
  }
  txResponse(std::move(res));
  // Recurses through rxSome for buffered requests, but each level has queued an answer whose write
  // cannot complete meanwhile, so txQueueMax bounds the depth.
  asyncRxMain();
}

void HttpSession::handOver()
{
  ++impl->deadlineGen;
  impl->deadline.cancel();
  // Looked up anew, as the call may come from txFlush; the tables are filled before sessions
  // start, so the entry is still there.
  auto it = handlers->websocketHandlers.find(std::string(req.target()));
  impl->stream.cancel();
  tcp::socket s = impl->stream.release_socket();
  it->second(std::move(s), req);
}

void HttpSession::txResponse(std::shared_ptr<response> res)
{
  txQueue.push_back(std::move(res));
  txFlush();
}

// One response at a time, in request order; each write holds the session and so its stream.
void HttpSession::txFlush()
{
  if (txBusy || txQueue.empty()) return;
  txBusy = true;
  auto self = shared_from_this();
  // The front stays in the queue until the write ends, since the write refers to it; appending to
  // a deque leaves it in place.
  http::async_write(impl->stream, *txQueue.front(), [this, self](error_code ec, size_t) {
    txQueue.pop_front();
    txBusy = false;
    if (ec) {
      if (ec != asio::error::operation_aborted) handlers->log.line() << label << ": write: " << ec.message();
      txQueue.clear();
      return closeNow();
    }
    // The order matters: queued answers go first, and a failed request's closing goes before an
    // upgrade, shutdown or resumed reading.
    if (!txQueue.empty()) return txFlush();
    if (closing) return closeGracefully();
    if (upgradePending) {
      upgradePending = false;
      return handOver();
    }
    if (rxEnded) return txEof();
    if (rxPaused) return asyncRxMain();
    // An answer sent is activity: the wait for the next request starts again.
    if (!impl->requestBegun) armDeadline(Deadline::idle);
  });
}

void HttpSession::txEof()
{
  error_code ec;
  impl->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) handlers->log.line() << label << ": close: " << ec.message();
}
