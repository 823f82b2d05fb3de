#pragma once
// Drawing values: the handle a DrawOp cell holds, the records the printer reads, and the union.
#include <cstdint>
#include <iosfwd>

#include "runtime/boxed.h"
#include "runtime/value_layouts.h"
#include "sheet/with_sheet.h"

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
};

// A view of column-major floats held elsewhere, as drawing records store matrices.
struct DrawMatView {
  float const *data = nullptr;
  int64_t rows = 0;
  int64_t cols = 0;
};

// Both drawings, the first drawn before the second.
struct DrawOpUnion {
  int32_t kind = DK_union;
  DrawOpHandle a;
  DrawOpHandle b;
};

// A drawing placed by a 4x4 matrix (kind 2), or recoloured by one (kind 3, DrawOpColorize).
struct alignas(16) DrawOpTransform {
  int32_t kind = DK_transform;
  // Column-major 4x4 matrix.
  alignas(16) float m[16] = {};
  DrawOpHandle content;
};

// A segment between two points.
struct DrawOpLine {
  int32_t kind = DK_line;
  float p0[3] = {};
  float p1[3] = {};
};

// A polyline (kind 6) or a tube (kind 12, then its radius) through the columns of a matrix.
struct DrawOpLines {
  int32_t kind = DK_lines;
  DrawMatView pts;
  float radius = 0.0f;
};

// A disk at a centre.
struct DrawOpDisk {
  int32_t kind = DK_disk;
  float center[3] = {};
  float radius = 0.0f;
};

// A text at a position.
struct DrawOpText {
  int32_t kind = DK_text;
  float pos[3] = {};
  float size = 0.0f;
  StrView text;
};

// A solid read from a file.
struct DrawOpSolid {
  int32_t kind = DK_solid;
  StrView filename;
  StrView dirname;
};

// A dial at a centre.
struct DrawOpDial {
  int32_t kind = DK_dial;
  float center[3] = {};
  float radius = 0.0f;
  float value = 0.0f;
  float range = 0.0f;
};

// A labelled value.
struct DrawOpLabel {
  int32_t kind = DK_label;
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

// A map of a metric over two parameters.
struct DrawOpPolicyTerrain {
  int32_t kind = DK_policyTerrain;
  BoxedRef rMetric;
  PolicySearchDim xVar;
  PolicySearchDim yVar;
  uint64_t paramHash = 0;
  int32_t tick = 0;
  float metricValue = 0.0f;
};

// Both drawings: b when a has none, a when b has none, else a new union record in arena (no options).
DrawOpHandle op_union(Arena *arena, DrawOpHandle a, DrawOpHandle b);

// "null", or the record's text by its kind ("?" for kinds without one); options are not printed.
std::ostream &operator<<(std::ostream &os, WithSheet<DrawOpHandle> const &h);
