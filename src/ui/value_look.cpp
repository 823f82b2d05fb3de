// The view's settings as the drawers of a cell's value read them.
#include "ui/value_look.h"

#include "ui/ui_state.h"

ValueLook valueLook(UiState const &view, uint32_t cell)
{
  ValueLook v;
  v.vecDisplayLimit = view.vecDisplayLimit;
  v.matRowsDisplayLimit = view.matRowsDisplayLimit;
  v.matColsDisplayLimit = view.matColsDisplayLimit;
  v.vecTextLimit = view.vecTextLimit;
  v.matRowsTextLimit = view.matRowsTextLimit;
  v.matColsTextLimit = view.matColsTextLimit;
  v.showMultipleValues = view.showMultipleValues;
  v.showAllSeeds = view.showAllSeeds;
  v.enableVisCustomTypes = view.enableVisCustomTypes;
  // The default cell number means no cell, so it is ruled out before the set is asked.
  v.reward = cell != 0xFFFFFFFFu && view.rewardCells.has(cell);
  v.fontSize = view.fontSize;
  // Set even if the pointer is far from the cell, so pointerOrFar gives hoverPoint here; only a
  // ValueLook built otherwise falls back to infinity.
  v.hasPointer = true;
  v.pointer = view.hoverPoint;
  return v;
}
