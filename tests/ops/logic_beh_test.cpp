// Behaviour values in compiled sheets: leaves, status tests and composites as case tables over every
// batch width with partial lanes, the lanes beyond the active count, folding, the held time of
// isrunning and the usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/logic_values.h"
#include "support/sheet_harness.h"

namespace {

// Compiles behaviour formulas into small sheets, runs them at several batch widths and compares
// the results, read back as raw bytes, with expected text or numbers. behOf turns the bytes of a
// step value or pad lane into a Beh and needs at least sizeof(Beh) of them; shown prints that
// value so tables can state it as text. onEveryWidth builds the sheet and hands each run to a
// callback, which the outcome and status tables share. The tests on folding, spare lanes, held
// time and usage errors build their own sheets.
Beh behOf(std::vector<uint8_t> const &b)
{
  Beh v;
  memcpy(static_cast<void *>(&v), b.data(), sizeof(v));
  return v;
}

// The sheet goes along with the value because symbol names such as 'a are kept per sheet.
std::string shown(SheetHarness const &h, Beh const &b)
{
  std::ostringstream os;
  os << withSheet(b, h.sheet.get());
  return os.str();
}

// Per-step inputs: s is the set {'a} and on is 1 at every step, both computed per step.
SheetDefs const kPerStep = {{"s", "(time >= 0) ? 'a : 'b"}, {"on", "(time >= 0) ? 1 : 0"}};

// want is the whole printed value: the status followed directly by the symbol set, with nil for an
// empty set, as in success'a or failnil.
struct BehCase {
  std::string formula;
  std::string want;
};

// The formula as cell x beside the per-step inputs, of the given type, run for `steps` steps at every
// width; check(h, r, width, active) looks at each run.
template <typename Check>
void onEveryWidth(std::string const &formula, std::string const &type, int steps, Check check)
{
  SheetDefs defs = kPerStep;
  defs.push_back({"x", formula});
  SheetHarness h(defs);
  // A failed ASSERT returns from this helper only, so the caller's loop still goes on to its next
  // formula.
  ASSERT_TRUE(h.ok()) << formula << ": " << h.errors();
  ASSERT_EQ(typeName(h.type("x")), type) << formula;
  for (auto [w, n] : kWidths) check(h, h.run(w, n, steps), w, n);
}

// Each formula as a cell, on every active lane of every width.
void expectBehs(std::vector<BehCase> const &cases)
{
  for (BehCase const &c : cases) {
    onEveryWidth(c.formula, "Beh", 2, [&](SheetHarness const &h, HarnessRun const &r, int w, int n) {
      for (int step = 0; step < 2; step++)
        for (int l = 0; l < n; l++)
          EXPECT_EQ(shown(h, behOf(r.bytes(l, step, "x"))), c.want) << c.formula << " width " << w << " lane " << l;
    });
  }
}

TEST(LogicBeh, LeavesAndComposites)
{
  // fallback gives its first child that has not failed, and seq its first that has not succeeded.
  // par counts: with threshold 2, two failures out of three children leave at most one success, so
  // it fails at once, while threshold 1.5 with one success and one running child keeps running. A
  // NaN threshold gives running with an empty set. piggyback adds the sets of the other running
  // children only while main runs; otherwise main's outcome stands alone.
  expectBehs({
      {"run('grab)", "running'grab"}, {"run(s)", "running'a"}, {"run('a | 'b)", "running'a|'b"},
      {"success()", "successnil"}, {"failure()", "failnil"},
      {"cond(0.5)", "successnil"}, {"cond(0.4999)", "failnil"}, {"cond(on)", "successnil"},
      {"cond(on < 0.5)", "failnil"}, {"cond(1 < 2)", "successnil"},
      {"fallback()", "failnil"}, {"seq()", "successnil"}, {"piggyback(run('a))", "running'a"},
      {"par(0)", "successnil"}, {"par(1)", "failnil"}, {"par(on - 1)", "successnil"},
      {"fallback(failure(), run('a), run('b))", "running'a"}, {"fallback(failure(), failure())", "failnil"},
      {"fallback(success(), run('a))", "successnil"}, {"fallback(cond(0), run(s), failure())", "running'a"},
      {"seq(success(), run('a))", "running'a"}, {"seq(success(), failure(), run('a))", "failnil"},
      {"seq(success(), success())", "successnil"}, {"seq(cond(on), run('b), run('a))", "running'b"},
      {"par(2, run('a), success(), success())", "success'a"}, {"par(2, failure(), failure(), run('a))", "fail'a"},
      {"par(1.5, success(), run('a))", "running'a"}, {"par(0/0, success(), success())", "runningnil"},
      {"par(on, run('b), run(s), failure())", "running'a|'b"},
      {"piggyback(run('a), run('b), failure())", "running'a|'b"}, {"piggyback(success(), run('b))", "successnil"},
      {"piggyback(failure(), run('b))", "failnil"}, {"piggyback(run(s), seq(run('c)), cond(0))", "running'a|'c"},
      // Trees of composites, constant and per-step leaves mixed.
      {"seq(fallback(failure(), success()), par(1, run('b), failure()), run('c))", "running'b"},
      {"fallback(seq(success(), failure()), piggyback(run('c), run(s)))", "running'a|'c"},
  });
}

struct NumCase {
  std::string formula;
  float want;
};

TEST(LogicBeh, StatusTests)
{
  // With a set given, sharing one symbol is enough, so 'a | 'b matches 'b, but an empty set on
  // either side matches nothing. The par case succeeds while one child still runs, and issuccess
  // looks at the status alone.
  std::vector<NumCase> const cases = {
      {"isrunning(success())", 0}, {"isrunning(failure())", 0}, {"isrunning(run('grab))", 1},
      {"isrunning(run('grab), 'move)", 0}, {"isrunning(run('a | 'b), 'b)", 1}, {"isrunning(run(s), s)", 1},
      {"isrunning(run(s), 'nil)", 0}, {"isrunning(run('nil), s)", 0}, {"isrunning(success(), s)", 0},
      {"issuccess(failure())", 0}, {"isfailure(failure())", 1}, {"issuccess(run('grab))", 0},
      {"issuccess(cond(on))", 1}, {"isfailure(cond(on))", 0}, {"isfailure(fallback(run(s)))", 0},
      {"issuccess(par(1, run(s), success()))", 1},
  };
  for (NumCase const &c : cases) {
    onEveryWidth(c.formula, "F", 1, [&](SheetHarness const &, HarnessRun const &r, int w, int n) {
      for (int l = 0; l < n; l++) EXPECT_EQ(r.f(l, 0, "x"), c.want) << c.formula << " width " << w << " lane " << l;
    });
  }
}

TEST(LogicBeh, ConstantLeavesFoldAndCompositesDoNot)
{
  // Cells a to d and q have constant operands and must fold to a constant. f has a constant child
  // too, yet its value stays in the pad.
  SheetHarness h({{"a", "run('grab)"}, {"b", "isrunning(run('grab), 'move)"}, {"c", "issuccess(failure())"},
                  {"d", "isfailure(failure())"}, {"q", "cond(0.5)"}, {"f", "fallback(success())"},
                  {"g", "isrunning(success(), 'a, -1)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  for (auto [cell, kind] : {std::pair{"a", AstType::run}, {"b", AstType::isrunning}, {"c", AstType::issuccess},
                            {"d", AstType::isfailure}, {"q", AstType::cond}}) {
    auto v = h.result(cell, kind);
    ASSERT_TRUE(v.has_value()) << cell;
    EXPECT_EQ(v->scope, ValScope::constant) << cell;
  }
  // Both values must be present before they are dereferenced below.
  ASSERT_TRUE(h.constantF("c") && h.constantF("d"));
  EXPECT_EQ(*h.constantF("c"), 0.0f);
  EXPECT_EQ(*h.constantF("d"), 1.0f);
  EXPECT_EQ(h.result("f", AstType::fallback)->scope, ValScope::pad);
  // The held-time form is computed per step even with constant operands.
  EXPECT_EQ(h.result("g", AstType::isrunning)->scope, ValScope::pad);
}

// The lanes at or above the active count, read from the pad: the leaves write fail with the empty set
// there, the status tests 0, and each composite gives its rule's outcome over failed children.
TEST(LogicBeh, LanesBeyondTheActiveCount)
{
  struct Gate {
    std::string formula;
    AstType kind;
    std::string want;
  };
  // want describes the spare lanes only. There even a success() child counts as failed, so
  // fallback(run(s), success()) prints failnil. seq() has no children to fail and par(0, ...)
  // needs no successes, so those two still succeed.
  std::vector<Gate> const gates = {
      {"run(s)", AstType::run, "failnil"}, {"cond(on)", AstType::cond, "failnil"},
      {"fallback(run(s), success())", AstType::fallback, "failnil"},
      {"fallback(failure(), run(s))", AstType::fallback, "failnil"},
      {"seq(success(), run(s))", AstType::seq, "failnil"}, {"seq()", AstType::seq, "successnil"},
      {"par(1, run(s), run(s))", AstType::par, "failnil"}, {"par(0, run(s), success())", AstType::par, "successnil"},
      {"piggyback(run(s), run('b))", AstType::piggyback, "failnil"},
      {"piggyback(success(), run(s))", AstType::piggyback, "failnil"},
  };
  for (Gate const &g : gates) {
    SheetDefs defs = kPerStep;
    defs.push_back({"x", g.formula});
    SheetHarness h(defs);
    ASSERT_TRUE(h.ok()) << g.formula << ": " << h.errors();
    auto v = h.result("x", g.kind);
    ASSERT_TRUE(v.has_value()) << g.formula;
    // Pairs whose active count equals the width have no spare lanes, so the first inner loop does
    // nothing for them.
    for (auto [w, n] : kWidths) {
      HarnessRun r = h.run(w, n, 1);
      for (int l = n; l < w; l++) EXPECT_EQ(shown(h, behOf(r.padLane(0, *v, l))), g.want) << g.formula << " lane " << l;
      for (int l = 0; l < n; l++) EXPECT_NE(shown(h, behOf(r.padLane(0, *v, l))), "") << g.formula;
    }
  }
  // The operands depend on time so that both tests are computed per lane instead of folding. At
  // step 0 time is 0 and both conditions hold, so the five active lanes read 1 and the other three
  // must be all zero bytes.
  SheetHarness t(SheetDefs{{"s", "(time >= 0) ? 'a : 'b"}, {"x", "issuccess(cond(time >= 0))"},
                           {"y", "isrunning(run(s), s)"}});
  ASSERT_TRUE(t.ok()) << t.errors();
  HarnessRun r = t.run(8, 5, 1);
  for (auto [cell, kind] : {std::pair{"x", AstType::issuccess}, {"y", AstType::isrunning}}) {
    auto v = t.result(cell, kind);
    ASSERT_TRUE(v.has_value()) << cell;
    for (int l = 0; l < 8; l++) {
      std::vector<uint8_t> b = r.padLane(0, *v, l);
      bool set = std::any_of(b.begin(), b.end(), [](uint8_t x) { return x != 0; });
      EXPECT_EQ(set, l < 5) << cell << " lane " << l;
    }
  }
}

// isrunning(b, set, duration): the time held is summed in single precision, restarts on a break, and
// lives in the step values so a continued run carries it on.
TEST(LogicBeh, HeldTimeOfIsRunning)
{
  struct Held {
    std::string b, duration;
    std::vector<float> want;
  };
  // The current step already counts: with a duration of 0.02, step 0 holds 0.01 and step 1 reaches
  // 0.02. In the third case the failure at step 3 clears the sum, so step 4 is back at 0.01 and
  // step 5 is true again. Zero and negative durations are met with nothing held, and a NaN
  // duration is never met. In the last case step 3 holds 0.04, but the duration has risen to 0.1.
  std::vector<Held> const cases = {
      {"run('a)", "0.02", {0, 1, 1, 1, 1, 1, 1}},
      // Five additions of 0.01 give 0.049999997: the sixth step is the first at 0.05.
      {"run('a)", "0.05", {0, 0, 0, 0, 0, 1, 1}},
      {"(abs(time - 0.03) < 0.001) ? failure() : run('a | 'b)", "0.02", {0, 1, 1, 0, 0, 1, 1}},
      {"run('b)", "0.01", {0, 0, 0, 0, 0, 0, 0}},
      {"failure()", "0", {1, 1, 1, 1, 1, 1, 1}},
      {"run('b)", "-1", {1, 1, 1, 1, 1, 1, 1}},
      {"run('a)", "0/0", {0, 0, 0, 0, 0, 0, 0}},
      // A per-step duration.
      {"run('a)", "(time > 0.025) ? 0.1 : 0.01", {1, 1, 1, 0, 0, 0, 0}},
  };
  for (Held const &c : cases) {
    SheetHarness h({{"dt", "0.01"}, {"b", c.b}, {"x", "isrunning(b, 'a, " + c.duration + ")"}});
    ASSERT_TRUE(h.ok()) << c.b << ": " << h.errors();
    EXPECT_EQ(typeName(h.type("x")), "F");
    int steps = int(c.want.size());
    for (auto [w, n] : kWidths) {
      HarnessRun r = h.run(w, n, steps);
      for (int l = 0; l < n; l++)
        for (int s = 0; s < steps; s++)
          EXPECT_EQ(r.f(l, s, "x"), c.want[size_t(s)]) << c.b << ", " << c.duration << " width " << w << " lane " << l
                                                       << " step " << s;
      // Continues from the first three stored steps. For the 0.05 case a sum that restarted at
      // step 3 would hold only 0.03 at step 5 and read 0 instead of 1.
      HarnessRun cont = h.runAfter(&r, 3, w, n, steps);
      for (int l = 0; l < n; l++)
        for (int s = 0; s < steps; s++) EXPECT_EQ(cont.f(l, s, "x"), r.f(l, s, "x")) << c.b << " continued, step " << s;
    }
  }
  // All operands are constant here, yet the result changes at step 5, so the cell must not be
  // marked time invariant.
  SheetHarness h({{"dt", "0.01"}, {"x", "isrunning(run('a), 'a, 0.05)"}});
  EXPECT_FALSE(h.cs->isTimeInvariant.at(h.cell("x")));
}

TEST(LogicBeh, MismatchesShowTheUsageText)
{
  // usage is the beginning of the error text and may stop early. called leaves out the "Called as"
  // prefix, which the check adds. log is compared in full, so an empty one requires that compiling
  // prints nothing.
  struct Bad {
    std::string formula, usage, called;
    std::string log = {}; // standard error while compiling
  };
  std::string const toBeh = "matchArgs: Failed to convert F.constant to Beh.pad\n";
  std::vector<Bad> const bad = {
      {"run(1)", "Usage:\n  run(symbols)", "run(F)"},
      {"run()", "Usage:\n  run(symbols)", "run()"},
      {"success(1)", "Usage:\n  success()", "success(F)"},
      {"failure(0)", "Usage:\n  failure()", "failure(F)"},
      {"cond(\"a\")", "Usage:\n  cond(F)", "cond(string)"},
      {"issuccess(1)", "Usage:\n  issuccess(Beh)", "issuccess(F)"},
      {"isfailure(run('a), 1)", "Usage:\n  isfailure(Beh)", "isfailure(Beh, F)"},
      {"isrunning(run('a), 'a, 1, 0)",
       "Usage:\n  isrunning(Beh)\n  isrunning(Beh, SymbolSet)\n  isrunning(Beh, SymbolSet, duration ∊ F)",
       "isrunning(Beh, SymbolSet, F, F)"},
      {"fallback(1)", "Usage:\n  fallback(Beh...) -- tries arguments until one runs or succeeds", "fallback(F)"},
      // seq converts each argument in turn, and its failed conversion is logged.
      {"seq(run('a), 1)", "Usage:\n  seq(Beh...) -- tries arguments until one runs or fails", "seq(Beh, F)", toBeh},
      {"seq(1)", "Usage:\n  seq(Beh...) -- tries arguments until one runs or fails", "seq(F)", toBeh},
      {"fallback(run('a), 1)", "Usage:\n  fallback(Beh...)", "fallback(Beh, F)"},
      {"par(1, 2)", "Usage:\n  par(thresh ∊ F, Beh...) -- runs all behaviors, returns success if at least thresh succeed",
       "par(F, F)"},
      {"par()", "Usage:\n  par(thresh", "par()"},
      {"piggyback(1)", "Usage:\n  piggyback(main ∊ Beh, Beh...) -- if main succeeds, also run the other args",
       "piggyback(F)"},
      {"piggyback(run('a), 'b)", "Usage:\n  piggyback(main", "piggyback(Beh, SymbolSet)"},
  };
  for (Bad const &b : bad) {
    // The capture has to start before the harness is built, since its constructor compiles the
    // sheet and the conversion messages are printed then.
    testing::internal::CaptureStderr();
    SheetHarness h(SheetDefs{{"x", b.formula}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), b.log) << b.formula;
    std::string e = h.error("x");
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(e.rfind(b.usage, 0), 0u) << b.formula << ": " << e;
    EXPECT_NE(e.find("\nCalled as " + b.called), std::string::npos) << b.formula << ": " << e;
  }
}

TEST(LogicBeh, PrinterNamesEachStatus)
{
  // Values above the three known statuses must print a question mark, both just past the last one
  // and far beyond it.
  for (auto [s, want] : {std::pair{0u, "running"}, {1u, "fail"}, {2u, "success"}, {3u, "?"}, {77u, "?"}}) {
    std::ostringstream os;
    os << BehStatus(s);
    EXPECT_EQ(os.str(), want);
  }
}

} // namespace
