#include "ops/cellref.h"

#include <complex>
#include <cstring>

#include "formula/ast_help.h"
#include "runtime/cell_emitter.h"
#include "runtime/cell_vals.h"
#include "runtime/compiled_sheet.h"
#include "runtime/cpu_state.h"
#include "runtime/emit_context.h"
#include "runtime/lane_kernels.h"
#include "runtime/node_emitter.h"
#include "runtime/type_analyzer.h"
#include "runtime/type_layout.h"

namespace {

// Copies Bytes (or `bytes` when 0) of the referenced cell's value per active lane; zero values elsewhere.
template <uint32_t Bytes>
struct RefKernel {
  ValSuite r;
  BoxedRef src;
  uint32_t bytes;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    uint32_t n = Bytes ? Bytes : bytes;
    uint32_t stride = batchStride(r.type);
    uint8_t *out = pad.data() + r.ofsFor<N>();
    int lanes = st.template activeLanes<N>();
    for (int i = 0; i < N; i++) {
      uint8_t *dst = out + uint32_t(i) * stride;
      CellVals const *cv = i < lanes ? st.cur[i] : nullptr;
      if (cv && uint64_t(src.ofs) + n <= cv->bufSize) {
        memcpy(dst, cv->data() + src.ofs, n);
        continue;
      }
      if (cv) cv->reportOverflow(src);
      memset(dst, 0, n);
      if (r.type.isBeh()) {
        uint32_t fail = 1;
        memcpy(dst, &fail, 4);
      }
    }
  }
};

// Adds the reference's gradient (Floats floats, or `floats` when 0) into the cell's gradient slot.
template <uint32_t Floats>
struct RefGradKernel {
  ValSuite r;
  BoxedRef src;
  uint32_t floats;

  template <int N>
  void operator()(CpuState &st, Pad &, Pad &gpad, BatchDef<N>) const
  {
    uint32_t n = Floats ? Floats : floats;
    uint32_t stride = batchStride(r.type);
    uint8_t const *in = gpad.data() + r.ofsFor<N>();
    if constexpr (N == 8 && (Floats == 1 || Floats == 2)) {
      if (Floats == 1) {
        float g[8];
        for (int i = 0; i < 8; i++) memcpy(&g[i], in + uint32_t(i) * stride, 4);
        st.incrgrad_F_simd(src, g, BatchDef<8>{});
      }
      else {
        std::complex<float> g[8];
        for (int i = 0; i < 8; i++) g[i] = LaneIO<std::complex<float>>::load(in + uint32_t(i) * stride, r.type);
        st.incrgrad_CF_simd(src, g, BatchDef<8>{});
      }
      return;
    }
    int lanes = st.template activeLanes<N>();
    for (int i = 0; i < lanes; i++) {
      CellVals *g = st.gradVals[i];
      if (!g) continue;
      if (uint64_t(src.ofs) + 4ull * n > g->bufSize) {
        g->reportOverflow(src);
        continue;
      }
      uint8_t *to = g->data() + src.ofs;
      uint8_t const *from = in + uint32_t(i) * stride;
      for (uint32_t k = 0; k < n; k++) {
        float a, b;
        memcpy(&a, to + 4 * k, 4);
        memcpy(&b, from + 4 * k, 4);
        a += b;
        memcpy(to + 4 * k, &a, 4);
      }
    }
  }
};

template <uint32_t Bytes, uint32_t Floats>
void emitRef(CompiledSheet &cs, ValSuite const &r, BoxedRef src, uint32_t bytes, uint32_t floats, bool grad)
{
  cs.evalop(RefKernel<Bytes>{r, src, bytes});
  if (grad) cs.gradop(RefGradKernel<Floats>{r, src, floats});
}

} // namespace

TypeTag CellTypeAnalyzer::eval_cellref(AstNode *node)
{
  uint32_t target = node->data.i;
  if (target == cell) return typeF;
  if (target == BoxedRef::none) return setError("Reference error", node);
  BoxedRef r = compiled->doCell(target, ctx, true);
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
  if (!t.isComplete()) return setInternalError("cellref to unsized " + typeName(t));
  ValSuite r = allocResult(t, ValScope::pad);
  if (r.type.isError()) return r;
  switch (t.kind()) {
    case TK_F: emitRef<4, 1>(*cs, r, src, 4, 1, true); break;
    case TK_CF: emitRef<8, 2>(*cs, r, src, 8, 2, true); break;
    case TK_mat:
      if (t == typeVec2) emitRef<8, 2>(*cs, r, src, 8, 2, true);
      else if (t == typeVec3) emitRef<12, 3>(*cs, r, src, 12, 3, true);
      else if (t == typeVec4 || t == typeMat2) emitRef<16, 4>(*cs, r, src, 16, 4, true);
      else if (t == typeMat3) emitRef<36, 9>(*cs, r, src, 36, 9, true);
      else if (t == typeMat4) emitRef<64, 16>(*cs, r, src, 64, 16, true);
      else emitRef<0, 0>(*cs, r, src, 4 * t.nElem(), t.nElem(), true);
      break;
    case TK_cmat: emitRef<0, 0>(*cs, r, src, 8 * t.nElem(), 2 * t.nElem(), true); break;
    case TK_smat: emitRef<0, 0>(*cs, r, src, 16 * t.nElem(), 0, false); break;
    case TK_string:
    case TK_DrawOp:
    case TK_SymbolSet: emitRef<16, 0>(*cs, r, src, 16, 0, false); break;
    case TK_Check:
    case TK_Assoc: emitRef<8, 0>(*cs, r, src, 8, 0, false); break;
    case TK_Beh:
    case TK_Api: emitRef<24, 0>(*cs, r, src, 24, 0, false); break;
    case TK_VideoFrame: emitRef<112, 0>(*cs, r, src, 112, 0, false); break;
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
