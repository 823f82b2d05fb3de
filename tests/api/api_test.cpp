/*
 * Follows the APIs of a sheet from registration to recorded data. A registered factory makes a
 * SheetApi for a kind; constructing it lays its slots out in a record and marks their cells, and
 * bindApi then connects each slot to the cell of the same name and checks the type. Once bound,
 * slots read and write cell values directly, and whole sets of them are copied to and from records
 * and replay buffers. The tests make their cells first, then size the per-cell tables, then
 * construct the API, and the last large test runs the same path through bindSheetApis.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include <yaml-cpp/yaml.h>

#include "api/api.h"
#include "api/api_ref.h"
#include "api/api_schema.h"
#include "compiler/compile_state.h"
#include "runtime/arena.h"
#include "runtime/assoc.h"
#include "runtime/value_fixture.h"
#include "runtime/value_print.h"

namespace {

// Slots F (sensor), vec3 (sensor), F (actuator), in that order.
struct SlotProbeApi : SheetApi {
  // The name is relative to the instance: for the instance robot this slot becomes robot.a, and
  // that is the cell bindApi looks for.
  ApiRef<float, ApiDirection::sensor> a{this, "a"};
  ApiRef<Eigen::Vector3f, ApiDirection::sensor> v{this, "v"};
  ApiRef<float, ApiDirection::actuator> f{this, "f"};

  SlotProbeApi(CompiledSheet *cs, ApiSpec const &spec) : SheetApi(cs, spec, "probe.1") {}
};

// A sheet whose cells get value slots in the root context, with the per-cell API tables sized.
struct ApiSheet : ValueFixture {
  // Backs the option values that the tests point to, so the fixture must outlive every handle or
  // option list built from them.
  Arena a;

  // Sizes the compiled sheet's per-cell tables to the cells made so far.
  void sizeTables()
  {
    // To be called after the last cell is added and before an API is made, since slots mark their
    // cells by index and a later cell would lie past the end. All cells start as time-invariant;
    // constructing an API clears that for the cells of its slots.
    compiled->apiDirByCell.assign(sheet->nCells, 0);
    compiled->isTimeInvariant.assign(sheet->nCells, true);
  }
  ApiSpec spec(std::string const &instance, std::shared_ptr<AssocValue> options = nullptr)
  {
    return ApiSpec{"probe", instance, std::move(options), sheet->getCell(instance)};
  }
  std::shared_ptr<AssocValue> option(std::string const &key, BoxedPtr v, std::shared_ptr<AssocValue> next = nullptr)
  {
    return mkAssoc(std::move(next), key, v);
  }
  BoxedPtr F(float x) { return BoxedPtr{typeF, a.mk<float>(x)}; }
};

// Gives direct access to a float cell without going through a slot, so that slot behaviour can be
// checked independently. Nothing checks the type: r must refer to an F cell.
float &fAt(CellVals *vals, BoxedRef const &r)
{
  return *reinterpret_cast<float *>(vals->data() + r.ofs);
}

} // namespace

TEST(ApiRegistry, UnknownKindsLaterRegistrationsAndRemoval)
{
  ApiSheet t;
  t.sizeTables();
  ApiSpec spec{"probe.registry.kind", "x", nullptr, BoxedRef::none};
  // The registry is reached through a pointer that can be null, so its size is read only after a
  // check.
  size_t before = ApiRegister::registryByType ? ApiRegister::registryByType->size() : 0;
  EXPECT_EQ(ApiRegister::mk(t.compiled.get(), spec), nullptr);
  // Asking for an unknown kind must not leave an empty entry behind.
  EXPECT_EQ(ApiRegister::registryByType ? ApiRegister::registryByType->size() : 0, before);
  {
    // The inner scope ends both registrations before the last check. The counters are declared
    // ahead of them because the factories hold references to these variables.
    int made1 = 0, made2 = 0;
    ApiRegister r1("probe.registry.kind", [&](CompiledSheet *cs, ApiSpec const &s) {
      made1++;
      return std::make_shared<SlotProbeApi>(cs, s);
    });
    ApiRegister r2("probe.registry.kind", [&](CompiledSheet *cs, ApiSpec const &s) {
      made2++;
      return std::make_shared<SlotProbeApi>(cs, s);
    });
    auto api = ApiRegister::mk(t.compiled.get(), spec);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->apiVersion, "probe.1");
    EXPECT_EQ(made1, 0);
    // With two registrations for one kind, the later one is used and the earlier factory is not
    // called at all.
    EXPECT_EQ(made2, 1);
  }
  // A registration that went away leaves no dangling entry.
  EXPECT_EQ(ApiRegister::mk(t.compiled.get(), spec), nullptr);
}

TEST(ApiSlots, LayoutDirectionsAndBinding)
{
  ApiSheet t;
  BoxedRef ra = t.add("robot.a", typeF);
  BoxedRef rv = t.add("robot.v", typeVec3);
  t.add("robot", typeApi);
  t.sizeTables();
  // The live count is shared by all SheetApi objects, so the test compares against the value found
  // at the start and not against zero.
  int64_t liveBefore = SheetApi::tracker().live;
  {
    auto api = std::make_shared<SlotProbeApi>(t.compiled.get(), t.spec("robot"));
    EXPECT_EQ(SheetApi::tracker().live, liveBefore + 1);
    EXPECT_EQ(api->a.replayOfs, 0);
    EXPECT_EQ(api->v.replayOfs, 16);
    EXPECT_EQ(api->f.replayOfs, 32);
    EXPECT_EQ(api->replayBufferSize, 36u);
    ASSERT_EQ(api->refs.size(), 3u);
    // refs points at the member slots themselves, in declaration order.
    EXPECT_EQ(api->refs[1], &api->v);
    EXPECT_EQ(api->f.name, "robot.f");
    // Direction and time dependence are already set by construction, before bindApi runs. Only the
    // slots' cells change; the cell of the API itself stays time-invariant.
    EXPECT_EQ(t.compiled->apiDirByCell[ra.cell], uint32_t(ApiDirection::sensor));
    EXPECT_FALSE(t.compiled->isTimeInvariant[ra.cell]);
    EXPECT_TRUE(t.compiled->isTimeInvariant[t.sheet->getCell("robot")]);

    api->bindApi();
    EXPECT_TRUE(api->ok());
    EXPECT_TRUE(api->a.valid());
    EXPECT_EQ(api->a.ref, ra);
    EXPECT_EQ(api->v.ref, rv);
    // robot.f has no cell: unbound, no error, still in the record and the schema.
    EXPECT_FALSE(api->f.valid());
    EXPECT_EQ(api->f.ref.cell, BoxedRef::none);
    YAML::Node schema = api->getSchema();
    ASSERT_EQ(schema.size(), 3u);
    EXPECT_EQ(schema[2]["name"].as<std::string>(), "robot.f");
    EXPECT_EQ(schema[2]["dir"].as<std::string>(), "actuator");
    // The sizes add up to 20 bytes of the 36 in the record; the rest is space between slots, which
    // the schema makes visible only through the offsets.
    int ofs[3] = {0, 16, 32}, size[3] = {4, 12, 4};
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(schema[i]["ofs"].as<int>(), ofs[i]);
      EXPECT_EQ(schema[i]["size"].as<int>(), size[i]);
      EXPECT_EQ(schema[i]["version"].as<int>(), 0);
    }
    EXPECT_EQ(schema[1]["type"].as<std::string>(), "vec3");

    // An unbound slot reads and writes a zeroed scratch value.
    CellVals *vals = t.mkVals();
    api->f.at(vals) = 5.0f;
    // The 5 written just before is gone, because the scratch value is cleared on each access. Code
    // can thus use a slot without asking valid() first, but a write to an unbound one has no
    // effect.
    EXPECT_EQ(api->f.at(vals), 0.0f);
    api->a.at(vals) = 2.5f;
    EXPECT_EQ(fAt(vals, ra), 2.5f);
  }
  // The API went out of scope with the block above, so its destructor has lowered the count again.
  EXPECT_EQ(SheetApi::tracker().live, liveBefore);
}

TEST(ApiSlots, BindingErrors)
{
  ApiSheet t;
  t.add("robot.a", typeVec2);
  t.sheet->mkCell("robot.v");  // a cell without a compiled value
  t.add("robot", typeApi);
  t.sizeTables();
  auto api = std::make_shared<SlotProbeApi>(t.compiled.get(), t.spec("robot"));
  // Construction does not look at types or values; both problems come to light only in bindApi.
  EXPECT_TRUE(api->ok());
  api->bindApi();
  EXPECT_FALSE(api->ok());
  // Binding goes on after the first error, so one pass reports both slots. robot.f has no cell at
  // all, which is not an error.
  ASSERT_EQ(api->errors.size(), 2u);
  EXPECT_EQ(api->errors[0], "robot.a: type mismatch.  Got vec2 but probe@probe.1 expected F");
  // The slot keeps the message without its own name, while the list in the API puts the name in
  // front.
  EXPECT_EQ(api->a.errorText, "type mismatch.  Got vec2 but probe@probe.1 expected F");
  EXPECT_EQ(api->errors[1], "robot.v: no value");
  EXPECT_FALSE(api->a.valid());
  EXPECT_FALSE(api->v.valid());
}

TEST(ApiSlots, MultiplyDefined)
{
  ApiSheet t;
  t.add("robot.a", typeF);
  t.add("robot", typeApi);
  t.sizeTables();
  // The two slots share a name but differ in direction, which lets the test tell which of them
  // marked the cell.
  struct Twice : SheetApi {
    ApiRef<float, ApiDirection::sensor> a1{this, "a"};
    ApiRef<float, ApiDirection::actuator> a2{this, "a"};
    Twice(CompiledSheet *cs, ApiSpec const &s) : SheetApi(cs, s, "twice.1") {}
  };
  auto api = std::make_shared<Twice>(t.compiled.get(), t.spec("robot"));
  // A duplicate name is found during construction, so the error is there without a call to
  // bindApi.
  ASSERT_EQ(api->errors.size(), 1u);
  EXPECT_EQ(api->errors[0], "robot.a: robot.a multiply defined");
  // The later slot's direction wins, and both keep their places in the record.
  EXPECT_EQ(t.compiled->apiDirByCell[t.sheet->getCell("robot.a")], uint32_t(ApiDirection::actuator));
  EXPECT_EQ(api->a2.replayOfs, 4);
}

TEST(ApiSlots, DynamicSlotsAndSections)
{
  ApiSheet t;
  t.add("j.x", typeF);
  t.add("j", typeApi);
  t.sizeTables();
  struct Dyn : SheetApi {
    // A section stands among the slots in refs but takes no bytes in the record, which its offset
    // of -1 shows.
    ApiSection head{this, "head"};
    Dyn(CompiledSheet *cs, ApiSpec const &s) : SheetApi(cs, s, "dyn.1")
    {
      // Slots made in the constructor body come after all member slots, here after head. They are
      // listed in dynamicRefs as well as in refs.
      mkDynamic<float, ApiDirection::sensor>("x");
      mkDynamic<Eigen::Matrix4f, ApiDirection::sensor>("m");
      mkDynamic<Eigen::Matrix3f, ApiDirection::sensor>("r");
      mkDynamic<VideoFrame, ApiDirection::monitor>("cam");
    }
  };
  auto api = std::make_shared<Dyn>(t.compiled.get(), t.spec("j"));
  ASSERT_EQ(api->refs.size(), 5u);
  EXPECT_EQ(api->dynamicRefs.size(), 4u);
  EXPECT_EQ(api->head.replayOfs, -1);
  // The matrix m fills 16 to 79 with its 64 bytes and r follows at 80. r ends at 80 + 36 = 116,
  // the frame starts at 128, and 128 + 112 gives the total of 240.
  EXPECT_EQ(api->refs[1]->replayOfs, 0);
  EXPECT_EQ(api->refs[2]->replayOfs, 16);
  EXPECT_EQ(api->refs[3]->replayOfs, 80);
  EXPECT_EQ(api->refs[4]->replayOfs, 128);
  EXPECT_EQ(api->replayBufferSize, 240u);
  // Sections are not in the schema.
  YAML::Node schema = api->getSchema();
  ASSERT_EQ(schema.size(), 4u);
  // Schema positions are one lower than those in refs, since the section is left out: entry 2 is
  // r, with nine floats of 4 bytes.
  EXPECT_EQ(schema[2]["size"].as<int>(), 36);
  EXPECT_EQ(schema[3]["type"].as<std::string>(), "VideoFrame");
  EXPECT_EQ(schema[3]["dir"].as<std::string>(), "monitor");
  EXPECT_EQ(schema[3]["size"].as<int>(), 112);
  api->bindApi();
  // Only j.x has a cell. The other dynamic slots stay unbound, and that is accepted just as for
  // member slots.
  EXPECT_TRUE(api->ok());
  EXPECT_TRUE(api->refs[1]->valid());
}

TEST(ApiBase, VerboseOptionAndLogging)
{
  ApiSheet t;
  t.add("r", typeApi);
  t.sizeTables();
  auto mk = [&](std::shared_ptr<AssocValue> opts) {
    return std::make_shared<SlotProbeApi>(t.compiled.get(), t.spec("r", std::move(opts)));
  };
  StrView text{"loud", 4};
  // The option is a float that becomes an int by cutting off the fraction, so 2.7 gives 2 and -1.5
  // gives -1. A string or NaN counts as 0 and 1e30 is held at INT32_MAX; a bare cast of those last
  // two numbers would be undefined in C++.
  EXPECT_EQ(mk(nullptr)->verbose, 0);
  EXPECT_EQ(mk(t.option("verbose", t.F(2.7f)))->verbose, 2);
  EXPECT_EQ(mk(t.option("verbose", t.F(-1.5f)))->verbose, -1);
  EXPECT_EQ(mk(t.option("verbose", BoxedPtr{typeString, &text}))->verbose, 0);
  EXPECT_EQ(mk(t.option("verbose", t.F(1e30f)))->verbose, INT32_MAX);
  EXPECT_EQ(mk(t.option("verbose", t.F(NAN)))->verbose, 0);

  // A negative level silences the printed message but not the error: ok() still turns false, so
  // callers can rely on it at any level.
  auto quiet = mk(t.option("verbose", t.F(-1)));
  testing::internal::CaptureStderr();
  quiet->logError("boom");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  EXPECT_FALSE(quiet->ok());
  auto loud = mk(nullptr);
  testing::internal::CaptureStderr();
  loud->logError("boom");
  err = testing::internal::GetCapturedStderr();
  // At the default level 0 the message goes to stderr with the instance name in front.
  EXPECT_EQ(err, "r: boom\n");
}

TEST(ApiBase, NamesAndPrinters)
{
  EXPECT_EQ(apiDirectionName(ApiDirection::monitor), "monitor");
  EXPECT_EQ(apiDirectionName(ApiDirection(7)), "ApiDirection(7)");
  // Checks that the values 0 to 5 survive the way to a name and back. Name lookup is exact, so a
  // capital letter or a trailing space gives none.
  for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(uint32_t(apiDirectionByName(apiDirectionName(ApiDirection(i)))), i);
  EXPECT_EQ(apiDirectionByName("Sensor"), ApiDirection::none);
  EXPECT_EQ(apiDirectionByName("sensor "), ApiDirection::none);

  std::ostringstream os;
  os << LiveRobotState::emergency << " " << LiveRobotState::State(9) << " " << ApiDirection::replay;
  EXPECT_EQ(os.str(), "emergency LiveRobotState::State(9) replay");

  ApiSheet t;
  float two = 2;
  // The option points at a variable on the stack, so two must stay in scope until the last print.
  Assoc *opts = t.a.mkAssoc(nullptr, "host", BoxedPtr{typeF, &two});
  ApiHandle h{StrView{"mujoco", 6}, opts};
  std::ostringstream o1, o2, o3;
  o1 << withSheet(h, static_cast<Sheet const *>(t.sheet.get()));
  EXPECT_EQ(o1.str(), "api.mujoco(){host=2}");
  o2 << withSheet(ApiHandle{StrView{"kbd", 3}, nullptr}, static_cast<Sheet const *>(t.sheet.get()));
  EXPECT_EQ(o2.str(), "api.kbd(){}");
  // The value printer uses the same text for Api cells.
  o3 << withSheet(BoxedPtr{typeApi, &h}, static_cast<Sheet const *>(t.sheet.get()));
  EXPECT_EQ(o3.str(), "api.mujoco(){host=2}");
  std::ostringstream bare;
  bare << h;
  // Without a sheet the options cannot be relied on to print the same way, so only the beginning
  // is fixed, along with the fact that something follows it.
  EXPECT_EQ(bare.str().rfind("api.mujoco()", 0), 0u);
  EXPECT_GT(bare.str().size(), std::string("api.mujoco()").size());
}

TEST(ApiBase, ExpectedVersions)
{
  ApiSheet t;
  t.add("p1", typeApi);
  t.add("p2", typeApi);
  t.sizeTables();
  std::vector<std::shared_ptr<SheetApi>> apis = {std::make_shared<SlotProbeApi>(t.compiled.get(), t.spec("p1")),
                                                 std::make_shared<SlotProbeApi>(t.compiled.get(), t.spec("p2"))};
  // Two instances of one type now have different versions. The result has one entry per type, and
  // the later instance decides it.
  apis[1]->apiVersion = "probe.2";
  EXPECT_EQ(getExpectedApiVersions(apis), (std::map<std::string, std::string>{{"probe", "probe.2"}}));

  std::vector<std::string> reports;
  auto report = [&](std::string const &s) { reports.push_back(s); };
  // A client that expects nothing is satisfied by any set of APIs.
  EXPECT_TRUE(checkExpectedApiVersions(apis, {}, report));
  EXPECT_TRUE(reports.empty());
  // Both problems are reported, in the key order of the map, so checking does not stop at the
  // first. The probe entry fails although p1 has probe.1, because the version of p2 stands for the
  // type.
  EXPECT_FALSE(checkExpectedApiVersions(apis, {{"aaa", "x"}, {"probe", "probe.1"}}, report));
  EXPECT_EQ(reports, (std::vector<std::string>{"No API aaa",
                                               "API version mismatch: client expected probe.1 but I have probe.2"}));
}

TEST(ApiRecords, CopiesFilterBySensorsAndActuators)
{
  ApiSheet t;
  BoxedRef ra = t.add("r.a", typeF);
  BoxedRef rv = t.add("r.v", typeVec3);
  BoxedRef rf = t.add("r.f", typeF);
  t.add("r", typeApi);
  t.sizeTables();
  auto api = std::make_shared<SlotProbeApi>(t.compiled.get(), t.spec("r"));
  api->bindApi();
  ASSERT_TRUE(api->ok());
  CellVals *vals = t.mkVals();
  fAt(vals, ra) = 1.5f;
  api->v.at(vals) = Eigen::Vector3f(1, 2, 3);
  fAt(vals, rf) = -4.0f;

  // Into an empty record: allocated, zero-filled, sensors left out.
  Blob rec;
  // The two flags choose sensors and actuators, in that order.
  api->copyToReplayBuffer(vals, rec, false, true);
  ASSERT_EQ(rec.size, 36u);
  float f;
  memcpy(&f, rec.data + 0, 4);
  EXPECT_EQ(f, 0.0f);
  memcpy(&f, rec.data + 32, 4);
  EXPECT_EQ(f, -4.0f);
  // Covers the 12 bytes of the vector and the 4 unused bytes behind it; neither may hold leftovers
  // in a freshly allocated record.
  for (int i = 16; i < 32; i++) EXPECT_EQ(rec.data[i], 0) << i;

  // Everything, then back with sensors only: actuator cells keep their values.
  Blob all;
  api->copyToReplayBuffer(vals, all, true, true);
  CellVals *back = t.mkVals();
  // The record holds -4 for this cell. The 9 is there to show that a copy limited to sensors
  // leaves actuator cells untouched.
  fAt(back, rf) = 9.0f;
  api->copyFromReplayBuffer(back, all, true, false);
  EXPECT_EQ(fAt(back, ra), 1.5f);
  EXPECT_EQ(api->v.at(back), Eigen::Vector3f(1, 2, 3));
  EXPECT_EQ(fAt(back, rf), 9.0f);
  (void)rv;
}

// EXPECT_DEATH runs its statement in a child process and matches stderr against a regular
// expression, hence the escaped parentheses. These single-record copies treat a wrong size as a
// caller's error, unlike the whole-run copy tested below.
TEST(ApiRecordsDeathTest, WrongRecordSizesAreInternalErrors)
{
  ApiSheet t;
  t.add("r.a", typeF);
  t.add("r", typeApi);
  t.sizeTables();
  auto api = std::make_shared<SlotProbeApi>(t.compiled.get(), t.spec("r"));
  api->bindApi();
  CellVals *vals = t.mkVals();
  // Only an empty record is allocated on demand. One that already has a size must hold at least 36
  // bytes, as the checked expression in the message shows.
  Blob small(8);
  EXPECT_DEATH(api->copyToReplayBuffer(vals, small, true, true),
               "src/api:300 in copyToReplayBuffer checking !std::cmp_less\\(buffer.size\\(\\), replayBufferSize\\):  "
               "buffer.size\\(\\)=8 replayBufferSize=36");
  // Reading is stricter than writing: a record that is too long is refused as well, since its
  // layout cannot be the current one. The message includes the schema to help compare.
  Blob big(40);
  EXPECT_DEATH(api->copyFromReplayBuffer(vals, big, true, true),
               "src/api:312 in copyFromReplayBuffer .* buffer.size\\(\\)=40 replayBufferSize=36 schema:\n- name: r.a");
}

TEST(ApiRecords, WholeRunsAndForeignRecords)
{
  ApiSheet t;
  BoxedRef ra = t.add("r.a", typeF);
  t.add("r", typeApi);
  t.sizeTables();
  auto api = std::make_shared<SlotProbeApi>(t.compiled.get(), t.spec("r"));
  api->bindApi();
  std::vector<CellVals *> steps;
  for (int i = 0; i < 3; i++) {
    steps.push_back(t.mkVals());
    fAt(steps.back(), ra) = float(i + 1);
  }
  ReplayBuffer buf;
  buf.byApi["r"].apiVersion = "probe.1";
  // Five records for a run of three steps: the copy must shorten the list as well as replace the
  // records.
  buf.byApi["r"].records.resize(5);
  // Records of another size already there are replaced whole.
  buf.byApi["r"].records[0] = Blob(4);
  buf.byApi["r"].records[1] = Blob(80);
  api->copyToReplayBuffer(std::vector<CellVals const *>(steps.begin(), steps.end()), buf, true, true);
  ASSERT_EQ(buf.byApi["r"].records.size(), 3u);
  for (auto const &rec : buf.byApi["r"].records) EXPECT_EQ(rec.size, 36u);
  // Copying values leaves the stored version alone, so whoever fills a buffer has to set it
  // separately.
  EXPECT_EQ(buf.byApi["r"].apiVersion, "probe.1");
  EXPECT_FALSE(buf.empty());

  // A record of another size (from a peer or a damaged file) is skipped, not fatal.
  buf.byApi["r"].records[1] = Blob(7);
  std::vector<CellVals *> out;
  testing::internal::CaptureStderr();
  // The callback supplies the cell values for a step and creates them on demand. The loop fills up
  // to index i, so it also works when a step in between was never asked for.
  bool had = api->copyFromReplayBuffer(buf, [&](size_t i) {
    while (out.size() <= i) out.push_back(t.mkVals());
    return out[i];
  }, true, true);
  std::string err = testing::internal::GetCapturedStderr();
  // True means that the buffer had records for this instance, even though one was skipped. An
  // empty buffer gives false below.
  EXPECT_TRUE(had);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(fAt(out[0], ra), 1.0f);
  // The skipped step keeps the zero its values started with; the steps on either side are still
  // copied.
  EXPECT_EQ(fAt(out[1], ra), 0.0f);
  EXPECT_EQ(fAt(out[2], ra), 3.0f);
  EXPECT_NE(err.find("r: replay record 1 has 7 bytes, expected 36; skipped"), std::string::npos);
  ReplayBuffer other;
  EXPECT_FALSE(api->copyFromReplayBuffer(other, [&](size_t) { return out[0]; }, true, true));

  // One byte short of 36 is enough for refusal. The caller gets false and can drop the record
  // instead of ending the process.
  Blob wrong(35);
  EXPECT_FALSE(api->acceptForeignRecord(wrong));
  Blob right(36);
  right.zero();
  EXPECT_TRUE(api->acceptForeignRecord(right));
}

// A record from elsewhere can have the right size and still carry pointers that are meaningless
// here. Accepting it clears the drawing handle in place and leaves the other bytes as they were,
// as the last check on byte 0 shows.
TEST(ApiRecords, ForeignRecordsLoseDrawingPointers)
{
  ApiSheet t;
  t.add("g.display", typeDrawOp);
  t.add("g", typeApi);
  t.sizeTables();
  struct Drawer : SheetApi {
    ApiRef<float, ApiDirection::sensor> x{this, "x"};
    ApiRef<DrawOpHandle, ApiDirection::actuator> display{this, "display"};
    Drawer(CompiledSheet *cs, ApiSpec const &s) : SheetApi(cs, s, "drawer.1") {}
  };
  auto api = std::make_shared<Drawer>(t.compiled.get(), t.spec("g"));
  // No binding is needed, because the slot offsets that locate the handle are known from
  // construction.
  Blob rec(api->replayBufferSize);
  memset(rec.data, 0xab, rec.size);
  ASSERT_TRUE(api->acceptForeignRecord(rec));
  EXPECT_EQ(api->display.inRecord(rec).op, nullptr);
  EXPECT_EQ(api->display.inRecord(rec).options, nullptr);
  EXPECT_EQ(rec.data[0], 0xab);
}

TEST(ReplayBuffers, SizesEmptinessAndCopies)
{
  ApiSheet t;
  t.add("p", typeApi);
  t.add("q", typeApi);
  t.sizeTables();
  std::vector<std::shared_ptr<SheetApi>> apis = {std::make_shared<SlotProbeApi>(t.compiled.get(), t.spec("p")),
                                                 std::make_shared<SlotProbeApi>(t.compiled.get(), t.spec("q"))};
  ReplayBuffer buf;
  EXPECT_TRUE(buf.empty());
  // With no APIs there is nothing to limit the length, so the result is the largest 32-bit signed
  // integer.
  EXPECT_EQ(buf.maxSizeFor({}), 2147483647u);
  buf.byApi["p"].records.resize(4);
  // The result is the shortest list among the APIs. q has no entry and counts as 0, and the next
  // check makes sure that asking did not create one.
  EXPECT_EQ(buf.maxSizeFor(apis), 0u);
  EXPECT_EQ(buf.byApi.size(), 1u);
  buf.byApi["q"].records.resize(6);
  EXPECT_EQ(buf.maxSizeFor(apis), 4u);
  buf.byApi["p"].records.clear();
  buf.byApi["q"].records.clear();
  // Both entries still exist here; a buffer is empty when none of them has records.
  EXPECT_TRUE(buf.empty());

  // A copy waits for a writer that holds the lock, then sees its whole change.
  buf.byApi["p"].records.resize(2);
  buf.createTime = 12.5;
  // The copy constructor takes this same mutex, so the reader started below cannot finish its copy
  // while the lock is held.
  std::unique_lock writer(buf.mutex);
  size_t seen = 0;
  std::thread reader([&] {
    ReplayBuffer copy(buf);
    seen = copy.byApi["p"].records.size();
  });
  // Gives the reader time to reach the lock. If it starts later, it still sees three records, so
  // slow scheduling cannot make the test fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  buf.byApi["p"].records.resize(3);
  writer.unlock();
  // Joining before reading seen is what makes the plain variable usable across the two threads.
  reader.join();
  EXPECT_EQ(seen, 3u);
}

TEST(ApiCells, CompiledSheetsMakeBindAndReportTheirApis)
{
  ApiRegister reg("probe.cells", [](CompiledSheet *cs, ApiSpec const &s) -> std::shared_ptr<SheetApi> {
    return std::make_shared<SlotProbeApi>(cs, s);
  });
  // Stands for a factory that fails while loading; its exception must end up as the error of one
  // cell and not stop the others.
  ApiRegister throwing("probe.throws", [](CompiledSheet *, ApiSpec const &) -> std::shared_ptr<SheetApi> {
    throw std::runtime_error("model.xml: no such file");
  });
  ApiSheet t;
  BoxedRef thrower = t.add("thrower", typeApi);
  BoxedRef good = t.add("good", typeApi);
  BoxedRef bad = t.add("bad", typeApi);
  BoxedRef unknown = t.add("unknown", typeApi);
  BoxedRef blank = t.add("blank", typeApi);
  BoxedRef ga = t.add("good.a", typeF);
  t.add("bad.a", typeVec3);
  t.sizeTables();
  // bindSheetApis records errors and handles per cell, so this test needs two more tables sized
  // than the others.
  t.compiled->errorByCell.assign(t.sheet->nCells, "");
  t.compiled->apiHandleByCell.assign(t.sheet->nCells, ApiHandleBytes{});
  CellVals *t0 = t.mkVals();

  std::string_view hostKey = "daemon_robot_host";
  StrView hostText{"robot7", 6};
  Assoc *goodOpts = t.a.mkAssoc(nullptr, hostKey, BoxedPtr{typeString, &hostText});
  // Writes a handle into the slot of an Api cell, as if the sheet had computed it. The kind is not
  // copied, only pointed to, which is fine for string literals.
  auto put = [&](BoxedRef r, char const *kind, Assoc *opts) {
    ApiHandle h{StrView{kind, strlen(kind)}, opts};
    memcpy(t0->data() + r.ofs, &h, sizeof(h));
  };
  put(good, "probe.cells", goodOpts);
  put(bad, "probe.cells", nullptr);
  put(unknown, "no thing", nullptr);
  put(blank, "", nullptr);
  put(thrower, "probe.throws", nullptr);

  testing::internal::CaptureStderr();
  CompileState st(*t.compiled, true);
  // Goes through the Api cells using the handles found in t0, and makes and binds an API for each
  // kind it knows.
  bindSheetApis(st, t0);
  testing::internal::GetCapturedStderr();
  // Only good is kept. bad was made but failed to bind, unknown has no factory, thrower threw and
  // blank names no kind.
  ASSERT_EQ(t.compiled->apis.size(), 1u);
  SheetApi &api = *t.compiled->apis[0];
  EXPECT_EQ(api.apiInstance, "good");
  EXPECT_EQ(api.apiType, "probe.cells");
  EXPECT_EQ(api.apiCell, good.cell);
  EXPECT_EQ(api.refs[0]->ref, ga);
  EXPECT_EQ(assoc_string_view(api.options, "daemon_robot_host", ""), "robot7");
  EXPECT_EQ(apiRobotHost(*t.compiled), std::optional<std::string>("robot7"));
  // One failing cell is enough to mark the whole compiled sheet as not ok, even though good works.
  EXPECT_FALSE(t.compiled->ok);
  EXPECT_EQ(t.compiled->errorByCell[good.cell], "");
  EXPECT_EQ(t.compiled->errorByCell[bad.cell], "bad.a: type mismatch.  Got vec3 but probe.cells@probe.1 expected F");
  EXPECT_EQ(t.compiled->errorByCell[unknown.cell], "No such API \"no thing\"");
  // An empty kind is neither an API nor an error.
  EXPECT_EQ(t.compiled->errorByCell[blank.cell], "");
  EXPECT_EQ(t.compiled->errorByCell[thrower.cell], "thrower: model.xml: no such file");
  ApiHandle stored;
  // The handle is kept as raw bytes and copied out to be read. The options pointer must be the
  // very one put in, not a copy of the list.
  memcpy(&stored, t.compiled->apiHandleByCell[good.cell].bytes, sizeof(stored));
  EXPECT_EQ(stored.apiType.sv(), "probe.cells");
  EXPECT_EQ(stored.options, goodOpts);
  EXPECT_EQ(ReplayBuffer().maxSizeFor(t.compiled.get()), 0u);
  EXPECT_EQ(getApiSchema(*t.compiled).size(), 1u);
}

// Eight threads make and destroy 2000 APIs each at the same time. A counter without atomic updates
// would lose some of the 16000 increments or decrements and end up off its start value.
TEST(ApiBase, LiveCountsHoldAcrossThreads)
{
  int64_t before = SheetApi::tracker().live;
  std::vector<std::thread> threads;
  std::atomic<int64_t> peak{0};
  for (int k = 0; k < 8; k++) {
    threads.emplace_back([&peak] {
      for (int i = 0; i < 2000; i++) {
        // A null sheet works here because the spec names no cell and bindApi is never called.
        auto api = std::make_shared<SlotProbeApi>(nullptr, ApiSpec{"probe", "x", nullptr, BoxedRef::none});
        int64_t now = SheetApi::tracker().live;
        int64_t old = peak.load();
        // Raises peak to the highest count seen. When the exchange fails, old is reloaded with the
        // current peak, so the loop ends as soon as another thread has stored a value at least as
        // high.
        while (now > old && !peak.compare_exchange_weak(old, now)) {
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(SheetApi::tracker().live, before);
  // Each thread reads the count while its own API is alive, so at least one reading must lie above
  // the start.
  EXPECT_GT(peak.load(), before);
}
