// The robot host's camera feeds: each a client of the camera's spool host on the blob channel.
#include "env/camera_api.h"

#include <memory>
#include <string>

#include "base/log.h"
#include "link/sim_camera_client.h"
#include "runtime/assoc.h"

namespace {

// The client must be set before a method is called, since none of them tests for null.
struct SpoolCameraFeed : CameraFeed {
  std::shared_ptr<SimCameraClient> client;

  // Points into the client's own frames, so a caller that wants to keep the frame copies it, as
  // rxMonitors does.
  VideoFrame const *newestFrame() const override
  {
    return client->videoFrames.empty() ? nullptr : &client->videoFrames.back();
  }
  void stop() override { client->stop(); }
};

std::shared_ptr<CameraFeed> openSpoolFeed(CameraApi const &api, uint64_t ticks)
{
  RemoteCameraConfig config{api.apiInstance, api.camType,
                            std::string(assoc_string_view(api.options, "spool_host", "")), api.apiInstance,
                            api.options};
  if (api.verbose != 0) SyncLogger() << "Create SimCameraClient " << config;
  auto feed = std::make_shared<SpoolCameraFeed>();
  feed->client = std::make_shared<SimCameraClient>(api.sheet, config, ticks);
  feed->client->startCameraClient();
  return feed;
}

// The constructor runs during static initialisation and puts the opener in place; the opener it
// replaces is dropped.
struct InstallSpoolFeeds {
  InstallSpoolFeeds() { setCameraFeedOpener(openSpoolFeed); }
} installSpoolFeeds;

} // namespace
