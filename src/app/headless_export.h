#pragma once
// The road without a window: simulate a sheet's runs and write the requested cells into a zip.
#include <string>
#include <vector>

#include "sim/cell_cmd.h"

// Loads the sheet files, compiles, simulates the pure sheet (seed 0) and every enabled replay for
// seeds 0 to numSeeds - 1, and writes the cells of cmds (every cell when empty) into the archive
// named like the first page file with ".dump" for ".pk". 0 when written (or nothing to write: said on
// a line, an earlier archive kept as it was), 1 when the sheets fail, the runs' trace memory exceeds
// traceMemoryBudget, a requested step lies beyond a run, or the archive cannot be written. The archive
// is written under a temporary name and renamed, so it is never left half-written; the replay
// database is only read.
int mainWriteTraceNpy(std::vector<std::string> const &files, std::vector<WriteCellCmd> const &cmds, int numSeeds);
