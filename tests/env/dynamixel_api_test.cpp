/*
 * Checks AlohaApi from its tables of slots and steps up to a live run. The first two tests start
 * no bus thread: they count entries and set threadState by hand to see how txWarmup, txActuators
 * and rxSensors react. The last two call startLive after replacing the device paths, then poll
 * threadState until the thread has got far enough. The live run compares the registers and
 * recorded packets of the fake servos with the goals put into the cell values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "device_sheet.h"
#include "env/dynamixel_api.h"
#include "fake_servos.h"

namespace {

using namespace dxlfake;

TEST(AlohaApi, SlotsStepsAndOptions)
{
  DeviceSheet t;
  auto api = std::dynamic_pointer_cast<AlohaApi>(t.mk("aloha", "arms"));
  ASSERT_TRUE(api);
  EXPECT_EQ(api->apiVersion, "aloha.1");
  // Two masters with 7 joints of 2 slots give 28, two puppets with 7 joints of 5 slots give 70,
  // together 98. A goal is the fifth slot of its puppet joint, hence the waist goal at 28 + 4 =
  // 32.
  ASSERT_EQ(api->refs.size(), 98u);
  EXPECT_EQ(api->refs[0]->name, "arms.master_left.waist.pos");
  EXPECT_EQ(api->refs[13]->name, "arms.master_left.gripper.vel");
  EXPECT_EQ(api->refs[28]->name, "arms.puppet_left.waist.pos");
  EXPECT_EQ(api->refs[32]->name, "arms.puppet_left.waist.goal_pos");
  EXPECT_EQ(api->refs[32]->dir, ApiDirection::actuator);
  EXPECT_EQ(api->refs[97]->name, "arms.puppet_right.gripper.goal_pos");
  ASSERT_EQ(api->activeBuses.size(), 4u);
  EXPECT_EQ(api->activeBuses[0]->name, "master_right");
  EXPECT_EQ(api->activeBuses[3]->devicePath, "/dev/ttyDXL_puppet_left");
  EXPECT_EQ(api->prepareSteps.size(), 4u * 9 * 2);
  // Masters: 7 torque steps; puppets: 8 torque, 2 shadows, 3 gripper registers.
  EXPECT_EQ(api->setupSteps.size(), 2u * 7 + 2u * 12);
  EXPECT_EQ(api->txSteps.size(), 14u);
  EXPECT_EQ(api->rxAddSteps.size(), 28u);
  EXPECT_EQ(api->cooldownSteps.size(), 2u);

  DeviceSheet t2;
  auto noShadows = std::dynamic_pointer_cast<AlohaApi>(t2.mk("aloha", "arms", t2.number("enable_shadows", 0)));
  EXPECT_EQ(noShadows->setupSteps.size(), 2u * 7 + 2u * 10);

  // A turn is 4096 ticks centred on 2048, clamped to the given range: pi would give 4096 and
  // becomes 4095, -4.0 would give about -560 and becomes 0.
  EXPECT_EQ(dxlGoalTicks(0.0f, 0, 4095), 2048);
  EXPECT_EQ(dxlGoalTicks(float(M_PI), 0, 4095), 4095);
  EXPECT_EQ(dxlGoalTicks(-4.0f, 0, 4095), 0);
  // 13 is 8 + 4 + 1, named from the highest set bit down.
  EXPECT_EQ(driveModeName(13), "torque_on_by_goal_update|time_based_profile|reversed");
  EXPECT_EQ(driveModeName(0), "normal");
  EXPECT_EQ(operatingModeName(2), "mode 0x02");
  EXPECT_EQ(getAddrName(132), "ADDR_PRESENT_POSITION");
  EXPECT_EQ(getAddrName(13), "13");
}

TEST(AlohaApi, WarmupStatesAndNonFiniteGoals)
{
  DeviceSheet t;
  t.cell("arms.puppet_left.waist.goal_pos", typeF);
  auto api = std::dynamic_pointer_cast<AlohaApi>(t.mk("aloha", "arms"));
  LiveRobotState st;
  st.state = LiveRobotState::warmup;
  api->txWarmup(st);
  EXPECT_EQ(st.warmupWaiting, std::vector<std::string>{"arms initial"});
  st.warmupWaiting.clear();
  api->threadState = dxlSetup;
  api->txWarmup(st);
  EXPECT_EQ(st.warmupWaiting, std::vector<std::string>{"arms setup"});
  st.warmupWaiting.clear();
  api->threadState = dxlRunning;
  api->txWarmup(st);
  EXPECT_TRUE(st.warmupWaiting.empty());

  CellVals *vals = t.mkVals();
  DxlGoal &g = api->puppet_left.waist.goalPos;
  // latestGoals is indexed like goalSlots. A goal missing from the list would give k equal to the
  // size, which the assertion stops before k is used.
  size_t k = size_t(std::find(api->goalSlots.begin(), api->goalSlots.end(), &g) - api->goalSlots.begin());
  ASSERT_LT(k, api->goalSlots.size());
  g.at(vals) = NAN;
  api->txActuators(vals, st);
  EXPECT_EQ(api->latestGoals[k], 0.0f);
  g.at(vals) = 0.5f;
  api->txActuators(vals, st);
  // Non-finite goals leave the last finite one in force: 0.5 survives infinity and NaN, as the
  // initial 0 survived the first NaN.
  g.at(vals) = INFINITY;
  api->txActuators(vals, st);
  g.at(vals) = NAN;
  api->txActuators(vals, st);
  EXPECT_EQ(api->latestGoals[k], 0.5f);
  EXPECT_EQ(api->errors.size(), 1u); // reported once

  // An abort during the run is reported on the API cell once and stops the run.
  st.state = LiveRobotState::running;
  api->threadState = dxlAborted;
  api->rxSensors(st);
  EXPECT_EQ(st.state, LiveRobotState::emergency);
  st.state = LiveRobotState::running;
  api->rxSensors(st);
  EXPECT_EQ(api->errors.size(), 2u);
  EXPECT_EQ(api->errors.back(), "bus thread aborted");
  api->stopLive();
}

// Tests pred before the deadline, so a condition that already holds passes at once. Other threads
// run meanwhile, so what pred reads must be atomic or locked, as threadState and reg() are.
bool waitFor(std::function<bool()> const &pred, double seconds = 10.0)
{
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(AlohaApi, LiveRunAgainstFakeServos)
{
  std::vector<uint8_t> ids{1, 2, 3, 4, 5, 6, 7, 8, 9};
  FakeServos masterRight(ids), puppetRight(ids), masterLeft(ids), puppetLeft(ids);
  for (auto *f : {&masterRight, &puppetRight, &masterLeft, &puppetLeft}) ASSERT_FALSE(f->path.empty()) << "no pseudo-terminal";
  // The left puppet's waist reads at tick 1024 (-pi/2).
  puppetLeft.regs[1][132] = 0x00;
  puppetLeft.regs[1][133] = 0x04;
  DeviceSheet t;
  t.cell("arms.puppet_left.waist.goal_pos", typeF);
  auto api = std::dynamic_pointer_cast<AlohaApi>(t.mk("aloha", "arms"));
  api->busMasterRight.devicePath = masterRight.path;
  api->busPuppetRight.devicePath = puppetRight.path;
  api->busMasterLeft.devicePath = masterLeft.path;
  api->busPuppetLeft.devicePath = puppetLeft.path;
  ASSERT_TRUE(api->startLive());
  // Waiting for the aborted state too ends a failed setup at once instead of after ten seconds;
  // the next assertion tells the two apart.
  ASSERT_TRUE(waitFor([&] { return api->threadState.load() == dxlRunning || api->threadState.load() == dxlAborted; }));
  ASSERT_EQ(api->threadState.load(), dxlRunning);
  EXPECT_EQ(puppetLeft.reg(9, 11), 5u); // gripper operating mode
  EXPECT_EQ(puppetLeft.reg(9, 38, 2), 300u);
  EXPECT_EQ(puppetLeft.reg(1, 64), 1u);
  EXPECT_EQ(masterLeft.reg(1, 64), 0u);
  EXPECT_EQ(puppetLeft.reg(2, 12), 3u); // shadow of 3

  CellVals *vals = t.mkVals();
  api->puppet_left.waist.goalPos.at(vals) = 0.0f;
  LiveRobotState st;
  st.state = LiveRobotState::running;
  api->txActuators(vals, st);
  // The first goal written is the first read position; the commanded goal takes over after 64 cycles.
  ASSERT_TRUE(waitFor([&] { return puppetLeft.reg(1, 116, 4) == 2048u; }));
  std::vector<uint32_t> written;
  {
    std::lock_guard<std::mutex> lock(puppetLeft.mutex);
    for (auto const &pkt : puppetLeft.got) {
      Bytes body = unstuff(Bytes(pkt.begin() + 7, pkt.end() - 2));
      if (body[0] != instBulkWrite) continue;
      // Each entry is 9 bytes: id, two address bytes, two length bytes and a 4-byte goal, low byte
      // first. The fixed stride holds only while each entry carries four data bytes.
      for (size_t at = 1; at + 9 <= body.size(); at += 9) {
        if (body[at] == 1) written.push_back(body[at + 5] | body[at + 6] << 8 | body[at + 7] << 16 | uint32_t(body[at + 8]) << 24);
      }
    }
  }
  ASSERT_GE(written.size(), 65u);
  // The read position -pi/2 rounds to a float just below it, so its ticks truncate to 1023.
  EXPECT_EQ(written[0], 1023u);
  // The blend adds (2048 - 1023) / 64, about 16 ticks, per cycle: 1023 + 16 = 1039. Entry 64 is
  // the first with the full goal, so at least 65 writes are needed.
  EXPECT_EQ(written[1], 1039u); // 1/64 of the way to tick 2048
  EXPECT_EQ(written[64], 2048u);
  float pos;
  memcpy(&pos, api->liveRecord.data + api->puppet_left.waist.pos.replayOfs, 4);
  EXPECT_FLOAT_EQ(pos, float(-M_PI / 2));

  puppetLeft.regs[9][64] = 1;
  // Cooldown runs on the bus thread, so the register is read only after dxlFinished is seen. It
  // was preset to 1, so a 0 must have been written.
  api->stopLive();
  ASSERT_TRUE(waitFor([&] { return api->threadState.load() == dxlFinished; }));
  EXPECT_EQ(puppetLeft.reg(9, 64), 0u); // torque off at cooldown
}

TEST(AlohaApi, MissingSerialDeviceAbortsAndIsReported)
{
  DeviceSheet t;
  auto api = std::dynamic_pointer_cast<AlohaApi>(t.mk("aloha", "arms"));
  for (auto *bus : api->activeBuses) bus->devicePath = "/nonexistent/ttyDXL_" + bus->name;
  api->portTimeoutMs = 5;
  // Starting succeeds even though no device exists; the failure shows up later as the thread's
  // aborted state, which txWarmup turns into an emergency and one error.
  ASSERT_TRUE(api->startLive());
  ASSERT_TRUE(waitFor([&] { return api->threadState.load() == dxlAborted; }));
  LiveRobotState st;
  st.state = LiveRobotState::warmup;
  api->txWarmup(st);
  EXPECT_EQ(st.state, LiveRobotState::emergency);
  ASSERT_EQ(api->errors.size(), 1u);
  api->stopLive();
}

} // namespace
