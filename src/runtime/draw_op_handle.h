#pragma once
// Drawing values: the handle a DrawOp cell holds, the records the printer reads, and the union.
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

// Kind codes of drawing records that this layer names.
enum DrawOpKind : int32_t {
  DK_none = 0,
  DK_union = 1,
  DK_transform = 2,
  DK_colorize = 3,
  DK_sweep = 4,
  DK_line = 5,
  DK_lines = 6,
  DK_disk = 10,
  DK_tube = 12,
  DK_text = 13,
  DK_solid = 14,
  DK_axisArrows = 16,
  DK_dial = 17,
  DK_label = 18,
  DK_policyTerrain = 19,
  DK_particleSearch = 20,
  DK_nomadSearch = 21,
  DK_backpropSearch = 22,
  DK_mujocoScene = 28,
};

// A view of column-major floats held elsewhere, as drawing records store matrices.
struct DrawMatView {
  // The first element.
  float const *data = nullptr;
  // Rows and columns.
  int64_t rows = 0;
  int64_t cols = 0;
};

// Both drawings, the first drawn before the second.
struct DrawOpUnion {
  // DK_union.
  int32_t kind = DK_union;
  // Drawn first.
  DrawOpHandle a;
  // Drawn second.
  DrawOpHandle b;
};

// A drawing placed by a 4x4 matrix (kind 2), or recoloured by one (kind 3, DrawOpColorize).
struct alignas(16) DrawOpTransform {
  // DK_transform or DK_colorize.
  int32_t kind = DK_transform;
  // Column-major 4x4 matrix.
  alignas(16) float m[16] = {};
  // The drawing placed or recoloured.
  DrawOpHandle content;
};

// A segment between two points.
struct DrawOpLine {
  // DK_line.
  int32_t kind = DK_line;
  // The two ends.
  float p0[3] = {};
  float p1[3] = {};
};

// A polyline (kind 6) or a tube (kind 12, then its radius) through the columns of a matrix.
struct DrawOpLines {
  // DK_lines or DK_tube.
  int32_t kind = DK_lines;
  // One point per column.
  DrawMatView pts;
  // The tube's radius.
  float radius = 0.0f;
};

// A disk at a centre.
struct DrawOpDisk {
  // DK_disk.
  int32_t kind = DK_disk;
  // Centre and radius.
  float center[3] = {};
  float radius = 0.0f;
};

// A text at a position.
struct DrawOpText {
  // DK_text.
  int32_t kind = DK_text;
  // Where, how large, and what.
  float pos[3] = {};
  float size = 0.0f;
  StrView text;
};

// A solid read from a file.
struct DrawOpSolid {
  // DK_solid.
  int32_t kind = DK_solid;
  // The file as written, and the folder of the page that names it.
  StrView filename;
  StrView dirname;
};

// A dial at a centre.
struct DrawOpDial {
  // DK_dial.
  int32_t kind = DK_dial;
  // Centre, radius, the value shown and its full-scale range.
  float center[3] = {};
  float radius = 0.0f;
  float value = 0.0f;
  float range = 0.0f;
};

// A labelled value.
struct DrawOpLabel {
  // DK_label.
  int32_t kind = DK_label;
  // The value and its label.
  float value = 0.0f;
  StrView text;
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

// The searched parameters of a search call; the list lives in the compiled sheet's arena.
struct PolicySearchDimList {
  PolicySearchDim const *data = nullptr;
  uint64_t count = 0;
};

// A particle-family search call's step: which algorithm, the target slot, the dimensions, the
// lane's parameter hash, its step and the target's value there.
struct alignas(16) DrawOpParticleSearch {
  // DK_particleSearch.
  int32_t kind = DK_particleSearch;
  // 0 swarm, 1 deRand1Bin, 2 deBest2Bin.
  int32_t alg = 0;
  BoxedRef rMetric;
  PolicySearchDimList params;
  uint64_t paramHash = 0;
  int32_t sampleIndex = 0;
  float baseValue = 0.0f;
};

// A NOMAD (kind 21) or gradient-descent (kind 22) search call's step, fields as above without alg.
struct alignas(16) DrawOpSearchStep {
  // DK_nomadSearch or DK_backpropSearch.
  int32_t kind = DK_nomadSearch;
  BoxedRef rMetric;
  PolicySearchDimList params;
  uint64_t paramHash = 0;
  int32_t sampleIndex = 0;
  float baseValue = 0.0f;
};
using DrawOpNomadSearch = DrawOpSearchStep;
using DrawOpBackpropSearch = DrawOpSearchStep;

// A map of a metric over two parameters.
struct DrawOpPolicyTerrain {
  // DK_policyTerrain.
  int32_t kind = DK_policyTerrain;
  // The metric's per-step slot.
  BoxedRef rMetric;
  // The two parameters mapped.
  PolicySearchDim xVar;
  PolicySearchDim yVar;
  // The lane's parameter hash, its step and the metric's value there.
  uint64_t paramHash = 0;
  int32_t tick = 0;
  float metricValue = 0.0f;
};

// Both drawings: b when a has none, a when b has none, else a new union record in arena (no options).
DrawOpHandle op_union(Arena *arena, DrawOpHandle a, DrawOpHandle b);

// "null", or the record's text by its kind ("?" for kinds without one); options are not printed.
std::ostream &operator<<(std::ostream &os, WithSheet<DrawOpHandle> const &h);
