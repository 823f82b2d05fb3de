#pragma once
// Runs drawing cells and checks the frame every drawing operation keeps: a record of the expected
// kind for every active lane at every step, the null handle in the other lanes, folded records shared.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "runtime/draw_op_handle.h"
#include "support/sheet_harness.h"

// The handle a cell holds at a lane and step.
inline DrawOpHandle cellHandle(HarnessRun const &r, int lane, int step, std::string const &cell)
{
  DrawOpHandle h;
  auto b = r.bytes(lane, step, cell);
  memcpy(static_cast<void *>(&h), b.data(), sizeof h);
  return h;
}

// The handle in a lane of a pad value at a step.
inline DrawOpHandle padHandle(HarnessRun const &r, int step, ValSuite const &v, int lane)
{
  DrawOpHandle h;
  auto b = r.padLane(step, v, lane);
  memcpy(static_cast<void *>(&h), b.data(), sizeof h);
  return h;
}

// The record of a cell at a lane and step, as R; null when the handle has none.
template <typename R>
R const *cellRecord(HarnessRun const &r, int lane, int step, std::string const &cell)
{
  return static_cast<R const *>(cellHandle(r, lane, step, cell).op);
}

// One line per broken rule for `cell` (whose formula is a call of `kind`): every active lane at every
// step holds a 16-byte-aligned record of kind `wantKind` with null options; the other lanes of the
// batch hold the null handle; a folded cell has one record for every step and lane, a per-step cell a
// record of its own for every lane and step.
inline std::string frameViolations(SheetHarness const &h, std::string const &cell, AstType kind, int32_t wantKind,
                                   int width, int active, int steps)
{
  std::string bad;
  auto res = h.result(cell, kind);
  if (!res) return "no result recorded for " + cell + "\n";
  HarnessRun r = h.run(width, active, steps);
  std::set<void const *> seen;
  for (int s = 0; s < steps; s++) {
    std::string at = cell + " w" + std::to_string(width) + " step " + std::to_string(s) + " lane ";
    for (int l = 0; l < active; l++) {
      DrawOpHandle d = cellHandle(r, l, s, cell);
      if (!d.op) {
        bad += at + std::to_string(l) + ": no record\n";
        continue;
      }
      if (d.options) bad += at + std::to_string(l) + ": options set\n";
      if (reinterpret_cast<uintptr_t>(d.op) % 16) bad += at + std::to_string(l) + ": record not 16-byte aligned\n";
      if (*static_cast<int32_t const *>(d.op) != wantKind) bad += at + std::to_string(l) + ": wrong kind\n";
      seen.insert(d.op);
    }
    if (!res->isConstant()) {
      for (int l = active; l < width; l++) {
        DrawOpHandle e = padHandle(r, s, *res, l);
        if (e.op || e.options) bad += at + std::to_string(l) + ": inactive lane not null\n";
      }
    }
  }
  size_t want = res->isConstant() ? 1 : size_t(steps * active);
  if (seen.size() != want) {
    bad += cell + ": " + std::to_string(seen.size()) + " distinct records, want " + std::to_string(want) + "\n";
  }
  return bad;
}
