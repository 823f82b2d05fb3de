// The hover pop-out in one frame drawn offscreen: what is pointed at in `a = 2 * sin(time) + 1`
// (sub-expressions by their tokens, the name, the gaps between them), the panel above the cell with
// the sub-expression's own sparkline and the token as its title, every nested sub-expression under
// the pointer in one sparkline, a matrix's custom view, nothing without the per-step pads, and the
// 4-fold display limits of the expanded layout.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "compiler/sheet_compile.h"
#include "ui/value_look.h"
#include "ui/view_cell_debug.h"
#include "ui/trace_samples.h"
#include "value_fixture.h"

namespace {

std::string const longTiming = "#pos 40 0\ndt = 0.01\n#pos 40 -1\ntick_count = 1000\n";

bool textWhite(Px const &p) { return p[0] > 170 && p[1] > 170 && p[2] > 170; }

struct CellDebug : ValueSheet {
  // The sheet point of the middle of the displayed text's bytes [s, e) of the cell.
  vec3 at(char const *name, size_t s, size_t e) const
  {
    uint32_t c = cell(name);
    auto const &C = ui->data.cache.cellGeom.at(c).charPositions;
    auto const &p = ui->model.sheet->cellPos.at(c);
    vec3 mid = (C.at(s) + C.at(e)) / 2;
    return vec3(p.x(), p.y(), 0) + mid + vec3(0, -0.5f * ui->data.view.fontSize, 0);
  }
  // Points the mouse at the sheet point and draws two frames (the first one picks).
  void point(vec3 where)
  {
    vec2 px = ui->drawList.projectToScreen(where);
    ImGui::GetIO().MousePos = ImVec2(px.x(), px.y());
    rig.frame(*ui);
    rig.frame(*ui);
    rig.dump(testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // The pop-out's value area of the cell: its centre line and half height (sheet y).
  std::pair<float, float> popArea(char const *name) const
  {
    uint32_t c = cell(name);
    float h = ui->model.sheet->cellSize.at(c).y(), top = ui->model.sheet->cellPos.at(c).y();
    return {top + 0.675f * h + 0.3f, 0.65f * h};
  }
};

TEST_F(CellDebug, WhatIsPointedAtAndTheTitles)
{
  open("#pos 0 0\na = 2 * sin(time) + 1\n" + longTiming, vec3(2.5f, -0.5f, 0), [](SheetUi &s) { s.data.view.zoomScale = 0.8f; });
  uint32_t a = cell("a");
  auto const &probes = ui->model.activeTrace->compiled->debugsByCell.at(a);
  CellGeom const &g = ui->data.cache.cellGeom.at(a);
  std::string const formula = ui->model.sheet->cellFormula.at(a);
  float const fs = ui->data.view.fontSize;
  uint32_t const F = uint32_t(g.formulaStart);
  ASSERT_EQ(F, 4u) << "\"a = \"";
  auto hitsAt = [&](size_t s, size_t e) {
    vec3 p = (g.charPositions.at(s) + g.charPositions.at(e)) / 2 + vec3(0, -0.5f * fs, 0);
    return cellDebugHits(probes, g.charPositions, F, vec2(p.x(), p.y()), fs);
  };
  // Each probe's range is its node's token; the title is the text of that range.
  struct Case {
    char const *token;
    char const *title; // "" for nothing pointed at
  } cases[] = {
    {"sin", "sin \u220a F"},
    {"time", "time \u220a F"},
    {"*", "* \u220a F"},
    {"+", "+ \u220a F"},
    {"(", ""},
    {"2", ""},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.token);
    size_t s = F + formula.find(c.token), e = s + strlen(c.token);
    auto hits = hitsAt(s, e);
    if (!*c.title) {
      EXPECT_TRUE(hits.empty());
      continue;
    }
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(cellDebugTitle(formula, hits[0].substr, hits[0].val.type), c.title);
  }
  // The name is pointed at by its own range; past the text's end nothing is.
  EXPECT_TRUE(debugRangePointed(g.charPositions, 0, 1, vec2(0.03f, -0.5f * fs), fs));
  EXPECT_FALSE(debugRangePointed(g.charPositions, 0, 1, vec2(0.03f, -1.5f * fs), fs)) << "the line below";
  EXPECT_FALSE(debugRangePointed(g.charPositions, 3, g.charPositions.size(), vec2(0.5f, -0.5f * fs), fs));
  // A title never reads past the formula, whatever range a stale probe names.
  EXPECT_EQ(cellDebugTitle("sin(x)", FormulaSubstr{4, 40}, typeF), "x) \u220a F");
  EXPECT_EQ(cellDebugTitle("sin(x)", FormulaSubstr{40, 44}, typeF), " \u220a F");
}

TEST_F(CellDebug, PointingAtSinShowsItsOwnSparklineAboveTheCellWithItsTitle)
{
  open("#pos 0 0\na = 2 * sin(time) + 1\n" + longTiming, vec3(2.5f, 0.6f, 0), [](SheetUi &s) { s.data.view.zoomScale = 0.8f; });
  rig.frame(*ui);
  auto [centre, half] = popArea("a");
  size_t s = 4 + 4; // "a = 2 * " before "sin"
  auto outer = [&, centre = centre, half = half](float lo, float hi) {
    return count(0, centre + lo * half, 5, centre + hi * half, traceRed);
  };

  // Nothing pointed at: nothing above the cell.
  EXPECT_EQ(count(-0.5f, 0.2f, 6, centre + 1.6f * half, [](Px const &p) { return p[0] + p[1] + p[2] > 60; }), 0);

  point(at("a", s, s + 3));
  // sin's values against sin's range: the curve reaches near both edges of the pop-out's area.
  EXPECT_GT(outer(0.7f, 1.0f), 30) << "near the top";
  EXPECT_GT(outer(-1.0f, -0.7f), 30) << "near the bottom";
  EXPECT_GT(outer(-0.3f, 0.3f), 30) << "through the middle";

  // The title stands on the top of the value area, as wide as its text.
  vec3 const titleAt(0, centre + half, 0);
  PixelRect band = rect(-0.1f, titleAt.y() + 0.17f, 6, titleAt.y() + 0.01f);
  int x0 = rig.win.width, x1 = -1;
  for (int y = band.y0; y < band.y1; y++)
    for (int x = band.x0; x < band.x1; x++)
      if (textWhite(rig.px(x, y))) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
      }
  ASSERT_GE(x1, x0) << "no title";
  auto [w, h] = ui->drawList.sizeText(vec3(0.15f, 0, 0), vec3(0, -0.15f, 0), "sin \u220a F", uiFonts[3]);
  PixelRect expect = rect(0, titleAt.y(), w.x(), titleAt.y() + 0.1f);
  EXPECT_NEAR(x0, expect.x0, 4);
  EXPECT_NEAR(x1, expect.x1, 0.1 * (expect.x1 - expect.x0) + 4);

  // The name: the cell's own values, from -1 to 3 against their range 3 or more: the top is reached,
  // the bottom edge is not.
  point(at("a", 0, 1));
  EXPECT_GT(outer(0.6f, 1.0f), 30) << "near the top";
  EXPECT_EQ(outer(-1.0f, -0.5f), 0) << "near the bottom";

  // A gap between tokens, or the end of the text: no pop-out, not even its panel.
  point(at("a", s + 3, s + 4));
  EXPECT_EQ(count(-0.5f, 0.2f, 6, centre + 1.6f * half, [](Px const &p) { return p[0] + p[1] + p[2] > 60; }), 0);
}

// A chain of comparisons covers its operators and what lies between them: pointing at "time" in
// `0 < time <= 2` hits the chain and `time`, and the pop-out shows both in its sparkline (whatever
// "Show Multiple Values" says), titled by the chain, the first in stored order.
TEST_F(CellDebug, NestedSubExpressionsUnderThePointerAreAllShown)
{
  open("#pos 0 0\nc = 0 < time <= 2\n" + longTiming, vec3(2.5f, 0.6f, 0), [](SheetUi &s) { s.data.view.zoomScale = 0.8f; });
  uint32_t const c = cell("c");
  CellGeom const &g = ui->data.cache.cellGeom.at(c);
  std::string const formula = ui->model.sheet->cellFormula.at(c);
  size_t const s = size_t(g.formulaStart) + formula.find("time");
  vec3 const H = (g.charPositions.at(s) + g.charPositions.at(s + 4)) / 2 + vec3(0, -0.5f * ui->data.view.fontSize, 0);
  auto hits = cellDebugHits(ui->model.activeTrace->compiled->debugsByCell.at(c), g.charPositions, uint32_t(g.formulaStart), vec2(H.x(), H.y()),
    ui->data.view.fontSize);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(cellDebugTitle(formula, hits[0].substr, hits[0].val.type), "< time <= \u220a bool");
  EXPECT_EQ(hits[1].val.type, typeF);

  ASSERT_FALSE(ui->data.view.showMultipleValues);
  point(at("c", s, s + 4));
  // The buffers the frame drew the pop-out from: found, not built again, with a record for each.
  SheetLayoutGlobal global = getLayoutGlobal(ui->data.view);
  auto const &p = ui->model.sheet->cellPos.at(c);
  auto const &sz = ui->model.sheet->cellSize.at(c);
  SheetLayoutCell pop = cellDebugLayout(getLayoutCell(ui->data.view, global, c, vec3(p.x(), p.y(), 0), vec2(sz.x(), sz.y()), {.expanded = true}));
  std::vector<Trace const *> traces{ui->model.activeTrace.get()};
  uint64_t builds = 0;
  GpuBufferResources &res = mkTraceBuf(rig.win, ui->data.cache.traceCache, valueLook(ui->data.view), {c, traces, hits, ui->data.cache.drawInfo(c)}, pop, &builds);
  EXPECT_EQ(builds, 0u) << "the frame drew other buffers";
  ASSERT_TRUE(res.built);
  auto infos = readBuffer<TraceVisInfo>(res.buffers[0], res.buffers[0].size / sizeof(TraceVisInfo));
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].thick, 1.0f);
  EXPECT_EQ(infos[1].thick, 0.5f);
}

TEST_F(CellDebug, ATraceWithoutItsPadsShowsNoPopOut)
{
  open("#pos 0 0\na = 2 * sin(time) + 1\n" + longTiming, vec3(2.5f, 0.6f, 0), [](SheetUi &s) { s.data.view.zoomScale = 0.8f; });
  ui->model.activeTrace->keepPads = false;
  auto [centre, half] = popArea("a");
  point(at("a", 8, 11));
  EXPECT_EQ(count(-0.5f, 0.2f, 6, centre + 1.6f * half, [](Px const &p) { return p[0] + p[1] + p[2] > 60; }), 0);
}

// With "Visualize custom types" on, a matrix sub-expression whose type has a "vis." drawing shows
// the matrix view in the pop-out, as the cell itself does, and no sparkline: pointing at it adds one
// quad of the matrix view's shader and none of the sparkline's.
TEST_F(CellDebug, AMatrixSubExpressionShowsTheCustomMatrixView)
{
  std::string M = "[";
  for (int j = 0; j < 10; j++) M += std::string(j ? ", " : "") + "[" + std::to_string(j) + ", " + std::to_string(10 + j) + "]";
  open("#pos 0 0\nm = M * sin(time)\n#pos 0 -8\nM = " + M + "]\n#pos 0 -12\nvis.mat2x10 = disk([0, 0], 1)\n" + longTiming,
    vec3(2.5f, 0.6f, 0), [](SheetUi &s) {
      s.data.view.zoomScale = 0.8f;
      s.data.view.enableVisCustomTypes = true;
    });
  auto const &probes = ui->model.activeTrace->compiled->debugsByCell.at(cell("m"));
  ASSERT_TRUE(std::any_of(probes.begin(), probes.end(), [](DebugTestPoint const &p) { return p.val.isPad() && p.val.type.cols() == 10; }));
  auto shaders = [&] {
    std::multiset<std::string> out;
    for (auto const &cmd : ui->drawList.commands) out.insert(ui->drawList.setups.at(size_t(cmd.setupIndex)).shader->name);
    return out;
  };
  size_t const mul = 4 + 2; // "m = M " before "*"
  point(at("m", mul + 1, mul + 2)); // the gap after "*": no pop-out
  auto const none = shaders();
  point(at("m", mul, mul + 1));
  auto const pop = shaders();
  EXPECT_EQ(pop.count("predvis"), none.count("predvis") + 1) << "the matrix view of M * sin(time)";
  EXPECT_EQ(pop.count("trace"), none.count("trace")) << "a sparkline in the pop-out";
  EXPECT_GT(pop.count("mask"), none.count("mask")) << "the pop-out's panel";
}

TEST_F(CellDebug, ThePopOutShowsFourTimesTheElementsOfTheCell)
{
  // A vector of 24 elements; the cell shows 10 of them, the pop-out 24 (up to 40).
  std::string v = "[";
  for (int i = 0; i < 24; i++) v += (i ? ", " : "") + std::to_string(i + 1);
  open("#pos 0 0\nv = " + v + "] * sin(time)\n" + longTiming, vec3(2.5f, 0.6f, 0), [](SheetUi &s) { s.data.view.zoomScale = 0.8f; });
  uint32_t c = cell("v");
  auto const &probes = ui->model.activeTrace->compiled->debugsByCell.at(c);
  auto mul = std::find_if(probes.begin(), probes.end(), [](DebugTestPoint const &p) { return p.val.type.rows() == 24; });
  ASSERT_NE(mul, probes.end());
  SheetLayoutGlobal global = getLayoutGlobal(ui->data.view);
  SheetLayoutCell plain = layoutOf("v", global), expanded = plain;
  expanded.expanded = true;
  std::vector<Trace const *> traces{ui->model.activeTrace.get()};
  DrawInfo info;
  GpuBufferResources &inPop = mkTraceBuf(rig.win, ui->data.cache.traceCache, valueLook(ui->data.view), {c, traces, std::vector<DebugTestPoint>{*mul}, info}, expanded);
  EXPECT_EQ(inPop.buffers[0].size / sizeof(TraceVisInfo), 24u);
  GpuBufferResources &inCell = mkTraceBuf(rig.win, ui->data.cache.traceCache, valueLook(ui->data.view), {c, traces, refs("v"), info}, plain);
  EXPECT_EQ(inCell.buffers[0].size / sizeof(TraceVisInfo), 10u);
}

} // namespace

namespace {

TEST(ProbeKeys, ConstantsKeyByTheirPlaceAndComputedOnesNeedAKnownBatch)
{
  auto probe = [](ValScope scope, uint32_t ofs1, uint32_t ofs4) {
    DebugTestPoint p;
    p.val.type = typeF;
    p.val.scope = scope;
    p.val.ofs[0] = ofs1;
    p.val.ofs[1] = ofs4;
    return p;
  };
  // Two constants of one compiled sheet never share their samples.
  EXPECT_NE(probeHash(probe(ValScope::constant, 16, 0), 1), probeHash(probe(ValScope::constant, 32, 0), 1));
  // A computed probe keys by its offset for the trace's batch width.
  EXPECT_NE(probeHash(probe(ValScope::pad, 16, 64), 1), probeHash(probe(ValScope::pad, 16, 64), 4));
  EXPECT_EQ(probeHash(probe(ValScope::pad, 16, 64), 4), probeHash(probe(ValScope::pad, 99, 64), 4));
  EXPECT_THROW(probeHash(probe(ValScope::pad, 16, 64), 3), std::runtime_error);
  EXPECT_NO_THROW(probeHash(probe(ValScope::constant, 16, 0), 3));
}

} // namespace
