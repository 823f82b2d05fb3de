// == and != over every kind of value, and the element-wise comparisons .== .!= .>= .> .<= .<.
#include <complex>
#include <string>
#include <vector>

#include "compiler/node_emitter.h"
#include "compiler/sig_table.h"
#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/kernel_shapes.h"
#include "ops/logic_kernels.h"

using namespace logic;
using V2 = FMat<2, 1>;
using V3 = FMat<3, 1>;
using V4 = FMat<4, 1>;
using M2 = FMat<2, 2>;
using M3 = FMat<3, 3>;
using M4 = FMat<4, 4>;

namespace {

// Element equality; NaN is unequal to everything.
struct EqOf {
  bool operator()(float a, float b) const { return a == b; }
  // Both parts must match, so a NaN in either part makes the numbers unequal.
  bool operator()(Cf a, Cf b) const { return a.real() == b.real() && a.imag() == b.imag(); }
  template <int R, int C>
  bool operator()(FMat<R, C> const &a, FMat<R, C> const &b) const
  {
    for (int k = 0; k < R * C; k++) {
      if (!(a[k] == b[k])) return false;
    }
    return true;
  }
  // Needs operands of one shape: the loop runs to a.size() and reads b at the same index. EqAny
  // and NeqAny compare the shapes first for that reason. The constraint keeps this template away
  // from types that have their own overload.
  template <typename M>
  bool operator()(M const &a, M const &b) const
    requires(std::is_same_v<M, MatLane> || std::is_same_v<M, CMatLane>)
  {
    for (uint32_t k = 0; k < a.size(); k++) {
      if (!((*this)(a[k], b[k]))) return false;
    }
    return true;
  }
  bool operator()(StrView const &a, StrView const &b) const { return sameBytes(a, b); }
};

template <typename M>
bool sameShape(M const &a, M const &b)
{
  // Comparing element counts would not do: 2x3 and 3x2 both hold six elements.
  return a.rows == b.rows && a.cols == b.cols;
}

// == of any-size operands: shapes that differ are unequal.
struct EqAny {
  template <typename M>
  bool operator()(M const &a, M const &b) const
  {
    // The && is a guard as well: with different shapes the element loop is not entered, so it
    // cannot read past the smaller operand.
    return sameShape(a, b) && EqOf{}(a, b);
  }
};
// != of any-size operands: shapes that differ are different values, so true.
struct NeqAny {
  template <typename M>
  bool operator()(M const &a, M const &b) const
  {
    // The || guards the element loop in the same way as in EqAny.
    return !sameShape(a, b) || !EqOf{}(a, b);
  }
};
// For operands whose size is fixed by their type, and for strings, so no shape test comes first.
struct Eq {
  template <typename T>
  bool operator()(T const &a, T const &b) const
  {
    return EqOf{}(a, b);
  }
};
// Negates the whole equality, so one differing element is enough: (1, 2) != (1, 3) is true. It
// also makes NaN != NaN true.
struct Neq {
  template <typename T>
  bool operator()(T const &a, T const &b) const
  {
    return !EqOf{}(a, b);
  }
};
// Comparing sets needs an arena, which comes from the lane context. Sets are therefore emitted
// through emitState, apart from the table in emitEquality, whose functions take just the two
// values.
struct SetEq {
  bool operator()(LaneCtx const &cx, SymbolSet a, SymbolSet b) const { return op_eq(cx.arena(), a, b); }
};
struct SetNeq {
  bool operator()(LaneCtx const &cx, SymbolSet a, SymbolSet b) const { return !op_eq(cx.arena(), a, b); }
};

// Computes the result while compiling. Each operand is loaded with its own type tag, and the
// answer is stored as a single byte, 0 or 1.
template <typename T, typename Fn>
void foldBool(CompileState &st, ValSuite const &r, ValSuite const *a, Fn fn)
{
  bool v = fn(LaneIO<T>::load(st.constPtr(a[0]), a[0].type), LaneIO<T>::load(st.constPtr(a[1]), a[1].type));
  *st.constPtr(r) = v ? 1 : 0;
}

// Serves both == and !=, with Neg choosing the functions, so the two operators accept the same
// operand types.
template <bool Neg>
ValSuite emitEquality(NodeEmitter &ne)
{
  using Fix = std::conditional_t<Neg, Neq, Eq>;
  using Any = std::conditional_t<Neg, NeqAny, EqAny>;
  // One operand type with its two ways to a result: fold computes it from constants at once, fwd
  // appends a kernel that runs per step.
  struct Sig {
    TypeTag t;
    void (*fold)(CompileState &, ValSuite const &, ValSuite const *);
    void (*fwd)(CompileState &, ValSuite const &, ValSuite const *);
  };
// The lambdas capture nothing, so they convert to the plain function pointers in Sig; FN is a type
// and is constructed inside them.
#define LOGIC_EQ_SIG(TYPE, T, FN, POLICY)                                                                   \
  Sig{TYPE, [](CompileState &st, ValSuite const &r, ValSuite const *a) { foldBool<T>(st, r, a, FN{}); }, \
      [](CompileState &st, ValSuite const &r, ValSuite const *a) { emitMap<POLICY, bool, T, T>(st, FN{}, r, a); }}
  // Order matters: the fixed sizes stand before typeAnyMat, so a vec3 pair gets the fixed
  // three-element comparison and not the any-size one with its shape test.
  static Sig const sigs[] = {
      LOGIC_EQ_SIG(typeF, float, Fix, LanePolicy::every),
      LOGIC_EQ_SIG(typeCF, Cf, Fix, LanePolicy::activeZero),
      LOGIC_EQ_SIG(typeVec2, V2, Fix, LanePolicy::activeZero),
      LOGIC_EQ_SIG(typeVec3, V3, Fix, LanePolicy::activeZero),
      LOGIC_EQ_SIG(typeVec4, V4, Fix, LanePolicy::activeZero),
      LOGIC_EQ_SIG(typeMat2, M2, Fix, LanePolicy::activeZero),
      LOGIC_EQ_SIG(typeMat3, M3, Fix, LanePolicy::activeZero),
      LOGIC_EQ_SIG(typeMat4, M4, Fix, LanePolicy::activeZero),
      LOGIC_EQ_SIG(typeAnyMat, MatLane, Any, LanePolicy::activeZero),
      LOGIC_EQ_SIG(typeAnyCMat, CMatLane, Any, LanePolicy::activeZero),
      LOGIC_EQ_SIG(typeString, StrView, Fix, LanePolicy::activeZero),
  };
#undef LOGIC_EQ_SIG
  for (Sig const &s : sigs) {
    // The constant form is tried before the per-step form of the same row, so two constants give a
    // constant and no op is added.
    if (ne.matchArgs({s.t, s.t}, false, ValScope::constant)) {
      ValSuite r = ne.allocResult(typeBool, ValScope::constant);
      s.fold(ne.st, r, ne.args.data());
      return r;
    }
    if (ne.matchArgs({s.t, s.t}, false, ValScope::pad)) {
      ValSuite r = ne.allocResult(typeBool, ValScope::pad);
      s.fwd(ne.st, r, ne.args.data());
      return r;
    }
  }
  using SetFn = std::conditional_t<Neg, SetNeq, SetEq>;
  if (ne.matchArgs({typeSymbolSet, typeSymbolSet}, false, ValScope::constant)) {
    ValSuite r = ne.allocResult(typeBool, ValScope::constant);
    SymbolSet a = LaneIO<SymbolSet>::load(ne.st.constPtr(ne.args[0]), typeSymbolSet);
    SymbolSet b = LaneIO<SymbolSet>::load(ne.st.constPtr(ne.args[1]), typeSymbolSet);
    // No lane context exists while compiling, so the arena of the compiled output takes the place
    // of cx.arena().
    bool eq = op_eq(&ne.st.out.arena, a, b);
    *ne.st.constPtr(r) = (Neg ? !eq : eq) ? 1 : 0;
    return r;
  }
  if (ne.matchArgs({typeSymbolSet, typeSymbolSet}, false, ValScope::pad)) {
    ValSuite r = ne.allocResult(typeBool, ValScope::pad);
    emitState<bool, SymbolSet, SymbolSet>(ne.st, SetFn{}, r, ne.args.data());
    return r;
  }
  return ne.setInvalidArgs();
}

} // namespace

TypeTag CellTypeAnalyzer::eval_eq(AstNode *node)
{
  // The operand types are not compared here; operands that do not go together are rejected by
  // emitEquality.
  for (int i = 0; i < node->nch; i++) eval(node->ch[i]);
  return typeBool;
}
TypeTag CellTypeAnalyzer::eval_neq(AstNode *node) { return eval_eq(node); }
ValSuite NodeEmitter::emit_eq() { return emitEquality<false>(*this); }
ValSuite NodeEmitter::emit_neq() { return emitEquality<true>(*this); }
std::string AstHelp::help_eq(AstNode *) { return "Usage:\n  T == T"; }
std::string AstHelp::help_neq(AstNode *) { return "Usage:\n  T != T"; }

// Element-wise comparisons: 1 or 0 per element, in the operands' own kind.

namespace {

enum class ElemOp { eq, neq, ge, gt, le, lt };

// Each instance keeps just the one return for its O. With a NaN operand neq gives 1 and the other
// five give 0.
template <ElemOp O>
float elemPred(float a, float b)
{
  if constexpr (O == ElemOp::eq) return a == b ? 1.0f : 0.0f;
  if constexpr (O == ElemOp::neq) return a != b ? 1.0f : 0.0f;
  if constexpr (O == ElemOp::ge) return a >= b ? 1.0f : 0.0f;
  if constexpr (O == ElemOp::gt) return a > b ? 1.0f : 0.0f;
  if constexpr (O == ElemOp::le) return a <= b ? 1.0f : 0.0f;
  if constexpr (O == ElemOp::lt) return a < b ? 1.0f : 0.0f;
}

// The element function of one comparison, on the kernel shapes: 1 or 0 per element (complex: equality
// of both parts, as a complex 1 or 0). No gradient flows through a comparison.
template <ElemOp O>
struct CmpElem {
  static float f(float a, float b) { return elemPred<O>(a, b); }
  static Cf f(Cf a, Cf b)
  {
    bool eq = a.real() == b.real() && a.imag() == b.imag();
    // One expression covers both operators. For 1+2i and 1+3i, eq is false: .== compares true with
    // false and gives 0, .!= compares false with false and gives 1. The four ordered operators
    // must not get here, and elemRows adds no complex rows for them.
    return {(O == ElemOp::eq) == eq ? 1.0f : 0.0f, 0.0f};
  }
};

// Builds the signature table of one operator on first use. The vector is static, so the returned
// span stays valid after the call.
template <ElemOp O>
std::span<SigRow const> elemRows()
{
  using kshape::Shape;
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> v;
    v.push_back(kshape::binPadRow<CmpElem<O>, float, float, float, Shape::scalar, 0, false>(typeF, typeF, typeF));
    // Complex numbers have no order, so only .== and .!= get complex rows, here and below.
    if constexpr (O == ElemOp::eq || O == ElemOp::neq) {
      v.push_back(kshape::binPadRow<CmpElem<O>, Cf, Cf, Cf, Shape::scalar, 0, false>(
          typeCF, typeCF, typeCF));
    }
    // All vectors and matrices share this row. Its result type is left undefined because it
    // depends on the operands: sameSize has them agree in size and firstType takes the result from
    // the first one.
    v.push_back(withSizes(kshape::binPadRow<CmpElem<O>, float, float, float, Shape::general, 0, false>(
                              typeAnyMat, typeAnyMat, typeUndef),
                          kshape::sameSize, kshape::firstType));
    if constexpr (O == ElemOp::eq || O == ElemOp::neq) {
      v.push_back(withSizes(kshape::binPadRow<CmpElem<O>, Cf, Cf, Cf, Shape::general, 0, false>(
                                typeAnyCMat, typeAnyCMat, typeUndef),
                            kshape::sameSize, kshape::firstType));
    }
    return v;
  }();
  return rows;
}

} // namespace

// The analyzer wants exactly equal operand types and returns that type, not bool: (1, 5, 3) .> (2,
// 2, 3) is the vector (0, 1, 0). A missing operand counts as typeUndef, so it is an error beside a
// typed one.
#define LOGIC_ELEM_OP(NAME, OP, TEXT)                                   \
  TypeTag CellTypeAnalyzer::eval_##NAME(AstNode *node)                  \
  {                                                                     \
    TypeTag a = node->nch > 0 ? eval(node->ch[0]) : typeUndef;          \
    TypeTag b = node->nch > 1 ? eval(node->ch[1]) : typeUndef;          \
    if (a == b) return a;                                               \
    return setError();                                                  \
  }                                                                     \
  ValSuite NodeEmitter::emit_##NAME() { return runSigTable(*this, elemRows<ElemOp::OP>()); } \
  std::string AstHelp::help_##NAME(AstNode *) { return "Usage:\n  " TEXT; }
LOGIC_ELEM_OP(compeq, eq, "T .== T")
LOGIC_ELEM_OP(compneq, neq, "T .!= T")
LOGIC_ELEM_OP(compge, ge, "T .>= T")
LOGIC_ELEM_OP(compgt, gt, "T .> T")
LOGIC_ELEM_OP(comple, le, "T .<= T")
LOGIC_ELEM_OP(complt, lt, "T .< T")
#undef LOGIC_ELEM_OP
