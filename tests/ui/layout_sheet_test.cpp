// The sheet view's geometry without a display: the time axis, cell layouts, the camera, shown
// dimensions, the two animations, hit tests and the per-frame upkeep of the per-cell arrays.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/num_display.h"
#include "base/ui_log.h"
#include "ui/draw_info.h"
#include "sheet/sheet.h"
#include "ui/layout_sheet.h"
#include "ui/value_look.h"

namespace {

float const nanf_ = std::numeric_limits<float>::quiet_NaN();

// A sheet built through the document's own factories: named cells at positions on pages.
struct SheetFixture {
  Sheet sheet;
  UiState view;
  std::vector<CellGeom> geom;
  std::vector<vec3> anchors;

  explicit SheetFixture(uint32_t pages = 1)
  {
    for (uint32_t p = 0; p < pages; p++) sheet.mkPage("p" + std::to_string(p) + ".pk", Eigen::Vector2f(0, 0), p ? 0 : 0xFFFFFFFFu);
  }
  // A cell at (x, y) on `page` whose last drawing measured w x h.
  uint32_t cell(std::string const &name, float x, float y, uint32_t page = 0, float w = 2, float h = 1)
  {
    unsigned c = sheet.mkCell(name);
    EXPECT_NE(c, 0xFFFFFFFFu) << name;
    sheet.setCellPos(c, Eigen::Vector2f(x, y));
    sheet.setCellPage(c, page);
    update();
    geom[c].extentWidth = w;
    geom[c].extentHeight = h;
    return c;
  }
  // A scalar parameter of `cell` whose dial stands at (x, y).
  uint32_t param(uint32_t cell, float x, float y)
  {
    unsigned p = sheet.mkAnonParam(cell, TypeTag(TK_F), ParamInterp::direct);
    update();
    anchors[p] = vec3(x, y, 0);
    return p;
  }
  void update() { updateSheetData(sheet, view, geom, anchors); }
  PickItem pick(float x, float y) { return findItem(sheet, view, geom, anchors, vec3(x, y, 0)); }
};

TEST(TimeAxis, TableOfViews)
{
  struct Case {
    char const *what;
    int32_t begin, end, cursor, magnify;
    float zoom;
    int32_t wantCursorStored, wantCursorIndex, wantStride, wantBegin, wantEnd;
    float wantCursorFrac;
    size_t wantSamples;
    std::pair<int32_t, float> wantFirst, wantLast;
  };
  Case cases[] = {
    // No steps: the cursor clamps to -1 and then to 0; only the final sample.
    {"empty", 0, 0, 5, 1, 1, 0, 0, 1, 0, 0, 0, 1, {-1, 1.0f}, {-1, 1.0f}},
    {"17 steps whole", 0, 17, 8, 1, 1, 8, 8, 1, 0, 17, 8.0f / 17, 18, {0, 0.0f}, {16, 1.0f}},
    // Magnified near the start: the window [1 - 4, 1 + 4) shifts to start at 0.
    {"17 steps magnified at the start", 0, 17, 1, 2, 1, 1, 1, 1, 0, 8, 1.0f / 8, 9, {0, 0.0f}, {7, 1.0f}},
    // Near the end it shifts left to end at 17.
    {"17 steps magnified at the end", 0, 17, 16, 2, 1, 16, 16, 1, 9, 17, 7.0f / 8, 9, {9, 0.0f}, {16, 1.0f}},
    {"16 steps are never magnified", 0, 16, 3, 8, 1, 3, 3, 1, 0, 16, 3.0f / 16, 17, {0, 0.0f}, {15, 1.0f}},
    // Zoom 100: 512 steps per sample, 10000 / 512 = 19, so stride 16; the cursor rounds down.
    {"zoom 100", 0, 10000, 5000, 1, 100, 5000, 4992, 16, 0, 10000, 4992.0f / 10000, 626, {0, 0.0f}, {9999, 1.0f}},
    {"zoom 1", 0, 10000, 5000, 1, 1, 5000, 5000, 1, 0, 10000, 0.5f, 10001, {0, 0.0f}, {9999, 1.0f}},
    {"cursor past the end", 0, 100, 500, 1, 1, 99, 99, 1, 0, 100, 0.99f, 101, {0, 0.0f}, {99, 1.0f}},
    {"cursor before the start", 0, 100, -7, 1, 1, 0, 0, 1, 0, 100, 0.0f, 101, {0, 0.0f}, {99, 1.0f}},
    {"a later range", 40, 100, 70, 1, 1, 70, 70, 1, 40, 100, 0.5f, 61, {40, 0.0f}, {99, 1.0f}},
    // Magnify 4 in the middle of 10000: the window 3750 .. 6250 with a margin of 2500 / 32 = 78.
    {"magnified middle", 0, 10000, 5000, 4, 1, 5000, 5000, 1, 3750, 6250, 0.5f, 2657, {3672, -78.0f / 2500},
      {6327, 2578.0f / 2500}},
  };
  for (auto const &c : cases) {
    UiState s;
    s.visBegin = c.begin;
    s.visEnd = c.end;
    s.visCursIndex = c.cursor;
    s.visMagnify = c.magnify;
    s.zoomScale = c.zoom;
    s.visStride = 77;
    SheetLayoutGlobal g = getLayoutGlobal(s);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(s.visCursIndex, c.wantCursorStored);
    EXPECT_EQ(g.cursorIndex, c.wantCursorIndex);
    EXPECT_EQ(s.visStride, c.wantStride);
    EXPECT_EQ(g.begin, c.wantBegin);
    EXPECT_EQ(g.end, c.wantEnd);
    EXPECT_FLOAT_EQ(g.cursorFrac, c.wantCursorFrac);
    ASSERT_EQ(g.samples.size(), c.wantSamples);
    EXPECT_EQ(g.samples.front().first, c.wantFirst.first);
    EXPECT_FLOAT_EQ(g.samples.front().second, c.wantFirst.second);
    EXPECT_EQ(g.samples.back().first, c.wantLast.first);
    EXPECT_FLOAT_EQ(g.samples.back().second, c.wantLast.second);
    // Between the first and the final sample the steps advance by the stride.
    for (size_t i = 1; i + 1 < g.samples.size(); i++)
      ASSERT_EQ(g.samples[i].first - g.samples[i - 1].first, s.visStride) << i;
  }
}

TEST(TimeAxis, ExtremeViewStatesStayBounded)
{
  // Whatever the view state holds, the axis is computed without overflow and with a bounded
  // number of samples (about 2 per steps a sample stands for, at most 163840 of them).
  struct Case {
    int32_t begin, end, cursor, magnify;
    float zoom;
  };
  float inf = std::numeric_limits<float>::infinity();
  for (Case c : {Case{INT32_MIN, INT32_MAX, INT32_MAX, 1, 1}, Case{INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, 1},
         Case{INT32_MIN, INT32_MAX, 0, 2, 1e-30f}, Case{0, 1000000, 500000, 1, 0.0f}, Case{0, 1000000, 500000, 1, -0.0f},
         Case{0, 1000000, 500000, 3, nanf_}, Case{0, 1000000, 500000, 1, inf}, Case{0, 1000000, 999999, INT32_MAX, -5},
         Case{100, 50, 70, 1, 1}, Case{100, 50, 70, 5, 1}, Case{0, INT32_MAX, INT32_MAX, INT32_MIN, 1}}) {
    UiState s;
    s.visBegin = c.begin;
    s.visEnd = c.end;
    s.visCursIndex = c.cursor;
    s.visMagnify = c.magnify;
    s.zoomScale = c.zoom;
    SheetLayoutGlobal g = getLayoutGlobal(s);
    SCOPED_TRACE(std::to_string(c.begin) + ".." + std::to_string(c.end) + " @" + std::to_string(c.cursor) + " x" +
      std::to_string(c.magnify) + " zoom " + std::to_string(c.zoom));
    EXPECT_GE(s.visStride, 1);
    EXPECT_GE(s.visCursIndex, 0);
    EXPECT_LE(g.samples.size(), 3u * 163840u);
    for (auto const &smp : g.samples) EXPECT_FALSE(std::isnan(smp.second));
  }
}

TEST(CellLayout, PlacementScaleAndHover)
{
  SheetLayoutGlobal g;
  g.cursorFrac = 0.25f;
  UiState s;
  s.pickItem = {PICK_CELL, 7};
  struct Case {
    float zoom;
    bool inset, exportMode;
    uint32_t cell;
    float wantScale, wantLine;
    bool wantHovered;
  };
  for (Case c : {Case{1, false, false, 7, 1, 0.04f, true}, Case{2, false, false, 7, 1, 0.08f, true},
         Case{0.25f, false, false, 3, 0.5f, 0.01f, false}, Case{0.7f, false, false, 7, 0.7f, 0.028f, true},
         Case{3, true, false, 7, 1, 0.04f, true}, Case{3, false, true, 7, 1, 0.04f, false}}) {
    s.zoomScale = c.zoom;
    SheetLayoutCell l = getLayoutCell(s, g, c.cell, vec3(2, -3, 0), vec2(4, 2), {.inset = c.inset, .exportMode = c.exportMode});
    EXPECT_FLOAT_EQ(l.scale, c.wantScale) << c.zoom;
    EXPECT_FLOAT_EQ(l.lineWidth, c.wantLine) << c.zoom;
    EXPECT_EQ(l.hovered, c.wantHovered) << c.zoom;
    EXPECT_EQ(l.global, &g);
    EXPECT_TRUE(l.yAxis.isApprox(vec3(0, 0.65f, 0)));
    EXPECT_TRUE(l.valuePos.isApprox(vec3(2, -3.65f, 0)));
    EXPECT_TRUE(l.xAxis.isApprox(vec3(4, 0, 0)));
    EXPECT_TRUE(l.cursorOffset.isApprox(vec3(1, 0, 0)));
    EXPECT_EQ(l.extentHeight, 2);
    EXPECT_EQ(l.extentWidth, 1);
    EXPECT_EQ(l.textHeight, 0.25f);
  }
}

TEST(CellLayout, ShownDimensions)
{
  UiState s;
  s.vecDisplayLimit = 10;
  s.matRowsDisplayLimit = 6;
  s.matColsDisplayLimit = 5;
  s.vecTextLimit = 3;
  s.matRowsTextLimit = 2;
  s.matColsTextLimit = 1;
  SheetLayoutGlobal g;
  SheetLayoutCell plain = getLayoutCell(s, g, 0, vec3(0, 0, 0), vec2(1, 1));
  SheetLayoutCell big = getLayoutCell(s, g, 0, vec3(0, 0, 0), vec2(1, 1), {.expanded = true});
  using P = std::pair<int64_t, int64_t>;
  struct Case {
    TypeTag t;
    P display, displayExpanded, text;
  };
  for (Case c : {Case{TypeTag(TK_mat, 25, 1), {10, 1}, {25, 1}, {3, 1}}, Case{TypeTag(TK_mat, 3, 1), {3, 1}, {3, 1}, {3, 1}},
         Case{TypeTag(TK_mat, 30, 20), {6, 5}, {24, 20}, {2, 1}}, Case{TypeTag(TK_F), {0, 0}, {0, 0}, {0, 0}},
         Case{TypeTag(TK_mat, 0, 1), {0, 1}, {0, 1}, {0, 1}}}) {
    EXPECT_EQ(displayDims(valueLook(s), c.t, plain), c.display) << c.t.rows() << "x" << c.t.cols();
    EXPECT_EQ(displayDims(valueLook(s), c.t, big), c.displayExpanded) << c.t.rows() << "x" << c.t.cols();
    EXPECT_EQ(textDims(valueLook(s), c.t, plain), c.text) << c.t.rows() << "x" << c.t.cols();
  }
  // Limits beyond any sense neither overflow nor go negative.
  s.vecDisplayLimit = INT64_MAX;
  s.matRowsDisplayLimit = -4;
  EXPECT_EQ(displayDims(valueLook(s), TypeTag(TK_mat, 9, 1), big), P(9, 1));
  EXPECT_EQ(displayDims(valueLook(s), TypeTag(TK_mat, 9, 9), big).first, 0);
}

TEST(RangeAnimation, ApproachesTheTidyTarget)
{
  DrawInfo d;
  d.targetRange = 4.2f;
  float t = float(tidyScale(4.2));
  uiPollLive = false;
  EXPECT_TRUE(animateScale(d));
  EXPECT_TRUE(d.rangeSet);
  EXPECT_EQ(d.range, t);
  EXPECT_TRUE(uiPollLive.load());
  uiPollLive = false;
  EXPECT_FALSE(animateScale(d)) << "settled";
  EXPECT_FALSE(uiPollLive.load());

  // 100 times too small: a quarter of the target at once, then 1.42 per frame, then exactly on it.
  d.range = t / 100;
  EXPECT_TRUE(animateScale(d));
  EXPECT_EQ(d.range, t / 4);
  int frames = 0;
  float prev = d.range;
  while (animateScale(d) && frames < 100) {
    frames++;
    if (d.range < t) {
      EXPECT_FLOAT_EQ(d.range, 1.42f * prev);
    }
    prev = d.range;
  }
  EXPECT_EQ(d.range, t);
  EXPECT_EQ(frames, 4) << "1.42^4 = 4.07 reaches 4 times a quarter";

  // Too large: four times the target at once, then down by 1 / 1.42 per frame onto it.
  d.range = 50 * t;
  EXPECT_TRUE(animateScale(d));
  EXPECT_EQ(d.range, 4 * t);
  frames = 0;
  while (animateScale(d) && frames < 100) frames++;
  EXPECT_EQ(d.range, t);
  EXPECT_EQ(frames, 4) << "20 / 1.42^4 = 4.92 is below the target";

  // Targets that are no size leave the range alone; a broken range starts over at the target.
  for (float bad : {nanf_, -1.0f, std::numeric_limits<float>::infinity()}) {
    d.targetRange = bad;
    EXPECT_FALSE(animateScale(d)) << bad;
    EXPECT_EQ(d.range, t);
  }
  d.targetRange = 4.2f;
  d.range = nanf_;
  EXPECT_TRUE(animateScale(d));
  EXPECT_EQ(d.range, t);
}

TEST(SheetCamera, LooksDownFromJustSouthOfTheCursor)
{
  UiState s;
  s.cursorPos = vec3(3, -4, 7);
  s.zoomScale = 2;
  SheetCamera cam = sheetCamera(s, 0, 0);
  EXPECT_EQ(s.screenScale, 20.0f) << "no framebuffer: kept";
  float dist = 40;
  EXPECT_TRUE(cam.lookat.isApprox(vec3(3, -4, 0)));
  vec3 off = cam.eye - cam.lookat;
  EXPECT_NEAR(off.norm(), dist, 1e-4);
  EXPECT_NEAR(off.x(), 0, 1e-5);
  EXPECT_NEAR(off.y(), -dist * std::cos(1.5625f), 1e-4);
  EXPECT_NEAR(off.y() / dist, -0.0083, 1e-4) << "0.008 x dist towards -y";
  EXPECT_NEAR(off.z(), dist * std::sin(1.5625f), 1e-4);
  EXPECT_TRUE(cam.up.isApprox(vec3(0, 0.1f * std::sin(1.5625f), 1).normalized()));
  EXPECT_FLOAT_EQ(cam.fov, 0.38397244f);
  EXPECT_FLOAT_EQ(cam.zNear, 0.25f * dist);
  EXPECT_FLOAT_EQ(cam.zFar, 8 * dist);

  // Tilted first, then turned: a yaw of a quarter turn puts the eye towards +x.
  s.renderYaw = float(M_PI / 2);
  s.renderElevation = 0.5f;
  cam = sheetCamera(s, 0, 0);
  off = cam.eye - cam.lookat;
  EXPECT_NEAR(off.x(), dist * std::cos(0.5f), 1e-4);
  EXPECT_NEAR(off.y(), 0, 1e-4);
  EXPECT_NEAR(off.z(), dist * std::sin(0.5f), 1e-4);

  struct Fb {
    int w, h;
    float want;
  };
  for (Fb f : {Fb{1728, 968, 43.2f}, Fb{800, 600, 20}, Fb{100, 50, 5}, Fb{0, 600, 5}}) {
    sheetCamera(s, f.w, f.h);
    EXPECT_FLOAT_EQ(s.screenScale, f.want) << f.w << "x" << f.h;
  }
  // A zoom or unit that leaves no view volume still gives a finite camera in front of the sheet.
  for (float z : {0.0f, -1.0f, nanf_, std::numeric_limits<float>::infinity()}) {
    s.zoomScale = z;
    s.screenScale = z;
    cam = sheetCamera(s, 0, 0);
    EXPECT_TRUE(cam.eye.allFinite()) << z;
    EXPECT_GT(cam.zNear, 0) << z;
    EXPECT_LT(cam.zNear, cam.zFar) << z;
  }
}

TEST(CursorZip, GlidesByDistance)
{
  struct Case {
    vec3 from, to;
    vec3 want;
    bool stillActive;
  };
  // Within 3 units a jump; 3 units per frame up to 30; a tenth of the distance beyond.
  for (Case c : {Case{{0, 0, 0}, {2, 0, 0}, {2, 0, 0}, true}, Case{{0, 0, 0}, {0, 15, 0}, {0, 3, 0}, true},
         Case{{0, 0, 0}, {100, 0, 0}, {10, 0, 0}, true}, Case{{1, 1, 0}, {1.05f, 1, 0}, {1, 1, 0}, false},
         Case{{1, 1, 0}, {nanf_, 1, 0}, {1, 1, 0}, false},
         Case{{1, 1, 0}, {std::numeric_limits<float>::infinity(), 1, 0}, {1, 1, 0}, false}}) {
    UiState s;
    s.cursorPos = c.from;
    s.cursorZipTarget = c.to;
    s.cursorZipActive = 1;
    updateCursorZip(s);
    EXPECT_TRUE(s.cursorPos.isApprox(c.want)) << s.cursorPos.transpose();
    EXPECT_EQ(s.cursorZipActive > 0, c.stillActive) << c.to.transpose();
  }
  UiState idle;
  idle.cursorZipTarget = vec3(5, 5, 0);
  updateCursorZip(idle);
  EXPECT_TRUE(idle.cursorPos.isZero()) << "no glide under way";
}

TEST(FindItem, CellsDialsStripsAndPages)
{
  SheetFixture f(4);
  uint32_t a = f.cell("a", 0, 0, 0, 3, 1);
  uint32_t below = f.cell("below", 0, -3, 0, 3, 4);
  uint32_t hidden = f.cell("hidden", 20, 0, 2, 3, 1);
  uint32_t gone = f.cell("gone", 30, 0, 0, 3, 1);
  f.sheet.killCell(gone);
  uint32_t p = f.param(a, 10, 10);
  f.sheet.pageOrigin[1] = Eigen::Vector2f(40, 10);
  f.sheet.pageOrigin[2] = Eigen::Vector2f(70, 10);
  f.sheet.pageOrigin[3] = Eigen::Vector2f(50, 10);
  f.view.pageVisible[2] = false;
  f.view.pageVisible[3] = false;

  struct Case {
    float x, y;
    PickItem want;
  };
  PickItem none;
  for (Case c : std::vector<Case>{
         // The hit box of a: from 0.125 above its position down by at least 2, across its extent.
         {1, -0.5f, {PICK_CELL, a}}, {1, 0.125f, {PICK_CELL, a}}, {1, 0.13f, none}, {-0.01f, -0.5f, none},
         {3, -0.5f, {PICK_CELL, a}}, {3.01f, -0.5f, none},
         // a's box reaches down to -2 and below's box up to -2.875: the nearer reference line wins.
         {1, -1.9f, {PICK_CELL, a}}, {1, -2.9f, {PICK_CELL, below}}, {1, -6.9f, {PICK_CELL, below}}, {1, -7.1f, none},
         // The dial and the strip above it; where both are hit the strip's nearer line wins.
         {10, 10.1f, {PICK_DIAL, p}}, {10, 9.79f, {PICK_DIAL, p}}, {10, 9.77f, none}, {10, 10.27f, {PICK_TERRAIN, p}},
         {10, 10.4f, {PICK_TERRAIN, p}}, {10, 10.48f, none}, {10.37f, 10.1f, {PICK_DIAL, p}}, {10.38f, 10.1f, none},
         // Include pages: page 1 shown, page 3 hidden but still a page plate; page 0 never.
         {42, 9.8f, {PICK_PAGE, 1}}, {45, 9.6f, {PICK_PAGE, 1}}, {45.1f, 9.8f, none}, {52, 9.8f, {PICK_PAGE, 3}},
         {0.5f, 0.1f, {PICK_CELL, a}},
         // Cells of hidden pages and deleted cells are not there to pick.
         {21, -0.5f, none}, {31, -0.5f, none}}) {
    EXPECT_EQ(f.pick(c.x, c.y), c.want) << c.x << ", " << c.y;
  }
  f.view.pageVisible[2] = true;
  EXPECT_EQ(f.pick(21, -0.5f), (PickItem{PICK_CELL, hidden})) << "its page shown again";
  // Page 0's origin is never picked, even with nothing else around.
  f.sheet.pageOrigin[0] = Eigen::Vector2f(60, 0);
  EXPECT_EQ(f.pick(61, -0.2f), none);
  // A dial is only picked for a cell whose page is shown.
  f.view.pageVisible[0] = false;
  EXPECT_EQ(f.pick(10, 10.1f), none);
}

TEST(FindItem, NearestOfOverlappingCells)
{
  SheetFixture f;
  // Distances (cy - 0.5 - y)^2 + ((cx - x) / 2)^2: the nearer corner wins, made earlier or later.
  uint32_t wide = f.cell("wide", 0, 0, 0, 10, 1);
  uint32_t inner = f.cell("inner", 4, 0, 0, 2, 1);
  uint32_t front = f.cell("front", 20, 0, 0, 2, 1);
  f.cell("back", 16, 0, 0, 10, 1);
  uint32_t twin = f.cell("twin", 40, 0, 0, 2, 1);
  f.cell("twin2", 40, 0, 0, 2, 1);
  f.cell("upper", 50, 0, 0, 2, 3);
  uint32_t lower = f.cell("lower", 50, -1, 0, 2, 3);
  uint32_t unmeasured = f.cell("unmeasured", 60, 0);
  EXPECT_EQ(f.pick(4.5f, -0.5f), (PickItem{PICK_CELL, inner}));
  EXPECT_EQ(f.pick(1, -0.5f), (PickItem{PICK_CELL, wide}));
  EXPECT_EQ(f.pick(20.5f, -0.5f), (PickItem{PICK_CELL, front}));
  EXPECT_EQ(f.pick(40.5f, -0.5f), (PickItem{PICK_CELL, twin})) << "equal distances keep the earlier cell";
  EXPECT_EQ(f.pick(50.5f, -1.4f), (PickItem{PICK_CELL, lower}));
  // A cell the drawing has not measured yet counts with the fresh sizes (extent 2 x 1).
  f.geom.resize(unmeasured);
  EXPECT_EQ(f.pick(61.9f, -0.5f), (PickItem{PICK_CELL, unmeasured}));
  EXPECT_EQ(f.pick(62.1f, -0.5f), PickItem{});
}

TEST(NewCellPage, NearestShownCellWithAboveCountingHalf)
{
  SheetFixture f(5);
  EXPECT_EQ(getNewCellPage(f.sheet, f.view), 0u) << "no cells";
  f.cell("above", 0, 6, 1);
  f.cell("left", -4, 0, 2);
  f.cell("under", 0, -3.5f, 3);
  uint32_t near = f.cell("near", 0.5f, 0.5f, 4);
  f.view.pageVisible[4] = false;
  EXPECT_EQ(getNewCellPage(f.sheet, f.view), 1u) << "6 above counts 3, beats 4 to the left and 3.5 below";
  f.view.hoverPoint = vec3(0, 9, 0);
  EXPECT_EQ(getNewCellPage(f.sheet, f.view), 1u);
  f.view.hoverPoint = vec3(-4, -1, 0);
  EXPECT_EQ(getNewCellPage(f.sheet, f.view), 2u);
  f.view.hoverPoint = vec3(0, 0, 0);
  f.view.pageVisible[4] = true;
  EXPECT_EQ(getNewCellPage(f.sheet, f.view), 4u);
  f.sheet.killCell(near);
  EXPECT_EQ(getNewCellPage(f.sheet, f.view), 1u);
  f.view.hoverPoint = vec3(20000, 0, 0);
  EXPECT_EQ(getNewCellPage(f.sheet, f.view), 0u) << "beyond 9999 nothing is near";
}

TEST(SheetBounds, AlwaysHoldTheOrigin)
{
  SheetFixture f;
  f.cell("a", 2, -3, 0, 4, 2);
  f.cell("b", 5, -1, 0, 1, 1);
  setSheetBounds(f.sheet, f.geom, f.view);
  EXPECT_TRUE(f.view.sheetBoundsMin.isApprox(vec3(0, -5, 0)));
  EXPECT_TRUE(f.view.sheetBoundsMax.isApprox(vec3(6, 0, 0)));
  f.cell("c", -7, 4, 0, 1, 20);
  setSheetBounds(f.sheet, f.geom, f.view);
  EXPECT_TRUE(f.view.sheetBoundsMin.isApprox(vec3(-7, -16, 0)));
  EXPECT_TRUE(f.view.sheetBoundsMax.isApprox(vec3(6, 4, 0)));
}

TEST(Upkeep, ArraysFollowTheSheet)
{
  SheetFixture f(2);
  f.update();
  EXPECT_EQ(f.view.pageVisible, (std::vector<bool>{true, true}));
  uint32_t a = f.cell("a", 0, 0);
  f.geom[a].charPositions.assign(3, vec3(1, 1, 0));
  f.geom[a].textWidth = 9;
  f.view.pageVisible[1] = false;
  f.param(a, 0, 0);
  f.sheet.mkCell("b");
  f.sheet.mkPage("more.pk", Eigen::Vector2f(0, 0), 0);
  f.update();
  ASSERT_EQ(f.geom.size(), f.sheet.nCells);
  ASSERT_EQ(f.anchors.size(), f.sheet.nParams);
  EXPECT_EQ(f.geom[a].textWidth, 9) << "kept";
  EXPECT_EQ(f.geom[a].charPositions.size(), 3u);
  CellGeom const &fresh = f.geom.back();
  EXPECT_EQ(fresh.textWidth, 5);
  EXPECT_EQ(fresh.textHeight, 0.25f);
  EXPECT_EQ(fresh.extentWidth, 2);
  EXPECT_EQ(fresh.extentHeight, 1);
  EXPECT_TRUE(fresh.charPositions.empty());
  EXPECT_EQ(f.view.pageVisible, (std::vector<bool>{true, false, true})) << "new pages shown, old flags kept";
}

TEST(Upkeep, VisibleCellsMeetTheSeenRegion)
{
  SheetFixture f(2);
  // The seen region [0, 10] x [-10, 0], grown by 1 on every side.
  std::vector<vec3> region = {vec3(0, 0, 0), vec3(10, 0, 0), vec3(10, -10, 0), vec3(0, -10, 0)};
  uint32_t inside = f.cell("inside", 5, -5);
  uint32_t leftEdge = f.cell("leftEdge", -3, -5, 0, 2, 1);     // reaches x = -1
  uint32_t tooLeft = f.cell("tooLeft", -3.1f, -5, 0, 2, 1);    // reaches x = -1.1
  uint32_t topEdge = f.cell("topEdge", 5, 1.5f, 0, 2, 0.5f);   // its bottom at y = 1
  uint32_t tooHigh = f.cell("tooHigh", 5, 1.6f, 0, 2, 0.5f);   // its bottom at y = 1.1
  uint32_t bottomEdge = f.cell("bottomEdge", 5, -11, 0, 2, 1); // its top at y = -11
  uint32_t tooLow = f.cell("tooLow", 5, -11.1f, 0, 2, 1);
  uint32_t rightEdge = f.cell("rightEdge", 11, -5);
  uint32_t hiddenPage = f.cell("hiddenPage", 4, -4, 1);
  uint32_t hiddenSelected = f.cell("hiddenSelected", 3, -3, 1);
  uint32_t farAway = f.cell("farAway", 500, 500);
  uint32_t deleted = f.cell("deleted", 6, -6);
  f.sheet.killCell(deleted);
  f.view.pageVisible[1] = false;
  f.view.selection.set(hiddenSelected, true);
  updateVisibleCells(f.sheet, f.view, f.geom, region, {farAway, deleted});
  std::vector<unsigned> want = {inside, leftEdge, topEdge, bottomEdge, rightEdge, hiddenSelected, farAway};
  EXPECT_EQ(f.view.visibleCells.members, want);
  for (uint32_t c : {tooLeft, tooHigh, tooLow, hiddenPage, deleted}) EXPECT_FALSE(f.view.visibleCells.has(c)) << c;

  // NaN corners are left out of the box; a region with no corner shows nothing, not even insets.
  region.push_back(vec3(nanf_, 100, 0));
  updateVisibleCells(f.sheet, f.view, f.geom, region, {});
  EXPECT_EQ(f.view.visibleCells.size(), want.size() - 1);
  updateVisibleCells(f.sheet, f.view, f.geom, {}, {farAway});
  EXPECT_TRUE(f.view.visibleCells.empty());
}

} // namespace
