// Cost of one seeded random value: a fresh generator per value, seeded through std::seed_seq (the
// reference) or through the two-word sequence that kernels use, then one uniform or normal draw;
// one lane at a time (batch width 1) or four and eight lanes mixed side by side (widths 4 and 8).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "ops/random_draws.h"

namespace {

constexpr uint64_t kKey = 0x9e3779b97f4a7c15ull;

// Seed words as a run produces them: seed + tick × 100000.
uint64_t seedWord(uint64_t i)
{
  return 42 + i * 100000;
}

void BM_UniformStdSeedSeq(benchmark::State &state)
{
  uint64_t i = 1;
  for (auto _ : state) {
    std::seed_seq seq{seedWord(i++), kKey};
    std::mt19937_64 eng(seq);
    benchmark::DoNotOptimize(UniformFloatDist{}(eng));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UniformStdSeedSeq);

void BM_Uniform(benchmark::State &state)
{
  uint64_t i = 1;
  for (auto _ : state) {
    float r;
    op_random(r, kKey, seedWord(i++));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Uniform);

void BM_Normal(benchmark::State &state)
{
  uint64_t i = 1;
  for (auto _ : state) {
    float r;
    op_randomNormal(r, kKey, seedWord(i++));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Normal);

// Eight lanes seeded side by side, as the batch-8 kernels seed them; items are values.
template <int G>
void BM_UniformLanes(benchmark::State &state)
{
  uint64_t i = 1;
  uint64_t words[G], keys[G];
  for (int g = 0; g < G; g++) keys[g] = kKey;
  for (auto _ : state) {
    for (int g = 0; g < G; g++) words[g] = seedWord(i++);
    SeededLanes<G> lanes(words, keys);
    for (int g = 0; g < G; g++) {
      Mt64 eng = lanes.engine(g);
      benchmark::DoNotOptimize(UniformFloatDist{}(eng));
    }
  }
  state.SetItemsProcessed(state.iterations() * G);
}
BENCHMARK(BM_UniformLanes<4>);
BENCHMARK(BM_UniformLanes<8>);

// One seeding for all 16 elements of a mat4.
void BM_NormalMat4(benchmark::State &state)
{
  uint64_t i = 1;
  float m[16];
  for (auto _ : state) {
    op_randomNormal(m, 16, kKey, seedWord(i++));
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormalMat4);

}  // namespace
