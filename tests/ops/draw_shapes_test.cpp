// Field values of line, body, text, dial and label records; invalid calls; graph colours.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <type_traits>
#include <string>
#include <vector>

#include "base/graph_colors.h"
#include "ops/draw_harness.h"
#include "ops/draw_ops.h"

namespace {

// Reads the drawing records of compiled sheets field by field and compares them with the arguments
// of the calls. Shorter calls are filled up by defaults or zeros, matrix records must own their
// points, and solid must pick up its page's folder. Other tests cover the usage text of rejected
// calls and the graph palette, whose light or dark scheme is one process-wide flag that tests set
// and put back. v3 turns three consecutive floats into a vector that gtest can compare and print;
// its pointer must have three readable floats.
std::vector<float> v3(float const *p) { return {p[0], p[1], p[2]}; }

// Mixes folded calls with ones that use t, so both ways of producing a record go through the same
// field checks.
TEST(DrawShapes, FieldsOfFoldedAndPerStepRecords)
{
  SheetHarness h({{"t", "time"},
                  {"l2", "line([1, 2], [3, 4])"},
                  {"l4", "line([2, 4, 6, 2], [1, 1, 1, 1])"},
                  {"ay", "arcArrowY([1, 2, 3], 2, 0, 1.5)"},
                  {"az", "arcArrowZ([1, 2], 2, -1, t)"},
                  {"tu", "tube([1, 2], [3, 4])"},
                  {"t1", "tube([1, 2, 3])"},
                  {"ds", "disk([1, 2], 0.5)"},
                  {"re", "rect([1, 2], [3, 4], [5, 6])"},
                  {"tx", "text([1, 2], 7, \"hi\")"},
                  {"di", "dial(0.3, 1)"},
                  {"dv", "dial([1, 2], 3, t, 5)"},
                  {"la", "label(1, \"a\")"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  for (auto [w, n] : {std::pair{1, 1}, {4, 3}, {8, 5}}) {
    HarnessRun r = h.run(w, n, 2);
    // Looks at the last active lane and the second step: for {4, 3} that is lane 2, step 1. A
    // record filled in for lane 0 or step 0 alone would fail here.
    int l = n - 1, s = 1;
    float time = r.f(l, s, "t");
    auto const *l2 = cellRecord<DrawOpLine>(r, l, s, "l2");
    // Points with two coordinates get z = 0.
    EXPECT_EQ(v3(l2->p0), (std::vector<float>{1, 2, 0}));
    EXPECT_EQ(v3(l2->p1), (std::vector<float>{3, 4, 0}));
    auto const *l4 = cellRecord<DrawOpLine>(r, l, s, "l4");
    // A four-element point is homogeneous: the first three are divided by the last, so (2, 4, 6,
    // 2) becomes (1, 2, 3).
    EXPECT_EQ(v3(l4->p0), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(v3(l4->p1), (std::vector<float>{1, 1, 1}));
    auto const *ay = cellRecord<DrawOpArcArrow>(r, l, s, "ay");
    // The basis is three vectors of three floats in a row. For arcArrowY they are x, z, y, so the
    // arc runs in the xz plane; for arcArrowZ below they are x, y, z.
    EXPECT_EQ(std::vector<float>(ay->basis, ay->basis + 9), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 1, 0}));
    EXPECT_EQ(v3(ay->center), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(ay->radius, 2.0f);
    EXPECT_EQ(ay->arcTo, 1.5f);
    // The point at angle pi/2 lies along +z of the centre (v is the z axis).
    EXPECT_EQ(ay->basis[3 + 2], 1.0f);
    auto const *az = cellRecord<DrawOpArcArrow>(r, l, s, "az");
    EXPECT_EQ(v3(az->center), (std::vector<float>{1, 2, 0}));
    EXPECT_EQ(std::vector<float>(az->basis, az->basis + 9), (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(az->arcFrom, -1.0f);
    EXPECT_EQ(az->arcTo, time);
    auto const *tu = cellRecord<DrawOpTube>(r, l, s, "tu");
    ASSERT_EQ(tu->pts.rows, 3);
    ASSERT_EQ(tu->pts.cols, 2);
    // The two end points become the columns of a 3x2 matrix stored column by column, each filled
    // up with z = 0. The checks of rows and cols above come first because six floats are read
    // here.
    EXPECT_EQ(std::vector<float>(tu->pts.data, tu->pts.data + 6), (std::vector<float>{1, 2, 0, 3, 4, 0}));
    // 0.05 is the default radius when the call gives none.
    EXPECT_EQ(tu->radius, 0.05f);
    auto const *t1 = cellRecord<DrawOpTube>(r, l, s, "t1");
    // A lone vec3 counts as a matrix with one column, so this tube has a single point.
    EXPECT_EQ(t1->pts.cols, 1);
    EXPECT_EQ(t1->radius, 0.05f);
    auto const *ds = cellRecord<DrawOpDisk>(r, l, s, "ds");
    EXPECT_EQ(v3(ds->center), (std::vector<float>{1, 2, 0}));
    EXPECT_EQ(ds->radius, 0.5f);
    auto const *re = cellRecord<DrawOpRect>(r, l, s, "re");
    EXPECT_EQ(v3(re->xdir), (std::vector<float>{3, 4, 0}));
    EXPECT_EQ(v3(re->ydir), (std::vector<float>{5, 6, 0}));
    auto const *tx = cellRecord<DrawOpText>(r, l, s, "tx");
    EXPECT_EQ(v3(tx->pos), (std::vector<float>{1, 2, 0}));
    EXPECT_EQ(tx->size, 7.0f);
    EXPECT_EQ(tx->text.sv(), "hi");
    auto const *di = cellRecord<DrawOpDial>(r, l, s, "di");
    // The two-argument dial falls back to centre (0.5, 0, 0) and radius 0.5.
    EXPECT_EQ(v3(di->center), (std::vector<float>{0.5f, 0, 0}));
    EXPECT_EQ(di->radius, 0.5f);
    EXPECT_EQ(di->value, 0.3f);
    EXPECT_EQ(di->range, 1.0f);
    auto const *dv = cellRecord<DrawOpDial>(r, l, s, "dv");
    EXPECT_EQ(v3(dv->center), (std::vector<float>{1, 2, 0}));
    EXPECT_EQ(dv->value, time);
    EXPECT_EQ(dv->range, 5.0f);
    auto const *la = cellRecord<DrawOpLabel>(r, l, s, "la");
    EXPECT_EQ(la->value, 1.0f);
    EXPECT_EQ(la->text.sv(), "a");
  }
}

// The matrix depends on time, so its bytes in the pad belong to one step. Records that merely
// pointed there would be tied to the pad's storage; this checks that line, spline and tube each
// hold their own points.
TEST(DrawShapes, MatrixRecordsOwnACopyOutsideThePad)
{
  SheetHarness h({{"m", "[[time, 1, 2], [3, 4, 5], [6, 7, 8]]"}, {"l", "line(m)"}, {"s", "spline(m)"}, {"t", "tube(m)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(4, 3, 3);
  for (int lane = 0; lane < 3; lane++) {
    for (int step = 0; step < 3; step++) {
      // The three record types name their matrix field differently, so the views are gathered here
      // to share one set of checks.
      DrawMatView views[] = {cellRecord<DrawOpLines>(r, lane, step, "l")->pts,
                             cellRecord<DrawOpSpline>(r, lane, step, "s")->controlPoints,
                             cellRecord<DrawOpTube>(r, lane, step, "t")->pts};
      Pad const *pad = r.pads[size_t(step)];
      for (DrawMatView const &v : views) {
        ASSERT_EQ(v.rows, 3);
        ASSERT_EQ(v.cols, 3);
        auto const *p = reinterpret_cast<uint8_t const *>(v.data);
        // Passes only if the data starts outside the half-open range from the pad's first byte to
        // its size.
        EXPECT_FALSE(p >= pad->data() && p < pad->data() + pad->size) << "a view into the pad";
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        for (uint32_t k = 0; k < 9; k++) EXPECT_EQ(v.data[k], r.elem(lane, step, "m", k));
      }
    }
  }
}

// Builds the sheet by hand, since the cells need pages before the compile. The folder is that of
// the page the cell is on: cell c, on a page nested under main, gets /data/parts and not
// /data/robot.
TEST(DrawShapes, SolidTakesTheFolderOfTheCellsPage)
{
  SheetHarness h({});
  unsigned mainPage = h.sheet->mkPage("/data/robot/main.pk", {0, 0}, 0);
  unsigned armPage = h.sheet->mkPage("/data/parts/arm.pk", {0, 0}, mainPage);
  struct Cell {
    std::string name, formula;
    unsigned page;
    // Expected strings. The filename stays as written and is not joined with the folder; even the
    // absolute /abs/x.obj comes with its page's folder.
    std::string filename, dirname;
  } const cells[] = {{"a", "solid(\"arm.stl\")", mainPage, "arm.stl", "/data/robot"},
                     {"b", "solid(\"/abs/x.obj\")", mainPage, "/abs/x.obj", "/data/robot"},
                     {"c", "solid(\"hand.stl\")", armPage, "hand.stl", "/data/parts"}};
  for (Cell const &c : cells) {
    unsigned id = h.sheet->mkCell(c.name);
    h.sheet->setCellPage(id, c.page);
    h.sheet->setFormula(id, c.formula);
  }
  // Compiles only after every page and formula is set, and replaces the harness's compiled state,
  // which was made from an empty sheet.
  h.cs = h.sheet->compile(EmitMode::headless);
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(1, 1, 1);
  for (Cell const &c : cells) {
    auto const *rec = cellRecord<DrawOpSolid>(r, 0, 0, c.name);
    ASSERT_NE(rec, nullptr) << c.name;
    EXPECT_EQ(rec->filename.sv(), c.filename);
    EXPECT_EQ(rec->dirname.sv(), c.dirname);
    // The folder also ends in a NUL just past its size, so it can be read as a C string.
    EXPECT_EQ(rec->dirname.data[rec->dirname.size], '\0');
  }
}

// The rows vary what can fail to match: argument count, vector size, element type, two points of
// unequal size, and named arguments. tube takes a radius by position but not as radius=0.1.
TEST(DrawShapes, CallsThatMatchNoFormGiveTheUsageText)
{
  struct Bad {
    std::string formula, usage;
  } const cases[] = {
    {"sphere([1, 2], 1)", "Usage:\n  sphere(center ∊ vec3, radius ∊ F)"},
    {"line([1, 2, 3, 4, 5])", "Usage:\n  line(p0 ∊ vec2|3|4, p1 ∊ same)\n  line(pts ∊ mat3xN)"},
    {"line()", "Usage:\n  line("},
    {"line([1, 2], [1, 2, 3])", "Usage:\n  line("},
    {"line([1, 2], [3, 4], w=1)", "Usage:\n  line("},
    {"spline([[1, 2], [3, 4]])", "Usage:\n  spline(controlPoints ∊ mat3xN)"},
    {"arrow([1, 2], [3, 4])", "Usage:\n  arrow(origin ∊ vec3, dir ∊ vec3)"},
    {"arcArrowX([0, 0], 1, 0, 1)", "Usage:\n  arcArrowX(center ∊ vec2|3, radius ∊ F, arcFrom ∊ F, arcTo ∊ F)"},
    {"arcArrowY([0, 0], 1, 0, 1)", "Usage:\n  arcArrowY(center ∊ vec2, radius ∊ F, arcFrom ∊ F, arcTo ∊ F)"},
    {"tube([1, 2])", "Usage:\n  tube(p0 ∊ vec2|3, p1 ∊ same, radius=0.05 ∊ F)\n  tube(pts ∊ mat3xN, radius=0.05 ∊ F)"},
    {"tube()", "Usage:\n  tube("},
    {"tube([0, 0, 0], [1, 1, 1], radius=0.1)", "Usage:\n  tube("},
    {"rect([0, 0], [1, 0, 0], [0, 1, 0])", "Usage:\n  rect(center ∊ vec2|3, xdir ∊ vec2|3, ydir ∊ vec2|3)"},
    {"axisArrows(1)", "Usage:\n  axisArrows()"},
    {"disk([1, 2, 3, 4], 1)", "Usage:\n  disk(center ∊ vec2|3, radius ∊ F)"},
    {"solid(1)", "Usage:\n  solid(filename ∊ string)"},
    {"text([0, 0, 0, 0], 1, \"a\")", "Usage:\n  text(pos ∊ vec2|3, size ∊ F, text ∊ string)"},
    {"dial([0, 0], 1, [0, 0, 0], 1)", "Usage:\n  dial(value ∊ F, range ∊ F): default center=[0.5, 0, 0], radius=0.5\n"},
    {"dial(1, 2, 3)", "Usage:\n  dial("},
    {"label(\"a\", 1)", "Usage:\n  label(value ∊ F, text ∊ string)"},
    {"graphColor([1, 2])", "Usage:\n  graphColor(index ∊ F)"},
  };
  for (Bad const &c : cases) {
    SheetHarness h({{"x", c.formula}});
    std::string e = h.error("x");
    // The error must begin with the usage text; rows that stop after the opening bracket pin only
    // the function's name.
    EXPECT_EQ(e.find(c.usage), 0u) << c.formula << "\n" << e;
    EXPECT_NE(e.find("Called as "), std::string::npos) << c.formula << "\n" << e;
  }
}

// Covers how a float becomes a palette index, and when a colour settles on the light or dark
// scheme.
TEST(GraphColors, PaletteEntriesAndTheScheme)
{
  struct Case {
    float index;
    // Palette slot after wrapping at 37 entries: 38 gives 1. Fractions are cut off (2.9 gives 2),
    // negatives and NaN give 0, and 1e30 is held at UINT64_MAX, whose remainder is 11.
    uint64_t entry;
  } const cases[] = {{0, 0}, {37, 0}, {2.9f, 2}, {-1, 0}, {NAN, 0}, {38, 1}, {1e30f, UINT64_MAX % 37}};
  for (Case const &c : cases) EXPECT_EQ(graphColorIndex(c.index) % 37, c.entry) << c.index;
  EXPECT_EQ(graphColorIndex(1e30f), UINT64_MAX);
  EXPECT_EQ(graphColorIndex(-0.5f), 0u);

  // Has to be set before the harness compiles, because c0 and c3 fold then and keep the dark
  // colours.
  ColorPair::uiLight = false;
  SheetHarness h({{"t", "time"}, {"c0", "graphColor(0)"}, {"c3", "graphColor(3)"}, {"ct", "graphColor(t * 10)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(typeName(h.type("c3")), "vec4");
  EXPECT_TRUE(h.result("c3", AstType::graphColor)->isConstant());
  EXPECT_FALSE(h.result("ct", AstType::graphColor)->isConstant());
  auto color = [](HarnessRun const &r, int lane, int step, std::string const &c) {
    std::vector<float> v;
    for (uint32_t k = 0; k < 4; k++) v.push_back(r.elem(lane, step, c, k));
    return v;
  };
  // Flipped between compile and run, so folded and per-step colours now follow different schemes.
  ColorPair::uiLight = true;
  HarnessRun r = h.run(4, 3, 2);
  // Folded colours keep the scheme of compile time; per-step ones follow the scheme of the step.
  EXPECT_EQ(color(r, 0, 0, "c0"), (std::vector<float>{241 / 255.0f, 88 / 255.0f, 84 / 255.0f, 1}));
  // Repeats the sheet's own sum, t * 10, for lane 2 at step 1, and takes the light colour because
  // the flag was true during the run.
  Rgba light = graphColorPair(graphColorIndex(r.f(2, 1, "t") * 10)).light;
  // Puts the shared flag back for other tests; the run is over, so its stored colours no longer
  // change.
  ColorPair::uiLight = false;
  EXPECT_EQ(color(r, 2, 1, "ct"), std::vector<float>(light.begin(), light.end()));
  // Inactive lanes get (0, 0, 0, 0).
  ValSuite v = *h.result("ct", AstType::graphColor);
  // Lane 3 is idle here, as only 3 of the 4 lanes are active.
  auto b = r.padLane(1, v, 3);
  EXPECT_TRUE(allZero(b));
  EXPECT_EQ(graphColorPair(9).light, (Rgba{0, 0.469832f, 0.824510f, 1}));
  EXPECT_EQ(graphColorPair(36).dark, (Rgba{153 / 255.0f, 153 / 255.0f, 0, 1}));
}

} // namespace

namespace {

// One thread flips the flag 2000 times while this one keeps asking for a colour. Each colour must
// be wholly dark or wholly light, never components of both.
TEST(GraphColors, SchemeFlagIsSafeToFlipWhileWorkersRead)
{
  // Fails at compile time if the flag becomes a plain bool, whose unsynchronized reads and writes
  // from two threads would be a data race.
  static_assert(std::is_same_v<decltype(ColorPair::uiLight), std::atomic<bool>>);
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (int i = 0; i < 2000; i++) ColorPair::uiLight = (i % 2) != 0;
    // Set after the last flip; it is what ends the reading loop below.
    stop = true;
  });
  // Only this thread touches the counter, so it needs no atomic.
  int mixed = 0;
  while (!stop) {
    Rgba c = goodGraphColor(5);
    if (c != graphColorPair(5).dark && c != graphColorPair(5).light) mixed++;
  }
  // Joined before stop goes out of scope, since the thread holds a reference to it; destroying a
  // thread that is still joinable would also terminate the program.
  flipper.join();
  // The last flip, i = 1999, leaves the flag true, so it is set back to false here.
  ColorPair::uiLight = false;
  EXPECT_EQ(mixed, 0);
}

} // namespace
