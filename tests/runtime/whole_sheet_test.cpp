// Whole sheets: a cell that fails to compile changes no other cell, and a cell reads its own past in
// its own type.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ops/scalar_join.h"
#include "support/sheet_harness.h"

namespace {

// Every lane's bytes of every step of the named cells, concatenated.
std::vector<uint8_t> traceBytes(HarnessRun const &r, std::vector<std::string> const &cells)
{
  std::vector<uint8_t> out;
  for (int l = 0; l < r.active; l++) {
    for (size_t s = 0; s < r.vals[size_t(l)].size(); s++) {
      for (auto const &c : cells) {
        auto b = r.bytes(l, int(s), c);
        out.insert(out.end(), b.begin(), b.end());
      }
    }
  }
  return out;
}

struct FailedCase {
  SheetDefs base;
  // Cells that fail; each is put once before and once after the base cells.
  SheetDefs failing;
};

TEST(WholeSheet, FailedCellsChangeNoOtherTrace)
{
  std::vector<FailedCase> const cases = {
    // The failed cell's code used to be emitted in the type pass, before dt was known, and took
    // the cells it reached with it: s lost its recurrence.
    {{{"dt", "0.01"}, {"s", "s[-dt] + 1"}}, {{"w", "[s, s] + s"}}},
    {{{"dt", "0.01"}, {"s0", "time"}, {"s1", "s1[-dt] + s0"}, {"v4", "[s1, s0]"}}, {{"v13", "v13[-dt] + v4 + s0"}}},
    {{{"dt", "0.02"}, {"k", "dt * 3"}, {"x", "x[-dt] + k * time"}}, {{"bad", "[x * dt, k] + dt"}}},
    // Partial code whose gradient would divide by zero, a relative-time read and a binding.
    {{{"a", "2"}, {"y", "a * a + time"}},
     {{"bad", "y / (a - 2) + [a, y]"}, {"bad2", "y[-2*dt] + [a, a] + nocell"}, {"bad3", "y{a = 3} + [1, 2]"}}},
  };
  for (FailedCase const &c : cases) {
    std::vector<std::string> names;
    for (auto const &[n, f] : c.base) names.push_back(n);
    SheetHarness alone(c.base);
    ASSERT_TRUE(alone.ok()) << alone.errors();
    SheetDefs before = c.failing, after = c.base;
    before.insert(before.end(), c.base.begin(), c.base.end());
    after.insert(after.end(), c.failing.begin(), c.failing.end());
    for (SheetDefs const &defs : {before, after}) {
      SheetHarness with(defs);
      for (auto const &[n, f] : c.failing) EXPECT_NE(with.error(n), "") << n << " = " << f;
      for (auto const &n : names) EXPECT_EQ(with.error(n), "") << n;
      // (A cell compiled on the way ends a scalar program: the steps are counted, not the records.)
      EXPECT_EQ(kshape::programStepsOf<1>(with.cs->lists.fwd1), kshape::programStepsOf<1>(alone.cs->lists.fwd1))
        << "a failed cell left records";
      EXPECT_EQ(with.cs->lists.init1.count, alone.cs->lists.init1.count) << "a failed cell left placements";
      for (auto [w, n] : {std::pair{1, 1}, {4, 3}, {4, 4}, {8, 5}, {8, 8}}) {
        HarnessRun want = alone.run(w, n, 6, names.back());
        HarnessRun got = with.run(w, n, 6, names.back());
        EXPECT_EQ(traceBytes(got, names), traceBytes(want, names)) << defs.front().second << " width " << w;
        EXPECT_TRUE(got.gradsAccepted);
        for (int l = 0; l < n; l++)
          for (auto const &nm : names) EXPECT_EQ(got.g(l, 5, nm), want.g(l, 5, nm)) << nm;
      }
    }
  }
  // The numbers: 1, 2, 3, ... and 0, 0.01, 0.03.
  SheetHarness h({{"dt", "0.01"}, {"w", "[s, s] + s"}, {"s", "s[-dt] + 1"}, {"s0", "time"}, {"s1", "s1[-dt] + s0"},
                  {"v13", "v13[-dt] + [s1, s0] + s0"}});
  HarnessRun r = h.run(1, 1, 3);
  EXPECT_EQ(r.f(0, 2, "s"), 3.0f);
  EXPECT_EQ(r.f(0, 2, "s1"), 0.0f + 0.01f + 0.02f);
}

// Reading the past of a cell that fails in its code pass fails in whichever order the cells stand.
TEST(WholeSheet, ThePastOfAFailedCellIsAReferenceError)
{
  SheetDefs cells = {{"b", "1"}, {"a", "b * 10"}, {"w", "a{nocell = 2}"}};
  for (bool first : {true, false}) {
    SheetDefs defs = cells;
    defs.insert(first ? defs.begin() : defs.end(), {"r", "w[-dt] + 1"});
    SheetHarness h(defs);
    EXPECT_NE(h.error("w"), "");
    EXPECT_EQ(h.error("r"), "Reference error") << (first ? "r first" : "r last");
    EXPECT_EQ(h.error("a"), "");
  }
}

struct OwnPastCase {
  SheetDefs defs;
  // The cell under test, its type and its element values at step k from the two steps before.
  std::string cell;
  TypeTag type;
  std::function<std::vector<float>(std::vector<float> const &, std::vector<float> const &)> next;
};

TEST(WholeSheet, ACellReadsItsOwnPastInItsOwnType)
{
  auto lin = [](float a, std::vector<float> c, int back = 1) {
    return [=](std::vector<float> const &p1, std::vector<float> const &p2) {
      std::vector<float> const &p = back == 1 ? p1 : p2;
      std::vector<float> r(c.size());
      for (size_t i = 0; i < c.size(); i++) r[i] = a * p[i] + c[i];
      return r;
    };
  };
  float const dt = 0.01f;
  std::vector<OwnPastCase> const cases = {
    // One float: a full batch reads it without checks per lane.
    {{{"s", "0.5 * s[-dt] + 1"}}, "s", typeF, lin(0.5f, {1})},
    {{{"v", "0.5 * v[-dt] + [1, 2]"}}, "v", typeVec2, lin(0.5f, {1, 2})},
    {{{"vel", "[1, 2, 3]"}, {"p", "p[-dt] + dt * vel"}}, "p", typeVec3, lin(1.0f, {dt * 1, dt * 2, dt * 3})},
    {{{"q", "q[-dt] * 2 + [1, 0, 0, 1]"}}, "q", typeVec4, lin(2.0f, {1, 0, 0, 1})},
    {{{"a", "[[1, 0], [0.5, 1]]"}, {"m", "m[-dt] * a + a"}}, "m", typeMat2,
     [](std::vector<float> const &p, std::vector<float> const &) {
       // Column-major: m * a + a with a = [[1, 0], [0.5, 1]].
       float a[4] = {1, 0, 0.5f, 1};
       std::vector<float> r(4);
       for (int c = 0; c < 2; c++)
         for (int i = 0; i < 2; i++) r[size_t(c * 2 + i)] = (p[size_t(i)] * a[c * 2] + p[size_t(2 + i)] * a[c * 2 + 1]) + a[c * 2 + i];
       return r;
     }},
    {{{"m3", "0.5 * m3[-dt] + [[1, 2, 3], [4, 5, 6], [7, 8, 9]]"}}, "m3", typeMat3, lin(0.5f, {1, 2, 3, 4, 5, 6, 7, 8, 9})},
    {{{"m4", "m4[-dt] - [[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12], [13, 14, 15, 16]]"}}, "m4", typeMat4,
     lin(1.0f, {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15, -16})},
    {{{"v5", "v5[-dt] + [1, 2, 3, 4, 5]"}}, "v5", typeVec(5), lin(1.0f, {1, 2, 3, 4, 5})},
    {{{"r23", "[[1, 2], [3, 4], [5, 6]] + r23[-dt] * 0.25"}}, "r23", typeMat(2, 3), lin(0.25f, {1, 2, 3, 4, 5, 6})},
    {{{"rel", "rel[-2*dt] + [1, 2]"}}, "rel", typeVec2, lin(1.0f, {1, 2}, 2)},
  };
  for (OwnPastCase const &c : cases) {
    SheetHarness h(c.defs);
    ASSERT_TRUE(h.ok()) << c.defs.back().second << "\n" << h.errors();
    ASSERT_EQ(h.type(c.cell), c.type) << c.defs.back().second;
    uint32_t n = c.type.isF() ? 1 : c.type.rows() * c.type.cols();
    std::vector<std::vector<float>> want;
    std::vector<float> zero(n, 0.0f);
    for (int k = 0; k < 7; k++) want.push_back(c.next(k >= 1 ? want[size_t(k - 1)] : zero, k >= 2 ? want[size_t(k - 2)] : zero));
    // Partial and full batches: a full one reads its floats without checks per lane.
    for (auto [w, active] : {std::pair{1, 1}, {4, 3}, {4, 4}, {8, 5}, {8, 8}}) {
      HarnessRun whole = h.run(w, active, 7);
      HarnessRun first = h.run(w, active, 3);
      HarnessRun continued = h.runAfter(&first, 3, w, active, 7);
      for (int l = 0; l < active; l++) {
        for (int k = 0; k < 7; k++) {
          for (uint32_t i = 0; i < n; i++) {
            EXPECT_EQ(whole.elem(l, k, c.cell, i), want[size_t(k)][i]) << c.defs.back().second << " step " << k << " elem " << i;
          }
          EXPECT_EQ(continued.bytes(l, k, c.cell), whole.bytes(l, k, c.cell)) << c.defs.back().second << " step " << k;
        }
      }
    }
  }
}

TEST(WholeSheet, OwnPastTypesThatDoNotSettle)
{
  // F gives vec2, vec2 gives F again: no type is its own past's.
  SheetHarness h({{"x", "x[-dt] * [1, 2]"}, {"ok", "2"}});
  ASSERT_EQ(h.cs->cycles.size(), 1u);
  EXPECT_EQ(h.cs->cycles[0].message, "Circular type dependency");
  EXPECT_NE(h.error("x"), "");
  EXPECT_EQ(h.error("ok"), "");
  // A plain reference to itself stays a circular value dependency, whatever its type.
  SheetHarness plain(SheetDefs{{"x", "x + x[-dt] + [1, 2]"}});
  EXPECT_NE(plain.error("x"), "");
  // Two cells reading each other's past are still a type cycle.
  SheetHarness two({{"a", "b[-dt] + [1, 2]"}, {"b", "a[-dt]"}});
  ASSERT_FALSE(two.cs->cycles.empty());
  EXPECT_EQ(two.cs->cycles[0].message, "Circular type dependency");
  EXPECT_NE(two.error("a"), "");
  EXPECT_NE(two.error("b"), "");
}

} // namespace
