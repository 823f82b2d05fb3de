/*
 * Compiles a reference to another cell into a copy of that cell's value into a pad value of its
 * own. Type analysis visits the target cell through doCell and takes over its type; emission
 * resolves the name, allocates the result and picks a copy kernel by the value's byte size. Types
 * made of real or complex floats also get a gradient kernel that leads back to the referenced
 * cell.
 */
#include "ops/cellref.h"

#include <complex>
#include <cstring>

#include "formula/ast_help.h"
#include "compiler/cell_emitter.h"
#include "runtime/cell_vals.h"
#include "compiler/compile_state.h"
#include "runtime/cpu_state.h"
#include "runtime/emit_context.h"
#include "compiler/lane_kernels.h"
#include "compiler/node_emitter.h"
#include "runtime/ref_kernels.h"
#include "compiler/type_analyzer.h"
#include "values/type_layout.h"

namespace {

// Bytes and Floats fix the sizes at compile time; 0 for Bytes leaves the size to the run-time
// arguments. Floats is also 0 for types that are called with grad false.
template <uint32_t Bytes, uint32_t Floats>
void emitRef(CompileState &st, ValSuite const &r, BoxedRef src, uint32_t bytes, uint32_t floats, bool grad)
{
  uint32_t stride = batchStride(r.type);
  RefKernel<Bytes> k{r, src, bytes, stride};
  // Reading the pending value from the pad needs the same cell, byte count and stride, since the
  // copy walks the source with its own layout. Otherwise the store is emitted ahead of the copy,
  // so that the copy finds this step's value in the cell.
  if (DeferredStore const *s = st.deferStores ? st.pendingStore(src) : nullptr) {
    // The value stored this step is still in the pad; a store of another shape is made here instead.
    if (s->bytes == bytes && s->stride == stride && s->cell == src.cell) k.from = {s->from[0], s->from[1], s->from[2]};
    else st.lists.evalop(StoreNowKernel{*s});
  }
  if constexpr (Bytes == 4) {
    if (r.type.isF()) {
      st.appendScalarRef(k);
      if (grad) st.gradop(RefGradKernel<Floats>{r, src, floats, stride});
      return;
    }
  }
  st.evalop(k);
  // Noted after evalop, so the list count is read with this copy already emitted. A plain float
  // has returned above and doesn't get here.
  st.lastRef = LastRefOp{r, src, bytes, st.lists.fwd1.count, true, k.from};
  if (grad) st.gradop(RefGradKernel<Floats>{r, src, floats, stride});
}

} // namespace

TypeTag CellTypeAnalyzer::eval_cellref(AstNode *node)
{
  uint32_t target = node->data.i;
  // A cell that refers to itself is taken as a float without calling doCell, which would go back
  // into the cell being analysed.
  if (target == cell) return typeF;
  if (target == BoxedRef::none) return setError("Reference error", node);
  BoxedRef r = st.doCell(target, ctx, true);
  if (!r.valid()) return setError();
  return r.type;
}

TypeTag CellTypeAnalyzer::eval_hypobinding(AstNode *node)
{
  if (node->nch < 1) return typeUndef;
  return eval(node->ch[0]);
}

ValSuite NodeEmitter::emit_cellref()
{
  ce.refersToCell = true;
  BoxedRef src = ce.resolveName(node, false);
  if (!src.valid()) return setError("Reference error");
  TypeTag t = src.type;
  switch (t.kind()) {
    case TK_undef: return ValSuite{typeUndef, ValScope::none, {0, 0, 0}, nullptr};
    case TK_error: return ValSuite{typeError, ValScope::none, {0, 0, 0}, nullptr};
    case TK_bool: return setInternalError("cellref to bool");
    default: break;
  }
  // The byte counts below come from the dimensions, so an unsized type can't be copied.
  if (!t.isComplete()) return setInternalError("cellref to unsized " + typeName(t));
  ValSuite r = allocResult(t, ValScope::pad);
  if (r.type.isError()) return r;
  switch (t.kind()) {
    case TK_F: emitRef<4, 1>(st, r, src, 4, 1, true); break;
    case TK_CF: emitRef<8, 2>(st, r, src, 8, 2, true); break;
    case TK_mat:
      if (t == typeVec2) emitRef<8, 2>(st, r, src, 8, 2, true);
      else if (t == typeVec3) emitRef<12, 3>(st, r, src, 12, 3, true);
      else if (t == typeVec4 || t == typeMat2) emitRef<16, 4>(st, r, src, 16, 4, true);
      else if (t == typeMat3) emitRef<36, 9>(st, r, src, 36, 9, true);
      else if (t == typeMat4) emitRef<64, 16>(st, r, src, 64, 16, true);
      else emitRef<0, 0>(st, r, src, 4 * t.nElem(), t.nElem(), true);
      break;
    // Two floats per complex element: a 2 by 2 matrix copies 32 bytes and has 8 gradient floats.
    case TK_cmat: emitRef<0, 0>(st, r, src, 8 * t.nElem(), 2 * t.nElem(), true); break;
    case TK_smat: emitRef<0, 0>(st, r, src, 16 * t.nElem(), 0, false); break;
    case TK_string:
    case TK_DrawOp:
    case TK_SymbolSet: emitRef<16, 0>(st, r, src, 16, 0, false); break;
    case TK_Check:
    case TK_Assoc: emitRef<8, 0>(st, r, src, 8, 0, false); break;
    case TK_Beh:
    case TK_Api: emitRef<24, 0>(st, r, src, 24, 0, false); break;
    case TK_VideoFrame: emitRef<112, 0>(st, r, src, 112, 0, false); break;
    default: break;
  }
  return r;
}

ValSuite NodeEmitter::emit_hypobinding()
{
  return emit_cellref();
}

std::string AstHelp::help_cellref(AstNode *)
{
  return "Usage:";
}

std::string AstHelp::help_hypobinding(AstNode *)
{
  return "Usage:\n  cellname";
}
