// The compute of an export at width 1 beside a hand-written program computing the same cells.
// The sheet and the hand loop's step function come from gen_export_sheet.py (seed 49): 1,000 scalar
// cells of sums, differences and products of scaled earlier cells and constants, first-order
// recurrences and terms in time, over 10,000 steps. Before timing, every value of the sheet's run is
// compared bit for bit with the hand loop's; a mismatch stops the benchmark with the cell and step.
//   BM_ExportSheetRun: one run through simulateGroup at width 1 into a fresh trace, as `pk -P` runs it.
//   BM_ExportSheetHand: the step function over the same steps into fresh trace memory (first-touch page
//   faults included); BM_ExportSheetHandWarm rewrites one trace touched before timing.
// Counters: ns_cell_step (nanoseconds, printed as seconds), records_cell and record_bytes_cell of the
// width-1 forward list, pad_bytes_cell (the width-1 pad's bytes), and its records with joined scalar programs counted as the programs they were
// (programs_cell) and as their steps (steps_cell).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "export_sheet_step.h"
#include "ops/scalar_join.h"
#include "runtime/cell_vals.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/simulate_group.h"
#include "sim/trace.h"

namespace {

constexpr int kCells = kExportSheetCells;
constexpr int kSteps = kExportSheetSteps;

struct SheetCase {
  std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
  std::string error;
};

SheetCase const &exportSheet()
{
  static SheetCase sc = [] {
    // Loaded and compiled as `pk -P` loads and compiles it.
    SheetCase c;
    if (!c.sheet->load({PK_EXPORT_SHEET})) {
      c.error = std::string("cannot load ") + PK_EXPORT_SHEET;
      return c;
    }
    c.sheet->compile(EmitMode::headless);
    if (!c.sheet->compiled || !c.sheet->compiled->ok) {
      c.error = "sheet did not compile";
      for (auto const &e : c.sheet->errors()) c.error += "; " + e;
    }
    return c;
  }();
  return sc;
}

// Fresh zero pages for n floats on 2 MiB boundaries, asked for huge pages, as a run takes its trace
// (4 KiB pages would cost the hand loop many times its arithmetic in first-touch faults).
struct FreshFloats {
  void *map;
  size_t span;
  float *p;
  explicit FreshFloats(size_t n)
  {
    size_t huge = size_t(2) << 20;
    span = ((n * 4 + huge - 1) & ~(huge - 1)) + huge;
    map = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    uintptr_t at = (reinterpret_cast<uintptr_t>(map) + huge - 1) & ~uintptr_t(huge - 1);
    madvise(reinterpret_cast<void *>(at), span - huge, MADV_HUGEPAGE);
    p = reinterpret_cast<float *>(at);
  }
  FreshFloats(FreshFloats const &) = delete;
  FreshFloats &operator=(FreshFloats const &) = delete;
  ~FreshFloats() { munmap(map, span); }
};

// The hand-written run: kSteps blocks of kCells floats, step by step.
void handRun(float *t)
{
  static float const zeros[kCells] = {};
  for (int s = 0; s < kSteps; s++) {
    float *v = t + size_t(s) * kCells;
    exportSheetStep(v, s ? v - kCells : zeros, kExportSheetDt * float(s));
  }
}

std::shared_ptr<Trace> sheetRun(SheetCase const &sc)
{
  std::vector<SimReq> group;
  group.emplace_back(sc.sheet->compiled);
  std::shared_ptr<Trace> t = group[0].trace;
  simulateGroup(std::move(group));
  return t;
}

// The first difference between the sheet's run and the hand loop's, or empty.
std::string compareRun(SheetCase const &sc, Trace const &t, float const *hand)
{
  if (t.size() != kSteps) return "the run has " + std::to_string(t.size()) + " steps";
  auto const &cs = *sc.sheet->compiled;
  for (int k = 0; k < kCells; k++) {
    std::string name = "c" + std::to_string(k);
    BoxedRef ref = cs.getValue(sc.sheet->getCell(name));
    if (!ref.valid()) return name + " has no value";
    for (int s = 0; s < kSteps; s++) {
      float const *mine = hand + size_t(s) * kCells + k;
      float got;
      memcpy(&got, t.vals[size_t(s)]->data() + ref.ofs, 4);
      if (memcmp(&got, mine, 4) != 0) {
        char buf[160];
        snprintf(buf, sizeof buf, " differs at step %d: sheet %.9g, hand loop %.9g", s, double(got), double(*mine));
        return name + buf;
      }
    }
  }
  return {};
}

void setCounters(benchmark::State &state)
{
  using C = benchmark::Counter;
  state.counters["ns_cell_step"] = C(double(kCells) * kSteps * 1e-9, C::kIsIterationInvariantRate | C::kInvert);
}

void BM_ExportSheetRun(benchmark::State &state)
{
  SheetCase const &sc = exportSheet();
  if (!sc.error.empty()) {
    state.SkipWithError(sc.error.c_str());
    return;
  }
  {
    FreshFloats hand(size_t(kSteps) * kCells);
    handRun(hand.p);
    std::string diff = compareRun(sc, *sheetRun(sc), hand.p);
    if (!diff.empty()) {
      state.SkipWithError(diff.c_str());
      return;
    }
  }
  for (auto _ : state) {
    auto t = sheetRun(sc);
    benchmark::DoNotOptimize(t->vals.data());
  }
  setCounters(state);
  auto const &fwd = sc.sheet->compiled->lists.fwd1;
  state.counters["records_cell"] = double(fwd.count) / kCells;
  state.counters["record_bytes_cell"] = double(fwd.used) / kCells;
  state.counters["pad_bytes_cell"] = double(sc.sheet->compiled->padSize[0]) / kCells;
  // Scalar programs joined into one record count as the programs they were, and as their steps.
  state.counters["programs_cell"] = double(kshape::programRecordsOf<1>(fwd)) / kCells;
  state.counters["steps_cell"] = double(kshape::programStepsOf<1>(fwd)) / kCells;
}

void BM_ExportSheetHand(benchmark::State &state)
{
  for (auto _ : state) {
    FreshFloats t(size_t(kSteps) * kCells);
    handRun(t.p);
    benchmark::DoNotOptimize(t.p[size_t(kSteps) * kCells - 1]);
  }
  setCounters(state);
}

void BM_ExportSheetHandWarm(benchmark::State &state)
{
  std::vector<float> t(size_t(kSteps) * kCells);
  for (auto _ : state) {
    handRun(t.data());
    benchmark::DoNotOptimize(t.back());
  }
  setCounters(state);
}

BENCHMARK(BM_ExportSheetRun)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportSheetHand)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportSheetHandWarm)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
