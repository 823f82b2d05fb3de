#pragma once
// What the pointer is over, what is edited, what a knob is bound to.
#include <cstdint>

enum PickKind : uint32_t {
  PICK_NONE = 0,    // nothing (index 0xFFFFFFFF)
  PICK_CELL = 1,    // a cell
  PICK_PAGE = 2,    // an include page
  PICK_DIAL = 3,    // a parameter's dial
  PICK_TERRAIN = 6, // a parameter's terrain strip
};

// A thing of the sheet view: its kind and the cell, page or parameter it is.
struct PickItem {
  uint32_t kind = PICK_NONE;
  uint32_t index = 0xFFFFFFFF;

  bool operator==(PickItem const &) const = default;
  // True when this is cell c.
  bool isCell(uint32_t c) const { return kind == PICK_CELL && index == c; }
  // Nothing.
  static PickItem none() { return {}; }
};
