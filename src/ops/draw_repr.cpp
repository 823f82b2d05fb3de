// repr: the text of a value, folded into the compiled sheet's arena or made per step and lane in
// the step arena.
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "base/repr.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "geom/mat_print.h"
#include "ops/complex_elem.h"
#include "ops/draw_kernels.h"
#include "ops/draw_ops.h"
#include "ops/kernel_shapes.h"

std::string reprValue(float x) { return repr<float>(x); }

namespace {

template <typename T>
std::string streamed(T const &v)
{
  std::ostringstream os;
  os << v;
  return os.str();
}

} // namespace

std::string reprValue(Cf z) { return streamed(z); }
std::string reprValue(Eigen::Vector2f const &v) { return streamed(v); }
std::string reprValue(Eigen::Vector3f const &v) { return streamed(v); }
std::string reprValue(Eigen::Vector4f const &v) { return streamed(v); }
std::string reprValue(Eigen::Matrix2f const &m) { return streamed(m); }
std::string reprValue(Eigen::Matrix4f const &m) { return streamed(m); }
std::string reprValue(Eigen::MatrixXf const &m) { return streamed(m); }
std::string reprValue(Eigen::MatrixXcf const &m) { return streamed(m); }

std::string reprValue(Eigen::Matrix3f const &m)
{
  // Eigen's own stream output with its default format.
  std::ostringstream os;
  Eigen::operator<<(os, m);
  return os.str();
}

namespace {

// Text of one lane value of C++ type T.
template <typename T>
struct ReprOf;

template <>
struct ReprOf<float> {
  std::string operator()(float x) const { return reprValue(x); }
};
template <>
struct ReprOf<CFloat> {
  std::string operator()(CFloat z) const { return reprValue(z); }
};
template <int R, int C>
struct ReprOf<FMat<R, C>> {
  std::string operator()(FMat<R, C> const &m) const
  {
    if constexpr (C == 1) return reprValue(Eigen::Matrix<float, R, 1>(Eigen::Map<Eigen::Matrix<float, R, 1> const>(m.v)));
    else return reprValue(Eigen::Matrix<float, R, C>(Eigen::Map<Eigen::Matrix<float, R, C> const>(m.v)));
  }
};
template <>
struct ReprOf<MatLane> {
  std::string operator()(MatLane const &m) const
  {
    return reprValue(Eigen::MatrixXf(Eigen::Map<Eigen::MatrixXf const>(m.p, m.rows, m.cols)));
  }
};
template <>
struct ReprOf<CMatLane> {
  std::string operator()(CMatLane const &m) const
  {
    return reprValue(Eigen::MatrixXcf(Eigen::Map<Eigen::MatrixXcf const>(m.p, m.rows, m.cols)));
  }
};

// The text placed in an arena, NUL-terminated, as a string value.
StrView placeText(Arena &arena, std::string const &s)
{
  std::string_view v = arena.strdupview(s);
  return StrView{v.data(), v.size()};
}

template <typename T>
struct ReprKernel {
  ValSuite r, a;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    kshape::eachActiveLane<N>(kshape::lanesOf<N>(pad, r), st.template activeLanes<N>(), sizeof(StrView), [&](int i) {
      StrView s = placeText(*st.arena, ReprOf<T>{}(LaneIO<T>::load(laneAddr<N, T>(pad, a, i), a.type)));
      LaneIO<StrView>::store(laneAddr<N, StrView>(pad, r, i), r.type, s);
    });
  }
};

// The folding row and the per-step row of one argument type.
template <typename T>
void addRepr(std::vector<SigRow> &rows, TypeTag t)
{
  SigRow c;
  setSigTypes(c, {t});
  c.scope = ValScope::constant;
  c.result = typeString;
  c.fold = [](CompileState &st, ValSuite const &r, ValSuite const *args) {
    StrView s = placeText(st.out.arena, ReprOf<T>{}(LaneIO<T>::load(st.constPtr(args[0]), args[0].type)));
    LaneIO<StrView>::store(st.constPtr(r), r.type, s);
  };
  rows.push_back(c);
  SigRow p = c;
  p.scope = ValScope::pad;
  p.fold = nullptr;
  p.fwd = [](CompileState &st, ValSuite const &r, ValSuite const *args) { st.evalop(ReprKernel<T>{r, args[0]}); };
  rows.push_back(p);
}

std::vector<SigRow> makeReprRows()
{
  std::vector<SigRow> rows;
  addRepr<float>(rows, typeF);
  addRepr<CFloat>(rows, typeCF);
  addRepr<FMat<2, 1>>(rows, typeVec2);
  addRepr<FMat<3, 1>>(rows, typeVec3);
  addRepr<FMat<4, 1>>(rows, typeVec4);
  addRepr<FMat<2, 2>>(rows, typeMat2);
  addRepr<FMat<3, 3>>(rows, typeMat3);
  addRepr<FMat<4, 4>>(rows, typeMat4);
  addRepr<MatLane>(rows, typeAnyMat);
  addRepr<CMatLane>(rows, typeAnyCMat);
  return rows;
}

} // namespace

std::span<SigRow const> reprSigRows()
{
  static std::vector<SigRow> const rows = makeReprRows();
  return rows;
}

// A string is its own text; every other argument is the table's match.
TypeTag CellTypeAnalyzer::eval_repr(AstNode *node)
{
  std::vector<TypeTag> types;
  for (int i = 0; i < node->nch; i++) types.push_back(eval(node->ch[i]));
  if (types.size() == 1 && types[0] == typeString) return typeString;
  TypeTag t = sigTableType(reprSigRows(), types);
  return t.isError() ? setError() : t;
}

ValSuite NodeEmitter::emit_repr()
{
  // A string is its own text: the argument, as a per-step value. No other row takes a string.
  if (matchArgs({typeString}, false, ValScope::pad)) return args[0];
  return runSigTable(*this, reprSigRows());
}

std::string AstHelp::help_repr(AstNode *) { return "Usage:\n  repr(any) -- string representation"; }
