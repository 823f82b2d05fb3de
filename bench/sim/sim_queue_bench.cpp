// Simulation throughput: 64 requests of a fixed 1,000-step sheet through the queue by worker count,
// batched against unbatched groups at equal work, and a prefix hit against a miss.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/simulate_group.h"
#include "sim/trace.h"

namespace {

constexpr int kRequests = 64;
constexpr int kSteps = 1000;

// A sheet of the time and a chain of 100 additions on it, run for kSteps steps.
std::shared_ptr<Sheet> mkBenchSheet()
{
  std::string text = "\n#pos 0 0\ntick_count = " + std::to_string(kSteps) + "\n\n#pos 0 1\nc0 = time\n";
  for (int i = 1; i <= 100; i++)
    text += "\n#pos 0 " + std::to_string(i + 1) + "\nc" + std::to_string(i) + " = c" + std::to_string(i - 1) + " + 0.5\n";
  auto sheet = std::make_shared<Sheet>();
  sheet->loadTest(text, "bench.pk");
  sheet->compile(EmitMode::headless);
  if (!sheet->compiled || !sheet->compiled->ok) {
    for (auto const &e : sheet->errors()) fprintf(stderr, "%s\n", e.c_str());
    abort();
  }
  return sheet;
}

std::shared_ptr<Sheet> const &benchSheet()
{
  static auto sheet = mkBenchSheet();
  return sheet;
}

void runRequests(int n, uint64_t seedBase)
{
  std::atomic<int> pending{n};
  std::vector<SimReq> reqs;
  for (int i = 0; i < n; i++) {
    SimReq r(benchSheet()->compiled);
    r.trace->seed = seedBase + uint64_t(i);
    r.done = [&pending](SimReq const &) { pending--; };
    reqs.push_back(std::move(r));
  }
  simulateTracesAsync(reqs);
  simulatePollWait([&pending] { return pending.load() == 0; });
}

void BM_QueueByWorkers(benchmark::State &state)
{
  benchSheet();
  simulateStartupWith(int(state.range(0)), nullptr);
  uint64_t seed = 0;
  for (auto _ : state) {
    runRequests(kRequests, seed);
    seed += kRequests;
  }
  simulateShutdown();
  simulateJoinWorkers();
  state.counters["lane_steps_per_s"] =
    benchmark::Counter(double(kRequests) * kSteps * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QueueByWorkers)->Arg(1)->Arg(2)->Arg(4)->Arg(7)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same 64 runs as groups of range(0) lanes on this thread.
void BM_GroupWidth(benchmark::State &state)
{
  int width = int(state.range(0));
  uint64_t seed = 0;
  for (auto _ : state) {
    for (int g = 0; g < kRequests / width; g++) {
      std::vector<SimReq> group;
      for (int i = 0; i < width; i++) {
        SimReq r(benchSheet()->compiled);
        r.trace->seed = seed++;
        group.push_back(std::move(r));
      }
      simulateGroup(group);
      benchmark::DoNotOptimize(group[0].trace->vals.data());
    }
  }
  state.counters["lane_steps_per_s"] =
    benchmark::Counter(double(kRequests) * kSteps * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GroupWidth)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// One request at a time on one worker: with range(0) set the seed repeats, so every run continues
// the previous one's steps from the cache; otherwise every seed is new.
void BM_Prefix(benchmark::State &state)
{
  bool hit = state.range(0) != 0;
  benchSheet();
  simulateStartupWith(1, nullptr);
  uint64_t seed = 1;
  runRequests(1, 0);
  for (auto _ : state) {
    runRequests(1, hit ? 0 : seed++);
  }
  simulateShutdown();
  simulateJoinWorkers();
}
BENCHMARK(BM_Prefix)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
