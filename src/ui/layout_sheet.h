#pragma once
// Where things are in the sheet view, without drawing them: the time axis of a frame, the
// placement of one cell, the camera, how much of a vector or matrix is shown, hit tests, the
// per-frame upkeep of the per-cell sizes, and the two animations (value ranges, view glide).
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "render/g8_math.h"
#include "ui/pick_item.h"
#include "ui/ui_state.h"
#include "values/type_tag.h"

struct DrawInfo;
struct Sheet;
struct ValueLook;

// The time axis shared by every cell of one frame.
struct SheetLayoutGlobal {
  int32_t cursorIndex = 0; // the cursor step rounded down to a multiple of the stride
  float cursorFrac = 0;    // the cursor across a value area: 0 left edge, 1 right edge
  int32_t begin = 0, end = 0; // the steps at the left and right edges of a value area
  std::vector<std::pair<int32_t, float>> samples; // sampled steps with their positions (0 to 1)
};

// The placement of one cell for one frame; every drawer of the cell reads and extends it.
struct SheetLayoutCell {
  SheetLayoutGlobal *global = nullptr;
  vec3 pos{0, 0, 0};      // top-left corner
  vec2 size{0, 0};        // the cell's stored size
  vec3 valuePos{0, 0, 0}; // centre line of the value area at its left edge
  std::array<float, 4> reserved{0, 1, 1, -1};
  vec3 xAxis{0, 0, 0};        // the value area's width vector
  vec3 yAxis{0, 0, 0};        // half its height vector
  vec3 cursorOffset{0, 0, 0}; // where the cursor lies, from valuePos
  float textWidth = 1.0f, textHeight = 0.25f;
  float extentWidth = 1.0f, extentHeight = 0;
  bool secondary = false;  // a copy drawing a further trace of the same cell
  bool inset = false;      // drawn outside the sheet pane
  bool exportMode = false; // drawn for a frame export
  bool expanded = false;   // drawn in the hover pop-out: limits times 4
  bool hovered = false;
  bool labelDrawn = false;
  bool cursorDrawn = false;
  float scale = 1.0f;       // handed to the drawing of drawing values
  float dialRadius = 0.25f; // parameter dials
  float lineWidth = 0.04f;  // the cursor line
};

// Where a cell's parts are, written by the frame's layout alone (layoutCell); read by the drawing,
// links, hit tests and the debug view.
struct CellGeom {
  std::vector<vec3> charPositions; // per byte of the displayed text plus one, relative to pos
  float textWidth = 5.0f, textHeight = 0.25f;
  float extentWidth = 2.0f, extentHeight = 1.0f;
  int32_t formulaStart = 0, nameBegin = 0, nameEnd = 0;
  // What the text block was laid out from (text, font and size, API marker): the same key, the same
  // positions and text size.
  uint64_t textKey = 0;
};

// The camera of the sheet view.
struct SheetCamera {
  vec3 eye{0, 0, 0}, lookat{0, 0, 0}, up{0, 0, 1};
  float fov = 0.38397244f;
  float zNear = 0, zFar = 0;
};

// The frame's time axis; clamps s.visCursIndex into 0 .. visEnd - 1 and writes s.visStride.
SheetLayoutGlobal getLayoutGlobal(UiState &s);
// What a cell is laid out for: an inset window, the hovered cell's pop-out, an export (none: the
// sheet pane).
struct CellLayoutMode {
  bool inset = false, expanded = false, exportMode = false;
};
// The layout of one cell at pos with its stored size.
SheetLayoutCell getLayoutCell(UiState const &s, SheetLayoutGlobal &global, uint32_t cell, vec3 pos, vec2 size, CellLayoutMode mode = {});
// Rows and columns of a value of type t drawn as traces, and shown as text.
std::pair<int64_t, int64_t> displayDims(ValueLook const &look, TypeTag t, SheetLayoutCell const &c);
std::pair<int64_t, int64_t> textDims(ValueLook const &look, TypeTag t, SheetLayoutCell const &c);
// Moves a cell's displayed range one frame toward its target; true when it changed (a redraw is
// then asked for).
bool animateScale(DrawInfo &d);
// The camera for the view state; a framebuffer of (w, h) > 0 first sets s.screenScale from it.
SheetCamera sheetCamera(UiState &s, int fbWidth, int fbHeight);
// One frame of the glide of s.cursorPos toward s.cursorZipTarget.
void updateCursorZip(UiState &s);

// The pickable thing nearest to the point: cells, their parameters' dials and terrain strips, include pages.
PickItem findItem(Sheet const &sheet, UiState const &s, std::vector<CellGeom> const &geom, std::vector<vec3> const &paramAnchors,
  vec3 point);
// The cell's stored position with z = 0.
vec3 cellDisplayPos(Sheet const &sheet, uint32_t cell);
// Recomputes s.sheetBoundsMin and s.sheetBoundsMax from the cells' positions and extents.
void setSheetBounds(Sheet const &sheet, std::vector<CellGeom> const &geom, UiState &s);
// The page of the shown cell nearest to s.hoverPoint (above counts half), or page 0.
uint32_t getNewCellPage(Sheet const &sheet, UiState const &s);
// Cuts or grows the per-cell and per-parameter arrays and s.pageVisible to the sheet's counts.
void updateSheetData(Sheet const &sheet, UiState &s, std::vector<CellGeom> &geom, std::vector<vec3> &paramAnchors);
// The cells to draw: those of shown pages (or selected) whose box meets the seen region of the
// plane grown by 1, then `insetCells`.
void updateVisibleCells(Sheet const &sheet, UiState &s, std::vector<CellGeom> const &geom, std::vector<vec3> const &seenRegion,
  std::vector<uint32_t> const &insetCells);
