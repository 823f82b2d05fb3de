#pragma once
// The robot host's end of the robot channel: compiles the client's sheet, runs it live through a
// LiveRobotTicker and streams every tick's records back.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "data/blob.h"
#include "remote/async_websocket.h"

struct CompiledSheet;
struct LinkIn;
struct LiveRobotTicker;
struct Sheet;

// The bytes of data files that all clients of one host hold, and the most they may hold together.
struct DataFilesTotal {
  uint64_t held = 0;
  uint64_t max = uint64_t(2) << 30;
};

struct SimRobotServer : AsyncWebsocket {
  enum class State : uint32_t {
    idle = 0,
    loadSheetDone = 1,
    acquireWait = 2, // not entered
    acquireRobotDone = 3,
    liveTicker = 4,
    done = 5,
    error = 6,
  };

  // Per API instance, its records already sent.
  std::map<std::string, uint64_t> valStreamPos;
  State state = State::idle;
  std::shared_ptr<Sheet> sheet;
  std::shared_ptr<CompiledSheet const> compiled;
  std::shared_ptr<LiveRobotTicker> ticker;
  // The chunk files the run writes; handed to every API.
  std::shared_ptr<std::set<BlobRef>> chunkSet = std::make_shared<std::set<BlobRef>>();
  // Forward the window's queued log lines to the client.
  bool forwardLogs = false;
  // The data files this client put in the resource cache, by name, and their bytes in total.
  std::map<std::string, std::shared_ptr<Blob>> sentFiles;
  uint64_t sentFileBytes = 0;
  // Most bytes of data files this client may hold; a file beyond it is refused, and so the sheet.
  uint64_t filesMax = uint64_t(1) << 30;
  // The total of the host's clients, shared by them; none: no total.
  std::shared_ptr<DataFilesTotal> filesTotal;
  bool filesRefused = false;

  // The server end of an accepted connection.
  explicit SimRobotServer(boost::asio::ip::tcp::socket &&socket);
  ~SimRobotServer() override;

  void onRx(cereal::BinaryInputArchive &ar) override;
  // Tells the client why its message was refused (the refusal is logged already).
  void onRxRefused(std::string const &text) override;
  // A stop request for a run in progress; the run winds down by itself.
  void onEof() override;
  // A broken link (reset, dropped as silent, a bad frame) ends the run as the end of the stream does.
  void onError(std::string_view message) override;

  // Logs the text and sends it as a log line while the link is open.
  void txLog(std::string const &text);
  // Starts the live run of the compiled sheet.
  void startRobot();
  // The ticker's end-of-run report: chunk list, logs, release of the run, robotStopped.
  void robotHasStopped();
  void txChunkList();
  void flushLogs();
  // Sends the records appended since the last call, when there are any.
  void txUpdate();
  // Takes this client's data files out of the resource cache (those no other client has replaced).
  void releaseFiles();

private:
  void rxLoadSheet(LinkIn &in);
  void rxUpdateCellParams(LinkIn &in);
  void rxStuffFile(LinkIn &in);
};

std::ostream &operator<<(std::ostream &os, SimRobotServer::State s);
