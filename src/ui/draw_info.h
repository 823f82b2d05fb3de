#pragma once
// Per-cell drawing settings of the sheet window.
#include <cstdint>
#include <vector>

// What the sheet window keeps per cell about how its value is drawn.
struct DrawInfo {
  bool rangeSet = false;            // `range` has been initialised
  float range = 0.0f;               // the displayed value range
  float targetRange = 0.0f;         // the range the display moves toward
  std::vector<uint32_t> behSymbols; // symbol indexes of a behaviour cell's states
  uint64_t rangeHash = 0;           // hash of what `targetRange` was computed from
};
