#pragma once
// The device API of a camera cell on a robot host: frames arrive from a camera spool host and the
// newest one is recorded every tick.
#include <memory>
#include <string>

#include "api/api_ref.h"

struct SimCameraClient;

struct CameraApi : SheetApi {
  // "v4l", "pylon" or "axis".
  std::string camType;
  bool started = false;
  std::shared_ptr<SimCameraClient> client;
  ApiRef<VideoFrame, ApiDirection::monitor> vidRef{this, "vid"};
  // Ticks warm-up waits for the first frame.
  static constexpr int32_t maxWarmupWait = 500;

  CameraApi(CompiledSheet *compiled, ApiSpec const &spec, std::string camType);
  ~CameraApi() override;

  // Holds the warm-up until the first frame, for at most maxWarmupWait waiting ticks.
  void txWarmup(LiveRobotState &state) override;
  // Records the newest frame and lists its chunk file.
  void rxMonitors(LiveRobotState &state) override;
  // Opens the client of the spool host (unless "disable"); once per API.
  bool startLive() override;
  // Stops and drops the client.
  void stopLive() override;
};
