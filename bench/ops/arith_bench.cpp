// Element-wise arithmetic in a compiled sheet: one cell chaining vec3 (or mat4) sums, differences,
// products, quotients and negations, run step after step at widths 1, 4 and 8, against the same
// arithmetic written as plain loops. Reports nanoseconds per operation and lane; the "_base" runs are
// the same sheets without the chain (the parameter cells and the store alone), so that the chain's own
// cost per operation and lane is (chain - base) / (operations x lanes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "compiler/compiled_sheet.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "sheet/sheet.h"

namespace {

// Operations per chain link: + - .* ./ unary minus, then + of the start value.
constexpr int kOpsPerLink = 6;
constexpr int kLinks = 16;
constexpr int kOps = kOpsPerLink * kLinks;

// The chain of `links` links as one formula over local names (no reference kernels between the
// operations).
std::string chainFormula(int links)
{
  std::string f = "a = p; b = q; t0 = a;";
  for (int i = 0; i < links; i++) {
    std::string t = "t" + std::to_string(i), n = "t" + std::to_string(i + 1);
    f += " u = " + t + " + b; u = u - b; u = u .* b; u = u ./ b; u = -u; " + n + " = u + a;";
  }
  return f + " t" + std::to_string(links);
}

// A compiled sheet of the chain over two parameters of the given literal.
struct ChainSheet {
  std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
  std::shared_ptr<CompiledSheet const> cs;

  ChainSheet(std::string const &pLit, std::string const &qLit, int links)
  {
    sheet->setFormula(sheet->mkCell("p"), pLit + " ~ 1");
    sheet->setFormula(sheet->mkCell("q"), qLit + " ~ 1");
    sheet->setFormula(sheet->mkCell("y"), chainFormula(links));
    cs = sheet->compile(EmitMode::headless);
    if (!cs || !cs->ok) throw std::runtime_error("bench sheet failed to compile");
  }
};

template <int N>
void runSheet(benchmark::State &state, std::string const &pLit, std::string const &qLit, int links = kLinks)
{
  ChainSheet s(pLit, qLit, links);
  Arena arena;
  CpuState st(s.cs.get(), &arena, N);
  for (int l = 0; l < N; l++) {
    st.setLane(l, nullptr, &s.sheet->params);
    st.cur[l] = CellVals::mk(s.cs.get(), arena);
  }
  Pad *pad = st.mkPad();
  for (auto _ : state) {
    st.execSheet(pad);
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_op_lane"] =
    benchmark::Counter(double(state.iterations()) * kOps * N, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same chain over plain arrays of N lanes of E floats (E = 3 or 16).
template <int N, int E>
void runLoop(benchmark::State &state)
{
  alignas(16) float a[N][E], b[N][E], t[N][E], u[N][E];
  for (int l = 0; l < N; l++)
    for (int k = 0; k < E; k++) {
      a[l][k] = 1.0f + 0.25f * float(k);
      b[l][k] = 0.5f + 0.125f * float(k);
    }
  for (auto _ : state) {
    for (int l = 0; l < N; l++)
      for (int k = 0; k < E; k++) t[l][k] = a[l][k];
    for (int i = 0; i < kLinks; i++) {
      for (int l = 0; l < N; l++)
        for (int k = 0; k < E; k++) u[l][k] = t[l][k] + b[l][k];
      for (int l = 0; l < N; l++)
        for (int k = 0; k < E; k++) u[l][k] = u[l][k] - b[l][k];
      for (int l = 0; l < N; l++)
        for (int k = 0; k < E; k++) u[l][k] = u[l][k] * b[l][k];
      for (int l = 0; l < N; l++)
        for (int k = 0; k < E; k++) u[l][k] = u[l][k] / b[l][k];
      for (int l = 0; l < N; l++)
        for (int k = 0; k < E; k++) u[l][k] = -u[l][k];
      for (int l = 0; l < N; l++)
        for (int k = 0; k < E; k++) t[l][k] = u[l][k] + a[l][k];
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(t);
  }
  state.counters["ns_per_op_lane"] =
    benchmark::Counter(double(state.iterations()) * kOps * N, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

char const *const kVec3P = "[1, 2, 3]";
char const *const kVec3Q = "[0.5, 0.25, 2]";
char const *const kMat4P = "[[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12], [13, 14, 15, 16]]";
char const *const kMat4Q = "[[0.5, 1, 2, 4], [0.5, 1, 2, 4], [0.5, 1, 2, 4], [0.5, 1, 2, 4]]";

void sheetVec3_1(benchmark::State &s) { runSheet<1>(s, kVec3P, kVec3Q); }
void sheetVec3_4(benchmark::State &s) { runSheet<4>(s, kVec3P, kVec3Q); }
void sheetVec3_8(benchmark::State &s) { runSheet<8>(s, kVec3P, kVec3Q); }
void sheetMat4_1(benchmark::State &s) { runSheet<1>(s, kMat4P, kMat4Q); }
void sheetMat4_4(benchmark::State &s) { runSheet<4>(s, kMat4P, kMat4Q); }
void sheetMat4_8(benchmark::State &s) { runSheet<8>(s, kMat4P, kMat4Q); }
void sheetVec3_1_base(benchmark::State &s) { runSheet<1>(s, kVec3P, kVec3Q, 0); }
void sheetVec3_4_base(benchmark::State &s) { runSheet<4>(s, kVec3P, kVec3Q, 0); }
void sheetVec3_8_base(benchmark::State &s) { runSheet<8>(s, kVec3P, kVec3Q, 0); }
void sheetMat4_1_base(benchmark::State &s) { runSheet<1>(s, kMat4P, kMat4Q, 0); }
void sheetMat4_4_base(benchmark::State &s) { runSheet<4>(s, kMat4P, kMat4Q, 0); }
void sheetMat4_8_base(benchmark::State &s) { runSheet<8>(s, kMat4P, kMat4Q, 0); }

BENCHMARK(sheetVec3_1);
BENCHMARK(sheetVec3_4);
BENCHMARK(sheetVec3_8);
BENCHMARK(sheetVec3_1_base);
BENCHMARK(sheetVec3_4_base);
BENCHMARK(sheetVec3_8_base);
BENCHMARK(runLoop<1, 3>)->Name("loopVec3_1");
BENCHMARK(runLoop<4, 3>)->Name("loopVec3_4");
BENCHMARK(runLoop<8, 3>)->Name("loopVec3_8");
BENCHMARK(sheetMat4_1);
BENCHMARK(sheetMat4_4);
BENCHMARK(sheetMat4_8);
BENCHMARK(sheetMat4_1_base);
BENCHMARK(sheetMat4_4_base);
BENCHMARK(sheetMat4_8_base);
BENCHMARK(runLoop<1, 16>)->Name("loopMat4_1");
BENCHMARK(runLoop<4, 16>)->Name("loopMat4_4");
BENCHMARK(runLoop<8, 16>)->Name("loopMat4_8");

} // namespace
