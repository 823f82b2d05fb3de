// Plots and composition through whole sheets: each step's points, the drawing tree and its lanes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/graph_colors.h"
#include "ops/draw_harness.h"

namespace {

// Runs whole sheets of plot and composition calls and compares the records with the cells they
// were built from. In the first test values flow from time through x and y into the plot records,
// and from there into transform, sweep and colorize, whose content handles must lead back to those
// same records. The second test checks that epicycles hold their own terms outside the pad, and
// the last that calls with unsuitable arguments report the usage text.
TEST(DrawPlots, PointsOfEveryStepAndLaneAndTheTreeAboveThem)
{
  // The cells form two chains: lp is wrapped by tr and by cm, and bp by sw, which is wrapped by
  // co. All depend on time, so each lane and step must have its own tree.
  SheetHarness h({{"x", "time"},
                  {"y", "x * 2"},
                  {"lp", "linePlot(x, y)"},
                  {"l3", "linePlot(x, y, 3)"},
                  {"lc", "linePlot(x)"},
                  {"bp", "bandPlot(x, y, y + 1)"},
                  {"sp", "scatterPlot([x, y, 1])"},
                  {"ep", "epicycles([complex(x), complex(y)])"},
                  {"tr", "transform(mat4.scale(2, 1, 1), lp)"},
                  {"sw", "sweep(0.5, bp)"},
                  {"co", "colorize(graphColor(1), sw)"},
                  {"cm", "colorize([[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12], [13, 14, 15, 16]], lp)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  for (auto [w, n] : {std::pair{1, 1}, {4, 3}, {8, 5}, {8, 8}}) {
    HarnessRun r = h.run(w, n, 4);
    for (int s = 0; s < 4; s++) {
      for (int l = 0; l < n; l++) {
        // Expected values are built from the x and y of the same lane and step, so a record taken
        // from another lane or step shows up as a mismatch.
        float x = r.f(l, s, "x"), y = r.f(l, s, "y");
        auto const *lp = cellRecord<DrawOpLinePlot>(r, l, s, "lp");
        EXPECT_EQ((std::vector<float>{lp->x, lp->y, lp->z}), (std::vector<float>{x, y, 0}));
        auto const *l3 = cellRecord<DrawOpLinePlot>(r, l, s, "l3");
        EXPECT_EQ(l3->z, 3.0f);
        auto const *lc = cellRecord<DrawOpLinePlot>(r, l, s, "lc");
        // With a single number, that number becomes x, and y and z are 0.
        EXPECT_EQ((std::vector<float>{lc->x, lc->y, lc->z}), (std::vector<float>{x, 0, 0}));
        auto const *bp = cellRecord<DrawOpBandPlot>(r, l, s, "bp");
        EXPECT_EQ((std::vector<float>{bp->x, bp->y0, bp->y1, bp->z}), (std::vector<float>{x, y, y + 1, 0}));
        auto const *sp = cellRecord<DrawOpScatterPlot>(r, l, s, "sp");
        EXPECT_EQ((std::vector<float>{sp->x, sp->y, sp->z}), (std::vector<float>{x, y, 1}));
        auto const *ep = cellRecord<DrawOpEpicycles>(r, l, s, "ep");
        // Stops the test before the two element reads below if the term count is wrong.
        ASSERT_EQ(ep->pts.n, 2);
        EXPECT_EQ(ep->pts.data[0], std::complex<float>(x, 0));
        EXPECT_EQ(ep->pts.data[1], std::complex<float>(y, 0));
        // 0.001 is the default for both ranges when the call leaves them out.
        EXPECT_EQ(ep->realRange, 0.001f);
        EXPECT_EQ(ep->imagRange, 0.001f);
        // Inner nodes point at the content records of their own lane and step.
        auto const *tr = cellRecord<DrawOpTransform>(r, l, s, "tr");
        // Compares addresses, not fields: the transform must refer to the very record that cell lp
        // holds, not to a copy of it.
        EXPECT_EQ(tr->content.op, lp);
        EXPECT_EQ(tr->m[0], 2.0f);
        auto const *co = cellRecord<DrawOpColorize>(r, l, s, "co");
        auto const *sw = cellRecord<DrawOpSweep>(r, l, s, "sw");
        EXPECT_EQ(co->kind, DK_colorize);
        EXPECT_EQ(co->content.op, sw);
        EXPECT_EQ(sw->content.op, bp);
        EXPECT_EQ(sw->range, 0.5f);
        // In a 4x4 matrix of 16 floats the diagonal entries are 5 apart: 0, 5, 10 and 15. Given a
        // vec4, colorize puts the colour there, which turns white (1, 1, 1, 1) into that colour.
        std::vector<float> diag{co->m[0], co->m[5], co->m[10], co->m[15]};
        int zeros = 0;
        // Counts only entries off the diagonal (k % 5 != 0), so a zero within the colour itself
        // does not add to the 12.
        for (int k = 0; k < 16; k++) zeros += (k % 5 != 0 && co->m[k] == 0.0f);
        EXPECT_EQ(zeros, 12);
        Rgba c = graphColorPair(1).cur();
        EXPECT_EQ(diag, std::vector<float>(c.begin(), c.end()));
        auto const *cm = cellRecord<DrawOpColorize>(r, l, s, "cm");
        // Sorting makes the check independent of storage order: it asks that each of the values 1
        // to 16 be present exactly once.
        std::vector<float> m(cm->m, cm->m + 16), sorted = m;
        std::sort(sorted.begin(), sorted.end());
        for (int k = 0; k < 16; k++) EXPECT_EQ(sorted[size_t(k)], float(k + 1)) << "the matrix kept element for element";
      }
    }
    for (auto const &[cell, kind] : std::vector<std::pair<std::string, AstType>>{
           {"lp", AstType::linePlot}, {"bp", AstType::bandPlot}, {"sp", AstType::scatterPlot}, {"ep", AstType::epicycles},
           {"tr", AstType::transform}, {"sw", AstType::sweep}, {"co", AstType::colorize}}) {
      ValSuite v = *h.result(cell, kind);
      // Looks at step 1 only. For {4, 3} this reads lane 3; for full batches the loop has no
      // turns.
      for (int l = n; l < w; l++) EXPECT_FALSE(padHandle(r, 1, v, l).op) << cell << " lane " << l;
    }
  }
}

// Uses five terms and both ranges given, where the sheet above has two terms and the defaults.
TEST(DrawPlots, EpicyclesKeepTheirStepsTerms)
{
  SheetHarness h({{"v", "[complex(time), complex(1), complex(2), complex(3), complex(time * 2)]"}, {"ec", "epicycles(v, 2, 3)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(4, 2, 3);
  for (int s = 0; s < 3; s++) {
    for (int l = 0; l < 2; l++) {
      auto const *e = cellRecord<DrawOpEpicycles>(r, l, s, "ec");
      ASSERT_EQ(e->pts.n, 5);
      EXPECT_EQ(e->realRange, 2.0f);
      EXPECT_EQ(e->imagRange, 3.0f);
      // A complex element takes two floats in v, real part first, so term k has its real part at 2
      // * k: term 4, time * 2, is read from element 8.
      for (uint32_t k = 0; k < 5; k++) EXPECT_EQ(e->pts.data[k].real(), r.elem(l, s, "v", 2 * k));
      auto const *p = reinterpret_cast<uint8_t const *>(e->pts.data);
      Pad const *pad = r.pads[size_t(s)];
      // The terms must lie outside the half-open byte range of this step's pad; a pointer into it
      // would make the record a view of the cell's storage instead of a copy.
      EXPECT_FALSE(p >= pad->data() && p < pad->data() + pad->size);
    }
  }
}

TEST(DrawPlots, CallsThatMatchNoForm)
{
  // Each entry is a formula and the start of its expected error. The two range defaults of
  // epicycles apply together: giving just one, by position or by name, matches no form. A lone
  // number suits linePlot but not scatterPlot.
  char const *const cases[][2] = {
    {"scatterPlot(1)", "Usage:\n  scatterPlot(x ∊ F, y ∊ F)\n  scatterPlot(x ∊ F, y ∊ F, z ∊ F)\n  scatterPlot(pt ∊ vec2|3)"},
    {"linePlot([1, 2, 3, 4])", "Usage:\n  linePlot(x ∊ F, y ∊ F)\n  linePlot(x ∊ F, y ∊ F, z ∊ F)\n  linePlot(pt ∊ CF|vec2|3)"},
    {"epicycles([complex(1)], 0.5)", "Usage:\n  epicycles(pts ∊ cvec3xN, realRange=0.001 ∊ F, imagRange=0.001 ∊ F)"},
    {"epicycles([complex(1)], realRange=0.5)", "Usage:\n  epicycles("},
    {"epicycles([1, 2])", "Usage:\n  epicycles("},
    {"bandPlot(1, 2)", "Usage:\n  bandPlot(x ∊ F, y0 ∊ F, y1 ∊ F)\n  bandPlot(x ∊ F, y0 ∊ F, y1 ∊ F, z ∊ F)"},
    {"colorize([1, 0, 0], drawop())", "Usage:\n  colorize(v ∊ vec4, content ∊ DrawOp) -- transform white to v\n"
                                      "  colorize(m ∊ mat4, content ∊ DrawOp) -- linear color transform by m"},
    {"transform(mat3(), drawop())", "Usage:\n  transform(m ∊ mat4, content ∊ DrawOp)"},
    {"sweep(1, 2)", "Usage:\n  sweep(range ∊ F, content ∊ DrawOp)"},
  };
  for (auto const &c : cases) {
    SheetHarness h(SheetDefs{{"x", c[0]}});
    std::string e = h.error("x");
    // Position 0 means the error begins with the expected text, so an entry may stop early, as
    // "Usage:\n  epicycles(" does, and still match.
    EXPECT_EQ(e.find(c[1]), 0u) << c[0] << "\n" << e;
    EXPECT_NE(e.find("Called as "), std::string::npos) << c[0];
  }
}

} // namespace
