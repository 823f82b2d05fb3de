// Products in compiled sheets against a hand-written Eigen loop over the same 8 lanes: chains of 16
// mat4 * mat4, 16 mat4 * vec4 and 16 run-time sized 6x6 products per step. Each sheet step also
// computes its input cells (a 6x6 literal is 42 small kernels), copies them through cell references
// and stores the cell's value; the hand loop does the products alone.
// Counter: ns per product and lane.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "sheet/sheet.h"

namespace {

constexpr int kChain = 16;
constexpr int kLanes = 8;
constexpr int kSteps = 100;

// A literal n x n matrix close to the identity, so that chains of products stay finite.
std::string nearIdentity(int n)
{
  std::string s = "[";
  for (int c = 0; c < n; c++) {
    s += c ? ", [" : "[";
    for (int r = 0; r < n; r++) s += (r ? ", " : "") + std::string(r == c ? "0.9" : "0.01");
    s += "]";
  }
  return s + "]";
}

// A = matrix literal, v = vector literal, and one cell holding the chain x = a * x, 16 times.
std::shared_ptr<Sheet> chainSheet(int n, bool vector)
{
  auto s = std::make_shared<Sheet>();
  s->setFormula(s->mkCell("A"), nearIdentity(n));
  std::string v = "[";
  for (int r = 0; r < n; r++) v += (r ? ", " : "") + std::string("0.5");
  s->setFormula(s->mkCell("v"), v + "]");
  // The matrix is read once into a local name, so each product is one kernel.
  std::string f = vector ? "a = A; x = a * v" : "a = A; x = a * a";
  for (int k = 1; k < kChain; k++) f += "; x = a * x";
  s->setFormula(s->mkCell("y"), f + "; x");
  return s;
}

void runSheet(benchmark::State &state, int n, bool vector)
{
  auto sheet = chainSheet(n, vector);
  auto cs = sheet->compile(EmitMode::headless);
  if (!cs->ok) {
    state.SkipWithError("sheet did not compile");
    return;
  }
  Arena arena;
  CpuState st(cs.get(), &arena, kLanes);
  for (int l = 0; l < kLanes; l++) st.setLane(l, nullptr, nullptr);
  for (int l = 0; l < kLanes; l++) st.cur[l] = CellVals::mk(cs.get(), arena);
  Pad *pad = st.mkPad();
  for (auto _ : state) {
    for (int s = 0; s < kSteps; s++) st.execSheet(pad);
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_product_lane"] = benchmark::Counter(
    double(kChain * kLanes * kSteps), benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

// The same chains by hand: per lane, Eigen products over lane memory laid out as the pad lays it.
template <int N, bool Vector>
void runHand(benchmark::State &state)
{
  using Mat = Eigen::Matrix<float, N, N>;
  using Col = Eigen::Matrix<float, N, Vector ? 1 : N>;
  constexpr int stride = ((N * (Vector ? 1 : N) * 4 + 15) / 16) * 4;
  constexpr int mstride = ((N * N * 4 + 15) / 16) * 4;
  alignas(16) static float a[kLanes * mstride];
  alignas(16) static float vals[(kChain + 1) * kLanes * stride];
  for (int l = 0; l < kLanes; l++) {
    Eigen::Map<Mat>(a + l * mstride) = Mat::Constant(0.01f) + Mat::Identity() * 0.89f;
    Eigen::Map<Col>(vals + l * stride).setConstant(0.5f);
  }
  for (auto _ : state) {
    for (int s = 0; s < kSteps; s++) {
      for (int k = 0; k < kChain; k++) {
        float const *in = vals + k * kLanes * stride;
        float *out = vals + (k + 1) * kLanes * stride;
        for (int l = 0; l < kLanes; l++) {
          Eigen::Map<Col>(out + l * stride).noalias() =
            Eigen::Map<Mat const>(a + l * mstride) * Eigen::Map<Col const>(in + l * stride);
        }
      }
      benchmark::DoNotOptimize(vals[kChain * kLanes * stride]);
      benchmark::ClobberMemory();
    }
  }
  state.counters["ns_per_product_lane"] = benchmark::Counter(
    double(kChain * kLanes * kSteps), benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

// Run-time sized 6x6 by hand, as the sheet's kernels do it: dynamic maps per lane.
void runHandDyn6(benchmark::State &state)
{
  constexpr int n = 6, stride = 36;
  alignas(16) static float a[kLanes * stride];
  alignas(16) static float vals[(kChain + 1) * kLanes * stride];
  using Map = Eigen::Map<Eigen::MatrixXf, Eigen::Aligned16>;
  using RdMap = Eigen::Map<Eigen::MatrixXf const, Eigen::Aligned16>;
  for (int l = 0; l < kLanes; l++) {
    Map(a + l * stride, n, n) = Eigen::MatrixXf::Constant(n, n, 0.01f) + Eigen::MatrixXf::Identity(n, n) * 0.89f;
    Map(vals + l * stride, n, n) = RdMap(a + l * stride, n, n);
  }
  for (auto _ : state) {
    for (int s = 0; s < kSteps; s++) {
      for (int k = 0; k < kChain; k++) {
        for (int l = 0; l < kLanes; l++) {
          Map(vals + ((k + 1) * kLanes + l) * stride, n, n).noalias() =
            RdMap(a + l * stride, n, n) * RdMap(vals + (k * kLanes + l) * stride, n, n);
        }
      }
      benchmark::DoNotOptimize(vals[kChain * kLanes * stride]);
      benchmark::ClobberMemory();
    }
  }
  state.counters["ns_per_product_lane"] = benchmark::Counter(
    double(kChain * kLanes * kSteps), benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

void sheetMat4xMat4(benchmark::State &s) { runSheet(s, 4, false); }
void sheetMat4xVec4(benchmark::State &s) { runSheet(s, 4, true); }
void sheetDyn6x6(benchmark::State &s) { runSheet(s, 6, false); }
void handMat4xMat4(benchmark::State &s) { runHand<4, false>(s); }
void handMat4xVec4(benchmark::State &s) { runHand<4, true>(s); }

} // namespace

BENCHMARK(sheetMat4xMat4);
BENCHMARK(handMat4xMat4);
BENCHMARK(sheetMat4xVec4);
BENCHMARK(handMat4xVec4);
BENCHMARK(sheetDyn6x6);
BENCHMARK(runHandDyn6);
