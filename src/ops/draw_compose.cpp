// Inner nodes of the drawing tree: transform, colorize and sweep wrap a content handle.
#include <string>
#include <vector>

#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/draw_kernels.h"
#include "ops/mul_transform.h"

namespace {

// Only the op pointer of the returned handle is passed on, because DrawElem wraps it in a new
// handle whose second member is null.
struct TransformOf {
  void *operator()(Arena &arena, FMat4 const &m, DrawOpHandle const &content) const
  {
    return transformDrawing(arena, m.v, content).op;
  }
};

// The matrix is copied into the record, while the content is kept as a handle to a record made
// earlier, so that one must stay alive as long as this one.
struct ColorizeM {
  void *operator()(Arena &arena, FMat4 const &m, DrawOpHandle const &content) const
  {
    auto *r = arena.mk<DrawOpColorize>();
    memcpy(r->m, m.v, sizeof r->m);
    r->content = content;
    return r;
  }
};

// White becomes v: the diagonal matrix of v.
struct ColorizeV {
  void *operator()(Arena &arena, FVec4 const &v, DrawOpHandle const &content) const
  {
    auto *r = arena.mk<DrawOpColorize>();
    // Steps of 5 reach entries 0, 5, 10 and 15, the diagonal of a 4x4 matrix. With v = (1, 0.5, 0,
    // 1), white (1, 1, 1, 1) maps to exactly v. The other entries are not written here and keep
    // what mk gave them.
    for (int k = 0; k < 4; k++) r->m[k * 5] = v[k];
    r->content = content;
    return r;
  }
};

// The range is read per lane, so lanes of one batch can hold sweeps of different ranges.
struct SweepOf {
  void *operator()(Arena &arena, float const &range, DrawOpHandle const &content) const
  {
    auto *r = arena.mk<DrawOpSweep>();
    r->range = range;
    r->content = content;
    return r;
  }
};

} // namespace

TypeTag CellTypeAnalyzer::eval_transform(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_colorize(AstNode *) { return typeDrawOp; }
TypeTag CellTypeAnalyzer::eval_sweep(AstNode *) { return typeDrawOp; }

ValSuite NodeEmitter::emit_transform()
{
  static auto const rows = drawRows<TransformOf, FMat4, DrawOpHandle>({typeMat4, typeDrawOp});
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_colorize()
{
  // The first argument's type picks the form, a 4x4 matrix or a 4-element vector. Within each form
  // the folding row precedes the per-step row, so constant arguments are tried first.
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> r;
    for (SigRow const &x : drawRows<ColorizeM, FMat4, DrawOpHandle>({typeMat4, typeDrawOp})) r.push_back(x);
    for (SigRow const &x : drawRows<ColorizeV, FVec4, DrawOpHandle>({typeVec4, typeDrawOp})) r.push_back(x);
    return r;
  }();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_sweep()
{
  static auto const rows = drawRows<SweepOf, float, DrawOpHandle>({typeF, typeDrawOp});
  return runSigTable(*this, rows);
}

std::string AstHelp::help_transform(AstNode *) { return "Usage:\n  transform(m ∊ mat4, content ∊ DrawOp)"; }
std::string AstHelp::help_colorize(AstNode *)
{
  return "Usage:\n  colorize(v ∊ vec4, content ∊ DrawOp) -- transform white to v\n"
         "  colorize(m ∊ mat4, content ∊ DrawOp) -- linear color transform by m";
}
std::string AstHelp::help_sweep(AstNode *) { return "Usage:\n  sweep(range ∊ F, content ∊ DrawOp)"; }
