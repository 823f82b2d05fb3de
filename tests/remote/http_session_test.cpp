#include <gtest/gtest.h>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include "net_harness.h"
#include "remote/http_session.h"
#include "test_ends.h"

namespace {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

std::shared_ptr<HttpHandlers::response> textReply(HttpHandlers::request &req, std::string body)
{
  auto res = std::make_shared<HttpHandlers::response>(http::status::ok, req.version());
  res->set(http::field::content_type, "text/plain");
  res->body() = std::move(body);
  return res;
}

// A router on 127.0.0.1 with a few targets; every session it made is kept as a weak pointer.
struct RouterTest : testing::Test {
  std::shared_ptr<HttpHandlers> handlers = std::make_shared<HttpHandlers>();
  std::shared_ptr<AsyncTcpListener> listener;
  std::vector<std::weak_ptr<HttpSession>> sessions;
  std::vector<std::shared_ptr<EchoEnd>> wsEnds;
  std::string bigBody;
  std::string port;

  void SetUp() override
  {
    for (int i = 0; i < (4 << 20); i++) bigBody.push_back(char('a' + i % 26));
    handlers->httpHandlers["/hello"] = [](auto &req) { return textReply(req, "hello\n"); };
    handlers->httpHandlers["/big"] = [this](auto &req) { return textReply(req, bigBody); };
    handlers->httpHandlers["/q?x=1"] = [](auto &req) { return textReply(req, "query\n"); };
    handlers->httpHandlers["/echo"] = [](auto &req) { return textReply(req, req.body()); };
    handlers->httpHandlers["/both"] = [](auto &req) { return textReply(req, "plain\n"); };
    handlers->httpHandlers["/empty"] = nullptr;
    handlers->httpHandlers["/throw"] = [](auto &) -> std::shared_ptr<HttpHandlers::response> {
      throw std::runtime_error("handler broke");
    };
    handlers->websocketHandlers["/ws"] = [this](tcp::socket &&s, HttpHandlers::request &req) {
      auto e = std::make_shared<EchoEnd>(std::move(s));
      wsEnds.push_back(e);
      e->onWebsocketUpgrade(req);
    };
    listener = mkListener([this](tcp::socket &&s, AsyncTcpListener *) {
      auto sess = std::make_shared<HttpSession>(std::move(s), handlers);
      sessions.push_back(sess);
      sess->onServerConnect();
    });
    port = std::to_string(listener->localPort());
  }
  void TearDown() override
  {
    listener->acceptor.close();
    for (auto &e : wsEnds) e->stop();
    runFor(0.1);
  }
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
    pos = end + 7;
  }
  return out;
}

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
  for (auto &c : cases) argv.push_back("http://127.0.0.1:" + port + c.target);
  testing::internal::CaptureStderr();
  PyPeer curl(argv, 0);
  ASSERT_EQ(curl.finish(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  auto resps = splitResponses(curl.output());
  ASSERT_EQ(resps.size(), std::size(cases)) << curl.output();
  for (size_t i = 0; i < resps.size(); i++) {
    SCOPED_TRACE(cases[i].target);
    EXPECT_EQ(resps[i].substr(0, resps[i].find("\r\n")), cases[i].status);
    size_t bodyAt = resps[i].find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    EXPECT_EQ(resps[i].substr(bodyAt + 4), cases[i].body);
    if (cases[i].body == "Not found") {
      EXPECT_NE(resps[i].find("Content-Type: text/html\r\n"), std::string::npos) << resps[i];
      EXPECT_NE(resps[i].find("Content-Length: 9\r\n"), std::string::npos) << resps[i];
    }
  }
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_NE(err.find(": request GET /q?x=2"), std::string::npos) << err;
  EXPECT_NE(err.find(": no uri /q?x=2"), std::string::npos) << err;
  EXPECT_NE(err.find(": handler for /throw: handler broke"), std::string::npos) << err;
  ASSERT_TRUE(runUntil([&] { return allSessionsGone(); }));
}

// The 400 reply copies the request's version and keep-alive.
TEST_F(RouterTest, NotFoundCopiesVersionAndKeepAlive)
{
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
  ASSERT_EQ(lines.size(), 7u) << py.output();
  EXPECT_EQ(lines[0], "EOF");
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
  auto upgrade = [](std::string target, std::string version, std::string conn, std::string up) {
    std::string r = "GET " + target + " HTTP/" + version + "\r\nHost: x\r\nConnection: " + conn + "\r\nUpgrade: " + up +
                    "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::string hex;
    char b[3];
    for (unsigned char ch : r) {
      snprintf(b, sizeof b, "%02x", ch);
      hex += b;
    }
    return hex;
  };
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
  EXPECT_EQ(py.waitLine("SERVER "), "Plenvik Server 1.1");
  EXPECT_TRUE(py.hasLine("OK 200"));
  ASSERT_EQ(wsEnds.size(), 1u);
  EXPECT_EQ(wsEnds[0]->label.rfind("AsyncWebsocket from 127.0.0.1:", 0), 0u);
  // The session let go of the connection when it handed it over.
  EXPECT_TRUE(runUntil([&] { return allSessionsGone(); }));
}

// Requests over the parser's limits end the connection with no reply and a log line.
TEST_F(RouterTest, OversizedRequestsEndTheConnectionWithoutReply)
{
  struct Case {
    std::string name, request, log;
  } cases[] = {
      {"headers", "GET /hello HTTP/1.1\r\nX: " + std::string(9000, 'h') + "\r\n\r\n", "header limit exceeded"},
      {"body", "POST /echo HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n" + std::string(1048577, 'b'), "body limit exceeded"},
      {"malformed", "GET /hello HTTP/1.1\r\nBad Header\r\n\r\n", ": bad"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    std::string path = testing::TempDir() + "pk_http_request";
    {
      FILE *f = fopen(path.c_str(), "wb");
      ASSERT_TRUE(f);
      fwrite(c.request.data(), 1, c.request.size(), f);
      fclose(f);
    }
    PyPeer py(peerScript("http_peer.py"), {"raw", port, "@" + path});
    py.finish();
    ASSERT_TRUE(runUntil([&] { return allSessionsGone(); }));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(py.hasLine("GOT 0")) << py.output();
    EXPECT_NE(err.find(c.log), std::string::npos) << err;
  }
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
  EXPECT_NE(err.find("HttpSession from 127.0.0.1:"), std::string::npos) << err;
}

TEST_F(RouterTest, SessionOnResetConnectionReportsInsteadOfThrowing)
{
  auto sess = std::make_shared<HttpSession>(acceptedThenReset(), handlers);
  std::weak_ptr<HttpSession> w = sess;
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(sess->onServerConnect());
  EXPECT_EQ(sess->label, "HttpSession from unknown peer");
  sess.reset();
  ASSERT_TRUE(runUntil([&] { return w.expired(); }));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("HttpSession from unknown peer: "), std::string::npos) << err;
}

}  // namespace
