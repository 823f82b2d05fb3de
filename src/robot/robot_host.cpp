/*
 * Opens two listening ports and turns each accepted socket into an HTTP session, whose upgrade
 * request picks a channel by its path. start() settles the token first, then builds the handlers,
 * then listens, so the token check is in place before a connection is taken. A request without a
 * valid token gets a 401 through refuse(); an admitted one becomes a SimRobotServer or a
 * BlobServer, which receives its limits before the upgrade goes on. The totals of held files and
 * incoming bytes are shared between connections.
 */
#include "robot/robot_host.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/write.hpp>
#include <cereal/types/string.hpp>
#include <sstream>

#include "base/log.h"
#include "link/link_auth.h"
#include "link/link_proto.h"
#include "link/sim_fetcher_client.h"
#include "link/sim_robot_client.h"
#include "remote/async_tcp_listener.h"
#include "remote/http_session.h"
#include "remote/net_text.h"
#include "robot/sim_robot_server.h"

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// Answers an upgrade that presented no valid token with 401, then closes.
void refuse(tcp::socket &&socket, unsigned version)
{
  // Stream and response must live until the asynchronous write ends, so they share one heap object
  // that the completion handler holds.
  struct Refusal {
    boost::beast::tcp_stream stream;
    http::response<http::string_body> res;
    explicit Refusal(tcp::socket &&s) : stream(std::move(s)) {}
  };
  auto r = std::make_shared<Refusal>(std::move(socket));
  r->res = http::response<http::string_body>(http::status::unauthorized, version);
  r->res.set(http::field::server, "Plenvik Server 1.1");
  r->res.set(http::field::content_type, "text/plain");
  r->res.set(http::field::www_authenticate, "Bearer");
  r->res.keep_alive(false);
  r->res.body() = "A valid token is needed\n";
  // Derives the length from the body, so it comes after the body is filled in.
  r->res.prepare_payload();
  // Bounds the write, so a peer that does not read cannot hold the socket open.
  r->stream.expires_after(std::chrono::seconds(5));
  http::async_write(r->stream, r->res, [r](boost::system::error_code, size_t) {
    boost::system::error_code ignored;
    r->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    r->stream.close();
  });
}

} // namespace

bool isLoopbackHost(std::string const &host)
{
  if (host == "localhost") return true;
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(host, ec);
  return !ec && a.is_loopback();
}

BlobServer::BlobServer(tcp::socket &&socket) : AsyncWebsocket(std::move(socket))
{
  label = "BlobServer";
}

void BlobServer::onRxRefused(std::string const &text)
{
  txCereal(code(RemoteProtoCmd::log), text);
}

void BlobServer::onRx(cereal::BinaryInputArchive &archive)
{
  LinkIn in(archive);
  int32_t cmd = in.i32();
  switch (RemoteProtoCmd(cmd)) {
    case RemoteProtoCmd::log: SyncLogger() << label << ": " << escapeForLog(in.string(1'000'000)); return;
    case RemoteProtoCmd::fetchBlob: {
      BlobRef ref = in.blobRef();
      Blob bytes;
      std::string why;
      // The size the peer names is checked before the read; when it is too large, why stays empty
      // and the fallback text below is logged. A result that is neither ok nor refused gets the
      // failure answer without a log line.
      ChunkRead got = ref.size <= linkBlobMax ? readBlobForPeer(ref, bytes, why) : ChunkRead::refused;
      if (got == ChunkRead::ok) return txCereal(code(RemoteProtoCmd::fetchBlobOk), ref, bytes);
      if (got == ChunkRead::refused) {
        std::ostringstream printed;
        printed << ref;
        SyncLogger() << label << ": fetchBlob " << printed.str() << ": "
                     << escapeForLog(why.empty() ? "beyond the largest blob sent" : why);
      }
      return txCereal(code(RemoteProtoCmd::fetchBlobFail), ref);
    }
    case RemoteProtoCmd::fetchBlobFile: {
      uint64_t id = in.u64();
      Blob bytes;
      std::string why;
      ChunkRead got = readChunkFileForPeer(id, fileMax, bytes, why);
      if (got == ChunkRead::ok) return txCereal(code(RemoteProtoCmd::fetchBlobFileOk), id, bytes);
      if (got == ChunkRead::refused) SyncLogger() << label << ": fetchBlobFile " << escapeForLog(why);
      // The id goes back so that the peer can tell which request failed.
      return txCereal(code(RemoteProtoCmd::fetchBlobFileFail), id);
    }
    case RemoteProtoCmd::record: {
      RemoteCameraConfig c = in.cameraConfig();
      std::ostringstream printed;
      printed << c;
      SyncLogger() << label << ": record " << escapeForLog(printed.str()) << ": this host spools no cameras";
      txCereal(code(RemoteProtoCmd::log), std::string("this host spools no cameras"));
      return;
    }
    default: SyncLogger() << label << ": unknown cmd " << cmd; return;
  }
}

RobotHost::RobotHost(RobotHostOptions options_) : options(std::move(options_)) {}

RobotHost::~RobotHost()
{
  stop();
}

bool RobotHost::admits(AsyncWebsocket::request const &req) const
{
  if (token.empty()) return true;
  // A missing field becomes an empty value and goes through the same comparison.
  auto it = req.find(linkTokenField);
  std::string_view value = it == req.end() ? std::string_view() : std::string_view(it->value());
  return tokenMatches(presentedToken(value), token);
}

std::optional<std::string> RobotHost::start()
{
  if (!options.tokenFile.empty()) {
    std::string err;
    auto t = readTokenFile(options.tokenFile, err);
    // An unusable token file stops the start: going on with an empty token would make admits()
    // accept every request.
    if (!t) return "token file " + err;
    token = *t;
  }
  else if (!isLoopbackHost(options.listenHost)) {
    return "listening on " + options.listenHost +
           " needs a token file (--token-file): anyone who reaches the port could drive the robot";
  }
  handlers = std::make_shared<HttpHandlers>();
  handlers->idleTimeout = options.idleTimeout;
  handlers->requestTimeout = options.requestTimeout;
  handlers->log.label = "robot host";
  filesTotal = std::make_shared<DataFilesTotal>();
  filesTotal->max = options.totalFilesMax;
  rxTotal = std::make_shared<RxTotal>();
  rxTotal->max = options.rxTotalMax;
  handlers->bodyMax = options.requestBodyMax;
  // Wraps a channel's maker so that no server object is built before the token is checked. The
  // wrapper runs later, once per upgrade request, and uses this, so the host must outlive that
  // use.
  auto guard = [this](char const *what, auto make) {
    return [this, what, make](tcp::socket &&s, AsyncWebsocket::request &req) {
      std::string peer = peerText(s);
      if (!admits(req)) {
        refused++;
        handlers->log.line() << "robot host: refused " << what << " connection from " << peer << ": no valid token";
        return refuse(std::move(s), req.version());
      }
      make(std::move(s), req);
    };
  };
  // Both listeners share this table, so either path is answered on either port.
  handlers->websocketHandlers[robotChannelPath] =
      guard("robot", [this](tcp::socket &&s, AsyncWebsocket::request &req) {
        auto srv = std::make_shared<SimRobotServer>(std::move(s));
        srv->forwardLogs = options.forwardLogs;
        srv->verbose = options.verbose;
        srv->filesMax = options.clientFilesMax;
        srv->filesTotal = filesTotal;
        srv->rxTotal = rxTotal;
        srv->setServerIdleTimeout(options.linkIdleTimeout);
        // Counts admitted robot connections, whether or not a run is later started on them.
        runs++;
        // Comes last, because messages may arrive from here on and must meet the limits set above.
        srv->onWebsocketUpgrade(req);
      });
  handlers->websocketHandlers[blobChannelPath] = guard("blob", [this](tcp::socket &&s, AsyncWebsocket::request &req) {
    auto srv = std::make_shared<BlobServer>(std::move(s));
    srv->fileMax = options.blobFileMax;
    srv->rxTotal = rxTotal;
    srv->setServerIdleTimeout(options.linkIdleTimeout);
    srv->onWebsocketUpgrade(req);
  });
  auto accept = [h = handlers](tcp::socket &&s, AsyncTcpListener *) {
    auto session = std::make_shared<HttpSession>(std::move(s), h);
    session->onServerConnect();
  };
  robotListener = std::make_shared<AsyncTcpListener>(accept);
  if (robotListener->startTcpListener(options.listenHost, options.robotPort) != 0)
    return "cannot listen on " + options.listenHost + ":" + options.robotPort;
  blobListener = std::make_shared<AsyncTcpListener>(accept);
  if (blobListener->startTcpListener(options.listenHost, options.blobPort) != 0)
    return "cannot listen on " + options.listenHost + ":" + options.blobPort;
  return std::nullopt;
}

void RobotHost::stop()
{
  for (auto *l : {&robotListener, &blobListener}) {
    // A listener that is absent, before start() or after an earlier stop(), is skipped, so the
    // destructor can call this again. Sessions already accepted are not closed here.
    if (!*l) continue;
    (*l)->stopAccepting = true;
    boost::system::error_code ignored;
    (*l)->acceptor.close(ignored);
    l->reset();
  }
}

unsigned short RobotHost::robotPortBound() const
{
  // 0 when there is no listener, as before start() or after stop().
  return robotListener ? robotListener->localPort() : 0;
}

unsigned short RobotHost::blobPortBound() const
{
  return blobListener ? blobListener->localPort() : 0;
}
