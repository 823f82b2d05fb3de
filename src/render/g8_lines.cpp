/*
 * Turns dots, one-pixel lines, thick curves and ribbons into triangles on a G8DrawList. Each
 * method fetches its shader's setup, checks the vertex type, makes an index writer, emits vertices
 * in the callback of g8WriteVertices and passes the indices to addCmd. Unsuitable input returns
 * before the index writer exists, so nothing half written is left behind. Widths depend on the
 * list's matrices and viewport, which must therefore be current when a shape is added.
 */
#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>
#include <imgui.h>

#include "render/g8_write.h"

namespace {

// The baked anti-aliased line uvs of the font atlas for a width of k pixels (1..31).
Eigen::Vector4f lineUvs(float pixels)
{
  // The cast drops the fraction before the clamp: 2.9 picks entry 2, 0.4 becomes 0 and then 1, and
  // 50 picks 31.
  int k = std::clamp(int(pixels), 1, 31);
  ImVec4 u = ImGui::GetIO().Fonts->TexUvLines[k];
  return Eigen::Vector4f(u.x, u.y, u.z, u.w);
}

// The world length of one pixel at p; before the first render the viewport in points stands in
// for the framebuffer rectangle.
// (the same rule as sizeForPixels, with proj x view made once per line).
float linePixel(G8DrawList const &dl, mat4 const &pv, vec3 const &p)
{
  std::array<float, 4> fb = dl.viewportFb;
  // viewport is ordered x0, y0, x1, y1 but fb is x0, x1, y0, y1, hence the swapped middle indices.
  if (fb[1] - fb[0] == 0) fb = {float(dl.viewport[0]), float(dl.viewport[2]), float(dl.viewport[1]), float(dl.viewport[3])};
  Eigen::Vector4f c = pv * Eigen::Vector4f(p.x(), p.y(), p.z(), 1);
  // Dividing by c.w() makes the scale depend on depth: twice the w halves X and Y and so doubles
  // the world length returned.
  float X = std::hypot(pv(0, 0), pv(0, 1)) / c.w() * (fb[1] - fb[0]);
  float Y = std::hypot(pv(1, 0), pv(1, 1)) / c.w() * (fb[3] - fb[2]);
  return 1.0f / (0.25f * std::hypot(X, Y));
}

} // namespace

// Emits a square 0.002 world units wide, parallel to the xy plane, so its size on screen follows
// the zoom.
void G8DrawList::addDot(vec3 const &p, Color const &col, float l, G8ShaderGeneric const *shader)
{
  auto &setup = getSetup(shader);
  if (!checkType(setup, "addDot", {G8VT_pcl})) return;
  if (g8HasNan(p)) return;
  G8IdxBlaster ix(setup, 6);
  g8WriteVertices(setup, 4, [&](auto &put, uint32_t n) {
    for (auto [dx, dy] : {std::pair{-0.001f, -0.001f}, {0.001f, -0.001f}, {0.001f, 0.001f}, {-0.001f, 0.001f}})
      put(G8VtxFields{p + vec3(dx, dy, 0), {0, 0, 1}, {0, 0}, col, l});
    ix.tri(n, n + 1, n + 2);
    ix.tri(n, n + 2, n + 3);
  });
  addCmd(ix);
}

void G8DrawList::addLine(vec3 const &p0, Color const &c0, vec3 const &p1, Color const &c1, float l, G8ShaderGeneric const *shader)
{
  auto &setup = getSetup(shader);
  if (!checkType(setup, "addLine", {G8VT_pcl, G8VT_pucl, G8VT_pncl})) return;
  if (g8HasNan(p0) || g8HasNan(p1)) return;
  // A thin quad one pixel wide on screen, facing the viewer, so that the pipeline's triangles show
  // the segment: its four corners at p0 and p1, offset half a pixel to either side.
  vec3 d = p1 - p0;
  vec3 back = g8UnitOrSame((viewInv * Eigen::Vector4f(0, 0, 1, 0)).head<3>());
  vec3 side = d.cross(back);
  // A segment along the view axis has a zero cross product with back, so fixed axes step in. With
  // d = (0,0,2) and back = (0,0,1) the first two products vanish and the third gives (0,2,0).
  if (side.squaredNorm() < 1e-20f) side = d.cross(vec3(0, 0, 1));
  if (side.squaredNorm() < 1e-20f) side = d.cross(vec3(1, 0, 0));
  side = g8UnitOrSame(side);
  mat4 const &pv = projView;
  // Each end gets its own half width, which keeps the line one pixel wide when its ends lie at
  // different depths.
  float h0 = 0.5f * linePixel(*this, pv, p0), h1 = 0.5f * linePixel(*this, pv, p1);
  // A clip w of zero makes linePixel yield zero or NaN; that end then collapses to its point and
  // no NaN reaches the vertices.
  if (!std::isfinite(h0) || h0 <= 0) h0 = 0;
  if (!std::isfinite(h1) || h1 <= 0) h1 = 0;
  vec2 const white = g8WhiteUv();
  G8IdxBlaster ix(setup, 6);
  g8WriteVertices(setup, 4, [&](auto &put, uint32_t n) {
    put(G8VtxFields{p0 + h0 * side, {0, 0, 1}, white, c0, l});
    put(G8VtxFields{p0 - h0 * side, {0, 0, 1}, white, c0, l});
    put(G8VtxFields{p1 + h1 * side, {0, 0, 1}, white, c1, l});
    put(G8VtxFields{p1 - h1 * side, {0, 0, 1}, white, c1, l});
    ix.quad(n, n + 1, n + 2, n + 3);
  });
  addCmd(ix);
}

void G8DrawList::addThickCurve(std::vector<vec3> const &points, vec3 facing, Color const &col, float thickness, float l,
  G8ShaderGeneric const *shader)
{
  size_t N = points.size();
  if (N < 2) return;
  auto &setup = getSetup(shader);
  if (!checkType(setup, "addThickCurve (width>0)", {G8VT_pucl, G8VT_pcl})) return;
  float h = thickness / 2;
  // The fourth component 0 makes this a direction, so the translation in viewInv has no effect.
  if (facing == vec3(0, 0, 0)) facing = (viewInv * Eigen::Vector4f(0, 0, 1, 0)).head<3>();
  vec2 uvPlus(0, 0), uvMinus(0, 0);
  if (setup.vertexType == G8VT_pucl) {
    // One width in pixels, measured at the middle point, serves the whole curve; for N = 2 that is
    // points[1].
    auto u = lineUvs(pixelSize(points[N / 2], thickness));
    uvPlus = vec2(u[0], u[1]);
    uvMinus = vec2(u[2], u[3]);
  }
  auto dirOf = [&](size_t i) { return g8UnitOrSame(points[i + 1] - points[i]); };
  auto sideOf = [&](vec3 const &v) { return g8UnitOrSame(v.cross(facing)); };
  G8IdxBlaster ix(setup, 18 * N);
  // Upper bounds: a segment adds at most three pairs and three quads, which is 6 vertices and 18
  // indices. Three points need at most 14 vertices of the 24 asked for.
  g8WriteVertices(setup, 6 * N + 6, [&](auto &put, uint32_t base) {
    uint32_t next = base;
    auto pair = [&](vec3 const &p, vec3 const &s) {
      put(G8VtxFields{p + h * s, {0, 0, 1}, uvPlus, col, l});
      put(G8VtxFields{p - h * s, {0, 0, 1}, uvMinus, col, l});
      uint32_t c = next;
      next += 2;
      return c;
    };
    vec3 s = sideOf(dirOf(0));
    uint32_t c = pair(points[0], s);
    for (size_t i = 1; i < N; i++) {
      vec3 prev = dirOf(i >= 2 ? i - 2 : 0), cur = dirOf(i - 1);
      // Below 0.75, a turn of more than about 41 degrees, the strip breaks: two pairs at the same
      // point, one with the old side and one with the new, are joined by a quad that fills the
      // corner. A right angle (dot 0) breaks, a 30 degree turn (0.87) does not.
      if (prev.dot(cur) < 0.75f) {
        uint32_t a = pair(points[i - 1], s);
        ix.quad(c, c + 1, a, a + 1);
        s = sideOf(cur);
        uint32_t b = pair(points[i - 1], s);
        ix.quad(a, a + 1, b, b + 1);
        c = b;
      } else {
        s = sideOf(prev + cur);
      }
      uint32_t d = pair(points[i], s);
      ix.quad(c, c + 1, d, d + 1);
      c = d;
    }
  });
  addCmd(ix);
}

void G8DrawList::addBand(std::vector<std::pair<vec3, vec3>> const &pairs, vec3 const &, Color const &col, float l,
  G8ShaderGeneric const *shader)
{
  auto &setup = getSetup(shader);
  if (!checkType(setup, "addBand", {G8VT_pucl})) return;
  if (pairs.empty()) return;
  G8IdxBlaster ix(setup, 6 * pairs.size());
  g8WriteVertices(setup, 2 * pairs.size(), [&](auto &put, uint32_t base) {
    for (size_t i = 0; i < pairs.size(); i++) {
      auto const &[a, b] = pairs[i];
      auto u = lineUvs(pixelSize(a, (a - b).norm()));
      put(G8VtxFields{a, {0, 0, 1}, vec2(u[0], u[1]), col, l});
      put(G8VtxFields{b, {0, 0, 1}, vec2(u[2], u[3]), col, l});
      if (i > 0) {
        // Pair i starts at base + 2i, so i = 1 joins vertices 0, 1, 2 and 3 after base. A single
        // pair writes vertices but no triangles.
        uint32_t m = base + uint32_t(2 * i);
        ix.quad(m - 2, m - 1, m, m + 1);
      }
    }
  });
  addCmd(ix);
}
