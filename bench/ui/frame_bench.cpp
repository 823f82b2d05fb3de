// The sheet window's frame on a sheet of 1,000 visible cells at 1728 x 968 under llvmpipe: the
// whole frame, our own share of it (recalculation, layout, draw lists, uploads) and a frame after
// which nothing changed, beside a hand-written loop over the drawing layer drawing the same text
// and value areas; and the time from a formula edit to the frame that shows its new values.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <epoxy/gl.h>
#include <imgui.h>

#include "sheet_scene.h"
#include "ui/view_sheet.h"

namespace {

// The whole frame, finished on llvmpipe (its threads' time counts: process CPU time).
void BM_SheetFrame(benchmark::State &state)
{
  auto &s = scene();
  for (auto _ : state) {
    s.rig.frame(*s.ui);
    glFinish();
  }
  state.counters["visible_cells"] = double(s.ui->data.view.visibleCells.size());
  state.counters["commands"] = double(s.ui->drawList.commands.size());
}
BENCHMARK(BM_SheetFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Our own work of a frame: recalculation, visibility, layout, draw lists and the uploads.
void BM_SheetFrameOwnWork(benchmark::State &state)
{
  auto &s = scene();
  auto &ui = *s.ui;
  for (auto _ : state) {
    ImGui::SetCurrentContext(s.rig.imgui);
    ui.prepareDraw();
    s.rig.win.cleanupGpuResources();
    ImGui::NewFrame();
    ui.initGlobalDo();
    ui.drawBackground();
    ui.drawMainUi();
    ImGui::EndFrame();
    s.rig.win.setupRender();
    s.rig.win.teardownRender();
    s.rig.win.frameCount += 1;
    ui.execGlobalDoPost();
  }
  glFinish();
  state.counters["visible_cells"] = double(ui.data.view.visibleCells.size());
}
BENCHMARK(BM_SheetFrameOwnWork)->Unit(benchmark::kMillisecond);

// Reference: the same 1,000 text lines, value-area cursor lines and highlights written by a plain
// loop over the drawing layer, uploaded and rendered.
void BM_HandLoopFrame(benchmark::State &state)
{
  auto &s = scene();
  auto &ui = *s.ui;
  auto &sheet = *ui.model.sheet;
  G8DrawList dl(s.rig.win);
  std::vector<std::string> texts;
  for (auto c : sheet.liveCells) texts.push_back(sheet.cellName[c] + " = " + sheet.cellFormula[c]);
  ImFont *font = uiFonts[3];
  float fs = 0.202f;
  float k = fs / font->FontSize;
  vec3 right(k, 0, 0), down(0, -k, 0), normal(0, 0, 1);
  for (auto _ : state) {
    ImGui::SetCurrentContext(s.rig.imgui);
    s.rig.win.cleanupGpuResources();
    dl.clear();
    dl.viewport = {0, 0, W, H};
    setProjView(ui.win, ui.data.view, dl);
    size_t i = 0;
    for (auto c : sheet.liveCells) {
      auto const &p = sheet.cellPos[c];
      vec3 P(p.x(), p.y(), 0);
      dl.addText(P + vec3(0, -0.02f, 0), right, down, normal, texts[i++], Color(0.92f, 0.92f, 0.79f, 1), font, 0, 0, 0, &glowingTextShader);
      vec3 v = P + vec3(0, -0.25f - 0.325f, 0);
      dl.addThickCurve({v + vec3(0, -0.325f, 0), v + vec3(0, 0.325f, 0)}, vec3(0, 0, 1), Color(1, 0.8f, 0.6f, 0.73f), 0.04f * 5, 0,
        &glowingTextShader);
    }
    s.rig.render(dl);
    glFinish();
  }
}
BENCHMARK(BM_HandLoopFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A formula edit to the first frame showing its new values: recompile, re-simulate, redraw.
void BM_EditToFrame(benchmark::State &state)
{
  auto &s = scene();
  auto &ui = *s.ui;
  unsigned cell = ui.model.sheet->getCell("c0");
  double firstFrame = 0, frames = 0;
  using Clock = std::chrono::steady_clock;
  auto secs = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
  for (auto _ : state) {
    ui.model.sheet->setFormulaUndoable(cell, ui.model.sheet->cellFormula[cell] == "sin(time)" ? "cos(time)" : "sin(time)");
    auto t0 = Clock::now();
    auto before = ui.model.sheet->compiled;
    for (int i = 0; i < 10000; i++) {
      s.rig.frame(ui);
      if (i == 0) firstFrame += secs(t0, Clock::now());
      frames += 1;
      if (ui.model.sheet->compiled != before && ui.model.activeTrace && ui.model.activeTrace->compiled == ui.model.sheet->compiled) break;
      simulatePollWait([&] { return rerunsPending.load() == 0; });
    }
    glFinish();
    state.SetIterationTime(secs(t0, Clock::now()));
  }
  // The first frame recompiles and queues the run; the others wait for it and draw.
  state.counters["first_frame_ms"] = 1000 * firstFrame / double(state.iterations());
  state.counters["frames"] = frames / double(state.iterations());
}
BENCHMARK(BM_EditToFrame)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
