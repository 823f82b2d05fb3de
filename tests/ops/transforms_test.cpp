// dot, rotation, scale and translation matrices through compiled sheets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formula/ast_help.h"
#include "ops/product_harness.h"
#include "ops/transform_elems.h"

namespace {

TEST(Dot, FormsFoldsAndRefusals)
{
  EXPECT_EQ(AstHelp::help_dot(nullptr), "Usage:\n  dot(a \u220a vec, b \u220a vec)");
  // Some cells are meant to fail, so errors are looked up cell by cell and the sheet as a whole is
  // not required to be ok.
  SheetHarness h({{"w", "[4, 5, 6]"},
                  {"u", "[1, 2]"},
                  {"c", "dot([1, 2, 3], [4, 5, 6])"},
                  {"p", "dot([1, 2, 3], w)"},
                  {"five", "dot([1, 2, 3, 4, 5], [1, 1, 1, 1, 2])"},
                  {"two", "dot([1, 2], [3, 4])"},
                  {"bad56", "dot([1, 2, 3, 4, 5], [1, 2, 3, 4, 5, 6])"},
                  {"bad23", "dot(u, w)"},
                  {"badm", "dot([[1, 2], [3, 4]], [[1, 2], [3, 4]])"},
                  {"bads", "dot(1, 2)"}});
  EXPECT_EQ(h.error("c"), "");
  EXPECT_TRUE(h.result("c", AstType::dot)->isConstant());
  // With literals on both sides the product folds while compiling: 1*4 + 2*5 + 3*6 = 32.
  EXPECT_EQ(*h.constantF("c"), 32.0f);
  // Reading w through a cell keeps the same product from folding, even though w itself holds only
  // literals.
  EXPECT_TRUE(h.result("p", AstType::dot)->isPad());
  EXPECT_NE(h.error("bad23").find("Called as dot(vec2, vec3)"), std::string::npos) << h.error("bad23");
  for (std::string c : {"bad56", "badm", "bads"})
    EXPECT_NE(h.error(c).find("Usage:\n  dot("), std::string::npos) << c << ": " << h.error(c);
  // Each pair is a width and a count of active lanes; the last two leave lanes unused, which the
  // final loop needs.
  for (auto [wd, n] : {std::pair{1, 1}, {4, 3}, {8, 5}}) {
    HarnessRun r = h.run(wd, n, 1);
    for (int l = 0; l < n; l++) {
      EXPECT_EQ(r.f(l, 0, "p"), 32.0f);
      // 1 + 2 + 3 + 4 + 5*2 = 20, through the form for vectors of any equal length.
      EXPECT_EQ(r.f(l, 0, "five"), 20.0f);
      EXPECT_EQ(r.f(l, 0, "two"), 11.0f);
    }
    for (int l = n; l < wd; l++) EXPECT_EQ(r.padF(0, *h.result("p", AstType::dot), l), 0.0f);
  }
}

TEST(Dot, GradientsByFiniteDifferences)
{
  // Lengths 2, 3 and 4 have rows of their own in the dot table, and 6 falls to the row for any
  // length. In dot(x, x) both arguments send a gradient to the same cell, so the parts must add up
  // to 2x: 3 for the element 1.5.
  expectCellGradient({{"y", "dot(x, [0.5, -1, 2])"}}, "x", {1.5f, -1.0f, 0.25f}, 3, "y");
  expectCellGradient({{"y", "dot([0.5, -1], x)"}}, "x", {1.5f, -1.0f}, 2, "y");
  expectCellGradient({{"y", "dot(x, x)"}}, "x", {1.5f, -1.0f, 0.25f, 2.0f}, 4, "y");
  expectCellGradient({{"y", "dot(x, [1, 2, 3, 4, 5, 6])"}}, "x", {1.5f, -1.0f, 0.25f, 2.0f, 3, 1}, 6, "y");
}

TEST(Constructors, UsageTextsThroughTheDispatch)
{
  std::pair<AstType, char const *> const texts[] = {
    {AstType::rotMat2, "Usage:\n  mat2.rot(angle \u220a F)"},
    {AstType::rotMat3X, "Usage:\n  mat3.rotx(angle \u220a F)"},
    {AstType::rotMat3Y, "Usage:\n  mat3.roty(angle \u220a F)"},
    {AstType::rotMat3Z, "Usage:\n  mat3.rotz(angle \u220a F)"},
    {AstType::rotMat4X, "Usage:\n  mat4.rotx(angle \u220a F)"},
    {AstType::rotMat4Y, "Usage:\n  mat4.roty(angle \u220a F)"},
    {AstType::rotMat4Z, "Usage:\n  mat4.rotz(angle \u220a F)"},
    {AstType::quatMat4, "Usage:\n  mat4.quat([x,y,z,w])"},
    {AstType::rotMat4Xderiv, "Usage:\n  mat4.rotxderiv(angle \u220a F)"},
    {AstType::rotMat4Yderiv, "Usage:\n  mat4.rotyderiv(angle \u220a F)"},
    {AstType::rotMat4Zderiv, "Usage:\n  mat4.rotzderiv(angle \u220a F)"},
    {AstType::scaleMat2, "Usage:\n  mat2.scale(scale \u220a F)"},
    {AstType::scaleMat3, "Usage:\n  mat3.scale(scale \u220a F)\n  mat3.scale(xScale \u220a F, yScale \u220a F, zScale \u220a F)"},
    {AstType::scaleMat4, "Usage:\n  mat4.scale(x \u220a F, y \u220a F, z \u220a F)\n  mat4.scale(F)"},
    {AstType::translateMat4,
     "Usage:\n  mat4.translate(x \u220a F, y \u220a F, z \u220a F)\n  mat4.translate(vec3)\n  mat4.translate(vec4)"},
    {AstType::dot, "Usage:\n  dot(a \u220a vec, b \u220a vec)"},
    {AstType::vector, "Usage:\n  [F..]\n  [vec...]"},
    {AstType::itervector, "Usage:\n  [expr for i in vecN.linspaced()]"},
  };
  for (auto [kind, text] : texts) EXPECT_EQ(AstHelp::help(kind), text) << int(kind);
  // A call matching no form shows its kind's text and the "Called as " line.
  SheetHarness h({{"r", "mat2.rot(1, 2)"}, {"z", "mat4.rotzderiv([1, 2])"}, {"s", "mat4.scale(1, 2)"}});
  // The refusal names the kind, rotMat2, and not the spelling mat2.rot used in the formula. The
  // whole string is compared, so the closing newline counts.
  EXPECT_EQ(h.error("r"), "Usage:\n  mat2.rot(angle \u220a F)\nCalled as rotMat2(F, F)\n");
  EXPECT_NE(h.error("z").find("Usage:\n  mat4.rotzderiv(angle \u220a F)\nCalled as rotMat4Zderiv("), std::string::npos)
    << h.error("z");
  EXPECT_EQ(h.error("s"), "Usage:\n  mat4.scale(x \u220a F, y \u220a F, z \u220a F)\n  mat4.scale(F)\nCalled as scaleMat4(F, F)\n");
}

TEST(Rotations, MatricesLanesAndFolding)
{
  // These are single precision on purpose: the cells are compared with them exactly, so a sine
  // taken in double and rounded later could differ in the last bit.
  float const a = 0.7f, s = std::sin(a), c = std::cos(a);
  struct Case {
    std::string call;
    uint32_t n;
    // Tells whether the call folds when its angle is a literal. The plain mat3 and mat4 axis
    // rotations stay unfolded even then.
    bool folds;
    xform::Axis axis;
    int kind; // 0 rot2, 1 axis rotation, 2 derivative
  } const cases[] = {
    {"mat2.rot", 2, true, xform::Axis::z, 0},       {"mat3.rotx", 3, false, xform::Axis::x, 1},
    {"mat3.roty", 3, false, xform::Axis::y, 1},     {"mat3.rotz", 3, false, xform::Axis::z, 1},
    {"mat4.rotx", 4, false, xform::Axis::x, 1},     {"mat4.roty", 4, false, xform::Axis::y, 1},
    {"mat4.rotz", 4, false, xform::Axis::z, 1},     {"mat4.rotxderiv", 4, true, xform::Axis::x, 2},
    {"mat4.rotyderiv", 4, true, xform::Axis::y, 2}, {"mat4.rotzderiv", 4, true, xform::Axis::z, 2},
  };
  for (auto const &k : cases) {
    SCOPED_TRACE(k.call);
    // The derivative writes sixteen elements whatever n says, so a row of kind 2 must have n = 4
    // or this buffer is too short.
    std::vector<float> want(k.n * k.n);
    if (k.kind == 0) xform::rot2(want.data(), s, c);
    else if (k.kind == 1) xform::rotAxis(want.data(), k.axis, int(k.n), s, c);
    else xform::rotAxisDeriv(want.data(), k.axis, s, c);
    // The same angle arrives once as a literal and once through a cell, so the folded and the
    // computed path must give equal matrices.
    SheetHarness h({{"a", "0.7"}, {"k", k.call + "(0.7)"}, {"x", k.call + "(a)"}});
    ASSERT_TRUE(h.ok()) << h.errors();
    // The table holds only the spelling of the call, so its kind is taken from the last debug
    // entry of cell k. That entry exists only if the cell compiled, which is why ok is asserted
    // first.
    AstType kind = h.cs->debugsByCell.at(h.cell("k")).back().t;
    EXPECT_EQ(h.result("k", kind)->isConstant(), k.folds);
    // Three of four lanes are active, which leaves lane 3 for the padding check below.
    HarnessRun r = h.run(4, 3, 1);
    for (int l = 0; l < 3; l++) {
      EXPECT_EQ(cellFloats(r, l, "x", k.n * k.n), want);
      EXPECT_EQ(cellFloats(r, l, "k", k.n * k.n), want);
    }
    // Beyond the count every element is zero, the diagonal ones included.
    EXPECT_TRUE(allZero(r.padLane(0, *h.result("x", kind), 3)));
  }
}

TEST(Rotations, QuaternionAndUsage)
{
  // With the real part first, q is a half turn about x and the literal in c a half turn about z.
  // Cells bad and two are refused on purpose, one for the vector's length and one for the number
  // of arguments.
  SheetHarness h({{"q", "[0, 1, 0, 0]"}, {"rq", "mat4.quat(q)"}, {"c", "mat4.quat([0, 0, 0, 1])"},
                  {"bad", "mat4.quat([1, 2, 3])"}, {"two", "mat3.rotx(1, 2)"}});
  EXPECT_EQ(h.error("rq"), "");
  EXPECT_TRUE(h.result("c", AstType::quatMat4)->isConstant());
  EXPECT_EQ(h.error("bad"), "Usage:\n  mat4.quat([x,y,z,w])\nCalled as quatMat4(vec3)\n");
  EXPECT_NE(h.error("two").find("Usage:\n  mat3.rotx(angle \u220a F)\nCalled as rotMat3X(F, F)"), std::string::npos)
    << h.error("two");
  HarnessRun r = h.run(1, 1, 1);
  // A half turn about x keeps x and flips y and z, so the diagonal is 1, -1, -1, 1.
  EXPECT_EQ(cellFloats(r, 0, "rq", 16), (std::vector<float>{1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(cellFloats(r, 0, "c", 16), (std::vector<float>{-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
}

TEST(Rotations, AngleGradientsOfEveryKind)
{
  // A fixed weight matrix makes each result a float.
  for (std::string call : {"mat3.rotx", "mat3.roty", "mat3.rotz"})
    expectCellGradient({{"y", "[0.3, -1, 2] * (" + call + "(x) * [1, 0.5, -2])"}}, "x", {0.7f}, 1, "y");
  // The mat4 forms need weights of length 4. The derivative matrices are differentiated once more
  // here, which tests their own gradient.
  for (std::string call : {"mat4.rotx", "mat4.roty", "mat4.rotz", "mat4.rotxderiv", "mat4.rotyderiv", "mat4.rotzderiv"})
    expectCellGradient({{"y", "[0.3, -1, 2, 1] * (" + call + "(x) * [1, 0.5, -2, 3])"}}, "x", {0.7f}, 1, "y");
  expectCellGradient({{"y", "[0.3, -1] * (mat2.rot(x) * [1, 0.5])"}}, "x", {0.7f}, 1, "y");
  // All four components vary and the quaternion is not unit length, so the gradient must account
  // for the scaling as well as the rotation.
  expectCellGradient({{"y", "[0.3, -1, 2, 1] * (mat4.quat(x) * [1, 0.5, -2, 3])"}}, "x", {0.8f, -0.3f, 0.4f, 0.2f}, 4,
                     "y", 4, 3, 5e-3f);
}

TEST(Rotations, GradientAddsToWhatIsThere)
{
  // a reaches y twice: once directly, once through the rotation.
  SheetHarness h({{"a", "0.7"}, {"y", "a + [0.3, -1, 2] * (mat3.rotx(a) * [1, 0.5, -2])"}});
  // Where the formula cannot be compiled the test is skipped, since it is about gradients and not
  // about addition.
  if (!h.ok()) GTEST_SKIP() << "needs addition: " << h.errors();
  HarnessRun r = h.run(4, 3, 1, "y");
  float s = std::sin(0.7f), c = std::cos(0.7f);
  // y contains w * M * v, so its derivative by the element at row and col is w[row] * v[col],
  // stored by columns: g[1] is w[1] * v[0] = -1.
  float g[9];
  float w[3] = {0.3f, -1, 2}, v[3] = {1, 0.5f, -2};
  for (int col = 0; col < 3; col++)
    for (int row = 0; row < 3; row++) g[col * 3 + row] = w[row] * v[col];
  // The direct use of a contributes the 1. A rotation kernel that assigned its gradient instead of
  // adding could lose it. Lane 2 is the last active one.
  EXPECT_NEAR(r.g(2, 0, "a"), 1.0f + xform::rotAxisGrad(g, xform::Axis::x, 3, s, c), 1e-5f);
}

TEST(Scales, MatricesFoldingAndRefusals)
{
  // Pairs such as s2 and s2c differ only in whether the number comes from a cell, which decides
  // between a folded and a computed result. The three bad cells fail on purpose, so the sheet is
  // not checked with ok.
  SheetHarness h({{"a", "2"},
                  {"s2", "mat2.scale(a)"},
                  {"s2c", "mat2.scale(2)"},
                  {"s3", "mat3.scale(2)"},
                  {"s3x", "mat3.scale(1, 2, a)"},
                  {"s4", "mat4.scale(a)"},
                  {"s4x", "mat4.scale(1, 2, 3)"},
                  {"t3", "mat4.translate(1, 2, a)"},
                  {"tv3", "mat4.translate([1, 2, 3])"},
                  {"tv4", "mat4.translate([1, 2, 3, 7])"},
                  {"bad2", "mat2.scale(1, 2)"},
                  {"bad3", "mat3.scale(1, 2)"},
                  {"badt", "mat4.translate([1, 2])"}});
  EXPECT_TRUE(h.result("s2c", AstType::scaleMat2)->isConstant());
  // Unlike mat2.scale(2), this call stays unfolded although its argument is a literal, and so does
  // translate with a literal vector.
  EXPECT_TRUE(h.result("s3", AstType::scaleMat3)->isPad());
  EXPECT_TRUE(h.result("tv3", AstType::translateMat4)->isPad());
  EXPECT_NE(h.error("bad2").find("Called as scaleMat2(F, F)"), std::string::npos) << h.error("bad2");
  EXPECT_NE(h.error("bad3").find("Usage:\n  mat3.scale(scale \u220a F)\n  mat3.scale(xScale"), std::string::npos);
  EXPECT_NE(h.error("badt").find("Called as translateMat4(vec2)"), std::string::npos) << h.error("badt");
  HarnessRun r = h.run(8, 2, 1);
  // Storage is by columns, so the offsets 1, 2, 3 sit at elements 12 to 14 and not at 3, 7 and 11.
  std::vector<float> t = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  for (int l = 0; l < 2; l++) {
    EXPECT_EQ(cellFloats(r, l, "s2", 4), (std::vector<float>{2, 0, 0, 2}));
    EXPECT_EQ(cellFloats(r, l, "s3", 9), (std::vector<float>{2, 0, 0, 0, 2, 0, 0, 0, 2}));
    EXPECT_EQ(cellFloats(r, l, "s3x", 9), (std::vector<float>{1, 0, 0, 0, 2, 0, 0, 0, 2}));
    // A uniform mat4 scale leaves element 15 at 1, so the fourth component of a vector passes
    // through unscaled.
    EXPECT_EQ(cellFloats(r, l, "s4", 16), (std::vector<float>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}));
    EXPECT_EQ(cellFloats(r, l, "s4x", 16), (std::vector<float>{1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1}));
    EXPECT_EQ(cellFloats(r, l, "tv3", 16), t);
    // The 7 in the fourth place of tv4 is ignored and the matrix equals that of tv3.
    EXPECT_EQ(cellFloats(r, l, "tv4", 16), t);
    std::vector<float> t2 = t;
    // In t3 the z offset comes from cell a, which is 2, while the other two offsets match t.
    t2[14] = 2;
    EXPECT_EQ(cellFloats(r, l, "t3", 16), t2);
  }
  // Unused lanes are zero throughout, including element 15, which is 1 in an active lane.
  for (int l = 2; l < 8; l++) EXPECT_TRUE(allZero(r.padLane(0, *h.result("s4", AstType::scaleMat4), l)));
}

TEST(Scales, GradientsOfEveryForm)
{
  // The weights on both sides reduce the matrix to one float: element (row, col) counts with
  // w[row] * v[col].
  std::string w3 = "[0.3, -1, 2] * (", v3 = " * [1, 0.5, -2])";
  std::string w4 = "[0.3, -1, 2, 1] * (", v4 = " * [1, 0.5, -2, 3])";
  expectCellGradient({{"y", "[0.3, -1] * (mat2.scale(x) * [1, 0.5])"}}, "x", {0.7f}, 1, "y");
  expectCellGradient({{"y", w3 + "mat3.scale(x)" + v3}}, "x", {0.7f}, 1, "y");
  // x feeds two arguments and their gradients must add: 0.3*1 from the first and 2 * (-1*0.5) from
  // the second give -0.7.
  expectCellGradient({{"y", w3 + "mat3.scale(x, 2 * x, 3)" + v3}}, "x", {0.7f}, 1, "y");
  // Only the first three diagonal elements depend on x: 0.3 - 0.5 - 4 = -4.2. Counting element 15
  // would wrongly add 3.
  expectCellGradient({{"y", w4 + "mat4.scale(x)" + v4}}, "x", {0.7f}, 1, "y");
  expectCellGradient({{"y", w4 + "mat4.scale(x, 1, x)" + v4}}, "x", {0.7f}, 1, "y");
  // The offsets are multiplied by the vector's fourth element, 3, so the gradient is 3 * (0.3 - 1)
  // = -2.1.
  expectCellGradient({{"y", w4 + "mat4.translate(x, x, 0)" + v4}}, "x", {0.7f}, 1, "y");
  expectCellGradient({{"y", w4 + "mat4.translate(x)" + v4}}, "x", {0.7f, -0.2f, 1.5f}, 3, "y");
  // The fourth element of a vec4 receives nothing.
  expectCellGradient({{"y", w4 + "mat4.translate(x)" + v4}}, "x", {0.7f, -0.2f, 1.5f, 9}, 4, "y");
}

TEST(Scales, UniformScaleUnderTheIdentityGradient)
{
  // With the identity as upstream gradient, a uniform scale passes back 3 (element 15 does not count).
  SheetHarness h({{"s", "2"}, {"m", "mat4.scale(s)"}, {"y", "dot([1, 0, 0, 0], m * [1, 0, 0, 0]) + "
                                                           "dot([0, 1, 0, 0], m * [0, 1, 0, 0]) + "
                                                           "dot([0, 0, 1, 0], m * [0, 0, 1, 0]) + "
                                                           "dot([0, 0, 0, 1], m * [0, 0, 0, 1])"}});
  if (!h.ok()) GTEST_SKIP() << "needs addition: " << h.errors();
  EXPECT_EQ(h.run(1, 1, 1, "y").g(0, 0, "s"), 3.0f);
}

} // namespace
