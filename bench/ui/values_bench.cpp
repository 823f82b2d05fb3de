// Values over time in the sheet window, under llvmpipe: a frame while the cursor moves over 1,000
// visible cells with sparklines (no buffer rebuilt), the sample buffers of 1,000 scalar cells over
// 10,000 steps, and one drawing cell with 10,000 plot points; each beside a hand-written loop over
// the drawing layer (or over the trace's bytes) doing the same work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <imgui.h>

#include "compiler/compiled_sheet.h"
#include "runtime/cell_vals.h"
#include "ui/draw_info.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"
#include "support/tmp_dir.h"
#include "support/ui_frame.h"
#include "ui/sheet_ui.h"
#include "ui/trace_samples.h"
#include "ui/value_look.h"
#include "ui/view_draw_trace.h"
#include "ui/view_sheet.h"
#include "ui/view_trace.h"

namespace {

constexpr int W = 1728, H = 968, COLS = 25, ROWS = 40;

// ROWS x COLS scalar cells over `steps` steps, or one line plot.
std::string gridSheet(int steps)
{
  std::string s = "# Plenvik2\n\n#pos -10 10\ndt = 0.01\n\n#pos -10 8\ntick_count = " + std::to_string(steps) + "\n";
  for (int i = 0; i < ROWS * COLS; i++) {
    int col = i % COLS, row = i / COLS;
    s += "\n#pos " + std::to_string(col * 6) + " " + std::to_string(-row * 1.5) + "\n";
    s += "c" + std::to_string(i) + " = sin(time * " + std::to_string(1 + i % 7) + ") * " + std::to_string(1 + i % 5) + "\n";
  }
  return s;
}

struct Scene {
  UiFrameRig rig{W, H};
  TmpDir dir;
  std::shared_ptr<SheetUi> ui;

  Scene(std::string const &text, vec3 look, float zoom)
  {
    static bool started = (simulateStartup(), true);
    (void)started;
    std::string file = dir.write("bench.pk", text);
    ui = std::make_shared<SheetUi>(rig.win);
    ui->loadDocument({file});
    ui->data.view.cursorPos = look;
    ui->data.view.zoomScale = zoom;
    for (int i = 0; i < 2000; i++) {
      rig.frame(*ui);
      if (ui->model.activeTrace && ui->model.activeTrace->compiled == ui->model.sheet->compiled && ui->model.activeTrace->size() > 0) break;
      simulatePollWait([&] { return rerunsPending.load() == 0; });
    }
    // The ranges settle and every visible cell's buffers are built.
    for (int i = 0; i < 20; i++) rig.frame(*ui);
  }

  void ownWork()
  {
    ImGui::SetCurrentContext(rig.imgui);
    ui->prepareDraw();
    rig.win.cleanupGpuResources();
    ImGui::NewFrame();
    ui->initGlobalDo();
    ui->drawBackground();
    ui->drawMainUi();
    ImGui::EndFrame();
    rig.win.setupRender();
    rig.win.teardownRender();
    rig.win.frameCount += 1;
    ui->execGlobalDoPost();
  }
};

Scene &grid()
{
  static Scene *s = new Scene(gridSheet(1000), vec3(72, -30, 0), 5);
  return *s;
}

void scrub(Scene &s) { s.ui->data.view.visCursIndex = (s.ui->data.view.visCursIndex + 7) % 1000; }

// A frame while the cursor moves: recalculation, layout, draw lists, uploads and llvmpipe's drawing
// (its threads' time counts: process CPU time).
void BM_ScrubFrame(benchmark::State &state)
{
  auto &s = grid();
  uint64_t before = s.ui->data.cache.traceBufBuilds;
  for (auto _ : state) {
    scrub(s);
    s.rig.frame(*s.ui);
    glFinish();
  }
  state.counters["visible_cells"] = double(s.ui->data.view.visibleCells.size());
  state.counters["rebuilt"] = double(s.ui->data.cache.traceBufBuilds - before);
}
BENCHMARK(BM_ScrubFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Our own work of that frame, without the GPU's drawing.
void BM_ScrubOwnWork(benchmark::State &state)
{
  auto &s = grid();
  uint64_t before = s.ui->data.cache.traceBufBuilds;
  for (auto _ : state) {
    scrub(s);
    s.ownWork();
  }
  glFinish();
  state.counters["rebuilt"] = double(s.ui->data.cache.traceBufBuilds - before);
}
BENCHMARK(BM_ScrubOwnWork)->Unit(benchmark::kMillisecond);

// Reference: per cell the same sparkline quad with its bindings and uniforms, three ticks with
// labels, the value label and the cursor line, written by a plain loop over the drawing layer
// (all cells sharing one pair of buffers), uploaded and rendered.
void BM_ScrubHandLoop(benchmark::State &state)
{
  auto &s = grid();
  auto &ui = *s.ui;
  auto &sheet = *ui.model.sheet;
  G8DrawList dl(s.rig.win);
  std::vector<float> samples(1001, 0.5f);
  TraceVisInfo info{0, 0, 0, 1, 1, 1, 1, 0};
  GlBuffer infos = mkStorageBuffer(&info, sizeof info), data = mkStorageBuffer(samples.data(), samples.size() * 4);
  ImFont *font = uiFonts[3];
  vec3 right(0.15f, 0, 0), down(0, -0.15f, 0), normal(0, 0, 1);
  int cursor = 0;
  for (auto _ : state) {
    cursor = (cursor + 7) % 1000;
    ImGui::SetCurrentContext(s.rig.imgui);
    s.rig.win.cleanupGpuResources();
    dl.clear();
    dl.viewport = {0, 0, W, H};
    setProjView(ui.win, ui.data.view, dl);
    for (auto c : sheet.liveCells) {
      auto const &p = sheet.cellPos[c];
      vec3 P(p.x(), p.y() - 0.65f, 0), X(5, 0, 0), Y(0, 0.325f, 0);
      TraceUniforms u{1, -1, 1, 1001, 0, 0, 0, 0};
      {
        auto g0 = dl.withTraceVisInfo(infos, &traceShader);
        auto g1 = dl.withTraceData(data, &traceShader);
        auto g2 = dl.withTraceUniforms(u, &traceShader);
        dl.addQuad(P - 1.05f * Y, vec2(0, -1.05f), P + X - 1.05f * Y, vec2(1000, -1.05f), P + 1.05f * Y, vec2(0, 1.05f),
          P + X + 1.05f * Y, vec2(1000, 1.05f), 0, &traceShader);
      }
      Color tick(1, 1, 1, 0.53f);
      for (int w = -1; w <= 1; w++) {
        vec3 a = P + float(w) * Y + vec3(-0.05f, 0, 0);
        dl.addQuad(a + vec3(0, 0.01f, 0), tick, a + vec3(0.05f, 0.01f, 0), tick, a + vec3(0, -0.01f, 0), tick, a + vec3(0.05f, -0.01f, 0),
          tick, 0, &litSolidShader);
        dl.addText(a, right, down, normal, "0.5", tick, font, 1, 0.5f, 0, &glowingTextShader);
      }
      vec3 at = P + X * (float(cursor) / 1000);
      dl.addText(at + vec3(0.03f, 0, 0), right, down, normal, "0.479", Color(1, 1, 1, 1), font, 0, 0.5f, 0, &glowingTextShader);
      dl.addThickCurve({at - Y, at + Y}, vec3(0, 0, 1), Color(1, 0.8f, 0.6f, 0.73f), 0.2f, 0, &glowingTextShader);
    }
    s.rig.render(dl);
    glFinish();
  }
  cacheReleaseValue(infos);
  cacheReleaseValue(data);
}
BENCHMARK(BM_ScrubHandLoop)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

Scene &longGrid()
{
  static Scene *s = new Scene(gridSheet(10000), vec3(72, -30, 0), 5);
  return *s;
}

// The sample buffers of 1,000 scalar cells over 10,000 steps, packed and uploaded, as after a
// re-simulation (every key new).
void BM_BuildSampleBuffers(benchmark::State &state)
{
  auto &s = longGrid();
  auto &ui = *s.ui;
  Trace const &trace = *ui.model.activeTrace;
  SheetLayoutGlobal global = getLayoutGlobal(ui.data.view);
  SheetLayoutCell layout;
  layout.global = &global;
  DrawInfo info;
  std::vector<BoxedRef> refs;
  for (auto c : ui.model.sheet->liveCells)
    if (trace.compiled->getValue(c).type.isF() && ui.model.sheet->cellName[c][0] == 'c') refs.push_back(trace.compiled->getValue(c));
  for (auto _ : state) {
    for (auto const &r : refs) {
      TraceVisBuilder b(valueLook(ui.data.view), trace.size());
      b.cache = &ui.data.cache.traceCache;
      b.addTrace(trace, 1, 1, r, info, layout);
      GpuBufferResources res;
      b.finish(res);
      res.destroy();
    }
    glFinish();
  }
  state.counters["cells"] = double(refs.size());
  state.counters["steps"] = double(trace.size());
}
BENCHMARK(BM_BuildSampleBuffers)->Unit(benchmark::kMillisecond);

// Reference: a plain loop reading the same floats step by step (with the same bounds check) into
// a vector and uploading it, with its one record.
void BM_PlainPackLoop(benchmark::State &state)
{
  auto &s = longGrid();
  auto &ui = *s.ui;
  Trace const &trace = *ui.model.activeTrace;
  std::vector<BoxedRef> refs;
  for (auto c : ui.model.sheet->liveCells)
    if (trace.compiled->getValue(c).type.isF() && ui.model.sheet->cellName[c][0] == 'c') refs.push_back(trace.compiled->getValue(c));
  size_t S = size_t(trace.size());
  for (auto _ : state) {
    for (auto const &r : refs) {
      std::vector<float> data(S, 0.0f);
      for (size_t t = 0; t < S; t++) {
        CellVals const *v = trace.vals[t];
        if (v && v->bufSize >= uint64_t(r.ofs) + 4) memcpy(&data[t], v->data() + r.ofs, 4);
      }
      TraceVisInfo info{0, 0, 0, 1, 1, 1, 1, 0};
      GlBuffer a = mkStorageBuffer(&info, sizeof info), b = mkStorageBuffer(data.data(), S * 4);
      cacheReleaseValue(a);
      cacheReleaseValue(b);
    }
    glFinish();
  }
}
BENCHMARK(BM_PlainPackLoop)->Unit(benchmark::kMillisecond);

Scene &plot()
{
  static Scene *s = new Scene("# Plenvik2\n#pos 0 0\np = linePlot(sin(time), cos(3 * time))\n#pos 40 0\ndt = 0.01\n#pos 40 -1\n"
                              "tick_count = 10000\n",
    vec3(4, -4, 0), 1);
  return *s;
}

// One drawing cell with 10,000 plot points: the walk over the visible steps, the range, the curve,
// marker and labels written into a draw list (our own CPU time; nothing rendered).
void BM_PlotCell(benchmark::State &state)
{
  auto &s = plot();
  auto &ui = *s.ui;
  Trace const &trace = *ui.model.activeTrace;
  uint32_t cell = ui.model.sheet->getCell("p");
  BoxedRef ref = trace.compiled->getValue(cell);
  G8DrawList dl(s.rig.win);
  SheetLayoutGlobal global = getLayoutGlobal(ui.data.view);
  size_t points = 0;
  for (auto _ : state) {
    s.rig.win.cleanupGpuResources();
    dl.clear();
    setProjView(ui.win, ui.data.view, dl);
    SheetLayoutCell layout = getLayoutCell(ui.data.view, global, cell, vec3(0, 0, 0), vec2(5, 1));
    DrawTraceAccum acc(dl, trace, layout, {ui.model.sheet.get(), cell, false, true, vec3(0, 0, 0)});
    acc.addRange(ref, 1);
    acc.finish();
    points = acc.plotPts.empty() ? 0 : acc.plotPts.begin()->second.size();
  }
  state.counters["points"] = double(points);
}
BENCHMARK(BM_PlotCell)->Unit(benchmark::kMillisecond);

// Reference: the same points read from the trace by a plain loop, mapped into the box and written
// as one thick curve with the marker.
void BM_PlotHandLoop(benchmark::State &state)
{
  auto &s = plot();
  auto &ui = *s.ui;
  Trace const &trace = *ui.model.activeTrace;
  BoxedRef ref = trace.compiled->getValue(ui.model.sheet->getCell("p"));
  G8DrawList dl(s.rig.win);
  for (auto _ : state) {
    s.rig.win.cleanupGpuResources();
    dl.clear();
    setProjView(ui.win, ui.data.view, dl);
    std::vector<vec3> pts;
    pts.reserve(size_t(trace.size()));
    float lo = 0, hi = 0;
    for (int t = 0; t < trace.size(); t++) {
      DrawOpHandle h;
      memcpy(static_cast<void *>(&h), trace.vals[size_t(t)]->data() + ref.ofs, sizeof h);
      auto const *p = static_cast<DrawOpLinePlot const *>(h.op);
      pts.emplace_back(p->x, p->y, p->z);
      lo = std::min({lo, p->x, p->y});
      hi = std::max({hi, p->x, p->y});
    }
    float k = 2 / std::max(hi, -lo);
    for (auto &p : pts) p = vec3(2.5f, -3, 0) + p * k;
    dl.addThickCurve(pts, vec3(0, 0, 1), Color(1, 0.4f, 0.4f, 1), 0.04f, 0.05f, &glowingTextShader);
    dl.addCircle(pts.back(), vec3(0.05f, 0, 0), vec3(0, 0.05f, 0), Color(1, 0.4f, 0.4f, 1), 0.05f, &glowingTextShader);
    benchmark::DoNotOptimize(dl.commands.size());
  }
}
BENCHMARK(BM_PlotHandLoop)->Unit(benchmark::kMillisecond);

} // namespace
