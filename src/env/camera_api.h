#pragma once
// The device API of a camera cell on a robot host: frames arrive from a camera spool host and the
// newest one is recorded every tick.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "api/api_ref.h"

struct CameraApi;

// The frames of one camera during a live run.
struct CameraFeed {
  // Stops receiving.
  virtual ~CameraFeed();
  // The newest frame received; null before the first.
  virtual VideoFrame const *newestFrame() const = 0;
  // Stops receiving; nothing arrives after it.
  virtual void stop() = 0;
};

// Opens the feed of api's camera for a live run of ticks ticks.
using CameraFeedOpener = std::function<std::shared_ptr<CameraFeed>(CameraApi const &api, uint64_t ticks)>;
// Installs opener and returns the one it replaces. The robot host's (a client of the camera's spool
// host, camera_feed.cpp in the library pk_env_live) is installed when that library is linked; in a
// program without one a camera's live run fails.
CameraFeedOpener setCameraFeedOpener(CameraFeedOpener opener);

struct CameraApi : SheetApi {
  // "v4l", "pylon" or "axis".
  std::string camType;
  bool started = false;
  std::shared_ptr<CameraFeed> feed;
  ApiRef<VideoFrame, ApiDirection::monitor> vidRef{this, "vid", "newest camera frame"};
  // Ticks warm-up waits for the first frame.
  static constexpr int32_t maxWarmupWait = 500;

  CameraApi(CompiledSheet *compiled, ApiSpec const &spec, std::string camType);
  ~CameraApi() override;

  // Holds the warm-up until the first frame, for at most maxWarmupWait waiting ticks.
  void txWarmup(LiveRobotState &state) override;
  // Records the newest frame and lists its chunk file.
  void rxMonitors(LiveRobotState &state) override;
  // Opens the feed (unless "disable"); once per API. False, with an error, when this program
  // has no camera feeds.
  bool startLive() override;
  // Stops and drops the feed.
  void stopLive() override;
};
