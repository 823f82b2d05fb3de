// Element-wise kernels over a 1,000-element run-time sized vector, run step by step at 1, 4 and 8
// lanes (no trace kept), beside a hand-written loop calling the same float functions on the same data. Each sheet
// has v = vec1000.chebbasis(...) and one cell applying the function eight times in a row (each level
// its own value), so that the cell's store is a small share. The counter ns_per_elem_lane is in
// nanoseconds per element per level per lane (printed as seconds).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "ops/trig_bases.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "sheet/sheet.h"

namespace {

constexpr int kSteps = 200;
constexpr int kElems = 1000;
constexpr int kLevels = 8;

struct Fn {
  char const *name;
  // One level of the formula around "%" (the previous level).
  char const *text;
  // The same level by hand over n floats.
  void (*level)(float const *in, float *out, int n);
};

float reluF(float x)
{
  return x < 0.0f ? 0.0f : x;
}
float eluF(float x)
{
  return x >= 0.0f ? x : std::exp(x) - 1.0f;
}
float cosF(float x)
{
  return std::cos(x);
}
float sinF(float x)
{
  return std::sin(x);
}
float tanhF(float x)
{
  return std::tanh(x);
}
float floorF(float x)
{
  return std::floor(x);
}

// One level by hand, the function inlined as the kernels have it; the count is known at run time
// only, as the kernels' is.
template <float (*F)(float)>
void byHand(float const *in, float *out, int n)
{
  for (int k = 0; k < n; k++) out[k] = F(in[k]);
}

Fn const kFns[] = {
  {"sin", "sin(%)", byHand<sinF>},       {"tanh", "tanh(%)", byHand<tanhF>},
  {"cos", "cos(%)", byHand<cosF>},       {"elu", "elu(%)", byHand<eluF>},
  {"floor", "floor(%)", byHand<floorF>},
  {"relu", "relu(%)", byHand<reluF>},
};

std::string nested(Fn const &fn)
{
  std::string f = "v";
  for (int i = 0; i < kLevels; i++) {
    std::string l = fn.text;
    f = l.replace(l.find('%'), 1, f);
  }
  return f;
}

std::shared_ptr<Sheet> fnSheet(Fn const &fn)
{
  auto s = std::make_shared<Sheet>();
  s->setFormula(s->mkCell("v"), "vec1000.chebbasis(0.5 + time * 0.001)");
  s->setFormula(s->mkCell("y"), nested(fn));
  return s;
}

void setWork(benchmark::State &state, Fn const &fn, int lanes)
{
  double work = double(kElems) * kLevels * lanes * kSteps;
  state.counters["ns_per_elem_lane"] =
    benchmark::Counter(work * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ElemSheet(benchmark::State &state)
{
  int lanes = int(state.range(0));
  Fn const &fn = kFns[state.range(1)];
  state.SetLabel(fn.name);
  auto sheet = fnSheet(fn);
  auto cs = sheet->compile(EmitMode::headless);
  if (!cs->ok) {
    state.SkipWithError("sheet did not compile");
    return;
  }
  // One value record per lane, reused every step: the kernels and stores are measured, not the
  // growth of a kept trace.
  Arena arena;
  CpuState st(cs.get(), &arena, lanes);
  for (int l = 0; l < lanes; l++) {
    st.setLane(l, nullptr, nullptr);
    st.cur[l] = CellVals::mk(cs.get(), arena);
    st.prev[l] = st.cur[l];
  }
  Pad *pad = st.mkPad();
  for (auto _ : state) {
    for (int s = 0; s < kSteps; s++) {
      for (int l = 0; l < lanes; l++) st.tick[l] = s;
      st.execSheet(pad);
    }
    benchmark::DoNotOptimize(st.cur[lanes - 1]->data());
  }
  setWork(state, fn, lanes);
}

// The same by hand: per lane the basis, eight levels into buffers of their own, and v and y copied
// into one record per lane.
void BM_ElemByHand(benchmark::State &state)
{
  int lanes = int(state.range(0));
  Fn const &fn = kFns[state.range(1)];
  state.SetLabel(fn.name);
  std::vector<float> bufs(size_t(lanes) * (kLevels + 1) * kElems);
  std::vector<float> recs(size_t(lanes) * 2 * kElems);
  volatile int count = kElems;
  int const n = count;
  for (auto _ : state) {
    for (int s = 0; s < kSteps; s++) {
      float x = 0.5f + float(s) * 0.01f * 0.001f;
      for (int l = 0; l < lanes; l++) {
        float *b = bufs.data() + size_t(l) * (kLevels + 1) * kElems;
        setChebBasis(std::span<float>(b, kElems), x);
        for (int j = 0; j < kLevels; j++) fn.level(b + size_t(j) * kElems, b + size_t(j + 1) * kElems, n);
        float *rec = recs.data() + size_t(l) * 2 * kElems;
        memcpy(rec, b, kElems * sizeof(float));
        memcpy(rec + kElems, b + size_t(kLevels) * kElems, kElems * sizeof(float));
      }
    }
    benchmark::DoNotOptimize(recs.data());
    benchmark::ClobberMemory();
  }
  setWork(state, fn, lanes);
}

void fnArgs(benchmark::internal::Benchmark *b)
{
  for (int f = 0; f < int(std::size(kFns)); f++)
    for (int lanes : {1, 4, 8}) b->Args({lanes, f});
}
BENCHMARK(BM_ElemSheet)->Apply(fnArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElemByHand)->Apply(fnArgs)->Unit(benchmark::kMillisecond);

} // namespace
