/*
 * Turns the values of a trace's cells into .npy members of a zip archive, one array per cell.
 * planCells resolves the requested names to cells, decides which can be written and names their
 * members; writeCells then takes the plans in order, checks each single step, builds the array
 * with cellNpyFile and adds it to the archive. The segment helpers escape names so that each stays
 * one path component. exportArrays computes sizes from types and a step count alone, without
 * reading values.
 */
#include "sim/cell_export.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <zip.h>

#include "base/log.h"
#include "base/npy.h"
#include "base/text.h"
#include "base/ui_log.h"
#include "base/zip_file.h"
#include "compiler/compiled_sheet.h"
#include "doc/sheet_doc.h"
#include "runtime/cell_vals.h"
#include "sim/trace.h"

namespace {

struct CellEntry {
  std::string cellName;
  unsigned cell = 0;
  std::optional<int32_t> step;
  BoxedRef ref;
  std::string entryName;
};

} // namespace

// Escapes a name byte by byte, so "a/b%" becomes "a%2Fb%25". Because "%" is itself escaped, two
// different names never give the same segment.
std::string entrySegment(std::string const &name)
{
  // A lone "%" is never made by the escapes below, which always add two hex digits.
  if (name.empty()) return "%";
  // Only a whole name of one or two dots is special as a path; dots inside a longer name stay as
  // they are.
  if (name == ".") return "%2E";
  if (name == "..") return "%2E%2E";
  std::string out;
  // The bytes must be unsigned: as negative chars, UTF-8 bytes would pass the c < 0x20 test and be
  // escaped.
  for (unsigned char c : name) {
    if (c == '%' || c == '/' || c == '\\' || c < 0x20 || c == 0x7f) out += stringprintf("%%%02X", c);
    else out.push_back(char(c));
  }
  return out;
}

std::string replayRunSegment(std::string const &replayName)
{
  std::string segment = entrySegment(replayName);
  // Keeps a replay named "pure" apart from the plain segment "pure". "%70ure" cannot clash either,
  // since a replay really named that is escaped to "%2570ure".
  return segment == "pure" ? "%70ure" : segment;
}

// Accepts the empty string, which cellEntryName takes as no run directory, and "%", so segments
// already escaped pass.
bool isEntrySegment(std::string const &segment)
{
  if (segment == "." || segment == "..") return false;
  for (unsigned char c : segment)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

// Run "pure", seed 7 and cell "a/b" give "/pure/7/a%2Fb.npy"; an empty run gives "/7/a%2Fb.npy".
// The run name must come already escaped, while the cell name is escaped here.
std::string cellEntryName(std::string const &runName, uint64_t seed, std::string const &cellName)
{
  if (!isEntrySegment(runName)) throw std::invalid_argument("run name is not one path segment: " + shellEscape(runName));
  std::string name;
  if (!runName.empty()) name += "/" + runName;
  name += "/" + std::to_string(seed) + "/" + entrySegment(cellName) + ".npy";
  return name;
}

std::string stepRangeError(int32_t step, int n)
{
  if (step >= 0 && step < n) return "";
  return "Step " + std::to_string(step) + " requested but trace is only " + std::to_string(n) + " long";
}

std::vector<CellEntryPlan> planCells(Trace const &trace, std::string const &runName, std::vector<WriteCellCmd> const &cmds)
{
  SheetDoc const &sheet = *trace.sheet;
  CompiledSheet const &compiled = *trace.compiled;

  std::vector<CellEntry> selected;
  if (cmds.empty()) {
    for (unsigned cell : sheet.liveCells.members) selected.push_back(CellEntry{sheet.getCellName(cell), cell, {}, {}, {}});
  }
  else {
    for (auto const &cmd : cmds) {
      unsigned cell = sheet.getCell(cmd.cellName);
      if (cell == unsigned(-1)) {
        Wred() << "writeNpy: No cell named " << shellEscape(cmd.cellName);
        continue;
      }
      bool found = false;
      for (auto &e : selected) {
        if (e.cell == cell) {
          // A cell named twice is exported once, at its first place in the list but with the last
          // command's step.
          e.step = cmd.step;
          found = true;
        }
      }
      if (!found) selected.push_back(CellEntry{cmd.cellName, cell, cmd.step, {}, {}});
    }
  }

  // A failed cell has no trace: its error was reported when the sheet compiled.
  std::vector<CellEntryPlan> entries;
  for (auto &e : selected) {
    e.ref = compiled.getValue(e.cell);
    if (!e.ref.valid() || compiled.cellFailed(e.cell)) continue;
    e.entryName = cellEntryName(runName, trace.seed, e.cellName);
    CellEntryPlan p;
    p.ref = e.ref;
    p.step = e.step;
    TypeTag t = e.ref.type;
    if (t.isF()) {
      p.written = true;
    }
    else if (t.isMat() && t.rows() > 0 && t.cols() > 0) {
      p.written = true;
      p.rows = t.rows();
      p.cols = t.cols();
    }
    if (!p.written) {
      // Every live cell is looked at without a list; a cell asked for by name is answered.
      if (!cmds.empty()) {
        Wred() << "writeNpy: " << e.entryName << " not written: " << shellEscape(e.cellName) << " is of type "
               << typeName(t) << ", and only float, vector and matrix cells are exported";
      }
    }
    else if (trace.failedValues.has(e.cell)) {
      // Its steps hold zeros where the value failed: no result of the sheet's.
      p.written = false;
      Wred() << "writeNpy: " << e.entryName << " not written: the value of " << shellEscape(e.cellName)
             << " failed while running";
    }
    else {
      SyncLogger() << " " << e.entryName;
    }
    p.entryName = std::move(e.entryName);
    // Plans that won't be written are returned too, so writeCells still checks their step.
    entries.push_back(std::move(p));
  }
  return entries;
}

void checkPlannedStep(CellEntryPlan const &e, int n)
{
  if (!e.step) return;
  std::string err = stepRangeError(*e.step, n);
  if (err.empty()) return;
  Wred() << err;
  throw std::runtime_error("single step out of bounds");
}

// The first axis is the step: over 10 steps a float has shape {10}, a 3x1 matrix {10, 3} and a 2x3
// matrix {10, 2, 3}. A step without readable values is filled with zeros, which keeps later steps
// at their index.
NpyFileBuf cellNpyFile(Trace const &trace, CellEntryPlan const &e)
{
  int first = e.step ? *e.step : 0, count = e.step ? 1 : trace.size();
  std::vector<int32_t> shape{count};
  uint32_t rows = e.rows, cols = e.cols;
  if (e.ref.type.isMat()) {
    shape.push_back(int32_t(rows));
    if (cols > 1) shape.push_back(int32_t(cols));
  }
  size_t elems = size_t(rows) * cols;
  NpyFileBuf buf = fmtNpyFile("<f4", shape, size_t(count) * elems * 4);
  float *out = reinterpret_cast<float *>(buf.data);
  for (int s = first; s < first + count; s++) {
    CellVals const *vals = trace.getVal(s);
    float const *src = nullptr;
    // The sum is taken in 64 bits so that a large offset cannot wrap and pass the bounds test.
    if (vals && uint64_t(e.ref.ofs) + elems * 4 <= vals->bufSize) src = reinterpret_cast<float const *>(vals->data() + e.ref.ofs);
    else if (vals) vals->reportOverflow(e.ref);
    if (src && cols == 1) {
      std::memcpy(out, src, elems * 4);
      out += elems;
      continue;
    }
    // Values are stored column by column but written row by row: in a 2x3 matrix, row 1, column 2
    // is read from index 2 * 2 + 1 = 5.
    for (uint32_t r = 0; r < rows; r++)
      for (uint32_t c = 0; c < cols; c++) *out++ = src ? src[size_t(c) * rows + r] : 0.0f;
  }
  return buf;
}

void writeCells(Trace const &trace, std::string const &runName, zip *za, std::vector<WriteCellCmd> const &cmds)
{
  int n = trace.size();
  for (auto const &e : planCells(trace, runName, cmds)) {
    // Runs before the written test, so an out-of-range step ends the export even for a cell that
    // would be skipped.
    checkPlannedStep(e, n);
    if (!e.written) continue;
    NpyFileBuf buf = cellNpyFile(trace, e);
    std::string err;
    if (!zipAddBuffer(za, e.entryName.c_str(), e.entryName, buf.mem, buf.size, err)) {
      // Without a source the member is left out; a member the archive refuses ends the export.
      if (err.empty()) continue;
      throw std::runtime_error(err);
    }
  }
}

// Cells whose value failed while running are still counted, so the totals can exceed what
// writeCells adds.
ExportArrays exportArrays(Trace const &trace, std::vector<WriteCellCmd> const &cmds, int64_t steps)
{
  SheetDoc const &sheet = *trace.sheet;
  CompiledSheet const &compiled = *trace.compiled;
  // Each selected cell and whether it writes one step, the last command's choice for a cell.
  std::vector<std::pair<unsigned, bool>> selected;
  if (cmds.empty()) {
    for (unsigned cell : sheet.liveCells.members) selected.emplace_back(cell, false);
  }
  for (auto const &cmd : cmds) {
    unsigned cell = sheet.getCell(cmd.cellName);
    if (cell == unsigned(-1)) continue;
    auto it = std::find_if(selected.begin(), selected.end(), [cell](auto const &e) { return e.first == cell; });
    if (it == selected.end()) selected.emplace_back(cell, cmd.step.has_value());
    else it->second = cmd.step.has_value();
  }
  ExportArrays out;
  for (auto const &[cell, single] : selected) {
    BoxedRef ref = compiled.getValue(cell);
    if (!ref.valid() || compiled.cellFailed(cell)) continue;
    TypeTag t = ref.type;
    uint64_t elems = t.isF() ? 1 : t.isMat() ? uint64_t(t.rows()) * t.cols() : 0;
    if (!elems) continue;
    // A negative step count is taken as 0. For example, 10 steps of a 3x1 matrix need 120 + 256 =
    // 376 bytes, rounded up to 384.
    uint64_t rows = single ? 1 : uint64_t(std::max<int64_t>(steps, 0));
    // The header, and the block rounded up to 64 bytes as fmtNpyFile allocates it.
    uint64_t bytes = ((rows * elems * 4 + 256) + 63) & ~uint64_t(63);
    out.bytes += bytes;
    out.largest = std::max(out.largest, bytes);
    out.count++;
  }
  return out;
}
