// The product operator through compiled sheets: forms and their order, folding, lanes, gradients,
// the parameter path and the usage report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formula/ast_help.h"
#include "ops/product_harness.h"

namespace {

// This exact text is compared both with the help call and with the start of each refusal message,
// so a change to the operator's usage wording has to be made here too.
std::string const kMulUsage =
  "Usage:\n  F|CF * F|CF\n  F|CF * vec|cvec|mat|cmat\n  vec|cvec|mat|cmat * F|CF\n  mat4 * DrawOp -- adds a "
  "DrawOpTransform node\n  mat4 * VideoFrame -- premultiplies the transformation matrix";

// Covers the report at both of its sources: the help call on its own, and refused cells, where the
// same text is followed by a line naming the operand types.
TEST(Mul, UsageTextAndInvalidArguments)
{
  // The argument is null, so building the text must not depend on a node being there.
  std::string u = AstHelp::help_mul(nullptr);
  EXPECT_EQ(u, kMulUsage);
  // The length is checked apart from the constant, so editing the operator's text and kMulUsage
  // together still fails here until the number is updated.
  EXPECT_EQ(u.size(), 184u);
  // Sound and failing cells share one sheet on purpose. Errors are kept per cell, so the sheet as
  // a whole is not ok while "a" still reports nothing.
  SheetHarness h({{"a", "[1, 2]"},
                  {"b", "[1, 2, 3]"},
                  {"ab", "a * b"},
                  {"m23", "[[1, 2], [3, 4], [5, 6]]"},
                  {"mm", "m23 * m23"},
                  {"s", "\"text\" * 2"}});
  EXPECT_FALSE(h.ok());
  // Sizes the type rule does not compare are refused by the emitter with the usage report.
  EXPECT_EQ(h.error("ab"), kMulUsage + "\nCalled as mul(vec2, vec3)\n") << h.error("ab");
  // Inner brackets are columns, so three lists of two make a mat2x3. Multiplying it by itself
  // would need 3 columns to match 2 rows, which the emitter refuses.
  EXPECT_NE(h.error("mm").find("Called as mul(mat2x3, mat2x3)"), std::string::npos) << h.error("mm");
  // The type rule refuses strings: the cell's typing fails.
  EXPECT_NE(h.error("s"), "");
  EXPECT_EQ(h.error("a"), "");
}

// Separates two stages that can refuse a product. A rule refusal reads "Type mismatch", while a
// pair that passes must also come out of the emitter with the very type the rule announced.
TEST(Mul, TypeRuleStepByStep)
{
  // Operands shared by the formulas below, one cell per kind of type. The matrices have 2 rows and
  // 3 columns, so multiplying by a 3-vector is valid and gives a 2-vector.
  std::vector<std::pair<std::string, std::string>> const base = {
    {"z", "(1 + 2im) ~ 1"},  {"v3", "[1, 2, 3]"},      {"cv3", "[z, z, z]"}, {"m23", "[[1, 2], [3, 4], [5, 6]]"},
    {"cm", "[[z, z], [z, z], [z, z]]"}, {"m4", "mat4.scale(2)"}, {"d", "drawop()"},   {"f", "videoframe()"},
    {"s", "\"t\""}};
  // Copies the base cells and compiles a fresh sheet for each formula, so the error or type read
  // from "x" comes from that formula alone.
  auto withCell = [&](std::string const &formula) {
    auto defs = base;
    defs.push_back({"x", formula});
    return SheetHarness(defs);
  };
  // A cell holding a bool is stored as F, so bools are written in place.
  // Accepted by the rule and emitted with the type the rule gave.
  std::pair<char const *, char const *> const accepted[] = {
    {"bool(1) * bool(1)", "F"}, {"bool(1) * 2", "F"}, {"2 * bool(1)", "F"}, {"bool(1) * z", "CF"},
    {"z * bool(1)", "CF"}, {"z * z", "CF"}, {"2 * z", "CF"}, {"z * 2", "CF"},
    {"bool(1) * v3", "vec3"}, {"v3 * bool(1)", "vec3"}, {"bool(1) * m23", "mat2x3"}, {"m23 * bool(1)", "mat2x3"},
    {"2 * cv3", "cvec3"}, {"cv3 * 2", "cvec3"}, {"z * cv3", "cvec3"}, {"cv3 * z", "cvec3"},
    {"z * cm", "cmat2x3"}, {"cm * z", "cmat2x3"}, {"v3 * v3", "F"}, {"cv3 * cv3", "CF"},
    {"m23 * v3", "vec2"}, {"cm * cv3", "cvec2"}, {"m23 * cv3", "cvec2"}, {"cm * v3", "cvec2"},
    {"m4 * d", "DrawOp"}, {"m4 * f", "VideoFrame"},
  };
  // An empty error alone would not be enough: the type is compared as well, which catches a pair
  // that compiles but is given the wrong shape or loses its complex part.
  for (auto [formula, type] : accepted) {
    SheetHarness h = withCell(formula);
    EXPECT_EQ(h.error("x"), "") << formula;
    EXPECT_EQ(typeName(h.type("x")), type) << formula;
  }
  // The emitter would take these (a bool or a complex scalar converted); the rule refuses them first.
  for (char const *formula : {"z * v3", "z * m23", "bool(1) * cv3", "cv3 * bool(1)", "bool(1) * cm", "cm * bool(1)"})
    EXPECT_EQ(withCell(formula).error("x"), "Type mismatch") << formula;
  // Refused by the rule, the emitter or both: the cell is in error either way.
  for (char const *formula : {"v3 * z", "m23 * z", "s * 2", "2 * s", "m4 * s", "d * m4", "m23 * d", "v3 * cv3"})
    EXPECT_NE(withCell(formula).error("x"), "") << formula;
}

// Checks shape, value and folding for each form. The two mat2 products use the same operands in
// both orders: with the exchange matrix on the right the columns swap (2, 4, 1, 3), on the left
// the rows swap (3, 1, 4, 2), so exchanged operands cannot pass.
TEST(Mul, FormsFoldOrRunByTheirRow)
{
  // The expected floats are listed column by column. For example [[1, 3], [2, 4]] * [5, 6] is 5 *
  // (1, 3) + 6 * (2, 4) = (17, 39). A vector on the left of a one-row matrix counts as a single
  // column, which is how a vec3 times two columns of one element becomes a mat3x2.
  struct Case {
    std::string formula;
    std::string type;
    bool folded;
    std::vector<float> want;
  } const cases[] = {
    {"2 * 3", "F", true, {6}},
    {"[1, 2, 3] * [4, 5, 6]", "F", true, {32}},
    {"[[1, 3], [2, 4]] * [5, 6]", "vec2", true, {17, 39}},
    {"[[1, 3], [2, 4]] * [[0, 1], [1, 0]]", "mat2", true, {2, 4, 1, 3}},
    {"[[0, 1], [1, 0]] * [[1, 3], [2, 4]]", "mat2", true, {3, 1, 4, 2}},
    {"2 * [1, 2, 3]", "vec3", true, {2, 4, 6}},
    {"[1, 2, 3, 4] * 0.5", "vec4", true, {0.5f, 1, 1.5f, 2}},
    // Any-size forms run at every step even with constant operands.
    {"[1, 2, 3, 4, 5] * [1, 1, 1, 1, 2]", "F", false, {20}},
    {"2 * [[1, 2, 3], [4, 5, 6]]", "mat3x2", false, {2, 4, 6, 8, 10, 12}},
    {"[[1, 2], [3, 4], [5, 6]] * [1, 1, 1]", "vec2", false, {9, 12}},
    {"[[1], [2], [3]] * [1, 2, 3]", "vec1", false, {14}},
    {"[1, 2, 3] * [[1], [10]]", "mat3x2", false, {1, 2, 3, 10, 20, 30}},
    {"[2] * [3]", "vec1", false, {6}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.formula);
    SheetHarness h = SheetHarness::formula(c.formula);
    ASSERT_TRUE(h.ok()) << h.errors();
    EXPECT_EQ(typeName(h.type("x")), c.type);
    // The result of the mul node itself is looked up, because the folded flag belongs to that
    // node's value and not to the cell.
    auto v = h.result("x", AstType::mul);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->isConstant(), c.folded);
    // Three lanes of a width-4 batch. Reading through the cell works the same whether the product
    // was folded or computed in the pad, so one check serves both kinds of row.
    HarnessRun r = h.run(4, 3, 1);
    for (int lane = 0; lane < 3; lane++) EXPECT_EQ(cellFloats(r, lane, "x", uint32_t(c.want.size())), c.want);
  }
}

// Each pair has types that may be multiplied but sizes that do not fit, in fixed-size forms and in
// any-size ones (5 against 6 elements). The "Called as" line shows that the refusal carries the
// operand types.
TEST(Mul, RefusedPairs)
{
  for (std::string f : {"[1, 2, 3] * [1, 2, 3, 4]", "[[1, 3], [2, 4]] * [1, 2, 3]",
                        "[[1, 2, 3], [4, 5, 6], [7, 8, 9]] * [[1, 3], [2, 4]]", "[1, 2, 3, 4, 5] * [1, 2, 3, 4, 5, 6]"}) {
    SheetHarness h = SheetHarness::formula(f);
    EXPECT_FALSE(h.ok()) << f;
    EXPECT_NE(h.error("x").find("Called as mul("), std::string::npos) << f << ": " << h.error("x");
  }
}

// Checks what a product writes outside the values that count: lanes in use get results, unused
// lanes get zeros, and padding keeps the canary in both.
TEST(Mul, LanesBeyondTheCountAndPaddingBytes)
{
  SheetHarness h({{"s", "2"},
                  {"v", "[1, 2, 3]"},
                  {"m", "[[1, 0, 0], [0, 2, 0], [0, 0, 3]]"},
                  {"sv", "s * v"},
                  {"mv", "m * v"},
                  {"mm", "m * m"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  // Pairs of batch width and lanes in use: a full batch, two partly filled ones, and a batch with
  // no lane in use, where the one lane that exists must still be zeroed.
  for (auto [w, n] : {std::pair{1, 1}, {4, 3}, {8, 5}, {1, 0}}) {
    SCOPED_TRACE(testing::Message() << "width " << w << " lanes " << n);
    HarnessRun r = h.run(w, n, 2);
    for (int lane = 0; lane < n; lane++) {
      EXPECT_EQ(cellFloats(r, lane, "sv", 3), (std::vector<float>{2, 4, 6}));
      EXPECT_EQ(cellFloats(r, lane, "mv", 3), (std::vector<float>{1, 4, 9}));
      EXPECT_EQ(cellFloats(r, lane, "mm", 9), (std::vector<float>{1, 0, 0, 0, 4, 0, 0, 0, 9}));
    }
    for (std::string cell : {"sv", "mv", "mm"}) {
      ValSuite v = *h.result(cell, AstType::mul);
      // Lanes lie a stride apart, but only the first allocSize bytes of each hold elements. The
      // difference between the two is the padding examined below.
      uint32_t stride = batchStride(v.type), bytes = allocSize(v.type);
      for (int lane = 0; lane < w; lane++) {
        // The pad of the second step is examined. A value has a separate offset for each batch
        // width, so the index must come from the width of this run.
        uint8_t const *p = r.pads[1]->data() + v.ofs[size_t(batchIndex(w))] + uint32_t(lane) * stride;
        // The bytes after the last element of a vec3 or mat3 lane are never written.
        for (uint32_t b = bytes; b < stride; b++) EXPECT_EQ(p[b], padCanary) << cell << " lane " << lane;
        // Together with the canary check this fixes the extent of the zeroing: an unused lane is
        // cleared over its elements and no further.
        if (lane >= n) {
          for (uint32_t b = 0; b < bytes; b++) EXPECT_EQ(p[b], 0) << cell << " lane " << lane;
        }
      }
    }
  }
}

// Each row feeds one operand of a product through "x" and compares the computed gradient of "y"
// with a numeric one. The weights within a row differ from each other, so a gradient with swapped
// or transposed elements does not cancel out.
TEST(Mul, GradientsOfEveryRealFormByFiniteDifferences)
{
  // The output is made a float by products with fixed weights.
  struct Case {
    // Elements of the varied operand, column by column. With the row count they give its shape:
    // six values in 2 rows are a mat2x3, and one value in 1 row is a scalar.
    std::vector<float> x;
    uint32_t rows;
    // The operand placed in cell "o". It must fit on the side where the formula uses it: a 2x3 "x"
    // times this 3x2 "o" is 2x2, which a 2-vector and then two weights reduce to one float.
    std::string other;
    std::string out;
  } const cases[] = {
    {{0.5f}, 1, "[1.5, -2, 0.25]", "[0.3, -0.7, 1.1] * (x * o)"},
    {{0.5f, -1.5f, 2.0f}, 3, "0.7", "[0.3, -0.7, 1.1] * (o * x)"},
    {{0.5f, -1.5f, 2.0f}, 3, "0.7", "[0.3, -0.7, 1.1] * (x * o)"},
    {{0.5f, -1.5f, 2.0f, 1.0f}, 2, "[0.3, -0.8]", "[0.3, -0.7] * (x * o)"},
    {{0.5f, -1.5f}, 2, "[[0.3, -0.8], [1.5, 0.2]]", "[0.3, -0.7] * (o * x)"},
    {{0.5f, -1.5f, 2.0f, 1.0f, 0.25f, -0.5f, 1.25f, 0.75f, -1.0f}, 3, "[[1, 2, 3], [0, 1, -1], [2, 0, 1]]",
     "[0.3, -0.7, 1.1] * ((x * o) * [1, -2, 0.5])"},
    {{0.5f, -1.5f, 2.0f, 1.0f}, 4, "[[1, 2, 3, 4], [0, 1, -1, 2], [2, 0, 1, 1], [1, 1, 1, 1]]",
     "[0.3, -0.7, 1.1, 2] * (o * x)"},
    // Run-time sized forms, and the any-size scalings and vector dot that had no gradient.
    {{0.5f, -1.5f, 2.0f, 1.0f, 0.25f, -0.5f}, 2, "[[1, 2, 3], [0, 1, -1]]", "[0.3, -0.7] * ((x * o) * [1, -2])"},
    {{0.5f, -1.5f, 2.0f, 1.0f, 0.25f}, 5, "[1, 2, 3, 4, -1]", "x * o"},
    {{0.5f}, 1, "[[1, 2, 3], [0, 1, -1]]", "[0.3, -0.7, 2] * ((x * o) * [1, -2])"},
    {{0.5f}, 1, "[[1, 2, 3], [0, 1, -1]]", "[0.3, -0.7, 2] * ((o * x) * [1, -2])"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.out);
    // Only "o" and "y" are defined here; "x" is handed over as a value and a row count so that the
    // helper can vary its elements.
    expectCellGradient({{"o", c.other}, {"y", c.out}}, "x", c.x, c.rows, "y");
  }
}

// When one value is both operands, its gradient is the sum of two contributions written to the
// same place. Overwriting instead of adding would lose half: for s * s at 0.5 the derivative is 1,
// and one side alone gives 0.5.
TEST(Mul, OneValueOnBothSidesGetsBothContributions)
{
  // Through a local name the two operands are one pad value.
  expectCellGradient({{"y", "v = x; v * v"}}, "x", {0.5f, -1.5f, 2.0f}, 3, "y");
  // For a matrix the two contributions differ, since one multiplies from the left and the other
  // from the right, so counting one of them twice would be caught too.
  expectCellGradient({{"y", "v = x; [0.3, -0.7] * ((v * v) * [1, 2])"}}, "x", {0.5f, -1.5f, 2.0f, 1.0f}, 2, "y");
  // Five elements take the any-size dot product, a different path from the 3-vector above.
  expectCellGradient({{"y", "v = x; v * v"}}, "x", {0.5f, -1.5f, 2.0f, 1.0f, 3.0f}, 5, "y");
  expectCellGradient({{"y", "s = x; s * s"}}, "x", {0.5f}, 1, "y");
}

// The gradient pass must skip unused lanes just as the forward pass does, here for a product whose
// result feeds another product in the same cell.
TEST(Mul, GradientLeavesLanesBeyondTheCount)
{
  // The value is v . (m v), with m v = (1, 4, 9). The third element of v receives 9 from the outer
  // product and 3 * 3 = 9 back through m, which makes the 18 expected below.
  SheetHarness h({{"v", "[1, 2, 3]"}, {"m", "[[1, 0, 0], [0, 2, 0], [0, 0, 3]]"}, {"y", "v * (m * v)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  // Naming "y" makes the run include the gradient pass, which fills the gradient pads read below.
  HarnessRun r = h.run(8, 5, 1, "y");
  ValSuite mv;
  // The cell holds two products, the inner one a vec3 and the outer one a float, so the type is
  // what picks out m * v.
  for (DebugTestPoint const &d : h.cs->debugsByCell.at(h.cell("y")))
    if (d.t == AstType::mul && d.val.type == typeVec3) mv = d.val;
  ASSERT_EQ(mv.type, typeVec3);
  for (int lane = 0; lane < 5; lane++) EXPECT_EQ(gradElem(r, lane, 0, "v", 2), 18.0f);
  // The gradient pad starts zeroed; lanes at or beyond the count keep their zeros.
  for (int lane = 5; lane < 8; lane++) {
    // Index 2 is the offset for this run's width of 8, in the place where other checks write
    // batchIndex(w).
    uint8_t const *p = r.gradPads[0]->data() + mv.ofs[2] + uint32_t(lane) * batchStride(mv.type);
    float g[3];
    memcpy(g, p, 12);
    EXPECT_EQ(g[0], 0.0f);
    EXPECT_EQ(g[2], 0.0f);
  }
}

// A parameter matrix written directly on the left of a product is read from the lane's suite
// instead of being copied into the pad first. The cells cover that path, the forms that fall back
// to the ordinary one, and a size refusal.
TEST(Mul, ParameterMatrixOnTheLeft)
{
  // "p4" is meant to fail, since 3 columns meet 4 elements, so the sheet is never asserted ok as a
  // whole. "p23" multiplies 2x3 by 3x4 and must give a mat2x4.
  SheetHarness h({{"v", "[1, 2, 3]"},
                  {"pv", "mat3.param(\"\") ~ 1 * v"},
                  {"pf", "mat3.param(\"\") ~ 1 * 2"},
                  {"p4", "mat3.param(\"\") ~ 1 * [1, 2, 3, 4]"},
                  {"p23", "mat2x3.param(\"\") ~ 1 * [[1, 2, 3], [0, 1, 0], [2, 2, 2], [1, 0, 0]]"},
                  {"c", "mat3.param(\"\") ~ 1"},
                  {"cv", "c * v"},
                  {"vp", "vec3.param(\"\") ~ 1 * v"},
                  {"y", "[1, -1, 0.5] * pv"}});
  EXPECT_EQ(h.error("pv"), "");
  EXPECT_EQ(h.error("pf"), "");
  EXPECT_EQ(typeName(h.type("pf")), "mat3");
  EXPECT_NE(h.error("p4").find("Called as mul(mat3, "), std::string::npos) << h.error("p4");
  EXPECT_EQ(typeName(h.type("p23")), "mat2x4");
  EXPECT_EQ(typeName(h.type("vp")), "F");
  // The path reads parameters from the suites: no mul result of a cell reference takes it.
  auto pvRes = h.result("pv", AstType::mul), cvRes = h.result("cv", AstType::mul);
  ASSERT_TRUE(pvRes && cvRes);
  EXPECT_FALSE(h.result("pv", AstType::param)) << "the parameter is not placed in the pad";
  EXPECT_TRUE(h.result("pf", AstType::param)) << "the fallback emits the parameter";

  // The expected product takes the matrix of "pv" to be parameter number 0, as "pv" is the first
  // listed cell that declares one. Putting another parameter cell ahead of it could make this
  // compare with the wrong matrix.
  Eigen::MatrixXf P0 = h.sheet->params.valueByParam(0);
  Eigen::Vector3f v(1, 2, 3);
  Eigen::Vector3f want = P0 * v;
  HarnessRun r = h.run(8, 3, 1);
  for (int lane = 0; lane < 3; lane++)
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(r.elem(lane, 0, "pv", uint32_t(i)), want(i));
  for (int lane = 3; lane < 8; lane++) EXPECT_TRUE(allZero(r.padLane(0, *pvRes, lane)));
}

// Lanes of one batch may point at different suites, so both the values read and the gradients
// added have to follow each lane's own pointer.
TEST(Mul, ParameterPathGradientsReachInputAndEachLanesSuite)
{
  SheetHarness h({{"v", "[1, 2, 3]"}, {"pv", "mat3.param(\"\") ~ 1 * v"}, {"y", "[1, -1, 0.5] * pv"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  Eigen::MatrixXf P = h.sheet->params.valueByParam(0);
  // Two lanes get a suite of their own with another value.
  ParamSuite other(h.sheet.get());
  // The arrays are sized before the value is written. Doubling P then makes a lane that reads the
  // wrong suite give a visibly different product.
  other.resizeArrays();
  other.mutValueByParam(0) = 2 * P;
  other.clearGrad();
  // Gradient passes add to what a suite already holds, so both suites must start from zero for the
  // totals below to mean anything.
  h.sheet->params.clearGrad();

  // Drives the state by hand because the lanes need different suites. The order matters: lanes and
  // their cell values are set up, the sheet runs, "y" is seeded in the gradient values, and only
  // then does the gradient pass run over the same pad.
  auto run = [&](int w, int n) {
    HarnessRun r;
    r.cs = h.cs;
    r.arena = std::make_shared<Arena>();
    CpuState st(h.cs.get(), r.arena.get(), w);
    st.nLanes = n;
    std::vector<HarnessTrace> tr(static_cast<size_t>(w));
    // Odd lanes get the second suite and even lanes the sheet's own, so neighbouring lanes never
    // share one.
    for (int l = 0; l < n; l++) st.setLane(l, &tr[size_t(l)], l % 2 ? &other : &h.sheet->params);
    BoxedRef y = h.cs->getValue(h.cell("y")), pv = h.cs->getValue(h.cell("pv")), vr = h.cs->getValue(h.cell("v"));
    for (int l = 0; l < n; l++) st.cur[l] = CellVals::mk(h.cs.get(), *r.arena);
    Pad *pad = st.mkPad();
    // Filling the pad with a non-zero byte proves that zeros found in unused lanes were written by
    // the run and were not there beforehand.
    memset(pad->data(), 0xa5, h.cs->padSize[size_t(batchIndex(w))]);
    st.execSheet(pad);
    // Lanes at or beyond the count hold zeros.
    ValSuite pr = *h.result("pv", AstType::mul);
    for (int l = n; l < w; l++) {
      uint8_t const *p = pad->data() + pr.ofs[size_t(batchIndex(w))] + uint32_t(l) * batchStride(pr.type);
      for (uint32_t b = 0; b < allocSize(pr.type); b++) EXPECT_EQ(p[b], 0) << "lane " << l;
    }
    // These are the weights that "y" applies to "pv", and so also the gradient that arrives at
    // "pv" when "y" is seeded with 1.
    Eigen::Vector3f g(1, -1, 0.5f), x(1, 2, 3);
    for (int l = 0; l < n; l++) {
      Eigen::MatrixXf Pl = l % 2 ? Eigen::MatrixXf(2 * P) : P;
      Eigen::Vector3f want = Pl * x;
      for (int i = 0; i < 3; i++) {
        float got;
        memcpy(&got, st.cur[l]->data() + pv.ofs + 4 * i, 4);
        EXPECT_FLOAT_EQ(got, want(i)) << "lane " << l;
      }
      st.gradVals[l] = CellVals::mk(h.cs.get(), *r.arena);
      float one = 1.0f;
      memcpy(st.gradVals[l]->data() + y.ofs, &one, 4);
    }
    Pad *gpad = st.mkPad();
    EXPECT_TRUE(st.execSheetGrads(pad, gpad));
    for (int l = 0; l < n; l++) {
      Eigen::MatrixXf Pl = l % 2 ? Eigen::MatrixXf(2 * P) : P;
      // The input's gradient is the transposed matrix of that lane times g, so it too depends on
      // which suite the lane was given.
      Eigen::Vector3f gx = Pl.transpose() * g;
      for (int i = 0; i < 3; i++) {
        float got;
        memcpy(&got, st.gradVals[l]->data() + vr.ofs + 4 * i, 4);
        EXPECT_NEAR(got, gx(i), 1e-5f) << "lane " << l;
      }
    }
  };
  run(8, 3);
  // Lanes 0 and 2 share the sheet's suite, lane 1 has its own: G X^T lands once per lane.
  Eigen::Matrix3f W = Eigen::Vector3f(1, -1, 0.5f) * Eigen::RowVector3f(1, 2, 3);
  // One lane adds W, the outer product of g and x, whatever the parameter's value is. Two lanes on
  // the sheet's suite therefore leave 2 W, and the single lane on the other suite leaves W even
  // though its matrix is doubled.
  EXPECT_TRUE(h.sheet->params.grads[0].isApprox(Eigen::MatrixXf(2 * W))) << h.sheet->params.grads[0];
  EXPECT_TRUE(other.grads[0].isApprox(Eigen::MatrixXf(W))) << other.grads[0];
  // No lane in use: nothing reaches any suite.
  h.sheet->params.clearGrad();
  // With no lanes the gradient pass must still report success while leaving the cleared gradient
  // untouched.
  run(1, 0);
  EXPECT_TRUE(h.sheet->params.grads[0].isZero());
}

} // namespace
