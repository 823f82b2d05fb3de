/*
 * Receives one camera's frames from its spool host and files them by run tick, and holds the
 * shared part of camera drivers. Once the link is up, the client sends its configuration as a
 * record request; each frame that arrives then has its two times turned into a tick index, and the
 * frame is stored at that index. The run's tick count bounds how far the frame lists can grow.
 */
#include "link/sim_camera_client.h"

#include <cmath>

#include <cereal/types/string.hpp>

#include "base/clock.h"
#include "base/log.h"
#include "base/ui_log.h"
#include "link/link_auth.h"
#include "link/sim_fetcher_client.h"
#include "link/sim_robot_client.h"
#include "remote/net_text.h"
#include "runtime/assoc.h"
#include "runtime/assoc_mats.h"

SimCameraClient::SimCameraClient(SheetDoc *sheet_, RemoteCameraConfig config_, uint64_t maxTicks_)
    : sheet(sheet_), config(std::move(config_)), startTime(realtime()), maxTicks(maxTicks_)
{
  label = "SimCameraClient";
}

SimCameraClient::~SimCameraClient() = default;

void SimCameraClient::startCameraClient()
{
  std::string host, port;
  splitHostPort(config.spoolHost, blobChannelPort, host, port);
  addClientToken(*this, label);
  startWebsocketClient(host, port, blobChannelPath);
}

void SimCameraClient::onClientConnect()
{
  AsyncWebsocket::onClientConnect();
  txRecord();
}

void SimCameraClient::txRecord()
{
  // Encoding the configuration can throw; the error is logged here so that it does not escape into
  // the websocket's connect callback.
  try {
    txCereal(code(RemoteProtoCmd::record), config);
  }
  catch (std::exception const &e) {
    SyncLogger() << label << ": record not sent: " << e.what();
  }
}

std::optional<uint64_t> SimCameraClient::tickFromTime(double t1, double t2, double now) const
{
  // Times before the start are clamped to tick 0. With startTime 50, now 60, t1 58 and t2 48.025,
  // t is 0.025 and the tick is 2.
  double t = now - t1 + t2 - startTime;
  if (!std::isfinite(t)) return std::nullopt;
  double ticks = std::floor(std::max(t, 0.0) / double(tickDt));
  // Keeps the conversion to uint64_t in range; written as a negation so that a NaN quotient is
  // refused too.
  if (!(ticks < 1e18)) return std::nullopt;
  return uint64_t(ticks);
}

void SimCameraClient::onRx(cereal::BinaryInputArchive &archive)
{
  LinkIn in(archive);
  int32_t cmd = in.i32();
  switch (RemoteProtoCmd(cmd)) {
    case RemoteProtoCmd::log: {
      std::string text = in.string(1'000'000);
      SyncLogger() << label << ": " << escapeForLog(text);
      return;
    }
    case RemoteProtoCmd::fetchBlobOk: {
      BlobRef ref = in.blobRef();
      Blob bytes;
      in.blob(bytes);
      stashBlob(ref, bytes);
      return;
    }
    case RemoteProtoCmd::fetchBlobFail: {
      BlobRef ref = in.blobRef();
      SyncLogger() << label << ": fetchBlobFail " << ref;
      return;
    }
    case RemoteProtoCmd::videoFrame:
    case RemoteProtoCmd::audioFrame: {
      // The clock is read before the frame is decoded, so decoding time does not shift the tick.
      double now = realtime();
      double t1 = in.f64(), t2 = in.f64();
      bool video = RemoteProtoCmd(cmd) == RemoteProtoCmd::videoFrame;
      VideoFrame vf;
      AudioFrame af;
      if (video) vf = in.videoFrame();
      else af = in.audioFrame();
      // The text after the frame is read but not kept; a message cut short here raises before any
      // frame is stored.
      in.string(1'000'000);
      auto tick = tickFromTime(t1, t2, now);
      // This bound must come before aref, which would grow the list to whatever index the host's
      // times produce.
      if (!tick || *tick >= maxTicks) {
        if (droppedFrames++ == 0)
          SyncLogger() << label << ": frame at T1=" << t1 << " T2=" << t2 << " dropped (outside the run's "
                       << maxTicks << " ticks)";
        return;
      }
      if (video) {
        if (verbose >= 1) SyncLogger() << label << ": videoFrame " << vf;
        // A later frame for the same tick replaces the earlier one.
        aref(videoFrames, *tick) = vf;
      }
      else {
        if (verbose >= 1) SyncLogger() << label << ": audioFrame " << af;
        aref(audioFrames, *tick) = af;
      }
      uiPollLive = true;
      return;
    }
    default: SyncLogger() << label << ": unknown cmd " << cmd; return;
  }
}

CameraClient::CameraClient(RemoteCameraConfig config_)
    : config(std::move(config_)), name(config.camName), chunkId(mkBlobChunkId())
{
  verbose = assoc_int(config.apiProps, "verbose", 0);
  if (auto m = assoc_mat4(config.apiProps, "base_orientation")) baseOrientation = *m;
}

CameraClient::~CameraClient()
{
  SyncLogger() << name << ": destructed";
}

void CameraClient::pleaseStop()
{
  // Set before taking the lock, so a driver polling the flag sees it even while the mutex is held
  // elsewhere.
  stopFlag.store(true);
  std::lock_guard<std::mutex> lock(mutex);
  frameCallbacks.clear();
}

void CameraClient::onNewFrame()
{
  for (auto &cb : frameCallbacks) cb(*this);
}
