/*
 * Compiles small sheets of name and formula pairs with SheetHarness and checks how their API cells
 * turn into bound device objects, directions, judged cells, options and cell errors. Control goes
 * from the compiled sheet through its list of APIs to one device, which is started live and given
 * the cell values as actuator input. The last test closes the loop: recorded live ticks pass
 * through the schema converter into a new buffer, and a simulation must reproduce them.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/api_schema.h"
#include "env/footpedal_api.h"
#include "env/hid_device.h"
#include "env/judge_api.h"
#include "env/test_api.h"
#include "sim/sim_queue.h"
#include "sim/simulate_group.h"
#include "sim/trace.h"
#include "support/sheet_harness.h"

namespace {

// A HID host that records what is opened and opens nothing.
struct RecordingHid : HidHost {
  std::vector<std::pair<uint16_t, uint16_t>> opened;
  std::unique_ptr<HidDevice> open(uint16_t vendor, uint16_t product) override
  {
    opened.emplace_back(vendor, product);
    // Null sends the caller down its no-device path, where the text of lastError ends up in the
    // log.
    return nullptr;
  }
  std::string lastError() override { return "absent"; }
};

} // namespace

TEST(SheetApis, ApiCellsCompileIntoBoundApis)
{
  SheetHarness h({{"td", "api.test()"},
                  {"td.force", "0.5"},
                  {"td.pos", "0"},
                  {"judge", "api.judge()"},
                  {"judge.b", "2"},
                  {"judge.a", "1"},
                  {"judgement", "3"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  ASSERT_EQ(h.cs->apis.size(), 2u);
  auto test = std::dynamic_pointer_cast<TestApi>(h.cs->apis[0]);
  ASSERT_TRUE(test);
  EXPECT_TRUE(test->forceRef.valid());
  EXPECT_TRUE(test->posRef.valid());
  EXPECT_EQ(h.cs->apiDirByCell[h.cell("td.pos")], uint32_t(ApiDirection::sensor));
  EXPECT_EQ(h.cs->apiDirByCell[h.cell("td.force")], uint32_t(ApiDirection::actuator));
  EXPECT_EQ(h.cs->apiDirByCell[h.cell("judge.b")], uint32_t(ApiDirection::sensor));
  // The formula of td.pos is the constant 0, but a bound sensor gets new values each tick, so the
  // cell must not be treated as constant.
  EXPECT_FALSE(h.cs->isTimeInvariant[h.cell("td.pos")]);
  EXPECT_TRUE(hasLiveApis(h.cs->apis));

  auto judge = h.cs->apis[1];
  // The sheet gives judge.b before judge.a; the version string lists them by name.
  EXPECT_EQ(judge->apiVersion, "Judge.1,a,b");
  EXPECT_TRUE(h.cs->judgedCells[h.cell("judge.a")]);
  EXPECT_FALSE(h.cs->judgedCells[h.cell("judgement")]);

  // The force cell's compiled value is what the device reads in a live tick.
  HarnessRun r = h.run(1, 1, 1);
  LiveRobotState st;
  test->startLive();
  float before = test->pos;
  test->txActuators(r.vals[0][0], st);
  // Force 0.5 gives a mean step of 0.1 * 0.5 = 0.05. The tolerance of 0.4 is eight times the noise
  // deviation of 0.05.
  EXPECT_NEAR(test->pos - before, 0.05f, 0.4f);
  EXPECT_EQ(getApiSchema(*h.cs).size(), 2u);
  EXPECT_EQ(h.cs->robotHost, std::optional<std::string>("localhost"));
}

TEST(SheetApis, ApiErrorsBecomeCellErrors)
{
  SheetHarness h({{"nope", "api.nothing()"}, {"td", "api.test()"}, {"td.pos", "\"x\""}, {"other", "1"}});
  EXPECT_FALSE(h.ok());
  EXPECT_EQ(h.error("nope"), "No such API nothing");
  // The wrong type sits in td.pos, but the error is reported on the API cell that binds it.
  EXPECT_EQ(h.error("td"), "td.pos: type mismatch.  Got string but test@test.1 expected F");
  EXPECT_EQ(h.error("other"), "");
  EXPECT_TRUE(h.cs->apis.empty());
}

TEST(SheetApis, OptionsReachTheDevice)
{
  auto rec = std::make_shared<RecordingHid>();
  std::shared_ptr<HidHost> old = setHidHost(rec);
  SheetHarness h(std::vector<std::pair<std::string, std::string>>{
      {"fp", "api.footpedal(){usb_id=\"0c45:7403\", daemon_robot_host=\"rig2\", verbose=2}"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  ASSERT_EQ(h.cs->apis.size(), 1u);
  auto fp = h.cs->apis[0];
  EXPECT_EQ(fp->verbose, 2);
  EXPECT_EQ(h.cs->robotHost, std::optional<std::string>("rig2"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(fp->startLive());
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(rec->opened.size(), 1u);
  EXPECT_EQ(rec->opened[0], std::make_pair(uint16_t(0x0c45), uint16_t(0x7403)));
  EXPECT_NE(err.find("fp: absent. Continuing"), std::string::npos) << err;
  // The system host is put back by passing null, another host by passing its pointer.
  setHidHost(old == systemHidHost() ? nullptr : old);
}

TEST(SheetApis, RecordedLiveTicksReplayIntoLaterSimulations)
{
  SheetHarness h({{"td", "api.test()"}, {"td.force", "1"}, {"td.pos", "0"}, {"y", "td.pos + td.pos"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  auto test = std::dynamic_pointer_cast<TestApi>(h.cs->apis.at(0));
  ASSERT_TRUE(test);

  // A live run of six ticks, recorded as the live tick records it.
  auto rb = std::make_shared<ReplayBuffer>();
  rb->byApi["td"].apiVersion = test->apiVersion;
  HarnessRun once = h.run(1, 1, 1);
  CellVals *prev = once.vals[0][0];
  LiveRobotState st;
  test->startLive();
  std::vector<float> truth;
  for (int tick = 0; tick < 6; tick++) {
    // Only the actuator half is written here; rxSensors below fills the sensor half of the same
    // record. The record is therefore complete only after both calls, which is why it is stored
    // last.
    test->copyToReplayBuffer(prev, test->liveRecord, false, true);
    test->txActuators(prev, st);
    test->rxSensors(st);
    truth.push_back(test->pos);
    std::unique_lock lock(rb->mutex);
    rb->byApi["td"].records.push_back(test->liveRecord);
  }

  // Stored and loaded back through the schema, as the replay database does.
  auto loaded = std::make_shared<ReplayBuffer>();
  ApiSchemaConv conv(test.get(), test->getSchemaText(), test->apiVersion);
  ASSERT_TRUE(conv.clean) << conv.report();
  loaded->byApi["td"].apiVersion = test->apiVersion;
  for (Blob const &rec : rb->byApi["td"].records) loaded->byApi["td"].records.push_back(conv.run(rec.data, rec.size));

  SimReq req(h.cs);
  // The request asks for 100 ticks but the buffer holds six records, so the trace must end at six.
  req.trace->tickCount = 100;
  req.trace->replayBuffer = loaded;
  std::shared_ptr<Trace> trace = req.trace;
  simulateGroup({req});
  ASSERT_EQ(trace->size(), 6);
  BoxedRef y = h.cs->getValue(h.cell("y"));
  BoxedRef pos = h.cs->getValue(h.cell("td.pos"));
  for (int s = 0; s < 6; s++) {
    EXPECT_EQ(trace->getVal_F(s, pos), truth[size_t(s)]) << s;
    // Doubling a float is exact, so y can be compared without a tolerance. It also shows that
    // dependent cells are computed from the replayed position and not from the 0 in the sheet.
    EXPECT_EQ(trace->getVal_F(s, y), 2 * truth[size_t(s)]) << s;
  }
}
