// Drawing records of spheres, disks, tubes, rectangles, mesh solids and the axis arrows.
#include <string>
#include <vector>

#include "base/files.h"
#include "compiler/cell_emitter.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "doc/sheet_doc.h"
#include "formula/ast_help.h"
#include "ops/draw_kernels.h"

namespace {

// Used by the tube forms that take no radius; the usage text of tube repeats the number, so change
// both together.
constexpr float defaultTubeRadius = 0.05f;

template <typename P>
struct SphereOf {
  void *operator()(Arena &arena, P const &center, float const &radius) const
  {
    auto *r = arena.mk<DrawOpSphere>();
    setPoint(r->center, center);
    r->radius = radius;
    return r;
  }
};

template <typename P>
struct DiskOf {
  // The setPoint overload for P fills all three coordinates: a vec2 center (1, 2) is stored as (1,
  // 2, 0).
  void *operator()(Arena &arena, P const &center, float const &radius) const
  {
    auto *r = arena.mk<DrawOpDisk>();
    setPoint(r->center, center);
    r->radius = radius;
    return r;
  }
};

// A tube record over a point matrix already placed in the same arena.
void *tubeRecord(Arena &arena, DrawMatView pts, float radius)
{
  // The record keeps only the view, not the floats, so the points must live as long as the record
  // does; placing both in one arena ensures that.
  auto *r = arena.mk<DrawOpTube>();
  r->pts = pts;
  r->radius = radius;
  return r;
}

// The 3 x 2 matrix of a tube through two points, in the arena.
template <typename P>
DrawMatView twoPoints(Arena &arena, P const &p0, P const &p1)
{
  // The points are the columns, one after the other: (1, 2) and (3, 4) become 1, 2, 0, 3, 4, 0.
  // That is why p1 starts at offset 3 even for 2-element points.
  auto *m = static_cast<float *>(arena.alloc(16, 6 * sizeof(float)));
  setPoint(m, p0);
  setPoint(m + 3, p1);
  return DrawMatView{m, 3, 2};
}

template <typename P>
struct TubeOf2 {
  void *operator()(Arena &arena, P const &p0, P const &p1, float const &radius) const
  {
    return tubeRecord(arena, twoPoints(arena, p0, p1), radius);
  }
};

template <typename P>
struct TubeOf2Default {
  void *operator()(Arena &arena, P const &p0, P const &p1) const
  {
    return tubeRecord(arena, twoPoints(arena, p0, p1), defaultTubeRadius);
  }
};

struct TubeOfPts {
  void *operator()(Arena &arena, MatLane const &pts, float const &radius) const
  {
    // The lane's matrix is copied first because the record stores a pointer to its points, which
    // then lie in the record's own arena instead of in the argument's storage.
    return tubeRecord(arena, copyMat(arena, pts), radius);
  }
};

struct TubeOfPtsDefault {
  void *operator()(Arena &arena, MatLane const &pts) const
  {
    return tubeRecord(arena, copyMat(arena, pts), defaultTubeRadius);
  }
};

template <typename P>
struct RectOf {
  void *operator()(Arena &arena, P const &center, P const &xdir, P const &ydir) const
  {
    auto *r = arena.mk<DrawOpRect>();
    // The two directions go through setPoint as well, so a rectangle given by vec2 arguments has z
    // = 0 in its center and both directions.
    setPoint(r->center, center);
    setPoint(r->xdir, xdir);
    setPoint(r->ydir, ydir);
    return r;
  }
};

// A solid of a file name; the folder of the cell's page is taken while compiling.
struct SolidOf {
  // A view that owns nothing: its characters must outlive every record made from it, as each
  // record copies the view and not the text.
  StrView dirname;
  void *operator()(Arena &arena, StrView const &filename) const
  {
    auto *r = arena.mk<DrawOpSolid>();
    r->filename = filename;
    r->dirname = dirname;
    return r;
  }
};

struct AxisArrowsOf {
  void *operator()(Arena &arena) const { return arena.mk<DrawOpAxisArrows>(); }
};

std::vector<SigRow> tubeRows()
{
  std::vector<SigRow> rows;
  // Two points with an explicit radius get a per-step row only, with no folding row; the forms
  // below get both, the folding row first.
  rows.push_back(drawPadRow<TubeOf2<FVec2>, FVec2, FVec2, float>({typeVec2, typeVec2, typeF}));
  rows.push_back(drawPadRow<TubeOf2<FVec3>, FVec3, FVec3, float>({typeVec3, typeVec3, typeF}));
  appendRows(rows, drawRows<TubeOf2Default<FVec2>, FVec2, FVec2>({typeVec2, typeVec2}));
  appendRows(rows, drawRows<TubeOf2Default<FVec3>, FVec3, FVec3>({typeVec3, typeVec3}));
  // typeAnyMat leaves the row count open, so the size check narrows it to 3 rows, one column per
  // point: a 3x10 matrix passes, a 2x10 one is refused.
  for (SigRow const &r : drawRows<TubeOfPts, MatLane, float>({typeAnyMat, typeF}))
    rows.push_back(withSizes(r, firstArgRows<3>, nullptr));
  for (SigRow const &r : drawRows<TubeOfPtsDefault, MatLane>({typeAnyMat}))
    rows.push_back(withSizes(r, firstArgRows<3>, nullptr));
  return rows;
}

std::vector<SigRow> diskRows()
{
  std::vector<SigRow> rows;
  appendRows(rows, drawRows<DiskOf<FVec2>, FVec2, float>({typeVec2, typeF}));
  appendRows(rows, drawRows<DiskOf<FVec3>, FVec3, float>({typeVec3, typeF}));
  return rows;
}

} // namespace

// The type rules of these operations give a drawing whatever the arguments are; arguments that fit
// no form are refused only when the emitter tries its rows.
TypeTag CellTypeAnalyzer::eval_sphere(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_disk(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_tube(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_rect(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_solid(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_axisArrows(AstNode *) { return typeDrawOp; }

ValSuite NodeEmitter::emit_sphere()
{
  // Built on the first call and shared by all later ones, which works because the element function
  // holds no values of a particular cell. Only vec3 centers are listed, unlike disk.
  static auto const rows = drawRows<SphereOf<FVec3>, FVec3, float>({typeVec3, typeF});
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_disk()
{
  static std::vector<SigRow> const rows = diskRows();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_tube()
{
  static std::vector<SigRow> const rows = tubeRows();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_rect()
{
  // Both forms are per-step rows, so a rectangle is never folded, not even one with constant
  // arguments.
  static SigRow const rows[] = {
    drawPadRow<RectOf<FVec2>, FVec2, FVec2, FVec2>({typeVec2, typeVec2, typeVec2}),
    drawPadRow<RectOf<FVec3>, FVec3, FVec3, FVec3>({typeVec3, typeVec3, typeVec3})};
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_solid()
{
  // Stays empty when the cell has no page entry or its page index lies past the end of pageFile;
  // the two checks guard the two lookups in that order.
  std::string page;
  if (ce.cell < ce.sheet->cellPage.size() && ce.sheet->cellPage[ce.cell] < ce.sheet->pageFile.size())
    page = ce.sheet->pageFile[ce.sheet->cellPage[ce.cell]];
  // Copied into the compiled sheet's arena because the element function keeps just a view, and the
  // kernel may read it at every step, long after this function's strings are gone.
  std::string_view dir = st.out.arena.strdupview(myDirname(page));
  // The folder differs from cell to cell, so this operation cannot use a static table like the
  // others: those rows create their element function without any values.
  SolidOf fn{StrView{dir.data(), dir.size()}};
  ValSuite r;
  // A constant file name is folded into one record; otherwise the second pass appends the per-step
  // kernel. A failed result allocation also ends the loop, with the error type in r.
  for (ValScope scope : {ValScope::constant, ValScope::pad}) {
    if (tryDrawForm<SolidOf, StrView>(*this, fn, {typeString}, scope, r)) return r;
  }
  return setInvalidArgs();
}

ValSuite NodeEmitter::emit_axisArrows()
{
  // Without arguments nothing can vary by step or lane, so the folding row alone is enough: one
  // record is placed while compiling.
  static SigRow const rows[] = {drawConstRow<AxisArrowsOf>({})};
  return runSigTable(*this, rows);
}

std::string AstHelp::help_sphere(AstNode *) { return "Usage:\n  sphere(center ∊ vec3, radius ∊ F)"; }
std::string AstHelp::help_disk(AstNode *) { return "Usage:\n  disk(center ∊ vec2|3, radius ∊ F)"; }
std::string AstHelp::help_tube(AstNode *)
{
  return "Usage:\n  tube(p0 ∊ vec2|3, p1 ∊ same, radius=0.05 ∊ F)\n  tube(pts ∊ mat3xN, radius=0.05 ∊ F)";
}
std::string AstHelp::help_rect(AstNode *) { return "Usage:\n  rect(center ∊ vec2|3, xdir ∊ vec2|3, ydir ∊ vec2|3)"; }
std::string AstHelp::help_solid(AstNode *) { return "Usage:\n  solid(filename ∊ string)"; }
std::string AstHelp::help_axisArrows(AstNode *) { return "Usage:\n  axisArrows()"; }
