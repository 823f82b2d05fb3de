// Compiling, loading and saving a generated sheet of 5,000 cells.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "compiler/sheet_compile.h"
#include "doc/page_io.h"
#include "sheet/sheet.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kCells = 5000;
constexpr unsigned kPages = 20;
constexpr unsigned kMatrices = 100;

std::string cellName(unsigned i)
{
  return "c" + std::to_string(i);
}

// A deterministic formula for cell i, reading up to two earlier cells; every 50th holds a named
// 64x64 matrix parameter when `matrices` is set.
std::string mkFormula(unsigned i, bool matrices)
{
  uint64_t s = 0x9e3779b97f4a7c15ull * (i + 1);
  s ^= s >> 29;
  auto ref = [&](unsigned k) { return i ? cellName(unsigned((s >> (8 * k)) % i)) : std::string("1.5"); };
  if (matrices && i % (kCells / kMatrices) == 0) return "mat64x64.param(\"\") ~ 1";
  switch (i % 5) {
    case 0: return std::to_string(i % 97) + ".25";
    case 1: return ref(0);
    case 2: return "[" + ref(0) + ", " + ref(1) + ", 3]";
    case 3: return "0.5 ~ 1";
    default: return "\"s" + std::to_string(i) + "\"";
  }
}

// A sheet of kCells cells spread over `pages` page files under dir (none written yet).
std::shared_ptr<Sheet> mkSheet(std::string const &dir, unsigned pages, bool matrices)
{
  auto sheet = std::make_shared<Sheet>();
  for (unsigned p = 0; p < pages; p++) {
    sheet->mkPage(dir + "/p" + std::to_string(p) + ".pk", Eigen::Vector2f(float(40 * p), 0.0f), p ? 0 : 0xFFFFFFFFu);
  }
  for (unsigned i = 0; i < kCells; i++) {
    unsigned c = sheet->mkCell(cellName(i));
    unsigned page = i % pages;
    sheet->setCellPage(c, page);
    sheet->setCellPos(c, sheet->pageOrigin[page] + Eigen::Vector2f(float(i / pages % 4) * 6, -float(i / pages / 4)));
    sheet->setFormula(c, mkFormula(i, matrices));
  }
  // Page 0 includes the others, so that a load follows them.
  for (unsigned p = 1; p < pages; p++) {
    sheet->pageIncludes[0].push_back("p" + std::to_string(p) + ".pk");
    sheet->pageIncludePos[0].push_back(sheet->pageOrigin[p]);
  }
  return sheet;
}

// Cells whose parse or compile failed, reported beside the timings.
double cellErrors(Sheet const &sheet)
{
  double n = 0;
  for (unsigned c : sheet.liveCells.members) n += sheet.getCellError(c).text.empty() ? 0 : 1;
  return n;
}

struct BenchDir {
  std::string path;
  BenchDir()
  {
    std::string tmpl = (fs::temp_directory_path() / "pk_bench_XXXXXX").string();
    path = myRealpath(mkdtemp(tmpl.data()));
  }
  ~BenchDir() { fs::remove_all(path); }
};

void compileNoChange(benchmark::State &state)
{
  auto sheet = mkSheet("/nonexistent", 1, false);
  sheet->compile(EmitMode::interactive);
  auto first = sheet->compiled;
  for (auto _ : state) benchmark::DoNotOptimize(sheet->compile(EmitMode::interactive));
  state.counters["cellErrors"] = cellErrors(*sheet);
  if (sheet->compiled != first) state.SkipWithError("a compile without changes built a new compiled sheet");
}
BENCHMARK(compileNoChange)->Unit(benchmark::kMicrosecond);

void parseAndCompileCold(benchmark::State &state)
{
  for (auto _ : state) {
    state.PauseTiming();
    auto sheet = mkSheet("/nonexistent", 1, false);
    state.ResumeTiming();
    benchmark::DoNotOptimize(sheet->compile(EmitMode::interactive));
    state.PauseTiming();
    state.counters["cellErrors"] = cellErrors(*sheet);
    sheet.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCells);
}
BENCHMARK(parseAndCompileCold)->Unit(benchmark::kMillisecond);

// Writes the 20-page sheet with its matrices once; the pages and archives the benchmarks read.
std::shared_ptr<Sheet> mkSavedSheet(BenchDir const &dir, benchmark::State &state)
{
  auto sheet = mkSheet(dir.path, kPages, true);
  sheet->parseAll();
  if (sheet->liveParams.members.size() < kMatrices) state.SkipWithError("the matrix parameters were not made");
  if (!sheet->saveSheet(SaveSheetMode::overwrite)) state.SkipWithError("the sheet could not be saved");
  return sheet;
}

void loadSheet(benchmark::State &state)
{
  BenchDir dir;
  mkSavedSheet(dir, state);
  for (auto _ : state) {
    auto sheet = std::make_shared<Sheet>();
    if (!sheet->load({dir.path + "/p0.pk"}) || sheet->nPages != kPages) state.SkipWithError("load failed");
    // Parsing reads each named matrix back from its page's archive.
    sheet->parseAll();
    if (!sheet->needsParse.members.empty()) state.SkipWithError("some cells failed to parse");
    state.PauseTiming();
    sheet.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(loadSheet)->Unit(benchmark::kMillisecond);

void saveSheet(benchmark::State &state)
{
  BenchDir dir;
  auto sheet = mkSavedSheet(dir, state);
  for (auto _ : state) {
    if (!sheet->saveSheet(SaveSheetMode::overwrite)) state.SkipWithError("save failed");
  }
}
BENCHMARK(saveSheet)->Unit(benchmark::kMillisecond);

void autosaveSheet(benchmark::State &state)
{
  BenchDir dir;
  auto sheet = mkSavedSheet(dir, state);
  for (auto _ : state) {
    if (!sheet->saveSheet(SaveSheetMode::autosave)) state.SkipWithError("autosave failed");
  }
}
BENCHMARK(autosaveSheet)->Unit(benchmark::kMillisecond);

} // namespace
