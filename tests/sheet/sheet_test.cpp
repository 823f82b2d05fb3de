/*
 * Exercises a Sheet directly, leaving the undo log aside: making, finding, killing and reviving
 * cells, marking cells for parsing, placing cells and pages, and resolving file names. Cells and
 * pages are indexes into parallel arrays such as cellFormula and pageOrigin, with none standing
 * for no index. Many expected numbers rely on indexes being handed out from 0 in order of
 * creation, so an extra mkCell or mkPage early in a test shifts those after it. Tests build their
 * own sheet through mkSheet, which keeps their cells and pages apart.
 */
#include "sheet/sheet.h"
#include "support/sheet_indices.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

using Cells = std::vector<unsigned>;
using V2 = Eigen::Vector2f;

std::shared_ptr<Sheet> mkSheet()
{
  return std::make_shared<Sheet>();
}

} // namespace

TEST(Sheet, NewSheetIsEmptyWithNil)
{
  auto s = mkSheet();
  EXPECT_EQ(s->nCells, 0u);
  EXPECT_EQ(s->nPages, 0u);
  EXPECT_EQ(s->nParams, 0u);
  EXPECT_EQ(s->nForks, 0u);
  // Index 0 belongs to "nil" from the start, so the first new name gets 1. Asking for "left" twice
  // gives 1 both times and the count ends at 3.
  EXPECT_EQ(s->nSymbols, 1u);
  EXPECT_EQ(s->symbolName, std::vector<std::string>{"nil"});
  EXPECT_TRUE(s->loadOk);
  EXPECT_FALSE(s->emitDebugs);
  EXPECT_FALSE(s->needsEmit);
  EXPECT_EQ(s->compiled, nullptr);
  EXPECT_EQ(s->topology, nullptr);
  EXPECT_EQ(s->mkSymbol("nil"), 0u);
  EXPECT_EQ(s->mkSymbol("left"), 1u);
  EXPECT_EQ(s->mkSymbol("right"), 2u);
  EXPECT_EQ(s->mkSymbol("left"), 1u);
  EXPECT_EQ(s->nSymbols, 3u);
  EXPECT_EQ(s->symbolName[2], "right");
  EXPECT_EQ(s->symbolByName.at("right"), 2u);
}

TEST(Sheet, LiveObjectCounter)
{
  // The tracker is shared by the Sheets of the whole process, so the test compares with a count
  // read beforehand and not with zero.
  auto &tr = AllocTrackingMixin<Sheet>::tracker();
  EXPECT_STREQ(tr.name, "5Sheet");
  int64_t before = tr.live.load();
  {
    // The inner scope destroys the sole owner, so the count has to be back down by the last check.
    auto s = mkSheet();
    EXPECT_EQ(tr.live.load(), before + 1);
  }
  EXPECT_EQ(tr.live.load(), before);
}

TEST(Sheet, ReservedAndUnstorableNamesAreRefused)
{
  // Each name and whether mkCell makes a cell of it.
  struct Case {
    std::string name;
    bool made;
  };
  // Reserved names match exactly and by case: "pi" is refused but "Pi" is made, and "fail.time" is
  // refused while "fail" and "fail.times" are made. A leading # is refused, a trailing one
  // accepted.
  std::vector<Case> cases = {
    {"e", false},
    {"pi", false},
    {"im", false},
    {"inf", false},
    {"time", false},
    {"initial", false},
    {"nan", false},
    {"fn", false},
    {"if", false},
    {"else", false},
    {"seed", false},
    {"fail.cellCount", false},
    {"fail.time", false},
    {"dt", true},
    {"Pi", true},
    {"fail", true},
    {"fail.times", true},
    {"arm.joint2.angle", true},
    {"", false},
    {"a b", false},
    {" a", false},
    {"a\tb", false},
    {"a\nb", false},
    {"a\r", false},
    {"a=b", false},
    {"=", false},
    {"#pos", false},
    {"a#", true},
  };
  for (auto const &c : cases) {
    bool reserved = Sheet::isReservedCellName(c.name);
    // A fresh sheet for each name lets the made cell always have index 0 and a count of 1.
    auto s = mkSheet();
    unsigned idx = s->mkCell(c.name);
    if (c.made) {
      EXPECT_FALSE(reserved) << c.name;
      EXPECT_EQ(idx, 0u) << c.name;
      EXPECT_EQ(s->nCells, 1u) << c.name;
      EXPECT_EQ(s->getCell(c.name), 0u) << c.name;
      EXPECT_TRUE(s->needsEmit) << c.name;
    }
    else {
      // The value of reserved is not checked here, because a name may also be refused for its
      // characters, as "a b" is.
      EXPECT_EQ(idx, none) << c.name;
      EXPECT_EQ(s->nCells, 0u) << c.name;
      EXPECT_TRUE(s->cellByName.empty()) << c.name;
      EXPECT_FALSE(s->needsEmit) << c.name;
    }
  }
}

TEST(Sheet, MakeFindAndKillCells)
{
  auto s = mkSheet();
  unsigned a = s->mkCell("a");
  unsigned b = s->mkCell("b");
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 1u);
  EXPECT_EQ(s->mkCell("a"), a);
  EXPECT_EQ(s->nCells, 2u);
  EXPECT_EQ(s->cellSize[a], V2(5, 1));
  EXPECT_EQ(s->cellPos[a], V2(0, 0));
  EXPECT_EQ(s->cellPage[a], 0u);
  EXPECT_EQ(s->cellAst[a], nullptr);

  s->setFormula(a, "1");
  s->killCell(a);
  // Killing frees the name for lookup, blanks the formula and drops the pending parse, but the
  // dead index still answers with its old name.
  EXPECT_EQ(s->getCell("a"), none);
  EXPECT_EQ(s->getCellName(a), "a");
  EXPECT_EQ(s->cellFormula[a], "");
  EXPECT_FALSE(s->needsParse.has(a));

  // Index 0 is not reused. Two entries now carry the name "a", and lookup by name finds the live
  // one, 2.
  unsigned a2 = s->mkCell("a");
  EXPECT_EQ(a2, 2u);
  EXPECT_EQ(s->getCell("a"), 2u);
  EXPECT_EQ(s->getCellName(0), "a");
  EXPECT_EQ(s->liveCells.members, Cells({1, 2}));

  // Killing again, killing -1 or a cell beyond the set changes nothing.
  s->killCell(a);
  s->killCell(none);
  s->killCell(99);
  EXPECT_EQ(s->liveCells.members, Cells({1, 2}));
  EXPECT_EQ(s->cellByName.size(), 2u);

  // none has a printable name, while 3, one past the last index, throws.
  EXPECT_EQ(s->getCellName(none), "null");
  EXPECT_THROW(s->getCellName(3), std::out_of_range);
  // Per-cell arrays count dead cells too: three entries for two live cells. Shrinking them on a
  // kill would shift the later indexes.
  for (auto const *v : {&s->cellName, &s->cellFormula, &s->cellVisual, &s->cellError}) EXPECT_EQ(v->size(), 3u);
  EXPECT_EQ(s->cellRefs.size(), 3u);
  EXPECT_EQ(s->cellDeps.size(), 3u);
  EXPECT_EQ(s->cellErrorLoc.size(), 3u);
}

TEST(Sheet, ReviveBringsADeletedCellBackUnderItsIndex)
{
  auto s = mkSheet();
  unsigned a = s->mkCell("a");
  unsigned b = s->mkCell("b");
  s->setCellPos(a, V2(4, -2));
  s->killCell(a);
  // Live cells, unknown indexes, taken and unusable names are refused.
  EXPECT_FALSE(s->reviveCell(b, "b2"));
  EXPECT_FALSE(s->reviveCell(7, "a"));
  EXPECT_FALSE(s->reviveCell(a, "b"));
  EXPECT_FALSE(s->reviveCell(a, "time"));
  EXPECT_FALSE(s->reviveCell(a, "a b"));
  // A refused revive must not claim the name, or the accepted one below would find "a" taken.
  EXPECT_EQ(s->getCell("a"), none);
  ASSERT_TRUE(s->reviveCell(a, "a"));
  EXPECT_EQ(s->getCell("a"), a);
  EXPECT_EQ(s->cellPos[a], V2(4, -2));
  EXPECT_TRUE(s->needsParse.has(a));
  EXPECT_EQ(s->nCells, 2u) << "no index is handed out";
  EXPECT_FALSE(s->reviveCell(a, "a")) << "a live cell";
}

TEST(Sheet, KillMarksReaders)
{
  auto s = mkSheet();
  unsigned a = s->mkCell("a");
  unsigned b = s->mkCell("b");
  unsigned c = s->mkCell("c");
  // setDeps(b, {a}) says that b reads a and also enters b in cellRefs[a], the reverse list checked
  // at the end.
  s->setDeps(b, {a});
  s->setDeps(c, {a});
  s->needsParse.clear();
  // The mark on a is set by hand so the check can show the kill removing it while adding both
  // readers.
  s->needsParse.set(a, true);
  s->killCell(a);
  EXPECT_EQ(s->needsParse.members, Cells({b, c}));
  // The dead cell keeps its lists.
  EXPECT_EQ(s->cellRefs[a], Cells({b, c}));
}

TEST(Sheet, SetFormulaMarksCellAndReaders)
{
  auto s = mkSheet();
  unsigned a = s->mkCell("a");
  unsigned b = s->mkCell("b");
  unsigned c = s->mkCell("c");
  s->setFormula(a, "3");
  EXPECT_EQ(s->needsParse.members, Cells({a}));
  s->setDeps(b, {a});
  s->needsParse.clear();

  // Storing equal text marks nothing, not even the reader b.
  s->setFormula(a, "3");
  EXPECT_TRUE(s->needsParse.empty());

  s->setFormula(a, "4");
  // Member order counts in this comparison: the reader b is marked ahead of the edited cell a.
  EXPECT_EQ(s->needsParse.members, Cells({b, a}));
  EXPECT_EQ(s->cellFormula[a], "4");
  EXPECT_FALSE(s->needsParse.has(c));
}

TEST(Sheet, FindClosest)
{
  auto s = mkSheet();
  EXPECT_EQ(s->findClosest(0, 0), none);
  unsigned a = s->mkCell("a");
  unsigned b = s->mkCell("b");
  unsigned c = s->mkCell("c");
  s->setCellPos(a, V2(2, 0));
  s->setCellPos(b, V2(10, 0));
  s->setCellPos(c, V2(10, 0));
  // Each probe point and the cell expected there.
  struct Case {
    float x, y;
    unsigned want;
  };
  std::vector<Case> cases = {
    {0, 0, none},    // 2 to the right counts as 1: not closer than 1
    {0.1f, 0, a},    // 1.9 to the right
    {2, 0.99f, a},   // just below 1 vertically
    {2, 1, none},    // 1 vertically
    {2, -1.5f, none},
    {10, 0, b},      // equal distances: the first in order
    {9.5f, 0.5f, b},
  };
  for (auto const &k : cases) EXPECT_EQ(s->findClosest(k.x, k.y), k.want) << k.x << "," << k.y;
  // With b dead, the same point gives c, which lost the tie before. Dead cells are passed over in
  // the search.
  s->killCell(b);
  EXPECT_EQ(s->findClosest(10, 0), c);
}

TEST(Sheet, SnapToGrid)
{
  auto s = mkSheet();
  unsigned a = s->mkCell("a");
  unsigned b = s->mkCell("b");
  unsigned k = s->mkCell("k");
  s->mkPage("/x.pk", V2(0.5f, -2.5f), none);
  s->setCellPos(a, V2(2.5f, -0.5f));
  s->setCellPos(b, V2(-2.5f, 1.49f));
  s->setCellPos(k, V2(0.3f, 0.3f));
  s->killCell(k);
  s->snapToGrid();
  // Halves go away from zero, as with std::round: 2.5 becomes 3 and -0.5 becomes -1, while 1.49
  // falls to 1.
  EXPECT_EQ(s->cellPos[a], V2(3, -1));
  EXPECT_EQ(s->cellPos[b], V2(-3, 1));
  // The dead cell keeps its fractional place, since snapping covers live cells and page origins.
  EXPECT_EQ(s->cellPos[k], V2(0.3f, 0.3f));
  EXPECT_EQ(s->pageOrigin[0], V2(1, -3));
}

TEST(Sheet, PagesAndIncludeMoves)
{
  auto s = mkSheet();
  unsigned p0 = s->mkPage("/a.pk", V2(0, 0), none);
  unsigned p1 = s->mkPage("/b.pk", V2(10, 0), p0);
  unsigned p2 = s->mkPage("/c.pk", V2(20, 0), p1);
  unsigned p3 = s->mkPage("/d.pk", V2(30, 0), none);
  EXPECT_EQ(s->nPages, 4u);
  EXPECT_EQ(s->pageParent, Cells({none, p0, p1, none}));
  EXPECT_TRUE(s->pageIncludes[p2].empty());
  EXPECT_TRUE(s->pageIncludePos[p2].empty());
  EXPECT_TRUE(s->pageUi[p2].IsNull());

  unsigned c0 = s->mkCell("c0"), c1 = s->mkCell("c1"), c2 = s->mkCell("c2"), c3 = s->mkCell("c3");
  unsigned pages[] = {p0, p1, p2, p3};
  unsigned cells[] = {c0, c1, c2, c3};
  for (int i = 0; i < 4; i++) {
    s->setCellPage(cells[i], pages[i]);
    s->setCellPos(cells[i], V2(float(10 * i), 1));
  }

  // With the flag true the origin moves alone and the page's cell stays where it was.
  s->setIncludePagePos(p1, V2(12, 5), true);
  EXPECT_EQ(s->pageOrigin[p1], V2(12, 5));
  EXPECT_EQ(s->cellPos[c1], V2(10, 1));

  // The shift is the new origin less the current one, (15, 6) - (12, 5) = (3, 1). It is added to
  // the cells of p1 and of p2 beneath it, so c2 goes from (20, 1) to (23, 2), while the parent's
  // cell c0 stays.
  s->setIncludePagePos(p1, V2(15, 6), false);
  EXPECT_EQ(s->pageOrigin[p1], V2(15, 6));
  EXPECT_EQ(s->cellPos[c0], V2(0, 1));
  EXPECT_EQ(s->cellPos[c1], V2(13, 2));
  EXPECT_EQ(s->cellPos[c2], V2(23, 2));
  EXPECT_EQ(s->cellPos[c3], V2(30, 1));
  // The origin of the page beneath keeps its value even though its cell was shifted.
  EXPECT_EQ(s->pageOrigin[p2], V2(20, 0));
  EXPECT_EQ(s->pageOrigin[p0], V2(0, 0));
}

TEST(Sheet, CellPageBeyondPagesKeepsPageArraysWhole)
{
  auto s = mkSheet();
  unsigned a = s->mkCell("a");
  // Page 2 on a sheet without pages raises the count to 3, so the page arrays can be indexed by
  // cellPage.
  s->setCellPage(a, 2);
  EXPECT_EQ(s->cellPage[a], 2u);
  EXPECT_EQ(s->nPages, 3u);
  EXPECT_EQ(s->pageFile.size(), 3u);
  EXPECT_EQ(s->pageOrigin.size(), 3u);
  EXPECT_EQ(s->pageParent[2], none);
  // The added page starts at origin (0, 0), so this moves its cell by (1, 1).
  s->setIncludePagePos(2, V2(1, 1), false);
  EXPECT_EQ(s->cellPos[a], V2(1, 1));
}

TEST(Sheet, ResolveFilename)
{
  auto s = mkSheet();
  unsigned pk = s->mkPage("/s/r.pk", V2(0, 0), none);
  unsigned txt = s->mkPage("/s/r.txt", V2(0, 0), none);
  unsigned rel = s->mkPage("r.pk", V2(0, 0), none);
  unsigned a = s->mkCell("a"), b = s->mkCell("b"), c = s->mkCell("c"), d = s->mkCell("d");
  s->setCellPage(a, pk);
  s->setCellPage(b, txt);
  s->setCellPage(c, rel);
  s->setCellPage(d, none);
  // Each (cell, name) and the resolved path.
  struct Case {
    unsigned cell;
    std::string name, want;
  };
  // A relative name is joined to the folder of the cell's page file. A leading "$dir/" becomes the
  // page path with .pk turned into .dir, so /s/r.pk gives /s/r.dir/. On a .txt page, or without
  // the slash, "$dir" is taken as an ordinary name. Absolute names, the empty name and names asked
  // for without a cell or page come back unchanged.
  std::vector<Case> cases = {
    {none, "w.npy", "w.npy"},
    {a, "/data/x", "/data/x"},
    {b, "/data/x", "/data/x"},
    {a, "$dir/m.onnx", "/s/r.dir/m.onnx"},
    {b, "$dir/m.onnx", "/s/$dir/m.onnx"},
    {a, "w.npy", "/s/w.npy"},
    {a, "sub/w.npy", "/s/sub/w.npy"},
    {a, "$dir/", "/s/r.dir/"},
    {a, "$dir", "/s/$dir"},
    {c, "$dir/m", "r.dir/m"},
    {c, "w.npy", "w.npy"},
    {d, "w.npy", "w.npy"},
    {a, "", ""},
  };
  for (auto const &k : cases) EXPECT_EQ(s->resolveFilename(k.cell, k.name), k.want) << k.name;
}

TEST(Sheet, Printing)
{
  auto s = mkSheet();
  std::ostringstream e;
  e << *s;
  EXPECT_EQ(e.str(), "Sheet([])");
  s->mkPage("/a.pk", V2(0, 0), none);
  s->mkPage("/b.pk", V2(0, 0), 0);
  std::ostringstream os;
  os << *s;
  EXPECT_EQ(os.str(), "Sheet([/a.pk /b.pk])");
}

TEST(Sheet, SettersStoreWhole)
{
  auto s = mkSheet();
  unsigned a = s->mkCell("a");
  s->setCellSize(a, V2(8, 2));
  s->setCellVisual(a, "plot");
  EXPECT_EQ(s->cellSize[a], V2(8, 2));
  EXPECT_EQ(s->cellVisual[a], "plot");
}
