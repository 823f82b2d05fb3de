#include "env/camera_api.h"

#include "base/log.h"
#include "link/sim_camera_client.h"
#include "runtime/assoc.h"
#include "compiler/compiled_sheet.h"
#include <cstring>

namespace {

std::shared_ptr<SheetApi> mkCamera(CompiledSheet *compiled, ApiSpec const &spec, char const *type)
{
  return std::make_shared<CameraApi>(compiled, spec, type);
}

ApiRegister v4lRegister("camera.v4l", [](CompiledSheet *c, ApiSpec const &s) { return mkCamera(c, s, "v4l"); });
ApiRegister pylonRegister("camera.pylon", [](CompiledSheet *c, ApiSpec const &s) { return mkCamera(c, s, "pylon"); });
ApiRegister axisRegister("camera.axis", [](CompiledSheet *c, ApiSpec const &s) { return mkCamera(c, s, "axis"); });

} // namespace

CameraApi::CameraApi(CompiledSheet *compiled_, ApiSpec const &spec, std::string camType_)
    : SheetApi(compiled_, spec, "camera.2"), camType(std::move(camType_))
{
  recordsLive = true;
}

CameraApi::~CameraApi() = default;

bool CameraApi::startLive()
{
  if (!SheetApi::startLive()) return false;
  if (!vidRef.valid() || started) return true;
  started = true;
  if (assoc_bool(options, "disable", false)) return true;
  RemoteCameraConfig config{apiInstance, camType, std::string(assoc_string_view(options, "spool_host", "")),
                            apiInstance, options};
  if (verbose != 0) SyncLogger() << "Create SimCameraClient " << config;
  int64_t ticks = compiled ? compiled->tickCountSteps() : 0;
  client = std::make_shared<SimCameraClient>(sheet, config, uint64_t(std::max<int64_t>(ticks, 0)));
  client->startCameraClient();
  return true;
}

void CameraApi::stopLive()
{
  if (verbose != 0) SyncLogger() << apiInstance << ": stopLive. releasing cameras, traces";
  if (!client) return;
  if (verbose != 0) SyncLogger() << apiInstance << ": stopping camera";
  client->stop();
  client.reset();
}

void CameraApi::txWarmup(LiveRobotState &state)
{
  if (client && client->videoFrames.empty() && state.warmupWaitCount < maxWarmupWait)
    state.warmupWaiting.push_back(apiInstance);
}

void CameraApi::rxMonitors(LiveRobotState &)
{
  if (!vidRef.valid() || !client || client->videoFrames.empty()) return;
  VideoFrame const &f = client->videoFrames.back();
  if (verbose > 2) SyncLogger() << apiInstance << ": got " << f;
  if (liveBlobRefs) {
    BlobRef chunk;
    chunk.chunkId = f.blob.chunkId;
    memcpy(chunk.originHost, f.blob.originHost, sizeof chunk.originHost);
    liveBlobRefs->insert(chunk);
  }
  if (liveRecord.size >= uint64_t(vidRef.replayOfs) + sizeof(VideoFrame)) vidRef.inRecord(liveRecord) = f;
}
