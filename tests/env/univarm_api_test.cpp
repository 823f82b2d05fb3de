/*
 * Checks how UnivarmApi maps robot data onto its slots and wire packages, and how it reports the
 * state of its clients, without any network traffic. Packets are built by hand, passed to the tx
 * and rx methods, and compared byte by byte or read back from the live record. The warmup test
 * sets the client states directly instead of connecting. A short test of the HelloStretchApi stub
 * follows at the end.
 */
#include <gtest/gtest.h>

#include <set>

#include "device_sheet.h"
#include "env/univarm_api.h"
#include "env/ur_dashboard.h"
#include "env/ur_monitor.h"

namespace {

TEST(UnivarmApi, SlotsRecordLayoutAndDistinctNames)
{
  DeviceSheet t;
  auto api = std::dynamic_pointer_cast<UnivarmApi>(t.mk("univarm", "arm"));
  ASSERT_TRUE(api);
  EXPECT_EQ(api->apiVersion, "univarm.2");
  ASSERT_EQ(api->refs.size(), 112u);
  EXPECT_EQ(api->replayBufferSize, 448u);
  // Samples the first and last slots of several groups, so an inserted or reordered slot shows up
  // as a shifted name. Each slot takes 4 bytes: index 111 sits at offset 444, and 112 slots fill
  // the 448 byte record.
  struct Row {
    size_t index;
    char const *name;
    ApiDirection dir;
  } rows[] = {
      {0, "arm.targetPos.base", ApiDirection::actuator},   {11, "arm.targetVel.wrist3", ApiDirection::actuator},
      {12, "arm.servoGain", ApiDirection::actuator},       {16, "arm.grip.force", ApiDirection::actuator},
      {17, "arm.ctrlTargetPos.base", ApiDirection::sensor}, {28, "arm.ctrlTargetVel.wrist3", ApiDirection::sensor},
      {41, "arm.actualPos.base", ApiDirection::sensor},    {71, "arm.actualTcpPos.x", ApiDirection::sensor},
      {76, "arm.actualTcpPos.rz", ApiDirection::sensor},   {95, "arm.grip.obj", ApiDirection::sensor},
      {99, "arm.safetyMode", ApiDirection::sensor},        {106, "arm.programPaused", ApiDirection::sensor},
      {111, "arm.targetSpeedFractionLimit", ApiDirection::sensor},
  };
  for (auto const &r : rows) {
    EXPECT_EQ(api->refs[r.index]->name, r.name) << r.index;
    EXPECT_EQ(api->refs[r.index]->dir, r.dir) << r.index;
    EXPECT_EQ(api->refs[r.index]->replayOfs, int32_t(4 * r.index)) << r.index;
  }
  // A set drops duplicates, so two slots sharing a name would leave fewer than 112 entries.
  std::set<std::string> names;
  for (auto *r : api->refs) names.insert(r->name);
  EXPECT_EQ(names.size(), 112u);
  EXPECT_TRUE(api->ok());
}

TEST(UnivarmApi, ActuatorPackageBytes)
{
  DeviceSheet t;
  // Only these two cells exist in the sheet, so the other actuator slots are unbound and must go
  // out as zeros.
  t.cell("arm.targetPos.base", typeF);
  t.cell("arm.lookahead", typeF);
  auto api = std::dynamic_pointer_cast<UnivarmApi>(t.mk("univarm", "arm"));
  CellVals *vals = t.mkVals();
  api->targetPos[0]->at(vals) = 1.0f;
  api->lookahead->at(vals) = -2.0f;
  packet p;
  api->txArmAct(p, vals);
  ASSERT_EQ(p.size(), 116);
  std::string b(reinterpret_cast<char const *>(p.begin()), 116);
  // The float cell is widened to a big endian double: 1.0 is 3f f0 followed by six zero bytes, and
  // -2.0 further down is c0 followed by seven.
  EXPECT_EQ(b.substr(0, 8), std::string("\x3f\xf0\0\0\0\0\0\0", 8));
  // On the wire these follow the 4 header bytes: lookahead at 108, the watchdog word at 116.
  EXPECT_EQ(b.substr(8, 96), std::string(96, '\0')); // unbound positions and velocities, servo gain
  // One position, then 5 positions, 6 velocities and the gain make 13 doubles, which puts
  // lookahead at byte 104 of the body.
  EXPECT_EQ(b.substr(104, 8), std::string("\xc0\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(b.substr(112, 4), std::string("\0\0\0\1", 4));
}

TEST(UnivarmApi, ObservationsAndModeDataIntoTheRecord)
{
  DeviceSheet t;
  auto api = std::dynamic_pointer_cast<UnivarmApi>(t.mk("univarm", "arm"));
  ASSERT_TRUE(api->SheetApi::startLive());
  packet p;
  // Each double holds its own index plus a half, so an expected value names its wire position:
  // 35.5 is the double at index 35. The whole body is 60 * 8 + 6 * 4 + 4 = 508 bytes.
  for (int i = 0; i < 60; i++) p.add_be_double(i + 0.5);
  for (int i = 0; i < 6; i++) p.add_be_uint32(253 + i);
  p.add_be_uint32(0xffffffffu);
  ASSERT_EQ(p.size(), 508);
  api->rxArmObs(p, api->liveRecord);
  p.check_at_end();
  EXPECT_EQ(liveF(*api, *api->ctrlTargetPos[0]), 0.5f);
  EXPECT_EQ(liveF(*api, *api->actualVel[5]), 35.5f);
  EXPECT_EQ(liveF(*api, *api->actualCurrent[0]), 36.5f); // voltage slots are skipped
  EXPECT_EQ(liveF(*api, *api->actualVoltage[0]), 0.0f);
  EXPECT_EQ(liveF(*api, *api->actualTcpForce[5]), 59.5f);
  EXPECT_EQ(liveF(*api, *api->jointMode[1]), 254.0f);
  // The record stores floats, and a float cannot hold 4294967295 exactly; both sides round to
  // 4294967296, so the comparison still holds.
  EXPECT_EQ(liveF(*api, *api->safetyMode), 4294967295.0f);

  packet shortPkg;
  shortPkg.add_be_double(1.0);
  // A body that ends early must surface as an exception from the packet reader, not as a partly
  // filled observation that looks complete.
  EXPECT_THROW(api->rxArmObs(shortPkg, api->liveRecord), packet_rd_overrun_err);

  packet m;
  // The first seven bytes are flags and any nonzero value is stored as 1, so 7 and 255 both become
  // 1. The last two are kept as numbers, which is why the second 7 stays 7.
  for (int b : {7, 0, 1, 0, 0, 255, 1, 7, 2}) m.add_be_uint8(uint32_t(b));
  for (double d : {0.25, 1.0, 0.75}) m.add_be_double(d);
  // A trailing byte that has no slot but must still be consumed, as the remaining() check shows.
  m.add_be_uint8(9);
  api->rxModeData(m, api->liveRecord);
  EXPECT_EQ(m.remaining(), 0);
  float expect[12] = {1, 0, 1, 0, 0, 1, 1, 7, 2, 0.25f, 1.0f, 0.75f};
  for (int i = 0; i < 12; i++) EXPECT_EQ(liveF(*api, *api->modeData[i]), expect[i]) << i;
  float paused;
  // Offset 424 is 4 * 106, the slot of arm.programPaused, which ties modeData[6] to the layout
  // checked in the first test.
  memcpy(&paused, api->liveRecord.data + 424, 4);
  EXPECT_EQ(paused, 1.0f);
}

TEST(UnivarmApi, WarmupListsTheDashboardFirstAndFailedClientsAreEmergencies)
{
  DeviceSheet t;
  auto api = std::dynamic_pointer_cast<UnivarmApi>(t.mk("univarm", "arm"));
  // Neither client is started; they exist only so their state fields can be set below.
  api->dashboard = std::make_shared<UniversalRobotDashboard>("127.0.0.1", "1");
  api->monitor = std::make_shared<UniversalRobotMonitor>("127.0.0.1", "1");
  LiveRobotState st;
  st.state = LiveRobotState::warmup;
  api->txWarmup(st);
  // While both clients are unready only the dashboard is listed; the monitor appears once the
  // dashboard is normal.
  EXPECT_EQ(st.warmupWaiting, std::vector<std::string>{"arm dashboard"});
  st.warmupWaiting.clear();
  api->dashboard->state = UniversalRobotDashboard::normal;
  api->txWarmup(st);
  EXPECT_EQ(st.warmupWaiting, std::vector<std::string>{"arm mon"});
  api->monitor->state = UniversalRobotMonitor::streaming;
  st.warmupWaiting.clear();
  api->txWarmup(st);
  EXPECT_TRUE(st.warmupWaiting.empty());
  api->rxSensors(st);
  EXPECT_EQ(st.state, LiveRobotState::warmup);
  // A closed monitor is an emergency even during warmup, whereas the streaming one above left the
  // state alone.
  api->monitor->state = UniversalRobotMonitor::closed;
  api->rxSensors(st);
  EXPECT_EQ(st.state, LiveRobotState::emergency);
}

TEST(UnivarmApi, ServoScript)
{
  std::string s = univarmServoScript();
  // The line count and the exact beginning and end catch a line lost or added anywhere in the
  // script, while the two searches pin the watchdog and servoj arguments with their indentation.
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 52);
  EXPECT_EQ(s.substr(0, 18), "def servoloop2():\n");
  EXPECT_NE(s.find("\n  rtde_set_watchdog(\"input_int_register_0\", 2.0, \"stop\")\n"), std::string::npos);
  EXPECT_NE(s.find("\n      servoj(q_target, 0, 0, 0.002, lookahead, servogain)\n"), std::string::npos);
  EXPECT_EQ(s.substr(s.size() - 10), "  end\nend\n");
}

} // namespace

#include "env/stretch_api.h"

namespace {

TEST(StretchApi, UnregisteredStubKeepsItsFourSlots)
{
  DeviceSheet t;
  EXPECT_FALSE(t.mk("stretch", "s"));
  t.sizeTables();
  // mk returns nothing for this type, so the stub is constructed directly on the sheet's compiled
  // tables.
  HelloStretchApi api(t.compiled.get(), ApiSpec{"stretch", "s", nullptr, BoxedRef::none});
  ASSERT_EQ(api.refs.size(), 4u);
  EXPECT_EQ(api.refs[0]->name, "s.base.vel");
  EXPECT_EQ(api.replayBufferSize, 16u);
  LiveRobotState st;
  st.state = LiveRobotState::running;
  // The values pointer is null, so the stub must not read actuator values even in the running
  // state.
  api.txActuators(nullptr, st);
  api.rxSensors(st);
  EXPECT_EQ(st.state, LiveRobotState::running);
}

} // namespace
