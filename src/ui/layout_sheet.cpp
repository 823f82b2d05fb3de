/*
 * Computes the geometry of the sheet view from the sheet and the view state, and writes some
 * results back into that state. getLayoutGlobal makes the frame's time axis, and getLayoutCell
 * places a cell against it. Hit tests, bounds and visibility work on the stored cell geometry,
 * whose arrays updateSheetData first brings to the sheet's size. Indexes are mostly checked
 * against the arrays, so a cell without geometry is treated as one of default size. The two
 * animations advance by one step per call and hold their progress in the object passed in.
 */
#include "ui/layout_sheet.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Geometry>

#include "base/num_display.h"
#include "base/ui_log.h"
#include "ui/draw_info.h"
#include "sheet/sheet.h"
#include "ui/value_look.h"
#include "ui/view_dial.h"

namespace {

// The largest number of steps one sample stands for before the stride grows: that of zoom 0.1,
// the closest the view state reads or the wheel allows, so that a closer zoom cannot make a
// value area's samples unbounded.
constexpr int64_t maxStepsPerSample = 163840;

// Steps one sample may stand for at this zoom: trunc(16384 / zoom), at least 512.
int64_t stepsPerSample(float zoom)
{
  // Zoom 1 gives 16384 and zoom 40 gives 409, raised to 512. Zoom 0 gives infinity, which the
  // upper test catches before the cast, where it would be undefined.
  float q = 16384.0f / zoom;
  if (std::isnan(q) || q < 512) return 512;
  if (q >= float(maxStepsPerSample)) return maxStepsPerSample;
  return int64_t(q);
}

// The smallest power of two v with 2v >= span / P (integer division).
int64_t strideFor(int64_t span, int64_t P)
{
  // For a span of 100000 and P = 16384, q is 6 and v goes 1, 2, 4, stopping because 8 is not below
  // 6.
  int64_t q = span / P;
  int64_t v = 1;
  while (2 * v < q) v *= 2;
  return v;
}

// x rounded down to a multiple of v > 0.
int64_t floorToMultiple(int64_t x, int64_t v)
{
  int64_t q = x / v;
  // Division truncates toward zero, so a negative x needs one step more: -5 with v = 4 gives q =
  // -1, then -2, hence -8.
  if (x % v != 0 && x < 0) q -= 1;
  return q * v;
}

// The zoom factor where a factor is applied to sizes: NaN stands for 1.
float sizeZoom(float z) { return std::isnan(z) ? 1.0f : z; }

bool pageShown(UiState const &s, uint32_t page) { return page < s.pageVisible.size() && s.pageVisible[page]; }

CellGeom const &geomOf(std::vector<CellGeom> const &geom, uint32_t cell)
{
  // Static, so that the returned reference outlives the call.
  static CellGeom const fresh;
  return cell < geom.size() ? geom[cell] : fresh;
}

float sq(float x) { return x * x; }

// A display limit times the expansion factor, at least 0 and without overflow.
int64_t scaledLimit(int64_t limit, int64_t factor)
{
  if (limit <= 0) return 0;
  if (limit > std::numeric_limits<int64_t>::max() / factor) return std::numeric_limits<int64_t>::max();
  return limit * factor;
}

std::pair<int64_t, int64_t> dimsWithin(TypeTag t, bool expanded, int64_t vecLimit, int64_t rowLimit, int64_t colLimit)
{
  int64_t r = t.rows(), k = t.cols(), L = expanded ? 4 : 1;
  // A single column goes by the vector limit alone. Expanded, a limit of 3 becomes 12, so a vector
  // of 10 rows is shown whole.
  if (k == 1) return {std::min(scaledLimit(vecLimit, L), r), 1};
  return {std::min(scaledLimit(rowLimit, L), r), std::min(scaledLimit(colLimit, L), k)};
}

} // namespace

SheetLayoutGlobal getLayoutGlobal(UiState &s)
{
  SheetLayoutGlobal g;
  int64_t a = s.visEnd, b = s.visBegin, n = a - b;
  // The outer max comes last, so an empty trace (visEnd 0) puts the cursor at 0 and not at -1.
  int64_t c = std::max<int64_t>(std::min<int64_t>(s.visCursIndex, a - 1), 0);
  s.visCursIndex = int32_t(c);
  int64_t P = stepsPerSample(s.zoomScale);

  // Without magnification, or with at most 16 steps, the value area spans the whole visible range.
  if (s.visMagnify < 2 || n <= 16) {
    int64_t v = strideFor(n, P);
    s.visStride = int32_t(v);
    int64_t ci = std::max<int64_t>(std::min<int64_t>((c / v) * v, a - 1), 0);
    float f = n > 1 ? 1.0f / float(n) : 1.0f;
    g.cursorIndex = int32_t(ci);
    g.cursorFrac = f * float(ci - b);
    g.begin = int32_t(b);
    g.end = int32_t(a);
    if (a > b) g.samples.reserve(size_t((a - b) / v + 2));
    for (int64_t i = b; i < a; i += v) g.samples.emplace_back(int32_t(i), f * float(i - b));
    // Carries the trace to the right edge by holding the last step's value: 4 steps sit at 0,
    // 0.25, 0.5 and 0.75, and step 3 comes again at 1.
    g.samples.emplace_back(int32_t(a - 1), 1.0f);
    return g;
  }

  // The window is n / visMagnify steps wide around the cursor: 1000 steps at magnification 10 give
  // 50 to each side.
  int64_t half = std::max<int64_t>(n / (2 * int64_t(s.visMagnify)), 1);
  int64_t lo = c - half, hi = c + half;
  if (lo < 0) {
    // At an end of the trace the window is shifted, not cut: a cursor at 20 with half = 50 turns
    // -30 to 70 into 0 to 100.
    hi -= lo;
    lo = 0;
  }
  else if (hi > a) {
    lo -= hi - a;
    hi = a;
  }
  int64_t v = strideFor(hi - lo, P);
  s.visStride = int32_t(v);
  // Edges on multiples of the stride keep the same steps sampled while the cursor moves; otherwise
  // the trace would flicker as the window slides.
  lo = floorToMultiple(lo, v);
  hi = floorToMultiple(hi, v);
  g.begin = int32_t(lo);
  g.end = int32_t(hi);
  // Without a width there is nothing to sample, and the span below would divide by zero.
  if (hi <= lo) {
    g.cursorIndex = int32_t(c);
    return g;
  }
  int64_t ci = (c / v) * v;
  float span = float(hi - lo);
  g.cursorIndex = int32_t(ci);
  g.cursorFrac = float(ci - lo) / span;
  // Samples run past both edges by about a thirty-second of the window: 320 steps at stride 1 add
  // 10 on each side, at positions below 0 and above 1. The min and max with ci keep the cursor's
  // step inside.
  int64_t m = ((hi - lo) / (32 * v)) * v;
  int64_t first = std::max(b, std::min(lo - m, ci));
  int64_t stop = std::min(std::max(ci + 1, hi + m), a);
  if (stop > first) g.samples.reserve(size_t((stop - first) / v + 2));
  for (int64_t i = first; i < stop; i += v) g.samples.emplace_back(int32_t(i), float(i - lo) / span);
  g.samples.emplace_back(int32_t(stop - 1), float(stop - lo) / span);
  return g;
}

SheetLayoutCell getLayoutCell(UiState const &s, SheetLayoutGlobal &global, uint32_t cell, vec3 pos, vec2 size, CellLayoutMode mode)
{
  auto const [inset, expanded, exportMode] = mode;
  SheetLayoutCell l;
  // The layout keeps a pointer to the time axis, so `global` must outlive it.
  l.global = &global;
  l.pos = pos;
  l.size = size;
  l.xAxis = vec3(size.x(), 0, 0);
  l.yAxis = vec3(0, 0.325f * size.y(), 0);
  // y grows upward and a cell hangs down from pos. For a height of 2 the value area's centre line
  // lies 0.65 below the top, and the area reaches down to 1.3.
  l.valuePos = pos - l.yAxis;
  l.cursorOffset = l.xAxis * global.cursorFrac;
  l.extentHeight = size.y();
  l.inset = inset;
  l.exportMode = exportMode;
  l.expanded = expanded;
  l.hovered = !exportMode && s.pickItem.isCell(cell);
  if (inset || exportMode) {
    l.scale = 1.0f;
    l.lineWidth = 0.04f;
  }
  else {
    float z = sizeZoom(s.zoomScale);
    l.scale = std::clamp(z, 0.5f, 1.0f);
    // The camera's distance grows in proportion to the zoom, so this factor keeps the cursor line
    // about equally wide on screen. The scale above stays within 0.5 to 1 instead.
    l.lineWidth = 0.04f * z;
  }
  return l;
}

std::pair<int64_t, int64_t> displayDims(ValueLook const &look, TypeTag t, SheetLayoutCell const &c)
{
  return dimsWithin(t, c.expanded, look.vecDisplayLimit, look.matRowsDisplayLimit, look.matColsDisplayLimit);
}

std::pair<int64_t, int64_t> textDims(ValueLook const &look, TypeTag t, SheetLayoutCell const &c)
{
  return dimsWithin(t, c.expanded, look.vecTextLimit, look.matRowsTextLimit, look.matColsTextLimit);
}

bool animateScale(DrawInfo &d)
{
  float t = float(tidyScale(double(d.targetRange)));
  // A target that is not a finite size (negative, NaN, infinite) leaves the range where it is.
  if (!std::isfinite(t)) return false;
  // The first usable target is taken over at once, without animation.
  if (!d.rangeSet || !std::isfinite(d.range)) {
    d.range = t;
    d.rangeSet = true;
  }
  else if (d.range == t) {
    return false;
  }
  else if (d.range < t / 4) {
    // A range more than four times off jumps to within a factor of 4 and then moves by 1.42 per
    // frame. From 1 toward 10 it goes 2.5, 3.55, 5.04, 7.16, 10.
    d.range = t / 4;
  }
  else if (d.range > 4 * t) {
    d.range = 4 * t;
  }
  else if (1.42f * d.range < t) {
    d.range = 1.42f * d.range;
  }
  else {
    // Also takes the last step upward: when one more factor of 1.42 would reach the target, the
    // max lands exactly on it.
    d.range = std::max(0.70422536f * d.range, t);
  }
  uiPollLive = true;
  return true;
}

SheetCamera sheetCamera(UiState &s, int fbWidth, int fbHeight)
{
  // A longer side of 1000 pixels gives 25, and the floor of 5 applies below 200. Without a
  // framebuffer size the earlier scale stays in use.
  if (fbWidth > 0 && fbHeight > 0) s.screenScale = std::max(0.025f * float(std::max(fbWidth, fbHeight)), 5.0f);
  // A distance that is zero, negative or not finite would leave no view volume.
  float zoom = std::isfinite(s.zoomScale) && s.zoomScale > 0 ? std::clamp(s.zoomScale, 1e-4f, 1e4f) : 1.0f;
  float unit = std::isfinite(s.screenScale) && s.screenScale > 0 ? std::min(s.screenScale, 1e6f) : 20.0f;
  float dist = zoom * unit;
  SheetCamera cam;
  cam.lookat = vec3(s.cursorPos.x(), s.cursorPos.y(), 0);
  // The elevation is applied first and the yaw second, so the eye rises from its place on the -y
  // side and is then turned about the vertical axis.
  Eigen::Quaternionf q = Eigen::Quaternionf(Eigen::AngleAxisf(s.renderYaw, vec3::UnitZ())) *
    Eigen::Quaternionf(Eigen::AngleAxisf(-s.renderElevation, vec3::UnitX()));
  cam.eye = cam.lookat + q * vec3(0, -dist, 0);
  // The small y part keeps the up vector from being parallel to the view direction when the camera
  // looks straight down.
  cam.up = vec3(0, 0.1f * std::sin(s.renderElevation), 1).normalized();
  cam.fov = 0.38397244f;
  // Both planes scale with the distance, which keeps their ratio, and so the spread of depth
  // precision, the same at any zoom.
  cam.zNear = 0.25f * dist;
  cam.zFar = 8.0f * dist;
  return cam;
}

void updateCursorZip(UiState &s)
{
  // Written as a negated test so that NaN also counts as inactive.
  if (!(s.cursorZipActive > 0)) return;
  vec3 d = s.cursorZipTarget - s.cursorPos;
  float len = d.norm();
  // A target that is not a finite point ends the glide where it is.
  if (len > 0.1f && std::isfinite(len)) s.cursorPos += d / std::clamp(len / 3.0f, 1.0f, 10.0f);
  else s.cursorZipActive = 0;
}

PickItem findItem(Sheet const &sheet, UiState const &s, std::vector<CellGeom> const &geom, std::vector<vec3> const &paramAnchors,
  vec3 point)
{
  float x = point.x(), y = point.y();
  float best = 999;
  PickItem ret;
  auto offer = [&](bool hit, float dist, PickItem item) {
    // The strict test lets the earlier offer win a tie, and a hit at a distance of 999 or more is
    // not picked.
    if (hit && dist < best) {
      best = dist;
      ret = item;
    }
  };
  for (uint32_t cell : sheet.liveCells) {
    if (cell >= sheet.cellPos.size() || cell >= sheet.cellPage.size() || !pageShown(s, sheet.cellPage[cell])) continue;
    float cx = sheet.cellPos[cell].x(), cy = sheet.cellPos[cell].y();
    auto const &g = geomOf(geom, cell);
    // The box is at least 2 tall, which keeps flat cells easy to hit. Distance is squared and
    // measured from 0.5 below the top-left corner with x halved: 4 units to the right count as 4.
    offer(cy - std::max(g.extentHeight, 2.0f) <= y && y <= cy + 0.125f && cx <= x && x <= cx + g.extentWidth,
      sq(cy - 0.5f - y) + sq((cx - x) / 2), {PICK_CELL, cell});
    if (cell >= sheet.cellParams.size()) continue;
    for (uint32_t p : sheet.cellParams[cell]) {
      if (p >= paramAnchors.size()) continue;
      DialHits const h = dialHitTest(paramAnchors[p], point);
      offer(h.dial, h.dialDist, {PICK_DIAL, p});
      offer(h.terrain, h.terrainDist, {PICK_TERRAIN, p});
    }
  }
  uint32_t pages = std::min<uint32_t>(sheet.nPages, uint32_t(sheet.pageOrigin.size()));
  // Starts at 1, so page 0 is not offered as an item.
  for (uint32_t page = 1; page < pages; page++) {
    float ox = sheet.pageOrigin[page].x(), oy = sheet.pageOrigin[page].y();
    offer(oy - 0.5f <= y && y <= oy + 0.125f && ox <= x && x <= ox + 5, sq(oy - 0.125f - y) + sq((ox - x) / 2), {PICK_PAGE, page});
  }
  return ret;
}

vec3 cellDisplayPos(Sheet const &sheet, uint32_t cell)
{
  // The checked access throws for a cell outside the sheet.
  auto const &p = sheet.cellPos.at(cell);
  return vec3(p.x(), p.y(), 0);
}

void setSheetBounds(Sheet const &sheet, std::vector<CellGeom> const &geom, UiState &s)
{
  // Both corners start at the origin, so the bounds contain it, and an empty sheet gives zero
  // bounds. Cells of hidden pages count too.
  vec3 lo(0, 0, 0), hi(0, 0, 0);
  for (uint32_t cell : sheet.liveCells) {
    if (cell >= sheet.cellPos.size()) continue;
    float x = sheet.cellPos[cell].x(), y = sheet.cellPos[cell].y();
    auto const &g = geomOf(geom, cell);
    hi.x() = std::max(hi.x(), x + g.extentWidth);
    hi.y() = std::max(hi.y(), y);
    lo.x() = std::min(lo.x(), x);
    lo.y() = std::min(lo.y(), y - g.extentHeight);
  }
  s.sheetBoundsMin = lo;
  s.sheetBoundsMax = hi;
}

uint32_t getNewCellPage(Sheet const &sheet, UiState const &s)
{
  float best = 9999;
  uint32_t page = 0;
  for (uint32_t cell : sheet.liveCells) {
    if (cell >= sheet.cellPos.size() || cell >= sheet.cellPage.size() || !pageShown(s, sheet.cellPage[cell])) continue;
    vec2 d = sheet.cellPos[cell] - vec2(s.hoverPoint.x(), s.hoverPoint.y());
    // A positive y means the cell is above the pointer: one 4 above counts as 2 and beats one 3
    // below.
    if (d.y() > 0) d.y() /= 2;
    float dist = d.norm();
    if (dist < best) {
      best = dist;
      page = sheet.cellPage[cell];
    }
  }
  return page;
}

void updateSheetData(Sheet const &sheet, UiState &s, std::vector<CellGeom> &geom, std::vector<vec3> &paramAnchors)
{
  // Entries that remain keep their values, and new ones start with default geometry, an anchor at
  // the origin or a visible page.
  geom.resize(sheet.nCells);
  paramAnchors.resize(sheet.nParams, vec3(0, 0, 0));
  s.pageVisible.resize(sheet.nPages, true);
}

void updateVisibleCells(Sheet const &sheet, UiState &s, std::vector<CellGeom> const &geom, std::vector<vec3> const &seenRegion,
  std::vector<uint32_t> const &insetCells)
{
  // Cleared before the region is examined, so a region without a usable point leaves nothing
  // visible, not even the inset cells.
  s.visibleCells.clear();
  float inf = std::numeric_limits<float>::infinity();
  float minX = inf, maxX = -inf, minY = inf, maxY = -inf;
  bool any = false;
  for (auto const &p : seenRegion) {
    if (std::isnan(p.x()) || std::isnan(p.y())) continue;
    minX = std::min(minX, p.x());
    maxX = std::max(maxX, p.x());
    minY = std::min(minY, p.y());
    maxY = std::max(maxY, p.y());
    any = true;
  }
  if (!any) return;
  for (uint32_t cell : sheet.liveCells) {
    if (cell >= sheet.cellPos.size() || cell >= sheet.cellPage.size()) continue;
    if (!pageShown(s, sheet.cellPage[cell]) && !s.selection.has(cell)) continue;
    float x = sheet.cellPos[cell].x(), y = sheet.cellPos[cell].y();
    auto const &g = geomOf(geom, cell);
    // The cell's y is its top edge, so its box runs from y - extentHeight to y. The margin of 1 is
    // allowed on each side.
    if (x + g.extentWidth >= minX - 1 && x <= maxX + 1 && y >= minY - 1 && y - g.extentHeight <= maxY + 1)
      s.visibleCells.set(cell, true);
  }
  // Cells of the inset windows are drawn there; a cell deleted since it was added is not.
  for (uint32_t cell : insetCells)
    if (sheet.liveCells.has(cell)) s.visibleCells.set(cell, true);
}
