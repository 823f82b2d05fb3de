#pragma once
// Dials: a round gauge on one quad painted by the "dial" shader, with the value printed in its
// middle; for dial records of drawings and for the parameters beside their cells: where a cell's
// dials stand (layoutCellDials in layout_frame places them each frame), what of a dial the pointer
// is over, the widgets with their squiggles, knob labels and matrix view, the terrain maps they show
// and the title of the parameter menu. What a dial's keys, wheel, menu entries and knob change is
// act_param.
#include <array>
#include <complex>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/formula_doc.h"
#include "render/g8.h"
#include "ui/layout_sheet.h"

struct CellTextAt;
struct FrameCache;
struct PolicyTerrainMap;
struct Sheet;
struct SheetData;
struct SheetModel;
struct Trace;
struct UiState;

// The dial shader's uniform block.
struct DialUniforms {
  uint32_t dialMode = 0; // 0 real value, 1 complex value, 2 interval
  float markLo = 1.0f;   // the policy-terrain mark; markLo > markHi when there is none
  float markHi = -1.0f;
  uint32_t hovered = 0;
  float dialValue = 0;  // normalised value (real part; low end of an interval)
  float dialValue2 = 0; // imaginary part or high end
  uint32_t pad[2] = {0, 0};
};
static_assert(sizeof(DialUniforms) == 32);

// The uniforms of a real dial: value / range (0.5 ln(value / range) for exponential), and the mark
// of the map's computed point +- its x range when a map with an x parameter is given.
DialUniforms dialUniformsReal(float value, float range, DistType dist, bool hovered, PolicyTerrainMap const *map);
DialUniforms dialUniformsComplex(std::complex<float> value, float range, bool hovered);
DialUniforms dialUniformsInterval(float lo, float hi, float range, bool hovered);
// Whether a real dial's text takes the "below" colour: the value is under 0 (under the range for
// an exponential dial).
bool dialValueBelow(float value, float range, DistType dist);
// The angle, in radians from the right vector towards the up vector, at which the dial shows a value.
float dialAngle(float value, float range, DistType dist);

// Where a dial stands: its centre, and its right and up vectors (their lengths the radii).
struct DialPlace {
  vec3 centre, right, up;
};
// A real value as its dial shows it: the value, its parameter's range and distribution.
struct DialReading {
  float value = 0, range = 1;
  DistType dist = linear;
};
// The dials: a real value (with the terrain map's mark), a complex value, an interval.
void drawDialStd(G8DrawList &dl, DialPlace const &at, DialReading const &v, bool hovered, PolicyTerrainMap const *map);
void drawDialStd(G8DrawList &dl, DialPlace const &at, std::complex<float> value, float range, bool hovered);
void drawDialInterval(G8DrawList &dl, DialPlace const &at, vec2 const &interval, float range, bool hovered);

// Where the dials of a cell stand: from x = pos.x + r, each at least at its literal's x and 0.72
// after the previous one; packed 0.72 apart from the left edge when the row would reach 5 units.
std::vector<vec3> paramDialRow(vec3 const &pos, float r, std::vector<float> const &anchorX);
// The hit tests of a parameter's dial standing at `anchor` and of its terrain strip above it: whether
// the point is on each, and its distance for the choice of the nearest item.
struct DialHits {
  bool dial = false, terrain = false;
  float dialDist = 0, terrainDist = 0;
};
DialHits dialHitTest(vec3 const &anchor, vec3 const &point);
// The outline of the rectangle with the corners lower left, lower right, upper left, upper right.
void addFrame(G8DrawList &list, std::array<vec3, 4> const &corners, Color const &col, G8ShaderGeneric const *shader, float width,
  float layer);

// The terrain maps of the shown float parameters, asked for this frame (while reward cells are
// marked and a trace is on show), with the largest spread of each reward metric over them.
void updatePolicyTerrain(Sheet const &sheet, UiState const &view, Trace const *activeTrace, FrameCache &cache);
// The parameter's map of this frame and whether it is finished; none when it has none.
std::pair<PolicyTerrainMap *, bool> getPolicyTerrainMapByParam(FrameCache const &cache, uint32_t param);
// The parameter widgets of a cell whose text stands as `text` says: dials, squiggles, knob labels,
// the link from the literal, the matrix view of a hovered matrix parameter (its value in the list's
// window's buffer cache); none for an inset's or an export's layout, nor for a cell whose dials the
// layout did not place. The dials stand where the layout put them (cache.paramDialPositions).
void drawCellParams(SheetModel const &m, SheetData &d, G8DrawList &list, uint32_t cell, SheetLayoutCell const &layout,
  CellTextAt const &text);
// The title lines of the context menu over a parameter's dial: value, type, distribution.
void drawParamMenuTitle(Sheet const &sheet, uint32_t param);
