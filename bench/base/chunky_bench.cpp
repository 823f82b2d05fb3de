// Arena allocation against malloc/free for many small blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/chunky.h"

namespace {

constexpr size_t kCount = 10000000;

// Request sizes from 16 to 64 bytes in a fixed pseudo-random order.
std::vector<uint32_t> const &sizes()
{
  static std::vector<uint32_t> s = [] {
    std::vector<uint32_t> v(4096);
    uint32_t x = 12345;
    for (auto &e : v) {
      x = x * 1664525u + 1013904223u;
      e = 16 + (x >> 16) % 49;
    }
    return v;
  }();
  return s;
}

// 10^7 arena allocations, each touched once, freed all at once with the arena.
void BM_ChunkyAlloc(benchmark::State &state)
{
  auto const &sz = sizes();
  std::vector<void *> ptrs(kCount);
  for (auto _ : state) {
    ChunkyAlloc arena;
    for (size_t i = 0; i < kCount; i++) {
      size_t n = sz[i & 4095];
      auto *p = static_cast<uint8_t *>(arena.alloc(8, n));
      p[0] = uint8_t(i);
      ptrs[i] = p;
    }
    benchmark::DoNotOptimize(ptrs.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
}

// 10^7 mallocs, each touched once, then 10^7 frees.
void BM_MallocFree(benchmark::State &state)
{
  auto const &sz = sizes();
  std::vector<void *> ptrs(kCount);
  for (auto _ : state) {
    for (size_t i = 0; i < kCount; i++) {
      size_t n = sz[i & 4095];
      auto *p = static_cast<uint8_t *>(malloc(n));
      p[0] = uint8_t(i);
      ptrs[i] = p;
    }
    benchmark::DoNotOptimize(ptrs.data());
    benchmark::ClobberMemory();
    for (size_t i = 0; i < kCount; i++) free(ptrs[i]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
}

// The same 10^7 allocations in arenas of 10^4 each, as a run makes per-step values; the chunks of
// one arena come back from the system allocator for the next.
void BM_ChunkyAllocPerArena(benchmark::State &state)
{
  auto const &sz = sizes();
  constexpr size_t perArena = 10000;
  std::vector<void *> ptrs(perArena);
  for (auto _ : state) {
    for (size_t a = 0; a < kCount / perArena; a++) {
      ChunkyAlloc arena;
      for (size_t i = 0; i < perArena; i++) {
        size_t n = sz[i & 4095];
        auto *p = static_cast<uint8_t *>(arena.alloc(8, n));
        p[0] = uint8_t(i);
        ptrs[i] = p;
      }
      benchmark::DoNotOptimize(ptrs.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
}

// malloc/free in batches of 10^4, the baseline of the arena form above.
void BM_MallocFreePerBatch(benchmark::State &state)
{
  auto const &sz = sizes();
  constexpr size_t perBatch = 10000;
  std::vector<void *> ptrs(perBatch);
  for (auto _ : state) {
    for (size_t a = 0; a < kCount / perBatch; a++) {
      for (size_t i = 0; i < perBatch; i++) {
        size_t n = sz[i & 4095];
        auto *p = static_cast<uint8_t *>(malloc(n));
        p[0] = uint8_t(i);
        ptrs[i] = p;
      }
      benchmark::DoNotOptimize(ptrs.data());
      benchmark::ClobberMemory();
      for (size_t i = 0; i < perBatch; i++) free(ptrs[i]);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
}

}  // namespace

BENCHMARK(BM_ChunkyAllocPerArena)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MallocFreePerBatch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ChunkyAlloc)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MallocFree)->Unit(benchmark::kMillisecond)->MinTime(2.0);
