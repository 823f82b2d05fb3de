// Drawing values: the accumulator's walk over the visible steps (sweeps, static drawings, options,
// order), the plot ranges, each shape inside its box and nowhere else, and degenerate records that
// draw nothing and do not throw.
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

#include "runtime/arena.h"
#include "runtime/assoc.h"
#include "values/value_layouts.h"
#include "ui/view_draw_trace.h"
#include "ui/view_plot.h"
#include "ui/view_shape.h"
#include "value_fixture.h"

namespace {

struct DrawWalk : ValueSheet {
  // The accumulator's commands for the cell's first value, walked and not drawn.
  std::vector<DrawTraceCmd> walk(char const *name, std::function<void(SheetLayoutGlobal &)> const &edit = nullptr)
  {
    SheetLayoutGlobal global = getLayoutGlobal(ui->data.view);
    if (edit) edit(global);
    layout = layoutOf(name, global);
    layout.global = &global;
    acc = std::make_unique<DrawTraceAccum>(ui->drawList, *ui->model.activeTrace, layout, DrawTraceOf{ui->model.sheet.get(), cell(name), false, true, vec3(0, 0, 0)});
    acc->addRange(refs(name).at(0), 1);
    auto out = acc->cmds;
    layout.global = nullptr;
    return out;
  }
  SheetLayoutCell layout;
  std::unique_ptr<DrawTraceAccum> acc;
};

TEST_F(DrawWalk, SweepsStaticDrawingsOptionsAndOrder)
{
  open("#pos 0 0\ns = sweep(2, line([0, 0, 0], [1, 0, 0]))\n#pos 0 -8\nst = disk([0, 0], 1)\n#pos 0 -16\nz = sweep(0, disk([0, 0], 1))\n"
       "#pos 0 -24\nneg = sweep(-1, disk([0, 0], 1))\n"
       "#pos 0 -32\no = transform(mat4.identity(), line([0, 0, 0], [1, 0, 0]){color=1}){color=2}\n"
       "#pos 0 -40\nu = line([0, 0, 0], [1, 0, 0]) | line([0, 1, 0], [1, 1, 0])\n" + timing,
    vec3(2, -1, 0));
  ASSERT_EQ(ui->data.view.visCursIndex, 100);

  // Every visible step within 2 s of the cursor draws a copy: steps 50 and 150 (t = -0.5 and 0.5)
  // shifted by -0.375 and 0.375, faded to 0.33, at layer 0.002 - 0.5 / 2; the cursor copy unshifted,
  // unfaded, on top.
  auto s = walk("s");
  EXPECT_EQ(s.size(), size_t(ui->model.activeTrace->size()));
  float x0 = layout.valuePos.x();
  int found = 0;
  for (auto const &c : s) {
    if (std::abs(c.layer - (0.002f - 0.25f)) < 1e-5f) {
      found++;
      EXPECT_NEAR(std::abs((*c.xform)(0, 3) - x0), 0.375f, 1e-4f);
      EXPECT_FLOAT_EQ((*c.colorXform)(3, 3), 0.33f);
    }
    if (c.layer == 0.002f) {
      found += 10;
      EXPECT_FLOAT_EQ((*c.xform)(0, 3), x0);
      EXPECT_FLOAT_EQ((*c.colorXform)(3, 3), 1.0f);
    }
  }
  EXPECT_EQ(found, 12) << "copies at steps 50 and 150, one at the cursor";

  struct Case {
    char const *cell;
    size_t commands;
  } cases[] = {{"st", 1}, {"z", 1}, {"neg", 0}, {"u", 2}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(walk(c.cell).size(), c.commands);
  }
  // The static drawing once, also when the first visible step is the cursor's.
  EXPECT_EQ(walk("st", [](SheetLayoutGlobal &g) { g.cursorIndex = g.samples.front().first; }).size(), 1u);
  // No visible samples: nothing.
  EXPECT_TRUE(walk("st", [](SheetLayoutGlobal &g) { g.samples.clear(); }).empty());

  // The leaf's own colour shadows the transform's.
  auto o = walk("o");
  ASSERT_EQ(o.size(), 1u);
  Rgba one = goodGraphColor(1);
  EXPECT_EQ(o[0].getColor(), Color(one[0], one[1], one[2], one[3]));

  // Equal layers draw in leaf order; the union's leaves are 0 and 1.
  auto u = walk("u");
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].opIndex, 0u);
  EXPECT_EQ(u[1].opIndex, 1u);
}

TEST_F(DrawWalk, PlotsGatherOnePointPerVisibleStepAndDrawTheirCursorCopy)
{
  open("#pos 0 0\np = linePlot(time, 2 * time)\n" + timing, vec3(2, -1, 0));
  auto cmds = walk("p");
  ASSERT_EQ(cmds.size(), 1u) << "the cursor step's command";
  auto const &pts = acc->plotPts.at({0, 0});
  EXPECT_EQ(pts.size(), size_t(ui->model.activeTrace->size()));
  EXPECT_FLOAT_EQ(pts[10].y, 2 * pts[10].x);

  // A stride that passes the cursor by still draws the cursor's copy.
  auto strided = walk("p", [](SheetLayoutGlobal &g) {
    g.samples.clear();
    for (int i = 0; i < 200; i += 7) g.samples.emplace_back(i, float(i) / 200);
  });
  EXPECT_EQ(strided.size(), 1u);
}

// An option list of floats, vec2s and strings, in an arena.
struct Opts {
  Arena arena;
  Assoc *list = nullptr;
  Opts &f(char const *key, float v)
  {
    auto *p = static_cast<float *>(arena.alloc(16, 4));
    *p = v;
    return add(key, BoxedPtr{typeF, p});
  }
  Opts &v2(char const *key, float a, float b)
  {
    auto *p = static_cast<float *>(arena.alloc(16, 8));
    p[0] = a;
    p[1] = b;
    return add(key, BoxedPtr{typeVec2, p});
  }
  Opts &add(char const *key, BoxedPtr v)
  {
    auto *e = static_cast<Assoc *>(arena.alloc(16, sizeof(Assoc)));
    new (e) Assoc{list, key, v};
    list = e;
    return *this;
  }
};

TEST(PlotRanges, RangesFromTheDataAndTheOptions)
{
  mat4 id = mat4::Identity();
  auto pts = [](std::vector<std::array<float, 2>> xy) {
    std::vector<DrawTracePlotPt> out;
    for (auto [x, y] : xy) out.push_back({x, y, 0, 0});
    return out;
  };
  struct Case {
    char const *what;
    std::function<void(Opts &)> opts;
    std::vector<DrawTracePlotPt> pts;
    int yMode;
    vec2 xRange, yRange;
    float xCenter, xScale, yCenter, yScale;
    std::vector<std::array<float, 3>> maps; // (x, y) to (y mapped) where given with x -> x'
  } cases[] = {
    {"x in [5, 10]", nullptr, pts({{5, 0}, {10, 0}}), 0, {0, 10}, {0, 0}, 5, 0.4f, 0, 1, {}},
    {"y in [-1, 3]", nullptr, pts({{0, -1}, {0, 3}}), 0, {0, 0}, {-1, 3}, 0, 1, 0, 2.0f / 3, {}},
    {"all at 0", nullptr, pts({{0, 0}, {0, 0}}), 0, {0, 0}, {0, 0}, 0, 1, 0, 1, {}},
    {"range_y 5", [](Opts &o) { o.f("range_y", 5); }, pts({{0, -1}, {0, 8}}), 0, {0, 0}, {-5, 5}, 0, 1, 0, 0.4f, {}},
    {"min_range_y 5", [](Opts &o) { o.f("min_range_y", 5); }, pts({{0, -1}, {0, 8}}), 0, {0, 0}, {-5, 8}, 0, 1, 0, 0.25f, {}},
    {"range_x vec2", [](Opts &o) { o.v2("range_x", 2, 4); }, pts({{0, 1}}), 0, {2, 4}, {0, 1}, 3, 2, 0.5f, 4, {}},
    {"log_y from 0", [](Opts &o) { o.f("log_y", 1); }, pts({{0, 0}, {0, 100}}), 2, {0, 0}, {0, 100},
      0, 1, (std::log(100.0f) - 20.723267f) / 2, 2 / (std::log(100.0f) - (std::log(100.0f) - 20.723267f) / 2), {}},
    {"log_y and cbrt_y", [](Opts &o) { o.f("log_y", 1).f("cbrt_y", 1); }, pts({{0, -1}, {0, 3}}), 1, {0, 0}, {-1, 3}, 0, 1, 0, 2.0f / 3, {}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    Opts o;
    if (c.opts) c.opts(o);
    DrawTraceCmd cmd{&id, &id, 0, 1, 0, o.list, nullptr};
    RangeSpec r = autoRange(c.pts, cmd);
    EXPECT_EQ(r.yMode, c.yMode);
    EXPECT_EQ(r.xRange, c.xRange);
    EXPECT_EQ(r.yRange, c.yRange);
    EXPECT_FLOAT_EQ(r.xCenter, c.xCenter);
    EXPECT_FLOAT_EQ(r.xScale, c.xScale);
    EXPECT_NEAR(r.yCenter, c.yCenter, 1e-5f);
    EXPECT_NEAR(r.yScale, c.yScale, 1e-5f);
  }
  // The mapped ends of the first two cases, and y = 0 in the log mode.
  DrawTraceCmd plain{&id, &id, 0, 1, 0, nullptr, nullptr};
  RangeSpec x = autoRange(pts({{5, 0}, {10, 0}}), plain);
  EXPECT_FLOAT_EQ(x.map(plain, vec3(10, 0, 0)).x(), 2);
  EXPECT_FLOAT_EQ(x.map(plain, vec3(0, 0, 0)).x(), -2);
  RangeSpec y = autoRange(pts({{0, -1}, {0, 3}}), plain);
  EXPECT_FLOAT_EQ(y.map(plain, vec3(0, 3, 0)).y(), 2);
  EXPECT_FLOAT_EQ(y.map(plain, vec3(0, -1, 0)).y(), -2.0f / 3);
  Opts lo;
  lo.f("log_y", 1);
  DrawTraceCmd logCmd{&id, &id, 0, 1, 0, lo.list, nullptr};
  EXPECT_FLOAT_EQ(autoRange(pts({{0, 0}, {0, 100}}), logCmd).map(logCmd, vec3(0, 0, 0)).y(), -2);
  EXPECT_FLOAT_EQ(autoRange(pts({{0, 0}, {0, 100}}), logCmd).map(logCmd, vec3(0, 100, 0)).y(), 2);

  // The scatter plot's least-squares line.
  auto fit = leastSquares(pts({{0, 1}, {1, 3}, {2, 5}}));
  ASSERT_TRUE(fit);
  EXPECT_EQ(regressionText(*fit), "y = 2x + 1");
  EXPECT_FALSE(leastSquares(pts({{1, 1}})));
  EXPECT_FALSE(leastSquares(pts({{1, 1}, {1, 2}}))) << "a vertical line has no slope";
}

TEST(ShapeParts, ArrowSidesAndSplineSamples)
{
  struct Case {
    vec3 dir;
    vec3 side1;
    float sigma;
  } arrows[] = {
    {{0, 0, 1}, {-1, 0, 0}, 0.3f}, {{0, 0, 0.5f}, {-1, 0, 0}, 0.2f}, {{2, 0, 0}, {0, -1, 0}, 0.3f}, {{0.25f, 0, 0}, {0, -1, 0}, 0.15f},
  };
  for (auto const &a : arrows) {
    vec3 s1, s2;
    ASSERT_TRUE(arrowSides(a.dir, s1, s2));
    EXPECT_NEAR((s1 - a.side1 * a.sigma).norm(), 0, 1e-6f);
    EXPECT_NEAR(s2.norm(), a.sigma, 1e-6f);
    EXPECT_NEAR(s2.dot(a.dir), 0, 1e-6f);
  }
  vec3 s1, s2;
  EXPECT_FALSE(arrowSides(vec3(0, 0, 0), s1, s2));

  float ctrl[] = {0, 0, 0, 1, 2, 0, 3, 1, 0, 4, 0, 1};
  auto pts = splineSamples(DrawMatView{ctrl, 3, 4});
  ASSERT_EQ(pts.size(), 65u);
  EXPECT_NEAR((pts.front() - vec3(0, 0, 0)).norm(), 0, 1e-5f);
  EXPECT_NEAR((pts.back() - vec3(4, 0, 1)).norm(), 1e-5f, 1e-4f);
  // It passes through the inner control points too.
  auto nearest = [&](vec3 p) {
    float best = 1e9f;
    for (auto const &q : pts) best = std::min(best, (q - p).norm());
    return best;
  };
  EXPECT_LT(nearest(vec3(1, 2, 0)), 0.1f);
  EXPECT_LT(nearest(vec3(3, 1, 0)), 0.1f);
  EXPECT_EQ(splineSamples(DrawMatView{ctrl, 3, 2}).size(), 65u) << "two points: a straight spline";
}

// True when the lit pixels of r (against the clear colour) form a frame: the outer columns and rows
// of their bounds lit along most of their length, as the font's missing-glyph box is and no letter.
bool frameShaped(UiFrameRig const &rig, PixelRect r)
{
  auto lit = [&](int x, int y) {
    auto p = rig.px(x, y);
    return std::max({p[0], p[1], p[2]}) > 110;
  };
  int x0 = r.x1, y0 = r.y1, x1 = r.x0 - 1, y1 = r.y0 - 1;
  for (int y = std::max(r.y0, 0); y < std::min(r.y1, rig.win.height); y++)
    for (int x = std::max(r.x0, 0); x < std::min(r.x1, rig.win.width); x++)
      if (lit(x, y)) {
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  int const w = x1 - x0 + 1, h = y1 - y0 + 1;
  if (w < 4 || h < 6) return false;
  auto along = [&](int x, int y, int dx, int dy, int n) {
    int k = 0;
    for (int i = 0; i < n; i++) k += lit(x + i * dx, y + i * dy) || lit(x + i * dx + dy, y + i * dy + dx);
    return k >= n * 7 / 10;
  };
  return along(x0, y0, 0, 1, h) && along(x1 - 1, y0, 0, 1, h) && along(x0, y0, 1, 0, w) && along(x0, y1 - 1, 1, 0, w);
}

// Each shape drawn alone: lit pixels inside its box, none outside it (beyond antialiasing).
struct ShapeBoxes : ValueSheet {
  std::unique_ptr<G8DrawList> list;
  mat4 id = mat4::Identity();
  vec3 hover{100, 100, 0}; // where the pointer is: far from every label
  float scale = 1;         // the command's thickness factor

  void SetUp() override
  {
    open("#pos 0 0\nq = 1\n" + timing, vec3(2, -1, 0));
    list = rig.listLookingDown(vec3(0, 0, 0), 10, 0.6f);
    list->setProjView();
  }
  // Draws one record through a command at the origin and renders the list alone.
  template <typename Op>
  size_t draw(Op const &op, Assoc *opts = nullptr, std::function<void(DrawTraceAccum &)> const &prep = nullptr)
  {
    rig.win.cleanupGpuResources();
    list->clear();
    list->setProjView();
    SheetLayoutGlobal global;
    SheetLayoutCell layout;
    layout.global = &global;
    DrawTraceAccum acc(*list, *ui->model.activeTrace, layout, {ui->model.sheet.get(), 0, false, true, hover});
    if (prep) prep(acc);
    DrawTraceCmd cmd{&id, &id, drawTraceBaseLayer(op.kind), scale, 0, opts, &op};
    acc.drawOpFinal(cmd, &op);
    drawLabels(*list, acc.labels, acc.hoverPoint, acc.labelSize);
    size_t n = list->commands.size();
    rig.render(*list);
    return n;
  }
  PixelRect box(float x0, float y0, float x1, float y1, int grow) const
  {
    PixelRect r = UiFrameRig::rectOf(*list, vec3(x0, y0, 0), vec3(x1, y1, 0));
    return {r.x0 - grow, r.y0 - grow, r.x1 + grow, r.y1 + grow};
  }
};

TEST_F(ShapeBoxes, EachShapeLandsInsideItsBoxAndNowhereElse)
{
  float poly[] = {-1, -1, 0, 1, 1, -1};
  float spline[] = {-1, 0, 0, 0, 1, 0, 1, 0, 0, 2, 1, 0};
  float tube[] = {-1, 0, 0, 1, 0, 0};
  std::complex<float> one[] = {{1, 0}};
  DrawOpLine line;
  line.p0[0] = -1;
  line.p1[0] = 1;
  DrawOpLines lines;
  lines.pts = {poly, 2, 3};
  DrawOpSpline spl;
  spl.controlPoints = {spline, 3, 4};
  DrawOpRect rect;
  rect.xdir[0] = 1;
  rect.ydir[1] = 0.5f;
  DrawOpDisk disk;
  disk.radius = 0.5f;
  DrawOpSphere sphere;
  sphere.radius = 0.5f;
  DrawOpTube tb;
  tb.pts = {tube, 3, 2};
  tb.radius = 0.1f;
  DrawOpArrow arrow;
  arrow.origin[0] = -1;
  arrow.dir[0] = 2;
  DrawOpArcArrow arc;
  arc.basis[0] = 1;
  arc.basis[4] = 1;
  arc.basis[8] = 1;
  arc.radius = 1;
  arc.arcTo = float(M_PI / 2);
  DrawOpText text;
  text.pos[0] = -1;
  text.pos[1] = 0.5f;
  text.size = 0.3f;
  text.text = {"Hi", 2};
  DrawOpAxisArrows axes;
  DrawOpEpicycles epi;
  epi.pts = {one, 1};

  struct Case {
    char const *what;
    std::function<size_t()> draw;
    float x0, y0, x1, y1; // the box in sheet units
  } cases[] = {
    {"line", [&] { return draw(line); }, -1, -0.03f, 1, 0.03f},
    {"polyline", [&] { return draw(lines); }, -1, -1, 1, 1},
    {"spline", [&] { return draw(spl); }, -1, -0.4f, 2, 1.4f},
    {"rect", [&] { return draw(rect); }, -1, -0.5f, 1, 0.5f},
    {"disk", [&] { return draw(disk); }, -0.5f, -0.5f, 0.5f, 0.5f},
    {"sphere", [&] { return draw(sphere); }, -0.5f, -0.5f, 0.5f, 0.5f},
    {"tube", [&] { return draw(tb); }, -1, -0.1f, 1, 0.1f},
    {"arrow", [&] { return draw(arrow); }, -1, -0.35f, 1.05f, 0.35f},
    {"arc arrow", [&] { return draw(arc); }, -0.1f, -0.1f, 1.15f, 1.15f},
    {"text", [&] { return draw(text); }, -1, 0.1f, -0.4f, 0.5f},
    {"axis arrows", [&] { return draw(axes); }, -0.05f, -0.05f, 0.3f, 0.3f},
    {"epicycles of 1", [&] {
       return draw(epi, nullptr, [](DrawTraceAccum &a) { a.plotPts[{0, 0}] = {{1, 0, 0, 0}, {1, 0, 0, 1}}; });
     }, -2.06f, -2.06f, 2.06f, 2.06f}, // the circle of radius 2 and the tip marker of 0.05 at (2, 0)
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_GT(c.draw(), 0u);
    rig.dump(c.what);
    int inside = rig.litIn(box(c.x0, c.y0, c.x1, c.y1, 2), 10);
    EXPECT_GT(inside, 20);
    EXPECT_EQ(rig.litAll(10), inside) << "lit pixels outside the box";
  }
}

// The label of a polyline, hovered, draws the line again over a wider halo in the background's
// colour: on a grey frame, the strip of halo either side of the line is black in the dark scheme
// and white in the light one.
TEST_F(ShapeBoxes, AHoveredPolylineLabelHalosTheLineInTheBackgroundColour)
{
  float pts[] = {-1, 0, 1, 0};
  DrawOpLines lines;
  lines.pts = {pts, 2, 2};
  StrView name{"q", 1};
  Opts opts;
  opts.add("label", BoxedPtr{typeString, &name});
  rig.clearColor = {0.5f, 0.5f, 0.5f, 1};
  scale = 10; // line 1.0 wide when hovered, halo 1.2: a strip of 0.1 either side
  bool const wasLight = ColorPair::uiLight;
  for (bool light : {false, true}) {
    SCOPED_TRACE(light ? "light" : "dark");
    ColorPair::uiLight = light;
    int const want = light ? 255 : 0;
    auto isBack = [want](Px const &p) { return std::abs(p[0] - want) < 40 && std::abs(p[1] - want) < 40 && std::abs(p[2] - want) < 40; };
    auto isLine = [want](Px const &p) { return std::abs(p[0] - (255 - want)) < 40 && std::abs(p[2] - (255 - want)) < 40; };
    hover = vec3(100, 100, 0);
    draw(lines, opts.list);
    rig.dump("halo-off");
    PixelRect above = box(-0.8f, 0.52f, 0.5f, 0.58f, 0), below = box(-0.8f, -0.58f, 0.5f, -0.52f, 0);
    int const strip = (above.x1 - above.x0) * (above.y1 - above.y0);
    ASSERT_GT(strip, 100);
    EXPECT_EQ(rig.countIn(above, isBack), 0) << "no halo while the label is not hovered";

    hover = vec3(1.02f, 0, 0); // on the label
    draw(lines, opts.list);
    rig.dump("halo-on");
    EXPECT_GT(rig.countIn(above, isBack), strip * 9 / 10);
    EXPECT_GT(rig.countIn(below, isBack), strip * 9 / 10);
    EXPECT_GT(rig.countIn(box(-0.8f, -0.3f, 0.5f, 0.3f, 0), isLine), strip * 9) << "the line itself in its own colour";
  }
  ColorPair::uiLight = wasLight;
}

// Text the font cannot show draws the font's missing-glyph box: a character above U+FFFF (which
// the 16-bit glyph table cannot name), a byte that starts no character, U+FFFD itself, and a
// character the font lacks; a question mark is no frame.
TEST_F(ShapeBoxes, TextTheFontCannotShowIsItsMissingGlyphBox)
{
  struct Case {
    char const *what, *text;
    bool box;
  } const cases[] = {
    {"U+1F600", "\xF0\x9F\x98\x80", true}, {"U+1E001", "\xF0\x9E\x80\x81", true}, {"a stray byte", "\xFF", true},
    {"U+FFFD", "\xEF\xBF\xBD", true}, {"U+4E00", "\xE4\xB8\x80", true}, {"a question mark", "?", false},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    DrawOpText text;
    text.pos[0] = -1;
    text.pos[1] = 1;
    text.size = 1;
    text.text = {c.text, strlen(c.text)};
    EXPECT_GT(draw(text), 0u);
    rig.dump(c.what);
    EXPECT_EQ(frameShaped(rig, {0, 0, rig.win.width, rig.win.height}), c.box);
  }
}

TEST_F(ShapeBoxes, DegenerateRecordsDrawNothingAndDoNotThrow)
{
  float nan = std::numeric_limits<float>::quiet_NaN();
  float four[] = {0, 0, 0, 1};
  float nanPts[] = {nan, 0, 0, nan, 1, 1};
  float onePt[] = {1, 2, 3};
  float same[] = {1, 1, 1, 1, 1, 1};
  DrawOpLines fourRows;
  fourRows.pts = {four, 4, 1};
  DrawOpLines nanLines;
  nanLines.pts = {nanPts, 3, 2};
  DrawOpSpline empty;
  empty.controlPoints = {nullptr, 3, 0};
  DrawOpSpline single;
  single.controlPoints = {onePt, 3, 1};
  DrawOpSpline repeated;
  repeated.controlPoints = {same, 3, 2};
  DrawOpSpline nanSpline;
  nanSpline.controlPoints = {nanPts, 3, 2};
  DrawOpTube shortTube;
  shortTube.pts = {onePt, 3, 1};
  shortTube.radius = 0.1f;
  DrawOpArrow still;
  DrawOpDisk nanDisk;
  nanDisk.center[0] = nan;
  nanDisk.radius = 1;
  DrawOpLine nanLine;
  nanLine.p1[1] = nan;
  DrawOpSphere nanSphere;
  nanSphere.radius = nan;
  std::function<size_t()> cases[] = {
    [&] { return draw(fourRows); }, [&] { return draw(nanLines); }, [&] { return draw(empty); }, [&] { return draw(single); },
    [&] { return draw(repeated); }, [&] { return draw(nanSpline); }, [&] { return draw(shortTube); }, [&] { return draw(still); },
    [&] { return draw(nanDisk); }, [&] { return draw(nanLine); }, [&] { return draw(nanSphere); },
  };
  int i = 0;
  for (auto const &c : cases) {
    SCOPED_TRACE(i++);
    size_t n = 1;
    EXPECT_NO_THROW(n = c());
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(rig.litAll(10), 0);
  }
}

TEST_F(DrawWalk, ALinePlotInAnExportDrawsOnlyItsCurve)
{
  open("#pos 0 0\np = linePlot(time, 2 * time){label_x=\"t\"}\n" + timing, vec3(2, -1, 0));
  for (bool exporting : {false, true}) {
    SCOPED_TRACE(exporting);
    rig.win.cleanupGpuResources();
    G8DrawList list(rig.win);
    SheetLayoutGlobal global = getLayoutGlobal(ui->data.view);
    SheetLayoutCell l = layoutOf("p", global);
    l.exportMode = exporting;
    DrawTraceAccum acc(list, *ui->model.activeTrace, l, {ui->model.sheet.get(), cell("p"), false, true, vec3(100, 100, 0)});
    acc.addRange(refs("p").at(0), 1);
    acc.finish();
    if (exporting) {
      EXPECT_EQ(list.commands.size(), 1u) << "the curve";
      EXPECT_TRUE(acc.labels.empty());
    }
    else {
      EXPECT_GE(list.commands.size(), 4u) << "curve, marker, axis, labels";
      EXPECT_EQ(acc.labels.size(), 2u) << "the value and the x axis";
    }
    EXPECT_GT(acc.extent.x(), 3.9f) << "the curve reaches 4 right of the value area's start";
  }
}

// The sheet text draws a character above U+FFFF as the font's missing-glyph box, which takes its
// advance, as the labels do.
TEST_F(DrawWalk, SheetTextDrawsACharacterAboveUffffAsTheMissingGlyphBox)
{
  std::string const formula = "'''a\xF0\x9F\x98\x80" "b'''"; // a raw string takes any byte
  open("#pos 0 0\ns = " + formula + "\n" + timing, vec3(1, -0.5f, 0), [](SheetUi &s) { s.data.view.zoomScale = 0.3f; });
  rig.frame(*ui);
  rig.dump("emoji");
  uint32_t const c = cell("s");
  CellGeom const &g = ui->data.cache.cellGeom.at(c);
  size_t const e = size_t(g.formulaStart) + 4; // after the quotes and "a"
  ASSERT_LT(e + 4, g.charPositions.size());
  vec3 const P(ui->model.sheet->cellPos.at(c).x(), ui->model.sheet->cellPos.at(c).y(), 0);
  float const fs = ui->data.view.fontSize;
  vec3 const a = P + g.charPositions[e], b = P + g.charPositions[e + 4];
  EXPECT_GT(b.x() - a.x(), 0.3f * fs) << "the box's advance";
  PixelRect r = UiFrameRig::rectOf(ui->drawList, a + vec3(0, 0.1f * fs, 0), b + vec3(0, -1.1f * fs, 0));
  EXPECT_TRUE(frameShaped(rig, r)) << r.x0 << "," << r.y0 << " to " << r.x1 << "," << r.y1;
  EXPECT_TRUE(ui->model.sheet->getCellError(c).text.empty());
  // Then "b" and the closing quotes.
  EXPECT_GT(rig.litIn(UiFrameRig::rectOf(ui->drawList, b + vec3(0, 0.1f * fs, 0), P + g.charPositions.back() + vec3(0, -1.1f * fs, 0))), 10);
}


} // namespace
