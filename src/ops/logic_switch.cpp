// The conditional c ? a : b and if (c) a [else b]: both values computed on every lane, a per-lane
// select, and the lane gate narrowed around each branch.
#include <cmath>
#include <complex>
#include <cstring>
#include <string>

#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/logic_kernels.h"

using namespace logic;

namespace {

struct GateSave {
  ValSuite cond, saved;
  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    uint8_t const *c = pad.data() + cond.ofsFor<N>();
    uint8_t *s = pad.data() + saved.ofsFor<N>();
    for (int l = 0; l < N; l++) {
      s[l] = st.laneGate[l];
      st.laneGate[l] = st.laneGate[l] != 0 && c[l] != 0 ? 1 : 0;
    }
  }
};
struct GateSwitch {
  ValSuite cond, saved;
  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    uint8_t const *c = pad.data() + cond.ofsFor<N>();
    uint8_t const *s = pad.data() + saved.ofsFor<N>();
    for (int l = 0; l < N; l++) st.laneGate[l] = s[l] != 0 && c[l] == 0 ? 1 : 0;
  }
};
struct GateRestore {
  ValSuite saved;
  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    uint8_t const *s = pad.data() + saved.ofsFor<N>();
    for (int l = 0; l < N; l++) st.laneGate[l] = s[l];
  }
};

// Three operands: the first value where the condition is true. `every` writes all lanes; otherwise
// the active lanes, the others getting the zero value of the kind. Sizes and strides are taken once,
// when the record is made.
struct Select3 {
  ValSuite r, c, a, b;
  bool every;
  uint32_t size, rs, as, bs;

  Select3(ValSuite const &r, ValSuite const &c, ValSuite const &a, ValSuite const &b, bool every)
    : r(r), c(c), a(a), b(b), every(every), size(allocSize(r.type)), rs(batchStride(r.type)),
      as(batchStride(a.type)), bs(batchStride(b.type))
  {
  }

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    int n = every ? N : st.template activeLanes<N>();
    uint8_t const *cp = pad.data() + c.ofsFor<N>();
    uint8_t *rp = pad.data() + r.ofsFor<N>();
    uint8_t const *ap = pad.data() + a.ofsFor<N>(), *bp = pad.data() + b.ofsFor<N>();
    kshape::Lanes const out{reinterpret_cast<char *>(rp), rs};
    auto inactive = [&](int l) { markInactive(r.type, rp + uint32_t(l) * rs); };
    if (size == 4 && rs == 4 && as == 4 && bs == 4) {
      kshape::eachActiveLaneThen<N>(
        out, n, inactiveBytes(r.type), [&](int l) { memcpy(rp + 4 * l, cp[l] ? ap + 4 * l : bp + 4 * l, 4); }, inactive);
    }
    else {
      kshape::eachActiveLaneThen<N>(
        out, n, inactiveBytes(r.type),
        [&](int l) { memmove(rp + uint32_t(l) * rs, cp[l] ? ap + uint32_t(l) * as : bp + uint32_t(l) * bs, size); },
        inactive);
    }
  }
};

// Two operands: the value where the condition is true, NaN in every float elsewhere.
struct Select2 {
  ValSuite r, c, a;
  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    uint32_t size = allocSize(r.type);
    uint32_t rs = batchStride(r.type), as = batchStride(a.type);
    uint8_t const *cp = pad.data() + c.ofsFor<N>();
    uint32_t nan = 0x7fc00000u;
    kshape::Lanes const out{reinterpret_cast<char *>(pad.data() + r.ofsFor<N>()), rs};
    kshape::eachActiveLane<N>(out, st.template activeLanes<N>(), size, [&](int l) {
      uint8_t *dst = reinterpret_cast<uint8_t *>(out.lane(l));
      if (cp[l]) memmove(dst, pad.data() + a.ofsFor<N>() + uint32_t(l) * as, size);
      else
        for (uint32_t k = 0; k < size; k += 4) memcpy(dst + k, &nan, 4);
    });
  }
};

// Gradient of the run-time sized forms: the result's gradient goes to the value the lane chose.
struct SelectGrad {
  ValSuite r, c, a, b;
  template <int N>
  void operator()(CpuState &st, Pad &vpad, Pad &gpad, BatchDef<N>) const
  {
    int n = st.template activeLanes<N>();
    uint32_t rs = batchStride(r.type);
    uint8_t const *cp = vpad.data() + c.ofsFor<N>();
    for (int l = 0; l < n; l++) {
      ValSuite const &to = cp[l] ? a : b;
      uint32_t count = to.type.rows() * to.type.cols() * (to.type.isCMat() ? 2 : 1);
      float const *g = reinterpret_cast<float const *>(gpad.data() + r.ofsFor<N>() + uint32_t(l) * rs);
      float *d = reinterpret_cast<float *>(gpad.data() + to.ofsFor<N>() + uint32_t(l) * batchStride(to.type));
      for (uint32_t k = 0; k < count; k++) d[k] += g[k];
    }
  }
};

// Compiles every cell the subtree refers to, so that its operations stand before the gate and run
// on every lane, not only inside the branch that happens to read it first.
void precompileRefs(CellEmitter &ce, AstNode *n)
{
  if (!n) return;
  if (n->t == AstType::cellref) {
    ce.resolveName(n, false);
    return;
  }
  for (int i = 0; i < n->nch; i++) {
    // An indexed reference may read the cell's past (x[-dt]), which must not compile it now.
    if (n->t == AstType::index && i == 0 && n->ch[0] && n->ch[0]->t == AstType::cellref) continue;
    precompileRefs(ce, n->ch[i]);
  }
}

bool fitsF(TypeTag t) { return t.isF() || t.isBool(); }

} // namespace

TypeTag CellTypeAnalyzer::eval_switch(AstNode *node)
{
  if (node->nch < 2) return setError();
  if (node->nch >= 1) eval(node->ch[0]);
  TypeTag a = eval(node->ch[1]);
  TypeTag b = node->nch >= 3 ? eval(node->ch[2]) : typeError;
  if (node->nch >= 3 && !a.isError() && !b.isError()) {
    // What the emitter's rows give: bools as F, an F beside a CF as CF.
    if (fitsF(a) && fitsF(b)) return typeF;
    if ((fitsF(a) || a.isCF()) && (fitsF(b) || b.isCF())) return typeCF;
  }
  if (node->nch < 3 && a.isBool()) return typeF;
  if (!a.isError()) return a;
  if (!b.isError()) return b;
  return setError();
}

ValSuite NodeEmitter::emit_switch()
{
  if (!node || node->nch < 2) return setInvalidArgs();
  bool three = node->nch >= 3;
  ValSuite c = emitChild(node->ch[0]);
  ValSuite c0 = c;
  if (c.type.isError() || !ce.convArg(typeBool, ValScope::pad, c)) {
    args = {c0};
    argsEvaluated = true;
    evalFailed = true;
    return setError("LHS must be bool");
  }
  c.node = node->ch[0];
  precompileRefs(ce, node->ch[1]);
  if (three) precompileRefs(ce, node->ch[2]);
  ValSuite saved = ce.allocVal(typeBool, ValScope::pad);
  st.evalop(GateSave{c, saved});
  ValSuite a = emitChild(node->ch[1]);
  ValSuite b;
  if (three) {
    st.evalop(GateSwitch{c, saved});
    b = emitChild(node->ch[2]);
  }
  st.evalop(GateRestore{saved});
  args = three ? std::vector<ValSuite>{c, a, b} : std::vector<ValSuite>{c, a};
  argsEvaluated = true;

  if (three) {
    static TypeTag const fixed[] = {typeF, typeCF, typeBeh, typeSymbolSet, typeString, typeVec2,
                                    typeVec3, typeVec4, typeMat2, typeMat3, typeMat4};
    for (TypeTag t : fixed) {
      if (!matchArgs({typeBool, t, t}, false, ValScope::pad)) continue;
      ValSuite r = allocResult(t, ValScope::pad);
      st.evalop(Select3{r, args[0], args[1], args[2], t.isF() || t.isCF()});
      return r;
    }
    for (TypeTag t : {typeAnyMat, typeAnyCMat}) {
      if (!matchArgs({typeBool, t, t}, false, ValScope::pad)) continue;
      if (!(args[1].type == args[2].type)) continue;
      ValSuite r = allocResult(args[1].type, ValScope::pad);
      st.evalop(Select3{r, args[0], args[1], args[2], false});
      st.gradop(SelectGrad{r, args[0], args[1], args[2]});
      return r;
    }
  }
  else {
    for (TypeTag t : {typeF, typeCF, typeVec2, typeVec3, typeVec4}) {
      if (!matchArgs({typeBool, t}, false, ValScope::pad)) continue;
      ValSuite r = allocResult(t, ValScope::pad);
      st.evalop(Select2{r, args[0], args[1]});
      return r;
    }
  }
  return setInvalidArgs();
}

std::string AstHelp::help_switch(AstNode *)
{
  return "Usage:\n  F ? T : T";
}
