#pragma once
// Writing cells' values over a finished trace as float32 NumPy arrays into a zip archive.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/boxed.h"
#include "sim/cell_cmd.h"

struct NpyFileBuf;
struct Trace;
struct zip;

// A name made safe as one segment of a zip entry path: "%", "/", "\" and control bytes as "%XX",
// "." and ".." as "%2E" and "%2E%2E", the empty name as "%"; distinct names stay distinct.
std::string entrySegment(std::string const &name);
// The run segment of a replay: entrySegment, with "pure" (the pure run's segment) as "%70ure".
std::string replayRunSegment(std::string const &replayName);
// True when segment cannot leave its folder: no "/", "\" or control bytes, not "." or "..".
bool isEntrySegment(std::string const &segment);
// The entry name of a cell of a run: "/" + run (when not empty) + "/" + seed + "/" + cell + ".npy";
// the run is a segment already (std::invalid_argument otherwise), the cell goes through entrySegment.
std::string cellEntryName(std::string const &runName, uint64_t seed, std::string const &cellName);
// The log text for a step a trace of n steps does not hold, empty when it holds it.
std::string stepRangeError(int32_t step, int n);

// Adds one entry per exported cell of trace, named by cellEntryName with runName to the open archive: every live cell at every step for
// an empty cmds, else the named cells (unknown names logged and skipped). Floats as (n,), vectors as
// (n, r), matrices as (n, r, c) in row-major order; other types, and cells whose value failed while
// running, write nothing. A step out of range throws std::runtime_error "single step out of bounds";
// a failed add throws with libzip's message.
void writeCells(Trace const &trace, std::string const &runName, zip *za, std::vector<WriteCellCmd> const &cmds);

// One entry writeCells makes for a cell: its name, the cell's value and which steps it holds.
struct CellEntryPlan {
  std::string entryName;
  BoxedRef ref;
  std::optional<int32_t> step;
  // False for a type that writes nothing; else the value's rows and columns (1 x 1 for a float).
  bool written = false;
  uint32_t rows = 1, cols = 1;
};

// The entries writeCells makes for trace, in its order, with its log lines: the name of each entry
// that will be written, unknown cells, and why a cell is not written (a type that is not exported,
// told for cells asked for by name; a value that failed while running). Steps are not checked yet.
std::vector<CellEntryPlan> planCells(Trace const &trace, std::string const &runName, std::vector<WriteCellCmd> const &cmds);
// Logs and throws as writeCells does when the entry's step is not among a trace's n steps.
void checkPlannedStep(CellEntryPlan const &e, int n);
// The .npy file of a written entry over trace whose step passed checkPlannedStep; the taker frees it.
NpyFileBuf cellNpyFile(Trace const &trace, CellEntryPlan const &e);

// The arrays the export of a trace makes, each counted once with its header.
struct ExportArrays {
  uint64_t bytes = 0;   // all of them
  uint64_t largest = 0; // the largest one
  size_t count = 0;     // how many
};
// The arrays of the export of trace over `steps` steps for cmds, its cells selected as writeCells
// selects them (silently).
ExportArrays exportArrays(Trace const &trace, std::vector<WriteCellCmd> const &cmds, int64_t steps);
