#pragma once
// Camera frames of a live run: the client that receives frame records from a camera spool host over
// the blob channel, and the base of camera drivers.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "base/chunky.h"
#include "link/link_proto.h"
#include "remote/async_websocket.h"
#include "runtime/video_frame.h"

struct SheetDoc;

// The element at index of list, growing it with zero elements up to index; raises for the all-ones
// indexes that mark a missing size or index.
template <typename T>
T &aref(std::vector<T> &list, uint64_t index)
{
  if (index == ~uint64_t(0)) throw std::runtime_error("aref nullSize?");
  if (index == 0xffffffffull) throw std::runtime_error("aref nullIndex?");
  if (index >= list.size()) list.resize(size_t(index) + 1, T{});
  return list[size_t(index)];
}

// Receives the frames of one camera from its spool host, placed by tick.
struct SimCameraClient : AsyncWebsocket, AllocTrackingMixin<SimCameraClient> {
  // The API's sheet; not owned.
  SheetDoc *sheet = nullptr;
  RemoteCameraConfig config;
  // Wall-clock seconds at construction: tick 0.
  double startTime = 0.0;
  // Seconds per tick.
  float tickDt = 0.01f;
  // Frames at a tick index at or beyond this are dropped (the run's tick count).
  uint64_t maxTicks = 0;
  // Frames by tick index; empty slots are all-zero frames.
  std::vector<VideoFrame> videoFrames;
  std::vector<AudioFrame> audioFrames;
  // Frames dropped (time not finite, index beyond maxTicks).
  uint64_t droppedFrames = 0;

  SimCameraClient(SheetDoc *sheet, RemoteCameraConfig config, uint64_t maxTicks);
  ~SimCameraClient() override;

  // Connects to the spool host ("host" or "host:port") on the blob channel.
  void startCameraClient();
  // Sends the configuration (record) again.
  void txRecord();
  // floor(max(now - t1 + t2 - startTime, 0) / tickDt); nothing for a time that is not finite.
  std::optional<uint64_t> tickFromTime(double t1, double t2, double now) const;

  void onClientConnect() override;
  void onRx(cereal::BinaryInputArchive &ar) override;
};

// The base of camera drivers (none is made by this program).
struct CameraClient : std::enable_shared_from_this<CameraClient>, AllocTrackingMixin<CameraClient> {
  RemoteCameraConfig config;
  // camName; starts every log line.
  std::string name;
  // The chunk the driver stores its frames in.
  uint64_t chunkId = 0;
  int32_t verbose = 0;
  std::atomic<bool> stopFlag{false};
  // Option "base_orientation", else the identity.
  Eigen::Matrix4f baseOrientation = Eigen::Matrix4f::Identity();
  // Guards the queues.
  std::mutex mutex;
  std::queue<std::pair<double, VideoFrame>> videoQueue;
  std::queue<std::pair<double, AudioFrame>> audioQueue;
  std::vector<std::function<void(CameraClient &)>> frameCallbacks;

  explicit CameraClient(RemoteCameraConfig config);
  // Logs "<name>: destructed".
  virtual ~CameraClient();
  // Sets stopFlag and drops the callbacks.
  virtual void pleaseStop();
  // Starts capturing (each driver's own).
  virtual void startCamera() = 0;
  // Calls every frame callback.
  void onNewFrame();
};
