// Vector and matrix literals and comprehensions through compiled sheets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formula/ast_help.h"
#include "ops/product_harness.h"

namespace {

// n comma-separated copies of `elem` in brackets.
std::string repeated(std::string const &elem, size_t n)
{
  // The comma goes before each copy but the first: "1" three times gives [1,1,1], and n = 0 gives
  // [].
  std::string s = "[";
  for (size_t i = 0; i < n; i++) s += (i ? "," : "") + elem;
  return s + "]";
}

TEST(VectorLiteral, TypesFoldsAndKernels)
{
  struct Case {
    std::string formula;
    std::string type;
    // Whether the vector node itself became a constant. Two to four plain numbers do, one or five
    // do not, and a literal that refers to another cell does not, even where that cell (w) holds
    // plain numbers.
    bool folded;
    // Elements in column-major order, each inner vector being one column. The type name gives rows
    // first: [v, v, v] has three columns of two, so it is mat2x3 and reads 1, 5, 1, 5, 1, 5.
    std::vector<float> want;
  } const cases[] = {
    {"[1, 2]", "vec2", true, {1, 2}},
    {"[1, 2, 3, 4]", "vec4", true, {1, 2, 3, 4}},
    {"[1, 2, 3, 4, 5]", "vec5", false, {1, 2, 3, 4, 5}},
    {"[7]", "vec1", false, {7}},
    {"[[1, 2], [3, 4]]", "mat2", true, {1, 2, 3, 4}},
    {"[[1, 2, 3], [4, 5, 6]]", "mat3x2", true, {1, 2, 3, 4, 5, 6}},
    {"[[1, 2, 3]]", "vec3", true, {1, 2, 3}},
    {"[a, 2]", "vec2", false, {5, 2}},
    {"[a, a, a, a, a]", "vec5", false, {5, 5, 5, 5, 5}},
    {"[v, v]", "mat2", false, {1, 5, 1, 5}},
    {"[[1, 2, 3], w]", "mat3x2", false, {1, 2, 3, 4, 5, 6}},
    {"[w, [1, 2, 3]]", "mat3x2", false, {4, 5, 6, 1, 2, 3}},
    {"[w, w, w]", "mat3", false, {4, 5, 6, 4, 5, 6, 4, 5, 6}},
    {"[v, v, v]", "mat2x3", false, {1, 5, 1, 5, 1, 5}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.formula);
    // v goes through a and so is (1, 5), while w is (4, 5, 6); the expected values of the cases
    // below x rest on these three cells.
    SheetHarness h({{"a", "5"}, {"v", "[1, a]"}, {"w", "[4, 5, 6]"}, {"x", c.formula}});
    ASSERT_TRUE(h.ok()) << h.errors();
    EXPECT_EQ(typeName(h.type("x")), c.type);
    auto v = h.result("x", AstType::vector);
    // The node is dereferenced next, so a null result has to end the test here.
    ASSERT_TRUE(v);
    EXPECT_EQ(v->isConstant(), c.folded);
    // Four lanes with three in use: the loop checks lanes 0 to 2, and lane 3 is the subject of
    // LanesBeyondTheCount.
    HarnessRun r = h.run(4, 3, 1);
    for (int lane = 0; lane < 3; lane++) EXPECT_EQ(cellFloats(r, lane, "x", uint32_t(c.want.size())), c.want);
  }
  // The constant mat2 of columns (1, 2) and (3, 4): row 0, column 1 holds 3.
  SheetHarness m = SheetHarness::formula("[[1, 2], [3, 4]]");
  // Column-major index 2 is column 1 times 2 rows plus row 0. A row-major layout would give 2 here
  // instead of 3.
  EXPECT_EQ(m.run(1, 1, 1).elem(0, 0, "x", 2), 3.0f);
}

TEST(VectorLiteral, RefusedLiteralsAndUsage)
{
  EXPECT_EQ(AstHelp::help_vector(nullptr), "Usage:\n  [F..]\n  [vec...]");
  // Errors belong to single cells, so refused and accepted literals can share a sheet. "mix" puts
  // a scalar beside a vector, "lens" has columns of 3 and 2 elements, and "str" puts a string
  // beside a number; strings alone are fine, as "ok" shows.
  SheetHarness h({{"empty", "[]"},
                  {"mix", "[1, [1, 2]]"},
                  {"lens", "[[1, 2, 3], [1, 2]]"},
                  {"m", "[[1, 2, 3], [4, 5, 6]]"},
                  {"w", "[1, 2, 3]"},
                  {"colmat", "[w, m]"},
                  {"str", "[\"a\", 1]"},
                  {"ok", "[\"a\", \"b\"]"}});
  for (std::string c : {"empty", "mix", "lens", "colmat", "str"}) EXPECT_NE(h.error(c), "") << c;
  // A column vector then a matrix of its rows: the type rule passes it, the emitter reports it.
  EXPECT_NE(h.error("colmat").find("Called as vector(vec3, mat3x2)"), std::string::npos) << h.error("colmat");
  EXPECT_EQ(h.error("ok"), "");
  EXPECT_EQ(typeName(h.type("ok")), "svec2");
}

TEST(VectorLiteral, LiteralsBeyondTheSizeFieldsAreCellErrors)
{
  // 16384 scalars or 8192 columns cannot be described by a type: the cell reports it.
  SheetHarness big({{"x", repeated("1", 16384)}, {"y", repeated("1", 16383)}});
  // The formula is tens of thousands of characters long, so a failure prints just the start of the
  // message.
  EXPECT_NE(big.error("x").find("Too many elements"), std::string::npos) << big.error("x").substr(0, 80);
  EXPECT_EQ(big.error("y"), "");
  // 16383 is 2^14 - 1, the largest count accepted; one element more is the error above.
  EXPECT_EQ(typeName(big.type("y")), "vec16383");
  SheetHarness cols({{"v", "[1, 2]"}, {"x", repeated("v", 8192)}, {"y", repeated("v", 8191)}});
  EXPECT_NE(cols.error("x").find("Too many columns"), std::string::npos) << cols.error("x").substr(0, 80);
  EXPECT_EQ(cols.error("y"), "");
  // Columns have a lower limit than elements: 8191 is 2^13 - 1, although these columns hold just
  // 16382 scalars together.
  EXPECT_EQ(typeName(cols.type("y")), "mat2x8191");
}

TEST(VectorLiteral, LanesBeyondTheCount)
{
  SheetHarness h({{"a", "5"}, {"pair", "[a, 2]"}, {"five", "[a, a, a, a, a]"}, {"v", "[a, 1]"}, {"m", "[v, v]"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  // Three of four lanes in use leave lane 3 as the one lane of padding, which is the lane number
  // given to padLane.
  HarnessRun r = h.run(4, 3, 1);
  // The whole-value kernels zero the lanes beyond the count; per-element kernels copy what the
  // elements hold there (the cell references write zeros beyond the count).
  for (std::string c : {"pair", "m"}) EXPECT_TRUE(allZero(r.padLane(0, *h.result(c, AstType::vector), 3))) << c;
  EXPECT_TRUE(allZero(r.padLane(0, *h.result("five", AstType::vector), 3)));
}

TEST(VectorLiteral, GradientsReachEveryElement)
{
  // The weights differ from element to element, so a gradient handed to the wrong element gives a
  // wrong number instead of cancelling out.
  expectCellGradient({{"y", "[0.5, -2] * [x, 3]"}}, "x", {1.5f}, 1, "y");
  // x stands at elements 0, 2 and 4 with weights 0.5, 1 and 3, so its gradient has to be gathered
  // from three places, with constants in between.
  expectCellGradient({{"y", "[0.5, -2, 1, 4, 3] * [x, 3, x, 1, x]"}}, "x", {1.5f}, 1, "y");
  // x has three elements here and fills two columns of a mat3, the third being constant. The
  // factors 1 and 2 tell the two copies apart.
  expectCellGradient({{"y", "[0.5, -2, 1] * ([x, x, [1, 2, 3]] * [1, 2, -1])"}}, "x", {1.5f, -1.0f, 0.5f}, 3, "y");
  expectCellGradient({{"y", "[0.5, -2] * ([x, x] * [1, 2])"}}, "x", {1.5f, -1.0f}, 2, "y");
  expectCellGradient({{"y", "[0.5, -2, 1, 1] * ([x, x, x, x] * [1, 2, 3, 4])"}}, "x", {1.5f, -1.0f, 2, 1}, 4, "y");
}

TEST(Comprehension, UnrollsTheBodyOverAConstantRange)
{
  EXPECT_EQ(AstHelp::help_itervector(nullptr), "Usage:\n  [expr for i in vecN.linspaced()]");
  // "konst" has a body that ignores i and is still repeated once per element. "shadow" sets i to 7
  // first, and the range's values must win inside the brackets. In "cols" each body is a column:
  // with a = 2, i = 3 gives (3, 6).
  SheetHarness h({{"a", "2"},
                  {"sq", "[i * i for i in [1, 2, 3]]"},
                  {"cols", "[[i, a * i] for i in [1, 2, 3, 4]]"},
                  {"konst", "[3 for i in [1, 2]]"},
                  {"after", "r = [i for i in [1, 2, 3]]; i"},
                  {"shadow", "i = 7; [i for i in [1, 2]]"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(typeName(h.type("sq")), "vec3");
  EXPECT_EQ(typeName(h.type("cols")), "mat2x4");
  // Pairs of lane width and lanes in use, covering a full run and two partly filled ones. The
  // first element names std::pair so that the list's type can be deduced.
  for (auto [w, n] : {std::pair{1, 1}, {4, 3}, {8, 5}}) {
    HarnessRun r = h.run(w, n, 1);
    for (int l = 0; l < n; l++) {
      EXPECT_EQ(cellFloats(r, l, "sq", 3), (std::vector<float>{1, 4, 9}));
      EXPECT_EQ(cellFloats(r, l, "cols", 8), (std::vector<float>{1, 2, 2, 4, 3, 6, 4, 8}));
      EXPECT_EQ(cellFloats(r, l, "konst", 2), (std::vector<float>{3, 3}));
      EXPECT_EQ(cellFloats(r, l, "shadow", 2), (std::vector<float>{1, 2}));
      EXPECT_EQ(r.f(l, 0, "after"), 3.0f) << "the variable keeps the last element";
    }
  }
}

TEST(Comprehension, Errors)
{
  // "runtime" fails because its range refers to a cell, even though that cell is a plain 2. The
  // range of "mat" is constant but a matrix, and "str" has a string as its body.
  SheetHarness h({{"a", "2"},
                  {"runtime", "[i for i in [a, 1]]"},
                  {"mat", "[[i, i] for i in [[1, 2], [3, 4]]]"},
                  {"str", "[\"s\" for i in [1, 2]]"},
                  {"five", "[i for i in [1, 2, 3, 4, 5]]"},
                  {"wide", "[[i, i] for i in " + repeated("1", 8192) + "]"},
                  {"long", "[i for i in " + repeated("1", 8192) + "]"}});
  EXPECT_NE(h.error("runtime").find("Expected constant vector"), std::string::npos) << h.error("runtime");
  EXPECT_NE(h.error("mat"), "");
  EXPECT_NE(h.error("str"), "");
  // Five or more scalars are a run-time literal, not a constant range.
  EXPECT_NE(h.error("five").find("Expected constant vector"), std::string::npos) << h.error("five");
  // 8192 column bodies do not fit the columns field: the type pass refuses what it would type.
  EXPECT_TRUE(h.type("wide").isError() || h.type("wide").isUndef()) << typeName(h.type("wide"));
  // The same 8192 copies are within bounds for scalar bodies, as elements may go up to 16383. Just
  // the type is checked, since a range this long is itself no constant vector.
  EXPECT_EQ(typeName(h.type("long")), "vec8192");
}

TEST(Comprehension, ErrorTextsCarryTheUsageAndCalledAsLines)
{
  // Both errors are compared whole, so this tail fixes the order: message, usage, then the
  // called-as line with its closing newline.
  std::string const tail = "\nUsage:\n  [expr for i in vecN.linspaced()]\nCalled as itervector(?, ?, ?)\n";
  SheetHarness h({{"z", "(1 + 2im) ~ 1"}, {"cbody", "[z for i in [1, 2]]"}, {"crange", "[i for i in [z, z]]"}});
  EXPECT_EQ(h.error("cbody"), "Expected scalar or vector" + tail);
  EXPECT_EQ(h.error("crange"), "Expected constant vector" + tail);
}

TEST(Comprehension, GradientsReachTheBodysInputs)
{
  // The collectors pass the result's gradient back to each copy of the body.
  expectCellGradient({{"y", "[0.5, -2, 3] * [x * i for i in [1, 2, 3]]"}}, "x", {1.5f}, 1, "y");
  // x is a vec2 here and each body becomes a column: (1.5, -1) for i = 1 and (3, -2) for i = 2.
  // The gradient has to come back through both columns.
  expectCellGradient({{"y", "[0.5, -2] * ([x * i for i in [1, 2]] * [1, 3])"}}, "x", {1.5f, -1.0f}, 2, "y");
}

} // namespace
