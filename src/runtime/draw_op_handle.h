#pragma once
// Drawing values: the handle a DrawOp cell holds, the records the printer reads, and the union.
#include <complex>
#include <cstdint>
#include <iosfwd>

#include "formula/with_sheet.h"
#include "runtime/boxed.h"
#include "values/value_layouts.h"

struct Arena;
struct Assoc;

// The value of a DrawOp cell: a drawing record (null for none) and its option list (null for none).
struct DrawOpHandle {
  // The drawing record; every record begins with its 32-bit kind code.
  void *op = nullptr;
  // The options that apply to the drawing.
  Assoc *options = nullptr;
};
static_assert(sizeof(DrawOpHandle) == 16);

// Kind codes of drawing records. 0 ends a walk and 26 is reserved; neither is ever written.
enum DrawOpKind : int32_t {
  DK_none = 0,
  DK_union = 1,
  DK_transform = 2,
  DK_colorize = 3,
  DK_sweep = 4,
  DK_line = 5,
  DK_lines = 6,
  DK_spline = 7,
  DK_arrow = 8,
  DK_arcArrow = 9,
  DK_disk = 10,
  DK_rect = 11,
  DK_tube = 12,
  DK_text = 13,
  DK_solid = 14,
  DK_sphere = 15,
  DK_axisArrows = 16,
  DK_dial = 17,
  DK_label = 18,
  DK_policyTerrain = 19,
  DK_particleSearch = 20,
  DK_nomadSearch = 21,
  DK_backpropSearch = 22,
  DK_linePlot = 23,
  DK_bandPlot = 24,
  DK_scatterPlot = 25,
  DK_reserved26 = 26,
  DK_epicycles = 27,
  DK_mujocoScene = 28,
  DK_predvis = 29,
};

// A view of column-major floats held elsewhere, as drawing records store matrices.
struct DrawMatView {
  // The first element.
  float const *data = nullptr;
  // Rows and columns.
  int64_t rows = 0;
  int64_t cols = 0;
};

// A view of complex floats (real part first) held elsewhere.
struct DrawCvecView {
  // The first element.
  std::complex<float> const *data = nullptr;
  // Number of elements.
  int64_t n = 0;
};

// One tuned parameter of a search or terrain view.
struct PolicySearchDim {
  // The sheet parameter's index.
  int32_t param = -1;
  // The parameter's type.
  TypeTag type;
  // The range searched.
  float range = 0.0f;
};

// The tuned parameters of a search.
struct PolicySearchDims {
  PolicySearchDim const *data = nullptr;
  uint64_t n = 0;
};

// Every record is 16-byte aligned and begins with its kind code; vec3 fields are three packed floats.

// Both drawings, the first drawn before the second.
struct alignas(16) DrawOpUnion {
  int32_t kind = DK_union;
  DrawOpHandle a;
  DrawOpHandle b;
};

// A drawing placed by a 4x4 matrix.
struct alignas(16) DrawOpTransform {
  int32_t kind = DK_transform;
  // Column-major 4x4 matrix.
  alignas(16) float m[16] = {};
  DrawOpHandle content;
};

// A drawing recoloured by a 4x4 matrix acting on RGBA.
struct alignas(16) DrawOpColorize {
  int32_t kind = DK_colorize;
  alignas(16) float m[16] = {};
  DrawOpHandle content;
};

// A drawing shown over a span of past steps as well.
struct alignas(16) DrawOpSweep {
  int32_t kind = DK_sweep;
  float range = 0.0f;
  DrawOpHandle content;
};

// A segment between two points.
struct alignas(16) DrawOpLine {
  int32_t kind = DK_line;
  float p0[3] = {};
  float p1[3] = {};
};

// A polyline through the columns of a 2- or 3-row matrix.
struct alignas(16) DrawOpLines {
  int32_t kind = DK_lines;
  DrawMatView pts;
};

// A smooth curve through the columns of a 3-row matrix.
struct alignas(16) DrawOpSpline {
  int32_t kind = DK_spline;
  DrawMatView controlPoints;
};

// A straight arrow.
struct alignas(16) DrawOpArrow {
  int32_t kind = DK_arrow;
  float origin[3] = {};
  float dir[3] = {};
};

// An arrow along the arc center + radius (cos t u + sin t v), t from arcFrom to arcTo (head there).
struct alignas(16) DrawOpArcArrow {
  int32_t kind = DK_arcArrow;
  float center[3] = {};
  // Columns u, v, n.
  float basis[9] = {};
  float radius = 0.0f;
  float arcFrom = 0.0f;
  float arcTo = 0.0f;
};

// A disk at a centre.
struct alignas(16) DrawOpDisk {
  int32_t kind = DK_disk;
  float center[3] = {};
  float radius = 0.0f;
};

// A rectangle with corners center +- xdir +- ydir.
struct alignas(16) DrawOpRect {
  int32_t kind = DK_rect;
  float center[3] = {};
  float xdir[3] = {};
  float ydir[3] = {};
};

// A tube of a radius through the columns of a 3-row matrix.
struct alignas(16) DrawOpTube {
  int32_t kind = DK_tube;
  DrawMatView pts;
  float radius = 0.0f;
};

// A text at a position.
struct alignas(16) DrawOpText {
  int32_t kind = DK_text;
  float pos[3] = {};
  float size = 0.0f;
  StrView text;
};

// A solid read from a file; a name without a leading "/" is taken relative to dirname.
struct alignas(16) DrawOpSolid {
  int32_t kind = DK_solid;
  StrView filename;
  // NUL-terminated.
  StrView dirname;
};

// A sphere at a centre.
struct alignas(16) DrawOpSphere {
  int32_t kind = DK_sphere;
  float center[3] = {};
  float radius = 0.0f;
};

// The three coordinate-axis arrows.
struct alignas(16) DrawOpAxisArrows {
  int32_t kind = DK_axisArrows;
};

// A dial at a centre showing value against range.
struct alignas(16) DrawOpDial {
  int32_t kind = DK_dial;
  float center[3] = {};
  float radius = 0.0f;
  float value = 0.0f;
  float range = 0.0f;
};

// A labelled value.
struct alignas(16) DrawOpLabel {
  int32_t kind = DK_label;
  float value = 0.0f;
  StrView text;
};

// A map of a metric over two parameters.
struct alignas(16) DrawOpPolicyTerrain {
  int32_t kind = DK_policyTerrain;
  // The metric's per-step slot.
  BoxedRef rMetric;
  PolicySearchDim xVar;
  PolicySearchDim yVar;
  // The lane's parameter hash, its step and the metric's value there.
  uint64_t paramHash = 0;
  int32_t tick = 0;
  float metricValue = 0.0f;
};

// A particle search's state at a step; alg: 0 swarm, 1 deRand1Bin, 2 deBest2Bin.
struct alignas(16) DrawOpParticleSearch {
  int32_t kind = DK_particleSearch;
  int32_t alg = 0;
  BoxedRef rMetric;
  PolicySearchDims params;
  uint64_t paramHash = 0;
  int32_t tick = 0;
  float metricValue = 0.0f;
};

// A NOMAD (kind 21) or backpropagation (kind 22) search's state at a step.
template <int32_t Kind>
struct alignas(16) DrawOpSearchState {
  int32_t kind = Kind;
  BoxedRef rMetric;
  PolicySearchDims params;
  uint64_t paramHash = 0;
  int32_t tick = 0;
  float metricValue = 0.0f;
};
using DrawOpNomadSearch = DrawOpSearchState<DK_nomadSearch>;
using DrawOpBackpropSearch = DrawOpSearchState<DK_backpropSearch>;

// One point of a line plot.
struct alignas(16) DrawOpLinePlot {
  int32_t kind = DK_linePlot;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  DrawOpLinePlot() = default;
  DrawOpLinePlot(float const &x, float const &y, float const &z) : x(x), y(y), z(z) {}
};

// One abscissa of a band plot with both boundaries.
struct alignas(16) DrawOpBandPlot {
  int32_t kind = DK_bandPlot;
  float x = 0.0f, y0 = 0.0f, y1 = 0.0f, z = 0.0f;
};

// One point of a scatter plot.
struct alignas(16) DrawOpScatterPlot {
  int32_t kind = DK_scatterPlot;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  DrawOpScatterPlot() = default;
  DrawOpScatterPlot(float const &x, float const &y, float const &z) : x(x), y(y), z(z) {}
};

// The complex terms of one step, drawn as a chain of vectors.
struct alignas(16) DrawOpEpicycles {
  int32_t kind = DK_epicycles;
  DrawCvecView pts;
  float realRange = 0.0f;
  float imagRange = 0.0f;
};

// A matrix shown as sparklines, one per row; token identifies the call site.
struct alignas(16) DrawOpPredvis {
  int32_t kind = DK_predvis;
  void const *token = nullptr;
  DrawMatView m;
  // False when there is no matrix (the record draws nothing).
  bool hasM = false;
};

// Both drawings: b when a has none, a when b has none, else a new union record in arena (no options).
DrawOpHandle op_union(Arena *arena, DrawOpHandle a, DrawOpHandle b);

// "null", or the record's text by its kind ("?" for kinds without one); options are not printed.
std::ostream &operator<<(std::ostream &os, WithSheet<DrawOpHandle> const &h);
