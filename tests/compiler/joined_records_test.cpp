// Scalar + - and * that read the result of the operation appended just before them join its record, and
// so do reads of time and of a scalar one step back: which formulas join, the same whatever order the
// cells compile in, and values equal to the arithmetic done one operation at a time, in live runs too.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "support/sheet_harness.h"

namespace {

using Defs = std::vector<std::pair<std::string, std::string>>;

Defs inputs()
{
  return {{"a", "time * 2 + 1"}, {"b", "time - 3"}};
}

// The forward records cell x adds to the sheet of a and b, with x made before them (so that they
// compile on the way through x's formula) or after them.
uint64_t recordsOfX(std::string const &formula, bool xFirst)
{
  SheetHarness base(inputs());
  Defs defs = inputs();
  defs.insert(xFirst ? defs.begin() : defs.end(), {"x", formula});
  SheetHarness h(defs);
  EXPECT_TRUE(h.ok()) << formula << ": " << h.errors();
  return h.cs->lists.fwd1.count - base.cs->lists.fwd1.count;
}

struct Case {
  char const *formula;
  uint64_t records;
  // The value from a, b, time and a one step back.
  float (*value)(float a, float b, float t, float aPrev);
};

// (Two references in a row share a record only when the second cell was compiled before; the cases
// keep one reference per operation, so that the counts show the joins alone.)
Case const cases[] = {
  {"(a + 1) * 0.5", 1, [](float a, float, float, float) { return (a + 1.0f) * 0.5f; }},
  {"0.5 * (b - 2)", 1, [](float, float b, float, float) { return 0.5f * (b - 2.0f); }},
  {"(a * 3) - 4", 1, [](float a, float, float, float) { return (a * 3.0f) - 4.0f; }},
  {"10 - (a + 1)", 1, [](float a, float, float, float) { return 10.0f - (a + 1.0f); }},
  {"a * 0.5 + b * 0.25", 2, [](float a, float b, float, float) { return a * 0.5f + b * 0.25f; }},
  {"2 - (a - 3) * 2", 2, [](float a, float, float, float) { return 2.0f - (a - 3.0f) * 2.0f; }},
  // A reference after the first operation comes between the two: they stay apart.
  {"(a + 1) * a", 2, [](float a, float, float, float) { return (a + 1.0f) * a; }},
  // Two operations join at most.
  {"(a + 1) * 0.5 - 1", 2, [](float a, float, float, float) { return (a + 1.0f) * 0.5f - 1.0f; }},
  // Only + - and * join, and only after an operation with a reference of its own.
  {"(a * 3) / 4", 2, [](float a, float, float, float) { return (a * 3.0f) / 4.0f; }},
  {"(a + 1) * 2 * 3", 2, [](float a, float, float, float) { return (a + 1.0f) * 2.0f * 3.0f; }},
  {"-(a + 1)", 2, [](float a, float, float, float) { return -(a + 1.0f); }},
  {"(b - 1) ^ 2", 2, [](float, float b, float, float) { return (b - 1.0f) * (b - 1.0f); }},
  // Reads of time and one step back join the operation reading them right after.
  {"time * 0.5", 1, [](float, float, float t, float) { return t * 0.5f; }},
  {"b * 2 + time", 2, [](float, float b, float t, float) { return b * 2.0f + t; }},
  {"a[-dt] * 0.5 + 1", 2, [](float, float, float, float ap) { return ap * 0.5f + 1.0f; }},
  {"(a[-dt] - a) * 0.5", 2, [](float a, float, float, float ap) { return (ap - a) * 0.5f; }},
};

TEST(JoinedRecords, WhichFormulasJoinWhateverTheCellOrder)
{
  for (Case const &c : cases) {
    EXPECT_EQ(recordsOfX(c.formula, false), c.records) << c.formula;
    EXPECT_EQ(recordsOfX(c.formula, true), c.records) << c.formula << " (x compiled first)";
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
  h.cs->apiDirByCell[h.cell("b")] = 1;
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

} // namespace
