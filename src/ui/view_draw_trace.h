#pragma once
// The draw-trace accumulator: walks a drawing value's record tree over the visible steps of one
// trace, collects one command per drawable leaf and the plot points per step, then sorts the
// commands and draws each through the drawing of its record kind; labels come last.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "render/g8.h"
#include "runtime/arena.h"
#include "runtime/boxed.h"
#include "runtime/draw_op_handle.h"

struct Assoc;
struct DrawOpMujocoScene;
struct ActQueue;
struct FrameCache;
struct Sheet;
struct SheetLayoutCell;
struct Trace;

// One point of a plot series and the step it came from.
struct DrawTracePlotPt {
  float x = 0, y = 0, z = 0;
  int step = 0;
};

// A text label drawn after every command; the one nearest the pointer gets a backing and its callback.
struct DrawTraceLabel {
  vec3 pos{0, 0, 0};
  std::string text;
  std::array<float, 4> color{1, 1, 1, 1};
  float alignX = 0, alignY = 0; // fractions of the text's width and height placed left of and above pos
  float layer = 0;
  std::function<void()> onHover;
};

// One collected leaf with the transforms, options and sort key in force there.
struct DrawTraceCmd {
  mat4 const *xform = nullptr;      // position transform
  mat4 const *colorXform = nullptr; // colour transform (RGBA column vectors)
  float layer = 0;                  // sort key, and the layer value of most drawings' vertices
  float scale = 1;                  // thickness and marker factor
  uint32_t opIndex = 0;             // position among the tree's leaves
  Assoc *opts = nullptr;            // options merged along the path
  void const *op = nullptr;         // the leaf record

  // The record's kind.
  int32_t kind() const { return *static_cast<int32_t const *>(op); }
  // The "color" option as a palette index or an RGBA vec4, else the plain foreground colour.
  Color getColor() const;
  // The "color" option when it is an RGBA vec4 (a palette number is not taken).
  std::optional<Color> rgbaOption() const;
  // c through the colour transform, clamped to [0, 1].
  Color tint(Color const &c) const;
  // A position through the position transform (with the division by w) and a direction through its 3x3.
  vec3 X(vec3 const &p) const;
  vec3 R(vec3 const &d) const;
};

// The base layer of a record kind (0 for kinds without one).
float drawTraceBaseLayer(int32_t kind);

// What a drawing value is drawn for: its sheet and cell, whether the cell is hovered and the trace is
// the one on show, and the pointer's point on the sheet.
struct DrawTraceOf {
  Sheet const *sheet = nullptr;
  uint32_t cell = 0;
  bool hovered = false, current = true;
  vec3 hoverPoint{0, 0, 0};
};

// Where a walk of a drawing's tree stands: the position and colour transforms and the options in
// force, the step's time from the cursor, the sweep range in force and the thickness factor.
struct DrawTreeAt {
  mat4 const *xform = nullptr, *colorXform = nullptr;
  Assoc *opts = nullptr;
  float t = 0, sweep = 0, scale = 1;
};

struct DrawTraceAccum {
  G8DrawList &dl;
  Sheet const *sheet;
  Trace const &trace;
  int seedCount = 1;
  uint32_t cell;
  bool isHovered;
  bool isCurTrace;
  SheetLayoutCell &layout;
  vec3 hoverPoint;
  vec3 tubeUp{0, 0, 0};
  int step = 0;
  uint32_t opIndex = 0;
  vec2 extent{5, 5};
  std::map<std::pair<uint32_t, uint32_t>, std::vector<DrawTracePlotPt>> plotPts;
  Arena arena;
  std::vector<DrawTraceCmd> cmds;
  std::vector<DrawTraceLabel> labels;
  float labelSize = 0.15f;
  // Where the search and terrain views queue the parameter writes their menus ask for; none drops them.
  ActQueue *acts = nullptr;
  // The window's frame state: scenes and terrain maps log there once and count what they upload;
  // without one they log every time and count nothing.
  FrameCache *cache = nullptr;
  // The search and terrain views' part of the context menu writes its text out (echoPickMenuPart).
  bool echoPickMenu = false;

  DrawTraceAccum(G8DrawList &dl, Trace const &trace, SheetLayoutCell &layout, DrawTraceOf const &of);
  DrawTraceAccum(DrawTraceAccum const &) = delete;
  DrawTraceAccum &operator=(DrawTraceAccum const &) = delete;

  // Walks the drawing value at ref over the layout's visible steps; intensity scales its alpha.
  void addRange(BoxedRef const &ref, float intensity);
  // Walks one tree at `step`, from where the walk stands.
  void addTree(DrawOpHandle h, DrawTreeAt at, bool &cursorOnly);
  // Sorts the commands, draws each by its kind, then the labels.
  void finish();

  // The drawings of the record kinds.
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpLine const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpLines const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpSpline const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpArrow const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpArcArrow const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpDisk const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpRect const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpTube const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpText const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpSolid const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpSphere const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpAxisArrows const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpEpicycles const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpLinePlot const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpBandPlot const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpScatterPlot const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpMujocoScene const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpPredvis const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpDial const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpPolicyTerrain const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpParticleSearch const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpNomadSearch const *op);
  void drawOpFinal(DrawTraceCmd &cmd, DrawOpBackpropSearch const *op);

private:
  mat4 const *mkMat(mat4 const &m);
  // Walks step s at time t from the cursor; false when the step has no values or no record.
  bool walkStep(BoxedRef const &ref, int s, float t, mat4 const *xform, mat4 const *colorXform, bool &cursorOnly);
};

// Draws the labels; the one nearest p (squared distance below 0.5) gets a backing and its callback.
void drawLabels(G8DrawList &dl, std::vector<DrawTraceLabel> &labels, vec3 const &p, float size);

// How a thick curve is drawn: the normal its width lies across, colour, width, layer and shader.
struct CurveStyle {
  vec3 normal{0, 0, 1};
  Color col;
  float width = 0.05f, layer = 0;
  G8ShaderGeneric const *shader = nullptr;
};
// A curve split at its non-finite points: each finite run of two or more points as one thick curve.
void addFiniteCurves(G8DrawList &dl, std::vector<vec3> const &points, CurveStyle const &style);
