// Filters that keep the previous step's values: lpfilter1, clampslew, lpfilter2, vel and lookahead.
#include "ops/filters.h"

#include <array>
#include <string>
#include <type_traits>
#include <vector>

#include "formula/ast_help.h"
#include "ops/kernel_shapes.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"

namespace {

using kshape::StepLane;
using kshape::stateRow;

// lpfilter1(period, input): the first step passes the input through; later steps mix it with the
// kept output by one coefficient for every component.
struct Lpfilter1Op {
  template <int NA, int K>
  void operator()(StepLane<NA, K> const &L) const
  {
    if (L.tick == 0) {
      for (uint32_t c = 0; c < L.n; c++) {
        L.keep(0, c, L.arg(1, c));
        L.put(c, L.arg(1, c));
      }
      return;
    }
    float a = lpfilter1Coef(L.arg(0), L.dt);
    for (uint32_t c = 0; c < L.n; c++) {
      float y = lpfilter1Step(a, L.arg(1, c), L.was(0, c));
      L.keep(0, c, y);
      L.put(c, y);
    }
  }
};

// clampslew(input, ratelo, ratehi): the first step passes the input through.
struct ClampslewOp {
  template <int NA, int K>
  void operator()(StepLane<NA, K> const &L) const
  {
    float x = L.arg(0);
    float y = L.tick == 0 ? x : clampslewStep(x, L.was(0, 0), L.arg(1), L.arg(2), L.dt);
    L.keep(0, 0, y);
    L.put(0, y);
  }
};

// lpfilter2(period, q, input) over the slots y2, y1, x2, x1: the first step passes the input through
// and fills all four with it.
struct Lpfilter2Op {
  template <int NA, int K>
  void operator()(StepLane<NA, K> const &L) const
  {
    if (L.tick == 0) {
      for (uint32_t c = 0; c < L.n; c++) {
        float x = L.arg(2, c);
        for (int k = 0; k < 4; k++) L.keep(k, c, x);
        L.put(c, x);
      }
      return;
    }
    Lpfilter2Coefs co = lpfilter2Coefs(L.arg(0), L.arg(1), L.dt);
    for (uint32_t c = 0; c < L.n; c++) {
      float x = L.arg(2, c);
      float y1 = L.was(1, c), x1 = L.was(3, c);
      float y = lpfilter2Step(co, x, x1, L.was(2, c), y1, L.was(0, c));
      L.keep(0, c, y1);
      L.keep(1, c, y);
      L.keep(2, c, x1);
      L.keep(3, c, x);
      L.put(c, y);
    }
  }
};

// vel(x): 0 on the first step, then the backward difference over dt; keeps x.
struct VelOp {
  template <int NA, int K>
  void operator()(StepLane<NA, K> const &L) const
  {
    for (uint32_t c = 0; c < L.n; c++) {
      float x = L.arg(0, c);
      L.put(c, L.tick == 0 ? 0.0f : velStep(x, L.was(0, c), L.dt));
      L.keep(0, c, x);
    }
  }
};

// lookahead(period, x): x on the first step, then the linear extrapolation; keeps x.
struct LookaheadOp {
  template <int NA, int K>
  void operator()(StepLane<NA, K> const &L) const
  {
    float period = L.arg(0);
    for (uint32_t c = 0; c < L.n; c++) {
      float x = L.arg(1, c);
      L.put(c, L.tick == 0 ? x : lookaheadStep(period, x, L.was(0, c), L.dt));
      L.keep(0, c, x);
    }
  }
};

// The rows of a filter over (leading F arguments..., input): F, CF, vec2-4, mat2-4, other real sizes,
// and, when Complex, other complex sizes; the result and the slots take the input's type.
template <typename Op, int K, int Lead, bool Complex>
std::vector<SigRow> filterRows()
{
  constexpr int NA = Lead + 1;
  auto row = [](TypeTag input, auto e) {
    std::array<TypeTag, NA> t;
    for (int j = 0; j < Lead; j++) t[size_t(j)] = typeF;
    t[Lead] = input;
    return stateRow<Op, K, decltype(e)::value, Lead, NA>(t);
  };
  using std::integral_constant;
  std::vector<SigRow> rows = {
    row(typeF, integral_constant<uint32_t, 1>{}),     row(typeCF, integral_constant<uint32_t, 2>{}),
    row(typeVec2, integral_constant<uint32_t, 2>{}),  row(typeVec3, integral_constant<uint32_t, 3>{}),
    row(typeVec4, integral_constant<uint32_t, 4>{}),  row(typeMat2, integral_constant<uint32_t, 4>{}),
    row(typeMat3, integral_constant<uint32_t, 9>{}),  row(typeMat4, integral_constant<uint32_t, 16>{}),
    row(typeAnyMat, integral_constant<uint32_t, 0>{}),
  };
  if (Complex) rows.push_back(row(typeAnyCMat, integral_constant<uint32_t, 0>{}));
  return rows;
}

// Types every argument; the type of argument i, undefined when the call has fewer.
TypeTag typeOfArg(CellTypeAnalyzer &ta, AstNode *node, int32_t i)
{
  TypeTag ret = typeUndef;
  for (int32_t j = 0; j < node->nch; j++) {
    TypeTag t = ta.eval(node->ch[j]);
    if (j == i) ret = t;
  }
  return ret;
}

} // namespace

TypeTag CellTypeAnalyzer::eval_lpfilter1(AstNode *node)
{
  return typeOfArg(*this, node, 1);
}

TypeTag CellTypeAnalyzer::eval_clampslew(AstNode *node)
{
  return typeOfArg(*this, node, 0);
}

TypeTag CellTypeAnalyzer::eval_lpfilter2(AstNode *node)
{
  return typeOfArg(*this, node, 2);
}

TypeTag CellTypeAnalyzer::eval_vel(AstNode *node)
{
  return typeOfArg(*this, node, 0);
}

TypeTag CellTypeAnalyzer::eval_lookahead(AstNode *node)
{
  return typeOfArg(*this, node, 1);
}

ValSuite NodeEmitter::emit_lpfilter1()
{
  static std::vector<SigRow> const rows = filterRows<Lpfilter1Op, 1, 1, true>();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_clampslew()
{
  static SigRow const rows[] = {stateRow<ClampslewOp, 1, 1, 0, 3>({typeF, typeF, typeF})};
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_lpfilter2()
{
  static std::vector<SigRow> const rows = filterRows<Lpfilter2Op, 4, 2, false>();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_vel()
{
  static std::vector<SigRow> const rows = filterRows<VelOp, 1, 0, true>();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_lookahead()
{
  static std::vector<SigRow> const rows = filterRows<LookaheadOp, 1, 1, false>();
  return runSigTable(*this, rows);
}

std::string AstHelp::help_lpfilter1(AstNode *)
{
  return "Usage:\n"
         "  lpfilter1(period ∊ F, input ∊ F|CF)\n"
         "  lpfilter1(period ∊ F, input ∊ vec2|3|4)\n"
         "  lpfilter1(period ∊ F, input ∊ mat2|3|4)";
}

std::string AstHelp::help_clampslew(AstNode *)
{
  return "Usage:\n"
         "  clampslew(input ∊ F, ratelo ∊ F, ratehi ∊ F)";
}

std::string AstHelp::help_lpfilter2(AstNode *)
{
  return "Usage:\n"
         "  lpfilter2(period ∊ F, q ∊ F, input ∊ F|CF|vec|mat)";
}

std::string AstHelp::help_vel(AstNode *)
{
  return "Usage:\n"
         "  vel(F|CF|vec|mat)";
}

std::string AstHelp::help_lookahead(AstNode *)
{
  return "Usage:\n"
         "  lookahead(period ∊ F, input ∊ F|CF|vecN|matN)";
}
