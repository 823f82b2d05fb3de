#pragma once
// The sheet window's end of the robot channel: carries one live run of one compiled sheet out on a
// robot host and appends the records it streams back to a replay buffer.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/chunky.h"
#include "data/blob.h"
#include "remote/async_websocket.h"

struct CompiledSheet;
struct ReplayBuffer;
struct SheetDoc;

// The port and path of the robot channel.
inline constexpr char robotChannelPort[] = "6912";
inline constexpr char robotChannelPath[] = "/plenvik-robot";

struct SimRobotClient : AsyncWebsocket, AllocTrackingMixin<SimRobotClient> {
  // Where the run is.
  enum class State : uint32_t {
    idle = 0,      // connecting, or waiting for acquireRobotOk
    acquiring = 1, // not entered
    compiling = 2, // loadSheet sent
    starting = 3,  // schemas equal, startRobot sent
    running = 4,   // robotStarted received
    done = 5,      // robotStopped received
    error = 6,     // any failure; final
  };

  // Keeps the document of the sheet being run alive for the run (declared before it, released after).
  std::shared_ptr<SheetDoc> sheetLife;
  // The sheet being run.
  std::shared_ptr<CompiledSheet const> compiled;
  // Sent in acquireRobot; always empty.
  std::string reserved1, reserved2;
  // The host: the sheet's "daemon_robot_host" ("host" or "host:port"), else "localhost".
  std::string robotHost;
  // The port: the one in robotHost, else 6912.
  std::string robotPort = robotChannelPort;
  // Why robotHost cannot be connected to (a port outside 1-65535); empty when it can.
  std::string hostError;
  // The chunk files the host listed, in arrival order, each once and at most maxChunkRefs.
  std::vector<BlobRef> chunkList;
  // Most chunk files one run may list (and one chunkList message may hold).
  static constexpr size_t maxChunkRefs = 10'000;
  // The streamed records; shared with the traces the window simulates.
  std::shared_ptr<ReplayBuffer> replayBuffer;
  // The keyboard flags last sent.
  std::array<bool, 128> kbdSent{};
  State state = State::idle;
  // Records dropped since the run began (index past the tick count, wrong size, an API the sheet
  // does not have), and chunk references beyond maxChunkRefs.
  uint64_t droppedRecords = 0;
  uint64_t droppedChunkRefs = 0;

  // A client for one run of compiled; the buffer holds one entry per API with its version.
  explicit SimRobotClient(std::shared_ptr<CompiledSheet const> compiled);
  ~SimRobotClient() override;

  // Connects to robotHost:robotPort on the robot channel's path, with this user's token when set;
  // with a hostError, or a dt that is not a finite number above 0, says it in red and goes to state
  // error instead.
  void startRobotClient();
  // Asks the host to end the run, when connected.
  void stopRobot();
  bool running() const { return state == State::running; }
  bool done() const { return state == State::done; }
  bool error() const { return state == State::error; }
  // Sends the current values of the cell's params, when it has any.
  void txUpdateCellParams(unsigned cell);
  // Sends the keyboard flags while running, when some flag changed since the last send.
  void txUpdateKbd(std::array<bool, 128> const &flags);
  // The number of ticks for which every API that has records has them.
  int getRunningTick() const;

  void onClientConnect() override;
  void onError(std::string_view message) override;
  void onRx(cereal::BinaryInputArchive &ar) override;
  void onEof() override;

  // Sends the data files, the pages' param archives and loadSheet.
  void txLoadSheet();
  // Sends one file for the host's resource cache.
  void txStuffThisFileInYourCache(std::string const &name, Blob const &bytes);

private:
  // chunkList as a set, to keep each reference once.
  std::set<BlobRef> chunkSeen;

  void rxChunkList(struct LinkIn &in);
  void rxAppendReplay(struct LinkIn &in);
  void rxLoadSheetOk(struct LinkIn &in);
};

// The state's name, or "(<n>)".
std::ostream &operator<<(std::ostream &os, SimRobotClient::State s);

// Splits "host:port" (digits after the last colon, no other colon) into its parts; otherwise the
// whole text is the host and the port is `defPort`.
void splitHostPort(std::string const &text, std::string const &defPort, std::string &host, std::string &port);
// Lets chunk fetches from the robot host the sheet names carry the user's token (allowTokenHost).
void allowTokenForSheet(CompiledSheet const *compiled);
