/*
 * Drives the keyboard, test, foot pedal, paddle and judge APIs directly on a DeviceSheet, with no
 * sheet compiler involved. Cells are declared first, the API is then made and bound to them by
 * name, and live input travels through rxSensors into the live record, where liveF reads it. The
 * pedal tests swap the process-wide HID host for a scripted fake, so reports, read errors and
 * closing can be staged. The paddle and judge tests need no live run: they look at replay records
 * and at the bound cells.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "api/api_schema.h"
#include "device_sheet.h"
#include "env/footpedal_api.h"
#include "env/hid_device.h"
#include "env/judge_api.h"
#include "env/kbd_api.h"
#include "env/test_api.h"
#include "env/videogame_api.h"
#include "runtime/arena.h"
#include "runtime/assoc.h"
#include "runtime/value_fixture.h"
#include "values/value_layouts.h"

namespace {


// A HID host whose devices hand out scripted reports.
struct FakeHid : HidHost {
  // Shared by the host, the opened device and the test. A test can therefore queue reports after
  // the device is open and still see the closed flag once the device is gone.
  struct Script {
    std::deque<std::vector<uint8_t>> reports;  // an empty report stands for a read error
    bool closed = false;
  };
  struct Device : HidDevice {
    std::shared_ptr<Script> script;
    explicit Device(std::shared_ptr<Script> s) : script(std::move(s)) {}
    ~Device() override { script->closed = true; }
    int read(uint8_t *buf, size_t len) override
    {
      // An exhausted queue returns 0, meaning no report is waiting, while a queued empty report
      // returns -1. Longer reports are cut to the caller's buffer.
      if (script->reports.empty()) return 0;
      std::vector<uint8_t> r = script->reports.front();
      script->reports.pop_front();
      if (r.empty()) return -1;
      size_t n = std::min(len, r.size());
      memcpy(buf, r.data(), n);
      return int(n);
    }
    std::string errorText() override { return "device unplugged"; }
  };

  std::vector<std::pair<uint16_t, uint16_t>> opened;
  bool present = true;
  std::shared_ptr<Script> script = std::make_shared<Script>();

  std::unique_ptr<HidDevice> open(uint16_t vendor, uint16_t product) override
  {
    opened.emplace_back(vendor, product);
    if (!present) return nullptr;
    return std::make_unique<Device>(script);
  }
  std::string lastError() override { return "no such device"; }
};

// Installs a fake host for one test.
struct FakeHidScope {
  // Restoring in the destructor matters because a failed ASSERT returns from the test early, and
  // the fake would otherwise stay installed for later tests.
  std::shared_ptr<FakeHid> fake = std::make_shared<FakeHid>();
  std::shared_ptr<HidHost> old;
  FakeHidScope() { old = setHidHost(fake); }
  ~FakeHidScope() { setHidHost(old == systemHidHost() ? nullptr : old); }
};

} // namespace

TEST(SimpleApis, KindsVersionsAndLiveRecording)
{
  DeviceSheet t;
  struct Case {
    char const *kind;
    char const *version;
    bool recordsLive;
  };
  // The version prefix need not match the kind: "judge" yields "Judge.1". Paddle and judge do not
  // record live, so a list holding just one of them must not count as having live APIs.
  Case cases[] = {{"kbd", "kbd.1", true},
                  {"test", "test.1", true},
                  {"footpedal", "footpedal.1", true},
                  {"videogamepaddle", "VideoGamePaddle.1", false},
                  {"judge", "Judge.1", false}};
  for (auto const &c : cases) {
    auto api = t.mk(c.kind, "dev");
    ASSERT_NE(api, nullptr) << c.kind;
    EXPECT_EQ(api->apiVersion, c.version);
    EXPECT_EQ(api->recordsLive, c.recordsLive) << c.kind;
    EXPECT_EQ(hasLiveApis({api}), c.recordsLive) << c.kind;
    EXPECT_TRUE(api->ok());
  }
  EXPECT_EQ(t.mk("no.such.kind", "dev"), nullptr);
}

TEST(SimpleApis, KeyboardKeysFollowTheReceivedState)
{
  DeviceSheet t;
  // Only this key gets a cell. The other 14 stay in the key list and keep their slots, so the
  // record takes 15 floats of 4 bytes, 60 in all.
  BoxedRef y = t.cell("kb.Y", typeF);
  auto api = std::dynamic_pointer_cast<KbdApi>(t.mk("kbd", "kb"));
  ASSERT_TRUE(api);
  ASSERT_EQ(api->keys.size(), 15u);
  EXPECT_EQ(api->replayBufferSize, 60u);
  EXPECT_EQ(api->keys[0].first, 58);
  EXPECT_EQ(api->keys[0].second->name, "kb.Y");
  EXPECT_EQ(api->keys[9].second->name, "kb.SEMICOLON");
  EXPECT_EQ(api->keys[14].first, 87);
  EXPECT_TRUE(api->keys[0].second->valid());
  EXPECT_EQ(api->keys[0].second->ref, y);

  LiveRobotState st;
  // Without a live record nothing is written (and nothing crashes).
  api->rxSensors(st);
  ASSERT_TRUE(api->startLive());
  // The array is indexed by key code, not by position in the key list: code 58 is entry 0 and code
  // 87 is entry 14.
  std::array<bool, 128> keys{};
  keys[58] = true;
  api->setKbd(keys);
  api->rxSensors(st);
  for (size_t i = 0; i < api->keys.size(); i++) {
    EXPECT_EQ(liveF(*api, *api->keys[i].second), i == 0 ? 1.0f : 0.0f) << api->keys[i].second->name;
  }
  // Releasing one key while pressing another shows that the old value is overwritten with 0 and
  // does not linger in the record.
  keys[58] = false;
  keys[87] = true;
  api->setKbd(keys);
  api->rxSensors(st);
  EXPECT_EQ(liveF(*api, *api->keys[0].second), 0.0f);
  EXPECT_EQ(liveF(*api, *api->keys[14].second), 1.0f);
}

TEST(SimpleApis, TestDeviceDriftsWithForce)
{
  DeviceSheet t;
  BoxedRef force = t.cell("td.force", typeF);
  t.cell("td.pos", typeF);
  auto api = std::dynamic_pointer_cast<TestApi>(t.mk("test", "td"));
  ASSERT_TRUE(api && api->ok());
  EXPECT_TRUE(api->forceRef.valid());
  CellVals *vals = t.mkVals();
  LiveRobotState st;
  ASSERT_TRUE(api->startLive());

  // With 20000 steps the expected position is 2000, and the tolerance of 40 is more than five
  // standard deviations of the noise sum, so a chance failure is very unlikely.
  int const n = 20000;
  *reinterpret_cast<float *>(vals->data() + force.ofs) = 1.0f;
  for (int i = 0; i < n; i++) api->txActuators(vals, st);
  // Mean step 0.1; the noise sum has standard deviation 0.05 * sqrt(n) ~ 7.
  EXPECT_NEAR(api->pos, 0.1 * n, 40.0);
  api->rxSensors(st);
  EXPECT_EQ(liveF(*api, api->posRef), api->pos);

  *reinterpret_cast<float *>(vals->data() + force.ofs) = 0.0f;
  // With zero force the steps are pure noise, so their mean and spread can be measured. The mean
  // of 20000 samples has a standard error of about 0.00035, far inside the 0.003 allowed.
  double sum = 0, sumSq = 0;
  for (int i = 0; i < n; i++) {
    float before = api->pos;
    api->txActuators(vals, st);
    double d = double(api->pos) - before;
    sum += d;
    sumSq += d * d;
  }
  double mean = sum / n;
  EXPECT_NEAR(mean, 0.0, 0.003);
  EXPECT_NEAR(std::sqrt(sumSq / n - mean * mean), 0.05, 0.003);
  // The position carries over a restart.
  float kept = api->pos;
  api->stopLive();
  api->startLive();
  EXPECT_EQ(api->pos, kept);
}

TEST(SimpleApis, LiveTicksBecomeAReplayOfTheSensors)
{
  DeviceSheet t;
  BoxedRef force = t.cell("td.force", typeF);
  BoxedRef pos = t.cell("td.pos", typeF);
  auto api = std::dynamic_pointer_cast<TestApi>(t.mk("test", "td"));
  ASSERT_TRUE(api && api->ok());
  ReplayBuffer buf;
  buf.byApi["td"].apiVersion = api->apiVersion;
  LiveRobotState st;
  api->startLive();
  std::vector<float> truth;
  CellVals *prev = t.mkVals();
  for (int tick = 0; tick < 5; tick++) {
    *reinterpret_cast<float *>(prev->data() + force.ofs) = float(tick);
    // The actuator values go in first, then the device moves and rxSensors adds the resulting
    // position to the same record. The force differs per tick so that a wrongly restored actuator
    // would show up below.
    api->copyToReplayBuffer(prev, api->liveRecord, false, true);
    api->txActuators(prev, st);
    api->rxSensors(st);
    truth.push_back(api->pos);
    std::unique_lock lock(buf.mutex);
    buf.byApi["td"].records.push_back(api->liveRecord);
  }
  EXPECT_EQ(buf.maxSizeFor({api}), 5u);
  std::vector<CellVals *> steps;
  // The callback supplies the value row for step i and adds rows on demand, so the number of rows
  // afterwards tells how many steps were replayed. The flags select sensors and leave out
  // actuators.
  api->copyFromReplayBuffer(buf, [&](size_t i) {
    while (steps.size() <= i) steps.push_back(t.mkVals());
    return steps[i];
  }, true, false);
  ASSERT_EQ(steps.size(), 5u);
  for (size_t i = 0; i < steps.size(); i++) {
    EXPECT_EQ(*reinterpret_cast<float *>(steps[i]->data() + pos.ofs), truth[i]) << i;
    // Actuators were not copied back.
    EXPECT_EQ(*reinterpret_cast<float *>(steps[i]->data() + force.ofs), 0.0f) << i;
  }
  // The schema round trip as the database keeps it converts the records unchanged.
  ApiSchemaConv conv(api.get(), api->getSchemaText(), api->apiVersion);
  EXPECT_TRUE(conv.clean);
  Blob again = conv.run(buf.byApi["td"].records[3].data, buf.byApi["td"].records[3].size);
  EXPECT_EQ(memcmp(again.data, buf.byApi["td"].records[3].data, again.size), 0);
}

TEST(SimpleApis, FootPedalDevicesAndReports)
{
  struct Case {
    char const *usbId;  // null: no option
    bool opens;
    uint16_t vendor, product;
    char const *log;
  };
  // Ids are hexadecimal, with or without a 0x prefix in either case, and are logged without
  // leading zeros. A value without a colon, such as "pedal", opens 0x3553:0xb001. The rejected
  // forms are a non-hex digit, a bare prefix, a number above 16 bits (0x12345) and an empty
  // product; none of them may reach the host.
  Case cases[] = {
      {"0c45:7403", true, 0x0c45, 0x7403, "fp: usb 0xc45 0x7403"},
      {"pedal", true, 0x3553, 0xb001, "fp: Opened usb 0x3553 0xb001"},
      {nullptr, false, 0, 0, "footpedal: no device specified"},
      {"0x0C45:0X7403", true, 0x0c45, 0x7403, "fp: Opened usb 0xc45 0x7403"},
      {"zz:12", false, 0, 0, "is not vendor:product in hexadecimal"},
      {"0x:12", false, 0, 0, "is not vendor:product in hexadecimal"},
      {"12345:1", false, 0, 0, "is not vendor:product in hexadecimal"},
      {"1:", false, 0, 0, "is not vendor:product in hexadecimal"},
  };
  for (auto const &c : cases) {
    // A new fake per case keeps the list of opened devices down to that case's own attempt.
    FakeHidScope hid;
    DeviceSheet t;
    auto api = std::dynamic_pointer_cast<FootpedalApi>(
        t.mk("footpedal", "fp", c.usbId ? t.text("usb_id", c.usbId) : nullptr));
    ASSERT_TRUE(api);
    testing::internal::CaptureStderr();
    bool open = api->startLive();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(open, c.opens) << c.usbId;
    EXPECT_NE(err.find(c.log), std::string::npos) << err;
    if (c.opens) {
      ASSERT_EQ(hid.fake->opened.size(), 1u);
      EXPECT_EQ(hid.fake->opened[0], std::make_pair(c.vendor, c.product));
    } else {
      EXPECT_TRUE(hid.fake->opened.empty());
    }
  }
  // No device present: the run goes on without pedals.
  FakeHidScope hid;
  // Must be set before startLive, which is when the host is asked for the device.
  hid.fake->present = false;
  DeviceSheet t;
  auto api = t.mk("footpedal", "fp", t.text("usb_id", "1:2"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(api->startLive());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("fp: no such device. Continuing"), std::string::npos);
  LiveRobotState st;
  // Passes by returning: a tick after a failed open must cope with having no device.
  api->rxSensors(st);
}

TEST(SimpleApis, FootPedalDecodesReportsAndSurvivesErrors)
{
  FakeHidScope hid;
  DeviceSheet t;
  // An id without a colon selects the default pedal, which the fake host then opens.
  auto api = std::dynamic_pointer_cast<FootpedalApi>(t.mk("footpedal", "fp", t.text("usb_id", "x")));
  ASSERT_TRUE(api);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(api->startLive());
  testing::internal::GetCapturedStderr();
  LiveRobotState st;
  auto values = [&] {
    return std::vector<float>{liveF(*api, api->pedalL), liveF(*api, api->pedalC), liveF(*api, api->pedalR)};
  };
  // A reference into the script that the open device reads from, so whatever is pushed here
  // arrives at the next rxSensors.
  auto &q = hid.fake->script->reports;

  // A valid report has nine bytes and starts with id 1. Codes 4 and 6 together press the left and
  // right pedals, and code 5 the centre one. The code's position does not matter: 5 is found in
  // the last byte further down.
  q.push_back({1, 0, 0, 4, 6, 0, 0, 0, 0});
  api->rxSensors(st);
  EXPECT_EQ(values(), (std::vector<float>{1, 0, 1}));
  // No report: the pedals read as held.
  api->rxSensors(st);
  EXPECT_EQ(values(), (std::vector<float>{1, 0, 1}));

  // Other report ids and sizes are logged and skipped; later reports in the same tick still count.
  q.push_back({2, 0, 0, 5, 0, 0, 0, 0, 0});
  q.push_back({1, 0, 0, 5});
  q.push_back({1, 0, 0, 0, 0, 0, 0, 0, 5});
  testing::internal::CaptureStderr();
  api->rxSensors(st);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("fp: Unexpected hid packet. nr=9buf[0]=2"), std::string::npos) << err;
  EXPECT_NE(err.find("fp: Unexpected hid packet. nr=4buf[0]=1"), std::string::npos) << err;
  EXPECT_EQ(values(), (std::vector<float>{0, 1, 0}));

  // A flooding device does not hold the tick for ever.
  for (int i = 0; i < 3000; i++) q.push_back({1, 0, 0, 4, 0, 0, 0, 0, 0});
  api->rxSensors(st);
  EXPECT_FALSE(q.empty());
  q.clear();

  // A read error closes the device for the rest of the run.
  q.push_back({});
  testing::internal::CaptureStderr();
  api->rxSensors(st);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("fp: device unplugged from hid_read"), std::string::npos) << err;
  // Dropping the device object is what closes it: its destructor sets the script's closed flag.
  EXPECT_EQ(api->hidDev, nullptr);
  EXPECT_TRUE(hid.fake->script->closed);
  q.push_back({1, 0, 0, 6, 0, 0, 0, 0, 0});
  api->rxSensors(st);
  // The valid report is still queued, which shows that the API neither read from the old device
  // nor opened it again.
  EXPECT_EQ(q.size(), 1u);
}

TEST(SimpleApis, FootPedalClosesOnStopAndDestruction)
{
  FakeHidScope hid;
  DeviceSheet t;
  auto api = t.mk("footpedal", "fp", t.text("usb_id", "x"));
  testing::internal::CaptureStderr();
  api->startLive();
  api->stopLive();
  EXPECT_TRUE(hid.fake->script->closed);
  // The first script is already marked closed, so a second close could not be seen on it. The new
  // one has to be in place before startLive, because open hands the device whichever script the
  // host holds at that moment.
  hid.fake->script = std::make_shared<FakeHid::Script>();
  auto script = hid.fake->script;
  api->startLive();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(script->closed);
  api.reset();
  EXPECT_TRUE(script->closed);
}

TEST(SimpleApis, PaddleEditsRecordedValues)
{
  DeviceSheet t;
  t.cell("pad.paddle", typeF);
  auto api = std::dynamic_pointer_cast<VideoGamePaddleApi>(t.mk("videogamepaddle", "pad"));
  ASSERT_TRUE(api && api->ok());
  // Replaces the records of "pad" with one zeroed record per value, writing the value at the
  // offset where the API keeps its paddle slot.
  auto fill = [&](ReplayBuffer &buf, std::vector<float> const &vs) {
    auto &recs = buf.byApi["pad"].records;
    recs.clear();
    for (float v : vs) {
      Blob r(api->replayBufferSize);
      r.zero();
      memcpy(r.data + api->paddleRef.replayOfs, &v, 4);
      recs.push_back(r);
    }
  };
  auto read = [&](ReplayBuffer &buf) {
    std::vector<float> ret;
    for (auto const &r : buf.byApi["pad"].records) {
      float v;
      memcpy(&v, r.data + api->paddleRef.replayOfs, 4);
      ret.push_back(v);
    }
    return ret;
  };
  // The edit starts at record `start` and leaves earlier ones alone; a start of -1 or past the end
  // changes nothing.
  struct Case {
    std::vector<float> before;
    int delta;
    int start;
    bool propagate;
    std::vector<float> after;
  };
  // One click is worth 0.02 at 0.5 or 0.3 but 0.1 at 3, so two clicks turn 3 into 3.2 and 0.3 into
  // 0.34. Results stop at 0: 0.01 less one click gives 0. Without propagation each record from the
  // start moves by its own step; with it, the edited start value is copied over the later ones,
  // which is how 0.3 and 7 become 0.
  Case cases[] = {
      {{0.5f, 0.5f}, 1, 0, false, {0.52f, 0.52f}},
      {{0.01f, 0.3f}, -1, 0, false, {0.0f, 0.28f}},
      {{9, 0.01f, 0.3f, 7}, -1, 1, true, {9, 0, 0, 0}},
      {{9, 3, 0.3f}, 2, 1, false, {9, 3.2f, 0.34f}},
      {{9, 3}, 1, 2, false, {9, 3}},
      {{9, 3}, 1, -1, false, {9, 3}},
  };
  for (auto const &c : cases) {
    ReplayBuffer buf;
    fill(buf, c.before);
    api->doInteractive(buf, {c.delta}, c.start, c.propagate);
    EXPECT_EQ(read(buf), c.after) << c.delta << " at " << c.start;
  }
  ReplayBuffer buf;
  fill(buf, {0.5f});
  // An empty list of deltas leaves the record as it was.
  api->doInteractive(buf, {}, 0, false);
  EXPECT_EQ(read(buf), std::vector<float>{0.5f});
  // A record too short for the slot is left alone.
  buf.byApi["pad"].records.emplace_back(2);
  api->doInteractive(buf, {1}, 0, true);
  EXPECT_EQ(buf.byApi["pad"].records.size(), 2u);
  // A buffer without this API gains an empty entry and nothing else.
  ReplayBuffer other;
  api->doInteractive(other, {1}, 0, false);
  EXPECT_TRUE(other.empty());
}

TEST(SimpleApis, JudgeRecordsItsFloatCellsInNameOrder)
{
  DeviceSheet t;
  // Declared b before a, so that the order of refs and offsets can only come from sorting by name.
  BoxedRef b = t.cell("judge.b", typeF);
  BoxedRef a = t.cell("judge.a", typeF);
  t.cell("judge.c", typeVec3);
  t.cell("judgement", typeF);
  t.cell("judge.", typeF);  // no suffix: not judged (its slot would be the API cell itself)
  t.cell("judge", typeApi);
  auto api = t.mk("judge", "judge");
  ASSERT_TRUE(api && api->ok());
  // The Vec3 cell judge.c is left out because only float cells are recorded, and "judgement"
  // because the dot is missing after the prefix.
  EXPECT_EQ(api->apiVersion, "Judge.1,a,b");
  ASSERT_EQ(api->refs.size(), 2u);
  EXPECT_EQ(api->refs[0]->ref, a);
  EXPECT_EQ(api->refs[1]->ref, b);
  // The second float slot follows the first directly, 4 bytes in.
  EXPECT_EQ(api->refs[1]->replayOfs, 4);
  EXPECT_EQ(api->refs[0]->dir, ApiDirection::sensor);

  DeviceSheet empty;
  auto none = empty.mk("judge", "j");
  // With no judged cells the version is the bare prefix, without a trailing comma.
  EXPECT_EQ(none->apiVersion, "Judge.1");
  EXPECT_TRUE(none->refs.empty());
}
