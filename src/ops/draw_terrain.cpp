// policyTerrain: the metric of every step kept in a slot of the cell, and a record naming the
// metric, two parameters with their ranges, the parameter set and the step.
#include <string>

#include "compiler/cell_emitter.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "doc/sheet_doc.h"
#include "formula/ast_help.h"
#include "ops/draw_kernels.h"
#include "ops/kernel_shapes.h"
#include "ops/step_state.h"
#include "runtime/cell_vals.h"

namespace {

constexpr float defaultTerrainRange = 0.25f;

// Active lanes with seed 0 and current values store the metric in the slot and get a record; every
// other lane of the batch gets the null handle and touches no record (a lane past the active count may
// still point at the last record of a finished trace).
struct PolicyTerrainKernel {
  ValSuite r, metric;
  BoxedRef slot;
  PolicySearchDim xVar, yVar;
  // The call site's report flag, in the compiled sheet's arena.
  SlotOverflowFlag *flag = nullptr;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    kshape::eachActiveLane<N>(kshape::lanesOf<N>(pad, r), st.template activeLanes<N>(), sizeof(DrawOpHandle), [&](int i) {
      DrawOpHandle h{};
      CellVals *cur = st.cur[i];
      if (st.seed[i] == 0 && cur) {
        float m = LaneIO<float>::load(laneAddr<N, float>(pad, metric, i), metric.type);
        if (uint64_t(slot.ofs) + sizeof(float) <= cur->bufSize) {
          memcpy(cur->data() + slot.ofs, &m, sizeof m);
        }
        else if (!flag->reported.exchange(true, std::memory_order_relaxed)) {
          cur->reportOverflow(slot);
        }
        auto *rec = st.arena->mk<DrawOpPolicyTerrain>();
        rec->rMetric = slot;
        rec->xVar = xVar;
        rec->yVar = yVar;
        rec->paramHash = st.paramHash[i];
        rec->tick = st.tick[i];
        rec->metricValue = m;
        h.op = rec;
      }
      storeHandle(laneAddr<N, DrawOpHandle>(pad, r, i), h);
    });
  }
};

} // namespace

TypeTag CellTypeAnalyzer::eval_policyTerrain(AstNode *) { return typeDrawOp; }

ValSuite NodeEmitter::emit_policyTerrain()
{
  int32_t n = node ? node->nch : 0;
  if (n != 3 && n != 5) return setInvalidArgs();
  for (int32_t i = 0; i < n; i++) {
    if (!node->ch[i] || node->ch[i]->t == AstType::kwarg) return setInvalidArgs();
  }
  evalSpecial(node->ch[0]);
  if (!matchArgs({typeF}, false, ValScope::pad)) return setInvalidArgs();
  ValSuite metric = args[0];

  AstNode *xNode = node->ch[1], *yNode = node->ch[n == 3 ? 2 : 3];
  uint32_t xParam = ce.getParamIndex(xNode);
  if (xParam == BoxedRef::none) return setError("Bad param", xNode);
  uint32_t yParam = ce.getParamIndex(yNode);
  if (yParam == BoxedRef::none) return setError("Bad param", yNode);

  float ranges[2] = {defaultTerrainRange, defaultTerrainRange};
  if (n == 5) {
    for (int k = 0; k < 2; k++) {
      AstNode *at = node->ch[k == 0 ? 2 : 4];
      ValSuite v = emitChild(at);
      if (v.type.isError()) return v;
      std::optional<float> c = v.isConstant() && v.type.isF() ? st.out.getConstantF(v) : std::nullopt;
      if (!c) return setError("Range must be constant", at);
      ranges[k] = *c;
    }
  }

  BoxedRef slot = mkValue(typeF);
  auto typeOf = [&](uint32_t p) { return p < ce.sheet->paramType.size() ? ce.sheet->paramType[p] : typeError; };
  ValSuite r = allocResult(typeDrawOp, ValScope::pad);
  if (r.type.isError()) return r;
  st.evalop(PolicyTerrainKernel{r, metric, slot, PolicySearchDim{int32_t(xParam), typeOf(xParam), ranges[0]},
                                 PolicySearchDim{int32_t(yParam), typeOf(yParam), ranges[1]},
                                 st.out.arena.mk<SlotOverflowFlag>()});
  return r;
}

std::string AstHelp::help_policyTerrain(AstNode *)
{
  return "Usage:\n  policyTerrain(rMetric ∊ F, xParam ∊ param, yParam ∊ param)\n"
         "  policyTerrain(rMetric ∊ F, xParam ∊ param, xRange ∊ F, yParam ∊ param, yRange ∊ F)";
}
