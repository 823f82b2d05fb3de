// The trace shader's pixels: a known ramp drawn on one sparkline quad lies, column by column, within
// one pixel of where the value mapping puts it (computed by numpy from the step and value axes); and
// many series drawn at once light the pixels a direct computation of every series' coverage lights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <vector>

#include "render/g8.h"
#include "support/python.h"
#include "support/ui_frame.h"
#include "ui/trace_samples.h"
#include "ui/ui_state.h"
#include "ui/value_look.h"
#include "ui/view_trace.h"

namespace {

// Pixel rows centre of the lit pixels in column x between rows y0 and y1, or NaN when none.
float litCentre(UiFrameRig const &rig, int x, int y0, int y1)
{
  double sum = 0, n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, rig.win.height); y++) {
    auto p = rig.px(x, y);
    double w = p[2] / 255.0; // the first series colour is red above all
    if (p[2] > 40) {
      sum += w * (y + 0.5);
      n += w;
    }
  }
  return n > 0 ? float(sum / n) : NAN;
}

char const *oracle = R"(
import sys, numpy as np
vals = [float(x) for x in sys.stdin.read().split()]
xl, xr, yc, yt, begin, end, rng = vals[:7]
samples = np.array(vals[7:])
cols = np.arange(int(np.ceil(xl)) + 2, int(np.floor(xr)) - 2)
# The quad's first texture coordinate runs from begin at its left edge to end at its right edge; the
# second is the value in units of the range, 1 on the top edge (yt) and 0 on the centre line (yc).
u = begin + (cols + 0.5 - xl) / (xr - xl) * (end - begin)
value = np.interp(u, np.arange(len(samples)), samples)
y = yc - value / rng * (yc - yt)
for c, yy in zip(cols, y):
    print(c, "%.4f" % yy)
)";

// A sparkline camera: the quad's plane faces the eye, so its texture coordinates are affine in pixels.
void sparklineCamera(G8DrawList &list)
{
  list.clear();
  list.viewport = {0, 0, 480, 320};
  list.eyepos = vec3(2.5f, 0, 8);
  list.lookat = vec3(2.5f, 0, 0);
  list.up = vec3(0, 1, 0);
  list.fov = 0.6f;
  list.zNear = 1;
  list.zFar = 100;
  list.setProjView();
}

TEST(TraceShader, ARampLiesOnItsPixelsWithinOnePixel)
{
  UiFrameRig rig(480, 320);
  UiState view;
  G8DrawList list(rig.win);
  sparklineCamera(list);

  // A rise over 8 steps, a flat top, a fall: samples in units of the range 2.
  std::vector<float> ramp;
  for (int t = 0; t <= 8; t++) ramp.push_back(-1.8f + 0.45f * float(t));
  for (int t = 0; t < 4; t++) ramp.push_back(1.8f);
  for (int t = 1; t <= 6; t++) ramp.push_back(1.8f - 0.5f * float(t));
  int const S = int(ramp.size());
  float const range = 2;

  struct Case {
    int begin, end; // the visible steps
  } cases[] = {{0, S - 1}, {4, 14}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.begin);
    rig.win.cleanupGpuResources();
    list.clear();
    list.setProjView();
    TraceVisBuilder b(valueLook(view), S);
    auto rows = b.addVisInfo(1, TraceVisSeries, 1, 1, 1);
    for (int t = 0; t < S; t++) rows.p[size_t(t) * rows.stride] = ramp[size_t(t)];
    GpuBufferResources res;
    b.finish(res);
    ASSERT_TRUE(res.buffers[0] && res.buffers[1]);

    vec3 const P(0, 0, 0), X(5, 0, 0), Y(0, 1, 0);
    TraceUniforms u;
    u.vmax = range;
    u.vmin = -range;
    u.vscale = range;
    u.nSteps = uint32_t(S);
    {
      auto g0 = list.withTraceVisInfo(res.buffers[0], &traceShader);
      auto g1 = list.withTraceData(res.buffers[1], &traceShader);
      auto g2 = list.withTraceUniforms(u, &traceShader);
      float bu = float(c.begin), eu = float(c.end);
      list.addQuad(P - 1.05f * Y, vec2(bu, -1.05f), P + X - 1.05f * Y, vec2(eu, -1.05f), P + 1.05f * Y, vec2(bu, 1.05f),
        P + X + 1.05f * Y, vec2(eu, 1.05f), 0, &traceShader);
    }
    rig.render(list);
    rig.dump("ramp");

    vec2 left = list.projectToScreen(P), right = list.projectToScreen(P + X), top = list.projectToScreen(P + Y);
    std::ostringstream in;
    in << left.x() << " " << right.x() << " " << left.y() << " " << top.y() << " " << c.begin << " " << c.end << " " << range;
    for (float v : ramp) in << " " << v;
    std::istringstream out(runPython(oracle, "", in.str()));
    int col, checked = 0, off = 0;
    float want;
    float halfHeight = left.y() - top.y();
    while (out >> col >> want) {
      float got = litCentre(rig, col, int(top.y() - 0.1f * halfHeight), int(left.y() + 1.1f * halfHeight));
      checked++;
      if (!(std::abs(got - want) <= 1.0f) && off++ < 5) ADD_FAILURE() << "column " << col << ": lit at " << got << ", expected " << want;
    }
    EXPECT_GT(checked, 150);
    EXPECT_EQ(off, 0);
    res.destroy();
  }
}

// Coverage of series row r at texture coordinates (u, v), du and dv per pixel, computed directly over
// every sample the band or segment reads; samples are column x R + row, k steps per column.
double seriesCoverage(std::vector<float> const &s, size_t R, size_t r, int nc, double k, double u, double v, double du, double dv,
  double vscale, double w)
{
  if (nc <= 0 || u < -0.5 * du || u > double(nc - 1) * k + 0.5 * du) return 0;
  auto val = [&](int c) { return double(s[size_t(c) * R + r]) / vscale; };
  double d;
  if (du > k) {
    int c0 = std::clamp(int(std::floor((u - 0.5 * du) / k)), 0, nc - 1);
    int c1 = std::clamp(int(std::ceil((u + 0.5 * du) / k)), 0, nc - 1);
    int step = std::max(1, (c1 - c0) / 8);
    double lo = 1e30, hi = -1e30;
    for (int c = c0; c <= c1; c += step) {
      lo = std::min(lo, val(c));
      hi = std::max(hi, val(c));
    }
    d = (v < lo ? lo - v : v > hi ? v - hi : 0.0) / dv;
  }
  else {
    double fc = std::clamp(u / k, 0.0, double(nc - 1));
    int c0 = int(std::floor(fc)), c1 = std::min(c0 + 1, nc - 1);
    double v0 = val(c0), v1 = val(c1);
    double y = v0 + (v1 - v0) * (fc - c0);
    double slope = c1 > c0 ? (v1 - v0) / k * du / dv : 0.0;
    d = std::abs(v - y) / dv / std::sqrt(1 + slope * slope);
  }
  return std::clamp(w + 0.5 - d, 0.0, 1.0);
}

// Series on one quad, each pixel checked against the direct computation: lit where the series
// together cover at least 0.35 of it, black where none covers any of it, near either u or v. A
// series the shader wrongly passes over (a spike within a block of columns, a jump across a block
// boundary under the pixel, a short trace) leaves a pixel black that must be lit.
TEST(TraceShader, ManySeriesLightThePixelsTheirCoverageGives)
{
  UiFrameRig rig(480, 320);
  UiState view;
  G8DrawList list(rig.win);
  // Row r of `rows` at step t, in units of the range 1.
  using Fill = std::function<float(int r, int t)>;
  // Flat lines spread over the range, except the few rows a case gives its own shape.
  auto flat = [](int r, int rows) { return -0.9f + 1.8f * float(r) / float(std::max(rows - 1, 1)); };
  struct Case {
    char const *name;
    int steps, rows;
    float begin, end, width; // visible steps and the quad's width in world units
    int64_t stepStride;
    Fill fill;
  } cases[] = {
    {"spikes within and across blocks of 16", 1000, 32, 0, 999, 5, 1,
      [&](int r, int t) {
        if (r == 3) return t == 300 ? 0.8f : -0.5f;                      // one column inside a block
        if (r == 7) return t == 511 || t == 512 ? 0.9f : -0.3f;          // the columns either side of a boundary
        if (r == 11) return t >= 700 && t < 704 ? -0.95f : 0.6f;         // a dip over a few columns
        if (r == 12) return 0.05f * float(t % 37) - 0.9f;                // a saw, every pixel's band differs
        return flat(r, 32);
      }},
    {"close series and crossing waves", 1000, 24, 100, 600, 5, 1,
      [&](int r, int t) {
        if (r < 12) return 0.02f * float(r) - 0.1f;
        return 0.8f * std::sin(0.013f * float(t) * float(r - 11));
      }},
    {"blocks of 256 columns", 20000, 8, 0, 19999, 5, 1,
      [&](int r, int t) {
        if (r == 0) return t >= 7777 && t < 7790 ? 0.9f : -0.8f;
        if (r == 1) return t >= 10230 && t < 10250 ? -0.9f : 0.7f;       // across a boundary of 256
        return flat(r, 8) * std::cos(0.0003f * float(t));
      }},
    {"wider than two blocks of 256 under a pixel", 200000, 4, 0, 199999, 5, 1,
      [&](int r, int t) { return r == 0 ? (t % 5000 < 300 ? 0.9f : -0.9f) : flat(r, 4); }},
    {"a subsampled trace", 5000, 10, 0, 4999, 5, 4,
      [&](int r, int t) { return r == 2 ? (t >= 2400 && t < 2410 ? 0.9f : 0.1f) : flat(r, 10); }},
    {"a trace shorter than a block", 12, 9, 0, 11, 0.12f, 1,
      [&](int r, int t) { return r == 1 && t == 6 ? 0.9f : flat(r, 9); }},
    {"series within a few pixels", 1000, 10, 0, 999, 5, 1,
      [&](int r, int t) { return 0.3f + 0.004f * float(r) + (r == 4 && t == 400 ? 0.5f : 0.0f); }},
    {"near series only in the last of several words", 1000, 40, 0, 999, 5, 1,
      [&](int r, int t) { return r < 32 ? -0.9f + 0.01f * float(r) : 0.5f + 0.05f * float(r - 32) + 0.1f * std::sin(0.01f * float(t)); }},
    {"few series", 1000, 5, 0, 999, 5, 1,
      [&](int r, int t) { return r == 1 ? (t == 300 || t == 511 ? 0.9f : -0.2f) : flat(r, 5); }},
    {"one column", 1, 8, -130, 270, 5, 1, [&](int r, int) { return flat(r, 8); }},
    {"segments between columns", 40, 6, 0, 39, 5, 1,
      [&](int r, int t) { return r == 0 ? (t == 20 ? 0.9f : -0.9f) : flat(r, 6) + 0.04f * float(t % 3); }},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    rig.win.cleanupGpuResources();
    sparklineCamera(list);
    TraceVisBuilder b(valueLook(view), c.steps, c.stepStride);
    auto at = b.addVisInfo(uint32_t(c.rows), TraceVisSeries, 1, 1, 1);
    for (auto &info : b.infos) info.color = 0; // all red
    for (int64_t col = 0; col < b.columns; col++)
      for (int r = 0; r < c.rows; r++) at.p[size_t(col) * at.stride + size_t(r)] = c.fill(r, int(col * c.stepStride));
    std::vector<float> samples = b.packedSamples();
    GpuBufferResources res;
    b.finish(res);
    ASSERT_TRUE(res.buffers[0] && res.buffers[1]);

    vec3 const P(2.5f - 0.5f * c.width, 0, 0), X(c.width, 0, 0), Y(0, 1, 0);
    TraceUniforms u;
    u.vmax = 1;
    u.vmin = -1;
    u.vscale = 1;
    u.nSteps = uint32_t(c.steps);
    u.sampleStride = c.stepStride > 1 ? uint32_t(c.stepStride) : 0;
    {
      auto g0 = list.withTraceVisInfo(res.buffers[0], &traceShader);
      auto g1 = list.withTraceData(res.buffers[1], &traceShader);
      auto g2 = list.withTraceUniforms(u, &traceShader);
      list.addQuad(P - 1.05f * Y, vec2(c.begin, -1.05f), P + X - 1.05f * Y, vec2(c.end, -1.05f), P + 1.05f * Y, vec2(c.begin, 1.05f),
        P + X + 1.05f * Y, vec2(c.end, 1.05f), 0, &traceShader);
    }
    rig.render(list);
    rig.dump("series");

    vec2 left = list.projectToScreen(P), right = list.projectToScreen(P + X), top = list.projectToScreen(P + Y);
    double const xl = left.x(), xr = right.x(), yc = left.y(), yt = top.y();
    double const du = (c.end - c.begin) / (xr - xl), dv = 1 / (yc - yt), w = 0.75;
    auto alphaAt = [&](double uu, double vv) {
      double keep = 1;
      for (int r = 0; r < c.rows; r++)
        keep *= 1 - seriesCoverage(samples, size_t(c.rows), size_t(r), int(b.columns), double(c.stepStride), uu, vv, du, dv, 1, w);
      return 1 - keep;
    };
    int lit = 0, dark = 0, wrong = 0;
    for (int y = int(yt - 1.1 * (yc - yt)); y < int(yc + 1.1 * (yc - yt)); y++)
      for (int x = int(std::floor(xl)) - 2; x < int(std::ceil(xr)) + 2; x++) {
        if (x < 0 || y < 0 || x >= rig.win.width || y >= rig.win.height || x + 0.5 < xl || x + 0.5 > xr) continue;
        double uu = c.begin + (x + 0.5 - xl) * du, vv = (yc - (y + 0.5)) * dv;
        if (std::abs(vv) > 1.04) continue;
        double lo = 2, hi = -1;
        for (double eu : {-0.03, 0.0, 0.03})
          for (double ev : {-0.03, 0.0, 0.03}) {
            double a = alphaAt(uu + eu * du, vv + ev * dv);
            lo = std::min(lo, a);
            hi = std::max(hi, a);
          }
        auto p = rig.px(x, y);
        int m = std::max({p[0], p[1], p[2]});
        bool bad = false;
        if (lo >= 0.35) {
          lit++;
          bad = m < 60;
        }
        else if (hi == 0) {
          dark++;
          bad = m > 2;
        }
        if (bad && wrong++ < 8)
          ADD_FAILURE() << "pixel " << x << ", " << y << " (step " << uu << ", value " << vv << "): drawn " << p[2] << " " << p[1] << " "
                        << p[0] << ", coverage " << lo << "-" << hi;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(lit, 0);
    EXPECT_GT(dark, 100);
    res.destroy();
  }
}

} // namespace
