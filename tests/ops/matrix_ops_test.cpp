// Matrix operations through compiled sheets: values of every form, folding, refusals with the
// usage report, lanes beyond the active count, and gradients against finite differences.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "formula/ast_help.h"
#include "ops/float_specials.h"
#include "support/sheet_harness.h"
#include "values/value_layouts.h"

namespace {

// Input cells: constants (suffix c) and the same values computed each step (time is 0 at step 0).
SheetDefs const kBase = {
  {"t1", "1 + time"},
  {"v2c", "[3, 4]"},
  {"v2", "[3, 4] * t1"},
  {"v3", "[1, 2, 2] * t1"},
  {"v3c", "[1, 2, 3]"},
  {"v4", "[1, 2, 3, 4] * t1"},
  {"v4c", "[1, 2, 3, 4]"},
  {"v5", "[1, 2, 3, 4, 5] * t1"},
  {"m2c", "[[1, 3], [2, 4]]"},             // rows (1, 2), (3, 4)
  {"m2", "[[1, 3], [2, 4]] * t1"},
  {"m23", "[[1, 4], [2, 5], [3, 6]] * t1"}, // rows (1, 2, 3), (4, 5, 6)
  {"m32", "[[1, 2, 3], [4, 5, 6]] * t1"},
  {"m3", "[[1, 2, 3], [4, 5, 6], [7, 8, 9]] * t1"},
  {"m4", "[[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12], [13, 14, 15, 16]] * t1"},
  {"m14", "[[1], [2], [3], [4]] * t1"},
  {"sv", "[\"a\", \"bc\", \"def\"]"},
};

// One formula checked at step 0, where t1 is 1, so timed and constant inputs hold the same
// numbers. Expected values are listed column by column: transpose(m23) is {1, 2, 3, 4, 5, 6},
// which reads as the columns (1, 2, 3) and (4, 5, 6). A complex element takes two entries, real
// part first.
struct MatrixCase {
  char const *formula;
  std::vector<float> want;
  // True when the value must be a compile-time constant.
  bool folded;
};

// Flattens a cell's step 0 value into floats in storage order, the same order as MatrixCase::want.
// It serves scalars, real matrices and complex matrices, so the callers need no case split.
std::vector<float> values(SheetHarness const &h, HarnessRun const &r, std::string const &cell, int lane = 0)
{
  TypeTag t = h.type(cell);
  // A scalar counts as one float and is read through r.f, while anything else goes through r.elem.
  // Complex types double the count: cvec2 has 2 elements and yields 4 floats.
  uint32_t n = t.isF() ? 1 : t.nElem() * (t.isCMat() ? 2 : 1);
  std::vector<float> v;
  for (uint32_t i = 0; i < n; i++) v.push_back(t.isF() ? r.f(lane, 0, cell) : r.elem(lane, 0, cell, i));
  return v;
}

// Plain equality would reject a NaN that was expected, so two NaNs count as equal here. Infinities
// must agree in sign, and 0 equals -0.
bool sameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// A reference to a cell is a pad value, so constant inputs are written in place: v2c becomes its
// literal.
std::string inlineConstants(std::string f)
{
  // Only base cells whose name ends in c are replaced. Their formulas hold just numbers, so text
  // inserted for one name cannot contain another and the order of the cells does not matter.
  for (auto const &[name, formula] : kBase) {
    if (name.back() != 'c') continue;
    for (size_t p = 0; (p = f.find(name, p)) != std::string::npos;) {
      // The match must be a whole word, with no letter or digit on either side, or a longer name
      // containing this one would be cut apart. The cast keeps isalnum away from negative char
      // values, for which it is undefined.
      bool word = (p == 0 || !isalnum(uint8_t(f[p - 1]))) && (p + name.size() == f.size() || !isalnum(uint8_t(f[p + name.size()])));
      if (word) f.replace(p, name.size(), formula);
      // Continue after the inserted literal, or after the name when it was part of a longer word.
      // Without this step a rejected match would be found again at the same place and the loop
      // would not end.
      p += word ? formula.size() : name.size();
    }
  }
  return f;
}

// Builds one sheet per case, with the formula in cell x next to the base cells, then checks the
// values and whether x was folded. A tolerance of 0 asks for exact equality. A fatal failure
// returns from this helper, so the cases after it in the list are not run.
void expectMatrixCases(std::vector<MatrixCase> const &cases, float tol = 0.0f)
{
  for (MatrixCase const &c : cases) {
    SheetDefs d = kBase;
    // Constants have to be written into the formula for folding to be possible: distance([0, 0],
    // v2c) becomes distance([0, 0], [3, 4]) and can be a compile-time 5.
    d.push_back({"x", inlineConstants(c.formula)});
    SheetHarness h(d);
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    // One lane and one step keep time at 0, which makes t1 exactly 1 and leaves the inputs
    // unscaled.
    HarnessRun r = h.run(1, 1, 1);
    std::vector<float> got = values(h, r, "x");
    // The sizes must agree before the loop below indexes want by the positions of got.
    ASSERT_EQ(got.size(), c.want.size()) << c.formula;
    for (size_t k = 0; k < got.size(); k++) {
      // NaN and infinite expectations take the exact path even when a tolerance is set, because a
      // difference of two NaNs or two equal infinities is NaN and EXPECT_NEAR would fail on it.
      if (tol == 0.0f || std::isnan(c.want[k]) || std::isinf(c.want[k]))
        EXPECT_TRUE(sameFloat(got[k], c.want[k])) << c.formula << " element " << k << ": " << got[k] << " vs " << c.want[k];
      else
        EXPECT_NEAR(got[k], c.want[k], tol) << c.formula << " element " << k;
    }
    // Folding is part of the expectation in both directions: a constant that is computed at run
    // time fails, and so does a run-time value that became constant.
    EXPECT_EQ(h.cs->constByCell.at(h.cell("x")).scope == ValScope::constant, c.folded) << c.formula;
  }
}

TEST(MatrixOps, NormsAndDistances)
{
  // A matrix norm runs over its elements, so norm(m2) is sqrt(1 + 9 + 4 + 16) = sqrt(30). The mean
  // form divides by the element count: 25 / 2 = 12.5 for v2 and 55 / 5 = 11 for v5. Normalizing a
  // zero vector gives zeros, not NaN, and a vector whose norm is NaN comes back undivided, hence
  // {1, NaN}.
  expectMatrixCases({
    {"norm(v2)", {5}, false},
    {"length(v2)", {5}, false},
    {"normsq(v2)", {25}, false},
    {"meannormsq(v2)", {12.5f}, false},
    {"meannormsq(v3)", {3}, false},
    {"norm(v2c)", {5}, false},  // reductions never fold
    {"norm(m2)", {std::sqrt(30.0f)}, false},
    {"normsq(m23)", {91}, false},
    {"meannormsq(v5)", {11}, false},
    {"normalize(v2c)", {0.6f, 0.8f}, true},
    {"normalize(v2)", {0.6f, 0.8f}, false},
    {"normalize(v2 * 0)", {0, 0}, false},
    {"normalize([1, 0 / 0])", {1, kNaN}, true},
    {"normalize(m2c)", {1 / std::sqrt(30.0f), 3 / std::sqrt(30.0f), 2 / std::sqrt(30.0f), 4 / std::sqrt(30.0f)}, true},
    {"distance([0, 0], v2c)", {5}, true},
    {"distance([0, 0], v2)", {5}, false},
    {"distance(v5, v5 * 0)", {std::sqrt(55.0f)}, false},
    {"distance(v5 * 1, [1, 2, 3, 4, 5])", {0}, false},
    {"distance(m2c, m2c * 0)", {std::sqrt(30.0f)}, true},
  });
}

TEST(MatrixOps, ProductsTransposesDeterminantsInverses)
{
  // Inner lists are columns, so the first 5x5 literal is upper triangular and its determinant is
  // the diagonal product 2 * 3 * -1 * 2 * 5 = -60. Swapping two rows flips the sign, which checks
  // that row exchanges are counted. The hstack case repeats a column and must give 0. For the
  // inverse, the matrix has rows (4, 7) and (2, 6) and determinant 10, so the first column of the
  // result is (6, -2) / 10. The tolerance leaves room for rounding in these divisions.
  expectMatrixCases({
    {"outerProduct([1, 2], [3, 4])", {3, 6, 4, 8}, true},
    {"outerProduct(v2c, v2)", {9, 12, 12, 16}, false},
    {"outerProduct(v2, v3)", {3, 4, 6, 8, 6, 8}, false},
    {"transpose(m23)", {1, 2, 3, 4, 5, 6}, false},
    {"transpose(m2c)", {1, 2, 3, 4}, false},
    {"transpose(transpose(v3))", {1, 2, 2}, false},
    {"determinant(m2c)", {-2}, true},
    {"determinant(m2)", {-2}, false},
    {"determinant(m3)", {0}, false},
    {"determinant([[2, 0, 0, 0, 0], [1, 3, 0, 0, 0], [4, 5, -1, 0, 0], [6, 7, 8, 2, 0], [9, 1, 2, 3, 5]] * t1)",
     {-60}, false},
    // The same with its first two rows swapped.
    {"determinant([[0, 2, 0, 0, 0], [3, 1, 0, 0, 0], [5, 4, -1, 0, 0], [7, 6, 8, 2, 0], [1, 9, 2, 3, 5]] * t1)",
     {60}, false},
    {"determinant(hstack(v5, v5, v5 .* v5, v5 * 2 - v5 .* v5, v5 * 3))", {0}, false},
    {"inverse([[4, 2], [7, 6]])", {0.6f, -0.2f, -0.7f, 0.4f}, true},
    {"sum(v3c)", {6}, false},
    {"prod(v3c)", {6}, false},
    {"sum(m23)", {21}, false},
    {"prod(m23)", {720}, false},
  }, 1e-5f);
}

TEST(MatrixOps, PosesHeadsBlocksStacks)
{
  // Blocks are cut from a corner: mat2x3.tail(m4) takes the last two rows of the last three
  // columns, giving (7, 8), (11, 12), (15, 16). hnormalized divides by the last element without a
  // guard, so a 0 there gives infinities and, for 0 / 0, NaN. posquat returns the translation
  // followed by the quaternion with its real part last. The half turn about x, with diagonal (1,
  // -1, -1), has real part 0 and so checks the conversion where that part cannot serve as a
  // divisor.
  expectMatrixCases({
    {"homogeneous(v3c)", {1, 2, 3, 1}, true},
    {"homogeneous(v3)", {1, 2, 2, 1}, false},
    {"homogeneous(m3)", {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1}, false},
    {"hnormalized([2, 4, 6, 2])", {1, 2, 3}, true},
    {"hnormalized([1, 0, -1, 0])", {kInf, kNaN, -kInf}, true},
    {"posquat(mat4.identity())", {0, 0, 0, 0, 0, 0, 1}, true},
    {"posquat([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [1, 2, 3, 1]] * t1)", {1, 2, 3, 0, 0, 0, 1}, false},
    {"posquat([[1, 0, 0, 0], [0, -1, 0, 0], [0, 0, -1, 0], [0, 0, 0, 1]])", {0, 0, 0, 1, 0, 0, 0}, true},
    {"vec2.head(v4c)", {1, 2}, true},
    {"vec2.tail(v4)", {3, 4}, false},
    {"vec4.head(v4)", {1, 2, 3, 4}, false},
    {"mat2.head(m3)", {1, 2, 4, 5}, false},
    {"mat2x3.tail(m4)", {7, 8, 11, 12, 15, 16}, false},
    {"vec2.head(m3)", {1, 2}, false},
    {"concat(v2, v3)", {3, 4, 1, 2, 2}, false},
    {"vstack(v2, v3)", {3, 4, 1, 2, 2}, false},
    {"vstack(m23, transpose(v3))", {1, 4, 1, 2, 5, 2, 3, 6, 2}, false},
    {"hstack(v3, v3)", {1, 2, 2, 1, 2, 2}, false},
    {"hstack(m2)", {1, 3, 2, 4}, false},
    {"hstack(m23, m2)", {1, 4, 2, 5, 3, 6, 1, 3, 2, 4}, false},
    {"mat2.leftcols(m23)", {1, 4, 2, 5}, false},
    {"mat2.rightcols(m23)", {2, 5, 3, 6}, false},
    {"vec2.toprows(v4)", {1, 2}, false},
    {"vec2.botrows(v4)", {3, 4}, false},
    {"mat2x4.botrows(m4)", {3, 4, 7, 8, 11, 12, 15, 16}, false},
    {"mat2x3.leftcols(m23)", {1, 4, 2, 5, 3, 6}, false},
    {"mat2.leftcols([[1, 3], [2, 4]])", {1, 3, 2, 4}, false},
  });
}

TEST(MatrixOps, ShiftsRepeatsConstructorsElements)
{
  // Shifting left repeats the last column in the places that fall free, and a shift by the full
  // column count is still accepted. linspaced() ends at size - 1, a single argument replaces that
  // end, and a size of 1 yields the end value, so vec1.linspaced(2, 7) is 7. On a matrix it fills
  // just the first column. Indices drop their fraction (2.9 selects element 2), NaN selects 0, and
  // anything outside the range, -0.5 included, reads as 0 or gives a zero unit. One index on a
  // matrix is a row of column 0: m23(2) is 0 because there are two rows.
  expectMatrixCases({
    {"shiftleft([[1, 2], [3, 4], [5, 6], [7, 8]], 1)", {3, 4, 5, 6, 7, 8, 7, 8}, true},
    {"shiftleft([[1, 2], [3, 4], [5, 6], [7, 8]] * t1, 2)", {5, 6, 7, 8, 7, 8, 7, 8}, false},
    {"shiftleft([[1, 2], [3, 4], [5, 6], [7, 8]], 4)", {7, 8, 7, 8, 7, 8, 7, 8}, true},
    {"shiftleft(m23, 0)", {1, 4, 2, 5, 3, 6}, false},
    {"shiftleft(v3, 1)", {1, 2, 2}, false},
    {"mat3x2.colwise(v3)", {1, 2, 2, 1, 2, 2}, false},
    {"vec3.colwise(v3c)", {1, 2, 3}, true},
    {"mat2x3.rowwise(transpose(v3))", {1, 1, 2, 2, 2, 2}, false},
    {"vec4.linspaced()", {0, 1, 2, 3}, true},
    {"vec1.linspaced()", {0}, true},
    {"vec1.linspaced(2, 7)", {7}, true},
    {"vec1.linspaced(7)", {7}, true},
    {"vec5.linspaced(0, 1)", {0, 0.25f, 0.5f, 0.75f, 1}, true},
    {"vec3.linspaced(10, 1)", {10, 5.5f, 1}, true},
    {"vec3.linspaced(2 * t1)", {0, 1, 2}, false},
    {"mat2x3.linspaced(1, 2)", {1, 2, 0, 0, 0, 0}, true},
    {"mat2x3.linspaced(1, 2 * t1)", {1, 2, 0, 0, 0, 0}, false},
    {"cvec3.linspaced(0, 2)", {0, 0, 1, 0, 2, 0}, false},
    {"vec3.ones()", {1, 1, 1}, true},
    {"cvec2.ones()", {1, 0, 1, 0}, true},
    {"mat2.zero()", {0, 0, 0, 0}, true},
    {"vec2.constant(3)", {3, 3}, true},
    {"cvec2.constant(3)", {3, 0, 3, 0}, true},
    {"vec2.constant(t1)", {1, 1}, false},
    {"mat2.identity()", {1, 0, 0, 1}, true},
    {"mat1.identity()", {1}, true},
    {"cmat2.identity()", {1, 0, 0, 0, 0, 0, 1, 0}, true},
    {"vec3.unit(1.7)", {0, 1, 0}, true},
    {"vec3.unit(-0.5)", {0, 0, 0}, true},
    {"vec3.unit(3)", {0, 0, 0}, true},
    {"vec3.unit(0 / 0)", {1, 0, 0}, true},
    {"vec3.unit(t1)", {0, 1, 0}, false},
    {"mat2x3.unit(1, 2)", {0, 0, 0, 0, 0, 1}, false},
    {"mat2x3.unit(2, 0)", {0, 0, 0, 0, 0, 0}, false},
    {"vec3.unit(2, 0)", {0, 0, 1}, false},
    {"vec3.unit(2, 1)", {0, 0, 0}, false},
    {"mat2x3.unit(1)", {0, 1, 0, 0, 0, 0}, true},
    {"mat2x3.unit(t1)", {0, 1, 0, 0, 0, 0}, false},
    {"cvec2.unit(1)", {0, 0, 1, 0}, true},
    {"v3c(2.9)", {3}, true},
    {"v3c(3)", {0}, true},
    {"v3c(-0.5)", {0}, true},
    {"v3c(0 / 0)", {1}, true},
    {"v3c(1 / 0)", {0}, true},
    {"v3(1)", {2}, false},
    {"m23(1)", {4}, false},
    {"m23(2)", {0}, false},
    {"m23(1, 2)", {6}, false},
    {"m23(0 / 0, 1)", {2}, false},
    {"m14(1)", {0}, false},
    {"m14(0, 3)", {4}, false},
    {"m2(0, 2)", {0}, false},
    {"m2c(1, 1)", {4}, false},
  });
}

TEST(MatrixOps, StringElements)
{
  // Strings follow the same range rule as numbers: index 5 of three elements, or column 1 of a
  // vector, gives an empty string. A second index of 0 is valid on a vector, so sv(2, 0) is the
  // third element.
  SheetDefs d = kBase;
  d.push_back({"a", "sv(1)"});
  d.push_back({"b", "sv(5)"});
  d.push_back({"c", "sv(2, 0)"});
  d.push_back({"o", "sv(0, 1)"});
  SheetHarness h(d);
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(1, 1, 1);
  // The cell's value is a StrView stored as raw bytes. It is copied into a real object with
  // memcpy, since the byte vector holds no StrView that could be read in place, and the characters
  // are then copied into a std::string that outlives the local view.
  auto text = [&](char const *cell) {
    std::vector<uint8_t> b = r.bytes(0, 0, cell);
    StrView s;
    memcpy(static_cast<void *>(&s), b.data(), sizeof s);
    return std::string(s.sv());
  };
  EXPECT_EQ(typeName(h.type("a")), "string");
  EXPECT_EQ(text("a"), "bc");
  EXPECT_EQ(text("b"), "");
  EXPECT_EQ(text("c"), "def");
  EXPECT_EQ(text("o"), "");
}

TEST(MatrixOps, UsageTexts)
{
  // These texts are compared in full, including the line breaks and the trailing spaces, so an
  // edit to the help table has to be repeated here. Help can be looked up by node kind or by the
  // name a user types.
  EXPECT_EQ(AstHelp::help(AstType::norm), "Usage:\n  norm(a \u220a vec|mat) -- L2 norm");
  EXPECT_EQ(*AstHelp::helpByName("solve"),
            "Usage:\n  solve.svd(A \u220a mat, b \u220a vec) -- return x, the least squares solution to Ax = b)\n"
            "  solve.jacobi_svd, solve.bdc_svd, solve.full_piv_lu, solve.householder_qr, solve.cod: other algorithms\n  ");
  EXPECT_EQ(*AstHelp::helpByName("shiftleft"),
            "Usage:\n  shiftleft(a \u220a mat, N \u220a int) -- shift columns right by N, replicating rightmost column");
  EXPECT_EQ(*AstHelp::helpByName("leftcols"), "Usage:\n  matMxN.leftcols(a \u220a mat) -- left columns of a");
  // rfind with start position 0 can match only at the very beginning, which makes this a prefix
  // test. The rest of the element help can change without touching it.
  EXPECT_EQ(AstHelp::help(AstType::element).rfind("Usage:\n    m(r, c) -- rth row and cth column of matrix m.\n    v(r)", 0), 0u);
}

// Calls refused at emission (after the type pass) give the usage text and the "Called as" line.
TEST(MatrixOps, RefusedCalls)
{
  // A formula that must be rejected, paired with a piece of the message that shows which check
  // rejected it.
  struct Refusal {
    char const *formula;
    char const *calledAs;  // the "Called as" line, or a message the error starts with
  };
  // The reported name is that of the operation, not always the one typed: length appears as norm,
  // head as headMat, and solve loses its method suffix. The shift amount of shiftleft is printed
  // as a question mark. Most rows break a size rule; others pass a complex argument, the wrong
  // number of arguments, or a shift that is not a constant integer.
  Refusal const cases[] = {
    {"norm(3)", "Called as norm(F)"},
    {"length(3)", "Called as norm(F)"},
    {"norm(v2, v2)", "Called as norm(vec2, vec2)"},
    {"distance(v2, v3)", "Called as distance(vec2, vec3)"},
    {"distance(m23, m32)", "Called as distance(mat2x3, mat3x2)"},
    {"distance(v4, m2)", "Called as distance(vec4, mat2)"},
    {"distance(v2)", "Called as distance(vec2)"},
    {"determinant(m23)", "Called as determinant(mat2x3)"},
    {"determinant(v5)", "Called as determinant(vec5)"},
    {"inverse(mat5.identity())", "Called as inverse(mat5)"},
    {"inverse(cmat2.identity())", "Called as inverse(cmat2)"},
    {"norm(cvec2.ones())", "Called as norm(cvec2)"},
    {"vec5.head(v4)", "Called as headMat(vec4)"},
    {"mat2.head(v4)", "Called as headMat(vec4)"},
    {"cvec2.head(v4)", "Called as headMat(vec4)"},
    {"cmat2.tail(m3)", "Called as tailMat(mat3)"},
    {"cmat2.leftcols(m2)", "Called as cmat2.leftcols(mat2)"},
    {"cvec2.botrows(v4)", "Called as cvec2.botrows(vec4)"},
    {"concat(v2, v3, v4)", "Called as concat(vec2, vec3, vec4)"},
    {"mat3x2.leftcols(m23)", "Called as mat3x2.leftcols(mat2x3)"},
    {"mat2x5.leftcols(m23)", "Called as mat2x5.leftcols(mat2x3)"},
    {"mat2.toprows(m3)", "Called as mat2.toprows(mat3)"},
    {"shiftleft(m23, 4)", "Called as shiftleft(mat2x3, ?)"},
    {"shiftleft(m23, -1)", "Called as shiftleft(mat2x3, ?)"},
    {"shiftleft(m23, 1.5)", "Dimensions must be constant ints"},
    {"shiftleft(m23, t1)", "Dimensions must be constant ints"},
    {"mat3x4.colwise(v2)", "Called as colwise(vec2)"},
    {"mat3x4.rowwise(m23)", "Called as rowwise(mat2x3)"},
    // Constants, copied into the pad before their sizes are refused.
    {"mat3x4.colwise([1, 2])", "Called as colwise(vec2)"},
    {"mat3x4.rowwise([1, 2])", "Called as rowwise(vec2)"},
    {"mat2.head([1, 2, 3])", "Called as headMat(vec3)"},
    {"vstack([1, 2], [[1, 2], [3, 4], [5, 6]])", "Called as vstack(vec2, mat2x3)"},
    {"solve.svd(m32, v2)", "Called as solve(mat3x2, vec2)"},
    {"solve.cod(m32, v3, v3)", "Called as solve(mat3x2, vec3, vec3)"},
    {"mat2x3.identity()", "Called as mat2x3.identity()"},
    {"vec3.ones(1)", "Called as vec3.ones(F)"},
    {"cvec3.linspaced()", "Called as cvec3.linspaced()"},
    {"cvec3.linspaced(2)", "Called as cvec3.linspaced(F)"},
    {"m2()", "Called as element(mat2)"},
    {"m2(0, 0, 0)", "Called as element(mat2, F, F, F)"},
    {"hnormalized(v3)", "Called as hnormalized(vec3)"},
    {"posquat(m3)", "Called as posquat(mat3)"},
  };
  // Each refusal gets its own sheet, so an error belongs to that formula alone. The sheet is
  // expected to fail, which is why ok() is not asserted here.
  for (Refusal const &c : cases) {
    SheetDefs d = kBase;
    d.push_back({"x", c.formula});
    SheetHarness h(d);
    std::string e = h.error("x");
    EXPECT_NE(e, "") << c.formula;
    // The text is searched anywhere in the message, because the usage report comes before the
    // "Called as" line. A null calledAs would require just that some error exists.
    if (c.calledAs) EXPECT_NE(e.find(c.calledAs), std::string::npos) << c.formula << ": " << e;
  }
  // The whole text for one of them: usage, then the line.
  SheetDefs d = kBase;
  d.push_back({"x", "norm(3)"});
  EXPECT_EQ(SheetHarness(d).error("x"), "Usage:\n  norm(a \u220a vec|mat) -- L2 norm\nCalled as norm(F)\n");
}

TEST(MatrixOps, TypeRules)
{
  // The type pass settles a result type without checking every argument, so calls that emission
  // refuses still have one. vec5.head(v4) is typed vec5, and concat(v2, v3, v4) is vec5 from its
  // first two arguments, 2 + 3. solve takes its size from the columns of the matrix, so m32 gives
  // vec2 even with a right side of the wrong length.
  std::pair<char const *, char const *> const typed[] = {
    {"vec5.head(v4)", "vec5"}, {"hnormalized(v3)", "vec3"}, {"posquat(m3)", "vec7"}, {"mat2x3.identity()", "mat2x3"},
    {"transpose(v3)", "mat1x3"}, {"outerProduct(v2, v3)", "mat2x3"}, {"solve.svd(m32, v2)", "vec2"},
    {"m2(0, 0, 0)", "F"}, {"distance(v2)", "F"}, {"concat(v2, v3, v4)", "vec5"},
  };
  for (auto [formula, type] : typed) {
    SheetDefs d = kBase;
    d.push_back({"x", formula});
    // Several of these sheets hold errors on purpose, so the type is read without asserting that
    // the sheet compiled.
    SheetHarness h(d);
    EXPECT_EQ(typeName(h.type("x")), type) << formula;
  }
  // Refused by the type rule itself.
  for (char const *formula : {"outerProduct(m2, v2)", "homogeneous(v4)", "concat(m2, v2)", "vstack(m23, m2)",
                              "sum(2)", "inverse(v2)", "solve.svd(m2, m2)", "shiftleft(m2)"}) {
    SheetDefs d = kBase;
    d.push_back({"x", formula});
    EXPECT_NE(SheetHarness(d).error("x"), "") << formula;
  }
}

// Results whose size does not fit a type are refused with a message, not truncated.
TEST(MatrixOps, ResultsOverTheTypeSizeAreRefused)
{
  // Each size passes its limit in a different way. The 9000 rows of big are legal, but as columns
  // they exceed 8191; 16382 + 2 is 16384 rows, one over the limit; and 5000 + 5000 columns are too
  // many although each half fits. The last cell sits exactly on the column limit and must be
  // accepted.
  SheetDefs d = {
    {"big", "vec9000.ones()"},
    {"wide", "vec16382.ones()"},
    {"o", "outerProduct([1, 2], big)"},
    {"t", "transpose(big)"},
    {"c", "concat(wide, [1, 2])"},
    {"v", "vstack(wide, [1, 2])"},
    {"hs", "hstack(mat2x5000.ones(), mat2x5000.ones())"},
    {"ok", "transpose(vec8191.ones())"},
  };
  // One sheet holds the refused cells and the accepted one, so this also checks that an error in
  // one cell does not spread to a cell that does not refer to it.
  SheetHarness h(d);
  EXPECT_NE(h.error("o").find("Too many columns (at most 8191)"), std::string::npos) << h.error("o");
  EXPECT_NE(h.error("t").find("Too many columns (at most 8191)"), std::string::npos) << h.error("t");
  EXPECT_NE(h.error("c").find("Too many rows (at most 16383)"), std::string::npos) << h.error("c");
  EXPECT_NE(h.error("v").find("Too many rows (at most 16383)"), std::string::npos) << h.error("v");
  EXPECT_NE(h.error("hs").find("Too many columns (at most 8191)"), std::string::npos) << h.error("hs");
  EXPECT_EQ(h.error("ok"), "");
  EXPECT_EQ(typeName(h.type("ok")), "mat1x8191");
}

// Lanes at or above the active count: zero results (stacks copy every lane), and padding untouched.
TEST(MatrixOps, InactiveLanes)
{
  // Names the formula, the node kind whose result is examined and the rule its lanes must keep.
  // The kind is needed because x may be a product wrapped around the operation under test.
  struct LaneCase {
    char const *formula;
    AstType kind;
    LanePolicy policy;
    // Scaled by 1 in the cell (numbers only), so that the operation's own result is a pad value.
    bool scaled = true;
  };
  LaneCase const cases[] = {
    {"norm(v2)", AstType::norm, LanePolicy::activeZero},
    {"normalize(v3)", AstType::normalize, LanePolicy::activeZero},
    {"distance(v5, v5 * 2)", AstType::distance, LanePolicy::activeZero},
    {"outerProduct(v2, v3)", AstType::outerProduct, LanePolicy::activeZero},
    {"transpose(m23)", AstType::transpose, LanePolicy::activeZero},
    {"determinant(m4)", AstType::determinant, LanePolicy::activeZero},
    {"determinant(mat5.identity() * t1)", AstType::determinant, LanePolicy::activeZero},
    {"inverse(m2)", AstType::inverse, LanePolicy::activeZero},
    {"sum(m23)", AstType::sum, LanePolicy::activeZero},
    {"prod(m23)", AstType::prod, LanePolicy::activeZero},
    {"homogeneous(v3)", AstType::homogeneous, LanePolicy::activeZero},
    {"posquat(m4)", AstType::posquat, LanePolicy::activeZero},
    {"vec2.tail(v4)", AstType::tailMat, LanePolicy::activeZero},
    {"concat(v2, v3)", AstType::concat, LanePolicy::activeZero},
    {"vstack(v2, v3)", AstType::vstack, LanePolicy::every},
    {"hstack(m23, m2)", AstType::hstack, LanePolicy::every},
    {"mat2.rightcols(m23)", AstType::rightcols, LanePolicy::activeZero},
    {"shiftleft(m23, 1)", AstType::shiftleft, LanePolicy::activeZero},
    {"mat3x4.colwise(v3)", AstType::colwise, LanePolicy::activeZero},
    {"solve.householder_qr(m32, v3)", AstType::solve, LanePolicy::activeZero},
    {"vec3.linspaced(t1)", AstType::linspacedMat, LanePolicy::activeZero},
    {"mat2x3.unit(t1, 1)", AstType::unitMat, LanePolicy::activeZero},
    // Literals of two to four scalars or columns: one kernel of fixed sizes.
    {"[t1, t1 * 2]", AstType::vector, LanePolicy::activeZero},
    {"[t1, t1 * 2, t1]", AstType::vector, LanePolicy::activeZero},
    {"[t1, 1, t1, t1 * 2]", AstType::vector, LanePolicy::activeZero},
    {"[v2, v2 * 2]", AstType::vector, LanePolicy::activeZero},
    {"[v3, v3 * 2, v3c]", AstType::vector, LanePolicy::activeZero},
    {"[v4, v4, v4 * 2, v4]", AstType::vector, LanePolicy::activeZero},
    // An element's own result shares its span with the callee's, so it is seen through a scalar sum,
    // which carries every lane over: its inactive lanes are zero only if the element's are.
    {"(v3(t1) + 0)", AstType::add, LanePolicy::activeZero, false},
    {"(v5(7) + 0)", AstType::add, LanePolicy::activeZero, false},
    {"(m23(1, t1) + 0)", AstType::add, LanePolicy::activeZero, false},
    {"(m23(-1, 0) + 0)", AstType::add, LanePolicy::activeZero, false},
  };
  for (LaneCase const &c : cases) {
    SheetDefs d = kBase;
    // With the factor, x itself is the multiplication and the operation feeds it from the pad. The
    // element cases go without it, since there the addition is the node being looked up.
    d.push_back({"x", std::string(c.formula) + (c.scaled ? " * 1" : "")});
    SheetHarness h(d);
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    // Finds the value that the node of this kind produced inside x. If no such value exists, the
    // case would check nothing, so the test stops.
    auto v = h.result("x", c.kind);
    ASSERT_TRUE(v) << c.formula;
    // Width and active lanes: 3 of 4 leaves one inactive lane, 5 of 8 leaves three, and 1 of 1 has
    // none, which covers the scalar width.
    for (auto [w, n] : {std::pair{4, 3}, {8, 5}, {1, 1}}) {
      HarnessRun r = h.run(w, n, 1);
      // The check returns a description of what broke the rule, so comparing with an empty string
      // also prints the reason on failure.
      EXPECT_EQ(laneRuleViolations(r, 0, *v, c.policy), "") << c.formula << " width " << w;
    }
  }
}

} // namespace
