/*
 * Turns the geometric records of a drawing value into draw list primitives, with one drawOpFinal
 * overload per record type. The overloads share a pattern: read the record's raw floats, send
 * positions through cmd.X and directions through cmd.R, tint the command's colour, then add
 * curves, quads or solids. Splines and arrows first pass through splineSamples and arrowSides,
 * which do plain geometry and touch no draw list. The epicycles overload also reads plotPts, so
 * the series of its op index must be collected before it runs; without them its arrows and circles
 * still appear, but no trails.
 */
#include "ui/view_shape.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <optional>

#include <unsupported/Eigen/Splines>

#include "base/graph_colors.h"
#include "base/repr.h"
#include "runtime/assoc.h"
#include "ui/layout_sheet.h"
#include "ui/util_view.h"
#include "ui/view_draw_trace.h"
#include "ui/view_plot.h"

namespace {

bool finite(vec3 const &v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

vec3 v3(float const *p) { return vec3(p[0], p[1], p[2]); }

// The columns of a 2- or 3-row matrix as points (z 0 for 2 rows); empty for any other shape.
std::vector<vec3> columnsOf(DrawMatView const &m)
{
  std::vector<vec3> out;
  if (!m.data || (m.rows != 2 && m.rows != 3) || m.cols <= 0) return out;
  out.reserve(size_t(m.cols));
  for (int64_t j = 0; j < m.cols; j++) {
    // Points are stored column after column, so point j starts at j * rows: with 3 rows, point 2
    // is floats 6, 7 and 8.
    float const *c = m.data + j * m.rows;
    out.emplace_back(c[0], c[1], m.rows == 3 ? c[2] : 0.0f);
  }
  return out;
}

// The first n components of v in brackets; n may be at most 3, the size of v.
std::string vectorText(vec3 const &v, int n)
{
  std::string s = "[";
  for (int i = 0; i < n; i++) {
    if (i) s += ", ";
    s += repr_0_3g(double(v[i]));
  }
  return s + "]";
}

Color dimTrace() { return ColorPair::uiLight ? Color(0.25f, 0.25f, 0.25f, 0.1882353f) : Color(1, 1, 1, 0.1882353f); }
Color circleCol() { return ColorPair::uiLight ? Color(0.25f, 0.25f, 0.25f, 0.2f) : Color(1, 1, 1, 0.2f); }

} // namespace

std::vector<vec3> splineSamples(DrawMatView const &m)
{
  std::vector<vec3> out;
  // Unlike columnsOf, 2-row matrices are refused here, because the fit below is fixed at three
  // dimensions.
  if (!m.data || m.rows != 3 || m.cols < 2) return out;
  std::vector<vec3> pts;
  for (int64_t j = 0; j < m.cols; j++) {
    vec3 p = v3(m.data + 3 * j);
    if (!finite(p)) return out;
    // A repeated point has no chord: it would make the parameters repeat and the fit singular.
    if (pts.empty() || (p - pts.back()).squaredNorm() > 0) pts.push_back(p);
  }
  // Counted after repeats are dropped: A, A, B leaves two points and gives a straight line, while
  // A, A, A leaves one and draws nothing.
  if (pts.size() < 2) return out;
  using Spline3 = Eigen::Spline<float, 3>;
  Eigen::Matrix<float, 3, Eigen::Dynamic> P(3, Eigen::Index(pts.size()));
  for (size_t j = 0; j < pts.size(); j++) P.col(Eigen::Index(j)) = pts[j];
  Spline3::KnotVectorType params;
  // Chord lengths give each point a parameter in proportion to the distance travelled, running
  // from 0 to 1, so unevenly spaced points do not bunch the curve up.
  Eigen::ChordLengths(P, params);
  // An interpolating spline needs at least degree + 1 points: 2 points give degree 1, 3 give
  // degree 2, and 4 or more give degree 3.
  Eigen::DenseIndex degree = std::min<Eigen::DenseIndex>(3, Eigen::DenseIndex(pts.size()) - 1);
  Spline3 spline = Eigen::SplineFitting<Spline3>::Interpolate(P, degree, params);
  out.reserve(65);
  for (int i = 0; i <= 64; i++) {
    vec3 p = spline(float(i) / 64.0f);
    // One bad sample discards the whole curve, so callers get either all 65 points or none.
    if (!finite(p)) return {};
    out.push_back(p);
  }
  return out;
}

bool arrowSides(vec3 const &D, vec3 &side1, vec3 &side2)
{
  // D x z vanishes when D runs along z, so y takes over: D = (0, 0, 1) gives e1 = (-1, 0, 0).
  vec3 e1 = D.cross(vec3(0, 0, 1));
  if (e1.squaredNorm() < 1e-6f) e1 = D.cross(vec3(0, 1, 0));
  // Written as a negated >= so that a NaN direction is refused as well as one that is too short.
  if (!(e1.squaredNorm() >= 1e-6f)) return false;
  e1.normalize();
  vec3 e2 = D.cross(e1);
  if (e2.norm() > 0) e2.normalize();
  float len = D.norm();
  // The head size grows with the arrow and stops at 0.3: length 0.5 gives 0.2, and length 1 or
  // more gives 0.3. The two branches meet at length 1, so there is no jump.
  float sigma = 0.2f * len < 0.2f ? 0.2f * len + 0.1f : 0.3f;
  side1 = e1 * sigma;
  side2 = e2 * sigma;
  return true;
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpLine const *op)
{
  std::vector<vec3> pts{cmd.X(v3(op->p0)), cmd.X(v3(op->p1))};
  addFiniteCurves(dl, pts, {vec3(0, 0, 0), cmd.tint(cmd.getColor()), assoc_F(cmd.opts, "thickness", 0.05f) * cmd.scale, 0,
    &glowingTextShader});
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpLines const *op)
{
  std::vector<vec3> pts = columnsOf(op->pts);
  if (pts.empty()) return;
  for (auto &p : pts) p = cmd.X(p);
  Color lineCol = cmd.tint(cmd.getColor());
  float const s = cmd.scale, L = cmd.layer;
  // Kept optional because the plain line and the two passes of the label's callback each fall back
  // to a different default.
  auto thickness = assoc_F(cmd.opts, "thickness");
  addFiniteCurves(dl, pts, {vec3(0, 0, 1), lineCol, thickness.value_or(0.05f) * s, L, &glowingTextShader});
  auto label = assoc_string_view(cmd.opts, "label");
  // The label is anchored at the last point, so a polyline ending in a non-finite point is drawn
  // without one.
  if (!label || !finite(pts.back())) return;
  int const n = int(op->pts.rows);
  // The label shows the last column as stored, before the transform, so its numbers are the
  // record's own and not sheet positions.
  float const *lc = op->pts.data + (op->pts.cols - 1) * op->pts.rows;
  vec3 last(lc[0], lc[1], n == 3 ? lc[2] : 0.0f);
  // The callback outlives this call, so it copies the points and styles and keeps just the address
  // of the draw list, which must still exist when the callback runs.
  G8DrawList *list = &dl;
  labels.push_back({pts.back() + vec3(0.02f, 0, 0), std::string(*label) + "=" + vectorText(last, n),
    {lineCol.x(), lineCol.y(), lineCol.z(), lineCol.w()}, 0, 0.5f, L, [list, pts, lineCol, s, L, thickness] {
      // A background-coloured pass goes below the line's layer and a coloured one above it. With
      // default thickness the mask is wider, 0.12 against 0.1, which leaves a rim around the line;
      // a given thickness applies to both.
      addFiniteCurves(*list, pts, {vec3(0, 0, 0), col(bgPlainCol), s * thickness.value_or(0.12f), L - 0.05f, &maskShader});
      addFiniteCurves(*list, pts, {vec3(0, 0, 0), lineCol, s * thickness.value_or(0.1f), L + 0.05f, &glowingTextShader});
    }});
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpSpline const *op)
{
  std::vector<vec3> pts = splineSamples(op->controlPoints);
  if (pts.empty()) return;
  // The samples are transformed, not the control points, so chord lengths are measured in the
  // record's own coordinates.
  for (auto &p : pts) p = cmd.X(p);
  addFiniteCurves(dl, pts, {vec3(0, 0, 1), cmd.tint(cmd.getColor()), assoc_F(cmd.opts, "thickness", 0.05f) * cmd.scale, cmd.layer,
    &glowingTextShader});
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpArrow const *op)
{
  vec3 D = cmd.R(v3(op->dir)), e1, e2;
  vec3 base = cmd.X(v3(op->origin));
  // The side vectors come from the transformed direction, so the head is sized by the arrow's
  // length on the sheet. A direction too short to have sides draws nothing.
  if (!finite(D) || !finite(base) || !arrowSides(D, e1, e2)) return;
  dl.addArrow(base, D, e1, e2, cmd.tint(cmd.getColor()), cmd.layer, &litSolidShader);
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpArcArrow const *op)
{
  float const s = cmd.scale, L = cmd.layer, r = op->radius;
  // The basis holds three vectors in a row: angle 0 points along a, a quarter turn points along b,
  // and n is the normal used to light the head.
  vec3 a = v3(op->basis), b = v3(op->basis + 3), n = v3(op->basis + 6);
  vec3 C = cmd.X(v3(op->center)), A = cmd.R(a), B = cmd.R(b), N = cmd.R(n);
  float w = s * assoc_F(cmd.opts, "thickness", 0.1f);
  float th0 = op->arcFrom, th1 = op->arcTo;
  // The angle from the tip back to the base of the head, signed against the direction of travel.
  // An arc from 0 to 1 gives -0.15; a short one from 0 to 0.1 gives -0.09, so the head does not
  // reach back past the start.
  float delta = std::clamp(0.9f * (th0 - th1), -0.15f, 0.15f);
  if (!std::isfinite(delta) || !finite(C)) return;
  Color col = cmd.tint(cmd.getColor());
  // The band stops three quarters of the way back into the head, at 1 - 0.1125 = 0.8875 for an arc
  // from 0 to 1, so it neither pokes out at the tip nor leaves a gap. The radii are held at 0 or
  // more for very wide bands.
  dl.addAnnulus(C, A, B, std::max(r * (1 + w * s / 2), 0.0f), std::max(r * (1 - w * s / 2), 0.0f), th0, th1 + 0.75f * delta, col, L,
    &litSolidShader);
  auto dir = [&](float th) { return cmd.R(std::cos(th) * a + std::sin(th) * b); };
  vec3 T = C + r * dir(th1);
  // The base corners lie 1.25 w either side of the radius: with w = 0.1 they are at 1.125 r and
  // 0.875 r.
  vec3 E1 = C + r * (1 + 1.25f * w) * dir(th1 + delta), E2 = C + r * (1 - 1.25f * w) * dir(th1 + delta);
  dl.addTriangle(T, N, col, E1, N, col, E2, N, col, L, &litSolidShader);
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpDisk const *op)
{
  float r = op->radius;
  dl.addCircle(cmd.X(v3(op->center)), cmd.R(vec3(r, 0, 0)), cmd.R(vec3(0, r, 0)), cmd.tint(cmd.getColor()), cmd.layer, &glowingTextShader);
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpRect const *op)
{
  vec3 c = v3(op->center), x = v3(op->xdir), y = v3(op->ydir);
  Color col = cmd.tint(cmd.getColor());
  // xdir and ydir are half extents, so the full width is twice xdir. The corners go row by row,
  // not around the outline, which is the order addQuad is given elsewhere too.
  dl.addQuad(cmd.X(c - x - y), col, cmd.X(c + x - y), col, cmd.X(c - x + y), col, cmd.X(c + x + y), col, cmd.layer, &litSolidShader);
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpTube const *op)
{
  std::vector<vec3> pts;
  // columnsOf also accepts 2 rows, so the check here keeps flat point lists from being drawn as
  // tubes.
  if (op->pts.rows == 3) pts = columnsOf(op->pts);
  if (pts.size() < 2) return;
  Color col = cmd.tint(cmd.getColor());
  for (size_t i = 1; i < pts.size(); i++) {
    vec3 p0 = cmd.X(pts[i - 1]), p1 = cmd.X(pts[i]);
    // A bad point removes the segments that touch it; the rest of the tube is still drawn.
    if (!finite(p0) || !finite(p1)) continue;
    dl.addNoodle(p0, col, p1, col, tubeUp, op->radius, cmd.layer, &glowingTextShader);
  }
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpText const *op)
{
  ImFont const *font = sheetFont();
  if (!font) return;
  float h = op->size;
  vec3 p = cmd.X(v3(op->pos));
  if (!finite(p)) return;
  dl.addText(p, cmd.R(vec3(h, 0, 0)), cmd.R(vec3(0, -h, 0)), cmd.R(vec3(0, 0, 1)), std::string(op->text.sv()), cmd.tint(cmd.getColor()),
    font, 0, 0, 0, &glowingTextShader);
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpSolid const *op)
{
  std::string name(op->filename.sv());
  // A name starting with '/' is taken as absolute; any other is joined to the record's directory,
  // so "/a" and "b.stl" become "/a/b.stl".
  std::string path = !name.empty() && name[0] == '/' ? name : std::string(op->dirname.sv()) + "/" + name;
  dl.addSolid(path, *cmd.xform, cmd.tint(cmd.getColor()), cmd.layer);
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpSphere const *op)
{
  float r = op->radius;
  dl.addSphere(cmd.X(v3(op->center)), cmd.R(vec3(r, 0, 0)), cmd.R(vec3(0, r, 0)), cmd.R(vec3(0, 0, r)), cmd.tint(cmd.getColor()),
    cmd.layer, &litSolidShader);
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpAxisArrows const *) { dl.addArrowTriple(*cmd.xform, cmd.layer, &litSolidShader); }

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpEpicycles const *op)
{
  uint32_t const k = cmd.opIndex;
  int64_t const n = op->pts.data ? op->pts.n : 0;
  float const s = cmd.scale, L = cmd.layer;
  // The plotted points of term i, looked up by op index and term. The shared empty vector lets a
  // missing series be returned by reference.
  auto seriesOf = [&](int64_t i) -> std::vector<DrawTracePlotPt> const & {
    static std::vector<DrawTracePlotPt> const none;
    auto it = plotPts.find({k, uint32_t(i)});
    return it == plotPts.end() ? none : it->second;
  };
  float f = 1;
  if (n >= 1) {
    // The scale makes the largest coordinate of the last series 2: x from -4 to 3 and y from -1 to
    // 5 give g = 5 and f = 0.4. An empty, zero or non-finite range keeps f at 1.
    RangeSpec rs = autoRange(seriesOf(n - 1), cmd);
    float g = std::max({std::abs(rs.xRange.x()), std::abs(rs.xRange.y()), std::abs(rs.yRange.x()), std::abs(rs.yRange.y())});
    if (g > 0 && std::isfinite(g)) f = 2 / g;
  }
  auto place = [&](std::complex<float> z) { return cmd.X(vec3(z.real() * f, z.imag() * f, 0)); };
  std::optional<Color> rgba = cmd.rgbaOption();
  Color c = cmd.tint(rgba.value_or(col(goodGraphColor(k))));
  auto thickness = assoc_F(cmd.opts, "thickness");
  for (int64_t i = n - 1; i >= 0; i--) {
    std::vector<vec3> pts;
    for (auto const &p : seriesOf(i)) pts.push_back(place({p.x, p.y}));
    bool tip = i == n - 1;
    addFiniteCurves(dl, pts, {vec3(0, 0, 1), tip ? c : cmd.tint(dimTrace()), s * thickness.value_or(tip ? 0.04f : 0.0f), 0,
      &glowingTextShader});
  }

  vec3 const origin = cmd.X(vec3(0, 0, 0));
  // The arrows' half width: about 3 pixels, capped at 0.025, so they stay thin when zoomed in.
  float v = std::min(0.025f, dl.sizeForPixels(origin, 3));
  if (!std::isfinite(v)) v = 0.025f;
  vec3 E = origin;
  std::complex<float> S = 0;
  std::vector<std::pair<std::complex<float>, float>> circles;
  for (int64_t i = 0; i < n; i++) {
    std::complex<float> t = op->pts.data[i] * f;
    // Each circle is recorded before its term is added, so it is centred where the arrow starts.
    // Scaled terms 1.2 and 0.4i give radius 1.2 at 0, then radius 0.4 at 1.2, and a tip at 1.2 +
    // 0.4i.
    circles.emplace_back(S, std::abs(t));
    S += t;
    vec3 J = cmd.X(vec3(S.real(), S.imag(), 0));
    vec3 d = J - E;
    float len = d.norm();
    // A zero-length term keeps its zero vector, which avoids dividing 0 by 0.
    vec3 u = len > 0 ? vec3(d / len) : d;
    // The head takes 5 v but at most three quarters of the arrow: with v = 0.025, length 1 has a
    // head of 0.125 and length 0.1 one of 0.075.
    float q = std::min(0.75f * len, 5 * v);
    vec3 o(-v * u.y(), v * u.x(), 0);
    Color ac = cmd.tint(rgba.value_or(col(goodGraphColor(uint64_t(i) + 16 + k))));
    // Later terms get slightly higher layers, so overlapping arrows have a fixed order.
    float layer = L + 0.2f + float(i) * 0.001f;
    if (finite(J) && finite(E)) {
      dl.addQuad(E + o, ac, E - o, ac, J - u * q + o, ac, J - u * q - o, ac, layer, &rawColorShader);
      dl.addTriangle(J, ac, J - u * q + 2 * o, ac, J - u * q - 2 * o, ac, layer, &rawColorShader);
    }
    E = J;
  }
  vec3 P = n >= 1 ? cmd.X(vec3(S.real(), S.imag(), 0)) : origin;
  if (finite(P)) {
    dl.addCircle(P, vec3(0.05f * s, 0, 0), vec3(0, 0.05f * s, 0), c, L, &glowingTextShader);
    dl.addCircle(P, vec3(0.02f * s, 0, 0), vec3(0, 0.02f * s, 0), cmd.tint(col(fgPlainCol.cur())), L, &glowingTextShader);
  }
  Color cc = cmd.tint(circleCol());
  for (auto const &[Z, rho] : circles) {
    if (!std::isfinite(rho) || !std::isfinite(Z.real()) || !std::isfinite(Z.imag())) continue;
    // Segments grow with the radius: 0.5 gives 20, raised to 32; 2 gives 80; from 3.2 up it is
    // 128. The cap at 1e6 keeps the conversion to int in range.
    int m = std::clamp(int(std::trunc(40 * std::min(rho, 1e6f))), 32, 128);
    for (int j = 0; j < m; j++) {
      float a0 = 2 * float(M_PI) * float(j) / float(m), a1 = 2 * float(M_PI) * float(j + 1) / float(m);
      vec3 p0 = cmd.X(vec3(Z.real() + rho * std::cos(a0), Z.imag() + rho * std::sin(a0), 0));
      vec3 p1 = cmd.X(vec3(Z.real() + rho * std::cos(a1), Z.imag() + rho * std::sin(a1), 0));
      dl.addLine(p0, cc, p1, cc, L - 0.001f, &rawColorShader);
    }
  }
}
