// Every drawing operation and form places its record at every step in every active lane (the trace
// renderer tells plot series apart by leaf position), folds where its form folds, and leaves the
// null handle in lanes beyond the active count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/draw_harness.h"

namespace {

// Drives a table of formulas through the sheet compiler and the lane runner, then checks the
// handles they leave behind. A row pairs a formula with what is expected of it; each test copies
// the shared inputs, adds the formula as cell x, compiles that sheet and asks the harness for the
// result recorded for the call. The first test runs batches of several shapes and leaves the rule
// checking to frameViolations. The second runs with no active lane, so every lane of a per-step
// call must hold the null handle.
struct FrameCase {
  // Text of cell x; it may name the cells of inputs, which are defined in the same sheet.
  std::string formula;
  // Node type under which the harness looks up the call's result, both for the folding check and
  // for reading idle lanes.
  AstType kind;
  // Expected first int32 of the record. It is separate from kind because the two do not map one to
  // one: line(v2, v2) writes DK_line but line(m2) writes DK_lines, and the three arcArrow calls
  // share DK_arcArrow.
  int32_t recordKind;
  // Whether the result must be a compile-time constant. Constant arguments alone do not decide it:
  // tube([0, 0], [1, 1]) folds, while the same call with a radius of 0.1 does not.
  bool folds;
};

// Per-step inputs of every type the forms take (a cell reference is a per-step value).
SheetDefs const inputs = {
  {"t", "time"},
  {"v2", "[time, 1]"},
  {"v3", "[time, 1, 2]"},
  {"v4", "[time, 1, 2, 1]"},
  {"m2", "[[time, 1, 2], [3, 4, 5]]"},
  {"m3", "[[time, 1, 2], [3, 4, 5], [6, 7, 8]]"},
  {"cv", "[complex(time), complex(2), complex(3)]"},
  {"s", "repr(time)"},
  {"d", "disk([1, 2], 0.5)"},
  {"dp", "disk(v2, t)"},
  {"m4", "mat4.scale(t, 1, 1)"},
};

// A form that folds needs a row with constant arguments and one fed from inputs: disk([1, 2], 0.5)
// takes the folding path, disk(v2, t) the per-step path. Mixed rows such as colorize([1, 0, 0, 1],
// dp) show that one per-step argument makes the whole call per step.
std::vector<FrameCase> const cases = {
  {"line([1, 2], [3, 4])", AstType::line, DK_line, true},
  {"line(v2, v2)", AstType::line, DK_line, false},
  {"line([1, 2, 3], [4, 5, 6])", AstType::line, DK_line, true},
  {"line(v3, v3)", AstType::line, DK_line, false},
  {"line([1, 2, 3, 1], [4, 5, 6, 2])", AstType::line, DK_line, true},
  {"line(v4, v4)", AstType::line, DK_line, false},
  {"line(m2)", AstType::line, DK_lines, false},
  {"line(m3)", AstType::line, DK_lines, false},
  {"line([1, 2, 3])", AstType::line, DK_lines, true},
  {"spline(m3)", AstType::spline, DK_spline, false},
  {"spline([1, 2, 3])", AstType::spline, DK_spline, false},
  {"arrow([0, 0, 0], [1, 0, 0])", AstType::arrow, DK_arrow, true},
  {"arrow(v3, v3)", AstType::arrow, DK_arrow, false},
  {"arcArrowX([0, 0, 0], 1, 0, 1)", AstType::arcArrowX, DK_arcArrow, false},
  {"arcArrowY(v3, t, 0, 1)", AstType::arcArrowY, DK_arcArrow, false},
  {"arcArrowZ([0, 0], 1, 0, 1)", AstType::arcArrowZ, DK_arcArrow, false},
  {"arcArrowZ(v3, 1, t, 1)", AstType::arcArrowZ, DK_arcArrow, false},
  {"sphere([0, 0, 0], 1)", AstType::sphere, DK_sphere, true},
  {"sphere(v3, t)", AstType::sphere, DK_sphere, false},
  {"disk([1, 2], 0.5)", AstType::disk, DK_disk, true},
  {"disk(v2, t)", AstType::disk, DK_disk, false},
  {"disk([1, 2, 3], 0.5)", AstType::disk, DK_disk, true},
  {"disk(v3, 1)", AstType::disk, DK_disk, false},
  {"tube([0, 0], [1, 1], 0.1)", AstType::tube, DK_tube, false},
  {"tube(v3, v3, t)", AstType::tube, DK_tube, false},
  {"tube([0, 0], [1, 1])", AstType::tube, DK_tube, true},
  {"tube(v2, v2)", AstType::tube, DK_tube, false},
  {"tube([0, 0, 0], [1, 1, 1])", AstType::tube, DK_tube, true},
  {"tube(v3, v3)", AstType::tube, DK_tube, false},
  {"tube(m3, 0.1)", AstType::tube, DK_tube, false},
  {"tube([1, 2, 3], 0.1)", AstType::tube, DK_tube, true},
  {"tube(m3)", AstType::tube, DK_tube, false},
  {"tube([1, 2, 3])", AstType::tube, DK_tube, true},
  {"rect([0, 0], [1, 0], [0, 1])", AstType::rect, DK_rect, false},
  {"rect(v3, v3, v3)", AstType::rect, DK_rect, false},
  {"solid(\"arm.stl\")", AstType::solid, DK_solid, true},
  {"solid(s)", AstType::solid, DK_solid, false},
  {"axisArrows()", AstType::axisArrows, DK_axisArrows, true},
  {"text([0, 0], 1, \"hi\")", AstType::text, DK_text, false},
  {"text(v3, t, s)", AstType::text, DK_text, false},
  {"dial(0.3, 1)", AstType::dial, DK_dial, true},
  {"dial(t, 1)", AstType::dial, DK_dial, false},
  {"dial([0, 0], 1, 0.3, 1)", AstType::dial, DK_dial, false},
  {"dial(v3, 1, t, 1)", AstType::dial, DK_dial, false},
  {"label(1, \"a\")", AstType::label, DK_label, true},
  {"label(t, s)", AstType::label, DK_label, false},
  {"linePlot(1, 2)", AstType::linePlot, DK_linePlot, true},
  {"linePlot(t, 2)", AstType::linePlot, DK_linePlot, false},
  {"linePlot(1, 2, 3)", AstType::linePlot, DK_linePlot, false},
  {"linePlot(1)", AstType::linePlot, DK_linePlot, true},
  {"linePlot(t)", AstType::linePlot, DK_linePlot, false},
  {"linePlot([1, 2])", AstType::linePlot, DK_linePlot, true},
  {"linePlot(v2)", AstType::linePlot, DK_linePlot, false},
  {"linePlot([1, 2, 3])", AstType::linePlot, DK_linePlot, true},
  {"linePlot(v3)", AstType::linePlot, DK_linePlot, false},
  {"bandPlot(1, 2, 3)", AstType::bandPlot, DK_bandPlot, false},
  {"bandPlot(t, 2, 1, 0)", AstType::bandPlot, DK_bandPlot, false},
  {"scatterPlot(1, 2)", AstType::scatterPlot, DK_scatterPlot, true},
  {"scatterPlot(t, 2)", AstType::scatterPlot, DK_scatterPlot, false},
  {"scatterPlot(1, 2, 3)", AstType::scatterPlot, DK_scatterPlot, false},
  {"scatterPlot([1, 2])", AstType::scatterPlot, DK_scatterPlot, true},
  {"scatterPlot(v2)", AstType::scatterPlot, DK_scatterPlot, false},
  {"scatterPlot([1, 2, 3])", AstType::scatterPlot, DK_scatterPlot, true},
  {"scatterPlot(v3)", AstType::scatterPlot, DK_scatterPlot, false},
  // No formula makes a constant complex vector yet: both forms run per step.
  {"epicycles([complex(1), complex(2)])", AstType::epicycles, DK_epicycles, false},
  {"epicycles(cv)", AstType::epicycles, DK_epicycles, false},
  {"epicycles([complex(1), complex(2)], 1, 1)", AstType::epicycles, DK_epicycles, false},
  {"transform([[2, 0, 0, 0], [0, 3, 0, 0], [0, 0, 4, 0], [0, 0, 0, 1]], disk([1, 2], 0.5))", AstType::transform, DK_transform, true},
  {"transform(m4, d)", AstType::transform, DK_transform, false},
  {"transform(mat4.scale(2, 3, 4), dp)", AstType::transform, DK_transform, false},
  {"colorize([[2, 0, 0, 0], [0, 3, 0, 0], [0, 0, 4, 0], [0, 0, 0, 1]], disk([1, 2], 0.5))", AstType::colorize, DK_colorize, true},
  {"colorize(m4, d)", AstType::colorize, DK_colorize, false},
  {"colorize([1, 0, 0, 1], disk([1, 2], 0.5))", AstType::colorize, DK_colorize, true},
  {"colorize(v4, d)", AstType::colorize, DK_colorize, false},
  {"colorize([1, 0, 0, 1], dp)", AstType::colorize, DK_colorize, false},
  {"sweep(0.5, disk([1, 2], 0.5))", AstType::sweep, DK_sweep, true},
  {"sweep(t, d)", AstType::sweep, DK_sweep, false},
  {"sweep(0.5, dp)", AstType::sweep, DK_sweep, false},
  {"predvis()", AstType::predvis, DK_predvis, true},
  {"predvis([1, 2, 3])", AstType::predvis, DK_predvis, true},
  {"predvis(m2)", AstType::predvis, DK_predvis, false},
};

// Checks type and folding once per row, then runs four batch shapes of three steps each. A failed
// ASSERT ends the whole test, so later rows go unchecked, while a failed EXPECT lets the loop go
// on.
TEST(DrawFrame, EveryFormPlacesARecordEveryStepInEveryActiveLane)
{
  for (FrameCase const &c : cases) {
    // A fresh copy per row, since x is defined anew each time and inputs is const.
    SheetDefs defs = inputs;
    defs.push_back({"x", c.formula});
    SheetHarness h(defs);
    ASSERT_TRUE(h.ok()) << c.formula << "\n" << h.errors();
    EXPECT_EQ(typeName(h.type("x")), "DrawOp") << c.formula;
    auto res = h.result("x", c.kind);
    // Has to come before the folding check, which dereferences res.
    ASSERT_TRUE(res) << c.formula;
    EXPECT_EQ(res->isConstant(), c.folds) << c.formula;
    // Each pair is the width, then the active lanes. {4, 3} leaves lane 3 idle and {8, 5} leaves
    // lanes 5 to 7 idle, while {1, 1} and {8, 8} fill the batch.
    for (auto [w, n] : {std::pair{1, 1}, {4, 3}, {8, 5}, {8, 8}}) {
      // With {4, 3} and 3 steps, a per-step call must give 3 * 3 = 9 distinct records and a folded
      // one a single record seen 9 times. An empty string means no rule was broken; otherwise it
      // holds one line per breach.
      EXPECT_EQ(frameViolations(h, "x", c.kind, c.recordKind, w, n, 3), "") << c.formula;
    }
  }
}

// Covers the lower edge of the active count, where all w lanes are idle and the per-step code has
// no lane to write a record for.
TEST(DrawFrame, NoActiveLaneGivesTheNullHandle)
{
  for (FrameCase const &c : cases) {
    // A folded call has one constant record that does not depend on the active count, so no null
    // handle is expected from it.
    if (c.folds) continue;
    SheetDefs defs = inputs;
    defs.push_back({"x", c.formula});
    SheetHarness h(defs);
    ASSERT_TRUE(h.ok()) << c.formula;
    ValSuite v = *h.result("x", c.kind);
    for (int w : {1, 4}) {
      HarnessRun r = h.run(w, 0, 1);
      for (int l = 0; l < w; l++) {
        DrawOpHandle e = padHandle(r, 0, v, l);
        // Both pointers of the handle must be null, not just the one to the record.
        EXPECT_TRUE(!e.op && !e.options) << c.formula << " width " << w << " lane " << l;
      }
    }
  }
}

} // namespace
