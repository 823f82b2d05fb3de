// Tuning: a dial turned by Shift and the horizontal wheel on a 200-cell sheet showing 8 runs (the
// pure sheet at 8 seeds, every seed drawn) of 1,000 steps, to the first frame showing every run
// re-simulated, beside the queue's own time for the same 8 runs and a plain loop computing them; and
// the frame's own CPU work for a particle search view of 64 evaluated particles.
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "compiler/compiled_sheet.h"
#include "render/g8_buffers.h"
#include "search/particle_search.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"
#include "support/tmp_dir.h"
#include "support/ui_frame.h"
#include "ui/cell_look.h"
#include "ui/input_keys.h"
#include "ui/sheet_ui.h"
#include "ui/view_cell.h"

namespace {

using Clock = std::chrono::steady_clock;
double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr int W = 1728, H = 968, SEEDS = 8;

// k = 0.5~1 and 199 cells reading it and each other, 10 x 20, over 1,000 steps.
std::string dialSheet()
{
  std::string s = "# Plenvik2\n\n#pos -10 10\ndt = 0.01\n\n#pos -10 8\ntick_count = 1000\n\n#pos 0 2\nk = 0.5~1\n";
  for (int i = 0; i < 199; i++) {
    int col = i % 10, row = i / 10;
    s += "\n#pos " + std::to_string(col * 6) + " " + std::to_string(-row * 1.5) + "\n";
    s += "c" + std::to_string(i) + " = " + (i == 0 ? std::string("k * sin(time) + 0.1 * random()") : "c" + std::to_string(i - 1) + " * 0.9 + k") + "\n";
  }
  return s;
}

struct Scene {
  UiFrameRig rig{W, H};
  TmpDir dir;
  std::shared_ptr<SheetUi> ui;

  explicit Scene(std::string const &text, vec3 look, float zoom)
  {
    simulateStartup();
    std::string file = dir.write("bench.pk", text);
    ui = std::make_shared<SheetUi>(rig.win);
    ui->loadDocument({file});
    ui->data.view.cursorPos = look;
    ui->data.view.zoomScale = zoom;
    ui->data.view.playbackRate = 0;
  }
  // Frames until every wanted run is simulated for the sheet's parameters and shown.
  bool settled() const
  {
    if (!ui->model.activeTrace || ui->model.activeTrace->compiled != ui->model.sheet->compiled) return false;
    if (ui->model.rerunSet->traceObsolete(*ui->model.activeTrace)) return false;
    for (int i = 0; i < SEEDS; i++) {
      auto t = ui->model.rerunSet->pureSheet->getTraceBySeed(i, 1e30);
      if (!t || ui->model.rerunSet->traceObsolete(*t)) return false;
    }
    return true;
  }
  // Our own work of one frame: the window's frame without rendering and reading back.
  void ownFrame()
  {
    ImGui::SetCurrentContext(rig.imgui);
    ui->prepareDraw();
    rig.win.cleanupGpuResources();
    ImGui::GetIO().DisplaySize = ImVec2(float(W), float(H));
    ImGui::NewFrame();
    ui->initGlobalDo();
    ui->drawBackground();
    ui->drawMainUi();
    ImGui::EndFrame();
    rig.win.setupRender();
    // What the render pass does first: buffers no frame drew for a while go (without it every
    // turn's sparkline buffers would stay).
    evictGpuBuffers(rig.win);
    rig.win.teardownRender();
    rig.win.frameCount += 1;
    ui->execGlobalDoPost();
  }
  void frame(bool render)
  {
    if (render) rig.frame(*ui);
    else ownFrame();
  }
  int framesUntilSettled(bool render = true)
  {
    int n = 0;
    for (; n < 5000; n++) {
      frame(render);
      if (settled()) return n + 1;
      simulatePollWait([&] { return rerunsPending.load() == 0 || settled(); });
    }
    return n;
  }
};

Scene &dialScene()
{
  static Scene *s = [] {
    auto *sc = new Scene(dialSheet(), vec3(27, -13, 0), 3);
    sc->ui->model.rerunSet->numSeeds = SEEDS;
    sc->ui->data.view.showAllSeeds = true;
    sc->framesUntilSettled();
    sc->rig.frame(*sc->ui);
    sc->rig.frame(*sc->ui);
    return sc;
  }();
  return *s;
}

// Shift and the horizontal wheel over k's dial, alternately one notch each way, to the first frame
// showing all 8 runs re-simulated; wall time, and the processor time of every thread (the workers'
// too) as CPU. Rendered: the window's whole frames on llvmpipe (read back); own work: the same frames
// without rendering. traces_live and arena_mb: the traces and arena bytes alive at the end, which
// stay the same however many turns ran; bufs_built: the cells' sample buffers built per turn.
void dialTurn(benchmark::State &state, bool render)
{
  auto &s = dialScene();
  auto &ui = *s.ui;
  unsigned p = ui.model.sheet->cellParams.at(ui.model.sheet->getCell("k")).at(0);
  auto &io = ImGui::GetIO();
  vec2 at = ui.drawList.projectToScreen(ui.data.cache.paramAnchors.at(p));
  io.MousePos = ImVec2(at.x(), at.y());
  s.rig.frame(ui);
  s.rig.frame(ui);
  if (ui.data.view.pickItem != PickItem{PICK_DIAL, p}) {
    state.SkipWithError("the pointer is not over the dial");
    return;
  }
  float H = 1;
  double frames = 0, firstFrame = 0;
  uint64_t const builtBefore = ui.data.cache.traceBufBuilds;
  for (auto _ : state) {
    float before = ui.model.sheet->params.valueByParam(p)(0, 0);
    io.KeyShift = true;
    io.MouseWheelH = H;
    auto t0 = Clock::now();
    s.frame(render);
    firstFrame += secs(t0, Clock::now());
    io.MouseWheelH = 0;
    io.KeyShift = false;
    frames += 1 + s.framesUntilSettled(render);
    glFinish();
    state.SetIterationTime(secs(t0, Clock::now()));
    if (ui.model.sheet->params.valueByParam(p)(0, 0) == before) state.SkipWithError("the wheel did not change the parameter");
    H = -H;
  }
  state.counters["frames"] = frames / double(state.iterations());
  state.counters["traces_live"] = double(Trace::tracker().live.load());
  state.counters["arena_mb"] = double(trackChunkBytes.live.load()) / 1e6;
  state.counters["first_frame_ms"] = 1000 * firstFrame / double(state.iterations());
  state.counters["bufs_built"] = double(ui.data.cache.traceBufBuilds - builtBefore) / double(state.iterations());
}
void BM_DialTurnToFrame(benchmark::State &state) { dialTurn(state, true); }
void BM_DialTurnToFrameOwnWork(benchmark::State &state) { dialTurn(state, false); }
BENCHMARK(BM_DialTurnToFrameOwnWork)->Unit(benchmark::kMillisecond)->UseManualTime()->MeasureProcessCPUTime();
BENCHMARK(BM_DialTurnToFrame)->Unit(benchmark::kMillisecond)->UseManualTime();

// The reference for the two above: the same 8 runs of the 200 cells computed by a plain loop over the
// same steps (a per-lane generator for random(), sinf for sin), into a trace of 8 x 1,000 x 200 floats
// made before timing; processor time as CPU.
void BM_DialTurnHandLoop(benchmark::State &state)
{
  constexpr int kCells = 200, kSteps = 1000;
  std::vector<float> trace(size_t(SEEDS) * kSteps * kCells);
  float k = 0.75f;
  for (auto _ : state) {
    k = k == 0.75f ? 0.76f : 0.75f;
    for (int lane = 0; lane < SEEDS; lane++) {
      uint64_t rng = 0x9e3779b97f4a7c15ull * uint64_t(lane + 1);
      float *run = trace.data() + size_t(lane) * kSteps * kCells;
      for (int s = 0; s < kSteps; s++) {
        float *v = run + size_t(s) * kCells;
        float const time = 0.01f * float(s);
        uint64_t z = (rng += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        float const r = float((z ^ (z >> 31)) >> 40) * 0x1p-24f;
        v[0] = k * sinf(time) + 0.1f * r;
        for (int i = 1; i < kCells; i++) v[i] = v[i - 1] * 0.9f + k;
      }
    }
    benchmark::DoNotOptimize(trace.data());
    benchmark::ClobberMemory();
  }
  state.counters["cell_steps"] = double(SEEDS) * kSteps * kCells;
}
BENCHMARK(BM_DialTurnHandLoop)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A frame of the same scene in which nothing changed (the window's whole frame on llvmpipe), wall.
void BM_DialSceneFrame(benchmark::State &state)
{
  auto &s = dialScene();
  for (auto _ : state) {
    auto t0 = Clock::now();
    s.rig.frame(*s.ui);
    glFinish();
    state.SetIterationTime(secs(t0, Clock::now()));
  }
}
BENCHMARK(BM_DialSceneFrame)->Unit(benchmark::kMillisecond)->UseManualTime();

// The queue's own time for the same 8 runs: the value set directly, the re-run set asked to update,
// until every seed's trace is back; no frames. Wall time, and the processor time of every thread as CPU.
void BM_DialRunsOnTheQueue(benchmark::State &state)
{
  auto &s = dialScene();
  auto &ui = *s.ui;
  unsigned p = ui.model.sheet->cellParams.at(ui.model.sheet->getCell("k")).at(0);
  float v = 0.5f;
  for (auto _ : state) {
    v = v == 0.5f ? 0.52f : 0.5f;
    auto t0 = Clock::now();
    ui.model.sheet->setParamValue(p, Eigen::MatrixXf::Constant(1, 1, v));
    ui.model.rerunSet->update();
    simulatePollWait([&] { return rerunsPending.load() == 0; });
    state.SetIterationTime(secs(t0, Clock::now()));
    state.PauseTiming();
    s.framesUntilSettled();
    state.ResumeTiming();
  }
  // The width of the batch each seed's run came from: 8 when the 8 runs ran as one batch.
  int narrowest = 8;
  for (int i = 0; i < SEEDS; i++)
    if (auto t = ui.model.rerunSet->pureSheet->getTraceBySeed(i, 1e30)) narrowest = std::min(narrowest, int(t->batchWidth));
  state.counters["batch_width"] = narrowest;
}
BENCHMARK(BM_DialRunsOnTheQueue)->Unit(benchmark::kMillisecond)->UseManualTime()->MeasureProcessCPUTime();

// A particle search of 64 particles over two parameters, run until a generation is evaluated.
Scene &searchScene()
{
  static Scene *s = [] {
    auto *sc = new Scene("# Plenvik2\n\n#pos -10 10\ndt = 0.01\n\n#pos -10 8\ntick_count = 20\n\n#pos 0 0\na = 0.5~1\n\n#pos 0 -1\n"
                         "b = -0.5~1\n\n#pos 0 -2\ncost = (a - 0.3) * (a - 0.3) + (b + 0.1) * (b + 0.1)\n\n#pos 0 -4\n"
                         "s = minimize.particle(cost, a, b){populationTarget=64}\n",
      vec3(2.5f, -6, 0), 0.5f);
    sc->framesUntilSettled();
    std::shared_ptr<ParticleSearchState> st;
    for (auto &[k, state] : ParticleSearchState::registry().stateCacheBySpec)
      if (state && state->compiledSheet == sc->ui->model.sheet->compiled) st = state;
    if (st) {
      st->start();
      for (int i = 0; i < 2000 && st->generationCount < 3; i++) sc->framesUntilSettled();
      st->stop();
      for (int i = 0; i < 200 && st->generationsInFlight > 0; i++) sc->framesUntilSettled();
    }
    return sc;
  }();
  return *s;
}

// Our CPU for the search cell's drawing in one frame: the view's geometry, texts and pick list.
void BM_ParticleSearchView(benchmark::State &state)
{
  auto &s = searchScene();
  auto &ui = *s.ui;
  unsigned c = ui.model.sheet->getCell("s");
  std::shared_ptr<ParticleSearchState> st;
  for (auto &[k, sp] : ParticleSearchState::registry().stateCacheBySpec)
    if (sp && sp->compiledSheet == ui.model.sheet->compiled) st = sp;
  auto gen = st ? st->currentGeneration() : nullptr;
  size_t evaluated = 0;
  if (gen)
    for (auto const &pt : *gen) evaluated += pt.evaluated;
  if (evaluated < 64) {
    state.SkipWithError(("only " + std::to_string(evaluated) + " evaluated particles").c_str());
    return;
  }
  ImGui::SetCurrentContext(s.rig.imgui);
  for (auto _ : state) {
    // The frame's start, outside the measurement: the list and the window's staging buffers empty.
    state.PauseTiming();
    ui.prepareDraw();
    s.rig.win.cleanupGpuResources();
    state.ResumeTiming();
    ImGui::NewFrame();
    SheetLayoutGlobal global = getLayoutGlobal(ui.data.view);
    auto const &p = ui.model.sheet->cellPos.at(c);
    SheetLayoutCell layout = getLayoutCell(ui.data.view, global, c, vec3(p.x(), p.y(), 0), ui.model.sheet->cellSize.at(c));
    CellFrameLook const frame = cellFrameLook(ui.model, ui.data, ui.model.activeTrace.get(), global, ui.drawList);
    CellLook const look = cellLook(frame, ui.model, ui.data, c);
    drawCell(look, ui.drawList, layout, ui.cellParamsDrawer());
    CellCanvas canvas{ui.win, ui.data.cache, ui.data.acts, ui.drawList};
    drawCellData(ui.model, look, canvas, layout);
    ImGui::EndFrame();
    benchmark::DoNotOptimize(ui.drawList.commands.size());
  }
  state.counters["particles"] = double(evaluated);
  state.counters["commands"] = double(ui.drawList.commands.size());
}
BENCHMARK(BM_ParticleSearchView)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
