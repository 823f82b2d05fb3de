// Whole runs of generated sheets through simulateGroup (10,000 steps, trace kept, nothing exported)
// at 1, 4 and 8 lanes, each beside a hand-written loop in this binary that computes the same float32
// values into a trace of its own. Before timing, every value of a sheet's run is compared bit for bit
// with the hand loop's; a mismatch stops the benchmark with the cell and step.
//   scalar chain: 1,000 scalar cells of references, + - *, time, dt and [-dt] recurrences;
//   mixed sheet: 100 cells in blocks of scalars, vec3 and mat3 values, products, recurrences and
//   relative time (the hand loop over Eigen's fixed-size types).
// The Warm hand loops rewrite one trace touched before timing: the arithmetic without page faults.
// Counters: ns_cell_step and ns_cell_lane_step (nanoseconds, printed as seconds); mem_ratio, the
// run's peak resident memory over its trace's bytes (peak measured from the kernel's high-water mark,
// reset before each run); trace_bytes_cell_lane_step, the trace bytes a run writes per cell-lane-step;
// floor_ns_cell_lane_step, the time to write that many bytes into fresh pages, measured after each run
// (0 for the warm loops); record_bytes_cell and records_cell, the forward list's bytes and records per
// cell at the run's width.
// BM_FreshPageWrite and BM_WarmPageWrite give the machine's write bandwidth into fresh zero pages taken
// as the runs take theirs (first touch faulting and zeroing them) and into pages touched before: a
// run writing B trace bytes per cell-lane-step cannot take less than B / bandwidth per cell-lane-step.
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "runtime/cell_vals.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/simulate_group.h"
#include "sim/trace.h"

#include <sys/mman.h>

namespace {

constexpr int kSteps = 10000;
constexpr float kDt = 0.01f;

struct CellDef {
  std::string name, formula;
  uint32_t floats; // floats of the value: 1, 3 or 9
};

// Where each cell's value lies in the hand loop's per-step block, in floats.
struct Layout {
  std::vector<uint32_t> at;
  uint32_t floats = 0;
  explicit Layout(std::vector<CellDef> const &cells)
  {
    for (auto const &c : cells) {
      at.push_back(floats);
      floats += c.floats;
    }
  }
};

// 1,000 cells c0..c999: ten starting cells, then blocks of ten forms reading cells up to nine back.
std::vector<CellDef> scalarChainCells()
{
  std::vector<CellDef> cells;
  auto c = [](int i) { return "c" + std::to_string(i); };
  cells.push_back({c(0), "time * 0.01", 1});
  for (int i = 1; i < 10; i++) cells.push_back({c(i), c(i - 1) + " * 0.5 + dt", 1});
  for (int i = 10; i < 1000; i++) {
    std::string f;
    switch (i % 10) {
      case 0: f = "(" + c(i - 1) + " + " + c(i - 7) + ") * 0.5"; break;
      case 1: f = "(" + c(i - 1) + " - " + c(i - 4) + ") * 0.5"; break;
      case 2: f = c(i - 2) + " * " + c(i - 5); break;
      case 3: f = "time * 0.001 + " + c(i - 3) + " * 0.5"; break;
      case 4: f = c(i) + "[-dt] * 0.5 + " + c(i - 1) + " * 0.25"; break;
      case 5: f = c(i - 1) + " * 0.5 + dt"; break;
      case 6: f = "(" + c(i - 6) + "[-dt] - " + c(i - 2) + ") * 0.5"; break;
      case 7: f = c(i - 1) + " * 0.75 + " + c(i - 8) + " * 0.25"; break;
      case 8: f = c(i - 3) + " * " + c(i - 1) + " + dt * 2"; break;
      default: f = "(" + c(i - 9) + " + " + c(i - 1) + " * " + c(i - 2) + ") * 0.5"; break;
    }
    cells.push_back({c(i), f, 1});
  }
  return cells;
}

// The scalar chain by hand: one step of one lane into v, p the previous step (zeros at step 0).
void scalarChainStep(float *__restrict v, float const *__restrict p, int step)
{
  float const dt = kDt;
  float const time = dt * float(step);
  v[0] = time * 0.01f;
  for (int i = 1; i < 10; i++) v[i] = v[i - 1] * 0.5f + dt;
  for (int i = 10; i < 1000; i += 10) {
    v[i] = (v[i - 1] + v[i - 7]) * 0.5f;
    v[i + 1] = (v[i] - v[i - 3]) * 0.5f;
    v[i + 2] = v[i] * v[i - 3];
    v[i + 3] = time * 0.001f + v[i] * 0.5f;
    v[i + 4] = p[i + 4] * 0.5f + v[i + 3] * 0.25f;
    v[i + 5] = v[i + 4] * 0.5f + dt;
    v[i + 6] = (p[i] - v[i + 4]) * 0.5f;
    v[i + 7] = v[i + 6] * 0.75f + v[i - 1] * 0.25f;
    v[i + 8] = v[i + 5] * v[i + 7] + dt * 2.0f;
    v[i + 9] = (v[i] + v[i + 8] * v[i + 7]) * 0.5f;
  }
}

constexpr int kMixedBlocks = 10;
// Floats of one mixed block: a b (F), c d (vec3), e (mat3), f (vec3), g (mat3), h i (vec3), j (F).
constexpr int kMixedBlockFloats = 1 + 1 + 3 + 3 + 9 + 3 + 9 + 3 + 3 + 1;

// 100 cells in ten blocks a..j: scalar and vector recurrences, a mat3 of columns, mat3 * vec3
// products, a mat3 recurrence, and values 3 and 5 steps back.
std::vector<CellDef> mixedCells()
{
  std::vector<CellDef> cells;
  for (int b = 0; b < kMixedBlocks; b++) {
    auto n = [b](char x) { return std::string(1, x) + std::to_string(b); };
    std::string jPrev = b ? "j" + std::to_string(b - 1) : "dt";
    cells.push_back({n('a'), n('a') + "[-dt] * 0.5 + time * 0.001", 1});
    cells.push_back({n('b'), "(" + n('a') + " + " + jPrev + ") * 0.5", 1});
    cells.push_back({n('c'), "[" + n('a') + ", " + n('b') + ", dt]", 3});
    cells.push_back({n('d'), n('c') + " * 0.5 + " + n('d') + "[-dt] * 0.25", 3});
    cells.push_back({n('e'), "[" + n('c') + ", " + n('d') + ", [0.5, 0.25, 0.125]]", 9});
    cells.push_back({n('f'), n('e') + " * " + n('d'), 3});
    cells.push_back({n('g'), n('e') + " * 0.5 + " + n('g') + "[-dt] * 0.5", 9});
    cells.push_back({n('h'), n('g') + " * " + n('f'), 3});
    cells.push_back({n('i'), n('h') + "[-0.03] - " + n('f'), 3});
    cells.push_back({n('j'), n('a') + " - " + n('b') + "[-0.05] * 0.5", 1});
  }
  return cells;
}

// The mixed sheet by hand over Eigen: one step of one lane; back(k) is the block k steps back (zeros
// before step 0).
void mixedStep(float *__restrict v, std::function<float const *(int)> const &back, int step)
{
  using V3 = Eigen::Map<Eigen::Vector3f>;
  using M3 = Eigen::Map<Eigen::Matrix3f>;
  using CV3 = Eigen::Map<Eigen::Vector3f const>;
  using CM3 = Eigen::Map<Eigen::Matrix3f const>;
  float const dt = kDt;
  float const time = dt * float(step);
  float const *p1 = back(1), *p3 = back(3), *p5 = back(5);
  for (int b = 0; b < kMixedBlocks; b++) {
    uint32_t o = uint32_t(b * kMixedBlockFloats);
    float *x = v + o;
    float &a = x[0], &bb = x[1];
    V3 c(x + 2), d(x + 5), f(x + 17), h(x + 29), i(x + 32);
    M3 e(x + 8), g(x + 20);
    float &j = x[35];
    float jPrev = b ? v[o - 1] : dt;
    a = p1[o] * 0.5f + time * 0.001f;
    bb = (a + jPrev) * 0.5f;
    c << a, bb, dt;
    d = c * 0.5f + CV3(p1 + o + 5) * 0.25f;
    e.col(0) = c;
    e.col(1) = d;
    e.col(2) << 0.5f, 0.25f, 0.125f;
    f.noalias() = e * d;
    g = e * 0.5f + CM3(p1 + o + 20) * 0.5f;
    h.noalias() = g * f;
    i = CV3(p3 + o + 29) - f;
    j = a - p5[o + 1] * 0.5f;
  }
}

struct SheetCase {
  std::vector<CellDef> cells;
  std::shared_ptr<Sheet> sheet;
  std::string error;
};

SheetCase mkCase(std::vector<CellDef> cells)
{
  SheetCase sc{std::move(cells), std::make_shared<Sheet>(), {}};
  std::string text = "\n#pos 0 0\ntick_count = " + std::to_string(kSteps) + "\n\n#pos 0 1\ndt = 0.01\n";
  for (size_t i = 0; i < sc.cells.size(); i++)
    text += "\n#pos 1 " + std::to_string(i) + "\n" + sc.cells[i].name + " = " + sc.cells[i].formula + "\n";
  sc.sheet->loadTest(text, "bench.pk");
  sc.sheet->compile(EmitMode::headless);
  if (!sc.sheet->compiled || !sc.sheet->compiled->ok) {
    sc.error = "sheet did not compile";
    for (auto const &e : sc.sheet->errors()) sc.error += "; " + e;
  }
  return sc;
}

SheetCase const &scalarChain()
{
  static SheetCase sc = mkCase(scalarChainCells());
  return sc;
}
SheetCase const &mixedSheet()
{
  static SheetCase sc = mkCase(mixedCells());
  return sc;
}

// The hand loop's trace of one lane: kSteps blocks of layout.floats, taken at once, filled by step.
using HandStep = void (*)(float *v, float const *base, uint32_t blockFloats, int step);

void scalarHand(float *v, float const *base, uint32_t bf, int step)
{
  static float const zeros[1000] = {};
  scalarChainStep(v, step ? v - bf : zeros, step);
  (void)base;
}

void mixedHand(float *v, float const *base, uint32_t bf, int step)
{
  static float const zeros[kMixedBlocks * kMixedBlockFloats] = {};
  mixedStep(v, [&](int k) { return step >= k ? base + size_t(step - k) * bf : zeros; }, step);
}

std::unique_ptr<float[]> handRun(HandStep fn, uint32_t bf)
{
  std::unique_ptr<float[]> t(new float[size_t(kSteps) * bf]);
  for (int s = 0; s < kSteps; s++) fn(t.get() + size_t(s) * bf, t.get(), bf, s);
  return t;
}

std::vector<SimReq> sheetRun(SheetCase const &sc, int lanes)
{
  std::vector<SimReq> group;
  for (int i = 0; i < lanes; i++) {
    SimReq r(sc.sheet->compiled);
    r.trace->seed = uint64_t(i);
    group.push_back(std::move(r));
  }
  simulateGroup(group);
  return group;
}

// The first difference between a run's lane and the hand loop's trace, or empty.
std::string compareRun(SheetCase const &sc, Trace const &t, float const *hand, Layout const &lay)
{
  if (t.size() != kSteps) return "the run has " + std::to_string(t.size()) + " steps";
  auto const &cs = *sc.sheet->compiled;
  for (size_t k = 0; k < sc.cells.size(); k++) {
    BoxedRef ref = cs.getValue(sc.sheet->getCell(sc.cells[k].name));
    if (!ref.valid()) return sc.cells[k].name + " has no value";
    uint32_t n = sc.cells[k].floats;
    for (int s = 0; s < kSteps; s++) {
      float const *mine = hand + size_t(s) * lay.floats + lay.at[k];
      if (memcmp(t.vals[size_t(s)]->data() + ref.ofs, mine, n * 4) != 0) {
        float got;
        memcpy(&got, t.vals[size_t(s)]->data() + ref.ofs, 4);
        char buf[160];
        snprintf(buf, sizeof buf, " differs at step %d: sheet %.9g, hand loop %.9g (first float)", s, double(got),
                 double(mine[0]));
        return sc.cells[k].name + buf;
      }
    }
  }
  return {};
}

// Resets the process's resident high-water mark; false where the kernel does not allow it.
bool resetPeak()
{
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  return bool(f.flush());
}
// VmRSS or VmHWM of this process in bytes.
uint64_t statusBytes(char const *key)
{
  std::ifstream f("/proc/self/status");
  std::string line;
  size_t n = strlen(key);
  while (std::getline(f, line))
    if (line.compare(0, n, key) == 0) return std::stoull(line.substr(n + 1)) * 1024;
  return 0;
}

// Peak resident bytes a call adds above what the process held before it.
template <typename F>
uint64_t peakOf(F &&fn)
{
  bool ok = resetPeak();
  uint64_t before = statusBytes("VmRSS");
  fn();
  uint64_t peak = statusBytes("VmHWM");
  return ok && peak > before ? peak - before : 0;
}

// A hand loop's trace of one lane: fresh zero pages on 2 MiB boundaries, asked for huge pages, as
// the runs take theirs.
struct MappedTrace {
  void *map = nullptr;
  size_t span = 0;
  float *floats = nullptr;
  explicit MappedTrace(size_t n)
  {
    size_t huge = size_t(2) << 20;
    span = ((n * 4 + huge - 1) & ~(huge - 1)) + huge;
    map = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    uintptr_t at = (reinterpret_cast<uintptr_t>(map) + huge - 1) & ~uintptr_t(huge - 1);
    madvise(reinterpret_cast<void *>(at), span - huge, MADV_HUGEPAGE);
    floats = reinterpret_cast<float *>(at);
  }
  MappedTrace(MappedTrace const &) = delete;
  MappedTrace &operator=(MappedTrace const &) = delete;
  ~MappedTrace() { munmap(map, span); }
  float *get() const { return floats; }
};

// Seconds to write `bytes` into fresh zero pages mapped as a run maps its trace: the first-touch floor
// of a run writing that many trace bytes, measured beside it.
double freshWriteSeconds(uint64_t bytes)
{
  auto t0 = std::chrono::steady_clock::now();
  {
    MappedTrace t(size_t(bytes / 4));
    memset(t.get(), 0, size_t(bytes / 4) * 4);
    benchmark::DoNotOptimize(t.get()[bytes / 4 - 1]);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void setCounters(benchmark::State &state, size_t cells, int lanes, double memRatio, uint64_t traceBytes,
                 double floorSeconds)
{
  double cellSteps = double(cells) * kSteps;
  using C = benchmark::Counter;
  state.counters["floor_ns_cell_lane_step"] = floorSeconds / double(state.iterations()) * 1e9 / (cellSteps * lanes);
  state.counters["ns_cell_step"] = C(cellSteps * 1e-9, C::kIsIterationInvariantRate | C::kInvert);
  state.counters["ns_cell_lane_step"] = C(cellSteps * lanes * 1e-9, C::kIsIterationInvariantRate | C::kInvert);
  state.counters["trace_bytes_cell_lane_step"] = double(traceBytes) / (cellSteps * lanes);
  if (memRatio >= 0) state.counters["mem_ratio"] = memRatio;
}

void runSheet(benchmark::State &state, SheetCase const &sc, HandStep hand)
{
  int lanes = int(state.range(0));
  if (!sc.error.empty()) {
    state.SkipWithError(sc.error.c_str());
    return;
  }
  Layout lay(sc.cells);
  {
    auto ref = handRun(hand, lay.floats);
    auto group = sheetRun(sc, lanes);
    for (auto const &r : group) {
      std::string diff = compareRun(sc, *r.trace, ref.get(), lay);
      if (!diff.empty()) {
        state.SkipWithError(diff.c_str());
        return;
      }
    }
  }
  uint64_t traceBytes = uint64_t(lanes) * kSteps * CellVals::blockSize(sc.sheet->compiled->valueDataSize);
  uint64_t peak = 0;
  double floor = 0;
  for (auto _ : state) {
    peak = std::max(peak, peakOf([&] {
      auto group = sheetRun(sc, lanes);
      benchmark::DoNotOptimize(group[0].trace->vals.data());
    }));
    state.PauseTiming();
    floor += freshWriteSeconds(traceBytes);
    state.ResumeTiming();
  }
  setCounters(state, sc.cells.size(), lanes, double(peak) / double(traceBytes), traceBytes, floor);
  auto const &lists = sc.sheet->compiled->lists;
  uint64_t const fwd = lanes == 1 ? lists.fwd1.used : lanes == 4 ? lists.fwd4.used : lists.fwd8.used;
  uint64_t const recs = lanes == 1 ? lists.fwd1.count : lanes == 4 ? lists.fwd4.count : lists.fwd8.count;
  state.counters["record_bytes_cell"] = double(fwd) / double(sc.cells.size());
  state.counters["records_cell"] = double(recs) / double(sc.cells.size());
}

// The hand loop over the same lanes; with fresh set, each run takes new trace memory as a run must
// (first-touch page faults included), else it rewrites one trace made and touched before timing.
void runHand(benchmark::State &state, SheetCase const &sc, HandStep hand, bool fresh)
{
  int lanes = int(state.range(0));
  Layout lay(sc.cells);
  size_t perLane = size_t(kSteps) * lay.floats;
  uint64_t traceBytes = uint64_t(lanes) * perLane * 4;
  auto mkTraces = [&] {
    std::vector<std::unique_ptr<MappedTrace>> traces;
    for (int l = 0; l < lanes; l++) traces.push_back(std::make_unique<MappedTrace>(perLane));
    return traces;
  };
  auto fill = [&](std::vector<std::unique_ptr<MappedTrace>> &traces) {
    for (int s = 0; s < kSteps; s++)
      for (int l = 0; l < lanes; l++) {
        float *base = traces[size_t(l)]->get();
        hand(base + size_t(s) * lay.floats, base, lay.floats, s);
      }
    benchmark::DoNotOptimize(traces.back()->get()[perLane - 1]);
  };
  std::vector<std::unique_ptr<MappedTrace>> warm;
  if (!fresh) {
    warm = mkTraces();
    for (auto &t : warm) memset(t->get(), 0, perLane * 4);
  }
  uint64_t peak = 0;
  double floor = 0;
  for (auto _ : state) {
    if (!fresh) {
      fill(warm);
      continue;
    }
    peak = std::max(peak, peakOf([&] {
      auto traces = mkTraces();
      fill(traces);
    }));
    state.PauseTiming();
    floor += freshWriteSeconds(traceBytes);
    state.ResumeTiming();
  }
  setCounters(state, sc.cells.size(), lanes, fresh ? double(peak) / double(traceBytes) : -1.0, traceBytes, floor);
}

// Write bandwidth into range(0) MiB (320: about the width-8 scalar chain's trace): fresh set, new zero
// pages mapped as a run maps its trace; else one mapping touched before timing.
void pageWrite(benchmark::State &state, bool fresh)
{
  size_t const kBytes = size_t(state.range(0)) << 20;
  std::unique_ptr<MappedTrace> warm;
  if (!fresh) {
    warm = std::make_unique<MappedTrace>(kBytes / 4);
    memset(warm->get(), 1, kBytes);
  }
  for (auto _ : state) {
    std::unique_ptr<MappedTrace> t = fresh ? std::make_unique<MappedTrace>(kBytes / 4) : nullptr;
    float *p = fresh ? t->get() : warm->get();
    memset(p, 0, kBytes);
    benchmark::DoNotOptimize(p[kBytes / 4 - 1]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
void BM_FreshPageWrite(benchmark::State &state)
{
  pageWrite(state, true);
}
void BM_WarmPageWrite(benchmark::State &state)
{
  pageWrite(state, false);
}

void BM_ScalarChainSheet(benchmark::State &state)
{
  runSheet(state, scalarChain(), scalarHand);
}
void BM_ScalarChainHand(benchmark::State &state)
{
  runHand(state, scalarChain(), scalarHand, true);
}
void BM_ScalarChainHandWarm(benchmark::State &state)
{
  runHand(state, scalarChain(), scalarHand, false);
}
void BM_MixedSheet(benchmark::State &state)
{
  runSheet(state, mixedSheet(), mixedHand);
}
void BM_MixedHand(benchmark::State &state)
{
  runHand(state, mixedSheet(), mixedHand, true);
}
void BM_MixedHandWarm(benchmark::State &state)
{
  runHand(state, mixedSheet(), mixedHand, false);
}
BENCHMARK(BM_ScalarChainSheet)->Arg(1)->Arg(4)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarChainHand)->Arg(1)->Arg(4)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixedSheet)->Arg(1)->Arg(4)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixedHand)->Arg(1)->Arg(4)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarChainHandWarm)->Arg(1)->Arg(4)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixedHandWarm)->Arg(1)->Arg(4)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshPageWrite)->Arg(40)->Arg(160)->Arg(320)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmPageWrite)->Arg(40)->Arg(160)->Arg(320)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
