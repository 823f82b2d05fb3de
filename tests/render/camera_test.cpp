// Camera state, projection helpers and the smooth moves and key controls.
#include <thread>

#include "base/clock.h"
#include "render/named_keys.h"
#include "base/ui_log.h"
#include "render_fixture.h"

namespace {

// The flag uiPollLive shows whether a call changed the camera: camHome on a camera already at home
// leaves it false, while camIso moves the camera and sets it. The two fields of view are 40 and 41
// degrees in radians.
TEST_F(RenderTest, FreshCameraIsHomeAndHomeDoesNotRedraw)
{
  // A separate draw list is needed because the fixture's begin() has already overwritten the
  // camera fields of dl.
  G8DrawList fresh(*win);
  EXPECT_EQ(fresh.eyepos, vec3(-0.01f, 2, 0));
  EXPECT_EQ(fresh.lookat, vec3(0, 0, -0.5f));
  EXPECT_FLOAT_EQ(fresh.fov, 0.6981317f);
  EXPECT_EQ(fresh.zNear, 5);
  EXPECT_EQ(fresh.zFar, 500);
  uiPollLive = false;
  fresh.camHome();
  EXPECT_FALSE(uiPollLive);
  fresh.camIso();
  EXPECT_TRUE(uiPollLive);
  EXPECT_FLOAT_EQ(fresh.fov, 0.715585f);
}

TEST_F(RenderTest, ScreenHelpers)
{
  vec2 c = dl->projectToScreen(dl->lookat);
  EXPECT_NEAR(c.x(), W / 2.0f, 1e-3);
  EXPECT_NEAR(c.y(), H / 2.0f, 1e-3);
  // The nine rays form a grid whose middle one, index 4, runs along the view axis.
  auto rays = dl->screenCornerRays();
  ASSERT_EQ(rays.size(), 9u);
  EXPECT_TRUE(rays[4].second.isApprox(vec3(0, 0, -1), 1e-5f));
  EXPECT_EQ(dl->planeVisibleRegion(vec3(0, 0, 0), vec3(0, 0, 1)).size(), 9u);
  EXPECT_EQ(dl->planeVisibleRegion(vec3(0, 0, 20), vec3(0, 0, 1)).size(), 9u) << "a plane behind the eye";
  // A plane containing the view axis: the middle column of rays runs parallel to it.
  EXPECT_EQ(dl->planeVisibleRegion(vec3(0, 0, 0), vec3(1, 0, 0)).size(), 6u);
  // sizeForPixels and pixelSize are inverse.
  EXPECT_NEAR(dl->pixelSize(vec3(0, 0, 0), dl->sizeForPixels(vec3(0, 0, 0), 7)), 7, 1e-4);
}

TEST_F(RenderTest, SmoothMoves)
{
  // Setting the interval by hand makes the step exact: rate 10 times 1/60 s covers 1/6 of the gap,
  // so x goes from 0 to about 0.1667 on the way to 1.
  dl->interval = 1.0f / 60;
  dl->eyepos = vec3(0, 0, 10);
  dl->camEyepos(vec3(0.0005f, 0, 10));
  EXPECT_EQ(dl->eyepos, vec3(0, 0, 10)) << "inside the dead zone";
  dl->camEyepos(vec3(1, 0, 10));
  EXPECT_NEAR(dl->eyepos.x(), 1.0f / 6, 1e-6) << "rate 10 for 1/60 s";
  float fov = dl->fov;
  testing::internal::CaptureStderr();
  dl->camFov(std::nanf(""));
  // rfind with position 0 is a starts-with test, which leaves the rest of the message free.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("G8DrawList::camFov got nan: ", 0), 0u);
  EXPECT_EQ(dl->fov, fov);
  dl->camFov(fov + 5e-6f);
  EXPECT_EQ(dl->fov, fov);

  dl->lookat = vec3(0, 0, 3);
  dl->camHoverFly(vec3(1, 1, 1));
  EXPECT_EQ(dl->lookat.z(), 0) << "the look-at point stays on the ground";

  // The eye is sqrt(10) from the look-at point. Orbiting without elevation must keep both that
  // distance and the height of 1.
  dl->eyepos = vec3(3, 0, 1);
  dl->lookat = vec3(0, 0, 0);
  dl->up = vec3(0, 0, 1);
  float dist = (dl->eyepos - dl->lookat).norm();
  dl->camOrbitElevate(1, 0);
  EXPECT_NEAR((dl->eyepos - dl->lookat).norm(), dist, 1e-5);
  EXPECT_NEAR(dl->eyepos.z(), 1, 1e-5);
  // The eye is only 0.01 off the vertical at height 5, so a full elevation step would carry it
  // over the top.
  dl->eyepos = vec3(0.01f, 0, 5);
  vec3 above = dl->eyepos;
  dl->camOrbitElevate(0, 1);
  EXPECT_TRUE(dl->eyepos.isApprox(above, 1e-5f)) << "no elevation past straight above";
}

TEST_F(RenderTest, IntervalBounds)
{
  // A gap of 2 s is replaced by 1/60 rather than used, so a long pause can't cause a huge camera
  // jump. A gap of 0.05 s is kept, and one of 0.005 s is raised to 1/60.
  dl->intervalStamp = realtime() - 2;
  dl->setInterval();
  EXPECT_FLOAT_EQ(dl->interval, 1.0f / 60);
  dl->intervalStamp = realtime() - 0.05;
  dl->setInterval();
  EXPECT_NEAR(dl->interval, 0.05f, 0.01f);
  dl->intervalStamp = realtime() - 0.005;
  dl->setInterval();
  EXPECT_FLOAT_EQ(dl->interval, 1.0f / 60);
}

TEST_F(RenderTest, HoverControlsReadNamedKeys)
{
  // The key table as a platform would fill it: named keys to io.KeysDown indexes.
  for (int i = 0; i < 128; i++) pkKeyNative[size_t(i)] = int16_t(i + 100);
  auto &io = ImGui::GetIO();
  // Named keys start at 512, so key - 512 indexes pkKeyNative, which in turn gives the slot in
  // io.KeysDown.
  auto press = [&](int32_t key, bool on) { io.KeysDown[pkKeyNative[size_t(key - 512)]] = on; };
  dl->interval = 0.1f;
  dl->eyepos = vec3(0, -10, 5);
  dl->lookat = vec3(0, 0, 0);
  dl->up = vec3(0, 0, 1);
  vec3 start = dl->eyepos;
  press(PkKey_W, true);
  press(PkKey_LeftAlt, true);
  ImGui::NewFrame();
  dl->hoverControls();
  ImGui::EndFrame();
  EXPECT_EQ(dl->eyepos, start) << "nothing while Alt is held";
  // W stays down from the first frame, so Alt is the only difference between the two runs.
  press(PkKey_LeftAlt, false);
  ImGui::NewFrame();
  dl->hoverControls();
  ImGui::EndFrame();
  press(PkKey_W, false);
  EXPECT_GT(dl->eyepos.y(), start.y()) << "W flies forward";
  // The view slopes down from height 5 to the origin, yet flying forward must leave the height
  // alone.
  EXPECT_EQ(dl->eyepos.z(), start.z());
  EXPECT_TRUE(pkNamedKeysDown()[size_t(PkKey_W - 512)] == false);
  pkKeyNative.fill(-1);
}

} // namespace
