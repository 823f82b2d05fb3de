#pragma once
// The view's settings as the drawers of a cell's value read them, apart from the rest of the view
// state: what a kept cell's drawing is keyed by cannot leave out what those drawers read.
#include <cmath>
#include <cstdint>

#include "render/g8_math.h"

struct UiState;

// How much of a vector or matrix is drawn and written out, whether the further values, every seed
// and the custom views are shown, whether the cell is a reward, the sheet's font size, and the
// pointer on the sheet for the views that follow it (drawings and custom matrix views).
struct ValueLook {
  int64_t vecDisplayLimit = 0, matRowsDisplayLimit = 0, matColsDisplayLimit = 0;
  int64_t vecTextLimit = 0, matRowsTextLimit = 0, matColsTextLimit = 0;
  bool showMultipleValues = false, showAllSeeds = false, enableVisCustomTypes = false;
  bool reward = false;
  float fontSize = 0;
  bool hasPointer = false;
  vec3 pointer{0, 0, 0};

  // The pointer, or a point no label is near when none was given.
  vec3 pointerOrFar() const { return hasPointer ? pointer : vec3(INFINITY, INFINITY, INFINITY); }
};

// The view's value settings for `cell` (none: not a reward), with the pointer.
ValueLook valueLook(UiState const &view, uint32_t cell = 0xFFFFFFFFu);
