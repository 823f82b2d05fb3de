// A MuJoCo sheet against a plain mj_step loop on the same model and controls (humanoid, 1000 steps
// of 0.01 s, 21 actuators driven by formulas, no scene).
#include <benchmark/benchmark.h>

#include <string>

#include "compiler/compiled_sheet.h"
#include "env/mujoco_api.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/simulate_group.h"
#include "sim/trace.h"

namespace {

// Simulates one model over 1000 steps of 0.01 s in two ways: as a sheet whose text is built here,
// loaded once and run through simulateGroup, and as direct calls of the MuJoCo C API. Both count
// 1000 items per iteration, so their rates are per step, and both keep loading the model file or
// sheet text outside the timed loop.
char const *const model = "/usr/share/mujoco/model/humanoid/humanoid.xml";
char const *const motors[] = {"abdomen_y", "abdomen_z", "abdomen_x", "right_hip_x", "right_hip_z", "right_hip_y",
                              "right_knee", "right_ankle_x", "right_ankle_y", "left_hip_x", "left_hip_z",
                              "left_hip_y", "left_knee", "left_ankle_x", "left_ankle_y", "right_shoulder1",
                              "right_shoulder2", "right_elbow", "left_shoulder1", "left_shoulder2", "left_elbow"};

std::shared_ptr<Sheet> humanoidSheet()
{
  std::string text = "\n#pos 0 0\ndt = 0.01\n\n#pos 0 1\ntick_count = 1000\n\n#pos 0 2\nh = api.mujoco(){model=\"" +
                     std::string(model) + "\"}\n";
  // dt, tick_count and h hold positions 0 to 2, so the 21 motors take 3 to 23 and the right_knee
  // line gets 24.
  int y = 3;
  for (char const *m : motors)
    text += "\n#pos 0 " + std::to_string(y++) + "\nh." + m + " = 0.2 * time\n";
  text += "\n#pos 0 " + std::to_string(y++) + "\nh.j.right_knee = 0\n";
  auto sheet = std::make_shared<Sheet>();
  sheet->loadTest(text, "/tmp/bench_mujoco.pk");
  return sheet;
}

void BM_SheetRun(benchmark::State &state)
{
  auto sheet = humanoidSheet();
  if (sheet->compiled->apis.size() != 1) {
    state.SkipWithError("the sheet did not compile");
    return;
  }
  for (auto _ : state) {
    SimReq req(sheet->compiled);
    simulateGroup({req});
    benchmark::DoNotOptimize(req.trace->vals.size());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SheetRun)->Unit(benchmark::kMillisecond);

void BM_PlainStepLoop(benchmark::State &state)
{
  char err[1000];
  mjModel *m = mj_loadXML(model, nullptr, err, sizeof err);
  for (auto _ : state) {
    // Fresh data puts every iteration back at time 0; the loaded model is shared between them.
    mjData *d = mj_makeData(m);
    for (int k = 0; k < 1000; k++) {
      // The control is 0.2 * time at the previous step's time: steps 0 and 1 get 0, step 2 gets
      // 0.002.
      float u = k ? 0.2f * (0.01f * float(k - 1)) : 0.0f;
      for (int i = 0; i < m->nu; i++) d->ctrl[i] = u;
      // Computed from k rather than summed, so rounding does not build up. 0.01f lies just under
      // 0.01, so with a model timestep of 0.005 s two mj_step calls reach the target and a tiny
      // shortfall in d->time does not cause a third.
      double target = double(0.01f) * (k + 1);
      while (d->time < target) mj_step(m, d);
    }
    benchmark::DoNotOptimize(d->qpos[0]);
    mj_deleteData(d);
  }
  mj_deleteModel(m);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PlainStepLoop)->Unit(benchmark::kMillisecond);

} // namespace
