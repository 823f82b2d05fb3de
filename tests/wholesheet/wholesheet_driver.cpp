// Driver of the random whole-sheet tester: reads sheets on standard input, compiles and runs each in
// the configurations a user meets, checks that they agree, and writes one trace back for the Python
// evaluator to check (tests/support/wholesheet/run.py holds the protocol's other end).
//
// Request:  "sheet STEPS PREFIX NCELLS", NCELLS lines "name<TAB>formula", "edit INDEX<TAB>formula"
//           (INDEX -1 for none), "grad IN OUT ELEM" (IN "-" for none), "end".
// Reply:    one "cell NAME KIND ROWS COLS FAILED ERROR" line per cell (the error with newlines as
//           "|"), "bad TEXT" per disagreement found here, "grad VALUE" when asked, then "data N"
//           and N bytes: every cell that compiled and is F or real, each step, elements column-major.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/sheet_harness.h"

namespace {

struct Request {
  int steps = 1;
  int prefix = 0;
  SheetDefs defs;
  int editIndex = -1;
  std::string editFormula;
  std::string gradIn = "-", gradOut;
  uint32_t gradElem = 0;
};

bool readRequest(Request &q)
{
  std::string line;
  while (std::getline(std::cin, line) && line.empty()) {
  }
  if (line.empty()) return false;
  std::istringstream head(line);
  std::string word;
  size_t n = 0;
  head >> word >> q.steps >> q.prefix >> n;
  if (word != "sheet") throw std::runtime_error("expected sheet, got " + line);
  for (size_t i = 0; i < n; i++) {
    std::getline(std::cin, line);
    size_t tab = line.find('\t');
    q.defs.push_back({line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1)});
  }
  while (std::getline(std::cin, line) && line != "end") {
    size_t tab = line.find('\t');
    std::istringstream ls(line.substr(0, tab));
    ls >> word;
    if (word == "edit") {
      ls >> q.editIndex;
      q.editFormula = tab == std::string::npos ? "" : line.substr(tab + 1);
    }
    else if (word == "grad") {
      ls >> q.gradIn >> q.gradOut >> q.gradElem;
    }
  }
  return true;
}

bool exported(SheetHarness const &h, std::string const &name)
{
  unsigned c = h.cell(name);
  if (h.cs->cellFailed(c)) return false;
  BoxedRef r = h.cs->getValue(c);
  return r.valid() && (r.type.isF() || (r.type.isMat() && r.type.isComplete()));
}

// Every step of every lane of the cells that compiled, as bytes, with the cells' errors.
std::string fingerprint(SheetHarness const &h, HarnessRun const &r, std::vector<std::string> const &names)
{
  std::string out;
  for (auto const &n : names) {
    out += n + ":" + h.error(n) + "\n";
    if (!exported(h, n)) continue;
    for (int l = 0; l < r.active; l++) {
      for (size_t s = 0; s < r.vals[size_t(l)].size(); s++) {
        auto b = r.bytes(l, int(s), n);
        out.append(reinterpret_cast<char const *>(b.data()), b.size());
      }
    }
  }
  return out;
}

// Equal bytes, or floats that are NaN in both (the sign and payload of a NaN may differ by width).
bool sameValues(std::vector<uint8_t> const &a, std::vector<uint8_t> const &b)
{
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i + 4 <= a.size(); i += 4) {
    float x, y;
    memcpy(&x, &a[i], 4);
    memcpy(&y, &b[i], 4);
    if (memcmp(&x, &y, 4) != 0 && !(std::isnan(x) && std::isnan(y))) return false;
  }
  return true;
}

// The first cell and step where lane `lane` of run r differs from lane 0 of the one-lane run.
std::string laneDiff(SheetHarness const &h, HarnessRun const &one, HarnessRun const &r, int lane,
                     std::vector<std::string> const &names)
{
  for (auto const &n : names) {
    if (!exported(h, n)) continue;
    for (size_t s = 0; s < one.vals[0].size(); s++) {
      if (!sameValues(one.bytes(0, int(s), n), r.bytes(lane, int(s), n))) return n + " at step " + std::to_string(s);
    }
  }
  return "";
}

void serve(Request const &q)
{
  std::vector<std::string> names;
  for (auto const &[n, f] : q.defs) names.push_back(n);
  SheetHarness h(q.defs, false);
  std::ostringstream out;
  std::vector<std::string> bad;
  for (auto const &n : names) {
    TypeTag t = h.type(n);
    std::string err = h.error(n);
    for (char &c : err) {
      if (c == '\n') c = '|';
    }
    out << "cell " << n << " " << unsigned(t.kind()) << " " << t.rows() << " " << t.cols() << " "
        << (h.cs->cellFailed(h.cell(n)) ? 1 : 0) << " " << err << "\n";
  }

  HarnessRun one = h.run(1, 1, q.steps);
  // Runs that read their pads only while their steps run (an export's) give the values of runs that
  // keep them, bit for bit, at every width.
  for (auto [w, active] : {std::pair{1, 1}, {4, 4}, {8, 8}}) {
    h.keepsPad = false;
    std::string const lean = fingerprint(h, h.run(w, active, q.steps), names);
    h.keepsPad = true;
    std::string const kept = fingerprint(h, w == 1 ? one : h.run(w, active, q.steps), names);
    if (lean != kept) bad.push_back("width " + std::to_string(w) + " without kept pads differs");
  }
  // Widths 4 and 8 with partial and full batches (a full one reads its floats without checks per
  // lane), and the same continued from a prefix, give lane 0's values.
  for (auto [w, active] : {std::pair{4, 3}, {4, 4}, {8, 5}, {8, 8}}) {
    HarnessRun r = h.run(w, active, q.steps);
    for (int l = 0; l < active; l++) {
      std::string d = laneDiff(h, one, r, l, names);
      if (!d.empty()) bad.push_back("width " + std::to_string(w) + " lane " + std::to_string(l) + " differs: " + d);
    }
    if (q.prefix > 0 && q.prefix < q.steps) {
      HarnessRun first = h.run(w, active, q.prefix);
      HarnessRun cont = h.runAfter(&first, q.prefix, w, active, q.steps);
      for (int l = 0; l < active; l++) {
        std::string d = laneDiff(h, one, cont, l, names);
        if (!d.empty())
          bad.push_back("width " + std::to_string(w) + " lane " + std::to_string(l) + " continued after " +
                        std::to_string(q.prefix) + " differs: " + d);
      }
    }
  }

  // Editing one cell and recompiling gives what loading the edited sheet gives.
  if (q.editIndex >= 0 && size_t(q.editIndex) < q.defs.size()) {
    SheetDefs edited = q.defs;
    edited[size_t(q.editIndex)].second = q.editFormula;
    SheetHarness fresh(edited, false);
    SheetHarness again(q.defs, false);
    again.sheet->setFormula(again.cell(names[size_t(q.editIndex)]), q.editFormula);
    again.cs = again.sheet->compile(EmitMode::headless);
    if (fingerprint(again, again.run(4, 3, q.steps), names) != fingerprint(fresh, fresh.run(4, 3, q.steps), names))
      bad.push_back("editing " + names[size_t(q.editIndex)] + " and recompiling differs from loading the edited sheet");
  }

  for (auto const &b : bad) out << "bad " << b << "\n";

  if (q.gradIn != "-" && exported(h, q.gradIn) && exported(h, q.gradOut)) {
    HarnessRun g1 = h.run(1, 1, 1, q.gradOut, q.gradElem);
    HarnessRun g8 = h.run(8, 5, 1, q.gradOut, q.gradElem);
    float g = g1.g(0, 0, q.gradIn);
    for (int l = 0; l < 5; l++) {
      float gl = g8.g(l, 0, q.gradIn);
      // As for values: the sign and payload of a NaN may differ by width.
      if (std::memcmp(&g, &gl, 4) != 0 && !(std::isnan(g) && std::isnan(gl)))
        out << "bad gradient lane " << l << " of width 8 differs\n";
    }
    char buf[64];
    snprintf(buf, sizeof buf, "%.9g", double(g));
    out << "grad " << buf << "\n";
  }

  std::string data;
  for (auto const &n : names) {
    if (!exported(h, n)) continue;
    for (int s = 0; s < q.steps; s++) {
      auto b = one.bytes(0, s, n);
      data.append(reinterpret_cast<char const *>(b.data()), b.size());
    }
  }
  out << "data " << data.size() << "\n";
  std::string text = out.str();
  fwrite(text.data(), 1, text.size(), stdout);
  fwrite(data.data(), 1, data.size(), stdout);
  fflush(stdout);
}

} // namespace

int main()
{
  std::ios::sync_with_stdio(false);
  Request q;
  while (readRequest(q)) {
    serve(q);
    q = Request{};
  }
  return 0;
}
