// Typing into a cell of the 1,000-cell sheet: the frame after a key press, which shows the
// character (the edit, the recompile of the sheet and the drawing of every cell: our own CPU work
// on the window's thread, no rendering), and a typed character to the first frame showing the
// re-simulated values (recompile, re-simulation on the workers, redraw).
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include "render/named_keys.h"
#include "ui/input_edit_mode.h"
#include "sheet_scene.h"

namespace {

using Clock = std::chrono::steady_clock;

double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Edits `name`, its formula set to `formula`, the cursor at its end; key presses reach the window
// through io.KeysDown slots as the platform layer hands them over.
void startEditing(Scene &s, std::string const &name, std::string const &formula)
{
  auto &ui = *s.ui;
  for (int i = 0; i < 128; i++) pkKeyNative[size_t(i)] = int16_t(i + 100);
  unsigned c = ui.model.sheet->getCell(name);
  ui.model.sheet->setFormula(c, formula);
  s.rig.frame(ui);
  ui.data.view.selection.clear();
  ui.data.view.selection.set(c, true);
  setEditItem(ui.model, ui.data, PickItem{PICK_CELL, c});
  ui.data.view.editCursor = uint32_t(name.size() + 3 + formula.size());
}

// One keystroke, in turn a typed '2' and Backspace, into the frame that follows.
void keystroke(bool type)
{
  auto &io = ImGui::GetIO();
  io.KeysDown[pkKeyNative[size_t(PkKey_Backspace - 512)]] = !type;
  if (type) io.AddInputCharacter('2');
}

// Our own work of one frame (as the window's frame, without rendering).
void ownFrame(Scene &s)
{
  auto &ui = *s.ui;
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

void BM_KeyPressFrame(benchmark::State &state)
{
  auto &s = scene();
  startEditing(s, "c500", "c499 * 0.9 + 0.1");
  bool type = true;
  for (auto _ : state) {
    keystroke(type);
    ownFrame(s);
    state.PauseTiming();
    // The key goes up in a frame of its own, outside the measurement.
    ImGui::GetIO().KeysDown[pkKeyNative[size_t(PkKey_Backspace - 512)]] = false;
    ownFrame(s);
    type = !type;
    state.ResumeTiming();
  }
  glFinish();
  state.counters["formula_bytes"] = double(s.ui->model.sheet->cellFormula[s.ui->model.sheet->getCell("c500")].size());
}
BENCHMARK(BM_KeyPressFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same frame on the window's thread alone (the workers' re-simulation runs beside it).
void BM_KeyPressFrameWall(benchmark::State &state)
{
  auto &s = scene();
  startEditing(s, "c500", "c499 * 0.9 + 0.1");
  bool type = true;
  for (auto _ : state) {
    keystroke(type);
    auto t0 = Clock::now();
    ownFrame(s);
    state.SetIterationTime(secs(t0, Clock::now()));
    ImGui::GetIO().KeysDown[pkKeyNative[size_t(PkKey_Backspace - 512)]] = false;
    ownFrame(s);
    type = !type;
  }
  glFinish();
}
BENCHMARK(BM_KeyPressFrameWall)->Unit(benchmark::kMillisecond)->UseManualTime();

// A typed character in the first cell to the first frame that shows the re-simulated trace.
void BM_TypedEditToFrame(benchmark::State &state)
{
  auto &s = scene();
  auto &ui = *s.ui;
  startEditing(s, "c0", "sin(time) * 1");
  bool type = true;
  double firstFrame = 0, frames = 0;
  for (auto _ : state) {
    auto before = ui.model.sheet->compiled;
    keystroke(type);
    auto t0 = Clock::now();
    for (int i = 0; i < 10000; i++) {
      s.rig.frame(ui);
      if (i == 0) {
        firstFrame += secs(t0, Clock::now());
        ImGui::GetIO().KeysDown[pkKeyNative[size_t(PkKey_Backspace - 512)]] = false;
      }
      frames += 1;
      if (ui.model.sheet->compiled != before && ui.model.activeTrace && ui.model.activeTrace->compiled == ui.model.sheet->compiled) break;
      simulatePollWait([&] { return rerunsPending.load() == 0; });
    }
    glFinish();
    state.SetIterationTime(secs(t0, Clock::now()));
    type = !type;
  }
  state.counters["first_frame_ms"] = 1000 * firstFrame / double(state.iterations());
  state.counters["frames"] = frames / double(state.iterations());
}
BENCHMARK(BM_TypedEditToFrame)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
