// Conversions of compiled values to a wanted type and scope (CellEmitter::convArg).
#include <complex>
#include <cstring>

#include "base/log.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "compiler/lane_kernels.h"
#include "values/value_layouts.h"

namespace {

// Per-lane conversions, shared by the kernels and the folds.
struct BoolToF {
  float operator()(bool b) const { return b ? 1.0f : 0.0f; }
};
// The threshold is inclusive: 0.5 gives true and 0.49 gives false. NaN gives false too, because a
// comparison with it fails. The 1 and 0 that BoolToF makes convert back to the bools they came
// from.
struct FToBool {
  bool operator()(float x) const { return x >= 0.5f; }
};
struct FToCF {
  std::complex<float> operator()(float x) const { return {x, 0.0f}; }
};
// The value is a pointer, and the first four bytes behind it are the status; a status of 1 alone
// is true. The null test must come before the read.
struct CheckToBool {
  bool operator()(CheckPtrBytes const &c) const
  {
    if (!c.p) return false;
    uint32_t status;
    memcpy(&status, c.p, 4);
    return status == 1;
  }
};
// False takes both fields: a set whose first is 0 is still true while more is not null.
struct SymbolSetToBool {
  bool operator()(SymbolSetBytes const &s) const { return s.first != 0 || s.more != nullptr; }
};
// A status of 0 is true here, so zeroed bytes convert to true, the opposite of a null pointer in
// CheckToBool.
struct BehToBool {
  bool operator()(BehBytes const &b) const { return b.status == 0 || b.status == 2; }
};
// Writes through out, since the element count is known only at run time. The loop is bounded by
// out alone, so in must hold at least as many elements; convArg picks this conversion only for
// equal rows and columns.
struct MatToCMat {
  void operator()(CMatLane &out, MatLane const &in) const
  {
    for (uint32_t i = 0; i < out.size(); i++) out[i] = std::complex<float>(in[i], 0.0f);
  }
};

// A constant's value converted by Elem into a pad value, lanes by policy P.
template <LanePolicy P, typename Elem, typename R, typename A>
struct ConstToPad {
  ValSuite r;
  ValSuite src;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    // Loaded and converted once per call, as a constant has one copy for all lanes. The address is
    // taken when the kernel runs, so constData may still grow after the record is made.
    R v = Elem{}(LaneIO<A>::load(st.compiled->constData.data() + src.ofs[0], src.type));
    // With N = 8 and 3 active lanes, every writes all 8, activeOnly writes lanes 0 to 2 and leaves
    // the rest, and activeZero writes lanes 0 to 2 and zeroes 3 to 7.
    int n = P == LanePolicy::every ? N : st.template activeLanes<N>();
    for (int i = 0; i < n; i++) LaneIO<R>::store(laneAddr<N, R>(pad, r, i), r.type, v);
    if constexpr (P == LanePolicy::activeZero) {
      for (int i = n; i < N; i++) zeroLaneValue(laneAddr<N, R>(pad, r, i), r.type);
    }
  }
};

// The bytes of a constant copied into the pad, lanes by policy P.
template <LanePolicy P>
struct ConstCopy {
  ValSuite r;
  ValSuite src;
  // Bytes written in each lane, which may be fewer than the stride between lanes.
  uint32_t bytes;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    uint8_t const *s = st.compiled->constData.data() + src.ofs[0];
    uint32_t stride = batchStride(r.type);
    int n = P == LanePolicy::every ? N : st.template activeLanes<N>();
    // With a stride of 32 and 24 bytes, lane 2 starts at 64 and is written up to 87; bytes 88 to
    // 95 keep what they held.
    for (int i = 0; i < n; i++) memcpy(pad.data() + r.ofsFor<N>() + uint32_t(i) * stride, s, bytes);
  }
};

// For constants that already have the wanted type and only change scope: they can go through
// ConstToPad like the real conversions.
template <typename Elem>
struct Identity {
  template <typename T>
  T operator()(T const &v) const
  {
    return v;
  }
};

// Appends a pad-to-pad conversion.
template <LanePolicy P, typename Elem, typename R, typename A>
void padConv(CompileState &st, ValSuite const &r, ValSuite const &src)
{
  emitMap<P, R, A>(st, Elem{}, r, &src);
}

// Appends a constant-to-pad conversion. One that fills every lane depends on the constant alone and
// its slot is written by no other record, so it is placed once per pad; one that follows the active
// lanes runs every step.
template <LanePolicy P, typename Elem, typename R, typename A>
void constConv(CompileState &st, ValSuite const &r, ValSuite const &src)
{
  if constexpr (P == LanePolicy::every) st.initop(ConstToPad<P, Elem, R, A>{r, src});
  else st.evalop(ConstToPad<P, Elem, R, A>{r, src});
}

} // namespace

// Chooses a rule from the two types and scopes, allocates the result, then appends a record or
// folds. On failure value is left as it was. Constants can move to the pad, but a pad value never
// becomes a constant, since the constant branch requires a constant source.
bool CellEmitter::convArg(TypeTag want, ValScope scope, ValSuite &value)
{
  if (want.isError()) return false;
  TypeTag have = value.type;
  // A wanted row or column count of 0 means any size and is taken from the value: 0 by 1 against a
  // 3 by 1 value becomes 3 by 1. This must precede the comparisons and the allocation, which need
  // the full shape. A count that was given stays, so a real mismatch still shows.
  if (want.kind() == have.kind() && have.isSizedKind()) {
    want = TypeTag(want.kind(), want.rows() ? want.rows() : have.rows(), want.cols() ? want.cols() : have.cols());
  }
  // Nothing to do: the value keeps its slot and no record is appended. The rules below therefore
  // have no case for a pad value that already fits.
  if (have.match(want) && value.scope == scope) return true;

  bool fromPad = value.scope == ValScope::pad;
  bool fromConst = value.scope == ValScope::constant;
  bool same = have == want;
  // Which rule applies, decided before allocating so that failures can be told apart below.
  enum Rule {
    none,
    fromConstF,
    boolPadToF,
    boolConstToF,
    boolConstToFConst,
    fromConstCF,
    fPadToCF,
    fConstToCF,
    fConstToCFConst,
    fConstToBoolConst,
    fPadToBool,
    fConstToBool,
    checkPadToBool,
    symPadToBool,
    symConstToBool,
    symConstToBoolConst,
    behPadToBool,
    boolConstToBool,
    matPadToCMat,
    constCopy,
  } rule = none;

  if (scope == ValScope::pad) {
    switch (want.kind()) {
      case TK_F:
        if (have.isF() && fromConst) rule = fromConstF;
        else if (have.isBool() && fromPad) rule = boolPadToF;
        else if (have.isBool() && fromConst) rule = boolConstToF;
        break;
      case TK_CF:
        if (have.isCF() && fromConst) rule = fromConstCF;
        else if (have.isF() && fromPad) rule = fPadToCF;
        else if (have.isF() && fromConst) rule = fConstToCF;
        break;
      case TK_bool:
        if (have.isF() && fromPad) rule = fPadToBool;
        else if (have.isF() && fromConst) rule = fConstToBool;
        else if (have.isCheck() && fromPad) rule = checkPadToBool;
        else if (have.isSymbolSet() && fromPad) rule = symPadToBool;
        else if (have.isSymbolSet() && fromConst) rule = symConstToBool;
        else if (have.isBeh() && fromPad) rule = behPadToBool;
        else if (have.isBool() && fromConst) rule = boolConstToBool;
        break;
      case TK_cmat:
        // Elements are converted one for one, so both dimensions must agree, not just the element
        // count.
        if (have.isMat() && fromPad && have.rows() == want.rows() && have.cols() == want.cols()) rule = matPadToCMat;
        else if (same && fromConst) rule = constCopy;
        break;
      case TK_mat:
      case TK_smat:
      case TK_string:
      case TK_SymbolSet:
      case TK_Api:
      case TK_Assoc:
      case TK_Beh:
      case TK_DrawOp:
      case TK_VideoFrame:
        // These kinds convert from no other kind; a constant of the same type is copied byte for
        // byte. A wanted kind without a case, such as Check, keeps rule none and fails.
        if (same && fromConst) rule = constCopy;
        break;
      default: break;
    }
  }
  else if (scope == ValScope::constant && fromConst) {
    // Only scalars and symbol sets convert between constants, and the result is computed now by
    // the same functors the kernels use.
    if (want.isBool() && have.isF()) rule = fConstToBoolConst;
    else if (want.isF() && have.isBool()) rule = boolConstToFConst;
    else if (want.isCF() && have.isF()) rule = fConstToCFConst;
    else if (want.isBool() && have.isSymbolSet()) rule = symConstToBoolConst;
  }

  // Allocated even without a rule, so one test covers both a missing rule and an allocation that
  // came back with the error type.
  ValSuite r = allocVal(want, scope);
  if (rule == none || r.type.isError()) {
    SyncLogger() << "matchArgs: Failed to convert " << typeName(have) << "." << scopeName(value.scope) << " to "
                 << typeName(want) << "." << scopeName(scope);
    return false;
  }

  // An alias of value, which is why value may be overwritten only after the switch.
  ValSuite const &src = value;
  switch (rule) {
    case fromConstF: constConv<LanePolicy::every, Identity<float>, float, float>(st, r, src); break;
    case boolPadToF: padConv<LanePolicy::every, BoolToF, float, bool>(st, r, src); break;
    case boolConstToF: constConv<LanePolicy::activeOnly, BoolToF, float, bool>(st, r, src); break;
    case boolConstToFConst: foldElem<BoolToF, float, bool>(st, BoolToF{}, r, &src); break;
    case fromConstCF:
      constConv<LanePolicy::every, Identity<std::complex<float>>, std::complex<float>, std::complex<float>>(st, r,
                                                                                                            src);
      break;
    case fPadToCF: padConv<LanePolicy::every, FToCF, std::complex<float>, float>(st, r, src); break;
    case fConstToCF: constConv<LanePolicy::every, FToCF, std::complex<float>, float>(st, r, src); break;
    case fConstToCFConst: foldElem<FToCF, std::complex<float>, float>(st, FToCF{}, r, &src); break;
    case fConstToBoolConst: foldElem<FToBool, bool, float>(st, FToBool{}, r, &src); break;
    case fPadToBool: padConv<LanePolicy::every, FToBool, bool, float>(st, r, src); break;
    case fConstToBool: constConv<LanePolicy::every, FToBool, bool, float>(st, r, src); break;
    case checkPadToBool: padConv<LanePolicy::activeZero, CheckToBool, bool, CheckPtrBytes>(st, r, src); break;
    case symPadToBool: padConv<LanePolicy::activeZero, SymbolSetToBool, bool, SymbolSetBytes>(st, r, src); break;
    case symConstToBool: constConv<LanePolicy::every, SymbolSetToBool, bool, SymbolSetBytes>(st, r, src); break;
    case symConstToBoolConst:
      foldElem<SymbolSetToBool, bool, SymbolSetBytes>(st, SymbolSetToBool{}, r, &src);
      break;
    case behPadToBool: padConv<LanePolicy::activeZero, BehToBool, bool, BehBytes>(st, r, src); break;
    case boolConstToBool: constConv<LanePolicy::activeOnly, Identity<bool>, bool, bool>(st, r, src); break;
    case matPadToCMat: padConv<LanePolicy::activeZero, MatToCMat, CMatLane, MatLane>(st, r, src); break;
    // want has its missing sizes filled in by now, so allocSize gives the bytes of the actual
    // shape.
    case constCopy: st.evalop(ConstCopy<LanePolicy::activeOnly>{r, src, allocSize(want)}); break;
    // Already returned above; listed so that the switch names each rule.
    case none: break;
  }
  value = r;
  return true;
}
