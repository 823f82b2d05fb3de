// Drawing records of segments, polylines, splines, arrows and arc arrows.
#include <string>

#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/draw_kernels.h"

namespace {

// Turns line, spline, arrow and arc arrow calls of a formula into drawing records. Each functor
// takes one lane's argument values, makes a record in the given arena, fills it and returns its
// address as an untyped pointer. The emit methods pair the functors with argument types in
// signature rows and hand that table to runSigTable for matching. The eval methods answer
// typeDrawOp without looking at the arguments. The tables hold nothing specific to a call, so each
// is built once and shared.
struct LineOf2 {
  void *operator()(Arena &arena, FVec2 const &p0, FVec2 const &p1) const
  {
    auto *r = arena.mk<DrawOpLine>();
    setPoint(r->p0, p0);
    setPoint(r->p1, p1);
    return r;
  }
};

struct LineOf3 {
  void *operator()(Arena &arena, FVec3 const &p0, FVec3 const &p1) const
  {
    auto *r = arena.mk<DrawOpLine>();
    setPoint(r->p0, p0);
    setPoint(r->p1, p1);
    return r;
  }
};

// Homogeneous points, each divided by its own fourth component.
struct LineOf4 {
  // For example, (2, 4, 6, 2) is stored as (1, 2, 3), and a fourth component of 1 leaves the point
  // unchanged. The divisor itself is not kept in the record.
  void *operator()(Arena &arena, FVec4 const &p0, FVec4 const &p1) const
  {
    auto *r = arena.mk<DrawOpLine>();
    for (int k = 0; k < 3; k++) {
      r->p0[k] = p0[k] / p0[3];
      r->p1[k] = p1[k] / p1[3];
    }
    return r;
  }
};

struct LinesOf {
  void *operator()(Arena &arena, MatLane const &pts) const
  {
    // The record holds only a view, so the elements are first copied into the arena that also
    // holds the record. Pad storage is reused from step to step, and a view into it would show
    // later points.
    DrawMatView v = copyMat(arena, pts);
    auto *r = arena.mk<DrawOpLines>();
    r->pts = v;
    return r;
  }
};

struct SplineOf {
  void *operator()(Arena &arena, MatLane const &pts) const
  {
    // The control points need their own arena copy for the same reason as in LinesOf.
    DrawMatView v = copyMat(arena, pts);
    auto *r = arena.mk<DrawOpSpline>();
    r->controlPoints = v;
    return r;
  }
};

struct ArrowOf {
  void *operator()(Arena &arena, FVec3 const &origin, FVec3 const &dir) const
  {
    auto *r = arena.mk<DrawOpArrow>();
    setPoint(r->origin, origin);
    setPoint(r->dir, dir);
    return r;
  }
};

// The fixed bases (columns u, v, n) of the three arc arrows.
enum class ArcAxis { x, y, z };
// Indexed by int(ArcAxis), so the rows must keep the order of the enumerators. Three consecutive
// floats form one column: the first row reads u = (0, 1, 0), v = (0, 0, 1), n = (1, 0, 0), which
// puts n on the named axis.
constexpr float arcBasis[3][9] = {
  {0, 1, 0, 0, 0, 1, 1, 0, 0},
  {1, 0, 0, 0, 0, 1, 0, 1, 0},
  {1, 0, 0, 0, 1, 0, 0, 0, 1},
};

template <ArcAxis Axis, typename P>
struct ArcArrowOf {
  void *operator()(Arena &arena, P const &center, float const &radius, float const &from, float const &to) const
  {
    auto *r = arena.mk<DrawOpArcArrow>();
    setPoint(r->center, center);
    // The size comes from the destination, so the record's basis must stay nine floats, the length
    // of one arcBasis row.
    memcpy(r->basis, arcBasis[int(Axis)], sizeof r->basis);
    r->radius = radius;
    r->arcFrom = from;
    r->arcTo = to;
    return r;
  }
};

std::vector<SigRow> lineRows()
{
  std::vector<SigRow> rows;
  appendRows(rows, drawRows<LineOf2, FVec2, FVec2>({typeVec2, typeVec2}));
  appendRows(rows, drawRows<LineOf3, FVec3, FVec3>({typeVec3, typeVec3}));
  appendRows(rows, drawRows<LineOf4, FVec4, FVec4>({typeVec4, typeVec4}));
  // typeAnyMat leaves the size open, so each row also gets a size check that admits matrices of 2
  // or 3 rows.
  for (SigRow const &r : drawRows<LinesOf, MatLane>({typeAnyMat})) rows.push_back(withSizes(r, firstArgRows<2, 3>, nullptr));
  return rows;
}

} // namespace

TypeTag CellTypeAnalyzer::eval_line(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_spline(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_arrow(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_arcArrowX(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_arcArrowY(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_arcArrowZ(AstNode *) { return typeDrawOp; }

ValSuite NodeEmitter::emit_line()
{
  static std::vector<SigRow> const rows = lineRows();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_spline()
{
  // Stricter than the matrix form of line: the control point matrix must have exactly 3 rows.
  static SigRow const rows[] = {withSizes(drawPadRow<SplineOf, MatLane>({typeAnyMat}), firstArgRows<3>, nullptr)};
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_arrow()
{
  static auto const rows = drawRows<ArrowOf, FVec3, FVec3>({typeVec3, typeVec3});
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_arcArrowX()
{
  static SigRow const rows[] = {
    drawPadRow<ArcArrowOf<ArcAxis::x, FVec3>, FVec3, float, float, float>({typeVec3, typeF, typeF, typeF})};
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_arcArrowY()
{
  static SigRow const rows[] = {
    drawPadRow<ArcArrowOf<ArcAxis::y, FVec3>, FVec3, float, float, float>({typeVec3, typeF, typeF, typeF})};
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_arcArrowZ()
{
  // The only arc arrow with a vec2 row: its basis has u along x and v along y, the plane a
  // two-component centre lies in.
  static SigRow const rows[] = {
    drawPadRow<ArcArrowOf<ArcAxis::z, FVec2>, FVec2, float, float, float>({typeVec2, typeF, typeF, typeF}),
    drawPadRow<ArcArrowOf<ArcAxis::z, FVec3>, FVec3, float, float, float>({typeVec3, typeF, typeF, typeF})};
  return runSigTable(*this, rows);
}

std::string AstHelp::help_line(AstNode *) { return "Usage:\n  line(p0 ∊ vec2|3|4, p1 ∊ same)\n  line(pts ∊ mat3xN)"; }
std::string AstHelp::help_spline(AstNode *) { return "Usage:\n  spline(controlPoints ∊ mat3xN)"; }
std::string AstHelp::help_arrow(AstNode *) { return "Usage:\n  arrow(origin ∊ vec3, dir ∊ vec3)"; }
std::string AstHelp::help_arcArrowX(AstNode *)
{
  return "Usage:\n  arcArrowX(center ∊ vec2|3, radius ∊ F, arcFrom ∊ F, arcTo ∊ F)";
}
std::string AstHelp::help_arcArrowY(AstNode *)
{
  return "Usage:\n  arcArrowY(center ∊ vec2, radius ∊ F, arcFrom ∊ F, arcTo ∊ F)";
}
std::string AstHelp::help_arcArrowZ(AstNode *)
{
  return "Usage:\n  arcArrowZ(center ∊ vec2|3, radius ∊ F, arcFrom ∊ F, arcTo ∊ F)";
}
