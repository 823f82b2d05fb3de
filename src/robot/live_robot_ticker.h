#pragma once
// One live run on the robot host: a fixed-period timer on the event loop that takes the run's trace
// through warm-up, running and cool-down against the device APIs and measures its own timing.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "api/api.h"
#include "base/chunky.h"

struct CompiledSheet;
struct SimRobotServer;
struct Trace;

// The timings of one running tick, in seconds.
struct LiveRobotProfileStamp {
  float interTickTime = 0.0f; // between this tick's elapsed time and the previous tick's
  float stepLiveTime = 0.0f;  // stepping the trace
  float txUpdateTime = 0.0f;  // streaming the records and forwarding logs
};

struct LiveRobotTicker : std::enable_shared_from_this<LiveRobotTicker>, AllocTrackingMixin<LiveRobotTicker> {
  // Starts every log line.
  std::string name = "lrt";
  // The connection that asked for the run (may be none); released at stop.
  std::shared_ptr<SimRobotServer> server;
  std::shared_ptr<CompiledSheet const> compiled;
  std::shared_ptr<Trace> trace;
  LiveRobotState live;
  std::vector<LiveRobotProfileStamp> profileStamps;
  boost::asio::steady_timer timer;
  std::chrono::steady_clock::time_point deadline;
  // Where the timing file goes; empty: timesPath().
  std::string timesFile;

  // A run of the server's compiled sheet, with its trace and replay buffer.
  explicit LiveRobotTicker(std::shared_ptr<SimRobotServer> server);
  // A run of compiled without a connection.
  explicit LiveRobotTicker(std::shared_ptr<CompiledSheet const> compiled);
  ~LiveRobotTicker();

  // The tick period: ceil(dt * 1e6) microseconds of the trace's dt; 10 ms without a trace; zero for a
  // dt that is not a positive finite number.
  std::chrono::microseconds period() const;
  // Starts every API and the ticks; false (state error) when an API or the period refuses (the
  // period's refusal is told to the client too).
  bool startLive();
  // Stops every API, reports the end to the server, releases the run and writes the timing file.
  void stopLive();
  // Arms the next tick one period after the last deadline.
  void asyncTick();
  // One tick (the timer's completion).
  void onTick(boost::system::error_code const &ec);
  // Applies a stop request: warmup to done, running to cooldown, cooldown to emergency.
  static LiveRobotState::State stopRequested(LiveRobotState::State s);

  // The timing file of this user: "live_robot.times" in a directory of its own (XDG_RUNTIME_DIR, else
  // /tmp/plenvik-<uid>, made 0700 and refused when it is not ours or open to others); empty when none.
  static std::string timesPath();
  // Writes the stamps to path (not following a symbolic link, mode 0600); false when it cannot.
  static bool dumpTimestamps(std::string const &path, std::vector<LiveRobotProfileStamp> const &stamps);
};
