// Dispatch cost per record: running a list of 10^4 small kernels over a scratch block, at widths 1 and 8,
// against the same arithmetic in a plain loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runtime/exec_list.h"

namespace {

constexpr uint32_t kOps = 10'000;
constexpr uint32_t kSlots = 256;

struct BenchState {
  uint64_t steps = 0;
};
struct BenchPad {
  float data[kSlots * 8];
};

// Offsets of one operation: dst = a + b * k, each slot holding 8 lanes.
struct OpArgs {
  uint32_t dst, a, b;
  float k;
};

std::vector<OpArgs> mkArgs()
{
  std::vector<OpArgs> ops;
  uint32_t x = 12345;
  for (uint32_t i = 0; i < kOps; i++) {
    x = x * 1103515245u + 12345u;
    ops.push_back({(x >> 8) % kSlots * 8, (x >> 12) % kSlots * 8, (x >> 16) % kSlots * 8, 0.5f});
  }
  return ops;
}

// A small multiply-add kernel over the lanes of its batch.
struct MulAdd {
  OpArgs args;
  template <int N>
  void operator()(BenchState &, BenchPad &pad, BatchDef<N>) const
  {
    for (int i = 0; i < N; i++) pad.data[args.dst + i] = pad.data[args.a + i] + pad.data[args.b + i] * args.k;
  }
};

template <int N>
void runList(benchmark::State &state)
{
  ExecList<BenchState &, BenchPad &, BatchDef<N>> list;
  for (auto &a : mkArgs()) list.append(MulAdd{a});
  BenchState st;
  BenchPad pad{};
  for (uint32_t i = 0; i < kSlots * 8; i++) pad.data[i] = float(i % 7) * 0.125f;
  for (auto _ : state) {
    list.run(st, pad, BatchDef<N>());
    benchmark::DoNotOptimize(pad.data[0]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kOps);
}

template <int N>
void plainLoop(benchmark::State &state)
{
  auto ops = mkArgs();
  BenchPad pad{};
  for (uint32_t i = 0; i < kSlots * 8; i++) pad.data[i] = float(i % 7) * 0.125f;
  for (auto _ : state) {
    for (auto &a : ops) {
      for (int i = 0; i < N; i++) pad.data[a.dst + i] = pad.data[a.a + i] + pad.data[a.b + i] * a.k;
    }
    benchmark::DoNotOptimize(pad.data[0]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kOps);
}

BENCHMARK(runList<1>)->Unit(benchmark::kMicrosecond);
BENCHMARK(runList<8>)->Unit(benchmark::kMicrosecond);
BENCHMARK(plainLoop<1>)->Unit(benchmark::kMicrosecond);
BENCHMARK(plainLoop<8>)->Unit(benchmark::kMicrosecond);

} // namespace
