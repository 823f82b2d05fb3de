/*
 * Checks that sheet pages survive the trip between memory and text, in the current format and the
 * older YAML one, and that page files are read and saved without loss. Most tests build a sheet
 * with cellAt or load a text with loadText, then compare the result of dumpPage, the cell fields,
 * or the queue of includes still to be loaded. Errors are observed through windowLineq, the shared
 * on-screen log, which drainLog empties under its mutex; loadText drains it first, so what is
 * found afterwards belongs to that load. PyYAML serves as an independent reader of the YAML parts.
 * The last groups cover file rights, whole-file replacement and randomly damaged pages.
 */
#include "doc/fixture_path.h"
#include "doc/sheet_file.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/python.h"
#include <yaml-cpp/yaml.h>

#include "base/files.h"
#include "base/text.h"
#include "base/ui_log.h"
#include "doc/page_io.h"
#include "sheet/sheet.h"
#include "support/sheet_indices.h"

namespace {

using V2 = Eigen::Vector2f;

// The on-screen log lines written since the last call.
std::vector<std::string> drainLog()
{
  // The mutex isn't recursive, so a caller that already holds it must release it before calling
  // drainLog, lastLog or loadText.
  std::lock_guard<std::mutex> lock(SyncLogger::osMutex());
  std::vector<std::string> ret;
  for (auto const &r : windowLineq) ret.push_back(r.text);
  windowLineq.clear();
  return ret;
}

std::string lastLog()
{
  // Takes every waiting line and returns just the newest, so a second call in a row gives an empty
  // string.
  auto l = drainLog();
  return l.empty() ? "" : l.back();
}

// A sheet with one page at `origin` named `file`, holding `text`.
struct Loaded {
  // The sheet is held by pointer, so a returned Loaded can be moved or copied while its sheet
  // stays the same object.
  std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
  std::deque<IncludeRec> queue;
  bool ok = false;
};

Loaded loadText(std::string const &text, std::string const &file = "/d/s.pk", V2 origin = V2(0, 0))
{
  Loaded r;
  // Drops lines left by earlier steps, so that a test can count the lines of this load.
  drainLog();
  unsigned page = r.sheet->mkPage(file, origin, none);
  // file serves two purposes: it prefixes error messages, and its directory is the base for
  // relative includes.
  r.ok = undumpPage(*r.sheet, text, page, r.queue, file);
  return r;
}

Loaded loadFile(std::string const &name)
{
  std::string path = fixture(name);
  // Passing the full path along lets the fixture's includes resolve next to it on disk.
  return loadText(readFile(path), path);
}

std::string dump(Sheet const &s, unsigned page = 0)
{
  std::string out;
  dumpPage(s, out, page);
  return out;
}

unsigned cellAt(Sheet &s, std::string const &name, V2 pos, V2 size = V2(5, 1), std::string const &f = "1")
{
  // Positions are absolute sheet coordinates, not relative to the page; dumpPage subtracts the
  // page origin. The page is fixed at 0, so the caller must have made one.
  unsigned c = s.mkCell(name);
  s.setCellPage(c, 0);
  s.setFormula(c, f);
  s.setCellPos(c, pos);
  s.setCellSize(c, size);
  return c;
}


// The "#ui" section of a page text, parsed by PyYAML and printed as sorted JSON.
std::string uiAsJson(std::string const &pageText)
{
  // The script strips the two-space indent of the section and stops at the first line without it.
  // A text with no "#ui" line makes lines.index raise, so call this only where a section is
  // expected. Sorted keys make the comparison independent of the order in which they were written.
  tmpfn in;
  writeFile(in.fd, pageText, in.name);
  return runPython(R"(
import json, sys, yaml
lines = open(sys.argv[1]).read().split('\n')
i = lines.index('#ui') + 1
body = []
while i < len(lines) and lines[i].startswith('  '):
    body.append(lines[i][2:])
    i += 1
print(json.dumps(yaml.safe_load('\n'.join(body) + '\n'), sort_keys=True), end='')
)",
    in.name);
}

void expectSamePages(Sheet &a, Sheet &b)
{
  // Equal counts together with every name of a being found in b mean that both hold the same
  // cells. A failed ASSERT leaves just this helper, and the calling test goes on.
  ASSERT_EQ(a.liveCells.size(), b.liveCells.size());
  for (unsigned c : a.liveCells.members) {
    // Matched by name, because the two sheets may have made their cells in a different order and
    // so number them differently.
    unsigned d = b.getCell(a.cellName[c]);
    ASSERT_NE(d, none) << a.cellName[c];
    EXPECT_EQ(a.cellFormula[c], b.cellFormula[d]) << a.cellName[c];
    EXPECT_EQ(a.cellPos[c], b.cellPos[d]) << a.cellName[c];
    EXPECT_EQ(a.cellSize[c], b.cellSize[d]) << a.cellName[c];
    EXPECT_EQ(a.cellPage[c], b.cellPage[d]) << a.cellName[c];
  }
  // pageUi isn't compared here; tests that care about it check it separately.
  EXPECT_EQ(a.pageIncludes, b.pageIncludes);
  EXPECT_EQ(a.pageIncludePos, b.pageIncludePos);
}

} // namespace

TEST(SheetFileWrite, LayoutOfCellsGapsAndSizes)
{
  struct Case {
    char const *what;
    // Name, position, size and formula of each cell, all on a page with its origin at 0 0.
    std::vector<std::tuple<char const *, V2, V2, char const *>> cells;
    char const *text;
  };
  // A cell directly under the one before needs no "#pos": after a at 0 with height 1 the expected
  // place is -1. A gap of 2 becomes two blank lines, while a gap of 4 gets a new "#pos". With 1.5
  // the steps of one pass the target (-1, -2, -3 against -2.5), so a "#pos" follows the blank
  // lines. A size is written when it differs from the one in force, initially 5 1. Further lines
  // of a formula are indented by two spaces and don't change the cell's height.
  std::vector<Case> cases = {
    {"empty page", {}, "# Plenvik2\n"},
    {"one cell at the origin", {{"x", V2(0, 0), V2(5, 1), "1"}}, "# Plenvik2\n\n#pos 0 0\nx = 1\n"},
    {"stacked", {{"a", V2(0, 0), V2(5, 1), "1"}, {"b", V2(0, -1), V2(5, 1), "2"}},
      "# Plenvik2\n\n#pos 0 0\na = 1\nb = 2\n"},
    {"gap of 2", {{"a", V2(0, 0), V2(5, 1), "1"}, {"b", V2(0, -3), V2(5, 1), "2"}},
      "# Plenvik2\n\n#pos 0 0\na = 1\n\n\nb = 2\n"},
    {"gap of 4", {{"a", V2(0, 0), V2(5, 1), "1"}, {"b", V2(0, -5), V2(5, 1), "2"}},
      "# Plenvik2\n\n#pos 0 0\na = 1\n\n#pos 0 -5\nb = 2\n"},
    {"gap of 1.5", {{"a", V2(0, 0), V2(5, 1), "1"}, {"b", V2(0, -2.5), V2(5, 1), "2"}},
      "# Plenvik2\n\n#pos 0 0\na = 1\n\n\n\n#pos 0 -2.5\nb = 2\n"},
    {"other column", {{"a", V2(0, 0), V2(5, 1), "1"}, {"b", V2(6, -1), V2(5, 1), "2"}},
      "# Plenvik2\n\n#pos 0 0\na = 1\n\n#pos 6 -1\nb = 2\n"},
    {"sizes", {{"a", V2(0, 0), V2(8, 2), "1"}, {"b", V2(0, -2), V2(5, 1), "2"}, {"c", V2(0, -3), V2(5, 1), "3"}},
      "# Plenvik2\n\n#pos 0 0 8 2\na = 1\n\n#pos 0 -2 5 1\nb = 2\nc = 3\n"},
    {"formulas", {{"a", V2(0, 0), V2(5, 1), "f(1,\n  2)"}, {"b", V2(0, -1), V2(5, 1), "x\n"},
                   {"c", V2(0, -2), V2(5, 1), ""}, {"d", V2(0, -3), V2(5, 1), " lead"}},
      "# Plenvik2\n\n#pos 0 0\na = f(1,\n    2)\nb = x\n  \nc = \nd =  lead\n"},
    {"%g numbers", {{"a", V2(0.25f, 1234567), V2(2.5f, 1e-7f), "1"}},
      "# Plenvik2\n\n#pos 0.25 1.23457e+06 2.5 1e-07\na = 1\n"},
  };
  for (auto const &c : cases) {
    Sheet s;
    s.mkPage("/d/s.pk", V2(0, 0), none);
    for (auto const &[n, p, z, f] : c.cells) cellAt(s, n, p, z, f);
    // One table row failing doesn't stop the rest; c.what names the row in the output.
    EXPECT_EQ(dump(s), c.text) << c.what;
  }
}

TEST(SheetFileWrite, OrderIgnoresCreationOrderAndPageOrigin)
{
  // Cells made in scrambled order on a page away from the origin; same-place cells by index.
  Sheet s;
  s.mkPage("/d/s.pk", V2(100, 50), none);
  cellAt(s, "r2", V2(106, 49));
  cellAt(s, "l2", V2(100, 49));
  cellAt(s, "r1", V2(106, 50));
  cellAt(s, "l1", V2(100, 50));
  cellAt(s, "l1b", V2(100, 50));
  // Sorted by column from left to right, then from top to bottom, which means falling y; l1 and
  // l1b share a place and keep the order of their indices.
  auto sorted = getSortedCells(s, 0);
  std::vector<std::string> names;
  for (auto const &[c, p] : sorted) names.push_back(s.cellName[c]);
  EXPECT_EQ(names, (std::vector<std::string>{"l1", "l1b", "l2", "r1", "r2"}));
  EXPECT_EQ(sorted[0].second, V2(0, 0));
  // The pairs carry places relative to the page: r2 at 106 49 minus the origin 100 50 gives 6 -1.
  EXPECT_EQ(sorted[4].second, V2(6, -1));
  s.killCell(s.getCell("l1b"));
  // The deleted l1b isn't written, and l2 sits one below l1, so a single "#pos" serves each
  // column.
  EXPECT_EQ(dump(s), "# Plenvik2\n\n#pos 0 0\nl1 = 1\nl2 = 1\n\n#pos 6 0\nr1 = 1\nr2 = 1\n");
}

TEST(SheetFileWrite, ExtremeValuesNeitherHangNorCrash)
{
  // Near 2^24 a float step of 1 can round back to the same value; NaN has no order.
  Sheet s;
  s.mkPage("/d/s.pk", V2(0, 0), none);
  // Floats above 2^24 are 2 apart. The place below a is 16777222 - 2 = 16777220, and one less,
  // 16777219, rounds back to 16777220. Steps of one would never reach b at 16777218, so the writer
  // has to stop after a bounded number of blank lines and write a "#pos".
  cellAt(s, "a", V2(0, 16777222.0f), V2(5, 2));
  cellAt(s, "b", V2(0, 16777218.0f));
  // NaN compares false with everything, so a plain less-than on positions wouldn't be the strict
  // weak ordering that std::sort requires, and sorting would be undefined behaviour. The NaN cells
  // therefore need a fixed place, and n3, NaN in both coordinates, comes last.
  cellAt(s, "n1", V2(std::nanf(""), 0));
  cellAt(s, "n2", V2(1, std::nanf("")));
  cellAt(s, "n3", V2(std::nanf(""), std::nanf("")));
  // Places repeat after 15 cells, so c15 lies on c0 and ties are mixed in with the NaN cells.
  for (int i = 0; i < 20; i++) cellAt(s, "c" + std::to_string(i), V2(float(i % 3), float(i % 5)));
  std::string out = dump(s);
  EXPECT_NE(out.find("a = 1\n\n\n\n\n\n#pos 0 1.67772e+07 5 1\nb = 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("#pos nan nan\nn3 = 1\n"), std::string::npos);
  auto sorted = getSortedCells(s, 0);
  EXPECT_EQ(s.cellName[sorted.back().first], "n3");
  // What was written, even "nan", reads again.
  EXPECT_TRUE(loadText(out).ok) << lastLog();
}

TEST(SheetFileWrite, UiSectionIsEmitterYamlThatPythonReads)
{
  Sheet s;
  s.mkPage("/d/s.pk", V2(0, 0), none);
  cellAt(s, "x", V2(0, 0));
  YAML::Node ui;
  ui["zoomScale"] = 1.5;
  ui["showAllSeeds"] = true;
  ui["insets"].push_back(1);
  ui["insets"].push_back(2);
  // The line feed, the colon with a space and the " #" would each change the meaning of an
  // unquoted YAML scalar, so the emitter has to quote this one.
  ui["note"] = "two\nlines: and # marks";
  ui["nested"]["deep"]["k"] = "v";
  s.pageUi[0] = ui;
  std::string out = dump(s);
  // Keys are written in the order they were set, zoomScale first; the JSON below is sorted
  // instead.
  ASSERT_TRUE(startsWith(out, "# Plenvik2\n\n#pos 0 0\nx = 1\n\n#ui\n  zoomScale: 1.5\n")) << out;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(uiAsJson(out), R"({"insets": [1, 2], "nested": {"deep": {"k": "v"}}, "note": "two\nlines: and # marks", )"
                           R"("showAllSeeds": true, "zoomScale": 1.5})");

  // Read back: equal data, the same bytes.
  auto r = loadText(out);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.sheet->pageUi[0]["note"].as<std::string>(), "two\nlines: and # marks");
  EXPECT_EQ(r.sheet->pageUi[0]["nested"]["deep"]["k"].as<std::string>(), "v");
  EXPECT_EQ(dump(*r.sheet), out);

  // Anything but a map writes no section.
  for (YAML::Node n : {YAML::Node(), YAML::Node(YAML::NodeType::Null), YAML::Node("s"), YAML::Load("[1, 2]")}) {
    // Null, a scalar and a sequence are tried in turn; each replaces the map that was written
    // before.
    s.pageUi[0] = n;
    EXPECT_EQ(dump(s), "# Plenvik2\n\n#pos 0 0\nx = 1\n");
  }
}

TEST(SheetFileWrite, IncludesAtCurrentOriginOfTheirPage)
{
  Sheet s;
  s.mkPage("/d/s.pk", V2(0, 0), none);
  s.pageIncludes[0] = {"sub/a.pk", "/abs/b.pk", "gone.pk"};
  s.pageIncludePos[0] = {V2(1, 2), V2(3, 4), V2(5, 6)};
  s.mkPage("/d/sub/a.pk", V2(7, 8), 0);
  s.mkPage("/abs/b.pk", V2(9, 9), 0);
  s.mkPage("/abs/b.pk", V2(10, -11), 0);
  // a.pk was included at 1 2, but its page now lies at 7 8, so moving a page is saved. Two pages
  // came from b.pk, and the later one, at 10 -11, decides. No page exists for gone.pk, so its
  // recorded 5 6 is kept.
  EXPECT_EQ(dump(s), "# Plenvik2\n\n#pos 7 8\n#include sub/a.pk\n\n#pos 10 -11\n#include /abs/b.pk\n\n"
                     "#pos 5 6\n#include gone.pk\n");
}

TEST(SheetFileRead, CellLinesAndPositions)
{
  auto r = loadText("# Plenvik2\na=1\nb =  2\nc = \nd \t= x\n  y\n\n#pos 1\nee = 5\n#pos 3 4 9\nf = 6\n"
                    "#pos 10 20 7 3 99 junk\ng = 7\nh = 8\n#pos +0 \t-0\ni = 9\n",
    "/d/s.pk", V2(100, 200));
  // Streamed text is evaluated only when the check fails, so this lastLog doesn't eat log lines of
  // a passing test.
  ASSERT_TRUE(r.ok) << lastLog();
  Sheet &s = *r.sheet;
  struct Want {
    char const *name, *formula;
    V2 pos, size;
  };
  // The running place starts at the page origin and drops by the height of each cell, however many
  // lines its formula has: a to d go from 200 to 197, and the blank line moves ee from 196 to 195.
  // "#pos 1" has too few numbers and moves nothing. "#pos 3 4 9" sets the place but not the size,
  // for which four numbers are needed; fields after the fourth are ignored. Place is relative to
  // the origin, so 3 4 gives 103 204. A size stays in force until changed: h lies 3 below g, and i
  // still has 7 3.
  for (Want w : std::initializer_list<Want>{
         {"a", "1", V2(100, 200), V2(5, 1)},
         {"b", " 2", V2(100, 199), V2(5, 1)},
         {"c", "", V2(100, 198), V2(5, 1)},
         {"d", "x\ny", V2(100, 197), V2(5, 1)},
         {"ee", "5", V2(100, 195), V2(5, 1)},
         {"f", "6", V2(103, 204), V2(5, 1)},
         {"g", "7", V2(110, 220), V2(7, 3)},
         {"h", "8", V2(110, 217), V2(7, 3)},
         {"i", "9", V2(100, 200), V2(7, 3)},
       }) {
    unsigned c = s.getCell(w.name);
    // Must stop here on a missing cell, since none would index far past the ends of the cell
    // arrays.
    ASSERT_NE(c, none) << w.name;
    EXPECT_EQ(s.cellFormula[c], w.formula) << w.name;
    EXPECT_EQ(s.cellPos[c], w.pos) << w.name;
    EXPECT_EQ(s.cellSize[c], w.size) << w.name;
    EXPECT_EQ(s.cellPage[c], 0u) << w.name;
  }
  // Cells are made in file order.
  EXPECT_EQ(s.getCell("a"), 0u);
  EXPECT_EQ(s.getCell("i"), 8u);

  // A later line of the same name moves the one cell.
  auto t = loadText("# Plenvik2\na = 1\nb = 2\na = 3\n");
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.sheet->liveCells.size(), 2u);
  EXPECT_EQ(t.sheet->cellFormula[0], "3");
  EXPECT_EQ(t.sheet->cellPos[0], V2(0, -2));
}

TEST(SheetFileRead, Includes)
{
  // "?" ignored; absolute names unprefixed; a path waiting in the queue is not queued again.
  auto r = loadText("# Plenvik2\n#pos 1 2\n#include sub/a.pk\n#include ?\n#pos 3 4\n#include /abs/b.pk\n"
                    "#pos 5 6\n#include  sub/a.pk \n");
  ASSERT_TRUE(r.ok) << lastLog();
  // The record keeps the repeated include, so saving loses nothing; the queue decides what gets
  // loaded, and it holds the path once.
  EXPECT_EQ(r.sheet->pageIncludes[0], (std::vector<std::string>{"sub/a.pk", "/abs/b.pk", "sub/a.pk"}));
  EXPECT_EQ(r.sheet->pageIncludePos[0], (std::vector<V2>{V2(1, 2), V2(3, 4), V2(5, 6)}));
  ASSERT_EQ(r.queue.size(), 2u);
  EXPECT_EQ(r.queue[0].fileName, "/d/sub/a.pk");
  EXPECT_EQ(r.queue[0].pos, V2(1, 2));
  EXPECT_EQ(r.queue[0].parentPage, 0u);
  EXPECT_EQ(r.queue[1].fileName, "/abs/b.pk");

  // A path that is already a page is recorded but not queued: no second copy, no endless cycle.
  Sheet c;
  std::deque<IncludeRec> q;
  c.mkPage("/d/a.pk", V2(0, 0), none);
  c.mkPage("/d/c.pk", V2(0, 0), 0);
  unsigned d = c.mkPage("/d/d.pk", V2(0, 0), 0);
  std::string text = "# Plenvik2\n#include c.pk\n#include d.pk\n#include a.pk\n#include e.pk\n";
  // d.pk includes itself and both of its ancestors' files; e.pk alone isn't a page yet, so it
  // alone is queued.
  ASSERT_TRUE(undumpPage(c, text, d, q, "/d/d.pk"));
  EXPECT_EQ(c.pageIncludes[d], (std::vector<std::string>{"c.pk", "d.pk", "a.pk", "e.pk"}));
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].fileName, "/d/e.pk");

  // An existing include resolves through the file system.
  auto f = loadFile("good_v2.pk");
  ASSERT_TRUE(f.ok) << lastLog();
  ASSERT_EQ(f.queue.size(), 1u);
  // The file exists, so the queued name is its real path; names that don't exist, as in the cases
  // above, are simply joined to the directory.
  EXPECT_EQ(f.queue[0].fileName, myRealpath(fixture("sub/inc.pk")));
  EXPECT_EQ(f.queue[0].pos, V2(20, 5));

  // A text without a file records its includes but queues none.
  Sheet s;
  s.mkPage("", V2(0, 0), none);
  EXPECT_TRUE(undumpPage(s, "# Plenvik2\n#pos 1 1\n#include a.pk\n", 0));
  EXPECT_EQ(s.pageIncludes[0], std::vector<std::string>{"a.pk"});
  EXPECT_EQ(s.pageIncludePos[0], std::vector<V2>{V2(1, 1)});
}

// An old YAML sheet is refused past its size limit before the YAML reader sees it (which takes over
// two hundred times the size of a flow sequence); a large sheet of cells under it loads whole.
TEST(SheetFileRead, OldYamlSheetIsBoundedInSize)
{
  // n cells with a position and a formula of about 80 bytes each.
  auto cells = [](size_t n) {
    // The old format is two YAML documents: layout first, then the formulas after "---". Each
    // formula reads the cell before it, so the sheet is one long chain.
    std::string pos = "# Plenvik 1\npositions:\n", formulas = "---\n";
    for (size_t i = 0; i < n; i++) {
      std::string name = "c" + std::to_string(i);
      pos += "  " + name + ": " + std::to_string(i % 50) + " " + std::to_string(-int(i / 50)) + "\n";
      formulas += name + ": lpfilter1(0.25, " + (i ? "c" + std::to_string(i - 1) : std::string("time")) +
                  ") * 0.5 + sin(time * 3.14159) * 0.125 + clamp(time, 0, 1)\n";
    }
    return pos + formulas;
  };
  // The most cells that fit.
  size_t fit = 0;
  // Binary search works because the text grows with the number of cells. A cell takes more than 64
  // bytes, so the upper bound can't cut off the answer. lo starts at 1, which keeps mid at 1 or
  // more, so hi = mid - 1 can't wrap around.
  for (size_t lo = 1, hi = pageV1TextMax / 64; lo <= hi;) {
    size_t mid = (lo + hi) / 2;
    if (cells(mid).size() <= pageV1TextMax) fit = mid, lo = mid + 1;
    else hi = mid - 1;
  }
  std::string large = cells(fit);
  // One more cell adds fewer than 200 bytes, so a larger remainder would mean that the search
  // stopped too early.
  ASSERT_GT(large.size(), pageV1TextMax - 200);
  {
    auto r = loadText(large);
    EXPECT_TRUE(r.ok) << lastLog();
    unsigned last = r.sheet->getCell("c" + std::to_string(fit - 1));
    ASSERT_NE(last, none);
    EXPECT_EQ(r.sheet->cellFormula[last].substr(0, 15), "lpfilter1(0.25,");
  }
  std::string const over = "/d/s.pk: version 1 sheet over the limit of " + std::to_string(pageV1TextMax) + " bytes";
  // Each "1," is two bytes but a whole YAML node, which makes this the costly kind of text for its
  // size.
  std::string flow = "# Plenvik 1\n---\nx: [";
  while (flow.size() <= pageV1TextMax) flow += "1,";
  flow += "1]\n";
  for (auto const &[what, text] : std::vector<std::pair<char const *, std::string>>{
         {"one cell more", cells(fit + 1)}, {"a flow sequence", flow}}) {
    ASSERT_GT(text.size(), pageV1TextMax) << what;
    auto r = loadText(text);
    EXPECT_FALSE(r.ok) << what;
    auto log = drainLog();
    // Exactly one line shows that the text was refused on size, with no parser error added to it.
    ASSERT_EQ(log.size(), 1u) << what;
    EXPECT_EQ(log[0], over) << what;
  }
}

TEST(SheetFileRead, FaultsFailThePageWithARedLine)
{
  struct Case {
    char const *text;
    char const *message;
  };
  std::vector<Case> cases = {
    {"x = 1\n", "/d/s.pk: unknown sheet format. Should start with # Plenvik or # Plenvik2"},
    {"# Plenvik2", "/d/s.pk: unknown sheet format. Should start with # Plenvik or # Plenvik2"},
    {"# Plenvik2\nx = 1\n# a comment\n", "/d/s.pk: 2: unknown directive # a comment"},
    {"# Plenvik2\n#uix\n", "/d/s.pk: 1: unknown directive #uix"},
    {"# Plenvik2\nx = 1\n# Plenvik2\n", "/d/s.pk: 2: # Plenvik2 should be the first line of the file"},
    {"# Plenvik2\nx = 1\n\ny 2\n  z\n", "/d/s.pk: 4: invalid formula \"y 2\\nz\""},
    {"# Plenvik2\n  \n", "/d/s.pk: 1: invalid formula \"  \""},
    {"# Plenvik2\npi = 3\n", "/d/s.pk: Invalid cell name pi"},
    {"# Plenvik2\n= 3\n", "/d/s.pk: Invalid cell name \"\""},
    {"# Plenvik2\n#pos 1 x\n", "/d/s.pk: 1: invalid number x in #pos line"},
    {"# Plenvik2\n#pos 1  2\n", "/d/s.pk: 1: invalid number \"\" in #pos line"},
    {"# Plenvik2\n#pos 1 2 3 4x\n", "/d/s.pk: 1: invalid number 4x in #pos line"},
    {"# Plenvik2\nx = 1\n#ui\n  a: 1\n  b: [2\n", "/d/s.pk: 5: invalid #ui section: "},
    {"# Plenvik2\n#ui\n  a: 1\n   b: 2\n", "/d/s.pk: 3: invalid #ui section: "},
    {"# Plenvik2\n#include\n", "/d/s.pk: 1: #include without a file name"},
    {"# Plenvik2\n#include http://h/a.pk\n", "/d/s.pk: 1: http://h/a.pk: failed: no http"},
    {"# Plenvik2\n#include https://h/a.pk\n", "/d/s.pk: 1: https://h/a.pk: failed: no http"},
    {"# Plenvik 1\n,%%", "/d/s.pk: YAML parser does not terminate on this text"},
  };
  for (auto const &c : cases) {
    auto r = loadText(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    auto log = drainLog();
    ASSERT_EQ(log.size(), 1u) << c.text;
    EXPECT_TRUE(startsWith(log[0], c.message)) << c.text << "\n got: " << log[0];
    EXPECT_TRUE(r.queue.empty());
  }
  // A NUL byte fails the page before any reader sees it (the YAML reader would loop on the first).
  for (auto const &[text, message] : std::vector<std::pair<std::string, std::string>>{
         {std::string("# Plenvik 1\n,c  j0\0\n", 20), "/d/s.pk: 1: NUL byte in page"},
         {std::string("# Plenvik2\nx = 1\ny = \0\n", 23), "/d/s.pk: 2: NUL byte in page"}}) {
    // The texts were built with explicit lengths, 20 and 23, because a string made from a bare
    // literal would end at the NUL and never contain it.
    auto r = loadText(text);
    EXPECT_FALSE(r.ok);
    auto log = drainLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], message);
  }
  {
    // The braces release the lock before loadText, whose drainLog takes the same mutex and would
    // otherwise block forever.
    std::lock_guard<std::mutex> lock(SyncLogger::osMutex());
    windowLineq.clear();
  }
  // The error line is red, and what was read before the fault stays.
  auto r = loadText("# Plenvik2\na = 1\n#pos 1 x\nb = 2\n");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.sheet->getCell("a"), none);
  EXPECT_EQ(r.sheet->getCell("b"), none);
  std::lock_guard<std::mutex> lock(SyncLogger::osMutex());
  // Read directly instead of through drainLog, which passes on the text and drops the colour.
  ASSERT_FALSE(windowLineq.empty());
  EXPECT_EQ(windowLineq.back().color, 0xff8888ffu);
}

TEST(SheetFileRead, MalformedFixtures)
{
  struct Case {
    char const *file;
    char const *message; // after the file name and ": "
  };
  for (Case c : std::initializer_list<Case>{
         {"bad_pos_word.pk", "2: invalid number zero in #pos line"},
         {"bad_pos_gap.pk", "2: invalid number \"\" in #pos line"},
         {"bad_ui.pk", "5: invalid #ui section: end of sequence flow not found"},
         {"comment.pk", "2: unknown directive # a comment"},
         {"include_empty.pk", "2: #include without a file name"},
         {"include_url.pk", "2: https://example.com/a.pk: failed: no http"},
         {"v1_bad_yaml.pk", "yaml-cpp: error at line "},
         {"v1_scalar_layout.pk", "1: layout should be a map"},
         {"v1_key_seq.pk", "5: cell name should be a string"},
         {"v1_include_map.pk", "2: include should be a list"},
         {"v1_include_nofn.pk", "2: include needs fn, a file name"},
         {"v1_include_seq_item.pk", "2: include should be a file name or a map with fn"},
         {"v1_pos_map.pk", "a: pos should be a string"},
         {"v1_formula_null.pk", "b: formula should be a string"},
       }) {
    auto r = loadFile(c.file);
    EXPECT_FALSE(r.ok) << c.file;
    std::string want = fixture(c.file) + ": " + c.message;
    std::string got = lastLog();
    // For these fixtures the last logged line is the one compared, with the full fixture path in
    // front.
    EXPECT_TRUE(startsWith(got, want)) << c.file << "\n got: " << got;
    EXPECT_TRUE(r.queue.empty()) << c.file;
  }
}

TEST(SheetFileRoundTrip, FixtureReadsAndWritesTheSameBytes)
{
  std::string text = readFile(fixture("good_v2.pk"));
  auto r = loadFile("good_v2.pk");
  ASSERT_TRUE(r.ok) << lastLog();
  Sheet &s = *r.sheet;
  // Needs the fixture to be in exactly the form that the writer produces; a hand edit such as an
  // extra space after "=" shows up here.
  EXPECT_EQ(dump(s), text);
  // The indented empty line that ends the formula in the file comes back as its trailing line
  // feed.
  EXPECT_EQ(s.cellFormula[s.getCell("z")], "y *\n  3\n");
  EXPECT_EQ(s.cellPos[s.getCell("z")], V2(0, -4));
  EXPECT_EQ(s.cellFormula[s.getCell("ee")], "");
  EXPECT_EQ(s.cellSize[s.getCell("wide")], V2(8, 2));
  EXPECT_EQ(s.cellFormula[s.getCell("narrow")], " [1, 2]");
  EXPECT_EQ(s.cellPos[s.getCell("far")], V2(10, -7));
  EXPECT_EQ(uiAsJson(text), R"({"cursorPos": [3, 4], "insets": [1, 2], "note": "two\nlines", "zoomScale": 1.5})");
  EXPECT_EQ(s.pageUi[0]["cursorPos"][1].as<int>(), 4);
}

TEST(SheetFileRoundTrip, WrittenSheetReadsBackEqual)
{
  Sheet a;
  a.mkPage("/d/s.pk", V2(3, -2), none);
  a.mkPage("/d/t.pk", V2(0, 0), none);
  // Covers the awkward shapes: empty, several lines with a trailing line feed, an "=" inside
  // quotes, leading blanks and a trailing carriage return.
  char const *formulas[] = {"1", "a + b", "", "f(\n  x)\n", "\"s = t\"", "  lead", "x\r"};
  V2 sizes[] = {V2(5, 1), V2(8, 2), V2(3.5f, 0.5f), V2(5, 1)};
  for (int i = 0; i < 40; i++) {
    // Columns with runs, gaps of 1 to 6 and sizes that change along the way.
    V2 pos(3 + float((i * 7) % 4) * 6, -2 - float((i * 5) % 11) - (i % 3 == 0 ? 0.5f : 0.0f));
    unsigned c = a.mkCell("c" + std::to_string(i));
    // Spreads the cells over two pages. For i = 3: x = 3 + 1 * 6 = 9, y = -2 - 4 - 0.5 = -6.5,
    // page 1, size 8 2. The coordinates are short decimals that the six digits of "#pos" hold
    // exactly; otherwise comparing positions for equality would fail.
    a.setCellPage(c, i % 7 == 3 ? 1 : 0);
    a.setFormula(c, formulas[i % 7]);
    a.setCellPos(c, pos);
    a.setCellSize(c, sizes[(i / 3) % 4]);
  }
  a.pageIncludes[0] = {"x.pk", "/y.pk"};
  a.pageIncludePos[0] = {V2(1, 2), V2(-3.25f, 4)};
  a.pageUi[0]["zoomScale"] = 2;
  a.pageUi[0]["insets"].push_back(0.5);

  Sheet b;
  std::deque<IncludeRec> queue;
  for (unsigned p = 0; p < a.nPages; p++) {
    std::string out = dump(a, p);
    // Pages are made in the same order with the same origins, so p names the same page in both
    // sheets and the absolute cell positions can match.
    b.mkPage(a.pageFile[p], a.pageOrigin[p], none);
    ASSERT_TRUE(undumpPage(b, out, p, queue, a.pageFile[p])) << lastLog();
    EXPECT_EQ(dump(b, p), out);
  }
  expectSamePages(a, b);
  EXPECT_EQ(YAML::Dump(b.pageUi[0]), YAML::Dump(a.pageUi[0]));
  // Neither x.pk nor /y.pk is a page of b, so both wait in the queue.
  EXPECT_EQ(queue.size(), 2u);
}

TEST(SheetFileV1, GoodFixtureAgainstPython)
{
  auto r = loadFile("good_v1.pk");
  ASSERT_TRUE(r.ok) << lastLog();
  Sheet &s = *r.sheet;
  // PyYAML's reading of the formulas document: names in order, trailing line feeds dropped.
  std::string py = runPython(R"(
import sys, yaml
docs = list(yaml.safe_load_all(open(sys.argv[1])))
for k, v in docs[1].items():
    sys.stdout.write(k + '\0' + v.rstrip('\n') + '\0')
)",
    fixture("good_v1.pk"));
  // The script ends each name and each formula with a NUL, a byte that YAML text can't hold, so
  // formulas with line feeds split cleanly.
  auto fields = splitChar(py, '\0');
  ASSERT_EQ(fields.size(), 9u); // four pairs and the empty piece after the last NUL
  // Relies on cells being made in the order of the formulas document.
  for (unsigned i = 0; i < 4; i++) {
    EXPECT_EQ(s.cellName[i], fields[2 * i]);
    EXPECT_EQ(s.cellFormula[i], fields[2 * i + 1]);
  }
  EXPECT_EQ(s.cellFormula[2], "sum(a,\n  b)");
  EXPECT_EQ(s.cellPos[0], V2(0, 0));
  EXPECT_EQ(s.cellPos[1], V2(0, -1));
  EXPECT_EQ(s.cellSize[1], V2(6, 2));
  EXPECT_EQ(s.cellPos[2], V2(10, -3));
  EXPECT_EQ(s.cellSize[2], V2(5, 1));
  // No place is expected from the running position other than one below cell 2: -3 minus its
  // height 1 gives -4.
  EXPECT_EQ(s.cellPos[3], V2(10, -4));
  EXPECT_EQ(s.pageIncludes[0], (std::vector<std::string>{"sub/inc.pk", "other.pk"}));
  EXPECT_EQ(s.pageIncludePos[0], (std::vector<V2>{V2(20, 5), V2(0, 0)}));
  ASSERT_EQ(r.queue.size(), 2u);
  EXPECT_EQ(r.queue[0].fileName, myRealpath(fixture("sub/inc.pk")));
  EXPECT_EQ(r.queue[1].fileName, fixture("other.pk"));
  EXPECT_EQ(s.pageUi[0]["zoomScale"].as<int>(), 2);

  // Saved as version 2, it reads back the same.
  std::string out = dump(s);
  EXPECT_EQ(uiAsJson(out), R"({"insets": [1, 2], "zoomScale": 2})");
  // Loaded under the fixture's own path, so that relative includes resolve as they did the first
  // time.
  auto again = loadText(out, fixture("good_v1.pk"));
  ASSERT_TRUE(again.ok) << lastLog();
  expectSamePages(s, *again.sheet);
  EXPECT_EQ(dump(*again.sheet), out);
}

TEST(SheetFileV1, RunningPositionSizesAndIncludes)
{
  auto r = loadText("# Plenvik 1\npositions:\n  b: 4 4\n  d: 7\n  ee: 1 2 3\nsizes:\n  a: 8 2\n"
                    "include:\n  - q.pk\n  - fn: q.pk\n    pos: 1 1\n  - fn: r.pk\n---\n"
                    "a: 1\nb: 2\nc: 3\nd: 4\nee: 5\nf: 6\n",
    "/d/s.pk", V2(10, 10));
  ASSERT_TRUE(r.ok) << lastLog();
  Sheet &s = *r.sheet;
  std::vector<V2> pos, size;
  for (unsigned c = 0; c < 6; c++) {
    pos.push_back(s.cellPos[c]);
    size.push_back(s.cellSize[c]);
  }
  // Relative to the origin 10 10: a has no position and starts there. b is placed at 4 4, and c
  // follows one below it. d has a single number, which reads as 0 0, so it goes back to the origin
  // and doesn't continue under c. ee uses the first two of its three numbers, and f follows it.
  EXPECT_EQ(pos, (std::vector<V2>{V2(10, 10), V2(14, 14), V2(14, 13), V2(10, 10), V2(11, 12), V2(11, 11)}));
  EXPECT_EQ(size[0], V2(8, 2));
  // Unlike the size in a "#pos" line, a size here belongs to one cell: b is back at 5 1 after a
  // had 8 2.
  EXPECT_EQ(size[1], V2(5, 1));
  EXPECT_EQ(s.pageIncludes[0], (std::vector<std::string>{"q.pk", "q.pk", "r.pk"}));
  // A plain name and a map without pos both get 0 0.
  EXPECT_EQ(s.pageIncludePos[0], (std::vector<V2>{V2(0, 0), V2(1, 1), V2(0, 0)}));
  ASSERT_EQ(r.queue.size(), 2u);
  EXPECT_EQ(r.queue[1].fileName, "/d/r.pk");

  // Without a file the include list is skipped entirely; header alone or layout alone read as empty.
  Sheet t;
  t.mkPage("", V2(0, 0), none);
  EXPECT_TRUE(undumpPage(t, "# Plenvik 1\ninclude: [q.pk]\n---\na: 1\n", 0));
  EXPECT_TRUE(t.pageIncludes[0].empty());
  EXPECT_TRUE(undumpPage(t, "# Plenvik 1\n", 0));
  EXPECT_TRUE(undumpPage(t, "# Plenvik 1\nui: {k: v}\n", 0));
  EXPECT_EQ(t.pageUi[0]["k"].as<std::string>(), "v");
  // Reading again into the same page adds to it: the cell a from the first text is still there
  // after two texts without cells.
  EXPECT_EQ(t.liveCells.size(), 1u);
}

TEST(SheetFileV1, ScalarHelpers)
{
  drainLog();
  EXPECT_EQ(undumpPos(YAML::Node("1.5 -2")), V2(1.5f, -2));
  EXPECT_EQ(undumpPos(YAML::Node("1.5")), V2(0, 0));
  EXPECT_EQ(undumpPos(YAML::Node("1 2 3")), V2(1, 2));
  EXPECT_EQ(undumpPos(YAML::Load("[1, 2]")), V2(0, 0));
  EXPECT_EQ(undumpPos(YAML::Node()), V2(0, 0));
  EXPECT_EQ(undumpPos(YAML::Load("{a: 1}")["missing"]), V2(0, 0));
  EXPECT_EQ(undumpSize(YAML::Node("x")), V2(5, 1));
  // A node that isn't two or more fields takes the default silently, a missing key included. Only
  // a field that should be a number and isn't one gets logged, as the next cases show.
  EXPECT_TRUE(drainLog().empty());
  EXPECT_EQ(undumpSize(YAML::Node("x 2")), V2(5, 1));
  EXPECT_TRUE(startsWith(lastLog(), "undumpSize: "));
  EXPECT_EQ(undumpPos(YAML::Node("1 y")), V2(0, 0));
  EXPECT_TRUE(startsWith(lastLog(), "undumpPos: "));
  EXPECT_EQ(dumpPos(V2(0.1f, -3)).Scalar(), "0.1 -3");
  // Seven significant digits here, against the six in "#pos" lines.
  EXPECT_EQ(dumpSize(V2(1.0f / 3, 2)).Scalar(), "0.3333333 2");
  EXPECT_EQ(undumpSize(dumpSize(V2(0.25f, 1e-3f))), V2(0.25f, 1e-3f));
}

TEST(PageIo, ReadAndWriteByName)
{
  drainLog();
  EXPECT_FALSE(readFileOrUrl("http://h/a.pk"));
  EXPECT_EQ(lastLog(), "http://h/a.pk: failed: no http");
  EXPECT_FALSE(writeFileOrUrl("https://h/a.pk", "x"));
  EXPECT_EQ(lastLog(), "https://h/a.pk: failed: no http");
  // Each failure must leave its own message as the newest line, since lastLog empties the log
  // between the checks.
  EXPECT_FALSE(readFileOrUrl("/nonexistent/a.pk"));
  EXPECT_EQ(lastLog(), "loadPage: /nonexistent/a.pk: No such file or directory");
  EXPECT_FALSE(readFileOrUrl(fixture("sub")));
  EXPECT_EQ(lastLog(), "loadPage: " + fixture("sub") + ": Is a directory");
  EXPECT_FALSE(writeFileOrUrl("/nonexistent/a.pk", "x"));
  EXPECT_EQ(lastLog(), "/nonexistent/a.pk: No such file or directory");

  // mkdtemp writes the chosen name into its argument, so this has to be an array and not a pointer
  // to a literal.
  char dirTmpl[] = "/tmp/pk_page_io_XXXXXX";
  ASSERT_NE(mkdtemp(dirTmpl), nullptr);
  std::string dir = dirTmpl, f = dir + "/s.pk", link = dir + "/l.pk";
  ASSERT_TRUE(writeFileOrUrl(f, "# Plenvik2\n"));
  EXPECT_EQ(*readFileOrUrl(f), "# Plenvik2\n");
  ASSERT_EQ(chmod(f.c_str(), 0640), 0);
  // The target is relative, so it resolves from the directory of the link and not from the working
  // directory.
  ASSERT_EQ(symlink("s.pk", link.c_str()), 0);
  ASSERT_TRUE(writeFileOrUrl(link, "# Plenvik2\nx = 1\n"));
  EXPECT_EQ(*readFileOrUrl(f), "# Plenvik2\nx = 1\n");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  // Saving through a link must change the file it points to; renaming a new file over the link's
  // own name would turn the link into a regular file.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  // A file made anew gets default rights, so the writer has to carry the old mode over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(writeFileOrUrl(f, ""));
  EXPECT_EQ(*readFileOrUrl(f), "");
  // Nothing but the page file is left in the directory.
  EXPECT_EQ(system(("test $(ls -A " + dir + " | wc -l) -eq 2").c_str()), 0);

  // File rights as an unprivileged user sees them (root passes every check), each in a child process
  // whose exit code names the first check that failed.
  auto asUser = [](std::function<int()> const &fn) {
    // The group is dropped before the user, because after setuid the process may no longer change
    // its group. Exit code 90 means that the rights couldn't be dropped, apart from the codes of
    // fn. What fn logs stays in the child, so it has to check lastLog itself.
    EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        _exit(fn());
      },
      testing::ExitedWithCode(0), "");
  };
  // A read-only page keeps its contents.
  ASSERT_TRUE(writeFileOrUrl(f, "old"));
  ASSERT_EQ(chmod(f.c_str(), 0444), 0);
  // With the directory open to all, a new file could be renamed over the read-only page; the
  // writer must respect the mode of the page itself.
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  asUser([&] {
    if (writeFileOrUrl(f, "new")) return 1;
    return lastLog() == f + ": Permission denied" ? 0 : 2;
  });
  EXPECT_EQ(*readFileOrUrl(f), "old");
  // A writable page in a directory that takes no new file is written in place; a new page there fails.
  ASSERT_EQ(chmod(f.c_str(), 0666), 0);
  // The opposite case: the page may be written, but no temporary file can be made beside it.
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  asUser([&] {
    if (!writeFileOrUrl(f, "new")) return 1;
    if (writeFileOrUrl(dir + "/fresh.pk", "x")) return 2;
    return lastLog() == dir + "/fresh.pk: Permission denied" ? 0 : 3;
  });
  // Gives the owner write access again, without which the removals at the end would fail for an
  // ordinary user.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  EXPECT_EQ(*readFileOrUrl(f), "new");
  EXPECT_FALSE(std::filesystem::exists(dir + "/fresh.pk"));
  unlink(link.c_str());
  unlink(f.c_str());
  rmdir(dir.c_str());
}

// Saving over a page replaces the file whole: another name of the old file keeps the old text, and a
// write that fails half-way (past a file size limit) leaves the page as it was, with nothing beside it.
TEST(PageIo, SavingOverAPageReplacesItWhole)
{
  char dirTmpl[] = "/tmp/pk_page_save_XXXXXX";
  ASSERT_NE(mkdtemp(dirTmpl), nullptr);
  std::string dir = dirTmpl, f = dir + "/s.pk", other = dir + "/other.pk";
  ASSERT_TRUE(writeFileOrUrl(f, "# Plenvik2\nold = 1\n"));
  // A hard link is a second name for the same file. Writing in place would change the text under
  // both names, while replacing leaves the old file to the other name.
  ASSERT_EQ(link(f.c_str(), other.c_str()), 0);
  ASSERT_TRUE(writeFileOrUrl(f, "# Plenvik2\nnew = 2\n"));
  EXPECT_EQ(*readFileOrUrl(f), "# Plenvik2\nnew = 2\n");
  EXPECT_EQ(*readFileOrUrl(other), "# Plenvik2\nold = 1\n") << "the old file was written over, not replaced";

  // In a child process, whose exit code names the first check that failed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignored, it makes
  // the write fail with an error instead. The limit of 64 bytes leaves room for the start of the
  // 4107-byte text, so the failure comes part-way. The limit is set in the child because a lowered
  // hard limit can't be raised again by an ordinary process. Names are sorted, as directory order
  // is unspecified.
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim;
        lim.rlim_cur = lim.rlim_max = 64;
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(90);
        if (writeFileOrUrl(f, "# Plenvik2\n" + std::string(4096, 'x'))) _exit(1);
        if (readFileOrUrl(f) != "# Plenvik2\nnew = 2\n") _exit(2);
        std::vector<std::string> names;
        for (auto const &e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        _exit(names == std::vector<std::string>{"other.pk", "s.pk"} ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
  std::filesystem::remove_all(dir);
}

TEST(SheetFileRead, MutatedPagesNeverCrash)
{
  // Bytes of good pages replaced, dropped or repeated: every text either reads or fails with a
  // red line, and a text that reads writes a text that reads again.
  std::vector<std::string> seeds = {readFile(fixture("good_v2.pk")), readFile(fixture("good_v1.pk"))};
  char const alphabet[] = "#:- \n=[]{}?&*|>'\"\t\r\\0aZ.\xff";
  // A fixed seed makes every run try the same texts, so a failure can be repeated.
  uint64_t state = 12345;
  auto next = [&]() {
    // The arithmetic wraps modulo 2^64 as intended. The low bits of such a generator repeat after
    // short periods, so the upper 31 are used.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33);
  };
  int readOk = 0;
  for (int iter = 0; iter < 3000; iter++) {
    std::string t = seeds[iter % 2];
    int edits = 1 + next() % 4;
    // Erasing can empty the text, and the modulo below would then divide by zero.
    for (int e = 0; e < edits && !t.empty(); e++) {
      size_t at = next() % t.size();
      switch (next() % 3) {
        // The - 1 leaves out the literal's closing NUL, so no edit brings in a NUL byte, which
        // would fail the page at once.
        case 0: t[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
        case 1: t.erase(at, 1 + next() % 8); break;
        default: t.insert(at, t.substr(at, 1 + next() % 8)); break;
      }
    }
    auto r = loadText(t);
    // Taken before the second loadText, which would throw the lines of the first away.
    auto log = drainLog();
    if (r.ok) {
      readOk++;
      // Half of the seeds are in the old format, so this also covers converting damaged old sheets
      // to the current one.
      EXPECT_TRUE(loadText(dump(*r.sheet)).ok) << t << "\n" << lastLog();
    }
    else {
      EXPECT_FALSE(log.empty()) << t;
    }
  }
  // The mutations leave both outcomes common.
  EXPECT_GT(readOk, 300);
  EXPECT_LT(readOk, 2700);
}

TEST(SheetFileWrite, UiWithOddBytesReadsBack)
{
  Sheet s;
  s.mkPage("/d/s.pk", V2(0, 0), none);
  s.pageUi[0]["bin"] = std::string("a\xff\x01\r\nb");
  // Key and value look like directives. They must come back as data, which depends on the
  // section's indent and on the emitter's quoting.
  s.pageUi[0]["#pos 1 2"] = "  #include x";
  s.pageUi[0]["empty"] = "";
  std::string out = dump(s);
  auto r = loadText(out);
  ASSERT_TRUE(r.ok) << lastLog() << "\n" << out;
  EXPECT_EQ(r.sheet->pageUi[0]["#pos 1 2"].as<std::string>(), "  #include x");
  EXPECT_EQ(r.sheet->pageUi[0]["empty"].as<std::string>(), "");
  // The emitter writes invalid UTF-8 as U+FFFD; control bytes survive as escapes.
  EXPECT_EQ(r.sheet->pageUi[0]["bin"].as<std::string>(), "a\xef\xbf\xbd\x01\r\nb") << out;
  // The invalid byte was already replaced in the first text, so a second write has nothing left to
  // change.
  EXPECT_EQ(dump(*r.sheet), out);
}
