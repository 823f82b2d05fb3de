/*
 * Compiles small sheets through SheetHarness and checks parameters, colours, names, casts, reshape
 * and loops from formula text to value. Compile errors are read per cell, folded values with
 * constantF, and run values from the HarnessRun that h.run returns for a width, a number of active
 * lanes and a number of steps. resultOf shows whether a node was folded to a constant or lives on
 * the pad. Lanes share the parameter suite of the sheet, so gradients are cleared before a run
 * that checks them. A test that edits the sheet by hand sets needsEmit and compiles again before
 * looking at errors.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ops/colors.h"
#include "runtime/assoc.h"
#include "support/sheet_harness.h"

namespace {

// The float elements of a cell's value at a lane and step.
std::vector<float> elems(HarnessRun const &r, int lane, int step, std::string const &name)
{
  auto b = r.bytes(lane, step, name);
  std::vector<float> v(b.size() / 4);
  std::memcpy(v.data(), b.data(), v.size() * 4);
  return v;
}

// The result value of the cell's first node of `kind`; fails the test when none was recorded.
ValSuite resultOf(SheetHarness const &h, std::string const &cell, AstType kind)
{
  auto v = h.result(cell, kind);
  // This is a non-fatal check because ASSERT macros cannot be used in a function that returns a
  // value; the test goes on with a default ValSuite.
  EXPECT_TRUE(v) << "no " << astTypeName(kind) << " result in " << cell;
  return v.value_or(ValSuite{});
}

TEST(Params, EachLaneReadsItsSuiteAtEveryWidth)
{
  // A single formula becomes the cell "x".
  SheetHarness h = SheetHarness::formula("0.5~1");
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_TRUE(resultOf(h, "x", AstType::param).isPad());
  // Each pair is the batch width and the active lanes; 4 with 3 and 8 with 5 leave inactive lanes
  // to look at.
  for (auto [width, active] : {std::pair{1, 1}, {4, 3}, {8, 5}}) {
    HarnessRun r = h.run(width, active, 2);
    for (int l = 0; l < active; l++) EXPECT_EQ(r.f(l, 1, "x"), 0.5f) << width;
    ValSuite v = resultOf(h, "x", AstType::param);
    // Inactive lanes are read from the pad through the node's own result, and must hold 0 and not
    // the parameter's 0.5.
    for (int l = active; l < width; l++) EXPECT_EQ(r.padF(1, v, l), 0.0f) << "inactive lane " << l;
  }
  // A new value is read by the next run without recompiling.
  h.sheet->params.mutValueByParam(0)(0, 0) = 0.75f;
  EXPECT_EQ(h.run(4, 2, 1).f(1, 0, "x"), 0.75f);
}

TEST(Params, GradientReachesTheSuiteOncePerLaneAndRun)
{
  SheetHarness h = SheetHarness::formula("0.5~1");
  ASSERT_TRUE(h.ok()) << h.errors();
  h.sheet->params.clearGrad();
  // The fourth argument names the cell whose gradient is propagated. Here that cell is the
  // parameter itself, so each lane and step adds 1.
  HarnessRun r = h.run(4, 3, 2, "x");
  ASSERT_TRUE(r.gradsAccepted);
  // Three lanes share the sheet's suite, two steps each.
  EXPECT_EQ(h.sheet->params.grads[0](0, 0), 6.0f);
}

TEST(Params, ReferencesReadAnotherCellsParameter)
{
  // "foo" has one parameter, so index 0 is the only valid one: "far" fails on the index, "none" on
  // the cell name.
  SheetHarness h({{"foo", "0.5~1"}, {"bar", "foo@0"}, {"own", "vec2(0.25~1, own@0)"}, {"far", "foo@1"},
                  {"none", "nosuchcell@0"}});
  EXPECT_EQ(h.error("bar"), "");
  EXPECT_EQ(h.error("own"), "") << "a cell may name its own parameter";
  // Only the start of the message is compared, because the usage text and the attempted call
  // follow it.
  EXPECT_EQ(h.error("far").substr(0, 21), "No such param in cell");
  EXPECT_NE(h.error("far").find("Called as param@1(?)"), std::string::npos) << h.error("far");
  EXPECT_EQ(h.error("none").substr(0, 11), "Not a param");
  HarnessRun r = h.run(8, 5, 1);
  for (int l = 0; l < 5; l++) EXPECT_EQ(r.f(l, 0, "bar"), 0.5f);
  ValSuite v = resultOf(h, "bar", AstType::paramref);
  for (int l = 5; l < 8; l++) EXPECT_EQ(r.padF(0, v, l), 0.0f);
}

TEST(Params, ShiftOperatorsNeverCompile)
{
  SheetHarness h({{"a", "1 << 2"}, {"b", "1 >> 2"}});
  EXPECT_EQ(errorOf(h, "a"), "Unhandled operator <<\nUsage:\n  <<\nCalled as left(?, ?)");
  EXPECT_EQ(errorOf(h, "b"), "Unhandled operator >>\nUsage:\n  >>\nCalled as right(?, ?)");
}

TEST(Colors, ConstantOfTheSchemeInEffect)
{
  SheetHarness dark = SheetHarness::formula("#ff0000");
  ASSERT_TRUE(dark.ok()) << dark.errors();
  EXPECT_TRUE(resultOf(dark, "x", AstType::color).isConstant());
  EXPECT_EQ(elems(dark.run(1, 1, 1), 0, 0, "x"), (std::vector<float>{1, 0, 0, 1}));
  // The flag is global and is read while the sheet compiles, so it is set just around the
  // construction. Resetting it before the run shows that the colour is already fixed, and keeps
  // later tests on the dark scheme.
  ColorPair::uiLight = true;
  SheetHarness light = SheetHarness::formula("#ff0000");
  ColorPair::uiLight = false;
  EXPECT_EQ(elems(light.run(1, 1, 1), 0, 0, "x"), (std::vector<float>{0.75f, 0, 0, 1}));
  SheetHarness bad = SheetHarness::formula("#1122334");
  EXPECT_EQ(bad.error("x").substr(0, 13), "Invalid color");
}

TEST(Names, BindingsAreCompileTimeAliases)
{
  // A name takes the value its right side has at that moment, so in "b" x = y after y = x gives 1
  // and not a cycle. In "c" assignment groups from the right, binding both names to 4. "d" is
  // undefined although "b" binds y.
  SheetHarness h({{"a", "x = 2; x"}, {"b", "x = 1; y = x; x = y; x"}, {"c", "a1 = b1 = 4; a1"}, {"d", "y"},
                  {"e2", "x = 1; time = 3"}, {"f", "x"}});
  EXPECT_EQ(h.constantF("a"), 2.0f);
  EXPECT_EQ(h.constantF("b"), 1.0f);
  EXPECT_EQ(h.constantF("c"), 4.0f);
  EXPECT_EQ(h.error("d"), "Undefined");
  EXPECT_EQ(errorOf(h, "e2"),
            "LHS of assignment is not a name\nUsage:\n  A = B -- create a binding within this formula\nCalled as "
            "assign(?, ?)");
  // A name bound in another cell's formula is not seen here.
  EXPECT_EQ(h.error("f"), "Undefined");
}

TEST(Casts, ComponentsFoldWhenConstantAndRunOtherwise)
{
  // "v" has constant parts and folds; "w" contains the parameter p, so it has to be computed on
  // the pad in each run.
  SheetHarness h({{"p", "0.5~1"}, {"v", "vec2(1, 2)"}, {"w", "vec2(p, 2)"}, {"m", "mat2(1, 2, 3, 4)"},
                  {"mu", "mat2(vec2(1, 2), vec2(3, 4))"}, {"mp", "mat2(p)"}, {"z7", "vec7()"},
                  {"m22", "mat2x2(1, 2, 3, 4)"}, {"v31", "mat3x1(1, 2, 3)"}, {"dr", "drawop()"},
                  {"vf", "videoframe()"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_TRUE(resultOf(h, "v", AstType::typecast).isConstant());
  EXPECT_TRUE(resultOf(h, "w", AstType::typecast).isPad());
  HarnessRun r = h.run(4, 3, 1);
  EXPECT_EQ(elems(r, 0, 0, "v"), (std::vector<float>{1, 2}));
  EXPECT_EQ(elems(r, 2, 0, "w"), (std::vector<float>{0.5f, 2}));
  EXPECT_TRUE(allZero(r.padLane(0, resultOf(h, "w", AstType::typecast), 3)));
  EXPECT_EQ(elems(r, 0, 0, "m"), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(elems(r, 0, 0, "mu"), elems(r, 0, 0, "m"));
  // p counts as the complex number 0.5 + 0i, so the storage order x, y, -y, x gives 0.5, 0, -0,
  // 0.5.
  EXPECT_EQ(elems(r, 1, 0, "mp"), (std::vector<float>{0.5f, 0, -0.0f, 0.5f}));
  EXPECT_EQ(elems(r, 0, 0, "z7"), std::vector<float>(7, 0.0f));
  // Other spellings lead to the same types: mat2x2 is mat2, and a matrix of one column is a
  // vector.
  EXPECT_EQ(h.type("m22"), typeMat2);
  EXPECT_EQ(h.type("v31"), typeVec3);
  EXPECT_EQ(elems(r, 0, 0, "v31"), (std::vector<float>{1, 2, 3}));
  EXPECT_TRUE(resultOf(h, "dr", AstType::typecast).isConstant());
  EXPECT_TRUE(allZero(r.bytes(0, 0, "vf")));
  // The empty drawing points at a record of kind 0 owned by the compiled sheet.
  auto d = r.bytes(0, 0, "dr");
  // The value starts with the record pointer, and the record starts with its 32-bit kind. The
  // record lives in the compiled sheet, so h must still exist when it is read.
  void *rec;
  std::memcpy(&rec, d.data(), sizeof rec);
  ASSERT_TRUE(rec);
  EXPECT_EQ(*static_cast<uint32_t *>(rec), 0u);
}

TEST(Casts, MismatchesShowTheTypesUsage)
{
  // A null error means that the formula must fail but its message is not compared. vec7 with seven
  // components is among the failures, although vec7() compiles in the test above.
  struct Case {
    char const *formula;
    char const *error;
  } cases[] = {
    {"vec3(vec2(1, 2))",
     "    vec3(F, F, F)\n    vec3() -- all zeros\n    vec3(vec3) -- passthru\nCalled as vec3(vec2)"},
    {"vec7(1, 2, 3, 4, 5, 6, 7)", nullptr},
    {"float(im)", nullptr},
    {"complex(1, 2)", nullptr},
    {"vec2(1, b=2)", nullptr},
    {"string()", nullptr},
    {"beh()", nullptr},
  };
  for (auto const &c : cases) {
    SheetHarness h = SheetHarness::formula(c.formula);
    EXPECT_FALSE(h.error("x").empty()) << c.formula;
    if (c.error) {
      EXPECT_EQ(errorOf(h, "x"), c.error);
    }
  }
}

TEST(Reshape, CopiesStorageOrderUnderTheNewType)
{
  // The element counts must match: four fit mat2, three do not. "sc" shows that a scalar is
  // refused even for vec1, and "two" that exactly one argument is taken.
  SheetHarness h({{"m", "mat2.reshape(vec4(1, 2, 3, 4))"}, {"v", "vec4.reshape(mat2(1, 2, 3, 4))"},
                  {"r", "mat1x4.reshape(vec4(5, 6, 7, 8))"}, {"bad", "mat2.reshape(vec3(1, 2, 3))"},
                  {"sc", "vec1.reshape(2)"}, {"two", "vec4.reshape(vec4(), vec4())"}});
  EXPECT_EQ(h.error("m"), "");
  // The argument is constant, but the result must still be on the pad; the lane checks at the end
  // depend on that.
  EXPECT_TRUE(resultOf(h, "m", AstType::reshape).isPad()) << "never folded";
  EXPECT_EQ(h.error("bad").substr(0, 26), "Can't reshape vec3 to mat2");
  EXPECT_NE(h.error("bad").find("Called as "), std::string::npos);
  EXPECT_EQ(h.error("sc").substr(0, 24), "Can't reshape F to vec1\n");
  EXPECT_EQ(errorOf(h, "two"),
            "  vec4(matrix or vector with same number of elements) -- reshape. Matrices are column-major.\nCalled as "
            "vec4.reshape(vec4, vec4)");
  HarnessRun r = h.run(8, 5, 1);
  EXPECT_EQ(elems(r, 4, 0, "m"), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(elems(r, 0, 0, "v"), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(h.type("r"), typeMat(1, 4));
  EXPECT_EQ(elems(r, 0, 0, "r"), (std::vector<float>{5, 6, 7, 8}));
  ValSuite v = resultOf(h, "m", AstType::reshape);
  for (int l = 5; l < 8; l++) EXPECT_TRUE(allZero(r.padLane(0, v, l)));
}

TEST(Loops, UnrolledOverConstantRanges)
{
  // The loop variable takes each element in turn and the last value remains: 3 for "f", 6 for "r",
  // and 9 for "after", where j is still bound once the loop ends. The range has to be a constant
  // vector, so a scalar, a matrix and a vector holding a parameter are refused.
  SheetHarness h({{"f", "for i in vec3(1, 2, 3) { i }"}, {"r", "reduce ;(i for i in vec3(4, 5, 6))"},
{"after", "for j in vec2(8, 9) { j }; j"},
                  {"bad", "for i in 3 { i }"}, {"badm", "for i in mat2(1, 2, 3, 4) { i }"},
                  {"p", "0.5~1"}, {"badp", "for i in vec2(p, 1) { i }"}});
  EXPECT_EQ(h.error("f"), "");
  EXPECT_EQ(h.error("r"), "");
  EXPECT_EQ(h.type("r"), typeF) << "the reduce variable types as F";
  EXPECT_EQ(h.error("bad").substr(0, 14), "Expected range");
  EXPECT_NE(h.error("bad").find("Called as forloop(?, ?, ?)"), std::string::npos) << h.error("bad");
  EXPECT_EQ(h.error("badm").substr(0, 14), "Expected range");
  EXPECT_EQ(h.error("badp").substr(0, 14), "Expected range");
  HarnessRun r = h.run(8, 3, 1);
  EXPECT_EQ(r.f(2, 0, "f"), 3.0f);
  EXPECT_EQ(r.f(0, 0, "r"), 6.0f);
  EXPECT_EQ(r.f(1, 0, "after"), 9.0f);
}

TEST(Loops, CombinationNodesBelongToTheCompiledSheet)
{
  SheetHarness h = SheetHarness::formula("reduce ;(i for i in vec4(1, 2, 3, 4))");
  ASSERT_TRUE(h.ok()) << h.errors();
  // Bytes in use in the arena that lives as long as the sheet. Nodes allocated there by a compile
  // would add up over the 20 rounds below.
  auto used = [&] { return h.sheet->sheetlife.total - h.sheet->sheetlife.avail; };
  uint64_t before = used();
  for (int k = 0; k < 20; k++) {
    // Set in each round, so that compile does its work again.
    h.sheet->needsEmit = true;
    h.cs = h.sheet->compile(EmitMode::headless);
  }
  EXPECT_EQ(used(), before);
}

} // namespace

namespace {

TEST(LoopsWithOperators, ReductionsChainFromTheLeft)
{
  // Minus and division show the grouping: (1 - 2) - 3 is -4, where grouping from the right would
  // give 2, and (8 / 2) / 2 is 2 and not 8. "sq" adds 2, 4 and 6 to get 12; "f" keeps its last
  // value, 3 + 10.
  SheetHarness h({{"s", "reduce +(i for i in vec3(1, 2, 3))"}, {"d", "reduce -(i for i in vec3(1, 2, 3))"},
                  {"q", "reduce /(i for i in vec3(8, 2, 2))"}, {"sq", "reduce +(i + i for i in vec3(1, 2, 3))"},
{"f", "for i in vec3(1, 2, 3) { i + 10 }"},
                  {"bin", "x = 2; x + 3"}, {"bad", "reduce +(i for i in 3)"}});
  for (char const *c : {"s", "d", "q", "sq", "f", "bin"}) EXPECT_EQ(h.error(c), "") << c;
  EXPECT_EQ(h.type("sq"), typeF);
  EXPECT_NE(h.error("bad").find("Expected range"), std::string::npos);
  EXPECT_NE(h.error("bad").find("Called as reduce(?, ?, ?)"), std::string::npos) << h.error("bad");
  EXPECT_EQ(h.constantF("bin"), 5.0f);
  HarnessRun r = h.run(8, 3, 1);
  EXPECT_EQ(r.f(2, 0, "s"), 6.0f);
  EXPECT_EQ(r.f(0, 0, "d"), -4.0f);
  EXPECT_EQ(r.f(0, 0, "q"), 2.0f);
  EXPECT_EQ(r.f(1, 0, "sq"), 12.0f);
  EXPECT_EQ(r.f(0, 0, "f"), 13.0f);
}

} // namespace

namespace {

TEST(Params, DeletedParameterIsInvalid)
{
  SheetHarness h = SheetHarness::formula("vec2(0.5~1, 1)");
  ASSERT_TRUE(h.ok()) << h.errors();
  // Undefining the type stands for deleting the parameter while the formula still mentions it; the
  // new compile must report that as an error.
  h.sheet->paramType.at(0) = typeUndef;
  h.sheet->needsEmit = true;
  h.cs = h.sheet->compile(EmitMode::headless);
  EXPECT_NE(h.error("x").find("Invalid param"), std::string::npos) << h.error("x");
}

TEST(Params, ReferencesToMatrixParametersAndFractionalIndexes)
{
  SheetHarness h({{"foo", "vec3.param(\"\") ~ 1"}, {"bar", "foo@0"}, {"two", "vec2(0.5~1, 0.25~1)"},
                  {"frac", "two@1.9"}});
  EXPECT_EQ(h.type("bar"), typeVec3) << "the type pass accepts it";
  // Typing and compiling are separate steps: the reference gets the type vec3, and then compiling
  // it fails with the usage text.
  EXPECT_EQ(errorOf(h, "bar"), "Usage:\n  cellname@index -- eg foo@0\nCalled as param@0(?)");
  EXPECT_EQ(h.error("frac"), "");
  HarnessRun r = h.run(1, 1, 1);
  EXPECT_EQ(r.f(0, 0, "frac"), 0.25f);
}

TEST(Params, ParameterReferenceStopsTheGradient)
{
  // foo@0 reads the parameter's value without passing a gradient back, so the suite must stay at
  // 0. The second sheet uses foo itself in the same sum and must receive 1.
  SheetHarness h({{"foo", "0.5~1"}, {"bar", "foo@0 + 1"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  h.sheet->params.clearGrad();
  HarnessRun r = h.run(1, 1, 1, "bar");
  ASSERT_TRUE(r.gradsAccepted);
  EXPECT_EQ(h.sheet->params.grads[0](0, 0), 0.0f);
  h.sheet->params.clearGrad();
  SheetHarness direct({{"foo", "0.5~1"}, {"bar", "foo + 1"}});
  direct.sheet->params.clearGrad();
  direct.run(1, 1, 1, "bar");
  EXPECT_EQ(direct.sheet->params.grads[0](0, 0), 1.0f) << "through the cell itself the gradient arrives";
}

TEST(Names, LaterBindingsAndUnboundUses)
{
  // In "a" the right side still sees the old x, giving 1 + 1. In "b" x is used before it is bound,
  // and the later binding does not help. A bare function name such as sin is not a value.
  SheetHarness h({{"a", "x = 1; x = x + 1; x"}, {"b", "y = x + 1; x = 2"}, {"c", "sin"}});
  EXPECT_EQ(h.constantF("a"), 2.0f);
  EXPECT_EQ(h.error("b"), "Undefined");
  EXPECT_EQ(h.error("c"), "Undefined");
}

TEST(Casts, ComplexComponentsAndPassthrough)
{
  SheetHarness h({{"p", "0.5~1"}, {"mz", "mat2(complex(p))"}, {"cz", "complex(p)"}, {"fp", "float(p)"}});
  EXPECT_EQ(h.error("mz"), "");
  EXPECT_EQ(h.error("cz"), "");
  EXPECT_EQ(h.type("cz"), typeCF);
  auto fp = h.result("fp", AstType::typecast);
  ASSERT_TRUE(fp);
  // A cast of an F to float still records a typecast result on the pad.
  EXPECT_TRUE(fp->isPad());
  HarnessRun r = h.run(1, 1, 1);
  EXPECT_EQ(elems(r, 0, 0, "mz"), (std::vector<float>{0.5f, 0, -0.0f, 0.5f}));
  EXPECT_EQ(elems(r, 0, 0, "cz"), (std::vector<float>{0.5f, 0}));
}

} // namespace

namespace {

TEST(Params, ReferenceToAnUnknownListEntry)
{
  SheetHarness h({{"foo", "0.5~1"}, {"bar", "foo@0"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  // foo@0 finds its parameter through this list. The replaced entry is the largest unsigned
  // number, so the compile has to check it before using it as an index.
  h.sheet->cellParams.at(h.cell("foo")).at(0) = unsigned(-1);
  h.sheet->needsEmit = true;
  h.cs = h.sheet->compile(EmitMode::headless);
  EXPECT_EQ(errorOf(h, "bar"), "Unknown param\nUsage:\n  cellname@index -- eg foo@0\nCalled as param@0(?)");
}

} // namespace

namespace {

TEST(Names, BindingValuesSeeEarlierNames)
{
  // a{b = v} evaluates the formula of "a" with b replaced by v, which was bound earlier in the
  // same formula: 2 + 10 = 12. Cell "a" itself keeps using b = 1 and stays at 11.
  SheetHarness h({{"b", "1"}, {"a", "b + 10"}, {"hy", "v = 2; a{b = v}"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(1, 1, 1);
  EXPECT_EQ(r.f(0, 0, "hy"), 12.0f);
  EXPECT_EQ(r.f(0, 0, "a"), 11.0f);
}

} // namespace

namespace {

// Each result element's gradient reaches the argument element of the same storage position, on the
// last active lane of every width.
TEST(Reshape, GradientFollowsStorageOrder)
{
  // Writes the tested point as formula text, so that the gradient check can define cell "v" from
  // numbers.
  auto vec4Of = [](std::vector<float> const &x) {
    return "vec4(" + floatLiteral(x[0]) + ", " + floatLiteral(x[1]) + ", " + floatLiteral(x[2]) + ", " +
           floatLiteral(x[3]) + ")";
  };
  for (auto [width, active] : {std::pair{1, 1}, {4, 3}, {8, 5}}) {
    for (uint32_t out = 0; out < 4; out++) {
      auto g = checkGradients({{"y", "mat2.reshape(v)"}}, "v", vec4Of, {1, 2, 3, 4}, "y", out, 1e-2f, width, active);
      for (uint32_t k = 0; k < 4; k++) {
        // Reshape only copies, so the gradient is exactly 1 at the same storage position and 0
        // elsewhere: for out = 2 the four inputs get 0, 0, 1, 0. The numeric value comes from
        // finite differences with step 0.01 and needs a tolerance.
        EXPECT_EQ(g[k].analytic, k == out ? 1.0f : 0.0f) << width << " out " << out << " in " << k;
        EXPECT_NEAR(g[k].numeric, g[k].analytic, 1e-3) << width << " out " << out << " in " << k;
      }
    }
  }
}

} // namespace
