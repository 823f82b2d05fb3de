#include <algorithm>
#include <cmath>
#include <cstdint>

#include "formula/ast_help.h"
#include "ops/indexing.h"
#include "ops/index_kernels.h"
#include "ops/scalar_join.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "runtime/cpu_state.h"
#include "runtime/emit_context.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"

namespace {


// Bytes of a value whose kernel copies a fixed length; 0 for the general matrix kinds.
uint32_t fixedBytes(TypeTag t)
{
  return t.isSizedKind() && !(t == typeVec2 || t == typeVec3 || t == typeVec4 || t == typeMat2 || t == typeMat3 ||
                              t == typeMat4)
           ? 0
           : allocSize(t);
}

// Appends Kernel<bytes>{caps...}, with the copy length fixed where the type allows.
template <template <uint32_t> class Kernel, typename... Caps>
void appendSized(CompileState &st, TypeTag t, Caps const &...caps)
{
  switch (fixedBytes(t)) {
    case 4: st.evalop(Kernel<4>{caps...}); return;
    case 8: st.evalop(Kernel<8>{caps...}); return;
    case 12: st.evalop(Kernel<12>{caps...}); return;
    case 16: st.evalop(Kernel<16>{caps...}); return;
    case 24: st.evalop(Kernel<24>{caps...}); return;
    case 36: st.evalop(Kernel<36>{caps...}); return;
    case 64: st.evalop(Kernel<64>{caps...}); return;
    case 112: st.evalop(Kernel<112>{caps...}); return;
    default: st.evalop(Kernel<0>{caps...}); return;
  }
}

// The undef value of a referenced cell that is undefined.
ValSuite undefVal()
{
  return ValSuite{typeUndef, ValScope::none, {0, 0, 0}, nullptr};
}

// True when the cell is being compiled inside a context made by this hypothetical binding node.
bool insideOwnBinding(CellEmitter const &ce, AstNode const *x)
{
  for (SheetEmitContext const *c = ce.ctx; c; c = c->parent) {
    for (SheetEmitContext::Binding const &b : c->bindings) {
      if (b.cell == ce.cell && b.substr.begin == x->substr.begin && b.substr.end == x->substr.end) return true;
    }
  }
  return false;
}

} // namespace

void evalSpecialArg(NodeEmitter &ne, AstNode *n)
{
  ne.args.push_back(ne.emitChild(n));
  ne.argsEvaluated = true;
}

TypeTag CellTypeAnalyzer::eval_index(AstNode *node)
{
  if (!node || node->nch < 1) return typeUndef;
  TypeTag t = evalPast(node->ch[0]);
  return t.isError() ? typeF : t;
}

ValSuite NodeEmitter::emit_index()
{
  if (!node || node->nch != 2 || !node->ch[0] || !node->ch[1]) return setError("Unsupported time index");
  AstNode *x = node->ch[0];
  span = FormulaSubstr{x->substr.begin, x->substr.end + 1};
  ValSuite idx = emitChild(node->ch[1]);
  if (idx.type.isUndef()) {
    args = {idx};
    argsEvaluated = true;
    return setInvalidArgs();
  }
  std::optional<float> c = st.out.getConstantF(idx);
  bool prevStep = c && isPrevStepIndex(*c, st.out.dt);

  // A plain cell needs only its type and slot: the cell is compiled in its own right. The cells of
  // a hypothetical binding exist only in its context, so they are compiled there now (otherwise
  // nothing would ever store their values), except when this very binding is being compiled
  // already, where compiling again would nest without end.
  // Another cell is compiled first, so that reading the past of a cell that fails to compile fails
  // whatever the cells' order; a cell in progress (the cell itself) is read through its slot.
  BoxedRef ref;
  if (x->t == AstType::cellref) {
    bool inProgress = std::find(st.inProgress.begin(), st.inProgress.end(), x->data.i) != st.inProgress.end();
    ref = ce.resolveName(x, inProgress);
  }
  else if (x->t == AstType::hypobinding) ref = ce.resolveName(x, insideOwnBinding(ce, x));
  if (ref.valid()) {
    ce.usesPast = true;
    if (ref.type.isUndef()) return undefVal();
    if (ref.type.isError()) return errorVal();
    if (prevStep) {
      if (ref.type.isBool()) return setError("bool cellref?");
      ValSuite r = allocResult(ref.type, ValScope::pad);
      // A scalar one step back is a step of a scalar program (ops/scalar_join.h).
      if (ref.type.isF()) kshape::appendScalarRead(st, ScalarRead::prev, IndexCellPrevKernel<4>{r, ref}, r);
      else appendSized<IndexCellPrevKernel>(st, ref.type, r, ref);
      return r;
    }
    args = {idx};
    argsEvaluated = true;
    if (ref.type.isBool()) return setInternalError("cellref to bool");
    if (!matchArgs({typeF}, false, ValScope::pad)) return setError("Unsupported time index");
    ValSuite r = allocResult(ref.type, ValScope::pad);
    if (c && !std::isnan(*c)) {
      appendSized<IndexCellRelKernel>(st, ref.type, r, args[0], ce.cell, ref, true, *c, relTimeStepOffset(*c, st.out.dt));
      return r;
    }
    appendSized<IndexCellRelKernel>(st, ref.type, r, args[0], ce.cell, ref);
    return r;
  }

  if (prevStep) {
    evalSpecialArg(*this, x);
    for (TypeTag want : {typeF, typeCF, typeVec2, typeVec3, typeVec4, typeMat2, typeMat3, typeMat4, typeBeh,
                         typeAnyMat, typeAnyCMat}) {
      if (!matchArgs({want}, false, ValScope::pad)) continue;
      TypeTag t = args[0].type;
      ValSuite r = allocResult(t, ValScope::pad);
      BoxedRef slot = mkValue(t);
      ce.usesPast = true;
      appendSized<IndexExprPrevKernel>(st, t, r, args[0], slot);
      return r;
    }
    return setError("Unsupported time index");
  }
  args = {emitChild(x), idx};
  argsEvaluated = true;
  for (TypeTag want : {typeF, typeCF, typeVec2, typeVec3, typeVec4, typeMat2, typeMat3, typeMat4, typeBeh,
                       typeAnyMat, typeAnyCMat}) {
    if (!matchArgs({want, typeF}, false, ValScope::pad)) continue;
    TypeTag t = args[0].type;
    ValSuite r = allocResult(t, ValScope::pad);
    BoxedRef slot = mkValue(t);
    ce.usesPast = true;
    appendSized<IndexExprRelKernel>(st, t, r, args[0], args[1], slot, ce.cell);
    return r;
  }
  return setError("Unsupported time index");
}

std::string AstHelp::help_index(AstNode *)
{
  return "Usage:\n  value[-dt]\n  value[relative time] -- should be negative to respect causality";
}
