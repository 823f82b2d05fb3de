// Every signature row of the element-wise operators, run on hand-made pads: the ordered row lists,
// folds and forward kernels at widths 1, 4 and 8 with partial lanes against numpy float32 bit for bit
// (complex quotients against exact rationals), the lanes and padding bytes they write, and every
// gradient kernel against finite differences.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "ops/arith_add.h"
#include "ops/arith_div.h"
#include "ops/arith_mul.h"
#include "ops/arith_neg.h"
#include "ops/arith_sub.h"
#include "support/float_values.h"
#include "support/row_checks.h"

namespace {

using namespace arithtest;
using namespace rowcheck;

TypeTag const cvec1 = typeCVec(1), cvec3 = typeCVec(3), cmat2 = typeCMat(2, 2), cmat2x3 = typeCMat(2, 3);

// Rows are compared with the operators' lists by index, so this order is part of the expectation:
// swapping two shapes here would pair each with the other's signature.
TypeTag const fixedShapes[] = {typeVec2, typeVec3, typeVec4, typeMat2, typeMat3, typeMat4};

// Appends four rows in one scope, the right operand varying fastest: F with F, F with CF, CF with
// F, CF with CF.
void scalarPairs(std::vector<RowSpec> &v, ValScope s)
{
  for (auto [a, b] : {std::pair{typeF, typeF}, {typeF, typeCF}, {typeCF, typeF}, {typeCF, typeCF}}) v.push_back({s, a, b, {}});
}
// With withConst each shape gives its constant row directly before its pad row, twelve rows in all
// instead of six. With overF the right operand is F for every shape, as in vec3 / F, rather than
// the shape itself.
void fixedPairs(std::vector<RowSpec> &v, bool withConst, bool overF)
{
  for (TypeTag t : fixedShapes) {
    if (withConst) v.push_back({C, t, overF ? typeF : t, {}});
    v.push_back({P, t, overF ? typeF : t, {}});
  }
}
// The row's own types carry no size, so the braces list the concrete operand pairs it is run with:
// one vector longer than the fixed shapes, one non-square matrix and the single-element vector.
RowSpec realGeneral()
{
  return {P, typeAnyMat, typeAnyMat, {{vec5, vec5}, {mat2x3, mat2x3}, {vec1, vec1}}};
}
RowSpec complexGeneral()
{
  return {P, typeAnyCMat, typeAnyCMat, {{cvec3, cvec3}, {cmat2, cmat2}, {cvec1, cvec1}}};
}
RowSpec realComplex()
{
  return {P, typeAnyMat, typeAnyCMat, {{typeVec3, cvec3}, {mat2x3, cmat2x3}}};
}
RowSpec complexReal()
{
  return {P, typeAnyCMat, typeAnyMat, {{cvec3, typeVec3}, {cmat2, typeMat2}}};
}

// Built on the first call and kept for the whole run, so the returned reference stays valid. Each
// block lists one operator's rows in the exact order its signature function must return them.
std::vector<OpSpec> const &arithSpecs()
{
  static std::vector<OpSpec> const specs = [] {
    std::vector<OpSpec> v;
    {
      std::vector<RowSpec> s;
      scalarPairs(s, C);
      scalarPairs(s, P);
      fixedPairs(s, true, false);
      s.push_back(realGeneral());
      s.push_back(complexGeneral());
      s.push_back(realComplex());
      s.push_back(complexReal());
      s.push_back({C, typeString, typeString, {}});
      s.push_back({P, typeString, typeString, {}});
      v.push_back({"add", addSigRows, s});
    }
    {
      // Unlike add, this operator has no row that mixes real and complex general shapes and none
      // for strings: 4 + 4 + 12 + 2 = 22 rows.
      std::vector<RowSpec> s;
      scalarPairs(s, C);
      scalarPairs(s, P);
      fixedPairs(s, true, false);
      s.push_back(realGeneral());
      s.push_back(complexGeneral());
      v.push_back({"compadd", compaddSigRows, s});
    }
    {
      // No constant scalar rows here, so a scalar difference such as 2 - 1 has only pad rows to
      // match, while the fixed shapes still have both scopes.
      std::vector<RowSpec> s;
      scalarPairs(s, P);
      fixedPairs(s, true, false);
      s.push_back(realGeneral());
      s.push_back(complexGeneral());
      s.push_back(realComplex());
      s.push_back(complexReal());
      v.push_back({"sub", subSigRows, s});
    }
    {
      // A unary row marks its missing second operand with typeUndef, which the tests below use to
      // pass one argument instead of two.
      std::vector<RowSpec> s = {{C, typeF, typeUndef, {}}, {C, typeCF, typeUndef, {}}, {P, typeF, typeUndef, {}},
                                {P, typeCF, typeUndef, {}}};
      for (TypeTag t : fixedShapes) s.push_back({P, t, typeUndef, {}});
      s.push_back({P, typeAnyMat, typeUndef, {{vec5, {}}, {mat2x3, {}}, {vec1, {}}}});
      s.push_back({P, typeAnyCMat, typeUndef, {{cvec3, {}}, {cmat2, {}}}});
      v.push_back({"neg", negSigRows, s});
    }
    {
      std::vector<RowSpec> s = {{C, typeF, typeF, {}}};
      scalarPairs(s, P);
      fixedPairs(s, true, true);
      s.push_back({P, typeAnyMat, typeF, {{vec5, typeF}, {mat2x3, typeF}, {vec1, typeF}}});
      v.push_back({"div", divSigRows, s});
    }
    {
      // The constant row for general shapes also takes the fixed ones, hence the vec3 instance
      // beside vec5, and fixedPairs is therefore asked for pad rows only.
      std::vector<RowSpec> s = {{C, typeF, typeF, {}}, {C, typeAnyMat, typeAnyMat, {{typeVec3, typeVec3}, {vec5, vec5}}}};
      scalarPairs(s, P);
      fixedPairs(s, false, false);
      s.push_back(realGeneral());
      s.push_back(complexGeneral());
      s.push_back(realComplex());
      s.push_back(complexReal());
      v.push_back({"compdiv", compdivSigRows, s});
    }
    {
      std::vector<RowSpec> s;
      scalarPairs(s, C);
      scalarPairs(s, P);
      fixedPairs(s, true, false);
      s.push_back(realGeneral());
      s.push_back(complexGeneral());
      s.push_back(realComplex());
      s.push_back(complexReal());
      v.push_back({"compmul", compmulSigRows, s});
    }
    return v;
  }();
  return specs;
}

// The oracle operation of an operator's row; "cdiv" for the complex quotients.
std::string oracleOp(std::string const &op, TypeTag ta, TypeTag tb)
{
  if (op == "add" || op == "compadd") return "add";
  if (op == "sub") return "sub";
  if (op == "neg") return "neg";
  if (op == "compmul") return "mul";
  // Only div and compdiv get this far. The divisor alone decides: CF / F stays an ordinary "div",
  // while F / CF becomes "cdiv".
  if (isComplex(tb)) return "cdiv";
  // A real shape outside the six fixed ones is multiplied by the reciprocal of the divisor, which
  // can differ from true division in the last place. So vec5 / F is compared with "recip" and vec4
  // / F with "div".
  if (op == "div" && ta.isMat() && ta != typeVec2 && ta != typeVec3 && ta != typeVec4 && ta != typeMat2 &&
      ta != typeMat3 && ta != typeMat4)
    return "recip";
  return "div";
}

// The arithmetic family: its tables, its numpy oracle, the complex quotients checked separately.
Family const &arithFamily()
{
  static Family const fam{arithSpecs(), oracleOp, runArithOracle, {"cdiv"}};
  return fam;
}

TEST(ArithRows, EachOperatorListsItsSignaturesInOrder)
{
  checkRowLists(arithFamily());
  for (OpSpec const &op : arithSpecs()) {
    auto rows = op.rows();
    // The loop indexes op.spec with positions from rows, so a length mismatch has to end the test
    // here.
    ASSERT_EQ(rows.size(), op.spec.size()) << op.name;
    for (size_t i = 0; i < rows.size(); i++) {
      RowSpec const &s = op.spec[i];
      SCOPED_TRACE(std::string(op.name) + " row " + std::to_string(i + 1));
      // General shapes demand equal sizes.
      bool general = (s.ta.isMat() || s.ta.isCMat()) && !s.ta.rows() && !s.tb.isF() && !s.tb.isUndef();
      // A size check is expected just where two unsized operands meet. Dividing a general shape by
      // F, or negating it, leaves nothing to compare, so sizeOk must be null there.
      EXPECT_EQ(rows[i].sizeOk != nullptr, general);
      // The result: a scalar divisor leaves the dividend's type; otherwise complex when either operand
      // is, with the operands' rows and columns.
      for (auto [ta, tb] : instances(s)) {
        std::vector<ValSuite> args(tb.isUndef() ? 1 : 2);
        args[0].type = ta;
        if (!tb.isUndef()) args[1].type = tb;
        bool cplx = isComplex(ta) || isComplex(tb);
        TypeTag want = ta;
        // The order of the branches matters: vec3 / F is caught here and stays vec3, whereas CF
        // with F falls through to the scalar case and gives CF. Later, vec3 with cvec3 gives
        // cvec3.
        if (ta.isString() || tb.isUndef() || (tb.isF() && ta.isSizedKind())) want = ta;
        else if (!ta.isSizedKind()) want = cplx ? typeCF : typeF;
        else want = TypeTag(cplx ? TK_cmat : TK_mat, ta.rows(), ta.cols());
        EXPECT_EQ(resultType(rows[i], args), want) << typeName(ta) << ", " << typeName(tb);
      }
    }
  }
}

TEST(ArithRows, KernelsAndFoldsMatchNumpyAtEveryWidth)
{
  // The complex quotients are checked against exact rationals below; there only their lanes.
  checkKernelsAgainstOracle(arithFamily(), 100);
}

TEST(ArithRows, ComplexQuotientKernelsAgreeWithExactRationals)
{
  std::vector<Pending> pending;
  uint32_t seed = 900;
  for (OpSpec const &op : arithSpecs()) {
    auto rows = op.rows();
    for (size_t i = 0; i < rows.size(); i++)
      for (auto [ta, tb] : instances(op.spec[i]))
        if (rows[i].scope == P && oracleOp(op.name, ta, tb) == "cdiv") runForward<8>(arithFamily(), rows[i], op.name, ta, tb, 8, seed++, pending);
  }
  // If the filter above matched nothing, the loops below would pass without checking a single
  // quotient.
  ASSERT_GE(pending.size(), 5u);
  std::string in;
  // Each block is sent as three lines, the types and then both operands in hex, and answered by
  // one line. Replies are matched to blocks purely by order.
  for (auto const &p : pending) in += "cdiv " + p.block.types + "\n" + hexLine(p.block.a) + "\n" + hexLine(p.block.b) + "\n";
  std::istringstream out(runPythonScript(std::string(PK_SOURCE_DIR) + "/tests/ops/arith_oracle.py", "", in));
  for (auto const &p : pending) {
    std::string line;
    ASSERT_TRUE(std::getline(out, line)) << p.what;
    std::istringstream nums(line);
    // Values are stored as real and imaginary parts in turn, so six floats make three elements.
    for (size_t k = 0; k < p.got.size() / 2; k++) {
      double re = 0, im = 0;
      ASSERT_TRUE(nums >> re >> im) << p.what;
      // Both parts are measured in the float spacing at the larger one. For an exact result of (1,
      // 1e-9) the imaginary error is judged by the spacing at 1, since cancellation can leave a
      // tiny part with few correct digits of its own.
      double unit = ulpAt(std::max(std::fabs(re), std::fabs(im)));
      double err = std::max(std::fabs(p.got[2 * k] - re), std::fabs(p.got[2 * k + 1] - im)) / unit;
      EXPECT_LE(err, 8.0) << p.what << " element " << k << ": got (" << p.got[2 * k] << ", " << p.got[2 * k + 1]
                          << ") exact (" << re << ", " << im << ")";
    }
  }
}

TEST(ArithRows, EveryGradientKernelMatchesFiniteDifferences)
{
  // The lower bound on the returned count keeps the test from passing when hardly any gradient was
  // checked.
  EXPECT_GT(checkGradients(arithFamily(), 5000), 80);
}

} // namespace
