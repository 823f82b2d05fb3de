#include "ops/mul_param.h"

#include <cstring>

#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "runtime/cpu_state.h"
#include "compiler/node_emitter.h"
#include "values/type_layout.h"
#include "doc/sheet_doc.h"
#include "ops/kernel_shapes.h"

namespace {

// What both kernels of the parameter product capture: result, input, parameter index and shape.
struct ParamMulArgs {
  ValSuite r;
  ValSuite x;
  uint32_t param;
  uint32_t prows;
  uint32_t pcols;
};

// R = P X per active lane from the lane's own suite; zeros beyond the lane count and on lanes
// without a suite.
struct ParamMulFwd {
  ParamMulArgs k;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    uint32_t xc = k.x.type.cols();
    size_t const bytes = allocSize(k.r.type);
    kshape::Lanes const rl = kshape::padLanes<N>(pad, k.r), xl = kshape::padLanes<N>(pad, k.x);
    kshape::eachActiveLane<N>(rl, st.template activeLanes<N>(), bytes, [&](int i) {
      if (st.params[i]) paramprod::forwardLane(*st.params[i], k.param, rl.lane(i), xl.lane(i), k.prows, k.pcols, xc);
      else kshape::zeroLane(rl, i, bytes);
    });
  }
};

// gX += P^T G per active lane, and G X^T into the lane's suite, lanes in order.
struct ParamMulGrad {
  ParamMulArgs k;

  template <int N>
  void operator()(CpuState &st, Pad &vpad, Pad &gpad, BatchDef<N>) const
  {
    int n = st.template activeLanes<N>();
    uint32_t xc = k.x.type.cols();
    for (int i = 0; i < n; i++) {
      if (!st.params[i]) continue;
      uint32_t ro = k.r.ofsFor<N>() + uint32_t(i) * batchStride(k.r.type);
      uint32_t xo = k.x.ofsFor<N>() + uint32_t(i) * batchStride(k.x.type);
      paramprod::gradLane(*st.params[i], k.param, reinterpret_cast<float const *>(gpad.data() + ro),
                          reinterpret_cast<float const *>(vpad.data() + xo), reinterpret_cast<float *>(gpad.data() + xo),
                          k.prows, k.pcols, xc);
    }
  }
};

} // namespace

bool emitParamProduct(NodeEmitter &ne, ValSuite &out)
{
  AstNode *node = ne.node;
  if (!node || node->nch != 2 || !node->ch[0] || !node->ch[1]) return false;
  if (!ne.st.paramProducts || ne.argsEvaluated || node->ch[0]->t != AstType::param) return false;
  uint32_t k = ne.ce.getParamIndex(node->ch[0]);
  SheetDoc *sheet = ne.ce.sheet;
  if (k == BoxedRef::none || !sheet || k >= sheet->paramType.size()) return false;
  TypeTag P = sheet->paramType[k];
  if (!P.isMat() || !P.isComplete()) return false;

  // Only the right operand is emitted; the parameter is read from the suites.
  ne.argsEvaluated = true;
  ValSuite x = ne.emitChild(node->ch[1]);
  ne.args.push_back(x);
  bool fits = x.type.isMat() && x.type.rows() == P.cols();
  if (fits && ne.matchArgs({typeAnyMat}, false, ValScope::pad)) {
    ValSuite r = ne.allocResult(typeMat(P.rows(), x.type.cols()), ValScope::pad);
    if (!r.type.isError()) {
      ParamMulArgs a{r, ne.args[0], k, P.rows(), P.cols()};
      ne.st.evalop(ParamMulFwd{a});
      ne.st.gradop(ParamMulGrad{a});
    }
    out = r;
    return true;
  }
  // Not this path: the left operand goes in front, and the ordinary forms take both.
  ne.args.insert(ne.args.begin(), ne.emitChild(node->ch[0]));
  return false;
}
