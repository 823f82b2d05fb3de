// A 64-particle swarm generation over a 200-cell sheet against the same 64 runs put to the
// simulation queue directly, by worker count. Both count the runs the queue's workers finish.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "search/particle_search.h"
#include "search/search_spec.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/simulate_group.h"
#include "sim/trace.h"

namespace {

constexpr int kParticles = 64;
constexpr int kSteps = 400;

// Two parameters, a chain of 196 cells driven by them and the time, and a cost at the chain's end:
// 200 cells with tick_count and the search call.
std::shared_ptr<Sheet> mkBenchSheet()
{
  std::string text = "\n#pos 0 0\ntick_count = " + std::to_string(kSteps) + "\n\n#pos 0 1\na = 0~1\n\n#pos 0 2\nb = 0~1\n" +
                     "\n#pos 0 3\nc0 = time * a + b\n";
  for (int i = 1; i < 195; i++)
    text += "\n#pos 0 " + std::to_string(i + 3) + "\nc" + std::to_string(i) + " = c" + std::to_string(i - 1) +
            " * 0.999 + 0.001 * a\n";
  text += "\n#pos 0 198\ncost = (c194 - 0.5) * (c194 - 0.5) + (a - 0.3) * (a - 0.3)\n";
  text += "\n#pos 0 199\ns = minimize.particle(cost, a, b)\n";
  auto sheet = std::make_shared<Sheet>();
  sheet->loadTest(text, "swarm_bench.pk");
  sheet->compile(EmitMode::headless);
  if (!sheet->compiled || !sheet->compiled->ok || sheet->nCells != 200) {
    for (auto const &e : sheet->errors()) fprintf(stderr, "%s\n", e.c_str());
    fprintf(stderr, "%zu cells\n", size_t(sheet->nCells));
    abort();
  }
  return sheet;
}

struct Bench {
  std::shared_ptr<Sheet> sheet = mkBenchSheet();
  std::vector<PolicySearchDim> dims;
  Bench()
  {
    for (char const *c : {"a", "b"}) dims.push_back({int32_t(sheet->cellParams[sheet->getCell(c)][0]), typeF, 0.25f});
  }
};

Bench &bench()
{
  static Bench b;
  return b;
}

// Runs the queue's workers finished and the batches they ran, counted by the batch runner.
std::atomic<int64_t> runsDone{0}, batchesDone{0}, prefixed{0};
// Process CPU seconds when the queue started: CPU per run is less swayed by other loads than time.
double cpuAtStart = 0.0;

double processCpu()
{
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

void startQueue(int workers)
{
  cpuAtStart = processCpu();
  runsDone = 0;
  batchesDone = 0;
  prefixed = 0;
  simulateStartupWith(workers, [](std::vector<SimReq> batch) {
    int64_t n = int64_t(batch.size());
    for (auto const &r : batch) prefixed += r.prefix ? 1 : 0;
    simulateGroup(std::move(batch));
    runsDone += n;
    batchesDone++;
  });
}

void stopQueue(benchmark::State &state)
{
  simulateShutdown();
  simulateJoinWorkers();
  state.counters["cpu_ms_per_run"] = 1e3 * (processCpu() - cpuAtStart) / double(std::max<int64_t>(1, runsDone.load()));
  state.counters["runs_per_s"] = benchmark::Counter(double(runsDone.load()), benchmark::Counter::kIsRate);
  state.counters["lane_steps_per_s"] =
    benchmark::Counter(double(runsDone.load()) * kSteps, benchmark::Counter::kIsRate);
  state.counters["prefixed_runs"] = double(prefixed.load()) / double(std::max<int64_t>(1, runsDone.load()));
  state.counters["runs_per_batch"] = double(runsDone.load()) / double(std::max<int64_t>(1, batchesDone.load()));
}

// One swarm generation of 64 random particles per iteration, through the search itself.
void BM_SwarmGeneration(benchmark::State &state)
{
  Bench &b = bench();
  startQueue(int(state.range(0)));
  ParticleSearchSpec spec;
  spec.params = b.dims;
  spec.rMetric = b.sheet->compiled->getValue(b.sheet->getCell("cost"));
  spec.sampleIndex = kSteps - 1;
  spec.populationTarget = kParticles;
  for (auto _ : state) {
    auto st = std::make_shared<ParticleSearchState>(b.sheet->compiled, spec);
    st->start();
    st->poll();
    simulatePollWait([&] { return st->generationsInFlight == 0; });
    benchmark::DoNotOptimize(st->currentGeneration());
  }
  stopQueue(state);
}
BENCHMARK(BM_SwarmGeneration)->Arg(1)->Arg(4)->Arg(7)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same 64 runs (random tweaks, the same step count and queue) put to the queue in one call.
void BM_QueueSameRuns(benchmark::State &state)
{
  Bench &b = bench();
  startQueue(int(state.range(0)));
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  BoxedRef metric = b.sheet->compiled->getValue(b.sheet->getCell("cost"));
  for (auto _ : state) {
    std::atomic<int> pending{kParticles};
    std::vector<float> scores(kParticles);
    std::vector<SimReq> reqs;
    for (int i = 0; i < kParticles; i++) {
      SimReq r(b.sheet->compiled);
      r.queue = 1;
      r.trace->setupInitial();
      if (r.trace->tickCount > kSteps) r.trace->tickCount = kSteps;
      for (auto const &d : b.dims)
        setOverride(d, *r.trace, getParamValue(d, *b.sheet, Eigen::MatrixXf::Constant(1, 1, u(rng))));
      r.done = [&pending, &scores, i, metric](SimReq const &d) {
        scores[size_t(i)] = d.trace->getVal_F(kSteps - 1, metric);
        pending--;
      };
      reqs.push_back(std::move(r));
    }
    simulateTracesAsync(reqs);
    // As in the search, only the queue holds the traces: they are freed where they finish.
    reqs.clear();
    simulatePollWait([&pending] { return pending.load() == 0; });
    benchmark::DoNotOptimize(scores.data());
  }
  stopQueue(state);
}
BENCHMARK(BM_QueueSameRuns)->Arg(1)->Arg(4)->Arg(7)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
