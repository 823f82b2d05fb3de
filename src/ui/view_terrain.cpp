// The policy terrain view and the squiggles of one-parameter maps.
#include "ui/view_terrain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include <imgui.h>

#include "base/graph_colors.h"
#include "base/num_display.h"
#include "base/repr.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "geom/mat_print.h"
#include "runtime/cell_vals.h"
#include "search/policy_terrain.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/act_param.h"
#include "ui/act_queue.h"
#include "ui/frame_cache.h"
#include "ui/input_keys.h"
#include "ui/input_menus.h"
#include "ui/util_view.h"
#include "ui/view_draw_trace.h"
#include "ui/view_search.h"

namespace {

// Draws policy terrain maps, as a surface over two parameters or as small curves over one. For a
// surface, the map's grid becomes a padded ParamSurface under the map's lock, and that copy is
// then shaded, overlaid with a grid and hit-tested without the lock. A right click pins a point on
// the map, and the popup turns it back into parameter values by undoing the surface's scaling.
// Squiggles read the grids directly, so they hold the lock while drawing. Both paths check that
// the parameters are still alive before using their indices.
ColorPair const markerCol{{0.22745098f, 0.92941177f, 0.6745098f, 0.8666667f}, {0.059507489f, 0.65127683f, 0.43650696f, 0.8666667f}};
ColorPair const squiggleBackCol{{0.8862745f, 0.8745098f, 0.6039216f, 0.8f}, {0.9447775f, 0.9390648f, 0.80767345f, 0.8f}};

bool anyModifier() { return heldChordMods() != 0; }

// The half width and the height of a squiggle, and of a blown-up one.
vec2 squiggleSize(bool big) { return big ? vec2(2.5f, 1.5f) : vec2(0.35f, 0.2f); }

// A squiggle without its loading mark; the reason it shows no curves, or empty.
std::string drawSquiggle1(G8DrawList &dl, Sheet const &sheet, vec3 const &P, PolicyTerrainMap *map, CellVals const *vals, bool big)
{
  float const w = squiggleSize(big).x(), h = squiggleSize(big).y();
  bool const light = ColorPair::uiLight.load();
  float const a = light ? (big ? 0.46666667f : 0.98333335f) : 0.13333334f;
  // Offsets are taken from P, the middle of the bottom edge: x runs from -w to w and y from 0 to
  // h.
  auto at = [&](float x, float y) { return vec3(P.x() + x, P.y() + y, P.z()); };
  Color back = col(squiggleBackCol);
  dl.addQuad(at(-w, 0), back, at(w, 0), back, at(-w, h), back, at(w, h), back, 1, &unshinySolidShader);
  Color axis(a, a, a, 1);
  dl.addThickCurve({at(-w, h / 2), at(w, h / 2)}, vec3(0, 0, 1), axis, 0.02f, 1.1f, &glowingTextShader);
  dl.addThickCurve({at(0, h), at(0, 0)}, vec3(0, 0, 1), axis, 0.02f, 1.1f, &glowingTextShader);
  if (map) {
    // Held until the function returns, because the spec and the grids are read all the way through
    // the loop below.
    std::lock_guard lk(map->gridMutex);
    if (!paramAlive(sheet, map->spec.xVar)) {
      return "Policy terrain map names a parameter the sheet no longer has: " + std::to_string(map->spec.xVar.param);
    }
    auto xvals = getValues(map->spec.xVar, sheet, map->xResolution);
    // The curve loop indexes xvals up to xResolution, so a shorter list must stop here.
    if (int(xvals.size()) != map->xResolution) {
      return "Policy terrain map of " + sheet.getParamDesc(unsigned(map->spec.xVar.param)) + ": " + std::to_string(xvals.size()) +
        " positions for resolution " + std::to_string(map->xResolution);
    }
    for (size_t k = 0; k < map->grids.size(); k++) {
      auto const &g = map->grids[k];
      // A grid that is empty or of another width is skipped, and the other metrics still get their
      // curves.
      if (g.values.rows() < 1 || g.values.cols() != map->xResolution) continue;
      float F = g.maxDeviation;
      if (vals || !big) {
        std::optional<float> v;
        if (vals && k < map->spec.rMetrics.size()) v = cellValF(vals, map->spec.rMetrics[k]);
        // A metric the values do not hold is normalised by its spread.
        F = v ? *v : g.maxDeviation;
      }
      // The floor avoids dividing by zero and also takes over when the metric's value is zero or
      // negative.
      float const n = std::max(F, 0.01f);
      std::vector<vec3> pts;
      for (int j = 0; j < map->xResolution; j++) {
        // The cube root lifts small changes: base 1, value 1.25 and n = 2 give 0.125, which
        // becomes 0.5, so the point sits at three quarters of the height.
        float s = emphSmall((g.values(0, j) - g.baseValue) / n);
        pts.push_back(at(xvals[size_t(j)].first * w, h / 2 + s * h / 2));
      }
      Rgba gc = goodGraphColor(k);
      addFiniteCurves(dl, pts, {vec3(0, 0, 1), col(gc), 0.02f, 1.2f, &glowingTextShader});
      // Tick marks belong to the first metric alone, since each curve has its own scale; a
      // vanishing F would put all five on one spot.
      if (big && k == 0 && F > 1e-6f) {
        Color tick = map->grids.size() == 1 ? Color(light ? 0.25f : 1.0f, light ? 0.25f : 1.0f, light ? 0.25f : 1.0f, 0.53333336f)
                                            : Color(gc[0], gc[1], gc[2], gc[3] * 0.6f);
        ImFont const *font = sheetFont();
        for (float t : {g.baseValue - F, g.baseValue - 0.1f * F, g.baseValue, g.baseValue + 0.1f * F, g.baseValue + F}) {
          // The same mapping as the curve's, with the blown-up size written out: 0.75 is half of
          // the height 1.5. For F = 1, the tick at +0.1 is at about 1.10 and the one at +1 at 1.5.
          // A change to squiggleSize must be repeated here.
          float y = P.y() + 0.75f + 0.75f * std::cbrt((t - g.baseValue) / n);
          dl.addThickCurve({vec3(P.x() - 2.55f, y, P.z()), vec3(P.x() - 2.5f, y, P.z())}, vec3(0, 0, 1), tick, 0.02f, 1.2f,
            &glowingTextShader);
          std::string text = repr_0_3g(t);
          // The tick at exactly zero also carries the metric's cell name, provided the cell index
          // is within the sheet.
          if (t == 0 && k < map->spec.rMetrics.size() && map->spec.rMetrics[k].cell < sheet.cellName.size())
            text = sheet.cellName[map->spec.rMetrics[k].cell] + " = " + repr_0_3g(t);
          if (font)
            dl.addText(vec3(P.x() - 2.55f, y, P.z()), vec3(0.15f, 0, 0), vec3(0, -0.15f, 0), vec3(0, 0, 1), text, tick, font, 1, 0.5f,
              1.3f, &glowingTextShader);
        }
      }
    }
  }
  return {};
}

// The loading mark of a map not yet done, in the middle of its squiggle.
std::string withLoadingMark(G8DrawList &dl, vec3 const &P, bool big, bool done, std::string why)
{
  // A squiggle that failed gets no mark, as its reason is returned instead.
  if (why.empty() && !done) dl.addLoading(P + vec3(0, squiggleSize(big).y() / 2, 0), 0.2f, 0, &glowingTextShader);
  return why;
}

} // namespace

// True when the index can be used in the sheet's parameter tables. The negative test comes first
// because the casts after it would turn -1 into a huge index.
bool paramAlive(Sheet const &sheet, PolicySearchDim const &d)
{
  if (d.param < 0 || uint32_t(d.param) >= sheet.nParams) return false;
  unsigned p = unsigned(d.param);
  return sheet.liveParams.has(p) && p < sheet.paramCell.size() && sheet.paramCell[p] < sheet.nCells &&
    p < sheet.params.values.size();
}

std::optional<float> cellValF(CellVals const *vals, BoxedRef const &ref)
{
  if (!vals || !ref.valid() || !ref.type.isF()) return std::nullopt;
  // Widened to 64 bits so that a large offset cannot wrap past the test. With 16 bytes, offset 12
  // is read and 13 is reported as an overflow.
  if (uint64_t(ref.ofs) + 4 > vals->bufSize) {
    vals->reportOverflow(ref);
    return std::nullopt;
  }
  float v;
  // Copied bytewise, since the offset need not be aligned for a float.
  memcpy(&v, vals->data() + ref.ofs, 4);
  return v;
}

vec3 crossnorm(vec3 const &a, vec3 const &b)
{
  // Parallel or zero inputs return the zero vector instead of dividing by zero.
  vec3 c = a.cross(b);
  float n2 = c.squaredNorm();
  return n2 > 0 ? vec3(c / std::sqrt(n2)) : c;
}

float emphSmall(float x) { return std::cbrt(x); }

Eigen::VectorXf emphSmall(Eigen::VectorXf const &x)
{
  Eigen::VectorXf out(x.size());
  for (Eigen::Index i = 0; i < x.size(); i++) out[i] = std::cbrt(x[i]);
  return out;
}

// Rows of the grid follow ys and columns follow xs. The result is two larger each way, so a 3 by 4
// grid gives 5 by 6 points with the data starting at (1, 1). Mismatched or empty input returns an
// unfilled surface.
ParamSurface mkParamSurface(Eigen::MatrixXf const &grid, mat4 const &T, std::vector<std::pair<float, Eigen::MatrixXf>> const &xs,
  std::vector<std::pair<float, Eigen::MatrixXf>> const &ys, vec2 offset, SurfaceHeight height)
{
  float const xOffset = offset.x(), yOffset = offset.y(), centre = height.centre, spread = height.spread;
  ParamSurface s;
  if (size_t(grid.rows()) != ys.size() || size_t(grid.cols()) != xs.size() || grid.size() == 0) return s;
  s.rows = int(grid.rows()) + 2;
  s.cols = int(grid.cols()) + 2;
  s.pts.assign(size_t(s.rows) * size_t(s.cols), vec3(0, 0, 0));
  float const sp = std::max(spread, 0.01f);
  for (int i = 0; i < grid.rows(); i++)
    for (int j = 0; j < grid.cols(); j++) {
      float X = softclamp(xs[size_t(j)].first + xOffset), Y = softclamp(ys[size_t(i)].first + yOffset);
      float Z = softclamp((grid(i, j) - centre) / sp);
      // Positions are soft-clamped and doubled, and heights scaled by 0.75. The popup in
      // drawOpFinal undoes the x and y steps in reverse, so both places must change together.
      Eigen::Vector4f p = T * Eigen::Vector4f(2 * X, 2 * Y, 0.75f * Z, 1);
      s.at(i + 1, j + 1) = p.head<3>();
    }
  int const R = s.rows, C = s.cols;
  // The outer ring repeats its nearest data points. It is never drawn; it lets the normals read a
  // neighbour on every side, where the difference becomes one-sided at the edge.
  for (int i = 1; i < R - 1; i++) {
    s.at(i, 0) = s.at(i, 1);
    s.at(i, C - 1) = s.at(i, C - 2);
  }
  for (int j = 1; j < C - 1; j++) {
    s.at(0, j) = s.at(1, j);
    s.at(R - 1, j) = s.at(R - 2, j);
  }
  s.at(0, 0) = s.at(1, 1);
  s.at(0, C - 1) = s.at(1, C - 2);
  s.at(R - 1, 0) = s.at(R - 2, 1);
  s.at(R - 1, C - 1) = s.at(R - 2, C - 2);
  return s;
}

// Builds the surface of the map's first metric, or puts the reason in why and returns nothing. The
// grids are read without locking, so the caller must hold the map's gridMutex, as drawOpFinal
// does.
std::optional<ParamSurface> mkParamSurface(Sheet const &sheet, PolicyTerrainMap const &map, mat4 const &transform, std::string *why)
{
  auto fail = [&](std::string const &text) -> std::optional<ParamSurface> {
    if (why) *why = text;
    return std::nullopt;
  };
  if (!dimValid(map.spec.xVar) || !dimValid(map.spec.yVar)) return fail("policy terrain map without two parameters");
  if (!paramAlive(sheet, map.spec.xVar) || !paramAlive(sheet, map.spec.yVar))
    return fail("Dead param in policy terrain map: " + std::to_string(map.spec.xVar.param) + ", " + std::to_string(map.spec.yVar.param));
  if (map.grids.empty()) return fail("policy terrain map without a metric");
  auto xs = getValues(map.spec.xVar, sheet, map.xResolution);
  auto ys = getValues(map.spec.yVar, sheet, map.yResolution);
  unsigned px = unsigned(map.spec.xVar.param), py = unsigned(map.spec.yVar.param);
  float rx = sheet.paramRange.at(px) * map.spec.xVar.range, ry = sheet.paramRange.at(py) * map.spec.yVar.range;
  // A matrix parameter is represented by its first element, an empty one by 0.
  auto first = [&](unsigned p) {
    Eigen::MatrixXf const &v = sheet.params.values[p];
    return v.size() ? v.data()[0] : 0.0f;
  };
  // How far the parameter has moved since the map's base, in units of the searched range: base 1,
  // now 1.5, with paramRange 2 and range 0.5, gives 0.5. A zero range gives infinity or NaN, which
  // is reset to 0 below.
  float xOff = (first(px) - map.xBase) / rx, yOff = (first(py) - map.yBase) / ry;
  if (!std::isfinite(xOff)) xOff = 0;
  if (!std::isfinite(yOff)) yOff = 0;
  auto const &g = map.grids[0];
  // The overload called below would refuse this silently; testing here yields a message with both
  // sizes.
  if (size_t(g.values.rows()) != ys.size() || size_t(g.values.cols()) != xs.size())
    return fail("policy terrain grid of " + std::to_string(g.values.rows()) + "x" + std::to_string(g.values.cols()) + " for " +
      std::to_string(ys.size()) + "x" + std::to_string(xs.size()) + " positions");
  return mkParamSurface(g.values, transform, xs, ys, vec2(xOff, yOff), {g.baseValue, g.maxDeviation});
}

void drawParamSurface(G8DrawList &dl, ParamSurface const &s, Color const &c)
{
  // Four padded rows are two data rows, the least that makes a quad. A 3 by 3 grid is 5 by 5
  // padded and gives 2 by 2 quads.
  if (s.rows < 4 || s.cols < 4) return;
  // The normal crosses the step along x with the step along y, so on a flat, untransformed surface
  // with rising positions it points to +z.
  auto N = [&](int r, int k) { return crossnorm(s.at(r, k + 1) - s.at(r, k - 1), s.at(r + 1, k) - s.at(r - 1, k)); };
  for (int r = 1; r + 1 < s.rows - 1; r++)
    for (int k = 1; k + 1 < s.cols - 1; k++)
      dl.addQuad(s.at(r, k), N(r, k), c, s.at(r, k + 1), N(r, k + 1), c, s.at(r + 1, k), N(r + 1, k), c, s.at(r + 1, k + 1),
        N(r + 1, k + 1), c, 0, &terrainShader);
}

void drawParamGrid(G8DrawList &dl, ParamSurface const &s, Color const &c)
{
  if (s.rows < 3 || s.cols < 3) return;
  // A slight lift keeps the lines from fighting with the surface they lie on.
  vec3 const up(0, 0, 0.005f);
  for (int r = 1; r < s.rows - 1; r++)
    for (int k = 1; k < s.cols - 1; k++) {
      // Each point draws the edges to its next column and next row, so no edge is drawn twice.
      if (k + 1 < s.cols - 1) dl.addLine(s.at(r, k) + up, c, s.at(r, k + 1) + up, c, 0.1f, &rawColorShader);
      if (r + 1 < s.rows - 1) dl.addLine(s.at(r, k) + up, c, s.at(r + 1, k) + up, c, 0.1f, &rawColorShader);
    }
}

std::optional<vec3> hitTestParamSurface(G8DrawList const &dl, ParamSurface const &s)
{
  if (s.rows < 4 || s.cols < 4) return std::nullopt;
  std::optional<vec3> best;
  // Keeps the nearest hit, since folds can put several quads under the pointer; hits at 9999 or
  // farther are ignored.
  float bestT = 9999;
  for (int r = 1; r + 1 < s.rows - 1; r++)
    for (int k = 1; k + 1 < s.cols - 1; k++) {
      vec3 hit;
      float t = 1e30f;
      if (dl.hitTestQuad(s.at(r, k), s.at(r, k + 1), s.at(r + 1, k), s.at(r + 1, k + 1), hit, t) && t < bestT) {
        bestT = t;
        best = hit;
      }
    }
  return best;
}

std::string drawSquiggle(G8DrawList &dl, Sheet const &sheet, vec3 const &P, PolicyTerrainMap *map, bool done, CellVals const *vals)
{
  // The squiggle is drawn while the arguments are evaluated, so the loading mark is added after
  // it.
  return withLoadingMark(dl, P, false, done, drawSquiggle1(dl, sheet, P, map, vals, false));
}

std::string drawBlownupSquiggle(G8DrawList &dl, Sheet const &sheet, vec3 const &P, PolicyTerrainMap *map, bool done,
  CellVals const *vals)
{
  return withLoadingMark(dl, P, true, done, drawSquiggle1(dl, sheet, P, map, vals, true));
}

// On true the popup is open and the caller must call ImGui::EndPopup; on false it must not.
bool beginPickItem(bool echo)
{
  if (!ImGui::BeginPopup("pickItem")) return false;
  echoPickMenuPart(echo);
  return true;
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpPolicyTerrain const *op)
{
  if (!sheet || !trace.compiled) return;
  PolicyTerrainSpec spec;
  spec.xVar = op->xVar;
  spec.yVar = op->yVar;
  // One metric is requested, which is why the surface uses the first grid.
  spec.rMetrics = {op->rMetric};
  spec.paramHash = op->paramHash;
  spec.sampleIndex = op->tick;
  spec.baseValues = {op->metricValue};
  spec.compiledSheetEpoch = trace.compiled->epoch;
  spec.replayBuffer = trace.replayBuffer;
  spec.numSeeds = seedCount;
  auto [map, exact] = getPolicyTerrain(trace.compiled, spec);
  if (!map) return;
  mat4 const &T = *cmd.xform;
  std::optional<ParamSurface> S;
  {
    // The lock covers just the building of S, which holds its own points, so drawing and
    // hit-testing do not block whoever else uses the grids.
    std::lock_guard lk(map->gridMutex);
    std::string why;
    S = mkParamSurface(*sheet, *map, T, &why);
    if (!S) {
      logLineOnce(cache, why);
      return;
    }
  }
  dl.addArrowTriple(T, 0, &litSolidShader);
  drawParamSurface(dl, *S, Color(1, 1, 1, 1));
  float g = ColorPair::uiLight.load() ? 0.25f : 1.0f;
  drawParamGrid(dl, *S, Color(g, g, g, 0.53333336f));
  if (!exact) dl.addLoading((T * Eigen::Vector4f(0, 0, 0, 1)).head<3>(), 0.2f, 0, &glowingTextShader);
  std::optional<vec3> hover = hitTestParamSurface(dl, *S);
  // The context test lets the view be drawn without ImGui, in which case nothing can be pinned.
  if (hover && ImGui::GetCurrentContext() && ImGui::IsMouseClicked(ImGuiMouseButton_Right) && !anyModifier())
    map->pinnedPick = Eigen::Vector3f(*hover);
  if (!isHovered) {
    // Leaving the cell drops the pin, so the marker and the popup exist only while it is hovered.
    map->pinnedPick.reset();
    return;
  }
  Color mc = col(markerCol);
  if (map->pinnedPick) dl.addArrow(*map->pinnedPick, vec3(0, 0, 1), vec3(0.35f, 0, 0), vec3(0, 0.35f, 0), mc, 0, &litSolidShader);
  else if (hover) dl.addArrow(*hover, vec3(0, 0, 0.5f), vec3(0.25f, 0, 0), vec3(0, 0.25f, 0), mc, 0, &litSolidShader);

  // beginPickItem is tested last: were it to open the popup before another test failed, the early
  // return would skip EndPopup.
  if (!map->pinnedPick || !ImGui::GetCurrentContext() || !beginPickItem(echoPickMenu)) return;
  // Maps the pinned point back into the surface's own coordinates, then halves and unclamps it to
  // get positions along the two axes.
  Eigen::Vector4f local = T.inverse() * Eigen::Vector4f(map->pinnedPick->x(), map->pinnedPick->y(), map->pinnedPick->z(), 1);
  float vx = softunclamp(local.x() * 0.5f), vy = softunclamp(local.y() * 0.5f);
  PolicySearchDim const dims[2] = {map->spec.xVar, map->spec.yVar};
  float const vs[2] = {vx, vy};
  std::vector<unsigned> pis;
  std::vector<Eigen::MatrixXf> froms, tos;
  for (int k = 0; k < 2; k++) {
    // A zero tweak gives the value to change from; the same call with the picked position gives
    // the one to change to.
    Eigen::MatrixXf zero = getParamZero(dims[k]);
    Eigen::MatrixXf tweak = zero;
    tweak.setConstant(vs[k]);
    pis.push_back(unsigned(dims[k].param));
    froms.push_back(getParamValue(dims[k], *sheet, zero));
    tos.push_back(getParamValue(dims[k], *sheet, tweak));
  }
  // The item is tested before acts, so it shows even when there is no queue. The write is queued,
  // not done here, and carries the parameter hash and epoch of what was drawn.
  if (ImGui::MenuItem("Set params") && acts)
    acts->push(ParamWriteRequest{pis, tos, sheet, op->paramHash, trace.compiled->epoch, "Set params", {}});
  for (int k = 0; k < 2; k++) {
    std::ostringstream line;
    line << "Change " << sheet->getParamDesc(pis[size_t(k)]) << " from " << froms[size_t(k)] << " to " << tos[size_t(k)];
    // Passed through "%s" because a parameter description may contain percent signs, which would
    // otherwise be read as formats.
    ImGui::BulletText("%s", line.str().c_str());
  }
  ImGui::EndPopup();
}
