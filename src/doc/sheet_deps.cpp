/*
 * Keeps the dependency lists of cells together with their mirror, the lists of readers, and
 * derives the evaluation order from both. Changing a cell's dependencies drops the kept order, and
 * the next request for it builds a new one. The order is found by placing cells whose dependencies
 * are all placed, after which each gets a rank and a slot that can be printed as a grid.
 */
#include "doc/sheet_deps.h"

#include <algorithm>
#include <deque>
#include <sstream>
#include <string>

#include <Eigen/Core>

#include "base/log.h"
#include "doc/sheet_doc.h"

CellTopology::CellTopology(unsigned n) : cellRank(n, 0), cellVindex(n, 0)
{
  order.reserve(n);
}

void SheetDoc::setDeps(unsigned cell, std::vector<unsigned> deps)
{
  // set_difference needs both lists sorted. Old {1, 2} against new {2, 3} gives added {3} and
  // removed {1}, so only the reader lists of cells 3 and 1 are touched.
  std::sort(deps.begin(), deps.end());
  deps.erase(std::unique(deps.begin(), deps.end()), deps.end());
  std::vector<unsigned> &old = cellDeps.at(cell);
  std::vector<unsigned> added, removed;
  std::set_difference(deps.begin(), deps.end(), old.begin(), old.end(), std::back_inserter(added));
  std::set_difference(old.begin(), old.end(), deps.begin(), deps.end(), std::back_inserter(removed));
  // An unchanged list leaves the kept order valid, so it is not rebuilt.
  if (added.empty() && removed.empty()) return;
  needsEmit = true;
  for (unsigned r : removed) {
    auto &refs = cellRefs.at(r);
    refs.erase(std::remove(refs.begin(), refs.end(), cell), refs.end());
  }
  for (unsigned a : added) cellRefs.at(a).push_back(cell);
  auto tidy = [this](unsigned c) {
    auto &refs = cellRefs.at(c);
    std::sort(refs.begin(), refs.end());
    refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  };
  for (unsigned r : removed) tidy(r);
  for (unsigned a : added) tidy(a);
  old = std::move(deps);
  topology.reset();
}

std::shared_ptr<CellTopology> SheetDoc::getCellTopology()
{
  if (!topology) updateCellTopology(cellsHoldingParams());
  return topology;
}

void SheetDoc::updateCellTopology(std::vector<bool> const *holdsParams)
{
  auto t = mkCellTopology(*this, holdsParams);
  SyncLogger() << "Topology:\n" << fmtCellTopology(*t);
  topology = std::move(t);
}

void SheetDoc::setNeedsParseAll()
{
  needsParse = liveCells;
}

std::shared_ptr<CellTopology> mkCellTopology(SheetDoc const &sheet, std::vector<bool> const *holdsParams)
{
  unsigned n = sheet.nCells;
  auto ret = std::make_shared<CellTopology>(n);
  CellTopology &t = *ret;
  std::vector<bool> placed(n, false);
  // A working copy that shrinks as cells are placed; the document's own lists stay whole for the
  // ranking below.
  std::vector<std::vector<unsigned>> waitingOn(sheet.cellDeps.begin(), sheet.cellDeps.begin() + n);
  std::deque<unsigned> queue;

  for (unsigned c : sheet.liveCells.members) {
    if (waitingOn[c].empty()) queue.push_back(c);
  }
  while (!queue.empty()) {
    unsigned c = queue.front();
    queue.pop_front();
    if (placed[c]) continue;
    placed[c] = true;
    t.order.push_back(c);
    for (unsigned r : sheet.cellRefs[c]) {
      auto &w = waitingOn[r];
      w.erase(std::remove(w.begin(), w.end(), c), w.end());
      if (w.empty()) queue.push_back(r);
    }
  }

  std::vector<int32_t> count(n, 0);
  int32_t m = 0;
  for (unsigned c : t.order) {
    // m is carried from cell to cell, not reset. The first-in, first-out queue yields cells by
    // growing rank, so the running maximum is also the cell's own. If b and d read a, and c reads
    // b, the order a, b, d, c gets ranks 0, 1, 1, 2.
    for (unsigned d : sheet.cellDeps[c]) m = std::max(m, t.cellRank[d] + 1);
    t.cellRank[c] = m;
    int32_t j = count[m];
    // With three cells in a rank and the second marked, the slots are 0, 2 and 3.
    if (holdsParams && c < holdsParams->size() && (*holdsParams)[c] && j >= 1) {
      j = j + 1;
      count[m] = j;
    }
    t.cellVindex[c] = j;
    t.nRank = std::max(t.nRank, m + 1);
    t.nVindex = std::max(t.nVindex, j + 1);
    count[m] = j + 1;
  }
  return ret;
}

std::string fmtCellTopology(CellTopology const &t)
{
  using Grid = Eigen::Matrix<uint32_t, Eigen::Dynamic, Eigen::Dynamic>;
  Grid grid = Grid::Constant(t.nVindex, t.nRank, 0xFFFFFFFFu);
  for (uint32_t c : t.order) {
    int32_t cellRank = t.cellRank[c];
    int32_t cellVindex = t.cellVindex[c];
    PK_CHECK(cellRank < t.nRank) << PKV(cellRank) << PKV(t.nRank);
    PK_CHECK(cellVindex < t.nVindex) << PKV(cellVindex) << PKV(t.nVindex);
    grid(cellVindex, cellRank) = c;
  }
  std::ostringstream os;
  os << grid;
  return os.str();
}
