// Appending and reading back 10^7 little-endian 32-bit fields: packet against a byte vector.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/packet.h"

namespace {

// Times two loops that write the same kFields values and sum them back, so their items-per-second
// figures compare directly. Each iteration starts from an empty container, which puts the cost of
// growing it inside the measured time, and the sum goes to DoNotOptimize so that the reads are not
// dropped.
constexpr uint32_t kFields = 10'000'000;

void packetAppendRead(benchmark::State &state)
{
  for (auto _ : state) {
    packet p;
    // The unsigned product wraps modulo 2^32 (i = 2 stores 1013904226), and the odd factor keeps
    // the fields distinct.
    for (uint32_t i = 0; i < kFields; i++) p.add_le_uint32(i * 2654435761u);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < kFields; i++) sum += p.get_le_uint32();
    p.check_at_end();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFields);
}
BENCHMARK(packetAppendRead)->Unit(benchmark::kMillisecond);

// The same with a growing byte vector and a bounds-checked read cursor.
void vectorAppendRead(benchmark::State &state)
{
  for (auto _ : state) {
    std::vector<uint8_t> v;
    for (uint32_t i = 0; i < kFields; i++) {
      uint32_t x = i * 2654435761u;
      uint8_t b[4] = {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
      v.insert(v.end(), b, b + 4);
    }
    uint64_t sum = 0;
    size_t pos = 0;
    for (uint32_t i = 0; i < kFields; i++) {
      // pos never passes v.size(), so this unsigned subtraction cannot wrap.
      if (v.size() - pos < 4) throw std::overflow_error("vector read overrun");
      uint32_t x = uint32_t(v[pos]) | uint32_t(v[pos + 1]) << 8 | uint32_t(v[pos + 2]) << 16 |
                   uint32_t(v[pos + 3]) << 24;
      pos += 4;
      sum += x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFields);
}
BENCHMARK(vectorAppendRead)->Unit(benchmark::kMillisecond);

}  // namespace
