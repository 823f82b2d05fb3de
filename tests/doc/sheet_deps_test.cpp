/*
 * Checks that changing what a cell reads keeps a sheet's two dependency lists in step, and that
 * the order of cells built from them is right. setDeps writes cellDeps and the reverse lists in
 * cellRefs, and a real change raises needsEmit and drops the kept topology. getCellTopology or
 * updateCellTopology then builds a new one and prints it to standard error, which the tests
 * capture. Cells are addressed by index, so the expected numbers depend on the order of the names
 * given to mkSheet.
 */
#include "doc/sheet_deps.h"

#include <gtest/gtest.h>

#include "sheet/sheet.h"

namespace {

using Cells = std::vector<unsigned>;
using Ints = std::vector<int32_t>;

// A sheet with one cell per name, made in order.
std::shared_ptr<Sheet> mkSheet(std::vector<std::string> const &names)
{
  auto s = std::make_shared<Sheet>();
  // Tests address cells by their place in names, which holds only if no name is refused;
  // 0xFFFFFFFF is the index of a refusal.
  for (auto const &n : names) EXPECT_NE(s->mkCell(n), 0xFFFFFFFFu) << n;
  return s;
}

// Every dependency is mirrored in the reader lists and the other way round; both sorted, unique.
void expectMirrored(Sheet const &s)
{
  for (unsigned c = 0; c < s.nCells; c++) {
    for (auto const *v : {&s.cellDeps[c], &s.cellRefs[c]}) {
      EXPECT_TRUE(std::is_sorted(v->begin(), v->end())) << c;
      // In a sorted list duplicates are neighbours, so this check relies on the one before it.
      EXPECT_EQ(std::adjacent_find(v->begin(), v->end()), v->end()) << c;
    }
    for (unsigned d : s.cellDeps[c]) {
      auto const &r = s.cellRefs[d];
      EXPECT_NE(std::find(r.begin(), r.end(), c), r.end()) << c << " reads " << d;
    }
    for (unsigned r : s.cellRefs[c]) {
      auto const &d = s.cellDeps[r];
      EXPECT_NE(std::find(d.begin(), d.end(), c), d.end()) << r << " read by " << c;
    }
  }
}

// Builds the topology with standard error captured; returns the logged text too.
std::pair<std::shared_ptr<CellTopology>, std::string> topologyLogged(Sheet &s, std::vector<bool> const *flags)
{
  testing::internal::CaptureStderr();
  // Builds anew even when a topology is kept, so one sheet can be tried with several flags, which
  // are indexed by cell.
  s.updateCellTopology(flags);
  std::string log = testing::internal::GetCapturedStderr();
  return {s.topology, log};
}

} // namespace

TEST(SheetDeps, SortsAndSkipsUnchanged)
{
  auto s = mkSheet({"a", "b", "c", "d"});
  s->needsEmit = false;
  s->setDeps(0, {3, 1, 3});
  EXPECT_EQ(s->cellDeps[0], Cells({1, 3}));
  EXPECT_EQ(s->cellRefs[1], Cells({0}));
  EXPECT_EQ(s->cellRefs[3], Cells({0}));
  EXPECT_TRUE(s->needsEmit);
  expectMirrored(*s);

  testing::internal::CaptureStderr();
  auto topo = s->getCellTopology();
  testing::internal::GetCapturedStderr();
  ASSERT_NE(topo, nullptr);
  s->needsEmit = false;
  s->setDeps(0, {1, 3});
  // {3, 1, 1} sorts and shrinks to the stored {1, 3}, so it counts as no change.
  s->setDeps(0, {3, 1, 1});
  EXPECT_FALSE(s->needsEmit);
  EXPECT_EQ(s->topology, topo);
}

TEST(SheetDeps, ChangedReadsMoveReaderEntries)
{
  auto s = mkSheet({"a", "b", "c"});
  unsigned a = 0, b = 1, c = 2;
  s->setDeps(b, {a});
  testing::internal::CaptureStderr();
  s->getCellTopology();
  testing::internal::GetCapturedStderr();
  s->needsEmit = false;
  s->setDeps(b, {c});
  EXPECT_TRUE(s->cellRefs[a].empty());
  EXPECT_EQ(s->cellRefs[c], Cells({b}));
  EXPECT_EQ(s->cellDeps[b], Cells({c}));
  EXPECT_TRUE(s->needsEmit);
  EXPECT_EQ(s->topology, nullptr);
  expectMirrored(*s);
}

TEST(SheetDeps, MirrorHoldsThroughEditSequence)
{
  auto s = mkSheet({"a", "b", "c", "d", "f"});
  // Each step: the cell and its new reads.
  std::vector<std::pair<unsigned, Cells>> steps = {
    {0, {1, 2}}, {1, {2}}, {3, {0, 1, 2, 4}}, {0, {2, 4}}, {2, {2}}, {3, {}}, {4, {0, 0, 3}}, {1, {}},
  };
  // The steps include a self read, duplicates and a cycle: at the end 0 reads 2 and 4, while 4
  // reads 0 and 3. setDeps stores them all; only the topology treats cycles specially.
  for (auto const &[cell, deps] : steps) {
    s->setDeps(cell, deps);
    expectMirrored(*s);
  }
  EXPECT_EQ(s->cellDeps[2], Cells({2}));
  EXPECT_EQ(s->cellRefs[2], Cells({0, 2}));
  EXPECT_EQ(s->cellRefs[4], Cells({0}));
  EXPECT_EQ(s->cellRefs[0], Cells({4}));
}

TEST(SheetDeps, OutOfRangeDependencyThrows)
{
  auto s = mkSheet({"a"});
  EXPECT_THROW(s->setDeps(0, {5}), std::out_of_range);
  EXPECT_THROW(s->setDeps(3, {0}), std::out_of_range);
}

TEST(SheetDeps, ChainAndIndependentCell)
{
  auto s = mkSheet({"a", "b", "c", "d"});
  unsigned a = 0, b = 1, c = 2, d = 3;
  s->setDeps(b, {a});
  s->setDeps(c, {b});
  auto [t, log] = topologyLogged(*s, nullptr);
  // A cell ranks one above what it reads, and cells of equal rank follow by index: a and d at 0, b
  // at 1, c at 2.
  EXPECT_EQ(t->order, Cells({a, d, b, c}));
  EXPECT_EQ(t->cellRank, Ints({0, 1, 2, 0}));
  EXPECT_EQ(t->cellVindex, Ints({0, 0, 0, 1}));
  EXPECT_EQ(t->nRank, 3);
  EXPECT_EQ(t->nVindex, 2);
  // Columns are ranks and rows are slots within a rank; 4294967295 marks an empty slot and sets
  // the column width.
  EXPECT_EQ(log, "Topology:\n"
                 "         0          1          2\n"
                 "         3 4294967295 4294967295\n");
}

TEST(SheetDeps, CellsHoldingParamsLeaveAGap)
{
  auto s = mkSheet({"x", "y", "z"});
  std::vector<bool> flags = {false, true, false};
  auto [t, log] = topologyLogged(*s, &flags);
  // y holds parameters, so it skips slot 1 and lands in 2; z follows in 3, and the skipped slot
  // counts towards nVindex.
  EXPECT_EQ(t->cellVindex, Ints({0, 2, 3}));
  EXPECT_EQ(t->nVindex, 4);
  EXPECT_EQ(t->nRank, 1);
  EXPECT_EQ(log, "Topology:\n"
                 "         0\n"
                 "4294967295\n"
                 "         1\n"
                 "         2\n");

  // The first cell of a rank takes slot 0 even when it holds parameters.
  std::vector<bool> first = {true, false, false};
  auto [t2, log2] = topologyLogged(*s, &first);
  EXPECT_EQ(t2->cellVindex, Ints({0, 1, 2}));
}

TEST(SheetDeps, CyclesAreLeftOut)
{
  auto s = mkSheet({"p", "q", "r", "u", "v", "self"});
  unsigned p = 0, q = 1, r = 2, u = 3, v = 4, self = 5;
  s->setDeps(p, {q});
  s->setDeps(q, {p});
  s->setDeps(r, {p});
  s->setDeps(v, {u});
  s->setDeps(self, {self});
  auto [t, log] = topologyLogged(*s, nullptr);
  // r is in no cycle but reads p, which is, so it can't be placed either.
  EXPECT_EQ(t->order, Cells({u, v}));
  // Cells left out keep rank 0 and slot 0, just like u; only order tells them apart.
  EXPECT_EQ(t->cellRank, Ints({0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(t->cellVindex, Ints({0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(t->nRank, 2);
  EXPECT_EQ(t->nVindex, 1);
}

TEST(SheetDeps, EmptySheet)
{
  auto s = std::make_shared<Sheet>();
  auto [t, log] = topologyLogged(*s, nullptr);
  EXPECT_TRUE(t->order.empty());
  EXPECT_TRUE(t->cellRank.empty());
  EXPECT_EQ(t->nRank, 0);
  EXPECT_EQ(t->nVindex, 0);
  EXPECT_EQ(log, "Topology:\n");
}

TEST(SheetDeps, DeletedCellIsPlacedBehindItsReads)
{
  auto s = mkSheet({"a", "b", "c"});
  s->setDeps(1, {0});
  s->killCell(1);
  auto [t, log] = topologyLogged(*s, nullptr);
  // Deleting a cell leaves its reads in place, so cell 1 still ranks behind cell 0.
  EXPECT_EQ(t->order, Cells({0, 2, 1}));
}

TEST(SheetDeps, TopologyKeptUntilDepsChange)
{
  auto s = mkSheet({"a", "b"});
  testing::internal::CaptureStderr();
  auto t1 = s->getCellTopology();
  auto t2 = s->getCellTopology();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(t1, t2);
  EXPECT_EQ(log, "Topology:\n0\n1\n");
  s->mkCell("c");
  // A new cell alone doesn't drop the topology, so the kept one can cover fewer cells than the
  // sheet has.
  EXPECT_EQ(s->topology, t1);
  s->setDeps(1, {0});
  EXPECT_EQ(s->topology, nullptr);
  testing::internal::CaptureStderr();
  auto t3 = s->getCellTopology();
  testing::internal::GetCapturedStderr();
  EXPECT_NE(t3, t1);
  // Holders of the old topology keep it unchanged, since a rebuild makes a new object.
  EXPECT_EQ(t1->order, Cells({0, 1}));
  EXPECT_EQ(t3->order, Cells({0, 2, 1}));
}

TEST(SheetDeps, NeedsParseAllCopiesLiveCells)
{
  auto s = mkSheet({"a", "b", "c"});
  s->killCell(1);
  // Emptied first, so that the members found below come from setNeedsParseAll alone.
  s->needsParse.clear();
  s->setNeedsParseAll();
  EXPECT_EQ(s->needsParse.members, Cells({0, 2}));
  EXPECT_TRUE(s->needsParse.has(2));
  EXPECT_FALSE(s->needsParse.has(1));
}
