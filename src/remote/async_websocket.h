#pragma once
// One websocket end (client or server side) on the global event loop. Each message is one binary
// cereal archive; subclasses give the messages their meaning through onRx.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cereal/archives/binary.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remote/net_text.h"

// The stream under an RxArchive (constructed before the archive that reads it).
struct RxBytes {
  MemIStream in;
  RxBytes(char const *data, size_t size) : in(data, size) {}
};

// The archive onRx is given: cereal's binary archive over one whole received message, which also
// tells how many of its bytes are left, so that readers can check counts before allocating.
struct RxArchive : RxBytes, cereal::BinaryInputArchive {
  RxArchive(char const *data, size_t size) : RxBytes(data, size), cereal::BinaryInputArchive(in) {}
  // Bytes not read yet.
  size_t remaining() { return size_t(in.rdbuf()->in_avail()); }
};

// The receive storage of the ends that share it (the server ends of one host), and the most they may
// hold together. Event-loop thread only.
struct RxTotal {
  uint64_t held = 0;
  uint64_t max = uint64_t(1) << 30;
};

struct AsyncWebsocket : std::enable_shared_from_this<AsyncWebsocket> {
  using request = boost::beast::http::request<boost::beast::http::string_body>;

  // Largest incoming message of a server end; a client end keeps the library's 16 MiB.
  static constexpr size_t serverRxMax = 100'000'000;
  static constexpr size_t clientRxMax = 16'777'216;
  // Time-outs of a server end: its handshake and closing handshake, and how long it may hear nothing
  // from its peer (pinged after half of it; a live peer's pongs count).
  static constexpr std::chrono::milliseconds serverHandshakeTimeout{10'000};
  static constexpr std::chrono::milliseconds serverIdleTimeout{60'000};
  // Most bytes a server end queues for its peer before it stops reading the peer's messages.
  static constexpr uint64_t serverTxQueueMax = uint64_t(64) << 20;
  // Largest piece of a message handed to one write: what is left of the queue is known to this.
  static constexpr size_t txSliceMax = 1 << 20;

  // Back-off record of one server: time of the last failed attempt (0: none since the last
  // success) and how long after it the next attempt must wait.
  struct BoneRecord {
    double failTime = 0.0;
    double backoff = 0.0;
  };
  // Per server key (host ":" port), shared by every end of the process. Event-loop thread only.
  static std::map<std::string, BoneRecord> bonedServers;

  struct Impl;  // resolver, websocket stream and receive buffer

  std::string label = "AsyncWebsocket";
  std::unique_ptr<Impl> impl;
  std::deque<std::string> txQueue;
  // The bytes of txQueue not written yet (the front message may be partly written).
  uint64_t txQueuedBytes = 0;
  // While more than this is queued, the peer's next message is not read (a peer that asks and never
  // reads holds this and one answer more); reading goes on once half of it is left, and a peer that
  // takes nothing of the queue for the idle time-out is dropped. 0: no bound (client ends).
  uint64_t txQueueMax = 0;
  // Reading waits for the queue to shrink; it has waited before (said in the log once).
  bool rxPaused = false;
  bool rxPausedOnce = false;
  // The total this end's receive storage counts against; none: no total.
  std::shared_ptr<RxTotal> rxTotal;
  // This end's receive storage counted in rxTotal.
  uint64_t rxCounted = 0;
  bool stopRequested = false;
  bool txBusy = false;
  bool connected = false;
  bool failed = false;
  int32_t verbose = 0;
  // Extra header fields of the client's opening request (name, value); never logged.
  std::vector<std::pair<std::string, std::string>> requestFields;

  // A client end; nothing happens until startWebsocketClient.
  AsyncWebsocket();
  // A server end over an accepted socket.
  explicit AsyncWebsocket(boost::asio::ip::tcp::socket &&socket);
  virtual ~AsyncWebsocket();
  AsyncWebsocket(AsyncWebsocket const &) = delete;
  AsyncWebsocket &operator=(AsyncWebsocket const &) = delete;

  // Called once the client handshake has succeeded.
  virtual void onClientConnect() {}
  // Starts the server side, reading the upgrade request from the socket.
  virtual void onServerConnect();
  // Starts the server side with an upgrade request already read (by the HTTP session).
  virtual void onWebsocketUpgrade(request &req);
  // A failure that ends this end, with the error's message.
  virtual void onError(std::string_view message) { (void)message; }
  // One whole incoming message; an exception thrown here fails and closes this end.
  virtual void onRx(cereal::BinaryInputArchive &ar) { (void)ar; }
  // The stream ended (close, end of file, abort).
  virtual void onEof() {}
  // An incoming message was refused as its storage would pass the total; the end then closes
  // (1009) once what is queued, and what this queues to tell the peer, has been sent.
  virtual void onRxRefused(std::string const &text) { (void)text; }
  // Sends what is queued, then a normal close.
  virtual void stop();

  // Resolves (IPv4), connects to the first address, and does the websocket handshake.
  void startWebsocketClient(std::string const &host, std::string const &port, std::string const &path);

  // Sets the largest incoming message this end accepts.
  void setRxMax(size_t bytes);
  // Sets a server end's idle time-out (before its handshake starts).
  void setServerIdleTimeout(std::chrono::milliseconds idle);

  // Queues the text of `s` as one binary message; dropped once the end has failed.
  void txPkt(std::ostringstream &s);
  // Queues one message holding `args` in one binary archive.
  template <typename... Args>
  void txCereal(Args &&...args)
  {
    std::ostringstream s;
    {
      cereal::BinaryOutputArchive ar(s);
      ar(std::forward<Args>(args)...);
    }
    txPkt(s);
  }
  // Starts the next write, or the close once the queue is empty and stop was asked.
  void txFlush();
  // Arms one read of one whole message.
  void asyncRxForever();

  // Whether a new attempt on the server `key` is due.
  static bool shouldTryServer(std::string const &key);
  static void onServerSuccess(std::string const &key);
  static void onServerFail(std::string const &key);

private:
  void failStart(std::string const &key, boost::system::error_code const &ec);
  void onServerStarted(boost::system::error_code const &ec, char const *what);
  void failRx(std::string const &what);
  void rxSome();
  void refuseRx();
  // Counts `bytes` of receive storage in the total; false, with nothing changed, when growing to it
  // would pass the total.
  bool rxCount(uint64_t bytes);
  void pauseRx();
  void resumeRx();
  void armTxStall();
  void onTxStall(uint64_t gen);
  void onTxDone(boost::system::error_code const &ec, size_t n);

  size_t rxMax = clientRxMax;
  // A read is outstanding: its end reports the end of the stream.
  bool rxArmed = false;
  std::chrono::milliseconds idleTimeout{0};
  // Bytes of the front message written.
  size_t txFrontSent = 0;
  // Bumped whenever a write completes or reading resumes: a stall wait armed before does nothing.
  uint64_t txStallGen = 0;
  // The close code sent once the queue is done after stop.
  uint16_t closeCode = 1000;
};
