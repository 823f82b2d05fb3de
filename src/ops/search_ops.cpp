// Search calls (minimize.particle and its evolution forms, minimize.nomad, minimize.backprop) and the
// gradient shapers setgrad and stopgrad.
#include <cstring>
#include <vector>

#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "doc/sheet_doc.h"
#include "formula/ast_help.h"
#include "ops/kernel_shapes.h"
#include "ops/lane_values.h"
#include "runtime/cpu_state.h"
#include "runtime/draw_op_handle.h"

namespace {

// Per lane: stores the target into its slot and yields a fresh search record.
template <typename Record>
struct SearchStepKernel {
  ValSuite res;
  ValSuite target;
  // The four-byte slot that receives the target; the record refers to it through rMetric.
  BoxedRef slot;
  // A count and a pointer into the compile output's arena, not the dimensions themselves, so that
  // memory must live as long as this kernel can run.
  PolicySearchDims params;
  int32_t kind;
  int32_t alg;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    kshape::Lanes const out = kshape::lanesOf<N>(pad, res);
    // Lanes past the active count get no slot write and no record; their handle bytes are zeroed
    // instead.
    kshape::eachActiveLane<N>(out, st.template activeLanes<N>(), sizeof(DrawOpHandle), [&](int i) {
      float v;
      std::memcpy(&v, laneAt<N>(pad, target, i), 4);
      writeSlot(st.cur[i], slot, 4, reinterpret_cast<uint8_t const *>(&v));
      // The arena returns raw memory, so the record is constructed in place. The handle only
      // points to it, and nothing here frees it.
      auto *r = static_cast<Record *>(st.arena->alloc(16, sizeof(Record)));
      new (r) Record();
      r->kind = kind;
      // Compiled in only when Record has an alg member, which lets one template serve all the
      // record types.
      if constexpr (requires { r->alg; }) r->alg = alg;
      r->rMetric = slot;
      r->params = params;
      r->paramHash = st.paramHash[i];
      r->tick = st.tick[i];
      // A snapshot of the target, so later writes to the slot leave this record's value as it was.
      r->metricValue = v;
      DrawOpHandle h;
      h.op = r;
      std::memcpy(out.lane(i), &h, sizeof h);
    });
  }
};

// Seeds the backward pass: the target's gradient is -1 on every active lane.
struct BackpropSeedKernel {
  ValSuite target;

  template <int N>
  void operator()(CpuState &st, Pad &, Pad &gpad, BatchDef<N>) const
  {
    int active = st.template activeLanes<N>();
    // With a seed of -1 the gradients that reach the parameters are negative derivatives, pointing
    // where the target falls. For a target x * x at x = 3, x receives -6.
    float const g = -1.0f;
    // Assigns instead of adding, so whatever the target's gradient held before is replaced.
    for (int i = 0; i < active; i++) std::memcpy(laneAt<N>(gpad, target, i), &g, 4);
  }
};

// Copies `floats` floats of a per lane; with `all` every lane of the batch, else active lanes and
// zeros elsewhere.
struct CopyLanesKernel {
  ValSuite res;
  ValSuite a;
  uint32_t floats;
  // Set for F values, which follow the scalar shape's rule of computing the whole batch; matrices
  // leave it clear.
  bool all;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    kshape::eachActiveLane<N>(kshape::lanesOf<N>(pad, res), all ? N : st.template activeLanes<N>(), size_t(floats) * 4,
                              [&](int i) { std::memcpy(laneAt<N>(pad, res, i), laneAt<N>(pad, a, i), size_t(floats) * 4); });
  }
};

// Adds `grad` element by element into the gradient of a on every active lane.
struct AddGradKernel {
  ValSuite a;
  ValSuite grad;
  uint32_t floats;

  template <int N>
  void operator()(CpuState &st, Pad &pad, Pad &gpad, BatchDef<N>) const
  {
    int active = st.template activeLanes<N>();
    for (int i = 0; i < active; i++) {
      float const *g = reinterpret_cast<float const *>(laneAt<N>(pad, grad, i));
      float *da = reinterpret_cast<float *>(laneAt<N>(gpad, a, i));
      // The addend comes from the value pad, and the result's own gradient is never read. If the
      // result received 5 and grad holds 2, a still gains 2. Adding keeps the shares from other
      // uses of a.
      for (uint32_t k = 0; k < floats; k++) da[k] += g[k];
    }
  }
};

enum class SearchCall { particle, nomad, backprop };

// The dimensions of the parameters a cell declares (all of them, or only number `index`).
bool appendCellDims(CellEmitter &ce, uint32_t cell, int64_t index, std::vector<PolicySearchDim> &dims)
{
  SheetDoc const *sheet = ce.sheet;
  // A cell beyond the table has no parameters: asking for all of them succeeds and adds nothing,
  // while asking for a numbered one fails.
  if (cell >= sheet->cellParams.size()) return index < 0;
  auto const &ps = sheet->cellParams[cell];
  auto dimOf = [&](unsigned p) {
    // A parameter without a recorded type gets typeUndef instead of an out-of-range read.
    TypeTag t = p < sheet->paramType.size() ? sheet->paramType[p] : typeUndef;
    return PolicySearchDim{int32_t(p), t, 0.25f};
  };
  // A negative index means all. For a cell with parameters {4, 7}, -1 appends both, 1 appends 7,
  // and 2 returns false.
  if (index < 0) {
    for (unsigned p : ps) dims.push_back(dimOf(p));
    return true;
  }
  if (uint64_t(index) >= ps.size()) return false;
  dims.push_back(dimOf(ps[size_t(index)]));
  return true;
}

ValSuite emitSearch(NodeEmitter &ne, SearchCall call, int32_t alg)
{
  AstNode *node = ne.node;
  // Backprop can do without listed parameters because it falls back to the live ones; the other
  // searches must be given at least one argument after the target.
  int32_t minArgs = call == SearchCall::backprop ? 1 : 2;
  if (!node || node->nch < minArgs) return ne.setInvalidArgs();
  // Only the target is evaluated as a value. The remaining arguments are read as syntax, since the
  // search needs to know which parameters they name, not what they hold.
  ne.evalSpecial(node->ch[0]);
  if (ne.evalFailed || ne.args.empty()) return ne.setInvalidArgs();
  if (!ne.args[0].type.isF()) return ne.setError("Type mismatch", node->ch[0]);
  std::vector<PolicySearchDim> dims;
  for (int32_t k = 1; k < node->nch; k++) {
    AstNode *a = node->ch[k];
    // A parameter reference carries its number in data.i and its cell in the first child; a bare
    // cell reference stands for all parameters of that cell.
    if (a && a->t == AstType::paramref && a->nch >= 1 && a->ch[0] && a->ch[0]->t == AstType::cellref) {
      BoxedRef ref = ne.ce.resolveName(a->ch[0], true);
      if (ref.cell == BoxedRef::none || !appendCellDims(ne.ce, ref.cell, a->data.i, dims))
        return ne.setError("Unknown param", a);
    }
    else if (a && a->t == AstType::cellref) {
      BoxedRef ref = ne.ce.resolveName(a, true);
      if (ref.cell == BoxedRef::none) return ne.setError("Unknown param", a);
      // The result can be ignored, because with index -1 the function returns true for any cell.
      appendCellDims(ne.ce, ref.cell, -1, dims);
    }
    else {
      return ne.setInvalidArgs(a);
    }
  }
  // This also applies when the listed cells turn out to have no parameters, so such a call covers
  // all live parameters.
  if (call == SearchCall::backprop && dims.empty()) {
    SheetDoc const *sheet = ne.ce.sheet;
    for (unsigned p : sheet->liveParams)
      dims.push_back(PolicySearchDim{int32_t(p), sheet->paramType.at(p), 0.25f});
  }
  // The kernels address the target by lane in the pad, so it must be matched to pad scope before
  // args[0] is captured.
  if (!ne.matchArgs({typeF}, false, ValScope::pad)) return ne.setInvalidArgs();
  ValSuite target = ne.args[0];
  BoxedRef slot = ne.mkValue(typeF);
  PolicySearchDims list;
  list.n = dims.size();
  if (!dims.empty()) {
    // The local vector dies on return while the kernel keeps a pointer, so the dimensions are
    // copied into the output arena. With no dimensions, the count is 0 and data is left at its
    // initial value.
    auto *mem = static_cast<PolicySearchDim *>(ne.st.out.arena.alloc(4, dims.size() * sizeof(PolicySearchDim)));
    std::memcpy(static_cast<void *>(mem), dims.data(), dims.size() * sizeof(PolicySearchDim));
    list.data = mem;
  }
  ValSuite r = ne.allocResult(typeDrawOp, ValScope::pad);
  if (call == SearchCall::particle)
    ne.st.evalop(SearchStepKernel<DrawOpParticleSearch>{r, target, slot, list, DK_particleSearch, alg});
  else if (call == SearchCall::nomad)
    ne.st.evalop(SearchStepKernel<DrawOpNomadSearch>{r, target, slot, list, DK_nomadSearch, 0});
  else
    ne.st.evalop(SearchStepKernel<DrawOpBackpropSearch>{r, target, slot, list, DK_backpropSearch, 0});
  // Only backprop needs a backward seed; the particle and nomad records are produced by the
  // forward kernel alone.
  if (call == SearchCall::backprop) ne.st.gradop(BackpropSeedKernel{target});
  return r;
}

} // namespace

TypeTag CellTypeAnalyzer::eval_particleSearch(AstNode *)
{
  // The arguments are not examined here; bad ones are reported by emitSearch.
  return typeDrawOp;
}

TypeTag CellTypeAnalyzer::eval_nomadSearch(AstNode *)
{
  return typeDrawOp;
}

TypeTag CellTypeAnalyzer::eval_backpropSearch(AstNode *)
{
  return typeDrawOp;
}

TypeTag CellTypeAnalyzer::eval_setgrad(AstNode *node)
{
  if (!node || node->nch != 2) return setError();
  TypeTag a = eval(node->ch[0]);
  // The second type does not affect the result. Whether it agrees with the first is decided in
  // emit_setgrad.
  eval(node->ch[1]);
  return a;
}

TypeTag CellTypeAnalyzer::eval_stopgrad(AstNode *node)
{
  if (!node || node->nch != 1) return setError();
  return eval(node->ch[0]);
}

ValSuite NodeEmitter::emit_particleSearch()
{
  // The node's integer selects alg. A null node passes 0 and is then rejected by emitSearch.
  return emitSearch(*this, SearchCall::particle, node ? int32_t(node->data.i) : 0);
}

ValSuite NodeEmitter::emit_nomadSearch()
{
  return emitSearch(*this, SearchCall::nomad, 0);
}

ValSuite NodeEmitter::emit_backpropSearch()
{
  return emitSearch(*this, SearchCall::backprop, 0);
}

ValSuite NodeEmitter::emit_setgrad()
{
  if (evalArgs() != 2) return setInvalidArgs();
  // The scalar form is tried first; if it does not match, control falls through to the matrix
  // form.
  if (matchArgs({typeF, typeF}, false, ValScope::pad)) {
    ValSuite r = allocResult(typeF, ValScope::pad);
    st.evalop(CopyLanesKernel{r, args[0], 1, true});
    st.gradop(AddGradKernel{args[0], args[1], 1});
    return r;
  }
  TypeTag a = args[0].type, b = args[1].type;
  // The gradient is added element by element, so both matrices must have exactly the same type.
  if (!a.isMat() || !(a == b)) return setInvalidArgs();
  if (!matchArgs({a, b}, false, ValScope::pad)) return setInvalidArgs();
  ValSuite r = allocResult(a, ValScope::pad);
  st.evalop(CopyLanesKernel{r, args[0], a.nElem(), false});
  st.gradop(AddGradKernel{args[0], args[1], a.nElem()});
  return r;
}

ValSuite NodeEmitter::emit_stopgrad()
{
  if (evalArgs() != 1) return setInvalidArgs();
  if (matchArgs({typeF}, false, ValScope::pad)) {
    ValSuite r = allocResult(typeF, ValScope::pad);
    // No gradient kernel is registered beside the copy, and that omission is what stops the
    // gradient: what reaches r is never passed to args[0].
    st.evalop(CopyLanesKernel{r, args[0], 1, true});
    return r;
  }
  TypeTag a = args[0].type;
  if (!a.isMat()) return setInvalidArgs();
  // A constant matrix is copied while compiling and stays constant, so no kernel runs for it.
  if (args[0].isConstant()) {
    if (!matchArgs({a}, false, ValScope::constant)) return setInvalidArgs();
    ValSuite r = allocResult(a, ValScope::constant);
    std::memcpy(st.constPtr(r), st.constPtr(args[0]), size_t(a.nElem()) * 4);
    return r;
  }
  if (!matchArgs({a}, false, ValScope::pad)) return setInvalidArgs();
  ValSuite r = allocResult(a, ValScope::pad);
  // Inactive lanes of the matrix copy get zeros, unlike the scalar copy above.
  st.evalop(CopyLanesKernel{r, args[0], a.nElem(), false});
  return r;
}

std::string AstHelp::help_particleSearch(AstNode *)
{
  return "Usage:\n  minimize.particle(target ∊ F, params...)";
}

std::string AstHelp::help_nomadSearch(AstNode *)
{
  return "Usage:\n  minimize.ALG(target ∊ F, params...)\n  ALG cal be newton, grad, cgrad, bfgs, lbfgs, lbfgsb[recommended]";
}

std::string AstHelp::help_backpropSearch(AstNode *)
{
  return "Usage:\n  minimize.backprop(target ∊ F) -- minimize target using gradient backpropagation";
}

std::string AstHelp::help_setgrad(AstNode *)
{
  return "Usage:\n  setgrad(a ∊ F|mat, grad ∊ F|mat) -- set gradient of a to grad";
}

std::string AstHelp::help_stopgrad(AstNode *)
{
  return "Usage:\n  stopgrad(a ∊ F|mat) -- don't progpagate gradient to a";
}
