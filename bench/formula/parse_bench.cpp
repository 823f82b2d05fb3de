// Parse throughput over a generated sheet of 5,000 varied formulas.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formula/parser.h"
#include "sheet/sheet.h"

namespace {

// Generates the formula texts once, then in each iteration puts them into a new sheet and times
// one FormulaParser per cell. Building and destroying the sheet happen with the clock paused. The
// formulas and the sheet both take their names from cellName, so a reference in a formula matches
// a cell of the sheet. Failed parses are counted across all iterations and turn the result into an
// error.
constexpr unsigned kCells = 5000;

std::string cellName(unsigned i)
{
  return "c" + std::to_string(i);
}

// A deterministic mix of the language's forms, each reading a few earlier cells.
std::vector<std::string> mkFormulas()
{
  std::vector<std::string> out;
  // A fixed nonzero seed repeats the same sequence on each run; with xorshift a state of zero
  // would stay zero.
  uint64_t s = 88172645463325252ull;
  auto rnd = [&](unsigned n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return unsigned(s % n);
  };
  for (unsigned i = 0; i < kCells; i++) {
    // Cell i draws from cells 0 to i - 1. Cell 0 has none before it and reads time, which also
    // avoids a modulo by zero in rnd.
    auto ref = [&]() { return i ? cellName(rnd(i)) : std::string("time"); };
    std::string f;
    // Each of the ten forms appears 500 times among the 5,000 cells.
    switch (i % 10) {
      case 0: f = ref() + " + 2.5 * " + ref() + " - sin(" + ref() + " * pi) / (1 + " + ref() + "^2)"; break;
      case 1: f = "vec3(" + ref() + ", " + ref() + ", 0.25 ~ 0.1) .* [1, 2, 3]"; break;
      case 2: f = "if (" + ref() + " > 0.5 && " + ref() + " <= 2) { " + ref() + " } else { -" + ref() + " }"; break;
      case 3: f = "lpfilter1(" + ref() + ", 0.3, dt) + clamp(" + ref() + ", -1, 1)"; break;
      case 4: f = "reduce + (x * x for x in [" + ref() + ", " + ref() + ", " + ref() + "])"; break;
      case 5: f = "0 < " + ref() + " <= 1 ? " + ref() + " : 3im"; break;
      // The doubled backslash leaves \t as two characters in the formula, so the parser meets an
      // escape sequence and not a tab.
      case 6: f = "line([0, 0, 0], [" + ref() + ", 1, 2]) {color = #ff8000, width = 2, label = \"arm\\tjoint\"}"; break;
      case 7: f = "mat3.zero() + mat3.identity() * " + ref() + "; " + ref() + "[1, 2] // trailing comment"; break;
      case 8: f = "for i in range(4) { s = s + i * " + ref() + " }; " + ref() + "{" + ref() + " = 3}"; break;
      default: f = "normalize(" + ref() + " - " + ref() + ") .* 2 /* scaled */ .+ " + ref(); break;
    }
    out.push_back(f);
  }
  return out;
}

void parseSheet(benchmark::State &state)
{
  std::vector<std::string> formulas = mkFormulas();
  size_t bytes = 0;
  for (std::string const &f : formulas) bytes += f.size();
  size_t failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sheet = std::make_unique<Sheet>();
    for (unsigned i = 0; i < kCells; i++) {
      unsigned c = sheet->mkCell(cellName(i));
      sheet->cellFormula[c] = formulas[i];
    }
    state.ResumeTiming();
    // Relies on the new sheet having numbered its cells from 0 to kCells - 1.
    for (unsigned c = 0; c < kCells; c++) {
      FormulaParser fp(sheet.get(), c);
      failures += fp.ok ? 0 : 1;
      benchmark::DoNotOptimize(fp.root);
    }
    state.PauseTiming();
    sheet.reset();
    state.ResumeTiming();
  }
  if (failures) state.SkipWithError("a generated formula failed to parse");
  state.SetItemsProcessed(int64_t(state.iterations()) * kCells);
  // bytes covers one pass over the formulas, hence the factor of iterations.
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(parseSheet)->Unit(benchmark::kMillisecond);

} // namespace
