// Addition: + (sums of scalars, complex numbers, vectors and matrices, mixed real and complex operands,
// and string concatenation) and the component-wise .+.
#include "ops/arith_add.h"

#include <cstring>
#include <string>
#include <vector>

#include "formula/ast_help.h"
#include "ops/arith_kernels.h"
#include "runtime/arena.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "values/value_layouts.h"

using namespace arith;

namespace {

// Concatenates the two strings of every active lane into the run's arena; other lanes get the empty
// string with a null pointer.
struct ConcatFwd {
  ValSuite r, a, b;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    kshape::Lanes const out = kshape::lanesOf<N>(pad, r), al = kshape::lanesOf<N>(pad, a), bl = kshape::lanesOf<N>(pad, b);
    kshape::eachActiveLane<N>(out, st.template activeLanes<N>(), sizeof(StrView), [&](int i) {
      // A lane is raw pad bytes, so the views are copied out, and the result copied back in, with
      // memcpy rather than through a cast pointer.
      StrView x, y;
      memcpy(&x, al.lane(i), sizeof x);
      memcpy(&y, bl.lane(i), sizeof y);
      // The joined bytes live in the arena while the lane keeps only a pointer and a length, so
      // the result is readable only as long as the arena holds them.
      std::string_view s = st.arena->strconcatview(x.sv(), y.sv());
      StrView v{s.data(), s.size()};
      memcpy(out.lane(i), &v, sizeof v);
    });
  }
};

// Joins two constant strings once, during compilation. The bytes go into the compile output's
// arena rather than a run's, because the constant stores only a pointer and a length and its text
// must outlive this fold.
SigRow concatConstRow()
{
  SigRow row;
  setSigTypes(row, {typeString, typeString});
  row.scope = ValScope::constant;
  row.result = typeString;
  row.fold = [](CompileState &st, ValSuite const &r, ValSuite const *args) {
    StrView x, y;
    memcpy(&x, st.constPtr(args[0]), sizeof x);
    memcpy(&y, st.constPtr(args[1]), sizeof y);
    std::string_view s = st.out.arena.strconcatview(x.sv(), y.sv());
    StrView out{s.data(), s.size()};
    memcpy(st.constPtr(r), &out, sizeof out);
  };
  return row;
}

// Takes string pairs held in the pad: fwd emits a ConcatFwd with the three locations, which does
// the joining when it is called with a run's state. No gradient kernel is set.
SigRow concatPadRow()
{
  SigRow row;
  setSigTypes(row, {typeString, typeString});
  row.scope = ValScope::pad;
  row.result = typeString;
  row.fwd = [](CompileState &st, ValSuite const &r, ValSuite const *args) {
    st.evalop(ConcatFwd{r, args[0], args[1]});
  };
  return row;
}

// Scalar pairs folded, then with kernels; the fixed shapes; real and complex general shapes.
template <class Out>
void addCommonRows(Out &rows)
{
  addScalarRows<AddElem, true>(rows);
  addScalarRows<AddElem, false>(rows);
  // Fixed shapes go in ahead of the general rows: rows are tried in order, and typeAnyMat would
  // also take a fixed-size vector or matrix.
  addFixedRows<AddElem, true>(rows);
  rows.push_back(binGeneralRow<AddElem, float, float, float>(typeAnyMat, typeAnyMat, firstType));
  rows.push_back(binGeneralRow<AddElem, Cf, Cf, Cf>(typeAnyCMat, typeAnyCMat, firstType));
}

} // namespace

AstNode *arithChild(AstNode *node, int i)
{
  return node && i < node->nch ? node->ch[i] : nullptr;
}

TypeTag arithSumType(CellTypeAnalyzer &ta, AstNode *node)
{
  TypeTag a = ta.eval(arithChild(node, 0));
  TypeTag b = ta.eval(arithChild(node, 1));
  if (a == b) return a;
  if (a.isCF() && (b.isF() || b.isBool())) return typeCF;
  if ((a.isF() || a.isBool()) && b.isCF()) return typeCF;
  // Rows and columns must each agree: a real 2x3 with a complex 2x3 gives the complex type, while
  // 2x3 with 3x2 has six elements on both sides and still fails.
  bool sameDims = a.rows() == b.rows() && a.cols() == b.cols();
  if (a.isCMat() && b.isMat() && sameDims) return a;
  if (a.isMat() && b.isCMat() && sameDims) return b;
  return ta.setError();
}

std::span<SigRow const> addSigRows()
{
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> v;
    addCommonRows(v);
    // The result takes the type of the complex operand, which is the second here and the first in
    // the next row.
    v.push_back(binGeneralRow<AddElem, Cf, float, Cf>(typeAnyMat, typeAnyCMat, secondType));
    v.push_back(binGeneralRow<AddElem, Cf, Cf, float>(typeAnyCMat, typeAnyMat, firstType));
    v.push_back(concatConstRow());
    v.push_back(concatPadRow());
    return v;
  }();
  return rows;
}

std::span<SigRow const> compaddSigRows()
{
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> v;
    addCommonRows(v);
    return v;
  }();
  return rows;
}

TypeTag CellTypeAnalyzer::eval_add(AstNode *node)
{
  return arithSumType(*this, node);
}

ValSuite NodeEmitter::emit_add()
{
  return runSigTable(*this, addSigRows());
}

std::string AstHelp::help_add(AstNode *)
{
  return "Usage:\n  T + T";
}

TypeTag CellTypeAnalyzer::eval_compadd(AstNode *node)
{
  TypeTag a = eval(arithChild(node, 0));
  TypeTag b = eval(arithChild(node, 1));
  if (a == b) return a;
  // Narrower than the rule of +: a bool beside CF, or a real matrix beside a complex one, reaches
  // setError, so the table of .+ has no mixed matrix rows.
  if ((a.isF() && b.isCF()) || (a.isCF() && b.isF())) return typeCF;
  return setError();
}

ValSuite NodeEmitter::emit_compadd()
{
  return runSigTable(*this, compaddSigRows());
}

std::string AstHelp::help_compadd(AstNode *)
{
  return "Usage:\n  T .+ T";
}
