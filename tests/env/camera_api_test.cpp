#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device_sheet.h"
#include "env/camera_api.h"
#include "runtime/video_frame.h"

namespace {

// A feed whose frames the test appends.
struct FakeFeed : CameraFeed {
  std::vector<VideoFrame> frames;
  bool stopped = false;
  VideoFrame const *newestFrame() const override { return frames.empty() ? nullptr : &frames.back(); }
  void stop() override { stopped = true; }
};

// Installs an opener for one test (null: none) and puts the program's own back at the end.
struct FeedScope {
  struct Opened {
    std::string camType;
    uint64_t ticks;
  };
  std::vector<Opened> opened;
  std::shared_ptr<FakeFeed> feed = std::make_shared<FakeFeed>();
  CameraFeedOpener old;

  explicit FeedScope(bool fake)
  {
    CameraFeedOpener opener;
    if (fake) {
      opener = [this](CameraApi const &api, uint64_t ticks) {
        opened.push_back({api.camType, ticks});
        return feed;
      };
    }
    old = setCameraFeedOpener(opener);
  }
  ~FeedScope() { setCameraFeedOpener(old); }
};

VideoFrame frame(uint64_t chunk, int32_t width)
{
  VideoFrame f;
  f.format = VideoFrameFormat::jpeg;
  f.width = width;
  f.height = 480;
  f.blob.chunkId = chunk;
  f.blob.size = 1000;
  memcpy(f.blob.originHost, "cam-host", 8);
  return f;
}

} // namespace

TEST(CameraApi, LiveRunRecordsTheNewestFrameOfItsFeed)
{
  FeedScope scope(true);
  DeviceSheet t;
  t.cell("cam.vid", typeVideoFrame);
  auto api = std::dynamic_pointer_cast<CameraApi>(t.mk("camera.axis", "cam"));
  ASSERT_TRUE(api);
  ASSERT_TRUE(api->vidRef.valid());
  EXPECT_TRUE(api->recordsLive);
  ASSERT_TRUE(api->startLive());
  ASSERT_EQ(scope.opened.size(), 1u);
  EXPECT_EQ(scope.opened[0].camType, "axis");
  // Started once per API.
  EXPECT_TRUE(api->startLive());
  EXPECT_EQ(scope.opened.size(), 1u);

  auto refs = std::make_shared<std::set<BlobRef>>();
  api->liveBlobRefs = refs;
  LiveRobotState st;
  auto recorded = [&] {
    VideoFrame f;
    memcpy(static_cast<void *>(&f), api->liveRecord.data + api->vidRef.replayOfs, sizeof f);
    return f;
  };
  // No frame yet: warm-up waits and nothing is recorded.
  api->txWarmup(st);
  EXPECT_EQ(st.warmupWaiting, std::vector<std::string>{"cam"});
  api->rxMonitors(st);
  EXPECT_EQ(recorded().width, 0);
  EXPECT_TRUE(refs->empty());
  // The newest of two frames is recorded and its chunk listed; warm-up no longer waits.
  scope.feed->frames = {frame(7, 320), frame(9, 640)};
  st.warmupWaiting.clear();
  api->txWarmup(st);
  EXPECT_TRUE(st.warmupWaiting.empty());
  api->rxMonitors(st);
  VideoFrame got = recorded();
  EXPECT_EQ(got.width, 640);
  EXPECT_EQ(got.format, VideoFrameFormat::jpeg);
  EXPECT_EQ(got.blob.chunkId, 9u);
  ASSERT_EQ(refs->size(), 1u);
  EXPECT_EQ(refs->begin()->chunkId, 9u);
  EXPECT_STREQ(refs->begin()->originHost, "cam-host");
  // A warm-up that waited its longest goes on without frames.
  api->feed = std::make_shared<FakeFeed>();
  st.warmupWaitCount = CameraApi::maxWarmupWait;
  api->txWarmup(st);
  EXPECT_TRUE(st.warmupWaiting.empty());
  api->feed = scope.feed;

  api->stopLive();
  EXPECT_TRUE(scope.feed->stopped);
  EXPECT_EQ(api->feed, nullptr);
}

TEST(CameraApi, WithoutFeedsALiveRunFailsUnlessDisabled)
{
  {
    FeedScope scope(false);
    DeviceSheet t;
    t.cell("cam.vid", typeVideoFrame);
    auto api = std::dynamic_pointer_cast<CameraApi>(t.mk("camera.v4l", "cam"));
    ASSERT_TRUE(api);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(api->startLive());
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(api->errors.size(), 1u);
    EXPECT_NE(api->errors[0].find("no camera feeds in this program"), std::string::npos) << api->errors[0];
    EXPECT_EQ(api->feed, nullptr);
    // Nothing to record or wait for.
    LiveRobotState st;
    api->txWarmup(st);
    api->rxMonitors(st);
    EXPECT_TRUE(st.warmupWaiting.empty());
  }
  {
    // A disabled camera opens no feed, with or without feeds.
    FeedScope scope(false);
    DeviceSheet t;
    t.cell("cam.vid", typeVideoFrame);
    auto api = std::dynamic_pointer_cast<CameraApi>(t.mk("camera.pylon", "cam", t.number("disable", 1)));
    ASSERT_TRUE(api);
    EXPECT_TRUE(api->startLive());
    EXPECT_TRUE(api->ok());
    EXPECT_EQ(api->feed, nullptr);
  }
}

TEST(CameraApi, TheSpoolHostFeedsAreInstalledWhereTheLiveLibraryIsLinked)
{
  // This suite links pk_env_live whole, as the robot host does: its opener is in place.
  CameraFeedOpener own = setCameraFeedOpener(nullptr);
  EXPECT_TRUE(bool(own));
  setCameraFeedOpener(own);
}
