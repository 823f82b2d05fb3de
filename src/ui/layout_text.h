#pragma once
// The text block of a cell laid out without drawing it: a glyph record per drawn character, the
// position of every byte, where an error's caret goes and how large the block is. Needs only the
// glyph tables of a built font atlas, no GPU.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "render/g8_math.h"

struct ImFont;
struct ImFontGlyph;

// One drawn character: the pen's point in sheet coordinates, its glyph and colour.
struct CellGlyph {
  vec3 pos{0, 0, 0};
  ImFontGlyph const *glyph = nullptr;
  std::array<float, 4> colour{1, 1, 1, 1};
};

// What the layout reads of a cell.
struct CellTextInput {
  std::string_view text;                                    // name, " = ", formula
  std::vector<std::array<float, 4>> const *colours = nullptr; // one per byte of text
  vec3 pos{0, 0, 0};                                        // the cell's top-left corner
  float fontSize = 0.202f;                                  // one line's height in sheet units
  ImFont const *font = nullptr;
  int64_t errorAt = -1;                 // byte offset in text where the error begins; -1 for none
  uint32_t nameBegin = 0, nameEnd = 0;  // the name's bytes in text
  uint32_t apiDirection = 0;            // of the cell's API slot: 1 sensor, 2 actuator, 3 monitor, 0 none
};

// The laid-out text block.
struct CellTextLayout {
  std::vector<CellGlyph> glyphs;   // in drawing order, the API marker included
  std::vector<vec3> charPositions; // relative to pos: per byte of text (a character's bytes share
                                   // its first byte's), then the position after the text
  vec3 errorPos{0, 0, 0};          // where the error's caret goes, in sheet coordinates
  float width = 0, height = 0;     // reach of the glyphs right of and below pos; 0 without glyphs
};

// Lays the text out from pos: lines 1.35 font sizes apart, continuation lines indented by 0.3,
// brackets padded by 0.07 font sizes on each side.
CellTextLayout layoutCellText(CellTextInput const &in);

// The byte offset whose character lies nearest to `point` (within 5 across and a line down),
// or `current` when none does.
uint32_t nearestCharIndex(std::vector<vec3> const &charPositions, vec3 const &pos, float fontSize, vec3 const &point,
  uint32_t current);
