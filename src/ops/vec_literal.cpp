#include "ops/vec_literal.h"

#include <array>
#include <cstring>
#include <string>

#include "formula/ast_help.h"
#include "ops/kernel_shapes.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "runtime/cpu_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "values/type_layout.h"

namespace {

using kshape::emitLaneFwd;
using kshape::emitLaneGrad;
using kshape::GradRefs;
using kshape::LaneRefs;

// One element (a scalar, a string or a column) copied into slot `index` of the result, every lane.
struct ElementAt {
  uint32_t index;

  void fwd(LaneRefs const &L) const
  {
    uint32_t bytes = allocSize(L.at[0]);
    memcpy(L.r + uint64_t(index) * bytes, L.a[0], bytes);
  }
  // Adds slot `index` of the result's gradient into the element's gradient.
  void grad(GradRefs const &G) const
  {
    uint32_t floats = allocSize(G.at[0]) / 4;
    float const *g = G.gf() + uint64_t(index) * floats;
    for (uint32_t k = 0; k < floats; k++) G.gaf(0)[k] += g[k];
  }
};

// N scalars or N columns written whole into the result at active lanes; zeros elsewhere.
template <int NA>
struct Gather {
  void fwd(LaneRefs const &L) const
  {
    uint32_t bytes = allocSize(L.at[0]);
    for (int k = 0; k < NA; k++) memcpy(L.r + uint32_t(k) * bytes, L.a[size_t(k)], bytes);
  }
  void grad(GradRefs const &G) const
  {
    uint32_t floats = allocSize(G.at[0]) / 4;
    for (int k = 0; k < NA; k++)
      for (uint32_t j = 0; j < floats; j++) G.gaf(k)[j] += G.gf()[uint32_t(k) * floats + j];
  }
};

// Gather's forward kernel for NA elements of EF floats each (a scalar or a column of EF rows), the
// sizes fixed: each active lane's elements copied whole into its result, zeros over the other lanes'
// results. The same bytes as the whole-lane kernel without its per-lane size look-ups and copies.
template <int NA, uint32_t EF>
struct GatherFixedFwd {
  // Bytes of one element and of the result, and their lane strides in a Pad.
  static constexpr uint32_t elemBytes = 4 * EF;
  static constexpr uint32_t resultBytes = elemBytes * NA;
  static constexpr uint32_t elemStride = EF == 1 ? 4 : (elemBytes + 15) & ~15u;
  static constexpr uint32_t resultStride = (resultBytes + 15) & ~15u;

  ValSuite r;
  std::array<ValSuite, NA> a;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    int const active = st.template activeLanes<N>();
    uint8_t *r0 = pad.data() + r.ofsFor<N>();
    std::array<uint8_t const *, NA> a0;
    for (int k = 0; k < NA; k++) a0[size_t(k)] = pad.data() + a[size_t(k)].template ofsFor<N>();
    for (int i = 0; i < active; i++) {
      uint8_t *rp = r0 + uint32_t(i) * resultStride;
      for (int k = 0; k < NA; k++) memcpy(rp + uint32_t(k) * elemBytes, a0[size_t(k)] + uint32_t(i) * elemStride, elemBytes);
    }
    for (int i = active; i < N; i++) memset(r0 + uint32_t(i) * resultStride, 0, resultBytes);
  }

  // The kernel for a result and arguments whose pad layout is the one assumed above; false otherwise.
  static bool fits(ValSuite const &r, ValSuite const *args)
  {
    if (allocSize(r.type) != resultBytes || batchStride(r.type) != resultStride) return false;
    for (int k = 0; k < NA; k++)
      if (allocSize(args[k].type) != elemBytes || batchStride(args[k].type) != elemStride) return false;
    return true;
  }
};

// Appends the fixed-size gather when the layout fits, else the whole-lane one.
template <int NA, uint32_t EF>
void emitGatherFwd(CompileState &st, ValSuite const &r, ValSuite const *args)
{
  using K = GatherFixedFwd<NA, EF>;
  if (!K::fits(r, args)) {
    emitLaneFwd<LanePolicy::activeZero, Gather<NA>, NA>(st, r, args);
    return;
  }
  K k{r, {}};
  for (int i = 0; i < NA; i++) k.a[size_t(i)] = args[i];
  st.evalop(k);
}

// Copies the constant elements into the constant result, element after element.
void foldElements(NodeEmitter &ne, ValSuite const &r)
{
  uint32_t bytes = allocSize(ne.args[0].type);
  for (size_t k = 0; k < ne.args.size(); k++) memcpy(ne.st.constPtr(r) + k * bytes, ne.st.constPtr(ne.args[k]), bytes);
}

// True when every argument has exactly the first one's type.
bool allSameType(NodeEmitter const &ne)
{
  for (ValSuite const &a : ne.args) {
    if (a.type != ne.args[0].type) return false;
  }
  return true;
}

// The literal's result type from its first element and the element count.
TypeTag literalType(TypeTag first, uint32_t n)
{
  if (first.isF()) return typeVec(n);
  if (first.isCF()) return typeCVec(n);
  if (first.isString()) return typeSVec(n);
  if (first.isVec()) return typeMat(first.rows(), n);
  return typeCMat(first.rows(), n);
}

// The error for a literal whose element count passes what a type can hold, or empty.
std::string sizeError(TypeTag first, size_t n)
{
  bool columns = first.isVec() || first.isCVec();
  if (columns && n > TypeTag::maxCols) return "Too many columns (at most " + std::to_string(TypeTag::maxCols) + ")";
  if (!columns && n > TypeTag::maxRows) return "Too many elements (at most " + std::to_string(TypeTag::maxRows) + ")";
  return {};
}

// Emits the per-element kernels of an open-ended literal.
ValSuite emitPerElement(NodeEmitter &ne, bool grad)
{
  ValSuite r = ne.allocResult(literalType(ne.args[0].type, uint32_t(ne.args.size())), ValScope::pad);
  if (r.type.isError()) return r;
  for (size_t k = 0; k < ne.args.size(); k++) {
    emitElementCopy(ne.st, r, ne.args[k], uint32_t(k), grad);
  }
  return r;
}

} // namespace

void emitElementCopy(CompileState &st, ValSuite const &r, ValSuite const &e, uint32_t index, bool grad)
{
  kshape::emitLaneFwdWith<LanePolicy::every, ElementAt, 1>(st, ElementAt{index}, r, &e);
  if (grad) kshape::emitLaneGradWith<LanePolicy::every, ElementAt, 1>(st, ElementAt{index}, r, &e);
}

TypeTag CellTypeAnalyzer::eval_vector(AstNode *node)
{
  if (node->nch < 1) return setError();
  TypeTag first = eval(node->ch[0]);
  bool ok = true;
  for (int32_t i = 1; i < node->nch; i++) {
    TypeTag t = eval(node->ch[i]);
    if (first.isF() || first.isCF() || first.isString()) ok = ok && t == first;
    else if (first.isVec() || first.isCVec()) ok = ok && t.kind() == first.kind() && t.rows() == first.rows();
  }
  bool elemKind = first.isF() || first.isCF() || first.isString() || first.isVec() || first.isCVec();
  if (!elemKind || !ok) return setError();
  std::string tooMany = sizeError(first, size_t(node->nch));
  if (!tooMany.empty()) return setError(tooMany, node);
  if (node->nch == 1 && (first.isVec() || first.isCVec())) return first;
  return literalType(first, uint32_t(node->nch));
}

ValSuite NodeEmitter::emit_vector()
{
  evalArgs();
  if (!evalFailed && !args.empty()) {
    std::string tooMany = sizeError(args[0].type, args.size());
    if (!tooMany.empty()) return setError(tooMany);
  }
  TypeTag const F = typeF;
  // Two to four constant scalars, and constant columns of one type, fold.
  if (matchArgs({F, F}, false, ValScope::constant) || matchArgs({F, F, F}, false, ValScope::constant) ||
      matchArgs({F, F, F, F}, false, ValScope::constant) ||
      (matchArgs({typeAnyVec}, true, ValScope::constant) && allSameType(*this))) {
    ValSuite r = allocResult(args.size() == 1 ? args[0].type : literalType(args[0].type, uint32_t(args.size())),
                             ValScope::constant);
    if (!r.type.isError()) foldElements(*this, r);
    return r;
  }
  // Two to four run-time scalars, and two vec2, three vec3 or four vec4, are one kernel.
  struct Whole {
    std::initializer_list<TypeTag> types;
    TypeTag result;
    void (*fwd)(CompileState &, ValSuite const &, ValSuite const *);
    void (*grad)(CompileState &, ValSuite const &, ValSuite const *);
  };
  constexpr LanePolicy A = LanePolicy::activeOnly;
  Whole const whole[] = {
    {{F, F}, typeVec2, &emitGatherFwd<2, 1>, &emitLaneGrad<A, Gather<2>, 2>},
    {{F, F, F}, typeVec3, &emitGatherFwd<3, 1>, &emitLaneGrad<A, Gather<3>, 3>},
    {{F, F, F, F}, typeVec4, &emitGatherFwd<4, 1>, &emitLaneGrad<A, Gather<4>, 4>},
    {{typeVec2, typeVec2}, typeMat2, &emitGatherFwd<2, 2>, &emitLaneGrad<A, Gather<2>, 2>},
    {{typeVec3, typeVec3, typeVec3}, typeMat3, &emitGatherFwd<3, 3>, &emitLaneGrad<A, Gather<3>, 3>},
    {{typeVec4, typeVec4, typeVec4, typeVec4}, typeMat4, &emitGatherFwd<4, 4>, &emitLaneGrad<A, Gather<4>, 4>},
  };
  for (Whole const &w : whole) {
    if (!matchArgs(w.types, false, ValScope::pad)) continue;
    ValSuite r = allocResult(w.result, ValScope::pad);
    if (r.type.isError()) return r;
    w.fwd(st, r, args.data());
    w.grad(st, r, args.data());
    return r;
  }
  // Any other count: one kernel per element.
  if (matchArgs({F}, true, ValScope::pad) && allSameType(*this)) return emitPerElement(*this, true);
  if (matchArgs({typeCF}, true, ValScope::pad) && allSameType(*this)) return emitPerElement(*this, true);
  if (matchArgs({typeString}, true, ValScope::pad) && allSameType(*this)) return emitPerElement(*this, false);
  if (matchArgs({typeAnyVec}, true, ValScope::pad) && allSameType(*this)) return emitPerElement(*this, true);
  if (matchArgs({typeAnyCVec}, true, ValScope::pad) && allSameType(*this)) return emitPerElement(*this, true);
  return setInvalidArgs();
}

std::string AstHelp::help_vector(AstNode *)
{
  return "Usage:\n  [F..]\n  [vec...]";
}
