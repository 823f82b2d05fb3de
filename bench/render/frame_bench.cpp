// One frame of 10,000 lines and 1,000 solids: the layer's CPU time (draw lists, merging,
// uploads) and the whole frame under llvmpipe, beside a hand-written upload of the same bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <epoxy/gl.h>
#include <imgui.h>

#include "base/config.h"
#include "render/g8.h"
#include "render/gpu_setup.h"

namespace {

// Builds one fixed frame of lines and boxes and times it against a plain upload. scene() makes a
// single Scene on first use, and the benchmarks share it. BM_LayerCpu repeats draw() alone;
// BM_WholeFrame follows each draw() with render(), whose closing teardownRender() pairs with the
// setupRender() that ends draw(). BM_HandWritten needs the scene only for its context and uploads
// arrays it fills itself.
struct Scene {
  GpuHeadlessContext ctx;
  G8Window win;
  std::unique_ptr<G8DrawList> dl;
  G8OffscreenTarget target{1280, 720};
  Scene()
  {
    installDir = PK_INSTALL_TREE;
    ImGui::CreateContext();
    auto &io = ImGui::GetIO();
    io.Fonts->AddFontDefault();
    io.Fonts->Build();
    win.gpuDevice = &ctx;
    dl = std::make_unique<G8DrawList>(win);
  }

  void draw()
  {
    win.cleanupGpuResources();
    dl->clear();
    dl->viewport = {0, 0, 1280, 720};
    dl->setProjView();
    Color c(0.3f, 0.8f, 0.4f, 1);
    for (int i = 0; i < 10000; i++) {
      float a = float(i) * 0.001f;
      dl->addLine(vec3(std::cos(a), std::sin(a), -0.5f), c, vec3(std::cos(a) * 0.5f, std::sin(a) * 0.5f, 0.5f), c, 0, &rawColorShader);
    }
    for (int i = 0; i < 1000; i++) {
      mat4 m = mat4::Identity();
      // Column 3 holds the translation, on a grid 32 wide with a pitch of 0.06: box 999 is in
      // column 7 of row 31, at (-0.58, 0.86, 0).
      m.col(3).head<3>() = vec3(float(i % 32) * 0.06f - 1, float(i / 32) * 0.06f - 1, 0);
      dl->addBox(m, Color(1, 0.5f, 0.2f, 1), vec3(0.02f, 0.02f, 0.02f), 0, &litSolidShader);
    }
    win.setupRender();
  }

  void render()
  {
    target.beginPass({0, 0, 0, 1});
    G8RenderPass pass;
    pass.framebuffer = target.fbo;
    pass.fbWidth = 1280;
    pass.fbHeight = 720;
    pass.displaySize = vec2(1280, 720);
    dl->gpuRender(pass, false);
    win.teardownRender();
  }
};

Scene &scene()
{
  // Never deleted, so the window and context are not torn down during static destruction at exit.
  static Scene *s = new Scene();
  return *s;
}

// Draw lists, merging and uploads: the layer's own CPU time per frame.
void BM_LayerCpu(benchmark::State &state)
{
  auto &s = scene();
  for (auto _ : state) {
    s.draw();
    benchmark::DoNotOptimize(s.dl->commands.size());
  }
  state.counters["commands"] = double(s.dl->commands.size());
}
BENCHMARK(BM_LayerCpu)->Unit(benchmark::kMillisecond);

// The whole frame, finished on llvmpipe.
void BM_WholeFrame(benchmark::State &state)
{
  auto &s = scene();
  for (auto _ : state) {
    s.draw();
    s.render();
    // Returns only once the GL commands are complete, so the rasterising counts towards this
    // iteration and not a later one.
    glFinish();
  }
}
BENCHMARK(BM_WholeFrame)->Unit(benchmark::kMillisecond);

// Reference: the same 40,000 line vertices and 60,000 indices written by a plain loop into one
// vector and uploaded with one call, plus 1,000 model blocks.
void BM_HandWritten(benchmark::State &state)
{
  // Called for its side effect: under a benchmark filter this may be the first to run, and
  // glCreateBuffers() needs a context.
  scene();
  GLuint vb = 0, ib = 0, ub = 0;
  glCreateBuffers(1, &vb);
  glCreateBuffers(1, &ib);
  glCreateBuffers(1, &ub);
  glNamedBufferData(vb, 40000 * 32, nullptr, GL_DYNAMIC_DRAW);
  glNamedBufferData(ib, 60000 * 4, nullptr, GL_DYNAMIC_DRAW);
  glNamedBufferData(ub, 1000 * 256, nullptr, GL_DYNAMIC_DRAW);
  std::vector<float> v(40000 * 8);
  std::vector<uint32_t> idx(60000);
  std::vector<uint8_t> u(1000 * 256);
  for (auto _ : state) {
    for (int i = 0; i < 10000; i++) {
      float a = float(i) * 0.001f;
      float *p = &v[size_t(i) * 32];
      for (int k = 0; k < 4; k++) {
        float s = k < 2 ? 1.0f : 0.5f, off = (k & 1) ? -0.001f : 0.001f;
        p[8 * k + 0] = std::cos(a) * s + off;
        p[8 * k + 1] = std::sin(a) * s;
        p[8 * k + 2] = k < 2 ? -0.5f : 0.5f;
        p[8 * k + 3] = 0.3f;
        p[8 * k + 4] = 0.8f;
        p[8 * k + 5] = 0.4f;
        p[8 * k + 6] = 1;
        p[8 * k + 7] = 0;
      }
      uint32_t n = uint32_t(4 * i);
      uint32_t q[6] = {n, n + 1, n + 2, n + 1, n + 3, n + 2};
      memcpy(&idx[size_t(6 * i)], q, 24);
    }
    for (int i = 0; i < 1000; i++) {
      mat4 m = mat4::Identity();
      m.col(3).head<3>() = vec3(float(i % 32) * 0.06f - 1, float(i / 32) * 0.06f - 1, 0);
      memcpy(&u[size_t(i) * 256], m.data(), 64);
    }
    glNamedBufferSubData(vb, 0, GLsizeiptr(v.size() * 4), v.data());
    glNamedBufferSubData(ib, 0, GLsizeiptr(idx.size() * 4), idx.data());
    glNamedBufferSubData(ub, 0, GLsizeiptr(u.size()), u.data());
    benchmark::ClobberMemory();
  }
  glDeleteBuffers(1, &vb);
  glDeleteBuffers(1, &ib);
  glDeleteBuffers(1, &ub);
}
BENCHMARK(BM_HandWritten)->Unit(benchmark::kMillisecond);

} // namespace
