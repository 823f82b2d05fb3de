// The trace shader alone under llvmpipe: one sparkline quad of about 640 x 280 pixels over 1,000
// steps holding 1, 16 or 88 random walks (the sheet window's seeds shown at once), drawn and
// finished; beside it the same quad drawn by a plain solid shader, the floor of filling it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <epoxy/gl.h>

#include "render/g8.h"
#include "support/ui_frame.h"
#include "ui/trace_samples.h"
#include "ui/ui_state.h"
#include "ui/value_look.h"
#include "ui/view_trace.h"

namespace {

constexpr int W = 800, H = 400, STEPS = 1000;

UiFrameRig &rig()
{
  static UiFrameRig r(W, H);
  return r;
}

void camera(G8DrawList &list)
{
  list.clear();
  list.viewport = {0, 0, W, H};
  list.eyepos = vec3(2.5f, 0, 5);
  list.lookat = vec3(2.5f, 0, 0);
  list.up = vec3(0, 1, 0);
  list.fov = 0.6f;
  list.zNear = 1;
  list.zFar = 100;
  list.setProjView();
}

vec3 const P(0, 0, 0), X(5, 0, 0), Y(0, 1, 0);

// `walks` random walks of STEPS steps from 0, scaled into the range 1 by their largest size.
GpuBufferResources walkBuffers(int walks)
{
  UiState view;
  TraceVisBuilder b(valueLook(view), STEPS);
  auto at = b.addVisInfo(uint32_t(walks), TraceVisSeries, 1, 1, 1);
  uint64_t x = 0x9E3779B97F4A7C15u;
  float top = 1e-6f;
  std::vector<float> v(size_t(walks), 0.0f);
  for (int t = 0; t < STEPS; t++)
    for (int r = 0; r < walks; r++) {
      x = x * 6364136223846793005u + 1442695040888963407u;
      v[size_t(r)] += 0.1f * (float(x >> 40) / float(1u << 24) - 0.5f);
      at.p[size_t(t) * at.stride + size_t(r)] = v[size_t(r)];
      top = std::max(top, std::abs(v[size_t(r)]));
    }
  for (int t = 0; t < STEPS; t++)
    for (int r = 0; r < walks; r++) at.p[size_t(t) * at.stride + size_t(r)] /= top;
  GpuBufferResources res;
  b.finish(res);
  return res;
}

void BM_SparklineRecords(benchmark::State &state)
{
  auto &r = rig();
  r.win.cleanupGpuResources();
  GpuBufferResources res = walkBuffers(int(state.range(0)));
  G8DrawList list(r.win);
  TraceUniforms u;
  u.vmax = 1;
  u.vmin = -1;
  u.vscale = 1;
  u.nSteps = STEPS;
  auto draw = [&] {
    camera(list);
    {
      auto g0 = list.withTraceVisInfo(res.buffers[0], &traceShader);
      auto g1 = list.withTraceData(res.buffers[1], &traceShader);
      auto g2 = list.withTraceUniforms(u, &traceShader);
      list.addQuad(P - 1.05f * Y, vec2(0, -1.05f), P + X - 1.05f * Y, vec2(STEPS - 1, -1.05f), P + 1.05f * Y, vec2(0, 1.05f),
        P + X + 1.05f * Y, vec2(STEPS - 1, 1.05f), 0, &traceShader);
    }
    r.render(list);
    glFinish();
  };
  draw(); // llvmpipe compiles the shader at its first draw
  for (auto _ : state) draw();
  res.destroy();
  state.counters["records"] = double(state.range(0));
}
BENCHMARK(BM_SparklineRecords)->Arg(1)->Arg(16)->Arg(88)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Reference: the same quad in one colour.
void BM_SolidQuad(benchmark::State &state)
{
  auto &r = rig();
  G8DrawList list(r.win);
  Color c(1, 0.8f, 0.6f, 0.5f);
  for (auto _ : state) {
    camera(list);
    list.addQuad(P - 1.05f * Y, c, P + X - 1.05f * Y, c, P + 1.05f * Y, c, P + X + 1.05f * Y, c, 0, &litSolidShader);
    r.render(list);
    glFinish();
  }
}
BENCHMARK(BM_SolidQuad)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
