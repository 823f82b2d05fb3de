// A 100-cell sheet of comparisons, conditionals and symbol-set operations run step by step at 1, 4
// and 8 lanes, beside a hand-written loop computing the same values (sets as bit masks). The counter
// ns_per_cell_lane_step is in nanoseconds (printed as seconds).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "sheet/sheet.h"

namespace {

constexpr int kSteps = 1000;
constexpr int kBlocks = 25;

// Blocks of four cells: v (conditional), g (comparison), s (set union), h (has).
std::shared_ptr<Sheet> logicSheet()
{
  auto s = std::make_shared<Sheet>();
  auto cell = [&](std::string const &name, std::string const &f) { s->setFormula(s->mkCell(name), f); };
  cell("v0", "0");
  cell("g0", "1");
  cell("s0", "'c");
  cell("h0", "0");
  for (int k = 1; k < kBlocks; k++) {
    std::string p = std::to_string(k - 1), q = std::to_string(k);
    cell("v" + q, "g" + p + " ? v" + p + " + 0.25 : v" + p + " - 0.5");
    cell("g" + q, "v" + q + " < 1");
    cell("s" + q, "(g" + q + " ? 'a : 'b) | s" + p);
    cell("h" + q, "has(s" + q + ", 'a)");
  }
  return s;
}

// The compiled sheet, or null (the benchmark skipped) when it did not compile.
auto compiledLogicSheet(benchmark::State &state)
{
  auto cs = logicSheet()->compile(EmitMode::headless);
  if (!cs->ok) {
    state.SkipWithError("sheet did not compile");
    cs = nullptr;
  }
  return cs;
}

// The counter ns_per_cell_lane_step (nanoseconds, printed as seconds).
void setNsPerCellLaneStep(benchmark::State &state, int lanes)
{
  double work = double(kBlocks * 4) * lanes * kSteps;
  state.counters["ns_per_cell_lane_step"] =
      benchmark::Counter(work * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LogicSheet(benchmark::State &state)
{
  int lanes = int(state.range(0));
  auto cs = compiledLogicSheet(state);
  if (!cs) return;
  for (auto _ : state) {
    Arena arena;
    CpuState st(cs.get(), &arena, lanes);
    std::vector<std::vector<CellVals *>> trace(static_cast<size_t>(lanes));
    for (int l = 0; l < lanes; l++) st.setLane(l, nullptr, nullptr);
    Pad *pad = st.mkPad();
    for (int s = 0; s < kSteps; s++) {
      for (int l = 0; l < lanes; l++) {
        st.cur[l] = CellVals::mk(cs.get(), arena);
        st.tick[l] = s;
        trace[size_t(l)].push_back(st.cur[l]);
      }
      st.execSheet(pad);
      for (int l = 0; l < lanes; l++) st.prev[l] = st.cur[l];
    }
    benchmark::DoNotOptimize(trace.back().back());
  }
  setNsPerCellLaneStep(state, lanes);
}
BENCHMARK(BM_LogicSheet)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// The kernels alone: the same sheet with two step records per lane used in turn (no trace kept), so
// that zeroing and first touches of new trace memory are not counted.
void BM_LogicSheetKernels(benchmark::State &state)
{
  int lanes = int(state.range(0));
  auto cs = compiledLogicSheet(state);
  if (!cs) return;
  Arena arena;
  CpuState st(cs.get(), &arena, lanes);
  CellVals *vals[2][CpuState::maxLanes];
  for (int l = 0; l < lanes; l++) {
    st.setLane(l, nullptr, nullptr);
    for (auto &v : vals) v[l] = CellVals::mk(cs.get(), arena);
  }
  Pad *pad = st.mkPad();
  int s = 0;
  for (auto _ : state) {
    for (int k = 0; k < kSteps; k++, s++) {
      for (int l = 0; l < lanes; l++) {
        st.cur[l] = vals[s & 1][l];
        st.prev[l] = vals[(s + 1) & 1][l];
        st.tick[l] = k;
      }
      st.execSheet(pad);
    }
    benchmark::DoNotOptimize(st.cur[0]);
  }
  setNsPerCellLaneStep(state, lanes);
}
BENCHMARK(BM_LogicSheetKernels)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// The same values by hand: per step and lane a zeroed block of 100 values kept as the trace entry;
// sets are bit masks (a = 1, b = 2, c = 4).
void BM_LogicSheetByHand(benchmark::State &state)
{
  int lanes = int(state.range(0));
  for (auto _ : state) {
    Arena arena;
    std::vector<std::vector<float *>> trace(static_cast<size_t>(lanes));
    for (int s = 0; s < kSteps; s++) {
      for (int l = 0; l < lanes; l++) {
        float *v = static_cast<float *>(arena.alloc(16, kBlocks * 4 * sizeof(float) + 32));
        memset(v, 0, kBlocks * 4 * sizeof(float) + 32);
        uint32_t set = 4;
        v[0] = 0.0f;
        v[1] = 1.0f;
        v[3] = 0.0f;
        for (int k = 1; k < kBlocks; k++) {
          float *b = v + 4 * k, *p = b - 4;
          b[0] = p[1] >= 0.5f ? p[0] + 0.25f : p[0] - 0.5f;
          b[1] = b[0] < 1.0f ? 1.0f : 0.0f;
          set |= b[1] >= 0.5f ? 1u : 2u;
          memcpy(&b[2], &set, 4);
          b[3] = (set & 1u) ? 1.0f : 0.0f;
        }
        trace[size_t(l)].push_back(v);
      }
    }
    benchmark::DoNotOptimize(trace.back().back());
  }
  setNsPerCellLaneStep(state, lanes);
}
BENCHMARK(BM_LogicSheetByHand)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace
