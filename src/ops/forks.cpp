// Alternate universes and bump windows: fork and bump.
#include "ops/forks.h"

#include <cmath>
#include <string>

#include "base/window_fn.h"
#include "formula/ast_help.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "compiler/lane_kernels.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "doc/param_suite.h"
#include "ops/kernel_shapes.h"

// Computes fork and bump per lane. The type rules give F whatever the arguments are; the emitters
// check the arguments, reserve an F result on the pad and queue a kernel that fills the active
// lanes. Both bump kernels end in bumpAt, one taking its window from the lane's parameter suite,
// the other from pad values.
float bumpAt(float time, float start, float duration)
{
  float u = (time - start) / duration;
  // With duration 0, any finite time other than start gives an infinite u, which passes this test
  // and reaches the window. Ordinarily start 2, duration 4 and time 3 give u = 0.25.
  if (std::isnan(u)) return 1.0f;
  return float(tukeyWindow(double(u), 0.5));
}

bool bumpParamWindow(ParamSuite const *suite, uint32_t p, float &start, float &duration)
{
  if (!suite || p >= suite->values.size()) return false;
  Eigen::MatrixXf const &v = suite->values[p];
  // The shape is checked on every call, before the element reads, since those would otherwise run
  // past a smaller matrix.
  if (v.rows() != 2 || v.cols() != 1) return false;
  start = v(0, 0);
  duration = v(1, 0);
  return true;
}

namespace {

// fork: per active lane 1 in the alternate universe of this fork, else 0.
struct ForkKernel {
  ValSuite r;
  uint32_t fork = 0;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    kshape::eachActiveLane<N>(kshape::lanesOf<N>(pad, r), st.template activeLanes<N>(), sizeof(float), [&](int i) {
      LaneIO<float>::store(laneAddr<N, float>(pad, r, i), typeF, forkValue(st.fork[i], fork));
    });
  }
};

// bump with its window in a parameter of each lane's suite (a vanished parameter gives 0).
struct BumpParamKernel {
  ValSuite r;
  uint32_t param = 0;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    kshape::eachActiveLane<N>(kshape::lanesOf<N>(pad, r), st.template activeLanes<N>(), sizeof(float), [&](int i) {
      // start and duration stay unset when the lookup fails, so they may be read only after it
      // returns true; v then keeps its 0.
      float v = 0.0f, start, duration;
      if (bumpParamWindow(st.params[i], param, start, duration)) v = bumpAt(st.time[i], start, duration);
      LaneIO<float>::store(laneAddr<N, float>(pad, r, i), typeF, v);
    });
  }
};

// bump(start, duration) with both computed each step.
struct BumpArgsKernel {
  ValSuite r, start, duration;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    kshape::eachActiveLane<N>(kshape::lanesOf<N>(pad, r), st.template activeLanes<N>(), sizeof(float), [&](int i) {
      float v = bumpAt(st.time[i], LaneIO<float>::load(laneAddr<N, float>(pad, start, i), typeF),
                       LaneIO<float>::load(laneAddr<N, float>(pad, duration, i), typeF));
      LaneIO<float>::store(laneAddr<N, float>(pad, r, i), typeF, v);
    });
  }
};

} // namespace

TypeTag CellTypeAnalyzer::eval_fork(AstNode *node)
{
  // The arguments are typed even though their types do not affect the result; the emitter is what
  // rejects a fork with arguments.
  for (int32_t j = 0; j < node->nch; j++) eval(node->ch[j]);
  return typeF;
}

TypeTag CellTypeAnalyzer::eval_bumpTukey(AstNode *node)
{
  for (int32_t j = 0; j < node->nch; j++) eval(node->ch[j]);
  return typeF;
}

ValSuite NodeEmitter::emit_fork()
{
  if (!matchArgs({}, false, ValScope::pad)) return setInvalidArgs();
  ValSuite r = allocResult(typeF, ValScope::pad);
  // An error result is returned before anything is queued, so no kernel is built around it.
  if (r.type.isError()) return r;
  st.evalop(ForkKernel{r, node->data.i});
  return r;
}

ValSuite NodeEmitter::emit_bumpTukey()
{
  // The arguments must be evaluated first, because their count chooses between the two forms
  // below.
  evalArgs();
  uint32_t param = node->data.i;
  if (args.empty() && param != BoxedRef::none && matchArgs({}, false, ValScope::pad)) {
    ValSuite r = allocResult(typeF, ValScope::pad);
    if (r.type.isError()) return r;
    // This form reads both the time and the lane's parameters; the two-argument form marks only
    // the time, as its window comes from the pad.
    ce.usesTime = true;
    ce.usesParam = true;
    st.evalop(BumpParamKernel{r, param});
    return r;
  }
  if (args.size() == 2 && matchArgs({typeF, typeF}, false, ValScope::pad)) {
    ValSuite r = allocResult(typeF, ValScope::pad);
    if (r.type.isError()) return r;
    ce.usesTime = true;
    st.evalop(BumpArgsKernel{r, args[0], args[1]});
    return r;
  }
  // Reached, for instance, by a single argument, or by none when the node carries no parameter
  // index.
  return setInvalidArgs();
}

std::string AstHelp::help_fork(AstNode *)
{
  return "Usage:\n"
         "  fork -- 1 in one alternate universe, 0 in others";
}

std::string AstHelp::help_bumpTukey(AstNode *)
{
  return "Usage:\n"
         "  bumpTukey(start, duration) -- Tukey window function";
}
