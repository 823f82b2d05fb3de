/*
 * Lays out a cell's text as name, separator and formula, and gives each byte a colour. The
 * constructor gathers the name and formula and calls setText, which derives the positions that
 * applyAnnotations works from. After a change to name or formula, setText must run again before
 * the colours are made. The cursor is not a copy: it points into the window's UiState, which must
 * outlive this object.
 */
#include "ui/cell_editor.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/color_pair.h"
#include "base/log.h"
#include "sheet/sheet.h"
#include "ui/ui_state.h"

namespace {

using Colour = std::array<float, 4>;

constexpr Colour rgb255(float r, float g, float b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; }

// Span colours, dark and light.
ColorPair const nameCol{rgb255(78, 193, 255), {0, 0.437604f, 0.673529f, 1}};
ColorPair const separatorCol{{1, 1, 1, 1}, {0.25f, 0.25f, 0.25f, 1}};
ColorPair const formulaCol{rgb255(236, 236, 202), {0.420016f, 0.420016f, 0.150572f, 1}};
ColorPair const constantCol{rgb255(191, 162, 187), {0.387355f, 0.266567f, 0.370670f, 1}};
ColorPair const paramCol{rgb255(187, 238, 187), {0.116737f, 0.466667f, 0.116737f, 1}};
ColorPair const paramPickedCol{rgb255(136, 255, 136), {0.000123f, 0.616667f, 0.000123f, 1}};
ColorPair const forkCol{rgb255(207, 146, 203), {0.453996f, 0.199925f, 0.437285f, 1}};
ColorPair const timeCol{rgb255(191, 130, 187), {0.453237f, 0.232057f, 0.438689f, 1}};
ColorPair const cellrefCol{rgb255(155, 219, 254), {0.005931f, 0.385508f, 0.593089f, 1}};
ColorPair const fenceColors[3] = {
  {rgb255(255, 214, 2), {0.748039f, 0.626816f, 0, 1}},
  {rgb255(218, 112, 214), {0.537418f, 0.139052f, 0.522306f, 1}},
  {rgb255(22, 159, 255), {0, 0.428305f, 0.728431f, 1}},
};
ColorPair const badfenceCol{{1, 0.4f, 0.4f, 1}, {1, 0, 0, 1}};

// The colour of an annotation's span; null for types that keep the enclosing colour.
ColorPair const *annotationColor(Annotation const &a, PickItem const &picked)
{
  switch (a.t) {
    case AstType::constant: return &constantCol;
    case AstType::param:
    case AstType::bumpTukey:
      return picked.kind == PICK_DIAL && picked.index == a.index ? &paramPickedCol : &paramCol;
    case AstType::fork: return &forkCol;
    case AstType::dt:
    case AstType::time:
    case AstType::failCellCount:
    case AstType::failTime:
    case AstType::seed: return &timeCol;
    case AstType::cellref: return &cellrefCol;
    case AstType::fence: return &fenceColors[a.index % 3];
    case AstType::badfence: return &badfenceCol;
    default: return nullptr;
  }
}

} // namespace

CellEditableContents::CellEditableContents(UiState &ui_, Sheet const *sheet_, uint32_t cell_)
  : ui(ui_), sheet(sheet_), cell(cell_), cursor(&ui_.editCursor)
{
  bool edited = ui.editItem.isCell(cell);
  // Only the name comes from the edit state; the formula is read from the sheet even during an
  // edit. Without a sheet, or for a cell past its arrays, the parts stay empty and the text is
  // just the separator.
  if (edited) name = ui.editName;
  else if (sheet && cell < sheet->cellName.size()) name = sheet->cellName[cell];
  if (sheet && cell < sheet->cellFormula.size()) formula = sheet->cellFormula[cell];
  setText();
  // The shared cursor may lie beyond a text that has become shorter. This needs textEnd, so it
  // follows setText, and it is done only for the edited cell because the cursor belongs to that
  // one.
  if (edited && *cursor > textEnd) *cursor = textEnd;
}

// Name "a" and formula "x+1" give "a = x+1" with nameEnd 1, formulaStart 4 and textEnd 7. The 3 is
// the length of " = " and must change with it.
void CellEditableContents::setText()
{
  text = name + " = " + formula;
  nameBegin = 0;
  nameEnd = uint32_t(name.size());
  formulaStart = nameEnd + 3;
  textEnd = uint32_t(text.size());
}

// Walks the bytes with a stack of open spans, the innermost on top, whose colour the byte takes.
// When a span ends, the one beneath shows again, so nested annotations need no splitting. The list
// must be sorted by begin, since entries that start before the current byte are skipped.
void CellEditableContents::applyAnnotations(std::vector<Annotation> const &annotations)
{
  struct Span {
    uint32_t end;
    Colour colour;
  };
  std::vector<Span> stack;
  decorations.clear();
  decorations.reserve(textEnd);
  size_t next = 0;
  for (uint32_t i = 0; i < textEnd; i++) {
    if (i == nameBegin) stack.push_back({nameEnd, nameCol.cur()});
    if (i == nameEnd) stack.push_back({formulaStart, separatorCol.cur()});
    if (i == formulaStart) stack.push_back({textEnd, formulaCol.cur()});
    // Annotation offsets are relative to the formula; 64 bits so that large ones cannot wrap.
    while (next < annotations.size() && uint64_t(annotations[next].substr.begin) + formulaStart < i) next++;
    while (next < annotations.size() && uint64_t(annotations[next].substr.begin) + formulaStart == i) {
      Annotation const &a = annotations[next++];
      if (ColorPair const *c = annotationColor(a, ui.pickItem)) {
        uint64_t end = uint64_t(a.substr.end) + formulaStart;
        // The end is capped before it is narrowed: a wrapped end would be small and close the span
        // at once.
        stack.push_back({uint32_t(std::min<uint64_t>(end, UINT32_MAX)), c->cur()});
      }
    }
    while (stack.size() >= 2 && stack.back().end <= i) stack.pop_back();
    decorations.push_back(stack.back().colour);
  }
  // The loop ran to textEnd, so a difference means text was changed without setText.
  if (decorations.size() != text.size()) {
    FatalCheck("src/celledit", 167, "applyAnnotations", "decorations.size() == text.size()")
      << decorations.size() << " vs " << text.size();
  }
}
