#pragma once
// The robot host: listens on the robot channel and the blob channel, checks each connection's token,
// and hands robot connections to a SimRobotServer each and blob connections to a BlobServer each.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "link/link_proto.h"
#include "remote/async_websocket.h"

struct AsyncTcpListener;
struct DataFilesTotal;
struct HttpHandlers;

// The host's settings.
struct RobotHostOptions {
  // The address listened on; anything but loopback needs a token file.
  std::string listenHost = "127.0.0.1";
  std::string robotPort = "6912";
  std::string blobPort = "6914";
  // The file holding the token every client must present; empty: none asked (loopback only).
  std::string tokenFile;
  // Forward the window log lines of a run to its client.
  bool forwardLogs = true;
  int32_t verbose = 0;
  // A connection that has not asked for its channel (no request begun, no answer sent) this long is closed.
  std::chrono::milliseconds idleTimeout{30'000};
  // The opening request must have arrived this long after its first byte, else it is answered 408.
  std::chrono::milliseconds requestTimeout{10'000};
  // A channel's peer that answers nothing (pings included) this long is dropped.
  std::chrono::milliseconds linkIdleTimeout = AsyncWebsocket::serverIdleTimeout;
  // Most bytes of data files one client's connection may hold on this host.
  uint64_t clientFilesMax = uint64_t(1) << 30;
  // Most bytes of data files all clients together may hold on this host.
  uint64_t totalFilesMax = uint64_t(2) << 30;
  // Largest chunk file the blob channel sends whole.
  uint64_t blobFileMax = linkBlobMax;
  // Most bytes of incoming messages all channels together may hold while the messages arrive.
  uint64_t rxTotalMax = uint64_t(1) << 30;
  // Most bytes of an opening request's body, read before its token is checked.
  uint64_t requestBodyMax = 16 << 10;
};

// Serves blobs and whole chunk files of this host's blob store over the blob channel.
struct BlobServer : AsyncWebsocket {
  // Largest chunk file sent whole; a larger one is refused before it is read.
  uint64_t fileMax = linkBlobMax;

  explicit BlobServer(boost::asio::ip::tcp::socket &&socket);
  void onRx(cereal::BinaryInputArchive &ar) override;
  void onRxRefused(std::string const &text) override;
};

struct RobotHost {
  RobotHostOptions options;
  // The token clients must present; empty when none is asked.
  std::string token;
  std::shared_ptr<HttpHandlers> handlers;
  std::shared_ptr<AsyncTcpListener> robotListener, blobListener;
  // The data files all robot connections hold.
  std::shared_ptr<DataFilesTotal> filesTotal;
  // The incoming messages all channels hold while they arrive.
  std::shared_ptr<RxTotal> rxTotal;
  // Connections refused for want of a valid token.
  uint64_t refused = 0;
  // Runs started.
  uint64_t runs = 0;

  explicit RobotHost(RobotHostOptions options);
  ~RobotHost();

  // Reads the token and starts both listeners; the reason when it cannot (a non-loopback address
  // without a token file, a token file that cannot be used, an address that does not bind).
  std::optional<std::string> start();
  // Stops accepting.
  void stop();
  // The ports actually bound.
  unsigned short robotPortBound() const;
  unsigned short blobPortBound() const;
  // True when the request presents the host's token (always, when none is asked).
  bool admits(AsyncWebsocket::request const &req) const;
};

// True when host is a loopback address (127.0.0.0/8, ::1) or "localhost".
bool isLoopbackHost(std::string const &host);
