// Stores of computed values into cell values (CellEmitter::setValue) and their gradients.
#include <cstring>

#include "base/log.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "runtime/ref_kernels.h"
#include "values/type_layout.h"

namespace {

// Adds the cell's gradient (Floats floats, or `floats` when 0) into the stored value's gradient.
template <uint32_t Floats>
struct StoreGradKernel {
  ValSuite src;
  BoxedRef dst;
  uint32_t floats;

  template <int N>
  void operator()(CpuState &st, Pad &, Pad &gpad, BatchDef<N>) const
  {
    uint32_t n = Floats ? Floats : floats;
    uint32_t stride = batchStride(src.type);
    int lanes = st.template activeLanes<N>();
    for (int i = 0; i < lanes; i++) {
      CellVals *g = st.gradVals[i];
      if (!g) continue;
      uint8_t *to = gpad.data() + src.ofsFor<N>() + uint32_t(i) * stride;
      uint8_t const *from = g->data() + dst.ofs;
      addFloatBytes(to, from, n);
    }
  }
};

// True when a and b are the same pad value.
bool samePadValue(ValSuite const &a, ValSuite const &b)
{
  return a.type == b.type && a.scope == ValScope::pad && b.scope == ValScope::pad && a.ofs[0] == b.ofs[0] &&
         a.ofs[1] == b.ofs[1] && a.ofs[2] == b.ofs[2];
}

// The forward store. In the compile's code pass it is deferred to the end of the list (StoreCommit).
// Otherwise it is appended; when the value is the result of the record appended just before (a
// reference, or an operation that StoreFusion names), that record is replaced by one that computes
// and stores in one go. Kept in line: every cell's emission ends in it.
template <uint32_t Bytes>
[[gnu::always_inline]] inline void emitStore(CompileState &st, ValSuite const &src, BoxedRef dst, uint32_t cell,
                                             uint32_t bytes)
{
  if (st.deferStores) {
    if (src.isPad()) {
      st.deferStore(src, dst, cell, bytes);
      return;
    }
    // Stored where it stands: an earlier deferred store into the slot must not follow it.
    st.dropStoresInto(dst.ofs);
  }
  LastRefOp const lr = st.lastRef;
  LastFusableOp const &lo = st.lastOp;
  st.lastRef.valid = false;
  st.lastRefPair.valid = false;
  uint64_t const count = st.lists.fwd1.count;
  if (lr.valid && lr.fwdCount == count && samePadValue(lr.r, src) && lr.bytes == bytes && lr.from[0] == notStored &&
      st.lists.popLastFwd()) {
    st.lastOp.valid = false;
    st.evalop(RefStoreKernel<Bytes>{lr.r, lr.src, dst, cell, bytes, batchStride(src.type)});
    return;
  }
  if (lo.valid && lo.fwdCount == count && samePadValue(lo.r, src) && lo.bytes == bytes && st.lists.popLastFwd()) {
    st.lastOp.valid = false;
    lo.appendWithStore(st.lists, lo, dst, cell);
    return;
  }
  st.lastOp.valid = false;
  st.evalop(StoreKernel<Bytes>{src, dst, cell, bytes});
}

template <uint32_t Floats>
void emitStoreGrad(CompileState &st, ValSuite const &src, BoxedRef dst, uint32_t floats)
{
  st.gradop(StoreGradKernel<Floats>{src, dst, floats});
}

} // namespace

void CellEmitter::setValue(BoxedRef dst, ValSuite src)
{
  if (!dst.valid()) {
    SyncLogger() << "CellEmitter::serValue: dst=" << dst;
    return;
  }
  TypeTag srcBefore = src.type;
  if (!convArg(dst.type, ValScope::pad, src)) {
    setError("Assign " + typeName(dst.type) + " = " + typeName(srcBefore) + " failed", nullptr);
    return;
  }
  if (src.type.kind() != dst.type.kind()) {
    setError("Assign " + typeName(dst.type) + " = " + typeName(src.type) + " failed", nullptr);
    return;
  }
  TypeTag t = dst.type;
  if (t.isBool()) {
    setError("Assign " + typeName(dst.type) + " = " + typeName(src.type) + ": unexpected bool", nullptr);
    return;
  }
  if (t.isUndef()) return;
  switch (t.kind()) {
    case TK_F:
      emitStore<4>(st, src, dst, cell, 4);
      emitStoreGrad<1>(st, src, dst, 1);
      return;
    case TK_CF:
      emitStore<8>(st, src, dst, cell, 8);
      emitStoreGrad<2>(st, src, dst, 2);
      return;
    case TK_mat: {
      if (t == typeVec2 && src.type == typeVec2) {
        emitStore<8>(st, src, dst, cell, 8);
        emitStoreGrad<2>(st, src, dst, 2);
      }
      else if (t == typeVec3 && src.type == typeVec3) {
        emitStore<12>(st, src, dst, cell, 12);
        emitStoreGrad<3>(st, src, dst, 3);
      }
      else if ((t == typeVec4 && src.type == typeVec4) || (t == typeMat2 && src.type == typeMat2)) {
        emitStore<16>(st, src, dst, cell, 16);
        emitStoreGrad<4>(st, src, dst, 4);
      }
      else if (t == typeMat3 && src.type == typeMat3) {
        emitStore<36>(st, src, dst, cell, 36);
        emitStoreGrad<9>(st, src, dst, 9);
      }
      else if (t == typeMat4 && src.type == typeMat4) {
        emitStore<64>(st, src, dst, cell, 64);
        emitStoreGrad<16>(st, src, dst, 16);
      }
      else {
        emitStore<0>(st, src, dst, cell, 4 * t.nElem());
        emitStoreGrad<0>(st, src, dst, src.type.nElem());
      }
      return;
    }
    case TK_cmat:
      emitStore<0>(st, src, dst, cell, 8 * t.nElem());
      emitStoreGrad<0>(st, src, dst, 2 * src.type.nElem());
      return;
    case TK_smat: emitStore<0>(st, src, dst, cell, 16 * t.nElem()); return;
    case TK_string:
    case TK_DrawOp:
    case TK_SymbolSet: emitStore<16>(st, src, dst, cell, 16); return;
    case TK_Check:
    case TK_Assoc: emitStore<8>(st, src, dst, cell, 8); return;
    case TK_Beh:
    case TK_Api: emitStore<24>(st, src, dst, cell, 24); return;
    case TK_VideoFrame: emitStore<112>(st, src, dst, cell, 112); return;
    default: return;
  }
}
