// The trace shader's pixels: a known ramp drawn on one sparkline quad lies, column by column, within
// one pixel of where the value mapping puts it (computed by numpy from the step and value axes).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "render/g8.h"
#include "support/python.h"
#include "support/ui_frame.h"
#include "ui/ui_state.h"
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

TEST(TraceShader, ARampLiesOnItsPixelsWithinOnePixel)
{
  UiFrameRig rig(480, 320);
  UiState view;
  G8DrawList list(rig.win);
  list.viewport = {0, 0, 480, 320};
  list.eyepos = vec3(2.5f, 0, 8);
  list.lookat = vec3(2.5f, 0, 0);
  list.up = vec3(0, 1, 0);
  list.fov = 0.6f;
  list.zNear = 1;
  list.zFar = 100;
  list.setProjView();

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
    TraceVisBuilder b(view, S);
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

} // namespace
