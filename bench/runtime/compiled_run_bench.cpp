// Compiled sheets run step by step: a 1,000-cell scalar chain and a reference-heavy sheet at 1, 4
// and 8 lanes, beside a hand-written loop computing the same values into the same per-step trace;
// and the compile time of chains of 100, 1,000 and 5,000 cells. The counter ns_per_cell_lane_step is in
// nanoseconds (printed as seconds).
// The arithmetic chain needs the arithmetic operations and reports an error without them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compiler/compile_state.h"
#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "sheet/sheet.h"

namespace {

constexpr int kSteps = 1000;

// c0 = 1.5, then each cell the one before it.
std::shared_ptr<Sheet> chainSheet(int n)
{
  auto s = std::make_shared<Sheet>();
  for (int i = 0; i < n; i++) {
    unsigned c = s->mkCell("c" + std::to_string(i));
    s->setFormula(c, i == 0 ? "1.5" : "c" + std::to_string(i - 1));
  }
  return s;
}

// c0 = 1.5, then each cell the one before it plus 0.5 (needs the arithmetic operations).
std::shared_ptr<Sheet> arithChainSheet(int n)
{
  auto s = std::make_shared<Sheet>();
  for (int i = 0; i < n; i++) {
    unsigned c = s->mkCell("c" + std::to_string(i));
    s->setFormula(c, i == 0 ? "1.5" : "c" + std::to_string(i - 1) + " + 0.5");
  }
  return s;
}

// Each cell reads the four cells before it (all four run every step; the last is its value).
std::shared_ptr<Sheet> refSheet(int n)
{
  auto s = std::make_shared<Sheet>();
  for (int i = 0; i < n; i++) {
    unsigned c = s->mkCell("c" + std::to_string(i));
    std::string f;
    if (i < 4) f = std::to_string(i) + ".5";
    else {
      for (int k = 4; k >= 1; k--) f += "c" + std::to_string(i - k) + (k > 1 ? "; " : "");
    }
    s->setFormula(c, f);
  }
  return s;
}

// Runs kSteps steps over `lanes` lanes, keeping every step's values as a trace does.
void runSheet(benchmark::State &state, std::shared_ptr<Sheet> (*mk)(int), int cells)
{
  int lanes = int(state.range(0));
  auto sheet = mk(cells);
  auto cs = sheet->compile(EmitMode::headless);
  if (!cs->ok) {
    state.SkipWithError("sheet did not compile");
    return;
  }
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
  double work = double(cells) * lanes * kSteps;
  state.counters["ns_per_cell_lane_step"] =
      benchmark::Counter(work * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ScalarChain(benchmark::State &state)
{
  runSheet(state, chainSheet, 1000);
}
BENCHMARK(BM_ScalarChain)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_ArithChain(benchmark::State &state)
{
  runSheet(state, arithChainSheet, 1000);
}
BENCHMARK(BM_ArithChain)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_ReferenceHeavy(benchmark::State &state)
{
  runSheet(state, refSheet, 1000);
}
BENCHMARK(BM_ReferenceHeavy)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// The scalar chains by hand: per step and lane a zeroed block of values, each cell computed from the
// one before it (copied, or plus `add`), the block kept as the step's trace entry.
void chainByHand(benchmark::State &state, bool arith)
{
  int lanes = int(state.range(0));
  float add = arith ? 0.5f : 0.0f;
  constexpr int cells = 1000;
  for (auto _ : state) {
    Arena arena;
    std::vector<std::vector<float *>> trace(static_cast<size_t>(lanes));
    for (int s = 0; s < kSteps; s++) {
      for (int l = 0; l < lanes; l++) {
        float *v = static_cast<float *>(arena.alloc(16, cells * sizeof(float) + 32));
        memset(v, 0, cells * sizeof(float) + 32);
        v[0] = 1.5f;
        if (arith) {
          for (int i = 1; i < cells; i++) v[i] = v[i - 1] + add;
        }
        else {
          for (int i = 1; i < cells; i++) v[i] = v[i - 1];
        }
        trace[size_t(l)].push_back(v);
      }
    }
    benchmark::DoNotOptimize(trace.back().back());
  }
  double work = double(cells) * lanes * kSteps;
  state.counters["ns_per_cell_lane_step"] =
      benchmark::Counter(work * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_ScalarChainByHand(benchmark::State &state)
{
  chainByHand(state, false);
}
BENCHMARK(BM_ScalarChainByHand)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_ArithChainByHand(benchmark::State &state)
{
  chainByHand(state, true);
}
BENCHMARK(BM_ArithChainByHand)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// Building the compiled sheet of a chain of n cells (type pass, code pass, time-0 values).
void BM_EmitAll(benchmark::State &state)
{
  int n = int(state.range(0));
  auto sheet = chainSheet(n);
  sheet->parseAll();
  sheet->flowAll();
  for (auto _ : state) {
    auto cs = compileSheet(sheet.get(), EmitMode::headless);
    benchmark::DoNotOptimize(cs->ok);
  }
}
BENCHMARK(BM_EmitAll)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
