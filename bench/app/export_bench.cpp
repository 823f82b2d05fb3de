// The headless export of generated sheets (pk's own code path, as `pk -P` runs it) beside a
// hand-written exporter that computes the same values in plain loops and writes the same entries with
// libzip's defaults. Every run is a child process of its own, so that each reports its own peak
// memory and the processor time it used; the counters are archive bytes, cores (processor time over
// wall time) and peak resident memory in MiB. Before timing, both archives of a case are compared
// entry for entry, byte for byte.
//
// BM_Deflate times the compression alone: the 1,000 entries of the scalar case, written by zip_close
// with libzip's defaults (threads 0) or deflated on a pool of n threads and copied into the archive.
//
// Cases: 1,000 scalar cells over 10,000 steps, 5,000 mixed cells (scalars, 3-vectors, 3x2 matrices)
// over 2,000 steps, and with PK_BENCH_BIG_EXPORT=1 the same over 20,000 steps (about 0.9 GB of trace,
// left out by default for CI's memory and disk). With PK_BENCH_PK set to a pk program, that program
// is timed on the same sheets too (for comparing builds).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <zip.h>

#include "app/headless_export.h"
#include "app/sim_options.h"
#include "base/npy.h"
#include "base/task_pool.h"
#include "base/zip_file.h"

namespace {

namespace fs = std::filesystem;

// One generated cell: scalar c = sin(t * k) * p + b, vector v = [sin(t * k), p, t * b], matrix
// m = [[t, p, b], [sin(t * k), p * b, 1]] (the inner lists are its columns); p is the latest scalar
// cell before it, t at first.
struct GenCell {
  enum Kind { scalar, vector, matrix } kind;
  std::string name, k, b;
  int prev; // index of p among the cells, -1 for t
};

struct Case {
  std::string label;
  int cells, steps;
  bool mixed;
};

std::vector<GenCell> genCells(Case const &c)
{
  std::vector<GenCell> out;
  int lastScalar = -1;
  char k[32], b[32];
  for (int i = 0; i < c.cells; i++) {
    int slot = i % 10;
    GenCell::Kind kind = !c.mixed || slot < 6 ? GenCell::scalar : slot < 9 ? GenCell::vector : GenCell::matrix;
    snprintf(k, sizeof k, "%.3f", 1 + (i % 97) * 0.37);
    snprintf(b, sizeof b, "%.3f", 0.5 + (i % 89) * 0.001);
    char const *prefix = kind == GenCell::scalar ? "c" : kind == GenCell::vector ? "v" : "m";
    out.push_back(GenCell{kind, prefix + std::to_string(i), k, b, lastScalar});
    if (kind == GenCell::scalar) lastScalar = i;
  }
  return out;
}

std::string sheetText(Case const &c, std::vector<GenCell> const &cells)
{
  std::string s = "# Plenvik2\n\n#pos 0 0\ndt = 0.01\n\n#pos 0 1\ntick_count = " + std::to_string(c.steps) +
                  "\n\n#pos 0 2\nt = time\n";
  for (size_t i = 0; i < cells.size(); i++) {
    auto const &g = cells[i];
    std::string p = g.prev < 0 ? "t" : cells[size_t(g.prev)].name;
    s += "\n#pos " + std::to_string(1 + i / 100) + " " + std::to_string(i % 100) + "\n" + g.name + " = ";
    if (g.kind == GenCell::scalar) s += "sin(t * " + g.k + ") * " + p + " + " + g.b + "\n";
    else if (g.kind == GenCell::vector) s += "[sin(t * " + g.k + "), " + p + ", t * " + g.b + "]\n";
    else s += "[[t, " + p + ", " + g.b + "], [sin(t * " + g.k + "), " + p + " * " + g.b + ", 1]]\n";
  }
  return s;
}

// The hand-written exporter: every value computed in float as the sheet defines it, one row-major
// buffer per cell, the archive written by zip_close with libzip's default compression. With no path
// it only computes (the values are still read back, so the loops are not dropped).
int handExport(Case const &c, std::vector<GenCell> const &cells, std::string const &path)
{
  size_t n = size_t(c.steps);
  auto num = [](std::string const &s) { return float(std::strtod(s.c_str(), nullptr)); };
  struct Out {
    std::string name;
    std::vector<int32_t> shape;
    NpyFileBuf buf;
  };
  std::vector<Out> outs;
  auto add = [&](std::string const &name, std::vector<int32_t> shape, size_t elems) {
    outs.push_back(Out{"/pure/0/" + name + ".npy", shape, fmtNpyFile("<f4", shape, n * elems * 4)});
    return reinterpret_cast<float *>(outs.back().buf.data);
  };
  int32_t steps = c.steps;
  float *dt = add("dt", {steps}, 1), *ticks = add("tick_count", {steps}, 1), *tv = add("t", {steps}, 1);
  std::vector<float *> dst;
  std::vector<float> k, b;
  for (auto const &g : cells) {
    size_t elems = g.kind == GenCell::scalar ? 1 : g.kind == GenCell::vector ? 3 : 6;
    std::vector<int32_t> shape{steps};
    if (g.kind != GenCell::scalar) shape.push_back(3);
    if (g.kind == GenCell::matrix) shape.push_back(2);
    dst.push_back(add(g.name, shape, elems));
    k.push_back(num(g.k));
    b.push_back(num(g.b));
  }
  std::vector<float> scalar(cells.size());
  for (size_t s = 0; s < n; s++) {
    float t = float(s) * 0.01f;
    dt[s] = 0.01f;
    ticks[s] = float(c.steps);
    tv[s] = t;
    for (size_t i = 0; i < cells.size(); i++) {
      auto const &g = cells[i];
      float p = g.prev < 0 ? t : scalar[size_t(g.prev)];
      if (g.kind == GenCell::scalar) {
        scalar[i] = std::sin(t * k[i]) * p + b[i];
        dst[i][s] = scalar[i];
      }
      else if (g.kind == GenCell::vector) {
        float *o = dst[i] + s * 3;
        o[0] = std::sin(t * k[i]), o[1] = p, o[2] = t * b[i];
      }
      else {
        // Row r, column c of the 3x2 matrix; column 0 is [t, p, b], column 1 [sin(t k), p b, 1].
        float col0[3] = {t, p, b[i]}, col1[3] = {std::sin(t * k[i]), p * b[i], 1.0f};
        float *o = dst[i] + s * 6;
        for (int r = 0; r < 3; r++) o[2 * r] = col0[r], o[2 * r + 1] = col1[r];
      }
    }
  }
  if (path.empty()) {
    volatile float sink = 0;
    for (size_t i = 0; i < cells.size(); i++) sink = sink + dst[i][n - 1];
    return 0;
  }
  int err = 0;
  zip *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return 1;
  for (auto &o : outs) {
    std::string msg;
    if (!zipAddBuffer(za, o.name.c_str(), o.name, o.buf.mem, o.buf.size, msg)) return 1;
  }
  return zip_close(za) == 0 ? 0 : 1;
}

// What one child process cost.
struct Cost {
  double wall = 0, cpu = 0;
  long peakKb = 0;
  bool ok = false;
};

Cost inChild(std::function<int()> const &body)
{
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // The export's log lines would swamp the benchmark's table.
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    _exit(body());
  }
  Cost cost;
  int status = 0;
  struct rusage ru {};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return cost;
  cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  cost.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + 1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  cost.peakKb = ru.ru_maxrss;
  cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return cost;
}

// Every member of an archive, name to bytes, in archive order; empty when it cannot be read.
std::vector<std::pair<std::string, std::string>> members(std::string const &path)
{
  std::vector<std::pair<std::string, std::string>> out;
  int err = 0;
  ZipHandle za(zip_open(path.c_str(), ZIP_RDONLY, &err));
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za.get(), 0); i++) {
    std::string bytes;
    if (readZipMember(za.get(), uint64_t(i), uint64_t(1) << 32, bytes).fault != ZipReadFault::none) return {};
    out.emplace_back(zip_get_name(za.get(), uint64_t(i), 0), std::move(bytes));
  }
  return out;
}

// A case's folder with its sheet, checked once: pk's archive and the hand-written one must hold the
// same entries in the same order with the same bytes.
struct Prepared {
  std::string sheet, pkDump, handDump, error;
  std::vector<GenCell> cells;
};

// The prepared cases by label; their folders go when the benchmark program ends.
struct PreparedCases {
  std::map<std::string, Prepared> cases;
  std::vector<fs::path> dirs;
  ~PreparedCases()
  {
    std::error_code ec;
    for (auto const &d : dirs) fs::remove_all(d, ec);
  }
};

Prepared const &prepare(Case const &c)
{
  static PreparedCases done;
  auto it = done.cases.find(c.label);
  if (it != done.cases.end()) return it->second;
  Prepared &p = done.cases[c.label];
  fs::path dir = fs::temp_directory_path() / ("pk_export_bench_" + std::to_string(getpid()) + "_" + c.label);
  fs::create_directories(dir);
  done.dirs.push_back(dir);
  p.cells = genCells(c);
  p.sheet = (dir / "gen.pk").string();
  p.pkDump = (dir / "gen.dump").string();
  p.handDump = (dir / "hand.dump").string();
  std::ofstream(p.sheet) << sheetText(c, p.cells);
  std::string sheet = p.sheet;
  if (!inChild([sheet] { return mainWriteTraceNpy({sheet}, {}, 1); }).ok) p.error = "pk export failed";
  else if (!inChild([&] { return handExport(c, p.cells, p.handDump); }).ok) p.error = "hand-written export failed";
  else {
    auto a = members(p.pkDump), b = members(p.handDump);
    if (a.empty() || a.size() != b.size()) p.error = "the archives hold different entries";
    for (size_t i = 0; p.error.empty() && i < a.size(); i++)
      if (a[i] != b[i]) p.error = "entry " + a[i].first + " differs from " + b[i].first;
  }
  return p;
}

void report(benchmark::State &state, Cost const &cost, std::string const &archive, double &cores, double &peak)
{
  state.SetIterationTime(cost.wall);
  cores = cost.cpu / cost.wall;
  peak = double(cost.peakKb) / 1024;
  std::error_code ec;
  state.counters["bytes"] = double(fs::file_size(archive, ec));
}

// The export's compute alone: pk asked for a cell the sheet does not have (every run simulated,
// nothing written), against the hand-written loops computing the same values in memory.
void computeCase(benchmark::State &state, Case const &c, bool hand)
{
  Prepared const &p = prepare(c);
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  std::string sheet = p.sheet;
  double cores = 0, peak = 0;
  for (auto _ : state) {
    Cost cost = hand ? inChild([&] { return handExport(c, p.cells, ""); })
                     : inChild([sheet] { return mainWriteTraceNpy({sheet}, parseCellList("nosuchcell"), 1); });
    if (!cost.ok) {
      state.SkipWithError("compute failed");
      return;
    }
    state.SetIterationTime(cost.wall);
    cores = cost.cpu / cost.wall;
    peak = double(cost.peakKb) / 1024;
  }
  state.counters["cores"] = cores;
  state.counters["peak_MiB"] = peak;
}

void runCase(benchmark::State &state, Case const &c, int which)
{
  Prepared const &p = prepare(c);
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  char const *other = std::getenv("PK_BENCH_PK");
  std::string sheet = p.sheet, program = other ? other : "";
  double cores = 0, peak = 0;
  for (auto _ : state) {
    Cost cost;
    if (which == 0) cost = inChild([sheet] { return mainWriteTraceNpy({sheet}, {}, 1); });
    else if (which == 1) cost = inChild([&] { return handExport(c, p.cells, p.handDump); });
    else
      cost = inChild([sheet, program] {
        execl(program.c_str(), program.c_str(), "-P", "", sheet.c_str(), static_cast<char *>(nullptr));
        return 127;
      });
    if (!cost.ok) {
      state.SkipWithError("export failed");
      return;
    }
    report(state, cost, which == 1 ? p.handDump : p.pkDump, cores, peak);
  }
  state.counters["cores"] = cores;
  state.counters["peak_MiB"] = peak;
}

// The deflate stage alone, over the values of the scalar case (each entry's .npy bytes).
void BM_Deflate(benchmark::State &state)
{
  static std::vector<std::string> entries = [] {
    std::vector<std::string> out;
    std::vector<float> prev(10000);
    for (int s = 0; s < 10000; s++) prev[size_t(s)] = float(s) * 0.01f;
    for (int i = 0; i < 1000; i++) {
      std::string bytes = npyHeader("<f4", {10000}, NpyHeaderEnd::newline);
      float k = 1 + float(i % 97) * 0.37f, b = 0.5f + float(i % 89) * 0.001f;
      for (int s = 0; s < 10000; s++) {
        float t = float(s) * 0.01f;
        prev[size_t(s)] = std::sin(t * k) * prev[size_t(s)] + b;
      }
      bytes.append(reinterpret_cast<char const *>(prev.data()), prev.size() * 4);
      out.push_back(std::move(bytes));
    }
    return out;
  }();
  auto copy = [](std::string const &s) {
    void *m = std::malloc(s.size());
    std::memcpy(m, s.data(), s.size());
    return m;
  };
  int threads = int(state.range(0));
  std::string path = (fs::temp_directory_path() / ("pk_deflate_bench_" + std::to_string(getpid()) + ".zip")).string();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int err = 0;
    zip *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    std::vector<ZipDeflated> parts(entries.size());
    std::string msg;
    if (threads == 0) {
      for (size_t i = 0; i < entries.size(); i++) {
        std::string name = "/pure/0/c" + std::to_string(i) + ".npy";
        zipAddBuffer(za, name.c_str(), name, copy(entries[i]), entries[i].size(), msg);
      }
    }
    else {
      TaskPool pool(threads);
      for (size_t i = 0; i < entries.size(); i++) pool.submit([&, i] { parts[i] = zipDeflate(copy(entries[i]), entries[i].size()); });
      pool.wait();
      for (size_t i = 0; i < entries.size(); i++) {
        std::string name = "/pure/0/c" + std::to_string(i) + ".npy";
        zipAddDeflated(za, name.c_str(), name, parts[i], msg);
      }
    }
    if (zip_close(za) != 0) {
      state.SkipWithError("zip_close failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    std::error_code ec;
    state.counters["bytes"] = double(fs::file_size(path, ec));
  }
  std::error_code ec;
  fs::remove(path, ec);
}
BENCHMARK(BM_Deflate)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

Case const scalarCase{"scalar_1000x10000", 1000, 10000, false};
Case const mixedCase{"mixed_5000x2000", 5000, 2000, true};
Case const bigCase{"mixed_5000x20000", 5000, 20000, true};

void registerCase(Case const &c)
{
  std::pair<char const *, int> kinds[] = {{"pk", 0}, {"hand", 1}, {"program", 2}};
  for (auto [name, which] : kinds) {
    if (which == 2 && !std::getenv("PK_BENCH_PK")) continue;
    benchmark::RegisterBenchmark(("BM_Export/" + c.label + "/" + name).c_str(),
        [&c, which = which](benchmark::State &st) { runCase(st, c, which); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

int registered = [] {
  for (bool hand : {false, true})
    benchmark::RegisterBenchmark(("BM_Compute/" + scalarCase.label + (hand ? "/hand" : "/pk")).c_str(),
        [hand](benchmark::State &st) { computeCase(st, scalarCase, hand); })
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond);
  registerCase(scalarCase);
  registerCase(mixedCase);
  char const *big = std::getenv("PK_BENCH_BIG_EXPORT");
  if (big && std::string(big) == "1") registerCase(bigCase);
  return 0;
}();

} // namespace
