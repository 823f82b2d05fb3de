// predvis: a matrix shown as sparklines, one per row. The record keeps its own copy of the matrix
// (the run's pad is reused from step to step, and the constant area may move while compiling).
#include <string>

#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/draw_kernels.h"

namespace {

struct PredvisOf {
  // The call site's identity, a byte of the compiled sheet's arena.
  void const *token = nullptr;
  void *operator()(Arena &arena, MatLane const &m) const
  {
    DrawMatView v = copyMat(arena, m);
    auto *r = arena.mk<DrawOpPredvis>();
    r->token = token;
    r->m = v;
    r->hasM = true;
    return r;
  }
};

} // namespace

TypeTag CellTypeAnalyzer::eval_predvis(AstNode *) { return typeDrawOp; }

ValSuite NodeEmitter::emit_predvis()
{
  PredvisOf fn{st.out.arena.alloc(1, 1)};
  ValSuite r;
  for (ValScope scope : {ValScope::constant, ValScope::pad}) {
    if (tryDrawForm<PredvisOf, MatLane>(*this, fn, {typeAnyMat}, scope, r)) return r;
  }
  if (matchArgs({}, false, ValScope::constant)) {
    r = allocResult(typeDrawOp, ValScope::constant);
    if (r.type.isError()) return r;
    auto *rec = st.out.arena.mk<DrawOpPredvis>();
    rec->token = fn.token;
    storeHandle(st.constPtr(r), DrawOpHandle{rec, nullptr});
    return r;
  }
  return setInvalidArgs();
}

std::string AstHelp::help_predvis(AstNode *) { return "Usage:\n  predvis(){options...}\n  predvis(m ∊ mat){options...}\n"; }
