/*
 * Checks the byte layout of the frames Solo12Api sends and its reaction to frames it receives,
 * without a network: frames are built in memory and handed straight to the API. The link state is
 * set by hand and then moves from waiting for an ack, to waiting for sensors, to running as
 * fitting frames arrive. Scales and session id must be set before frames are built or decoded.
 * Received data becomes visible in the live record only after rxSensors, and the last test steps
 * the wait counters of warmup and cooldown across their limits.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "device_sheet.h"
#include "env/solo12_api.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads little-endian and does no bounds check, so at + 1 must lie inside the frame.
uint32_t u16(Bytes const &f, size_t at)
{
  return f[at] | f[at + 1] << 8;
}

int32_t i32(Bytes const &f, size_t at)
{
  // The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 would
  // not fit a signed int.
  return int32_t(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24);
}

// `len` is only the declared payload length and `total` the real size, so a test can make them
// disagree. The payload starts at byte 16, so a consistent frame has total = len + 16, and total
// must be at least 16 for the header writes.
Bytes frame(size_t len, uint16_t sid, size_t total)
{
  Bytes f(total, 0);
  f[12] = 0x88;
  f[13] = 0xB5;
  f[14] = uint8_t(len);
  f[15] = uint8_t(len >> 8);
  if (total >= 18) {
    f[16] = uint8_t(sid);
    f[17] = uint8_t(sid >> 8);
  }
  return f;
}

TEST(Solo12Api, SlotsScalesAndFrames)
{
  DeviceSheet t;
  t.cell("robot.fl.haa.goal_pos", typeF);
  t.cell("robot.fl.haa.stiffen", typeF);
  t.cell("robot.wussify", typeF);
  auto api = std::dynamic_pointer_cast<Solo12Api>(t.mk("solo12", "robot"));
  ASSERT_TRUE(api);
  EXPECT_EQ(api->apiVersion, "solo12.2");
  ASSERT_EQ(api->refs.size(), 12u * 9 + 1 + 5 + 1 + 2);
  EXPECT_EQ(api->refs[0]->name, "robot.fl.haa joint");
  EXPECT_EQ(api->refs[1]->name, "robot.fl.haa.pos");
  EXPECT_EQ(api->refs.back()->name, "robot.wussify");
  // Motors are numbered in a different order from the joints: motor 1 is fr.haa and motor 3 is
  // fl.hfe.
  EXPECT_EQ(api->motorJoints[1]->name, "fr.haa");
  EXPECT_EQ(api->motorJoints[3]->name, "fl.hfe");

  api->setupScales();
  EXPECT_NEAR(api->posScale[0], 1.4324, 1e-4);
  // Motor 1 has the same ratio as motor 0, 9 / (2 pi) = 1.4324 turns per radian, but turns the
  // other way.
  EXPECT_NEAR(api->posScale[1], -1.4324, 1e-4);
  EXPECT_NEAR(api->velScale[0], 0.085944, 1e-6);
  EXPECT_NEAR(api->torqueScale[0], 4.4444, 1e-4);
  EXPECT_NEAR(api->kpScale[0], 12.411, 1e-3);
  EXPECT_NEAR(api->kdScale[0], 5.1713, 1e-4);

  api->sessionId = 0x1234;
  Bytes init = api->initFrame();
  ASSERT_EQ(init.size(), 20u);
  EXPECT_EQ(Bytes(init.begin() + 12, init.end()), (Bytes{0x88, 0xB5, 4, 0, 4, 0, 0x34, 0x12}));
  EXPECT_EQ(Bytes(init.begin(), init.begin() + 12), (Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xa0, 0x1d, 0x48, 0x12, 0xa0, 0xc5}));

  CellVals *vals = t.mkVals();
  OdriJoint *j = api->joints[0].get(); // fl.haa is motor 0: driver 0, first half
  // At 2^24 counts per turn, 200 turns would be 3355443200, above the int32 maximum, so the field
  // must saturate at 2147483647 and not wrap to a negative position.
  j->goalPos.at(vals) = float(200 * 2 * M_PI / 9); // 200 motor turns
  j->stiffen.at(vals) = 10.0f;                    // gain product far above 65535
  api->commandIndex = 1;
  Bytes cmd = api->commandFrame(vals, 1.0);
  ASSERT_EQ(cmd.size(), 188u);
  EXPECT_EQ(Bytes(cmd.begin() + 12, cmd.begin() + 16), (Bytes{0x88, 0xB5, 0xAC, 0x00}));
  EXPECT_EQ(u16(cmd, 18), 0xe000u);
  EXPECT_EQ(i32(cmd, 20), 2147483647);
  EXPECT_EQ(u16(cmd, 36), 65535u);
  EXPECT_EQ(cmd[44], 120); // saturation 15 A x 8
  // The index takes the last two bytes and goes up with each command frame: 1 here, 2 in the next.
  EXPECT_EQ(u16(cmd, 186), 1u);
  // Unbound "wussify" reads 0: positions are still sent, torque, gains and saturation are not.
  Bytes limp = api->commandFrame(vals, 0.0);
  EXPECT_EQ(i32(limp, 20), 2147483647);
  EXPECT_EQ(u16(limp, 36), 0u);
  EXPECT_EQ(limp[44], 0);
  EXPECT_EQ(u16(limp, 186), 2u);
  // Null values still give a full frame with the enable mode for each of the six drivers, whose
  // blocks are 28 bytes apart.
  Bytes enable = api->commandFrame(nullptr, 0.0);
  for (int d = 0; d < 6; d++) EXPECT_EQ(u16(enable, 18 + 28 * size_t(d)), 0xe000u);
  Bytes cool = api->cooldownFrame();
  EXPECT_EQ(u16(cool, 18), 0xe032u);
  EXPECT_EQ(u16(cool, 18 + 22), uint32_t(std::trunc(api->kdScale[0] * 2 * 1024)));
}

TEST(Solo12Api, ReceivePathStatesAndBadFrames)
{
  DeviceSheet t;
  auto api = std::dynamic_pointer_cast<Solo12Api>(t.mk("solo12", "robot"));
  // The qualified call runs the base class start only, giving the API its live record without
  // starting a link to the board.
  ASSERT_TRUE(api->SheetApi::startLive());
  api->setupScales();
  api->sessionId = 77;
  api->linkState = odriAckWait;

  Bytes sensor = frame(208, 77, 224);
  api->rxRawFrame(sensor.data(), sensor.size(), false);
  EXPECT_EQ(api->linkState, odriAckWait); // sensors ignored in ackWait

  Bytes ack = frame(5, 0, 21);
  // An ack carries the session id at byte 18, while the field at 16 stays 0. Byte 20 is payload
  // byte 4 and comes back as ackRecord[4].
  ack[18] = 77;
  ack[20] = 0x05;
  api->rxRawFrame(ack.data(), ack.size(), true); // our own frame, looped back
  EXPECT_EQ(api->linkState, odriAckWait);
  Bytes cut(ack.begin(), ack.begin() + 19); // length field 5, only 3 payload bytes
  api->rxRawFrame(cut.data(), cut.size(), false);
  EXPECT_EQ(api->linkState, odriAckWait);
  Bytes foreign = ack;
  foreign[18] = 78;
  api->rxRawFrame(foreign.data(), foreign.size(), false);
  EXPECT_EQ(api->linkState, odriAckWait);
  api->rxRawFrame(ack.data(), ack.size(), false);
  EXPECT_EQ(api->linkState, odriSensorWait);
  EXPECT_EQ(api->ackRecord[4], 0x05);

  // The header still declares 208 payload bytes but only 84 follow, so the frame must be dropped
  // without a state change.
  Bytes shortSensor(sensor.begin(), sensor.begin() + 100);
  api->rxRawFrame(shortSensor.data(), shortSensor.size(), false);
  EXPECT_EQ(api->linkState, odriSensorWait);
  // Motor 0 (fl.haa) at 9/(2 pi) turns per radian: one radian of joint position.
  int32_t raw = int32_t(std::lround(api->posScale[0] * 16777216.0));
  for (int b = 0; b < 4; b++) sensor[16 + 2 + 4 + size_t(b)] = uint8_t(raw >> (8 * b));
  sensor[16 + 170] = 0x00;
  // 0x0800 is 2048 counts, which must read as 1 g, or 9.80665 m/s².
  sensor[16 + 171] = 0x08; // accelerometer x = 2048
  api->rxRawFrame(sensor.data(), sensor.size(), false);
  EXPECT_EQ(api->linkState, odriRunning);

  LiveRobotState st;
  st.state = LiveRobotState::running;
  st.elapsed = 0.25;
  api->rxSensors(st);
  EXPECT_EQ(st.state, LiveRobotState::running);
  EXPECT_NEAR(liveF(*api, api->joints[0]->pos), 1.0f, 1e-6);
  EXPECT_NEAR(liveF(*api, api->imuAccel), 9.80665f, 1e-5);
  EXPECT_FLOAT_EQ(liveF(*api, api->hwtime), 0.25f);

  Bytes ackLate = ack;
  api->rxRawFrame(ackLate.data(), ackLate.size(), false);
  EXPECT_EQ(api->linkState, odriRunning);

  // Moving the last arrival back by a second imitates a silent board without making the test wait.
  api->lastSensorTime -= 1.0;
  api->rxSensors(st);
  EXPECT_EQ(st.state, LiveRobotState::emergency);
}

TEST(Solo12Api, SilentBoardEndsWarmupAfter500Ticks)
{
  DeviceSheet t;
  auto api = std::dynamic_pointer_cast<Solo12Api>(t.mk("solo12", "robot"));
  api->linkState = odriAckWait;
  LiveRobotState st;
  st.state = LiveRobotState::warmup;
  st.warmupWaitCount = 500;
  api->txWarmup(st);
  EXPECT_EQ(st.warmupWaiting, std::vector<std::string>{"robot masterboard ack"});
  // Tick 500 still waits; 501 is the first count that ends in an emergency.
  st.warmupWaitCount = 501;
  api->txWarmup(st);
  EXPECT_EQ(st.state, LiveRobotState::emergency);

  LiveRobotState cool;
  cool.state = LiveRobotState::cooldown;
  cool.cooldownWaitCount = 499;
  api->txCooldown(cool);
  EXPECT_EQ(cool.cooldownWaiting.size(), 1u);
  // The same state object is reused and its list is not cleared, so a size that stays at 1 means
  // that tick 500 added no further wait.
  cool.cooldownWaitCount = 500;
  api->txCooldown(cool);
  EXPECT_EQ(cool.cooldownWaiting.size(), 1u);
}

} // namespace
