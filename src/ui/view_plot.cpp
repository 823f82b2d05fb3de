/*
 * Turns accumulated series points into line, band and scatter drawings inside a box reaching from
 * -2 to 2 on each axis. autoRange builds a RangeSpec in a fixed order: starting options, widening
 * over the points, overriding options, then the centres and scales derived from the result. Each
 * drawOpFinal fetches its series from plotPts by the command's op index, builds one RangeSpec for
 * them, and sends points, marker and axes through RangeSpec::map so that they line up. Geometry
 * goes to the draw list, while marker and axis texts are queued in labels.
 */
#include "ui/view_plot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/graph_colors.h"
#include "base/repr.h"
#include "runtime/assoc.h"
#include "ui/layout_sheet.h"
#include "ui/util_view.h"
#include "values/type_tag.h"

namespace {

// A colour given in the command's options wins; otherwise the op index picks one, so the same op
// keeps its colour from draw to draw.
Color seriesColor(DrawTraceCmd const &cmd) { return cmd.rgbaOption().value_or(col(goodGraphColor(cmd.opIndex))); }

Color axisColor() { return ColorPair::uiLight ? Color(0.25f, 0.25f, 0.25f, 0.8f) : Color(1, 1, 1, 0.8f); }

vec2 rangeOption(Assoc const *opts, char const *key, vec2 def)
{
  // An absent option returns the range passed in, which lets the option passes run one after
  // another without erasing earlier results.
  if (auto r = assoc_range(opts, key)) return vec2(r->first, r->second);
  return def;
}

// Centre and scale that map [lo, hi] onto [-2, 2] (the larger side reaching 2 when it spans 0).
void fit(vec2 const &r, float &centre, float &scale)
{
  float lo = r.x(), hi = r.y();
  // A range with values on both sides of 0 keeps 0 at the centre and scales by the longer side:
  // [-1, 4] gets scale 0.5, so 4 lands on 2 and -1 on -0.5.
  if (lo < 0 && hi > 0) {
    centre = 0;
    scale = 2 / std::max(hi, -lo);
  }
  else if (lo != hi) {
    // Otherwise both ends reach the box edges: [10, 20] gets centre 15 and scale 0.4, so 10 lands
    // on -2 and 20 on 2.
    centre = (lo + hi) / 2;
    scale = 2 / (hi - centre);
  }
  else {
    // A range of a single value has no width to divide by, so values pass through unscaled.
    centre = 0;
    scale = 1;
  }
}

std::string pairText(float x, float y) { return repr_0_3g(double(x)) + ", " + repr_0_3g(double(y)); }

} // namespace

void RangeSpec::setOptionsPre(DrawTraceCmd const &cmd)
{
  // These replace the starting ranges, which accumPts then only widens. Without them a range
  // starts at [0, 0], so 0 is part of it even when the data lies in 10 to 20.
  xRange = rangeOption(cmd.opts, "min_range_x", xRange);
  yRange = rangeOption(cmd.opts, "min_range_y", yRange);
  zRange = rangeOption(cmd.opts, "min_range_z", zRange);
  if (assoc_bool(cmd.opts, "log_y").value_or(false)) yMode = 2;
  // Tested after log_y, so the cube root wins when both options are set.
  if (assoc_bool(cmd.opts, "cbrt_y").value_or(false)) yMode = 1;
}

void RangeSpec::accumPts(std::vector<DrawTracePlotPt> const &pts)
{
  // A point that is not a number widens nothing (min and max would keep or take it unpredictably).
  auto widen = [](vec2 &r, float v) {
    if (std::isnan(v)) return;
    r.x() = std::min(r.x(), v);
    r.y() = std::max(r.y(), v);
  };
  for (auto const &p : pts) {
    widen(xRange, p.x);
    widen(yRange, p.y);
    widen(zRange, p.z);
  }
}

void RangeSpec::setOptionsPost(DrawTraceCmd const &cmd)
{
  // Applied after the points, so these ranges replace what the data gave; points beyond them map
  // outside the box and are not clipped here.
  xRange = rangeOption(cmd.opts, "range_x", xRange);
  yRange = rangeOption(cmd.opts, "range_y", yRange);
  zRange = rangeOption(cmd.opts, "range_z", zRange);
}

void RangeSpec::finalize()
{
  fit(xRange, xCenter, xScale);
  fit(zRange, zCenter, zScale);
  // Only y has a logarithmic mode; the cube root mode also uses the plain fit, because normalize
  // applies the root afterwards.
  if (yMode != 2) {
    fit(yRange, yCenter, yScale);
    return;
  }
  float lo = yRange.x(), hi = yRange.y();
  // The same fit in log space: for lo = 1 and hi = e^4 the centre is 2 and the scale 1, which puts
  // 1 on -2 and e^4 on 2.
  if (0 < lo && lo < hi) {
    yCenter = (std::log(lo) + std::log(hi)) / 2;
    yScale = 2 / (std::log(hi) - yCenter);
  }
  else if (lo < hi) {
    // A lower bound of 0 or less has no logarithm, so the fixed -20.723267 takes the place of
    // log(lo) as the lower end.
    yCenter = (std::log(hi) - 20.723267f) / 2;
    yScale = 2 / (std::log(hi) - yCenter);
  }
  else {
    yCenter = lo;
    yScale = 1;
  }
}

vec3 RangeSpec::normalize(vec3 const &p) const
{
  float x = (p.x() - xCenter) * xScale, z = (p.z() - zCenter) * zScale, y;
  switch (yMode) {
    // The root is taken of the fitted value and rescaled so the edges stay put: 2 maps to 2, while
    // 0.25 is lifted to 1.
    case 1: y = std::cbrt((p.y() - yCenter) * yScale) * 2 / std::cbrt(2.0f); break;
    // The logarithm of 0 is minus infinity, so 0 is pinned to the bottom edge instead.
    case 2: y = p.y() == 0 ? -2.0f : (std::log(p.y()) - yCenter) * yScale; break;
    default: y = (p.y() - yCenter) * yScale; break;
  }
  return vec3(x, y, z);
}

vec3 RangeSpec::map(DrawTraceCmd const &cmd, vec3 const &p) const { return cmd.X(normalize(p)); }

std::optional<LeastSquares> leastSquares(std::vector<DrawTracePlotPt> const &pts)
{
  if (pts.size() < 2) return std::nullopt;
  double n = double(pts.size()), Sx = 0, Sy = 0, Sxy = 0, Sxx = 0;
  for (auto const &p : pts) {
    Sx += p.x;
    Sy += p.y;
    Sxy += double(p.x) * p.y;
    Sxx += double(p.x) * p.x;
  }
  // The points (0, 1) and (1, 3) give a = (3 - 2) / (1 - 0.5) = 2 and b = 2 - 2 * 0.5 = 1.
  double a = (Sxy - Sx * Sy / n) / (Sxx - Sx * Sx / n), b = Sy / n - a * Sx / n;
  // Equal x values make the denominator 0, and the resulting infinity or NaN is caught here, as is
  // a NaN coordinate.
  if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
  return LeastSquares{a, b};
}

std::string regressionText(LeastSquares const &l) { return "y = " + repr_0_3g(l.a) + "x + " + repr_0_3g(l.b); }

RangeSpec autoRange(std::vector<DrawTracePlotPt> const &pts, DrawTraceCmd const &cmd)
{
  return autoRange(std::vector<std::vector<DrawTracePlotPt> const *>{&pts}, cmd);
}

RangeSpec autoRange(std::vector<std::vector<DrawTracePlotPt> const *> const &series, DrawTraceCmd const &cmd)
{
  RangeSpec r;
  r.setOptionsPre(cmd);
  for (auto const *s : series)
    if (s) r.accumPts(*s);
  // The override must follow the points, and finalize must come last because it reads the finished
  // ranges; null series are skipped.
  r.setOptionsPost(cmd);
  r.finalize();
  return r;
}

namespace {

std::vector<DrawTracePlotPt> const &seriesOf(DrawTraceAccum const &acc, uint32_t k, uint32_t i)
{
  // The static empty vector gives callers a valid reference when nothing was recorded under the
  // key.
  static std::vector<DrawTracePlotPt> const none;
  auto it = acc.plotPts.find({k, i});
  return it == acc.plotPts.end() ? none : it->second;
}

vec3 at(DrawTracePlotPt const &p) { return vec3(p.x, p.y, p.z); }

} // namespace

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpLinePlot const *op)
{
  auto const &pts = seriesOf(*this, cmd.opIndex, 0);
  RangeSpec rs = autoRange(pts, cmd);
  float const L = cmd.layer, s = cmd.scale;
  std::vector<vec3> verts;
  verts.reserve(pts.size());
  for (auto const &p : pts) {
    vec3 v = rs.map(cmd, at(p));
    verts.push_back(v);
    // The extent grows rightwards and downwards from the value's position, hence the negated y;
    // non-finite points must not reach it.
    if (std::isfinite(v.x()) && std::isfinite(v.y())) {
      extent.x() = std::max(extent.x(), v.x() - layout.valuePos.x());
      extent.y() = std::max(extent.y(), -(v.y() - layout.valuePos.y()));
    }
  }
  Color c = cmd.tint(seriesColor(cmd));
  addFiniteCurves(dl, verts, {vec3(0, 0, 1), c, assoc_F(cmd.opts, "thickness", 0.04f) * s, L, &glowingTextShader});
  // An export gets the curve alone, without marker, labels or axes.
  if (layout.exportMode) return;

  Color fg = cmd.tint(col(fgPlainCol.cur()));
  // The op's own point is mapped with the range of the series, so the marker sits in the curve's
  // coordinates.
  vec3 P = rs.map(cmd, vec3(op->x, op->y, op->z));
  dl.addCircle(P, vec3(0.05f * s, 0, 0), vec3(0, 0.05f * s, 0), c, L, &glowingTextShader);
  dl.addCircle(P, vec3(0.02f * s, 0, 0), vec3(0, 0.02f * s, 0), fg, L, &glowingTextShader);
  labels.push_back({P + vec3(0.1f, 0, 0), pairText(op->x, op->y), fgPlainCol.cur(), 0, 0.5f, L, {}});

  // This is data point 0, not the box centre: with range_x of [10, 20] it lies at x = -6 before
  // the command's transform.
  vec3 O = rs.map(cmd, vec3(0, 0, 0));
  Color axis = cmd.tint(axisColor());
  if (auto lx = assoc_string_view(cmd.opts, "label_x")) {
    vec3 E = rs.map(cmd, vec3(rs.xRange.y(), 0, 0));
    dl.addLine(O, axis, E, axis, L + 0.1f, &rawColorShader);
    labels.push_back({E, std::string(*lx) + "=" + repr_0_3g(double(rs.xRange.y())), fgPlainCol.cur(), 0, 0.5f, L, {}});
  }
  if (auto ly = assoc_string_view(cmd.opts, "label_y")) {
    vec3 F = rs.map(cmd, vec3(0, rs.yRange.y(), 0));
    dl.addLine(O, axis, F, axis, L + 0.1f, &rawColorShader);
    labels.push_back({F, std::string(*ly) + "=" + repr_0_3g(double(rs.yRange.y())), fgPlainCol.cur(), 0.5f, 1, L, {}});
  }
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpBandPlot const *)
{
  auto const &A = seriesOf(*this, cmd.opIndex, 0), &B = seriesOf(*this, cmd.opIndex, 1);
  // Both boundaries share one range; fitted separately, their distance would no longer show the
  // width of the band.
  RangeSpec rs = autoRange(std::vector<std::vector<DrawTracePlotPt> const *>{&A, &B}, cmd);
  std::vector<std::pair<vec3, vec3>> pairs;
  size_t n = std::min(A.size(), B.size());
  pairs.reserve(n);
  auto finite = [](vec3 const &v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); };
  Color c = cmd.tint(seriesColor(cmd));
  // The band is split where a boundary is not a number.
  auto flush = [&] {
    // A band needs two neighbouring pairs, so a lone finite pair between gaps draws nothing.
    if (pairs.size() >= 2) dl.addBand(pairs, vec3(0, 0, 1), c, cmd.layer, &glowingTextShader);
    pairs.clear();
  };
  for (size_t i = 0; i < n; i++) {
    vec3 a = rs.map(cmd, at(A[i])), b = rs.map(cmd, at(B[i]));
    if (finite(a) && finite(b)) pairs.emplace_back(a, b);
    else flush();
  }
  // Emits the last run, which no gap has closed.
  flush();
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpScatterPlot const *op)
{
  auto const &pts = seriesOf(*this, cmd.opIndex, 0);
  RangeSpec rs = autoRange(pts, cmd);
  float const L = cmd.layer, s = cmd.scale;
  Color c = cmd.tint(seriesColor(cmd));
  Color fg = cmd.tint(col(fgPlainCol.cur()));
  // Higher op indices lie slightly higher: index 3 draws at L + 0.013. The marker at L + 0.05
  // stays above the points for indices below 40.
  for (auto const &p : pts)
    dl.addCircle(rs.map(cmd, at(p)), vec3(0.02f * s, 0, 0), vec3(0, 0.02f * s, 0), c, L + 0.01f + float(cmd.opIndex) * 0.001f,
      &litSolidShader);
  vec3 P = rs.map(cmd, vec3(op->x, op->y, op->z));
  dl.addCircle(P, vec3(0.05f * s, 0, 0), vec3(0, 0.05f * s, 0), c, L + 0.05f, &litSolidShader);
  dl.addCircle(P, vec3(0.02f * s, 0, 0), vec3(0, 0.02f * s, 0), fg, L + 0.051f, &litSolidShader);
  labels.push_back({P + vec3(0.05f, 0, 0), pairText(op->x, op->y), fgPlainCol.cur(), 0, 0.5f, L, {}});

  if (assoc_F(cmd.opts, "regression_line", 0.0f) < 0.5f) return;
  auto fit = leastSquares(pts);
  if (!fit) return;
  double const a = fit->a, b = fit->b;
  float lo = rs.xRange.x(), hi = rs.xRange.y();
  vec3 Q0 = rs.map(cmd, vec3(lo, float(a * lo + b), 0)), Q1 = rs.map(cmd, vec3(hi, float(a * hi + b), 0));
  Color axis = cmd.tint(axisColor());
  dl.addLine(Q0, axis, Q1, axis, L + 0.1f, &rawColorShader);
  ImFont const *font = sheetFont();
  if (!font) return;
  vec3 u = Q1 - Q0;
  if (u.norm() > 0) u.normalize();
  // The text's down direction is u turned clockwise by a quarter: (1, 0) becomes (0, -1), so the
  // equation runs along the line.
  vec3 nrm(u.y(), -u.x(), 0);
  float h = labelSize;
  // The text is anchored where the fitted line crosses x = 0.
  vec3 A = rs.map(cmd, vec3(0, float(b), 0));
  std::string text = regressionText(*fit);
  dl.addText(A - nrm * h / 2, u * h, nrm * h, vec3(0, 0, 1), text, fg, font, 0.5f, 1, L, &glowingTextShader);
}
