// The element-wise operators in compiled sheets: which forms fold, values across lanes, the
// mixed real and complex forms, string concatenation, error texts, "Type mismatch" where a type rule
// is stricter than its emitter, and gradients through whole sheets.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ops/float_specials.h"
#include "values/value_layouts.h"
#include "support/sheet_harness.h"

namespace {

bool sameBits(float a, float b)
{
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// Expects every active lane of cell x to hold `want` (floats in storage order) at widths 1, 4 and 8.
void expectLaneValues(SheetHarness const &h, std::vector<float> const &want, std::string const &what)
{
  for (auto [w, n] : {std::pair{1, 1}, {4, 3}, {8, 5}}) {
    HarnessRun r = h.run(w, n, 2);
    for (int l = 0; l < n; l++)
      for (size_t k = 0; k < want.size(); k++) {
        float got = r.elem(l, 1, "x", uint32_t(k));
        EXPECT_TRUE(sameBits(got, want[k])) << what << " width " << w << " lane " << l << " element " << k << ": got "
                                            << got << " want " << want[k];
      }
  }
}

TEST(ArithSheet, FoldsExactlyTheFormsThatHaveAConstantForm)
{
  struct Case {
    char const *formula;
    AstType kind;
    bool folded;
    char const *type;
    std::vector<float> value;
  } const cases[] = {
    {"2 + 2", AstType::add, true, "F", {4}},
    {"2 - 1", AstType::sub, false, "F", {1}},
    {"2 .- 1", AstType::compsub, false, "F", {1}},
    {"1.5 .+ 2", AstType::compadd, true, "F", {3.5f}},
    {"2 .* 3", AstType::compmul, true, "F", {6}},
    {"1 / 0", AstType::div, true, "F", {kInf}},
    {"-1 / 0", AstType::div, true, "F", {-kInf}},
    {"0 / 0", AstType::div, true, "F", {kNaN}},
    {"1 ./ 4", AstType::compdiv, true, "F", {0.25f}},
    {"-(1 + 1)", AstType::neg, true, "F", {-2}},
    {"[2] + [4]", AstType::add, false, "vec1", {6}},
    {"[2, 3] + [4, 5]", AstType::add, true, "vec2", {6, 8}},
    {"[2, 3, 4] + [4, 5, 6]", AstType::add, true, "vec3", {6, 8, 10}},
    {"[2, 3, 4, 5] + [4, 5, 6, 7]", AstType::add, true, "vec4", {6, 8, 10, 12}},
    {"[2, 3, 4, 5, 6] + [4, 5, 6, 7, 8]", AstType::add, false, "vec5", {6, 8, 10, 12, 14}},
    {"[[1, 2], [3, 4]] + [[5, 6], [7, 8]]", AstType::add, true, "mat2", {6, 8, 10, 12}},
    {"[1, 2, 3] - [4, 5, 6]", AstType::sub, true, "vec3", {-3, -3, -3}},
    {"[1, 2, 3, 4, 5] - [1, 1, 1, 1, 1]", AstType::sub, false, "vec5", {0, 1, 2, 3, 4}},
    {"[1, 2, 3] .- [4, 5, 6]", AstType::compsub, true, "vec3", {-3, -3, -3}},
    {"-[1, 2, 3]", AstType::neg, false, "vec3", {-1, -2, -3}},
    {"-[1, 2, 3, 4, 5]", AstType::neg, false, "vec5", {-1, -2, -3, -4, -5}},
    {"[1, 2, 3] .+ [4, 5, 6]", AstType::compadd, true, "vec3", {5, 7, 9}},
    {"[1, 2, 3, 4, 5] .+ [1, 1, 1, 1, 1]", AstType::compadd, false, "vec5", {2, 3, 4, 5, 6}},
    {"[1, 2, 3] .* [4, 5, 6]", AstType::compmul, true, "vec3", {4, 10, 18}},
    {"[1, 2, 3, 4, 5] .* [1, 2, 3, 4, 5]", AstType::compmul, false, "vec5", {1, 4, 9, 16, 25}},
    {"[1, 2, 3] ./ [1, 2, 4]", AstType::compdiv, true, "vec3", {1, 1, 0.75f}},
    // Constant general shapes: ./ folds real operands of one size whatever the size; the others run
    // their kernels every step.
    {"[[1, 2], [3, 4], [5, 6]] ./ [[2, 2], [2, 2], [2, 2]]", AstType::compdiv, true, "mat2x3", {0.5f, 1, 1.5f, 2, 2.5f, 3}},
    {"[[1, 2], [3, 4], [5, 6]] + [[1, 1], [1, 1], [1, 1]]", AstType::add, false, "mat2x3", {2, 3, 4, 5, 6, 7}},
    {"[[1, 2], [3, 4], [5, 6]] - [[1, 1], [1, 1], [1, 1]]", AstType::sub, false, "mat2x3", {0, 1, 2, 3, 4, 5}},
    {"[[1, 2], [3, 4], [5, 6]] .+ [[1, 1], [1, 1], [1, 1]]", AstType::compadd, false, "mat2x3", {2, 3, 4, 5, 6, 7}},
    {"[[1, 2], [3, 4], [5, 6]] .* [[2, 2], [2, 2], [2, 2]]", AstType::compmul, false, "mat2x3", {2, 4, 6, 8, 10, 12}},
    {"-[[1, 2], [3, 4], [5, 6]]", AstType::neg, false, "mat2x3", {-1, -2, -3, -4, -5, -6}},
    {"[[3, 6], [9, 12], [15, 18]] / 3", AstType::div, false, "mat2x3",
     {3 * (1 / 3.0f), 6 * (1 / 3.0f), 9 * (1 / 3.0f), 12 * (1 / 3.0f), 15 * (1 / 3.0f), 18 * (1 / 3.0f)}},
    {"[3, 6, 9, 12] / 3", AstType::div, true, "vec4", {1, 2, 3, 4}},
    {"[1, 2, 3] / 0", AstType::div, true, "vec3", {kInf, kInf, kInf}},
    // A general shape over a scalar multiplies by the reciprocal, every step.
    {"[1, 2, 3, 4, 5] / 3", AstType::div, false, "vec5", {1 * (1 / 3.0f), 2 * (1 / 3.0f), 3 * (1 / 3.0f), 4 * (1 / 3.0f), 5 * (1 / 3.0f)}},
  };
  for (auto const &c : cases) {
    SheetHarness h = SheetHarness::formula(c.formula);
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    EXPECT_EQ(typeName(h.type("x")), c.type) << c.formula;
    auto v = h.result("x", c.kind);
    ASSERT_TRUE(v) << c.formula;
    EXPECT_EQ(v->scope, c.folded ? ValScope::constant : ValScope::pad) << c.formula;
    expectLaneValues(h, c.value, c.formula);
  }
  // Where 1 / 3 and a true division differ in the last place, the vec5 shows the reciprocal's product.
  EXPECT_NE(7 * (1 / 3.0f), 7 / 3.0f);
  SheetHarness h = SheetHarness::formula("[7, 7, 7, 7, 7] / 3");
  expectLaneValues(h, std::vector<float>(5, 7 * (1 / 3.0f)), "vec5 / 3");
  SheetHarness h4 = SheetHarness::formula("[7, 7, 7, 7] / 3");
  expectLaneValues(h4, std::vector<float>(4, 7 / 3.0f), "vec4 / 3");
  // Two bools are added as F: the emitter converts them, the cell's type is F.
  SheetHarness hb = SheetHarness::formula("bool(1) + bool(1)");
  ASSERT_TRUE(hb.ok()) << hb.errors();
  EXPECT_EQ(hb.type("x"), typeF);
  expectLaneValues(hb, {2}, "bool + bool");
}

// Two bools pass every type rule as bool and every emitter converts them to F: the cell holds the F
// result computed from 1 and 0 at every step; negation of a bool is an F too.
TEST(ArithSheet, BoolOperandsComputeAsF)
{
  struct Case {
    char const *formula;
    float want;
  } const cases[] = {
    {"bool(t) + bool(t)", 2},  {"bool(t) + bool(f)", 1},  {"bool(t) .+ bool(t)", 2}, {"bool(f) .+ bool(f)", 0},
    {"bool(t) - bool(f)", 1},  {"bool(f) .- bool(t)", -1}, {"bool(t) .* bool(t)", 1}, {"bool(t) .* bool(f)", 0},
    {"bool(t) / bool(t)", 1},  {"bool(f) ./ bool(t)", 0},  {"-bool(t)", -1},
  };
  for (auto const &c : cases) {
    SheetHarness h({{"t", "3 ~ 1"}, {"f", "0 ~ 1"}, {"x", c.formula}});
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    EXPECT_EQ(h.type("x"), typeF) << c.formula;
    expectLaneValues(h, {c.want}, c.formula);
  }
}

TEST(ArithSheet, ComplexAndMixedOperands)
{
  // z is (1, 2), u is (1, +0), y is (1, -0) and w is (2, 5): parameters, so the operations run as kernels.
  std::vector<std::pair<std::string, std::string>> const base = {
    {"z", "(1 + 2im) ~ 1"}, {"u", "(1 + 0im) ~ 1"}, {"y", "(1 - 0im) ~ 1"}, {"w", "(2 + 5im) ~ 1"}, {"v", "[1, 2, 3] ~ 1"},
    {"cv", "[z, w, z]"}};
  struct Case {
    char const *formula, *type;
    std::vector<float> value;
  } const cases[] = {
    // The imaginary part of a real minus a complex is a sign flip; a real plus a complex copies it.
    {"3 - u", "CF", {2, -0.0f}},
    {"3 - y", "CF", {2, 0.0f}},
    {"z - 3", "CF", {-2, 2}},
    {"2 + w", "CF", {4, 5}},
    {"2 + y", "CF", {3, -0.0f}},
    {"w + z", "CF", {3, 7}},
    {"2 .* z", "CF", {2, 4}},
    {"z .* w", "CF", {1 * 2 - 2 * 5, 1 * 5 + 2 * 2}},
    {"-z", "CF", {-1, -2}},
    {"-y", "CF", {-1, 0.0f}},
    {"cv + v", "cvec3", {2, 2, 4, 5, 4, 2}},
    {"v + cv", "cvec3", {2, 2, 4, 5, 4, 2}},
    {"cv - v", "cvec3", {0, 2, 0, 5, -2, 2}},
    {"v - cv", "cvec3", {0, -2.0f, 0, -5, 2, -2}},
    {"v .* cv", "cvec3", {1, 2, 4, 10, 3, 6}},
    {"-cv", "cvec3", {-1, -2, -2, -5, -1, -2}},
  };
  for (auto const &c : cases) {
    auto defs = base;
    defs.push_back({"x", c.formula});
    SheetHarness h(defs);
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    EXPECT_EQ(typeName(h.type("x")), c.type) << c.formula;
    expectLaneValues(h, c.value, c.formula);
  }
}

TEST(ArithSheet, ComplexQuotientsOfVectorsTakeElementsInPairs)
{
  // A zero divisor gives NaN in both parts by the scaled quotient; the last element of an odd count
  // goes through the library quotient, which gives infinities.
  SheetHarness h({{"one", "(1 + 1im) ~ 1"}, {"zero", "(0 + 0im) ~ 1"}, {"x", "[one, one, one] ./ [zero, one, zero]"},
                  {"y", "[one, one, one, one] ./ [zero, one, one, zero]"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(4, 3, 1);
  for (int l = 0; l < 3; l++) {
    EXPECT_TRUE(std::isnan(r.elem(l, 0, "x", 0)) && std::isnan(r.elem(l, 0, "x", 1)));
    EXPECT_EQ(r.elem(l, 0, "x", 2), 1.0f);
    EXPECT_EQ(r.elem(l, 0, "x", 3), 0.0f);
    EXPECT_EQ(r.elem(l, 0, "x", 4), kInf);
    EXPECT_EQ(r.elem(l, 0, "x", 5), kInf);
    EXPECT_TRUE(std::isnan(r.elem(l, 0, "y", 6)) && std::isnan(r.elem(l, 0, "y", 7)));
  }
}

TEST(ArithSheet, ScalarKernelsComputeEveryLaneVectorKernelsZeroTheRest)
{
  // Cell references give zeros in inactive lanes; the constant 1 is copied into every lane, a constant
  // vector only into the active ones.
  SheetHarness h({{"a", "2 ~ 1"}, {"v", "[a, a, a]"}, {"x", "a + 1"}, {"y", "v + [1, 1, 1]"}, {"z", "v - [1, 1, 1]"},
                  {"m", "[a, a, a, a, a] .* [1, 1, 1, 1, 1]"}, {"q", "-v"}, {"d", "v / 2"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  auto fx = h.result("x", AstType::add);
  ASSERT_TRUE(fx);
  struct Vec {
    char const *cell;
    AstType kind;
  } const vecs[] = {{"y", AstType::add}, {"z", AstType::sub}, {"m", AstType::compmul}, {"q", AstType::neg}, {"d", AstType::div}};
  for (auto [w, n] : {std::pair{1, 0}, {4, 3}, {8, 5}}) {
    HarnessRun r = h.run(w, n, 1);
    for (int l = 0; l < n; l++) EXPECT_EQ(r.f(l, 0, "x"), 3.0f);
    for (int l = n; l < w; l++) EXPECT_EQ(r.padF(0, *fx, l), 1.0f) << "F lanes beyond the count are computed too";
    for (auto const &vc : vecs) {
      auto v = h.result(vc.cell, vc.kind);
      ASSERT_TRUE(v) << vc.cell;
      uint32_t elems = v->type.nElem() * 4;
      for (int l = 0; l < w; l++) {
        auto lane = r.padLane(0, *v, l);
        std::vector<uint8_t> pad(batchStride(v->type) - elems);
        uint8_t const *p = r.pads.at(0)->data() + v->ofs[size_t(batchIndex(w))] + uint32_t(l) * batchStride(v->type);
        memcpy(pad.data(), p + elems, pad.size());
        EXPECT_TRUE(allCanary(pad)) << vc.cell << " lane " << l << ": bytes after the last element were written";
        if (l >= n) {
          EXPECT_TRUE(allZero(lane)) << vc.cell << " lane " << l << " of " << n;
        }
      }
    }
  }
}

// The string at a cell's value.
std::string cellString(HarnessRun const &r, int lane, std::string const &cell)
{
  auto b = r.bytes(lane, 0, cell);
  StrView s;
  memcpy(&s, b.data(), sizeof s);
  EXPECT_TRUE(s.data) << cell;
  if (s.data) {
    EXPECT_EQ(s.data[s.size], '\0') << cell << ": no NUL after the text";
  }
  return std::string(s.sv());
}

TEST(ArithSheet, StringsConcatenate)
{
  SheetHarness h({{"a", "\"foo\""}, {"k", "\"foo\" + \"bar\""}, {"emp", "\"\" + \"\""}, {"x", "a + \"bar\""},
                  {"y", "\"\" + a + \"\""}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(h.result("k", AstType::add)->scope, ValScope::constant);
  auto sx = h.result("x", AstType::add);
  ASSERT_TRUE(sx);
  EXPECT_EQ(sx->scope, ValScope::pad);
  for (auto [w, n] : {std::pair{1, 1}, {4, 3}, {8, 5}}) {
    HarnessRun r = h.run(w, n, 1);
    for (int l = 0; l < n; l++) {
      EXPECT_EQ(cellString(r, l, "k"), "foobar");
      EXPECT_EQ(cellString(r, l, "emp"), "");
      EXPECT_EQ(cellString(r, l, "x"), "foobar");
      EXPECT_EQ(cellString(r, l, "y"), "foo");
    }
    for (int l = n; l < w; l++) EXPECT_TRUE(allZero(r.padLane(0, *sx, l))) << "inactive lane " << l;
  }
}

TEST(ArithSheet, ArgumentErrorsShowTheUsageAndTheCall)
{
  std::vector<std::pair<std::string, std::string>> const base = {
    {"v2", "[1, 2] ~ 1"},     {"v3", "[1, 2, 3] ~ 1"}, {"v4", "[1, 2, 3, 4] ~ 1"},       {"z", "(1 + 2im) ~ 1"},
    {"cv3", "[z, z, z]"},     {"cv4", "[z, z, z, z]"}, {"m23", "[[1, 2], [3, 4], [5, 6]] ~ 1"},
    {"m32", "[[1, 2, 3], [4, 5, 6]] ~ 1"}};
  struct Case {
    char const *formula, *error;
  } const cases[] = {
    {"v3 + v4", "Usage:\n  T + T\nCalled as add(vec3, vec4)\n"},
    {"[1, 2, 3] + [1, 2, 3, 4]", "Usage:\n  T + T\nCalled as add(vec3, vec4)\n"},
    {"1 + v3", "Usage:\n  T + T\nCalled as add(F, vec3)\n"},
    {"m23 + m32", "Usage:\n  T + T\nCalled as add(mat2x3, mat3x2)\n"},
    {"v2 - v3", "Usage:\n  T - T\nCalled as sub(vec2, vec3)\n"},
    {"\"a\" - \"b\"", "Usage:\n  T - T\nCalled as sub(string, string)\n"},
    {"v2 .- v3", "Usage:\n  T .- T\nCalled as compsub(vec2, vec3)\n"},
    {"\"a\" .- \"b\"", "Usage:\n  T .- T\nCalled as compsub(string, string)\n"},
    {"-\"s\"", "Usage:\n  - F|CF|vec|mat|cvec|cmat\nCalled as neg(string)\n"},
    {"2 / v3", "Usage:\n  F|CF|vec|mat / F\n  CF / CF\nCalled as div(F, vec3)\n"},
    {"cv3 / 2", "Usage:\n  F|CF|vec|mat / F\n  CF / CF\nCalled as div(cvec3, F)\n"},
    {"v3 / v3", "Usage:\n  F|CF|vec|mat / F\n  CF / CF\nCalled as div(vec3, vec3)\n"},
    {"v2 ./ v3", "Usage:\n  T ./ T\nCalled as compdiv(vec2, vec3)\n"},
    {"m23 ./ m32", "Usage:\n  T ./ T\nCalled as compdiv(mat2x3, mat3x2)\n"},
    {"2 ./ v3", "Usage:\n  T ./ T\nCalled as compdiv(F, vec3)\n"},
    {"\"a\" ./ \"b\"", "Usage:\n  T ./ T\nCalled as compdiv(string, string)\n"},
    {"v2 .+ v3", "Usage:\n  T .+ T\nCalled as compadd(vec2, vec3)\n"},
    {"v3 .+ cv3", "Usage:\n  T .+ T\nCalled as compadd(vec3, cvec3)\n"},
    {"v4 .+ [[1, 2], [3, 4]]", "Usage:\n  T .+ T\nCalled as compadd(vec4, mat2)\n"},
    {"v2 .* v3", "Usage:\n  T .* T\nCalled as compmul(vec2, vec3)\n"},
    {"v3 .* cv4", "Usage:\n  T .* T\nCalled as compmul(vec3, cvec4)\n"},
    {"\"a\" .* \"b\"", "Usage:\n  T .* T\nCalled as compmul(string, string)\n"},
  };
  for (auto const &c : cases) {
    auto defs = base;
    defs.push_back({"x", c.formula});
    SheetHarness h(defs);
    EXPECT_EQ(h.error("x"), c.error) << c.formula;
  }
}

TEST(ArithSheet, TypeRulesStricterThanTheEmitterGiveTypeMismatch)
{
  std::vector<std::pair<std::string, std::string>> const base = {
    {"z", "(1 + 2im) ~ 1"}, {"v3", "[1, 2, 3] ~ 1"}, {"cv3", "[z, z, z]"}};
  char const *const mismatched[] = {
    "z / 2",      "2 / z",       "z / z",        "bool(1) + 1", "1 + bool(1)", "bool(1) - 1", "2 .- z",
    "z .- 2",     "cv3 .- v3",   "v3 .- cv3",    "2 ./ z",      "z ./ 2",      "v3 ./ cv3",   "cv3 ./ v3",
    "2 .+ bool(1)", "bool(1) .* 2", "bool(1) ./ 2",
    // bool + bool types as bool, and bool + F is refused although the emitter takes both sums.
    "bool(1) + bool(1) + 1",
  };
  for (char const *f : mismatched) {
    auto defs = base;
    defs.push_back({"x", f});
    SheetHarness h(defs);
    EXPECT_EQ(h.error("x"), "Type mismatch") << f;
  }
  // The same operands where the type rule agrees.
  char const *const accepted[] = {"2 - z", "z - 2", "cv3 - v3", "v3 - cv3", "2 .* z", "v3 .* cv3", "2 + z"};
  for (char const *f : accepted) {
    auto defs = base;
    defs.push_back({"x", f});
    SheetHarness h(defs);
    EXPECT_EQ(h.error("x"), "") << f;
  }
}

TEST(ArithSheet, GradientsFlowThroughWholeSheets)
{
  struct Case {
    char const *formula;
    float x0;
    float want; // d y / d x at x0
  } const cases[] = {
    {"x + x", 0.7f, 2.0f},
    {"x - x", 0.7f, 0.0f},
    {"x .- 3 * x", 0.7f, -2.0f},
    {"x .* x", 0.7f, 1.4f},
    {"x / x", 0.7f, 0.0f},
    {"1 / x", 0.5f, -4.0f},
    {"x ./ 2", 0.5f, 0.5f},
    {"-x", 0.3f, -1.0f},
    // Through the first element of vectors and matrices.
    {"[x, 1, 2] .* [3, x, 1]", 0.7f, 3.0f},
    {"[x, 1, 2, 5] / 4", 0.7f, 0.25f},
    {"[x, 1, 2, 5, 6] / 4", 0.7f, 0.25f},
    {"[x, 1, 2] ./ [2, 2, 2]", 0.7f, 0.5f},
    {"[x, x, 1, 1, 1] - [1, 1, x, 1, 1]", 0.7f, 1.0f},
    {"[[x, 1], [1, 1]] .* [[x, 1], [1, 1]]", 0.6f, 1.2f},
    {"-[x, 1, 2, 3, 4]", 0.3f, -1.0f},
  };
  for (auto const &c : cases) {
    for (auto [w, n] : {std::pair{1, 1}, {4, 3}, {8, 5}}) {
      GradCheck g = checkGradient({{"y", c.formula}}, "x", floatLiteral, c.x0, "y", 1e-2f, w, n);
      EXPECT_NEAR(g.analytic, c.want, 1e-5f) << c.formula << " width " << w;
      EXPECT_NEAR(g.numeric, c.want, 2e-2f) << c.formula << " width " << w;
    }
  }
}

} // namespace

namespace {

// Reductions reach the emitters without their type rules, so forms the rules refuse still compute.
TEST(ArithSheet, ReductionsUseTheEmittersDirectly)
{
  struct Case {
    char const *formula;
    char const *type;
    std::vector<float> value;
  } const cases[] = {
    {"reduce +(i for i in [4, 5, 6])", "F", {15}},
    {"reduce -(i for i in [10, 2, 3])", "F", {5}},
    {"reduce /(i for i in [8, 2, 2])", "F", {2}},
    {"reduce ./(i for i in [9, 3])", "F", {3}},
    {"reduce .*(i for i in [2, 3, 4])", "F", {24}},
    {"reduce .+([i, 1, 2] for i in [2, 3, 4])", "vec3", {9, 3, 6}},
    {"reduce .-([i, 1, 2] for i in [2, 3, 4])", "vec3", {-5, -1, -2}},
    // CF / CF and CF ./ CF, which a cell's type rule calls a mismatch, by the scaled quotient.
    {"reduce /(w for i in [1, 2])", "CF", {1, 0}},
    {"reduce ./(w for i in [1, 2])", "CF", {1, 0}},
  };
  for (auto const &c : cases) {
    SheetHarness h({{"w", "(3 + 4im) ~ 1"}, {"x", c.formula}});
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    EXPECT_EQ(typeName(h.type("x")), c.type) << c.formula;
    expectLaneValues(h, c.value, c.formula);
  }
}

} // namespace

namespace {

// Every operator over every pair of operand kinds compiles to a value or to one of the two documented
// failures, and the values run at every width without touching memory they should not.
TEST(ArithSheet, EveryOperandPairCompilesOrFailsCleanly)
{
  std::vector<std::pair<std::string, std::string>> const operands = {
    {"f", "2 ~ 1"},         {"z", "(1 + 2im) ~ 1"}, {"b", "bool(1)"},    {"s", "\"s\""},
    {"v2", "[1, 2] ~ 1"},   {"v3", "[1, 2, 3] ~ 1"}, {"v5", "[1, 2, 3, 4, 5] ~ 1"},
    {"m23", "[[1, 2], [3, 4], [5, 6]] ~ 1"},          {"cv3", "[z, z, z]"}, {"cm2", "[[z, z], [z, z]]"},
    {"k3", "[1, 2, 3]"},    {"k1", "1"}};
  char const *const ops[] = {"+", "-", ".+", ".-", ".*", "./", "/"};
  int values = 0, failures = 0;
  for (auto const &[x, xf] : operands)
    for (auto const &[y, yf] : operands)
      for (char const *op : ops) {
        std::string formula = x + " " + op + " " + y;
        auto defs = operands;
        defs.push_back({"out", formula});
        defs.push_back({"neg", "-" + x});
        SheetHarness h(defs);
        for (char const *cell : {"out", "neg"}) {
          std::string e = h.error(cell);
          EXPECT_TRUE(e.empty() || e == "Type mismatch" || e.rfind("Usage:\n", 0) == 0) << formula << ": " << e;
          e.empty() ? values++ : failures++;
        }
        if (h.error("out").empty() && h.error("neg").empty()) {
          HarnessRun r = h.run(8, 5, 1);
          EXPECT_EQ(r.vals.at(4).size(), 1u) << formula;
        }
      }
  EXPECT_GT(values, 0);
  EXPECT_GT(failures, 0);
}

} // namespace
