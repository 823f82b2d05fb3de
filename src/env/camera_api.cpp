/*
 * Registers three camera types that share one device API and records the newest frame of a live
 * run. startLive opens a feed through the installed opener, txWarmup holds the run back while no
 * frame has come, rxMonitors copies the newest frame into the live record, and stopLive drops the
 * feed. The opener is shared by the whole program and must be installed before startLive.
 */
#include "env/camera_api.h"

#include "base/log.h"
#include "runtime/assoc.h"
#include "compiler/compiled_sheet.h"
#include <algorithm>
#include <cstring>

namespace {

std::shared_ptr<SheetApi> mkCamera(CompiledSheet *compiled, ApiSpec const &spec, char const *type)
{
  return std::make_shared<CameraApi>(compiled, spec, type);
}

ApiRegister v4lRegister("camera.v4l", [](CompiledSheet *c, ApiSpec const &s) { return mkCamera(c, s, "v4l"); });
ApiRegister pylonRegister("camera.pylon", [](CompiledSheet *c, ApiSpec const &s) { return mkCamera(c, s, "pylon"); });
ApiRegister axisRegister("camera.axis", [](CompiledSheet *c, ApiSpec const &s) { return mkCamera(c, s, "axis"); });

// Built on first use, so another file's static initialiser can install an opener whatever the
// initialisation order.
CameraFeedOpener &feedOpener()
{
  static CameraFeedOpener opener;
  return opener;
}

} // namespace

CameraFeed::~CameraFeed() = default;

CameraFeedOpener setCameraFeedOpener(CameraFeedOpener opener)
{
  // After the swap the parameter holds the previous opener, which the caller can use to restore
  // it.
  std::swap(feedOpener(), opener);
  return opener;
}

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
  if (assoc_bool(options, "disable", false)) {
    started = true;
    return true;
  }
  CameraFeedOpener const &open = feedOpener();
  if (!open) {
    logError("no camera feeds in this program (live runs run on the robot host)");
    return false;
  }
  started = true;
  int64_t ticks = compiled ? compiled->tickCountSteps() : 0;
  // A negative count is raised to 0 first, as the cast would turn -1 into a huge tick count.
  feed = open(*this, uint64_t(std::max<int64_t>(ticks, 0)));
  return true;
}

void CameraApi::stopLive()
{
  if (verbose != 0) SyncLogger() << apiInstance << ": stopLive. releasing cameras, traces";
  if (!feed) return;
  if (verbose != 0) SyncLogger() << apiInstance << ": stopping camera";
  feed->stop();
  feed.reset();
}

void CameraApi::txWarmup(LiveRobotState &state)
{
  if (feed && !feed->newestFrame() && state.warmupWaitCount < maxWarmupWait)
    state.warmupWaiting.push_back(apiInstance);
}

void CameraApi::rxMonitors(LiveRobotState &)
{
  VideoFrame const *f = feed ? feed->newestFrame() : nullptr;
  if (!vidRef.valid() || !f) return;
  if (verbose > 2) SyncLogger() << apiInstance << ": got " << *f;
  if (liveBlobRefs) {
    BlobRef chunk;
    chunk.chunkId = f->blob.chunkId;
    memcpy(chunk.originHost, f->blob.originHost, sizeof chunk.originHost);
    liveBlobRefs->insert(chunk);
  }
  // Writes only when the whole frame fits: at offset 100 the record needs 100 + sizeof(VideoFrame)
  // bytes. Widening the offset first keeps the sum from wrapping.
  if (liveRecord.size >= uint64_t(vidRef.replayOfs) + sizeof(VideoFrame)) vidRef.inRecord(liveRecord) = *f;
}
