#pragma once
// The road without a window: simulate a sheet's runs and write the requested cells into a zip.
#include <string>
#include <vector>

#include "sim/cell_cmd.h"

// Loads the sheet files, compiles, simulates the pure sheet (seed 0) and every enabled replay for
// seeds 0 to numSeeds - 1, and writes the cells of cmds (every cell when empty) into the archive
// named like the first page file as given (beside a link, not its target) with ".dump" for ".pk". 0
// when written (or no run to make, numSeeds below 1: said on a line, an earlier archive kept as it
// was), 1 when the sheets fail, runs were made but none of the cells gave an entry, a replay database is there but cannot be read whole (SQLite's integrity check, or a
// read of its rows, fails), a run is dropped for want of memory, the runs' trace memory and the export's
// copies exceed traceMemoryBudget, a requested step lies beyond a run, or the archive cannot be
// written. The archive is written under a temporary name (removed by a terminating signal) and renamed,
// so it is never left half-written; the replay database is only read.
int mainWriteTraceNpy(std::vector<std::string> const &files, std::vector<WriteCellCmd> const &cmds, int numSeeds);
