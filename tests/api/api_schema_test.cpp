/*
 * Checks how a record saved under one slot layout is turned into the layout of a live API, and how
 * two schema documents are compared. SchemaSheet makes the ProbeApi objects that supply the target
 * layout for most tests. An ApiSchemaConv matches the live slots with the stored entries when it
 * is built, which gives its report and its clean flag; run() then applies that plan to the bytes
 * of one record. checkSchemaMatch copies nothing: it writes the differences to a stream and
 * returns whether there were none. Many expectations hold whole report texts, so wording and order
 * of the lines are part of what is tested.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include <yaml-cpp/yaml.h>

#include "api/api.h"
#include "api/api_ref.h"
#include "api/api_schema.h"
#include "runtime/value_fixture.h"

namespace {

// Slots F (sensor), vec3 (sensor), F (actuator), in that order: record offsets 0, 16, 32.
struct ProbeApi : SheetApi {
  // Declaration order fixes the layout, because each slot adds itself to the API as it is
  // constructed. v has 12 bytes at 16, yet f starts at 32 and not at 28, so the record is 32 + 4 =
  // 36 bytes long.
  ApiRef<float, ApiDirection::sensor> a{this, "a"};
  ApiRef<Eigen::Vector3f, ApiDirection::sensor> v{this, "v"};
  ApiRef<float, ApiDirection::actuator> f{this, "f"};

  // The version is a parameter so that two instances of the same type can report different
  // versions.
  ProbeApi(CompiledSheet *cs, ApiSpec const &spec, std::string version = "probe.1")
      : SheetApi(cs, spec, std::move(version))
  {
  }
};

// No cells are added for the slots here: conversion and comparison need only names, types and
// offsets, so bindApi is not called.
struct SchemaSheet : ValueFixture {
  std::shared_ptr<ProbeApi> mk(std::string const &instance, std::string version = "probe.1")
  {
    // The tables are sized before the API is made because constructing a slot can write its
    // direction and time dependence into them. Each call also resets them, which wipes the marks
    // of an API made earlier on the same sheet.
    compiled->apiDirByCell.assign(sheet->nCells, 0);
    compiled->isTimeInvariant.assign(sheet->nCells, true);
    return std::make_shared<ProbeApi>(compiled.get(), ApiSpec{"probe", instance, nullptr, BoxedRef::none}, version);
  }
};

// A stored record in the probe layout with a=1.5, v=(1,2,3), f=-4.
Blob probeRecord()
{
  // Bytes 4 to 15 and 28 to 31 belong to no slot. They are zeroed because a converted record has
  // zeros there and the copy test compares all 36 bytes.
  Blob rec(36);
  rec.zero();
  float a = 1.5f, v[3] = {1, 2, 3}, f = -4;
  memcpy(rec.data, &a, 4);
  memcpy(rec.data + 16, v, 12);
  memcpy(rec.data + 32, &f, 4);
  return rec;
}

// Copies the bytes out instead of casting the pointer, so the offset need not be aligned. The
// caller must keep ofs + 4 within the blob.
float floatAt(Blob const &b, size_t ofs)
{
  float x;
  memcpy(&x, b.data + ofs, 4);
  return x;
}

// For well-formed text only, since YAML::Load throws on a syntax error. Tests of unreadable text
// pass the string itself to the code under test, which has to report the error.
YAML::Node parse(std::string const &text)
{
  return YAML::Load(text);
}

// Describes the slots of a ProbeApi named r, one flow-style map per slot. It serves as a fuzz seed
// next to the texts that the API writes itself.
std::string const sameSchema = R"(
- {name: r.a, dir: sensor, ofs: 0, type: F, version: 0, size: 4}
- {name: r.v, dir: sensor, ofs: 16, type: vec3, version: 0, size: 12}
- {name: r.f, dir: actuator, ofs: 32, type: F, version: 0, size: 4}
)";

} // namespace

// In the report, mem is the live record and db the stored one. Plain floats are listed as
// assignments and the vec3 as a 12-byte memcpy.
TEST(ApiSchemaConv, IdenticalSchemaCopiesEverySlot)
{
  SchemaSheet t;
  auto api = t.mk("r");
  // The stored form is what getSchema writes, through YAML text as the database keeps it.
  ApiSchemaConv conv(api.get(), api->getSchemaText(), "probe.1");
  EXPECT_TRUE(conv.clean);
  EXPECT_EQ(conv.report(), "Conv probe.1 -> probe:probe.1\n"
                           "  Copy r.a: *(F *)&mem[0] = *(F *)&db[0]\n"
                           "  Copy r.v: memcpy(&mem[16], &db[16], 12)\n"
                           "  Copy r.f: *(F *)&mem[32] = *(F *)&db[32]\n");
  Blob in = probeRecord();
  Blob out = conv.run(in.data, in.size);
  ASSERT_EQ(out.size, 36u);
  EXPECT_EQ(memcmp(out.data, in.data, 36), 0);
  // The last slot ends at 32 + 4 = 36, so a record of 36 bytes is just long enough.
  EXPECT_TRUE(conv.fits(36));
  EXPECT_EQ(conv.shortRecords, 0u);
}

// Entries are found by name, so a changed offset is harmless, while a different type or version
// leaves the slot uncopied and clears the clean flag. Stored entries that no slot took are listed
// at the end in name order, r.f, r.old, r.v, and not in document order.
TEST(ApiSchemaConv, MovedSlotsMismatchesAndLeftovers)
{
  SchemaSheet t;
  auto api = t.mk("r");
  // r.a moved to 40 and lost its size; r.v stored as vec2; r.f stored with version 3; r.old unknown.
  ApiSchemaConv conv(api.get(), parse(R"(
- {name: r.a, dir: sensor, ofs: 40, type: F}
- {name: r.v, dir: sensor, ofs: 16, type: vec2, version: 0, size: 8}
- {name: r.f, dir: actuator, ofs: 32, type: F, version: 3, size: 4}
- {name: r.old, dir: monitor, ofs: 0, type: mat4}
)"),
                     "probe.0");
  EXPECT_FALSE(conv.clean);
  EXPECT_EQ(conv.report(), "Conv probe.0 -> probe:probe.1\n"
                           "  Copy r.a: *(F *)&mem[0] = *(F *)&db[40]\n"
                           "  API expects r.v to have type vec3 but DB has type vec2 instead.\n"
                           "  API expects r.f of type F to have version 0 but DB has version 3 instead.\n"
                           "  Ignored DB entry r.f of type F and direction actuator\n"
                           "  Ignored DB entry r.old of type mat4 and direction monitor\n"
                           "  Ignored DB entry r.v of type vec2 and direction sensor\n");
  // 44 bytes is the least that holds r.a at its stored offset, 40 + 4. The 0x11 fill makes a byte
  // copied from a rejected entry show up as non-zero.
  Blob in(44);
  memset(in.data, 0x11, in.size);
  float a = 7;
  memcpy(in.data + 40, &a, 4);
  Blob out = conv.run(in.data, in.size);
  EXPECT_EQ(floatAt(out, 0), 7.0f);
  // Covers the rejected slots r.v and r.f as well as the gaps between slots: all of it must be
  // zero.
  for (size_t i = 4; i < 36; i++) EXPECT_EQ(out.data[i], 0) << i;
}

TEST(ApiSchemaConv, SizeMismatchAndSlotsUsedTwice)
{
  SchemaSheet t;
  auto api = t.mk("r");
  // Both slots resolve to the name r.a but keep separate places in the live record, a1 at 0 and a2
  // at 4.
  struct Twice : SheetApi {
    ApiRef<float, ApiDirection::sensor> a1{this, "a"};
    ApiRef<float, ApiDirection::sensor> a2{this, "a"};
    Twice(CompiledSheet *cs, ApiSpec const &s) : SheetApi(cs, s, "twice.1") {}
  };
  auto twice = std::make_shared<Twice>(t.compiled.get(), ApiSpec{"twice", "r", nullptr, BoxedRef::none});
  ApiSchemaConv c2(twice.get(), parse("[{name: r.a, dir: sensor, ofs: 8, type: F, size: 4}]"), "twice.1");
  // Using one entry twice is reported but is no mismatch: stored bytes 8 to 11 go to both 0 and 4.
  EXPECT_TRUE(c2.clean);
  EXPECT_NE(c2.report().find("  API expects r.a of type F which has already been used once. Using it again anyway.\n"
                             "  Copy r.a: *(F *)&mem[4] = *(F *)&db[8]\n"),
            std::string::npos);

  // The type agrees but the stored size 16 differs from 12, and that alone clears the flag. The
  // absent r.a and r.f do not count, as the test with nothing stored shows.
  ApiSchemaConv c3(api.get(), parse("[{name: r.v, dir: sensor, ofs: 16, type: vec3, size: 16}]"), "probe.1");
  EXPECT_FALSE(c3.clean);
  EXPECT_NE(c3.report().find("  API expects r.v of type vec3 to have size 12 but DB has size 16 instead.\n"),
            std::string::npos);
}

// A slot without a stored entry is a note in the report, not a mismatch, so clean stays true. The
// double space after Conv comes from the empty stored version.
TEST(ApiSchemaConv, NothingStoredGivesZeroRecords)
{
  SchemaSheet t;
  auto api = t.mk("r");
  ApiSchemaConv conv(api.get(), YAML::Node(), "");
  EXPECT_TRUE(conv.clean);
  EXPECT_EQ(conv.report(), "Conv  -> probe:probe.1\n"
                           "  API expects r.a of type F but DB has nothing with that name.\n"
                           "  API expects r.v of type vec3 but DB has nothing with that name.\n"
                           "  API expects r.f of type F but DB has nothing with that name.\n");
  // Null input with length 0 is allowed and still yields a full-size record, so callers get the
  // live layout in either case.
  Blob out = conv.run(nullptr, 0);
  ASSERT_EQ(out.size, 36u);
  for (size_t i = 0; i < out.size; i++) EXPECT_EQ(out.data[i], 0);
}

TEST(ApiSchemaConv, ShortRecordsNeverReadPastTheirEnd)
{
  SchemaSheet t;
  auto api = t.mk("r");
  // Offsets from a damaged or hostile database: one past any record, one near the 32-bit limit.
  ApiSchemaConv conv(api.get(), parse(R"(
- {name: r.a, dir: sensor, ofs: 0, type: F}
- {name: r.v, dir: sensor, ofs: 4294967290, type: vec3}
- {name: r.f, dir: actuator, ofs: 100, type: F}
)"),
                     "probe.1");
  // The flag speaks for names, types, versions and sizes, not for offsets. Whether the bytes exist
  // is asked per record length with fits(), and run() checks it again.
  EXPECT_TRUE(conv.clean);
  EXPECT_FALSE(conv.fits(36));
  // r.f ends at exactly 100 + 4 = 104, so only r.v stands in the way here. Its end must not be
  // computed in 32 bits: 4294967290 + 12 would wrap to 6 and seem to lie inside the record.
  EXPECT_FALSE(conv.fits(104));
  // A short record in its own allocation, so that a read past it is caught by the sanitizers.
  Blob in(4);
  float a = 3;
  memcpy(in.data, &a, 4);
  Blob out = conv.run(in.data, in.size);
  EXPECT_EQ(floatAt(out, 0), 3.0f);
  EXPECT_EQ(floatAt(out, 32), 0.0f);
  // Counts records, not slots: both r.v and r.f lie past the end of this one, yet it adds one. The
  // empty record below adds the second.
  EXPECT_EQ(conv.shortRecords, 1u);
  Blob none = conv.run(nullptr, 0);
  EXPECT_EQ(floatAt(none, 0), 0.0f);
  EXPECT_EQ(conv.shortRecords, 2u);
}

// Damage is handled at the smallest level that works: a bad entry is dropped by its index, a text
// that does not parse is reported as unreadable, and a document that is not a list counts as
// having no entries.
TEST(ApiSchemaConv, MalformedStoredSchemasAreMismatches)
{
  SchemaSheet t;
  auto api = t.mk("r");
  struct Case {
    char const *text;
    char const *expect;
  };
  Case cases[] = {
      {"- {name: r.a, dir: sensor, ofs: [0, 1], type: F}", "  Dropped DB entry 0 r.a: needs name, ofs, type and dir\n"},
      {"- {dir: sensor, ofs: 0, type: F}", "  Dropped DB entry 0: needs name, ofs, type and dir\n"},
      {"- just a string\n- {name: r.a, ofs: 0, type: F, dir: sensor}", "  Dropped DB entry 0: needs name"},
      {"[unclosed", "  DB schema unreadable: "},
      {"{name: {a: 1}}", "  API expects r.a of type F but DB has nothing with that name.\n"},
  };
  for (auto const &c : cases) {
    // The explicit std::string hands over raw text, so parsing happens inside the conversion and
    // the unclosed bracket becomes a report line instead of an exception.
    ApiSchemaConv conv(api.get(), std::string(c.text), "probe.1");
    EXPECT_NE(conv.report().find(c.expect), std::string::npos) << c.text << "\n" << conv.report();
    // Even when nothing could be read from the schema, run() has to give a zero-length input a
    // full record.
    Blob out = conv.run(nullptr, 0);
    EXPECT_EQ(out.size, 36u);
  }
  ApiSchemaConv bad(api.get(), std::string("[unclosed"), "probe.1");
  // An unreadable schema is a mismatch, unlike an empty one, which leaves the flag set.
  EXPECT_FALSE(bad.clean);
  // A non-integer version or size is taken as absent.
  ApiSchemaConv odd(api.get(), parse("[{name: r.a, dir: sensor, ofs: 0, type: F, version: x, size: y}]"), "");
  EXPECT_TRUE(odd.clean);
  EXPECT_NE(odd.report().find("  Copy r.a:"), std::string::npos);
}

// A DrawOpHandle holds pointers, and pointers from a stored record mean nothing in the process
// that reads it. The slot is therefore cleared because of its type, although here the stored
// schema is the API's own and matches in full.
TEST(ApiSchemaConv, DrawingHandlesAreNotCopiedFromStoredRecords)
{
  SchemaSheet t;
  // This test makes its API without mk(), so it has to size the direction table itself.
  t.compiled->apiDirByCell.assign(t.sheet->nCells, 0);
  struct Drawer : SheetApi {
    ApiRef<float, ApiDirection::sensor> x{this, "x"};
    ApiRef<DrawOpHandle, ApiDirection::actuator> display{this, "display"};
    Drawer(CompiledSheet *cs, ApiSpec const &s) : SheetApi(cs, s, "drawer.1") {}
  };
  auto api = std::make_shared<Drawer>(t.compiled.get(), ApiSpec{"drawer", "g", nullptr, BoxedRef::none});
  ApiSchemaConv conv(api.get(), api->getSchema(), "drawer.1");
  EXPECT_TRUE(conv.clean);
  EXPECT_NE(conv.report().find("  Clear g.display: DrawOp values do not carry over from stored records\n"),
            std::string::npos);
  Blob in(api->replayBufferSize);
  // Copied handle bytes would give a non-null pointer. Read as a float, 0x5a5a5a5a is an ordinary
  // number and not a NaN, so the equality check on x works.
  memset(in.data, 0x5a, in.size);
  Blob out = conv.run(in.data, in.size);
  EXPECT_EQ(api->display.inRecord(out).op, nullptr);
  EXPECT_EQ(api->x.inRecord(out), api->x.inRecord(in));
}

TEST(ApiSchemaMatch, IdenticalSchemasReportEachInstance)
{
  SchemaSheet t;
  std::vector<std::shared_ptr<SheetApi>> apis = {t.mk("left"), t.mk("right", "probe.2")};
  YAML::Node local = getApiSchema(apis);
  ASSERT_EQ(local.size(), 2u);
  EXPECT_EQ(local[1]["apiVersion"].as<std::string>(), "probe.2");
  std::ostringstream os;
  // One side is a node and the other is text that gets parsed, so this also proves that the schema
  // survives being written out as YAML. A match still prints the heading and each instance, but no
  // slot lines.
  EXPECT_TRUE(checkSchemaMatch(local, parse(getApiSchemaText(apis)), os));
  EXPECT_EQ(os.str(), "schema comparison:\n"
                      "  instance left\n"
                      "    type: probe\n"
                      "    version: probe.1\n"
                      "  instance right\n"
                      "    type: probe\n"
                      "    version: probe.2\n");
}

TEST(ApiSchemaMatch, DifferencesAreListed)
{
  SchemaSheet t;
  YAML::Node local = getApiSchema({t.mk("r")});
  // A YAML::Node is a reference to shared data. Without Clone the edits below would change local
  // too, and nothing would differ.
  YAML::Node remote = YAML::Clone(local);
  remote[0]["apiVersion"] = "probe 9";
  remote[0]["apiSchema"][1]["ofs"] = 20;
  // Removes r.f, the third entry; r.z then takes its place in the list. Slots are paired by name,
  // so this shows up as two separate differences, and the unchanged r.a is not listed.
  remote[0]["apiSchema"].remove(2);
  YAML::Node extra;
  extra["name"] = "r.z";
  remote[0]["apiSchema"].push_back(extra);
  std::ostringstream os;
  EXPECT_FALSE(checkSchemaMatch(local, remote, os));
  EXPECT_EQ(os.str(), "schema comparison:\n"
                      "  instance r\n"
                      "    type: probe\n"
                      "    version mismatch: probe.1 vs \"probe 9\"\n"
                      "    r.f: missing local\n"
                      "    r.v: vec3(dir=sensor, ofs=16, ver=0, size=12) vs vec3(dir=sensor, ofs=20, ver=0, size=12)\n"
                      "    r.z: missing remote\n");
}

TEST(ApiSchemaMatch, LongDifferenceListsAreCut)
{
  // Both texts start from the same header, so the offsets are the only differences. Slot s4, for
  // example, has 4 * 4 = 16 on one side and 17 on the other.
  std::string local = "- apiType: t\n  apiInstance: i\n  apiVersion: v\n  apiSchema:\n";
  std::string remote = local;
  for (int i = 0; i < 7; i++) {
    local += "  - {name: s" + std::to_string(i) + ", type: F, dir: sensor, ofs: " + std::to_string(4 * i) + "}\n";
    remote += "  - {name: s" + std::to_string(i) + ", type: F, dir: sensor, ofs: " + std::to_string(4 * i + 1) + "}\n";
  }
  std::ostringstream os;
  EXPECT_FALSE(checkSchemaMatch(local, remote, os));
  std::string out = os.str();
  // Of seven differences the first five, s0 to s4, are printed and the other two are only counted.
  // A version or size that is absent shows as -1.
  EXPECT_NE(out.find("    s4: F(dir=sensor, ofs=16, ver=-1, size=-1) vs F(dir=sensor, ofs=17, ver=-1, size=-1)\n"
                     "    (and 2 more)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("    s5:"), std::string::npos);
}

// In the messages, 0 stands for the first document and 1 for the second. Each defect must give a
// false result with an explanation, not an exception.
TEST(ApiSchemaMatch, MalformedDocumentsAreMismatches)
{
  struct Case {
    char const *local;
    char const *remote;
    char const *expect;
  };
  // The cases keep pointers into this string, so it must stay unchanged and alive until the loop
  // is done.
  std::string good = "[{apiType: t, apiInstance: i, apiVersion: v, apiSchema: [{name: a, type: F}]}]";
  Case cases[] = {
      {good.c_str(), "{not: a list}", "  schema 1 missing\n"},
      {"", good.c_str(), "  schema 0 missing\n"},
      {good.c_str(), "[unclosed", "  schema 1 unreadable: "},
      {good.c_str(), "[{apiType: t, apiInstance: i, apiVersion: v}]", "    apiSchema 1 missing\n"},
      {good.c_str(), "[{apiType: t, apiInstance: i, apiVersion: v, apiSchema: [{type: F}, 7]}]",
       "    apiSchema 1 has an item without a name\n"},
      {good.c_str(), "[{apiType: t, apiInstance: [x], apiVersion: v, apiSchema: []}]", "  instance \"?\"\n"},
      {good.c_str(), "[{apiType: t, apiInstance: i, apiVersion: v, apiSchema: [{name: [a], type: F}]}]",
       "item without a name"},
  };
  for (auto const &c : cases) {
    std::ostringstream os;
    EXPECT_FALSE(checkSchemaMatch(std::string(c.local), std::string(c.remote), os)) << c.remote;
    EXPECT_NE(os.str().find(c.expect), std::string::npos) << c.remote << "\n" << os.str();
  }
  // An instance on one side only compares against empty texts.
  std::ostringstream os;
  EXPECT_FALSE(checkSchemaMatch(good, std::string("[]"), os));
  EXPECT_NE(os.str().find("    type mismatch: t vs \"\"\n"), std::string::npos) << os.str();
  EXPECT_NE(os.str().find("    apiSchema 1 missing\n"), std::string::npos);
}

// Having no slots must not be taken for a missing apiSchema, which the malformed cases above treat
// as a mismatch.
TEST(ApiSchemaMatch, ApisWithoutSlotsCompareEqual)
{
  SchemaSheet t;
  struct Empty : SheetApi {
    Empty(CompiledSheet *cs, ApiSpec const &s) : SheetApi(cs, s, "Judge.1") {}
  };
  std::vector<std::shared_ptr<SheetApi>> apis = {
      std::make_shared<Empty>(t.compiled.get(), ApiSpec{"judge", "j", nullptr, BoxedRef::none})};
  std::ostringstream os;
  EXPECT_TRUE(checkSchemaMatch(getApiSchemaText(apis), getApiSchemaText(apis), os)) << os.str();
}

// Feeds damaged texts to both the conversion and the comparison. Slot lists and instance lists
// each go to both, so documents of the wrong shape are covered as well as broken syntax.
TEST(ApiSchemaFuzz, MangledSchemasNeverThrowOrOverread)
{
  SchemaSheet t;
  auto api = t.mk("r");
  std::vector<std::shared_ptr<SheetApi>> apis = {api};
  std::string const seeds[] = {api->getSchemaText(), getApiSchemaText(apis), sameSchema};
  // Mostly characters with a meaning in YAML, plus digits to disturb offsets and sizes. The sizeof
  // - 1 below keeps the terminating NUL out of the choice.
  char const pieces[] = "-:{}[],#&*!|>'\"% \n\t0123456789.eE+-~";
  // A fixed start value makes each run produce the same texts, so a failure can be repeated. It
  // must not be zero, because the shifts and xors below would then yield zero forever.
  uint64_t state = 0x9e3779b97f4a7c15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int iter = 0; iter < 3000; iter++) {
    std::string text = seeds[iter % 3];
    int edits = 1 + int(next() % 6);
    // Erasing can use up the whole text, and the modulo by its size below would then divide by
    // zero, hence the check for empty.
    for (int e = 0; e < edits && !text.empty(); e++) {
      size_t at = next() % text.size();
      switch (next() % 3) {
        case 0: text[at] = pieces[next() % (sizeof(pieces) - 1)]; break;
        case 1: text.insert(at, 1, pieces[next() % (sizeof(pieces) - 1)]); break;
        // Removes 1 to 8 characters; std::string::erase stops at the end of the text, so the count
        // needs no limit.
        default: text.erase(at, 1 + next() % 8); break;
      }
    }
    SCOPED_TRACE(text);
    // Record lengths run from 0 to 47, on both sides of the 36 bytes of the live layout. The
    // results of checkSchemaMatch are ignored, since a mangled text may still happen to match.
    ASSERT_NO_THROW({
      ApiSchemaConv conv(api.get(), text, "probe.1");
      size_t len = next() % 48;
      Blob rec(len);
      if (len) memset(rec.data, 0x3c, len);
      Blob out = conv.run(rec.data, rec.size);
      ASSERT_EQ(out.size, 36u);
      std::ostringstream os;
      checkSchemaMatch(text, getApiSchemaText(apis), os);
      checkSchemaMatch(getApiSchemaText(apis), text, os);
    });
  }
}
