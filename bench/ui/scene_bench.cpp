// MuJoCo scenes in the sheet window, our own CPU time per frame (draw lists and uploads, nothing
// rendered): the humanoid's scene at a cursor that moves over 200 simulated steps, beside a
// hand-written loop writing the same vertices into the same buffers; the mug's cached textured
// mesh; and the whole sheet-window frame of a sheet simulating the humanoid while scrubbing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <imgui.h>
#include <mujoco/mujoco.h>

#include "compiler/compiled_sheet.h"
#include "env/mujoco_api.h"
#include "render/g8_write.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"
#include "support/tmp_dir.h"
#include "support/ui_frame.h"
#include "ui/frame_cache.h"
#include "ui/sheet_ui.h"
#include "ui/view_draw_trace.h"
#include "ui/view_mujoco.h"

namespace {

constexpr int W = 1728, H = 968, STEPS = 200;
std::string const samples = "/usr/share/mujoco/model/";

// A model stepped STEPS times (10 ms each), one abstract scene per step.
struct SteppedScenes {
  mjModel *model = nullptr;
  mjData *data = nullptr;
  std::vector<std::unique_ptr<mjvScene>> scenes;

  explicit SteppedScenes(std::string const &path)
  {
    char err[1000] = "";
    model = mj_loadXML(path.c_str(), nullptr, err, sizeof err);
    if (!model) return;
    data = mj_makeData(model);
    mjvOption opt;
    mjvCamera cam;
    mjv_defaultOption(&opt);
    mjv_defaultCamera(&cam);
    for (int s = 0; s < STEPS; s++) {
      while (data->time < 0.01 * (s + 1)) mj_step(model, data);
      auto scn = std::make_unique<mjvScene>();
      mjv_defaultScene(scn.get());
      mjv_makeScene(model, scn.get(), 1000);
      mjv_updateScene(model, data, &opt, nullptr, &cam, mjCAT_ALL, scn.get());
      scenes.push_back(std::move(scn));
    }
  }
};

SteppedScenes &humanoid()
{
  static auto *s = new SteppedScenes(samples + "humanoid/humanoid.xml");
  return *s;
}

SteppedScenes &mug()
{
  static auto *s = new SteppedScenes(samples + "mug/mug.xml");
  return *s;
}

struct Rig {
  UiFrameRig rig{W, H};
  G8DrawList list{rig.win};
  FrameCache cache;
  mat4 place = mat4::Identity();

  Rig()
  {
    list.viewport = {0, 0, W, H};
    list.eyepos = vec3(0, -4, 2.5f);
    list.lookat = vec3(0, 0, 0.8f);
    list.up = vec3(0, 0, 1);
    list.fov = 0.7f;
    list.zNear = 0.1f;
    list.zFar = 50;
  }
  // The start of a frame, and its uploads at the end (what the window does around the drawing).
  void begin()
  {
    rig.win.cleanupGpuResources();
    list.clear();
    list.setProjView();
  }
  void end()
  {
    rig.win.setupRender();
    rig.win.teardownRender();
    rig.win.frameCount += 1;
  }
  // Bytes the kept buffers (pair 1) of the solid shaders uploaded in the last frame.
  uint64_t keptUploads() const
  {
    uint64_t n = 0;
    for (G8ShaderGeneric const *s : std::vector<G8ShaderGeneric const *>{&litSolidShader, &litTexSolidShader}) {
      auto const &sw = rig.win.perShader.at(size_t(s->index));
      if (sw.vtxGpuBufs.size() > 1) n += sw.vtxGpuBufs[1].lastUploadBytes + sw.idxGpuBufs[1].lastUploadBytes;
    }
    return n;
  }
};

Rig &rig()
{
  static auto *r = new Rig();
  return *r;
}

// One scene's frame at a cursor moving one step per frame.
void sceneFrames(benchmark::State &state, SteppedScenes &sc)
{
  auto &r = rig();
  int step = 0;
  uint64_t kept = 0;
  // A first frame makes what is cached; the frames measured make nothing anew.
  DrawOpMujocoScene op;
  op.model = sc.model;
  op.modelSerial = 7001 + uint64_t(&sc == &mug());
  op.scene = sc.scenes[0].get();
  DrawTraceCmd cmd{&r.place, &r.place, 0, 1, 0, nullptr, &op};
  r.begin();
  drawMjScene(&r.cache, r.list, cmd, op);
  r.end();
  MjUploads before = r.cache.mjUploads;
  for (auto _ : state) {
    step = (step + 1) % STEPS;
    op.scene = sc.scenes[size_t(step)].get();
    r.begin();
    drawMjScene(&r.cache, r.list, cmd, op);
    r.end();
    kept += r.keptUploads();
  }
  glFinish();
  state.counters["geoms"] = double(sc.scenes[0]->ngeom);
  state.counters["meshes_made"] = double(r.cache.mjUploads.meshes - before.meshes);
  state.counters["textures_made"] = double(r.cache.mjUploads.textures - before.textures);
  state.counters["kept_upload_bytes"] = double(kept);
}

void BM_HumanoidScene(benchmark::State &state) { sceneFrames(state, humanoid()); }
BENCHMARK(BM_HumanoidScene)->Unit(benchmark::kMillisecond);

void BM_MugScene(benchmark::State &state) { sceneFrames(state, mug()); }
BENCHMARK(BM_MugScene)->Unit(benchmark::kMillisecond);

// Reference: the humanoid's geoms written by a plain loop straight into the same buffers: the
// floor's 32 squares and each sphere's 128 quads under their model matrices, each capsule through
// the layer's capsule, no classification or ordering.
void BM_HumanoidHandLoop(benchmark::State &state)
{
  auto &r = rig();
  auto &sc = humanoid();
  int step = 0;
  for (auto _ : state) {
    step = (step + 1) % STEPS;
    mjvScene const &scn = *sc.scenes[size_t(step)];
    r.begin();
    for (int i = 0; i < scn.ngeom; i++) {
      mjvGeom const &g = scn.geoms[i];
      mat4 M = mjGeomMatrix(r.place, g);
      Color c(g.rgba[0], g.rgba[1], g.rgba[2], g.rgba[3]);
      if (g.type == mjGEOM_CAPSULE) {
        r.list.addCapsule(M, c, vec3(g.size[0], g.size[1], g.size[2]), 0, &litSolidShader);
        continue;
      }
      if (g.type != mjGEOM_PLANE && g.type != mjGEOM_SPHERE) continue;
      ModelUniforms mu;
      mu.model = M;
      auto guard = r.list.withModelUniforms(mu, &litSolidShader);
      auto &setup = r.list.getSetup(&litSolidShader);
      bool plane = g.type == mjGEOM_PLANE;
      size_t quads = plane ? 32 : 128;
      G8IdxBlaster ix(setup, 6 * quads);
      G8VtxBlaster<G8Vtx_pncl> w(setup, 4 * quads);
      uint32_t k = w.base();
      auto put = [&](vec3 p, vec3 n) { w(g8MakeVertex<G8Vtx_pncl>(G8VtxFields{p, n, {0, 0}, c, 0})); };
      if (plane) {
        c.w() *= 0.3f;
        for (int N = -4; N <= 3; N++)
          for (int J = -4; J <= 3; J++) {
            if ((N + J) % 2) continue;
            float x0 = float(N) / 4, x1 = x0 + 0.25f, y0 = float(J) / 4, y1 = y0 + 0.25f;
            vec3 n(0, 0, 1);
            put(vec3(x0, y0, 0), n), put(vec3(x0, y1, 0), n), put(vec3(x1, y0, 0), n), put(vec3(x1, y1, 0), n);
            ix.quad(k, k + 1, k + 2, k + 3);
            k += 4;
          }
      }
      else {
        float rad = g.size[0], a = float(M_PI) / 8;
        auto v = [&](int i, int j) {
          return vec3(rad * std::sin(float(i) * a) * std::sin(float(j) * a), rad * std::cos(float(i) * a) * std::sin(float(j) * a),
            rad * std::cos(float(j) * a));
        };
        for (int i = 0; i < 16; i++)
          for (int j = 0; j < 8; j++) {
            for (vec3 p : {v(i, j), v(i + 1, j), v(i, j + 1), v(i + 1, j + 1)}) put(p, p);
            ix.quad(k, k + 1, k + 2, k + 3);
            k += 4;
          }
      }
      r.list.addCmd(ix);
    }
    r.end();
  }
  glFinish();
}
BENCHMARK(BM_HumanoidHandLoop)->Unit(benchmark::kMillisecond);

// The sheet window's own work per frame (recalculation, layout, draw lists, uploads) for a sheet
// simulating the humanoid over 200 steps, its scene cell in view, while the cursor moves.
void BM_RobotSheetScrub(benchmark::State &state)
{
  static UiFrameRig *frameRig = new UiFrameRig(W, H);
  static TmpDir *dir = new TmpDir();
  static std::shared_ptr<SheetUi> ui;
  if (!ui) {
    simulateStartup();
    std::string file = dir->write("robot.pk", "# Plenvik2\n#pos 0 0\nrobot = api.mujoco(){model=\"" + samples +
                                                 "humanoid/humanoid.xml\"}\n#pos 0 -2\nrobot.render.scene = drawop()\n"
                                                 "#pos 40 0\ndt = 0.01\n#pos 40 -1\ntick_count = 200\n");
    ui = std::make_shared<SheetUi>(frameRig->win);
    ui->loadDocument({file});
    ui->data.view.cursorPos = vec3(2.5f, -3.5f, 0);
    ui->data.view.zoomScale = 0.8f;
    for (int i = 0; i < 2000; i++) {
      frameRig->frame(*ui);
      if (ui->model.activeTrace && ui->model.activeTrace->compiled == ui->model.sheet->compiled && ui->model.activeTrace->size() > 0) break;
      simulatePollWait([&] { return rerunsPending.load() == 0; });
    }
    for (int i = 0; i < 5; i++) frameRig->frame(*ui);
  }
  auto &rg = *frameRig;
  MjUploads before = ui->data.cache.mjUploads;
  for (auto _ : state) {
    ui->data.view.visCursIndex = (ui->data.view.visCursIndex + 1) % 200;
    ImGui::SetCurrentContext(rg.imgui);
    ui->prepareDraw();
    rg.win.cleanupGpuResources();
    ImGui::NewFrame();
    ui->initGlobalDo();
    ui->drawBackground();
    ui->drawMainUi();
    ImGui::EndFrame();
    rg.win.setupRender();
    rg.win.teardownRender();
    rg.win.frameCount += 1;
    ui->execGlobalDoPost();
  }
  glFinish();
  state.counters["steps"] = double(ui->model.activeTrace ? ui->model.activeTrace->size() : 0);
  state.counters["meshes_made"] = double(ui->data.cache.mjUploads.meshes - before.meshes);
}
BENCHMARK(BM_RobotSheetScrub)->Unit(benchmark::kMillisecond);

} // namespace
