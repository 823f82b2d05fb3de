#pragma once
// What a run reads of a compiled sheet: its document, the operation lists, the value layout, the
// constants and the per-cell facts that kernels look at. The compiler fills it in.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/exec_list.h"
#include "runtime/store_commit.h"

struct CellVals;
struct SheetApi;
struct SheetDoc;
struct SheetEmitContext;

// The runnable part of a compiled sheet. Per-cell tables have one entry per cell index of the
// sheet at compile time.
struct SheetProgram {
  // The source document.
  SheetDoc *sheet = nullptr;
  // Its owner, when a shared_ptr holds it (empty otherwise). What may run the program after the
  // document was replaced (traces, live runs) takes a hold through this.
  std::weak_ptr<SheetDoc> docLife;
  // Bytes of values in one CellVals.
  uint32_t valueDataSize = 0;
  // Bytes of a Pad for batch widths 1, 4 and 8.
  std::array<uint32_t, 3> padSize = {0, 0, 0};
  // False once any cell failed or a cycle was reported.
  bool ok = true;
  // True once the gradient lists have been reversed.
  bool gradsReady = false;
  // The constant area, written by constant folding.
  std::vector<uint8_t> constData;
  // Per cell, the ApiDirection of the API slot bound to it (0 none, 1 sensor, 3 monitor, ...).
  std::vector<uint32_t> apiDirByCell;
  // The operation lists.
  SheetOpLists lists;
  // The stores the forward lists make at their end (their last record runs it).
  StoreCommit commit;
  // Names the current placement lists among every program's: a pad whose placement mark holds it (see
  // placementMark) has had them run. Renewed whenever they change.
  uint32_t padStamp = 0;
  // Copy of the sheet's cell names at compile time.
  std::vector<std::string> cellNames;
  // Every compile context, the root first; each holds the value reference of its cells.
  std::vector<std::shared_ptr<SheetEmitContext>> contexts;
  // All-zero values of every cell; the previous values of time 0.
  CellVals *zeroVals = nullptr;
  // Seconds per step; NaN until compiled.
  float dt = __builtin_nanf("");
  // Steps per run; NaN until compiled.
  float tickCount = __builtin_nanf("");
  // Data that records point at (runs of scalar programs), kept as long as the lists.
  std::vector<std::shared_ptr<void const>> recordData;
  // The device APIs, in the order of the live cells.
  std::vector<std::shared_ptr<SheetApi>> apis;

  SheetProgram();
  ~SheetProgram();
  SheetProgram(SheetProgram const &) = delete;
  SheetProgram &operator=(SheetProgram const &) = delete;

  // Gives the placement lists a new stamp, so that every pad runs them again before its next step.
  void renewPadStamp();
  // The placement mark of a pad of batch index bi (0, 1, 2 for widths 1, 4, 8); never 0.
  uint32_t placementMark(int bi) const { return (padStamp << 2) | uint32_t(bi + 1); }

  // tickCount as a whole number of steps: truncated, saturated, 0 for NaN or negative.
  int64_t tickCountSteps() const;
};
