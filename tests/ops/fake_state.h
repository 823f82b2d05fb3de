#pragma once
// A stand-in for the run-time state with the fields the core kernels read, and a plain Pad.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/val_suite.h"

struct ParamSuite;

// The compiled-sheet fields the index kernels read.
struct FakeCompiled {
  CellVals *zeroVals = nullptr;
  float dt = 0.01f;
  std::vector<std::string> cellNames;
};

// The state fields the kernels read.
struct FakeState {
  FakeCompiled const *compiled = nullptr;
  Arena *arena = nullptr;
  int32_t nLanes = 0;
  int32_t incomplete = 0;
  int32_t tick[8] = {};
  CellVals *cur[8] = {};
  CellVals *prev[8] = {};
  std::vector<uint32_t> flaggedCells[8];
  std::vector<CellVals *> const *traceVals[8] = {};
  ParamSuite *params[8] = {};

  // Lanes a batch-N kernel computes.
  template <int N>
  int activeLanes() const
  {
    return nLanes < 0 ? 0 : nLanes > N ? N : nLanes;
  }
};

// A Pad filled with a canary byte.
struct FakePad {
  static constexpr uint8_t canary = 0xab;
  alignas(16) uint8_t buf[4096];
  FakePad() { std::memset(buf, canary, sizeof buf); }
  uint8_t *data() { return buf; }
};

// A pad value whose lanes for every width start at ofs.
inline ValSuite fakePadVal(TypeTag t, uint32_t ofs)
{
  return ValSuite{t, ValScope::pad, {ofs, ofs, ofs}, nullptr};
}
