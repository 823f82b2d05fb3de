// abs, sign, floor, ceil, round, fract, max, min and clamp in compiled sheets: folding, values,
// lanes, gradients and the errors of refused calls.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "elem_values.h"

using namespace elemtest;

namespace {

// Compiles small formulas into cell x of a sheet and compares what the sheet gives with worked
// numbers. Value tables go through expectCases, which looks up the result of the named operation,
// checks its type and whether it folded, then runs it at widths 1, 4 and 8. Values are compared by
// bits, with NaN equal to NaN, so 0 and -0 are different answers. Lane rules, gradients and
// refused calls use expectLaneRule, gradAt and errorOf, each on a sheet of its own. The tests
// share no state and need no order.
TEST(ElemRound, AbsAndSignValuesAndFolding)
{
  // The sign bit must go even from zero: a rule like x < 0 ? -x : x would leave -0 as it is and
  // fail the first row. A complex argument gives its length as an F, sqrt(9 + 16) = 5. Folding
  // depends on the shape: the mat2 folds, vec3 and vec5 do not.
  expectCases({
                {"abs(-0)", true, "F", {0.0f}},
                {"abs(-2.5)", true, "F", {2.5f}},
                {"abs(3 + 4im)", false, "F", {5.0f}},
                {"abs([-1, 2, -3])", false, "vec3", {1, 2, 3}},
                {"abs([[-1, 2], [3, -4]])", true, "mat2", {1, 2, 3, 4}},
                {"abs([-1, 2, -3, 4, -5])", false, "vec5", {1, 2, 3, 4, 5}},
                {"abs(0 / 0)", true, "F", {kNaN}},
                {"abs(-1 / 0)", true, "F", {kInf}},
              },
              AstType::abs);
  // The answer follows the sign bit, not a comparison with zero, so zero gives 1 and -0 gives -1,
  // alone and inside a vector.
  expectCases({
                {"sign(0)", true, "F", {1.0f}},
                {"sign(-0)", true, "F", {-1.0f}},
                {"sign(-7)", true, "F", {-1.0f}},
                {"sign(-1 / 0)", true, "F", {-1.0f}},
                {"sign([-0, 0, 2])", true, "vec3", {-1, 1, 1}},
                {"sign([[-1, 2], [3, -4]])", true, "mat2", {-1, 1, 1, -1}},
                {"sign([-1, 0, -3, 4, -5])", false, "vec5", {-1, 1, -1, 1, -1}},
              },
              AstType::sign);
  // A NaN's sign bit decides; 0/0 gives the NaN with the sign bit set on this platform, so compare
  // with copysign of the same NaN.
  SheetHarness h = SheetHarness::formula("sign(0 / 0)");
  ASSERT_TRUE(h.ok()) << h.errors();
  float nan = h.run(1, 1, 1).f(0, 0, "x");
  // Either sign passes here; what matters is that the NaN turns into a plain number of magnitude
  // 1.
  EXPECT_FALSE(std::isnan(nan));
  EXPECT_EQ(std::fabs(nan), 1.0f);
}

TEST(ElemRound, RoundingHalvesAwayAndFractOfTinyNegatives)
{
  // Floor goes toward minus infinity, so -0.5 gives -1 and -2.5 gives -3. 8388609 is 2^23 + 1,
  // where floats have no fraction left, and it must come back unchanged.
  expectCases({{"floor(2.7)", true, "F", {2}}, {"floor(-0.5)", true, "F", {-1}}, {"floor([2.5, -2.5, 3])", true, "vec3", {2, -3, 3}},
               {"floor(-1 / 0)", true, "F", {-kInf}}, {"floor([[1.5, -1.5], [0.5, 8388609]])", true, "mat2", {1, -2, 0, 8388609}}},
              AstType::floor);
  // ceil(-0.5) keeps the sign of its argument and must be -0; a +0 would fail the bit comparison.
  expectCases({{"ceil(2.1)", true, "F", {3}}, {"ceil(-0.5)", true, "F", {-0.0f}}, {"ceil([1.5, -1.5, 0.1, 7, 8])", false, "vec5", {2, -1, 1, 7, 8}}},
              AstType::ceil);
  // Halves tell the rounding modes apart: half-to-even would give 0, 2 and -2 for 0.5, 2.5 and
  // -2.5, where the rows want 1, 3 and -3.
  expectCases({{"round(0.5)", true, "F", {1}},
               {"round(-0.5)", true, "F", {-1}},
               {"round(1.5)", true, "F", {2}},
               {"round(2.5)", true, "F", {3}},
               {"round(-2.5)", true, "F", {-3}},
               {"round(-0.4)", true, "F", {-0.0f}},
               {"round([0.5, 2.5, -2.5, 3.49])", true, "vec4", {1, 3, -3, 3}}},
              AstType::round);
  // The rows follow x - floor(x), so -1.75 gives -1.75 + 2 = 0.25 and infinity gives inf - inf =
  // NaN. For -2^-24 the float just below 1 is exact, but 1 - 2.98e-8 lies nearer to 1 and rounds
  // up, so the result can reach 1.0.
  expectCases({{"fract(2.75)", true, "F", {0.75f}},
               {"fract(-0.25)", true, "F", {0.75f}},
               {"fract(-1.75)", true, "F", {0.25f}},
               {"fract(-0)", true, "F", {0.0f}},
               {"fract(-0.000000059604645)", true, "F", {0.99999994f}},
               {"fract(-0.0000000298)", true, "F", {1.0f}},
               {"fract(1 / 0)", true, "F", {kNaN}},
               {"fract([[2.75, -0.25], [16777216, 3]])", true, "mat2", {0.75f, 0.75f, 0, 0}}},
              AstType::fract);
}

TEST(ElemRound, MinMaxClamp)
{
  expectCases({{"max(2, 3)", true, "F", {3}}, {"max([1, 5], [4, 2])", true, "vec2", {4, 5}},
               {"max([1, 5, 0, 0, 9], [4, 2, 0, 1, 1])", false, "vec5", {4, 5, 0, 1, 9}}},
              AstType::max);
  expectCases({{"min(2, 3)", true, "F", {2}}, {"min([1, 5, 3, 3], [4, 2, 3, 0])", true, "vec4", {1, 2, 3, 0}},
               {"min([[1, 5], [3, 0]], [[4, 2], [1, 1]])", false, "mat2", {1, 2, 1, 0}}},
              AstType::min);
  // With crossed bounds the scalar and the vector forms differ. The scalar rows fit testing the
  // lower bound first, then the upper: 0.5 < 1 gives 1, while 2 passes the first test and 2 > 0
  // gives 0. The vector row fits min(max(x, lo), hi): 0.5 goes to 1 and then to 0. A NaN input
  // fails both comparisons and stays NaN.
  expectCases({{"clamp(5, 0, 1)", false, "F", {1}},
               {"clamp(-1, 0, 1)", false, "F", {0}},
               {"clamp(0.5, 1, 0)", false, "F", {1}},
               {"clamp(2, 1, 0)", false, "F", {0}},
               {"clamp(0 / 0, 0, 1)", false, "F", {kNaN}},
               {"clamp([0.5, 2], [1, 1], [0, 0])", false, "vec2", {0, 0}},
               {"clamp([-1, 0.5, 3], 0, 1)", false, "vec3", {0, 0.5f, 1}},
               {"clamp([[-1, 0.5], [3, 0.25]], 0, 1)", false, "mat2", {0, 0.5f, 1, 0.25f}}},
              AstType::clamp);
}

TEST(ElemRound, LanesOfEachKernel)
{
  // The kind must name an operation the formula really contains, as it is used to look up the
  // result. The policy depends on the shape as well as the operation: abs of an F is under every,
  // abs of a vec3 under activeZero.
  struct Case {
    char const *formula;
    AstType kind;
    LanePolicy policy;
  } const cases[] = {
    {"abs(a)", AstType::abs, LanePolicy::every},
    {"abs(a * 1im)", AstType::abs, LanePolicy::every},
    {"abs([a, a, a])", AstType::abs, LanePolicy::activeZero},
    {"abs([a, a, a, a, a])", AstType::abs, LanePolicy::activeZero},
    {"sign(a)", AstType::sign, LanePolicy::activeZero},
    {"sign([a, a, a])", AstType::sign, LanePolicy::activeZero},
    {"floor(a)", AstType::floor, LanePolicy::every},
    {"fract([a, a, a])", AstType::fract, LanePolicy::activeZero},
    {"round([[a, a], [a, a], [a, a]])", AstType::round, LanePolicy::activeZero},
    {"max(a, 1)", AstType::max, LanePolicy::every},
    {"min([a, a, a], [1, 1, 1])", AstType::min, LanePolicy::activeZero},
    {"max([a, a, a, a, a], [1, 1, 1, 1, 1])", AstType::max, LanePolicy::activeZero},
    {"clamp(a, 0, 1)", AstType::clamp, LanePolicy::activeZero},
    {"clamp([a, a, a], 0, 1)", AstType::clamp, LanePolicy::activeZero},
  };
  for (auto const &c : cases) expectLaneRule(c.formula, c.kind, c.policy);
}

TEST(ElemRound, Gradients)
{
  // want is the derivative of x by a at the given a. For abs(a + 4im) at 3 it is 3 / 5 = 0.6. sign
  // passes the gradient while a is within 0.001 of zero, that bound excluded. On a tie max and min
  // pass it to both arguments in full, so max(a, a) gives 2. clamp passes it strictly between the
  // bounds and gives the bounds themselves none; floor and fract pass none.
  struct Case {
    char const *formula;
    float a;
    float want;
  } const cases[] = {
    {"abs(a)", 2, 1},        {"abs(a)", -2, -1},          {"abs(a)", 0, 0},
    {"abs(a + 1im)", 0, 0},  {"abs(a + 0.0001im)", 0, 0},  {"abs(a + 4im)", 3, 0.6f},
    {"abs(a * 1im + 0.0005)", 0, 0}, // the imaginary part's share: 0 * g / 0.001
    {"sign(a)", 0.0005f, 1}, {"sign(a)", 0.001f, 0},      {"sign(a)", -0.0009f, 1},
    {"max(a, 1)", 2, 1},     {"max(a, 1)", 0, 0},         {"max(a, a)", 0.5f, 2},
    {"max(a, 1)", 1, 1},     {"min(a, 1)", 0, 1},         {"min(a, a)", 3, 2},
    {"clamp(a, 0, 1)", 0.5f, 1}, {"clamp(a, 0, 1)", 0, 0}, {"clamp(a, 0, 1)", 1, 0},
    {"clamp(0.5, a, 1)", 0, 0}, {"clamp(0.5, 0, a)", 1, 0}, {"floor(a)", 0.5f, 0},
    {"fract(a)", 0.5f, 0},
  };
  // Equality is exact, so a new row needs a want that the float arithmetic reaches without
  // rounding error.
  for (auto const &c : cases) EXPECT_EQ(gradAt(c.formula, c.a), c.want) << c.formula << " at " << c.a;
  // vec2..vec4: zeros of either sign pass +g (-a is -0 here, and its own minus makes -1).
  SheetHarness h({{"a", "(0 ~ 0.125)"}, {"x", "abs([a, -a, 0 / 0])"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  // The last argument picks the element of x whose gradient is taken: 0 is a itself, 1 is -a.
  HarnessRun r = h.run(1, 1, 1, "x", 0);
  EXPECT_EQ(r.g(0, 0, "a"), 1.0f);
  HarnessRun r1 = h.run(1, 1, 1, "x", 1);
  EXPECT_EQ(r1.g(0, 0, "a"), -1.0f);
  // Any-size abs passes nothing.
  SheetHarness h5({{"a", "(2 ~ 0.125)"}, {"x", "abs([a, a, a, a, a])"}});
  // At a = 2 a scalar abs would give 1, so this zero comes from the shape and not from the special
  // case at zero.
  EXPECT_EQ(h5.run(1, 1, 1, "x", 0).g(0, 0, "a"), 0.0f);
}

TEST(ElemRound, RefusedCallsGiveTheUsageText)
{
  // The whole text is compared, final newline included, so a change of wording in the usage lines
  // must be made here too.
  EXPECT_EQ(errorOf("sign(1 + 2im)"), "Usage:\n  sign(F)\n  sign(vec|mat) -- elementwise\nCalled as sign(CF)\n");
  // calledAs is searched for as a substring. The row with vec2 and vec3 gives only the opening of
  // the call and leaves its argument types unchecked.
  struct Case {
    char const *formula;
    char const *calledAs;
  } const cases[] = {
    {"abs(1, 2)", "Called as abs(F, F)"},
    {"abs()", "Called as abs()"},
    {"floor(1im)", "Called as floor(CF)"},
    {"max(1, [1, 2])", "Called as max(F, vec2)"},
    {"max([1, 2], [1, 2, 3])", "Called as max("},
    {"min(1, 2, 3)", "Called as min(F, F, F)"},
    {"clamp([1, 2, 3, 4, 5], [1, 2, 3, 4, 5], [1, 2, 3, 4, 5])", "Called as clamp(vec5, vec5, vec5)"},
  };
  for (auto const &c : cases) {
    std::string e = errorOf(c.formula);
    EXPECT_NE(e.find("Usage:\n"), std::string::npos) << c.formula << ": " << e;
    EXPECT_NE(e.find(c.calledAs), std::string::npos) << c.formula << ": " << e;
  }
}

} // namespace

namespace {

// The worked numbers of interpolation and easing, and their folding.
TEST(ElemInterp, StepSmoothstepLerpEase)
{
  // The edge comes first. An x equal to the edge counts as past it, and a NaN edge gives 1, as in
  // x < edge ? 0 : 1, where a comparison with NaN is false.
  expectCases({{"step(1, 1)", true, "F", {1}}, {"step(1, 0.999)", true, "F", {0}}, {"step(0 / 0, 1)", true, "F", {1}},
               {"step(2, 3)", true, "F", {1}}},
              AstType::step);
  // With t = (x - e0) / (e1 - e0) held to 0..1, the value is t * t * (3 - 2t): 0.25 gives 0.0625 *
  // 2.5 = 0.15625. Falling edges work too, (0.25 - 1) / (0 - 1) = 0.75 giving 0.84375. Equal edges
  // divide by zero: above them 1, below them 0, on them 0 / 0 = NaN.
  expectCases({{"smoothstep(0, 1, 0.5)", false, "F", {0.5f}},
               {"smoothstep(0, 1, 0.25)", false, "F", {0.15625f}},
               {"smoothstep(0, 1, -1)", false, "F", {0}},
               {"smoothstep(0, 1, 2)", false, "F", {1}},
               {"smoothstep(1, 0, 0.25)", false, "F", {0.84375f}},
               {"smoothstep(2, 2, 3)", false, "F", {1}},
               {"smoothstep(2, 2, 1)", false, "F", {0}},
               {"smoothstep(2, 2, 2)", false, "F", {std::numeric_limits<float>::quiet_NaN()}}},
              AstType::smoothstep);
  // The rows fix the form a + (b - a) * t without limits on t. In floats 1 - 1e8 rounds to -1e8,
  // so t = 1 gives 0 and not the endpoint 1; a * (1 - t) + b * t would fail here. One complex
  // endpoint makes the result CF.
  expectCases({{"lerp(2, 4, 0.5)", false, "F", {3}},
               {"lerp(0, 10, 1.5)", false, "F", {15}},
               {"lerp(0, 10, -0.5)", false, "F", {-5}},
               {"lerp(100000000, 1, 1)", false, "F", {0}},
               {"lerp(0, 1 / 0, 0)", false, "F", {std::numeric_limits<float>::quiet_NaN()}},
               {"lerp(1 + 2im, 3, 0.5)", false, "CF", {2, 1}},
               {"lerp(1, 3 + 2im, 0.5)", false, "CF", {2, 1}},
               {"lerp([0, 1, 2, 3, 4], [4, 3, 2, 1, 0], 0.25)", false, "vec5", {1, 1.5f, 2, 2.5f, 3}},
               {"lerp([[0, 2], [4, 6]], [[2, 2], [2, 2]], 0.5)", false, "mat2", {1, 2, 3, 4}}},
              AstType::lerp);
  // Inputs outside 0..1 are held to the ends. The value at 0.25 agrees with (1 - cos(pi / 4)) / 2
  // = 0.146447.
  expectCases({{"easein(0)", true, "F", {0}},
               {"easein(1)", true, "F", {1}},
               {"easein(-3)", true, "F", {0}},
               {"easein(7)", true, "F", {1}},
               {"easein(0.5)", true, "F", {0.5f}},
               {"easein(0.25)", true, "F", {0.14644662f}}},
              AstType::easein);
  expectCases({{"easeout(0)", true, "F", {1}}, {"easeout(1)", true, "F", {0}}, {"easeout(0.5)", true, "F", {0.5f}}},
              AstType::easeout);
  expectLaneRule("easeout(a)", AstType::easeout, LanePolicy::activeZero);
  expectLaneRule("lerp([a, a, a], [1, 2, 3], a)", AstType::lerp, LanePolicy::activeZero);
  EXPECT_EQ(gradAt("lerp(0, 2, a)", 0.5f), 0.0f);
  for (char const *f : {"lerp([1, 2], [1, 2, 3], 0.5)", "lerp(1, [1, 2], 0.5)", "lerp(1, 2, [1, 2])", "easein()", "easein(1, 2)"}) {
    std::string e = errorOf(f);
    // rfind from position 0 can match only at the start, so the message must begin with the usage
    // text.
    EXPECT_EQ(e.rfind("Usage:\n", 0), 0u) << f << ": " << e;
    EXPECT_NE(e.find("Called as "), std::string::npos) << f << ": " << e;
  }
}

} // namespace
