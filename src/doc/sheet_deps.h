#pragma once
// Evaluation order of a sheet's cells, built from their dependency lists.
#include <cstdint>
#include <memory>
#include <vector>

struct SheetDoc;

// The placed cells in an order where each comes after every cell it reads, with a rank
// (column: above the ranks of what it reads) and a slot within the rank (row).
struct CellTopology {
  std::vector<uint32_t> order;
  std::vector<int32_t> cellRank;
  std::vector<int32_t> cellVindex;
  int32_t nRank = 0;
  int32_t nVindex = 0;

  // An empty topology for n cells.
  explicit CellTopology(unsigned n);
};

// The evaluation order of the sheet's current dependency lists (Kahn's algorithm); cells in or
// behind a cycle are left out. A cell marked in `holdsParams` (may be null) leaves an empty slot
// before itself unless it is first in its rank.
std::shared_ptr<CellTopology> mkCellTopology(SheetDoc const &sheet, std::vector<bool> const *holdsParams);
// The rank-by-slot grid of cell indexes (0xFFFFFFFF where empty) as Eigen prints a matrix.
std::string fmtCellTopology(CellTopology const &t);
