/*
 * Runs an HTTP router over real loopback connections, with curl, Python peers and raw sockets as
 * clients, and tests the request reader and the log masking by direct calls. The fixture's
 * listener turns each accepted socket into a session that looks targets up in shared handler
 * tables. The tests run the event loop themselves, through runUntil, runFor and PyPeer's waiting
 * calls, so the server makes progress only inside those. Log checks capture stderr before the
 * traffic starts and read it once the traffic is over.
 */
#include <gtest/gtest.h>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/clock.h"
#include "net_harness.h"
#include "remote/http_session.h"
#include "test_ends.h"

namespace {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// The body is taken by value and moved on: /big passes its string as an lvalue, so each reply gets
// a copy and the fixture's string stays whole for the next request.
std::shared_ptr<HttpHandlers::response> textReply(HttpHandlers::request &req, std::string body)
{
  auto res = std::make_shared<HttpHandlers::response>(http::status::ok, req.version());
  res->set(http::field::content_type, "text/plain");
  res->body() = std::move(body);
  return res;
}

// A router on 127.0.0.1 with a few targets; every session it made is kept as a weak pointer.
struct RouterTest : testing::Test {
  // Shared with every session, so a test that changes the time-outs here does so before it
  // connects.
  std::shared_ptr<HttpHandlers> handlers = std::make_shared<HttpHandlers>();
  std::shared_ptr<AsyncTcpListener> listener;
  // Weak, so that the fixture does not keep a session alive: an expired entry shows that the last
  // owner has let go.
  std::vector<std::weak_ptr<HttpSession>> sessions;
  std::vector<std::shared_ptr<EchoEnd>> wsEnds;
  std::string bigBody;
  std::string port;

  void SetUp() override
  {
    // 4 << 20 is 4194304 bytes, the length the pipelining test expects in its RESP lines.
    for (int i = 0; i < (4 << 20); i++) bigBody.push_back(char('a' + i % 26));
    handlers->httpHandlers["/hello"] = [](auto &req) { return textReply(req, "hello\n"); };
    handlers->httpHandlers["/big"] = [this](auto &req) { return textReply(req, bigBody); };
    // The query is part of the key here.
    handlers->httpHandlers["/q?x=1"] = [](auto &req) { return textReply(req, "query\n"); };
    handlers->httpHandlers["/echo"] = [](auto &req) { return textReply(req, req.body()); };
    // In the HTTP table only; the upgrade test uses it as a target without a websocket handler.
    handlers->httpHandlers["/both"] = [](auto &req) { return textReply(req, "plain\n"); };
    // The target is in the table but has nothing to call; it has to be answered like an absent
    // one.
    handlers->httpHandlers["/empty"] = nullptr;
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not convert to a handler returning a response.
    handlers->httpHandlers["/throw"] = [](auto &) -> std::shared_ptr<HttpHandlers::response> {
      throw std::runtime_error("handler broke");
    };
    // The socket moves into the new end, which is listed before the upgrade is answered, so a
    // client that sees the 101 can rely on the entry being there.
    handlers->websocketHandlers["/ws"] = [this](tcp::socket &&s, HttpHandlers::request &req) {
      auto e = std::make_shared<EchoEnd>(std::move(s));
      wsEnds.push_back(e);
      e->onWebsocketUpgrade(req);
    };
    // The local pointer goes when the callback returns and the list holds a weak one, so from then
    // on the session lives only as long as something other than the fixture owns it.
    listener = mkListener([this](tcp::socket &&s, AsyncTcpListener *) {
      auto sess = std::make_shared<HttpSession>(std::move(s), handlers);
      sessions.push_back(sess);
      sess->onServerConnect();
    });
    port = std::to_string(listener->localPort());
  }
  // The acceptor closes first so that no connection comes in while the ends are stopped. The
  // lambdas hold a bare this, so the loop then gets 0.1 s to run what the closing set off while
  // the fixture still exists.
  void TearDown() override
  {
    listener->acceptor.close();
    for (auto &e : wsEnds) e->stop();
    runFor(0.1);
  }
  // Also true when no session was ever made, so it says something only after a client has
  // connected. The list grows through a test, so earlier sessions count too.
  bool allSessionsGone()
  {
    for (auto &w : sessions)
      if (!w.expired()) return false;
    return true;
  }
};

// Responses as curl prints them with -i and "-w ::END::" after each.
std::vector<std::string> splitResponses(std::string const &all)
{
  std::vector<std::string> out;
  size_t pos = 0, end;
  while ((end = all.find("::END::", pos)) != std::string::npos) {
    out.push_back(all.substr(pos, end - pos));
    // 7 is the length of the marker. "A::END::B::END::" gives "A" and "B"; text after the last
    // marker is dropped.
    pos = end + 7;
  }
  return out;
}

// The lookup takes the target whole, query and letter case included: /q?x=1 is found, while
// /q?x=2, /q and /HELLO are not.
TEST_F(RouterTest, CurlRequestsAreRoutedByExactTarget)
{
  struct Case {
    std::string target, status, body;
  } cases[] = {
      {"/hello", "HTTP/1.1 200 OK", "hello\n"},
      {"/missing", "HTTP/1.1 400 Bad Request", "Not found"},
      {"/q?x=1", "HTTP/1.1 200 OK", "query\n"},
      {"/q?x=2", "HTTP/1.1 400 Bad Request", "Not found"},
      {"/q", "HTTP/1.1 400 Bad Request", "Not found"},
      {"/HELLO", "HTTP/1.1 400 Bad Request", "Not found"},
      {"/empty", "HTTP/1.1 400 Bad Request", "Not found"},
      {"/throw", "HTTP/1.1 500 Internal Server Error", "Internal error\n"},
      {"/hello", "HTTP/1.1 200 OK", "hello\n"},
  };
  // One curl, one kept-alive connection: a 400 and a throwing handler leave the session serving.
  std::vector<std::string> argv{"/usr/bin/curl", "-s", "-i", "--max-time", "10", "-w", "::END::"};
  // The URLs go out in table order, so reply i belongs to case i.
  for (auto &c : cases) argv.push_back("http://127.0.0.1:" + port + c.target);
  // The child inherits the captured stderr as well; curl's -s keeps its progress output out of the
  // text checked below.
  testing::internal::CaptureStderr();
  // The second argument only selects the constructor that takes a complete command line instead of
  // a Python script.
  PyPeer curl(argv, 0);
  ASSERT_EQ(curl.finish(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  auto resps = splitResponses(curl.output());
  // Stops the test on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(resps.size(), std::size(cases)) << curl.output();
  for (size_t i = 0; i < resps.size(); i++) {
    SCOPED_TRACE(cases[i].target);
    EXPECT_EQ(resps[i].substr(0, resps[i].find("\r\n")), cases[i].status);
    size_t bodyAt = resps[i].find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    EXPECT_EQ(resps[i].substr(bodyAt + 4), cases[i].body);
    // The built-in reply differs from the handlers' replies in its type, text/html; 9 is the
    // length of "Not found".
    if (cases[i].body == "Not found") {
      EXPECT_NE(resps[i].find("Content-Type: text/html\r\n"), std::string::npos) << resps[i];
      EXPECT_NE(resps[i].find("Content-Length: 9\r\n"), std::string::npos) << resps[i];
    }
  }
  // All nine requests went through one session, so neither the 400s nor the 500 cost the
  // connection.
  EXPECT_EQ(sessions.size(), 1u);
  // Query values are masked in the log.
  EXPECT_NE(err.find(": request GET /q?x=***"), std::string::npos) << err;
  EXPECT_NE(err.find(": no uri /q?x=***"), std::string::npos) << err;
  EXPECT_EQ(err.find("x=2"), std::string::npos) << err;
  EXPECT_NE(err.find(": handler for /throw: handler broke"), std::string::npos) << err;
  ASSERT_TRUE(runUntil([&] { return allSessionsGone(); }));
}

// The 400 reply copies the request's version and keep-alive.
TEST_F(RouterTest, NotFoundCopiesVersionAndKeepAlive)
{
  // A Connection field is expected only where the outcome differs from the version's default.
  // HTTP/1.0 closes by default, so plain -0 gets none and a kept connection has to be announced;
  // HTTP/1.1 stays open by default, so closing has to be.
  struct Case {
    std::vector<std::string> flags;
    std::string status, connection;
  } cases[] = {
      {{"-0"}, "HTTP/1.0 400 Bad Request", ""},
      {{"-0", "-H", "Connection: keep-alive"}, "HTTP/1.0 400 Bad Request", "Connection: keep-alive"},
      {{"-H", "Connection: close"}, "HTTP/1.1 400 Bad Request", "Connection: close"},
  };
  for (auto &c : cases) {
    std::vector<std::string> argv{"/usr/bin/curl", "-s", "-i", "--max-time", "10"};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    argv.push_back("http://127.0.0.1:" + port + "/nowhere");
    PyPeer curl(argv, 0);
    ASSERT_EQ(curl.finish(), 0);
    std::string out = curl.output();
    EXPECT_EQ(out.substr(0, out.find("\r\n")), c.status);
    // An empty expectation means that the field is absent. Searching for it plus a line break
    // would match any reply.
    if (c.connection.empty()) {
      EXPECT_EQ(out.find("Connection:"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(c.connection + "\r\n"), std::string::npos) << out;
    }
  }
}

TEST_F(RouterTest, PythonClientKeepsOneConnectionAlive)
{
  PyPeer py(peerScript("http_peer.py"), {"client", port});
  ASSERT_EQ(py.finish(), 0) << py.output();
  // The blank lines arise because the body "hello\n" brings its own line break before the one that
  // ends the peer's output line.
  EXPECT_EQ(py.output(), "GET 200 text/plain None hello\n\nGET 200 text/plain None hello\n\nPOST 200 100000\n");
  EXPECT_EQ(sessions.size(), 1u);
}

// Requests sent at once while a 4 MB reply is still being written: the replies come back whole,
// in request order, and the sending side is shut down only after the last one.
TEST_F(RouterTest, PipelinedRequestsAreAnsweredInOrderOneWriteAtATime)
{
  PyPeer py(peerScript("http_peer.py"), {"pipeline", port, "/big", "/hello", "/missing", "/big", "/hello"});
  ASSERT_EQ(py.finish(), 0) << py.output();
  auto lines = py.lines;
  // One EOF line, five replies and the LEFT line.
  ASSERT_EQ(lines.size(), 7u) << py.output();
  EXPECT_EQ(lines[0], "EOF");
  // rfind with position 0 tests for a prefix; the rest of the line is left open here and compared
  // between the two /big replies below.
  EXPECT_EQ(lines[1].rfind("RESP /big 200 4194304 ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("RESP /hello 200 6 ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("RESP /missing 400 9 ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], lines[1]);
  EXPECT_EQ(lines[5], lines[2]);
  EXPECT_EQ(lines[6], "LEFT 0");
  ASSERT_TRUE(runUntil([&] { return allSessionsGone(); }));
}

// Upgrade requests go to the websocket table only when they are real upgrades for a target there.
TEST_F(RouterTest, UpgradesAreHandedOverOnlyWhenTheyQualify)
{
  // The request is passed in hex so that its line breaks and blanks travel as one plain
  // command-line argument.
  auto upgrade = [](std::string target, std::string version, std::string conn, std::string up) {
    std::string r = "GET " + target + " HTTP/" + version + "\r\nHost: x\r\nConnection: " + conn + "\r\nUpgrade: " + up +
                    "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::string hex;
    char b[3];
    // Unsigned, because a negative char would be widened to ffffffxx and cut to the wrong two
    // digits; b has room for two digits and the terminating null.
    for (unsigned char ch : r) {
      snprintf(b, sizeof b, "%02x", ch);
      hex += b;
    }
    return hex;
  };
  // An upgrade that does not qualify is treated as an ordinary request: /ws has no HTTP handler,
  // so its refused upgrades get 400, while /both is answered 200 by its HTTP handler.
  struct Case {
    std::string name, hex, status;
    bool handedOver;
  } cases[] = {
      {"upgrade", upgrade("/ws", "1.1", "Upgrade", "websocket"), "HTTP/1.1 101 Switching Protocols", true},
      {"tokens in any case", upgrade("/ws", "1.1", "keep-alive, UPGRADE", "WebSocket"), "HTTP/1.1 101 Switching Protocols", true},
      {"HTTP/1.0", upgrade("/ws", "1.0", "Upgrade", "websocket"), "HTTP/1.0 400 Bad Request", false},
      {"no upgrade token", upgrade("/ws", "1.1", "keep-alive", "websocket"), "HTTP/1.1 400 Bad Request", false},
      {"HTTP handler only", upgrade("/both", "1.1", "Upgrade", "websocket"), "HTTP/1.1 200 OK", false},
      {"no handler", upgrade("/none", "1.1", "Upgrade", "websocket"), "HTTP/1.1 400 Bad Request", false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The list keeps the ends of earlier cases, so only the growth counts.
    size_t before = wsEnds.size();
    PyPeer py(peerScript("http_peer.py"), {"head", port, c.hex});
    EXPECT_EQ(py.waitLine("H "), c.status);
    EXPECT_EQ(wsEnds.size(), before + (c.handedOver ? 1 : 0));
    if (c.handedOver) {
      EXPECT_EQ(py.waitLine("H Server: "), "Plenvik Server 1.1") << py.output();
      wsEnds.back()->stop();
    }
    py.finish();
  }
}

TEST_F(RouterTest, WebsocketClientThroughTheRouterIsEchoed)
{
  PyPeer py(peerScript("ws_peer.py"), {"client", port, "/ws", "200"});
  ASSERT_EQ(py.finish(), 0) << py.output();
  // The child has already exited; waitLine finds the line among those collected by finish().
  EXPECT_EQ(py.waitLine("SERVER "), "Plenvik Server 1.1");
  EXPECT_TRUE(py.hasLine("OK 200"));
  ASSERT_EQ(wsEnds.size(), 1u);
  // Only the start is compared, since the client's port differs from run to run.
  EXPECT_EQ(wsEnds[0]->label.rfind("AsyncWebsocket from 127.0.0.1:", 0), 0u);
  // The session let go of the connection when it handed it over.
  EXPECT_TRUE(runUntil([&] { return allSessionsGone(); }));
}

// Every request that cannot be read is answered 4xx with "Connection: close" and ends its own
// connection; the server goes on serving the others.
TEST_F(RouterTest, BadRequestsAreAnsweredAndEndOnlyTheirConnection)
{
  // A valid one-byte chunk comes first, so the tail meets a reader that is already inside the
  // body.
  auto chunked = [](std::string const &tail) {
    return "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n" + tail;
  };
  // An empty log marks the one good request. The chunk size 100001 is hex for 1048577, the same
  // size as in the Content-Length case, and is refused on the size line alone, as no data follows.
  // The cases of 200000 bytes never end their line, so the limit has to act on what has arrived
  // instead of waiting for a line break.
  struct Case {
    std::string name, request, status, log;
  } cases[] = {
      {"head over its limit", "GET /hello HTTP/1.1\r\nX: " + std::string(9000, 'h') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "header limit exceeded"},
      {"body over its limit", "POST /echo HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n" + std::string(1048577, 'b'),
       "HTTP/1.1 413 Payload Too Large", "body limit exceeded"},
      {"chunked body over its limit", chunked("100001\r\n"), "HTTP/1.1 413 Payload Too Large", "body limit exceeded"},
      {"malformed field", "GET /hello HTTP/1.1\r\nBad Header\r\n\r\n", "HTTP/1.1 400 Bad Request", ": bad"},
      {"bad method", "G\x01T /hello HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", ": bad method"},
      {"bad version", "GET /hello HTTP/9.x\r\n\r\n", "HTTP/1.1 400 Bad Request", ": bad version"},
      {"bad chunk size", chunked("zz\r\n"), "HTTP/1.1 400 Bad Request", ": bad chunk"},
      // The fields container holds at most 64 KiB per field and throws beyond: trailers are held to
      // the head's limit instead.
      {"trailer field of 65534 bytes", chunked("0\r\nX-T: " + std::string(65534, 'v') + "\r\n\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large", "header limit exceeded"},
      {"trailer field of 65533 bytes", chunked("0\r\nX-T: " + std::string(65533, 'v') + "\r\n\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large", "header limit exceeded"},
      {"trailer field of 9000 bytes", chunked("0\r\nX-T: " + std::string(9000, 'v') + "\r\n\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large", "header limit exceeded"},
      {"trailer without its end", chunked("0\r\nX-T: v\r\n" + std::string(200000, 'v')),
       "HTTP/1.1 431 Request Header Fields Too Large", "header limit exceeded"},
      {"chunk line without its end", chunked("1;" + std::string(200000, 'e')),
       "HTTP/1.1 431 Request Header Fields Too Large", "header limit exceeded"},
      {"ended within the head", "GET /hello HTTP/1.1\r\nHost:", "HTTP/1.1 400 Bad Request",
       "the peer ended its side within a request"},
      {"a good trailer", chunked("0\r\nX-T: " + std::string(100, 'v') + "\r\n\r\n"), "HTTP/1.1 200 OK", ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    // A request of over a megabyte is too long for a command-line argument on Linux, so the peer
    // gets a path. Each case overwrites the same file, which is closed, and so flushed, before the
    // peer starts.
    std::string path = testing::TempDir() + "pk_http_request";
    {
      FILE *f = fopen(path.c_str(), "wb");
      ASSERT_TRUE(f);
      fwrite(c.request.data(), 1, c.request.size(), f);
      fclose(f);
    }
    // The peer ends its sending side after the request: a good one is answered and its session ends too.
    PyPeer py(peerScript("http_peer.py"), {"raw-end", port, "@" + path});
    EXPECT_EQ(py.finish(), 0) << py.output();
    // Waiting for the session to end first brings everything it logs into the capture.
    ASSERT_TRUE(runUntil([&] { return allSessionsGone(); }));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(py.waitLine("H "), c.status) << py.output();
    EXPECT_TRUE(py.hasLine("EOF")) << py.output();
    if (!c.log.empty()) {
      EXPECT_TRUE(py.hasLine("H Connection: close")) << py.output();
      EXPECT_NE(err.find(c.log), std::string::npos) << err;
      // "HTTP/1.1 " is 9 characters long, so substr(9, 3) of "HTTP/1.1 431 Request..." is "431".
      EXPECT_NE(err.find("; answered " + c.status.substr(9, 3) + " and closing"), std::string::npos) << err;
    }
  }
  PyPeer curl({"/usr/bin/curl", "-s", "--max-time", "10", "http://127.0.0.1:" + port + "/hello"}, 0);
  ASSERT_EQ(curl.finish(), 0);
  EXPECT_EQ(curl.output(), "hello\n");
}

// The reader alone, as the fuzz target drives it: byte by byte gives the same request as all at once.
TEST(HttpRequestReader, ReadsARequestInAnyPieces)
{
  std::string text = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nX-Sum: 5\r\n\r\n";
  // The whole text in one piece, then single bytes, then pieces of 7, which split lines and chunks
  // at varying places.
  for (size_t piece : {text.size(), size_t(1), size_t(7)}) {
    SCOPED_TRACE(piece);
    HttpRequestReader r;
    // Bytes the reader has not consumed yet. put() returns how many it took, which can be fewer
    // than it was given, so the rest is offered again together with the next piece.
    std::string pending;
    boost::system::error_code ec;
    for (size_t at = 0; at < text.size() && !r.done(); at += piece) {
      pending += text.substr(at, piece);
      size_t used = 0;
      // One call may stop before the end of what it was given, so put() is repeated until it takes
      // nothing, reports an error, finishes or has used up the text.
      do {
        size_t n = r.put(std::string_view(pending).substr(used), ec);
        used += n;
        if (n == 0 || ec) break;
      } while (!r.done() && used < pending.size());
      pending.erase(0, used);
      // need_more only says that the piece ended too early; any other error fails the test.
      if (ec == http::error::need_more) ec = {};
      ASSERT_FALSE(ec) << ec.message();
    }
    ASSERT_TRUE(r.done());
    auto req = r.release();
    // The chunks "abc" and "de" are joined without their size lines or the extension, and the
    // trailer field is found among the request's fields.
    EXPECT_EQ(req.body(), "abcde");
    EXPECT_EQ(req["X-Sum"], "5");
  }
  struct Status {
    boost::system::error_code ec;
    unsigned status;
  } statuses[] = {{http::error::header_limit, 431}, {http::error::body_limit, 413},
                  {boost::beast::error::timeout, 408}, {http::error::bad_field, 400}};
  for (auto const &s : statuses) EXPECT_EQ(unsigned(httpStatusOf(s.ec)), s.status) << s.ec.message();
}

// A parameter without "=" is masked whole, since it may itself be the secret. An empty value still
// becomes ***, an empty parameter stays empty, and only the first "=" ends a name: "b==x" gives
// "b=***".
TEST(HttpLog, QueryValuesAreMasked)
{
  struct Case {
    char const *target, *shown;
  } cases[] = {
      {"/plenvik-robot", "/plenvik-robot"},
      {"/p?token=s3cret", "/p?token=***"},
      {"/p?a=1&token=s3cret&b", "/p?a=***&token=***&***"},
      {"/p?s3cret", "/p?***"},
      {"/p?", "/p?"},
      {"/p?a=&&b==x", "/p?a=***&&b=***"},
  };
  for (auto const &c : cases) EXPECT_EQ(maskedTarget(c.target), c.shown) << c.target;
}

// A non-blocking client socket connected to 127.0.0.1:port.
int rawClient(std::string const &port)
{
  int c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(std::stoi(port)));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  // Set after connect, which can therefore block; on loopback the kernel completes the handshake
  // from the listen queue, without the event loop running. The caller closes the descriptor.
  fcntl(c, F_SETFL, O_NONBLOCK);
  return c;
}

// Appends what has arrived on fd to got; true once the server has ended the connection.
bool readEnded(int fd, std::string &got)
{
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      got.append(buf, size_t(n));
      continue;
    }
    // Zero is an orderly end, and an error such as a reset counts as an end too; EAGAIN means the
    // connection is open with nothing to read now. Bytes that came before the end are already in
    // got.
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

// Connections that send nothing are closed after the idle time-out; one that trickles its request
// gets 408 once the request time-out has passed since its first byte; one in steady use stays.
TEST_F(RouterTest, SilentAndTricklingConnectionsTimeOut)
{
  using namespace std::chrono_literals;
  // The idle time-out is the shorter one, so the trickling client must outlive it and be ended by
  // the request time-out.
  handlers->idleTimeout = 1000ms;
  handlers->requestTimeout = 1500ms;
  testing::internal::CaptureStderr();
  std::vector<int> silent;
  for (int i = 0; i < 20; i++) silent.push_back(rawClient(port));
  int trickle = rawClient(port), busy = rawClient(port);
  // 238 bytes without the blank line that ends a head. At one byte per 0.2 s about 20 of them go
  // out in the 4 s loop, so the request stays incomplete.
  std::string slow = "GET /hello HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(200, 's');
  std::string request = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  // -1 stands for a connection that is still open.
  std::vector<double> silentEnd(silent.size(), -1);
  double trickleEnd = -1;
  std::string trickleGot, busyGot, ignored;
  size_t slowSent = 0;
  int busySent = 0;
  double t0 = realtime(), lastBusy = 0;
  for (double t = 0; t < 4.0; t = realtime() - t0) {
    // Byte k is due at 0.2 * k seconds, measured on the clock, so slow passes do not stretch the
    // schedule. MSG_NOSIGNAL turns a send on a closed connection into an error instead of a
    // SIGPIPE that would kill the test.
    if (slowSent < slow.size() && t >= 0.2 * double(slowSent) && trickleEnd < 0)
      send(trickle, &slow[slowSent++], 1, MSG_NOSIGNAL);
    if (t >= 0.2 * busySent) {
      send(busy, request.data(), request.size(), MSG_NOSIGNAL);
      busySent++;
      lastBusy = realtime();
    }
    // The sessions' reads, writes and timers run here; the sockets are looked at right afterwards,
    // so an end is noted within about one pass.
    runFor(0.02);
    for (size_t i = 0; i < silent.size(); i++)
      if (silentEnd[i] < 0 && readEnded(silent[i], ignored)) silentEnd[i] = realtime() - t0;
    if (trickleEnd < 0 && readEnded(trickle, trickleGot)) trickleEnd = realtime() - t0;
    // The loop lasts 4 s, well beyond both time-outs, so neither may apply to a connection that
    // keeps completing requests.
    EXPECT_FALSE(readEnded(busy, busyGot)) << "at " << t;
  }
  // The lower bounds lie 0.1 s under the time-outs, the upper ones leave room for a slow machine.
  // A connection that never ended still holds -1 and fails the lower bound.
  for (double e : silentEnd) {
    EXPECT_GE(e, 0.9);
    EXPECT_LT(e, 3.0);
  }
  EXPECT_GE(trickleEnd, 1.4);
  EXPECT_LT(trickleEnd, 3.5);
  EXPECT_EQ(trickleGot.substr(0, trickleGot.find("\r\n")), "HTTP/1.1 408 Request Timeout") << trickleGot;
  size_t answers = 0;
  for (size_t at = 0; (at = busyGot.find("HTTP/1.1 200 OK", at)) != std::string::npos; at++) answers++;
  // One request every 0.2 s for 4 s makes about 20; 15 allows for slow passes.
  EXPECT_GE(answers, 15u);
  // Once the busy client falls silent, it is closed like the others.
  EXPECT_TRUE(runUntil([&] { return readEnded(busy, busyGot); }, 5));
  EXPECT_GE(realtime() - lastBusy, 0.9);
  // The client descriptors are still open here, so the sessions have to go without waiting for
  // their peers to close.
  ASSERT_TRUE(runUntil([&] { return allSessionsGone(); }));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(": idle for 1 s, closing"), std::string::npos) << err;
  EXPECT_NE(err.find(": request not complete 1.5 s after its first byte; answered 408 and closing"), std::string::npos)
      << err;
  for (int fd : silent) close(fd);
  close(trickle);
  close(busy);
}

// A peer that closes after its last reply: sending side shut down, session released, no log line.
TEST_F(RouterTest, PeerCloseReleasesTheSessionQuietly)
{
  testing::internal::CaptureStderr();
  PyPeer curl({"/usr/bin/curl", "-s", "--max-time", "10", "http://127.0.0.1:" + port + "/hello"}, 0);
  ASSERT_EQ(curl.finish(), 0);
  ASSERT_TRUE(runUntil([&] { return allSessionsGone(); }));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(curl.output(), "hello\n");
  EXPECT_EQ(err.find(": close:"), std::string::npos) << err;
  // Shows that the session did log into this capture; without it, an empty log would satisfy the
  // check above.
  EXPECT_NE(err.find("HttpSession from 127.0.0.1:"), std::string::npos) << err;
}

TEST_F(RouterTest, SessionOnResetConnectionReportsInsteadOfThrowing)
{
  // Made outside the listener, so it is not in the fixture's list and is watched through its own
  // weak pointer. With the peer already gone, the label has no address to show.
  auto sess = std::make_shared<HttpSession>(acceptedThenReset(), handlers);
  std::weak_ptr<HttpSession> w = sess;
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(sess->onServerConnect());
  EXPECT_EQ(sess->label, "HttpSession from unknown peer");
  // Drops the test's own reference, without which the weak pointer could never expire.
  sess.reset();
  ASSERT_TRUE(runUntil([&] { return w.expired(); }));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("HttpSession from unknown peer: "), std::string::npos) << err;
}

}  // namespace
