#pragma once
// The hover pop-out of a cell: what the pointer is over in the cell's text (a sub-expression
// recorded by the compiler, or the cell's name), the layout of the panel above the cell, and its
// title, and drawCellDebug, which draws it; the other parts need no GL.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "render/g8_math.h"
#include "values/type_tag.h"

struct DebugTestPoint;
struct FormulaSubstr;
struct G8DrawList;
struct SheetData;
struct SheetLayoutCell;
struct SheetModel;

// True when the bytes [s, e) of the displayed text are under the point h (relative to the cell's
// corner): on the line of the range's first character, between its first and its end position.
bool debugRangePointed(std::vector<vec3> const &charPositions, uint64_t s, uint64_t e, vec2 const &h, float fontSize);

// The probes of a cell whose formula range (after formulaStart bytes of name and " = ") is under
// the point, in stored order.
std::vector<DebugTestPoint> cellDebugHits(std::vector<DebugTestPoint> const &probes, std::vector<vec3> const &charPositions,
  uint32_t formulaStart, vec2 const &h, float fontSize);

// The pop-out's layout: the cell's moved up by its height plus 0.3 and 0.01 towards the camera,
// twice as tall, not hovered.
SheetLayoutCell cellDebugLayout(SheetLayoutCell const &cell);

// "TEXT ∊ TYPE": the formula's bytes of the range (never past its end), the sign and the type's name.
std::string cellDebugTitle(std::string_view formula, FormulaSubstr const &range, TypeTag type);

// The hover pop-out of the hovered cell: the value over time of the sub-expression (or the name)
// under the pointer, above the cell, with its title. The layout has `expanded` and `hovered` set.
// The trace is the one on show; none, none drawn.
void drawCellDebug(SheetModel const &m, SheetData &d, G8DrawList &list, uint32_t cell, SheetLayoutCell &layout);
