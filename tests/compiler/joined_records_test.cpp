// A cell's scalar expression of references, reads of time and of a scalar one step back, and + - * runs
// as one record (a scalar program): which formulas share a record, with the cells they read compiled
// before or on the way, and values equal to the arithmetic done one operation at a time, in live runs
// too.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ops/scalar_join.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "support/sheet_harness.h"
#include "support/writable_compiled.h"

namespace {

using Defs = std::vector<std::pair<std::string, std::string>>;

Defs inputs()
{
  return {{"a", "time * 2 + 1"}, {"b", "time - 3"}, {"k", "0.25"}};
}

// The forward records cell x adds to the sheet of a and b, with x made before them (so that they
// compile on the way through x's formula) or after them; programs that follow one another are joined
// into one record once the sheet is compiled, and count here as the programs they were.
uint64_t recordsOfX(std::string const &formula, bool xFirst)
{
  SheetHarness base(inputs());
  Defs defs = inputs();
  defs.insert(xFirst ? defs.begin() : defs.end(), {"x", formula});
  SheetHarness h(defs);
  EXPECT_TRUE(h.ok()) << formula << ": " << h.errors();
  return kshape::programRecordsOf<1>(h.cs->lists.fwd1) - kshape::programRecordsOf<1>(base.cs->lists.fwd1);
}

struct Case {
  char const *formula;
  // Records with a and b compiled before x, and with them compiled on the way through x's formula.
  uint64_t records, recordsXFirst;
  // The value from a, b, time and a one step back.
  float (*value)(float a, float b, float t, float aPrev);
};

Case const cases[] = {
  {"(a + 1) * 0.5", 1, 1, [](float a, float, float, float) { return (a + 1.0f) * 0.5f; }},
  {"0.5 * (b - 2)", 1, 1, [](float, float b, float, float) { return 0.5f * (b - 2.0f); }},
  {"(a * 3) - 4", 1, 1, [](float a, float, float, float) { return (a * 3.0f) - 4.0f; }},
  {"10 - (a + 1)", 1, 1, [](float a, float, float, float) { return 10.0f - (a + 1.0f); }},
  {"(a + 1) * 0.5 - 1", 1, 1, [](float a, float, float, float) { return (a + 1.0f) * 0.5f - 1.0f; }},
  {"(a + 1) * 2 * 3", 1, 1, [](float a, float, float, float) { return (a + 1.0f) * 2.0f * 3.0f; }},
  {"(a + 1) * a", 1, 1, [](float a, float, float, float) { return (a + 1.0f) * a; }},
  {"a * b * 0.5 - a", 1, 2, [](float a, float b, float, float) { return a * b * 0.5f - a; }},
  // b compiled on the way comes between the steps before its reference and those after.
  {"a * 0.5 + b * 0.25", 1, 2, [](float a, float b, float, float) { return a * 0.5f + b * 0.25f; }},
  {"2 - (a - 3) * 2", 1, 1, [](float a, float, float, float) { return 2.0f - (a - 3.0f) * 2.0f; }},
  // Other operations end a program.
  {"(a * 3) / 4", 2, 2, [](float a, float, float, float) { return (a * 3.0f) / 4.0f; }},
  {"(a * 3) / 4 + a * 2", 3, 3, [](float a, float, float, float) { return (a * 3.0f) / 4.0f + a * 2.0f; }},
  {"-(a + 1)", 2, 2, [](float a, float, float, float) { return -(a + 1.0f); }},
  {"(b - 1) ^ 2", 2, 2, [](float, float b, float, float) { return (b - 1.0f) * (b - 1.0f); }},
  // 17 steps: a program holds 16, the last of them the reference that the second program's one step reads.
  {"a * 0.5 + a * 0.25 + a * 0.125 + a * 0.0625 + a * 0.03125 + 1 - a", 2, 2,
   [](float a, float, float, float) { return a * 0.5f + a * 0.25f + a * 0.125f + a * 0.0625f + a * 0.03125f + 1.0f - a; }},
  // A constant cell is read from the current values.
  {"a * k - time * k", 1, 2, [](float a, float, float t, float) { return a * 0.25f - t * 0.25f; }},
  // Reads of time and one step back are steps too.
  {"time * 0.5", 1, 1, [](float, float, float t, float) { return t * 0.5f; }},
  {"b * 2 + time", 1, 1, [](float, float b, float t, float) { return b * 2.0f + t; }},
  {"a[-dt] * 0.5 + 1", 1, 1, [](float, float, float, float ap) { return ap * 0.5f + 1.0f; }},
  {"(a[-dt] - a) * 0.5", 1, 1, [](float a, float, float, float ap) { return (ap - a) * 0.5f; }},
  {"time * 0.25 - a[-dt] * (b + 1) + a * 0.5 - 1", 1, 3,
   [](float a, float b, float t, float ap) { return t * 0.25f - ap * (b + 1.0f) + a * 0.5f - 1.0f; }},
};

TEST(JoinedRecords, WhichFormulasShareARecord)
{
  for (Case const &c : cases) {
    EXPECT_EQ(recordsOfX(c.formula, false), c.records) << c.formula;
    EXPECT_EQ(recordsOfX(c.formula, true), c.recordsXFirst) << c.formula << " (x compiled first)";
  }
}

TEST(JoinedRecords, ValuesAtEveryWidthEqualTheOperationsOneByOne)
{
  for (Case const &c : cases) {
    for (bool xFirst : {false, true}) {
      Defs defs = inputs();
      defs.insert(xFirst ? defs.begin() : defs.end(), {"x", c.formula});
      SheetHarness h(defs);
      ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
      for (auto [width, active] : {std::pair{1, 1}, {4, 4}, {4, 3}, {8, 8}, {8, 5}}) {
        HarnessRun r = h.run(width, active, 3);
        for (int s = 0; s < 3; s++) {
          float t = float(s) * h.cs->dt;
          float aPrev = s ? float(s - 1) * h.cs->dt * 2.0f + 1.0f : 0.0f;
          float want = c.value(t * 2.0f + 1.0f, t - 3.0f, t, aPrev);
          for (int l = 0; l < active; l++)
            EXPECT_EQ(r.f(l, s, "x"), want) << c.formula << " width " << width << " lane " << l << " step " << s;
        }
      }
    }
  }
}

// In a live run a sensor cell keeps the value the device delivered, and the joined record reads that
// value, not the one its formula gives.
TEST(JoinedRecords, LiveRunsReadTheDevicesValue)
{
  SheetHarness h({{"a", "time * 2 + 1"}, {"b", "time - 3"}, {"x", "(a + b) * 0.5"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  BoxedRef rb = h.cs->getValue(h.cell("b")), rx = h.cs->getValue(h.cell("x"));
  writable(h.cs).apiDirByCell[h.cell("b")] = 1;
  for (bool live : {false, true}) {
    for (int width : {1, 4, 8}) {
      Arena arena;
      CpuState st(h.cs.get(), &arena, width);
      st.live = live;
      for (int l = 0; l < width; l++) {
        st.setLane(l, nullptr, nullptr);
        st.cur[l] = CellVals::mk(h.cs.get(), arena);
        st.time[l] = 0.25f;
        float dev = 9.0f + float(l);
        memcpy(st.cur[l]->data() + rb.ofs, &dev, 4);
      }
      st.execSheet();
      for (int l = 0; l < width; l++) {
        float got;
        memcpy(&got, st.cur[l]->data() + rx.ofs, 4);
        float b = live ? 9.0f + float(l) : 0.25f - 3.0f;
        EXPECT_EQ(got, (0.25f * 2.0f + 1.0f + b) * 0.5f) << "live " << live << " width " << width << " lane " << l;
      }
    }
  }
}

// A sheet of scalar cells whose programs make one run at the end of the list: a run whose pad nothing
// reads after the step (an export's) leaves out the copies that only a kept pad or the gradients read,
// and stores what a run that keeps its pad stores.
TEST(JoinedRecords, RunsThatKeepNoPadStoreTheSameValues)
{
  Defs defs = {{"a", "time * 2 + 1"}};
  for (int i = 0; i < 12; i++) {
    std::string p = i ? "c" + std::to_string(i - 1) : "a";
    defs.push_back({"c" + std::to_string(i), p + " * 0.5 + a * 0.25 - time * " + p});
  }
  SheetHarness h(defs);
  ASSERT_TRUE(h.ok()) << h.errors();
  ASSERT_LT(kshape::programRecordsOf<1>(h.cs->lists.fwd1), kshape::programStepsOf<1>(h.cs->lists.fwd1));
  for (auto [width, active] : {std::pair{1, 1}, {4, 4}, {8, 8}}) {
    h.keepsPad = true;
    HarnessRun kept = h.run(width, active, 4);
    h.keepsPad = false;
    HarnessRun lean = h.run(width, active, 4);
    bool padsDiffer = false;
    for (int s = 0; s < 4; s++) {
      for (auto const &[name, formula] : defs)
        for (int l = 0; l < active; l++) {
          float k = kept.f(l, s, name), g = lean.f(l, s, name);
          EXPECT_EQ(memcmp(&k, &g, 4), 0) << name << " width " << width << " lane " << l << " step " << s;
        }
      uint32_t bytes = h.cs->padSize[size_t(batchIndex(width))];
      padsDiffer = padsDiffer || memcmp(kept.pads[size_t(s)]->data(), lean.pads[size_t(s)]->data(), bytes) != 0;
    }
    EXPECT_TRUE(padsDiffer) << "width " << width << ": every copy was made";
  }
  h.keepsPad = false;
  HarnessRun lean = h.run(1, 1, 4);
  for (int s = 0; s < 4; s++) {
    float t = float(s) * h.cs->dt, a = t * 2.0f + 1.0f, p = a;
    for (int i = 0; i < 12; i++) p = p * 0.5f + a * 0.25f - t * p;
    EXPECT_EQ(lean.f(0, s, "c11"), p) << "step " << s;
  }
}

} // namespace
