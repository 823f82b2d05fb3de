#pragma once
// The editable text of one cell: its name, " = " and its formula, with the byte positions of the
// parts and one colour per byte from the formula's annotations. Built for one cell each frame.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formula/annotation.h"

struct Sheet;
struct UiState;

struct CellEditableContents {
  UiState &ui;
  Sheet const *sheet;
  uint32_t cell;
  uint32_t *cursor; // the window's edit cursor, a byte offset into text
  uint32_t nameBegin = 0, nameEnd = 0, formulaStart = 0, textEnd = 0;
  std::string name, formula, text;
  std::vector<std::array<float, 4>> decorations; // one colour per byte of text
  bool nameChanged = false, formulaChanged = false;

  // The cell's text: the edited name while the cell is the edit item, else its name in the sheet.
  CellEditableContents(UiState &ui, Sheet const *sheet, uint32_t cell);
  // Rebuilds text and the positions from name and formula.
  void setText();
  // One colour per byte of text: name, separator and formula colours, and the spans of the
  // annotations (sorted by begin) that have a colour of their own.
  void applyAnnotations(std::vector<Annotation> const &annotations);
};
