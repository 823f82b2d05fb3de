#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "emit_fixture.h"
#include "compiler/sig_table.h"
#include "formula/ast.h"
#include "formula/ast_help.h"
#include "values/value_layouts.h"

namespace {

// a * 1.1 + 0.3: rounding differs if fold and kernel ever computed it differently.
struct Affine {
  float operator()(float a) const { return a * 1.1f + 0.3f; }
};
struct AffineGrad {
  void operator()(float dr, float, float, float &da) const { da += dr * 1.1f; }
};
// Element-wise sum of two equal-sized real matrices, written in place.
struct MatSum {
  void operator()(MatLane &out, MatLane const &a, MatLane const &b) const
  {
    for (uint32_t i = 0; i < out.size(); i++) out[i] = a[i] + b[i];
  }
};
// A fixed-size vector's first element doubled.
struct Vec3Head {
  float operator()(FMat<3, 1> const &v) const { return 2.0f * v[0]; }
};
// A behaviour made from a float: status running.
struct MakeBeh {
  BehBytes operator()(float) const { return BehBytes{}; }
};

bool sameSize(std::span<ValSuite const> a)
{
  return a[0].type == a[1].type;
}
TypeTag firstType(std::span<ValSuite const> a)
{
  return a[0].type;
}

SigRow const affineRows[] = {
  constRow<Affine, float, float>({typeF}, typeF),
  padRow<LanePolicy::every, Affine, AffineGrad, float, float>({typeF}, typeF),
};
SigRow const matRows[] = {
  withSizes(padRow<LanePolicy::activeZero, MatSum, NoGrad, MatLane, MatLane, MatLane>({typeAnyMat, typeAnyMat},
                                                                                      typeError),
            sameSize, firstType),
};

// Runs a table over given argument values on a node of the fixture's sheet.
ValSuite runRows(EmitFixture &f, std::span<SigRow const> rows, std::vector<ValSuite> args, AstNode *node = nullptr)
{
  NodeEmitter ne(*f.ce, node, 0);
  ne.argsEvaluated = true;
  ne.args = std::move(args);
  return runSigTable(ne, rows);
}

// A folded constant equals the kernel's result for the same input, bit for bit.
TEST(SigTable, FoldEqualsKernelBitForBit)
{
  float const inputs[] = {0.1f, -7.3f, 1e-30f, 3.0e7f, 0.333333f};
  for (float x : inputs) {
    EmitFixture f;
    ValSuite folded = runRows(f, affineRows, {f.constF(x)});
    ASSERT_EQ(folded.scope, ValScope::constant);
    EXPECT_EQ(f.cs->lists.fwd1.count, 0u);
    ValSuite in = f.pad(typeF);
    ValSuite kern = runRows(f, affineRows, {in});
    ASSERT_EQ(kern.scope, ValScope::pad);
    EXPECT_EQ(f.cs->lists.fwd1.count, 1u);
    EXPECT_EQ(f.cs->lists.grad1.count, 1u);
    for (int width : {1, 4, 8}) {
      auto r = f.mkRun(width, width);
      for (int i = 0; i < width; i++) r.setF(in, i, x);
      r.exec();
      float fv = *f.cs->getConstantF(folded);
      for (int i = 0; i < width; i++) {
        float kv = r.getF(kern, i);
        EXPECT_EQ(memcmp(&fv, &kv, 4), 0) << x << " width " << width;
      }
    }
  }
}

// Rows are tried in order; the size test rejects a row; no match gives the usage text alone.
TEST(SigTable, SizeTestsAndTheUsageError)
{
  EmitFixture f;
  ValSuite a = f.pad(typeMat(3, 2)), b = f.pad(typeMat(3, 2)), c = f.pad(typeMat(2, 3));
  ValSuite sum = runRows(f, matRows, {a, b});
  EXPECT_EQ(sum.type, typeMat(3, 2));
  EXPECT_TRUE(f.ce->ok);
  for (int width : {4, 8}) {
    auto r = f.mkRun(width, 3);
    for (int i = 0; i < width; i++) {
      for (int k = 0; k < 6; k++) {
        float x = float(10 * i + k), y = 0.5f;
        memcpy(r.lane(a, i) + 4 * k, &x, 4);
        memcpy(r.lane(b, i) + 4 * k, &y, 4);
      }
    }
    r.exec();
    for (int i = 0; i < width; i++) {
      for (int k = 0; k < 6; k++) {
        float got;
        memcpy(&got, r.lane(sum, i) + 4 * k, 4);
        EXPECT_EQ(got, i < 3 ? float(10 * i + k) + 0.5f : 0.0f) << width << " " << i << " " << k;
      }
    }
  }

  // Sizes disagree: the size test rejects the only row.
  EXPECT_TRUE(runRows(f, matRows, {a, c}).type.isError());
  EXPECT_EQ(f.ce->error, "");
  f.ce->ok = true;

  // A string matches no row: the error is the node's usage text and the argument types.
  AstNode *str = AstNode::mk(f.sheet->sheetlife, AstType::string, {}, FormulaSubstr{2, 5}, astDataS("s"));
  AstNode *num = AstNode::mk(f.sheet->sheetlife, AstType::number, {str}, FormulaSubstr{0, 6}, astDataF(3.0f));
  NodeEmitter ne(*f.ce, num, 0);
  ValSuite bad = runSigTable(ne, matRows);
  EXPECT_TRUE(bad.type.isError());
  EXPECT_EQ(f.ce->error, "Usage:\n  number\nCalled as " + AstHelp::getFuncName(num, f.sheet.get()) + "(string)\n");
  EXPECT_EQ(f.ce->errorSpan, (FormulaSubstr{0, 6}));
}

// A per-step row whose size test rejects a constant leaves it as it was, so that a later constant row
// of the table still folds it, and nothing was emitted for the rejected row.
TEST(SigTable, ASizeTestRejectsBeforeConverting)
{
  EmitFixture f;
  static SigRow const rows[] = {
    withSizes(padRow<LanePolicy::activeZero, MatSum, NoGrad, MatLane, MatLane, MatLane>({typeAnyMat, typeAnyMat},
                                                                                        typeError),
              [](std::span<ValSuite const> a) { return a[0].type.rows() == 3; }, firstType),
    withSizes(constRow<MatSum, MatLane, MatLane, MatLane>({typeAnyMat, typeAnyMat}, typeError), sameSize, firstType),
  };
  float const two[2] = {1, 2};
  ValSuite a = f.constant(typeMat(2, 1), two), b = f.constant(typeMat(2, 1), two);
  ValSuite r = runRows(f, rows, {a, b});
  EXPECT_EQ(r.scope, ValScope::constant);
  EXPECT_EQ(r.type, typeMat(2, 1));
  EXPECT_TRUE(f.ce->ok) << f.ce->error;
  EXPECT_EQ(f.cs->lists.fwd1.count, 0u) << "no copy into the pad for the rejected row";
  float got[2];
  memcpy(got, f.cs->constPtr(r), 8);
  EXPECT_EQ(got[0], 2.0f);
  EXPECT_EQ(got[1], 4.0f);
}

// The "Called as" line names every argument's type when a size test rejects the call, constants
// included, whichever family's table holds the row.
TEST(SigTable, RejectedSizesNameTheArgumentTypes)
{
  struct Case {
    char const *formula, *called;
  } const cases[] = {
    {"spline([1, 2])", "Called as spline(vec2)\n"},
    {"line([[1, 2, 3, 4], [5, 6, 7, 8]])", "Called as line(mat4x2)\n"},
    {"tube([1, 2])", "Called as tube(vec2)\n"},
    {"tube([1, 2], 0.1)", "Called as tube(vec2, F)\n"},
    {"[1, 2, 3] + [1, 2, 3, 4]", "Called as add(vec3, vec4)\n"},
    {"v4 .+ [[1, 2], [3, 4]]", "Called as compadd(vec4, mat2)\n"},
    {"[1, 2] .* [1, 2, 3]", "Called as compmul(vec2, vec3)\n"},
    {"[1, 2] ./ [1, 2, 3]", "Called as compdiv(vec2, vec3)\n"},
    {"[1, 2] .^ [1, 2, 3]", "Called as comppow(vec2, vec3)\n"},
    {"dot([1, 2], [1, 2, 3])", "Called as dot(vec2, vec3)\n"},
    {"[[1, 2], [3, 4]] * [1, 2, 3]", "Called as mul(mat2, vec3)\n"},
    {"[1, 2] * [1, 2, 3]", "Called as mul(vec2, vec3)\n"},
    {"min([1, 2], [1, 2, 3])", "Called as min(vec2, vec3)\n"},
    {"max(v4, [1, 2])", "Called as max(vec4, vec2)\n"},
    {"lerp([1, 2], [1, 2, 3], 0.5)", "Called as lerp(vec2, vec3, F)\n"},
    {"pow([1, 2], [1, 2, 3])", "Called as pow(vec2, vec3)\n"},
  };
  for (Case const &c : cases) {
    SheetHarness h({{"v4", "[1, 2, 3, 4] ~ 1"}, {"a", c.formula}});
    std::string e = h.error("a");
    size_t at = e.find("Called as ");
    ASSERT_NE(at, std::string::npos) << c.formula << "\n" << e;
    EXPECT_EQ(e.substr(at), c.called) << c.formula << "\n" << e;
  }
}

// The three lane policies at widths 4 and 8 with partial lanes, for value and view results.
TEST(SigTable, LanePoliciesOfTheKernelTemplates)
{
  for (int width : {4, 8}) {
    int active = width - 3;
    EmitFixture f;
    ValSuite in = f.pad(typeF), v3 = f.pad(typeVec3);
    ValSuite every = f.pad(typeF), zeroed = f.pad(typeF), only = f.pad(typeF), head = f.pad(typeF);
    ValSuite beh = f.pad(typeBeh);
    emitMap<LanePolicy::every, float, float>(*f.st, Affine{}, every, &in);
    emitMap<LanePolicy::activeZero, float, float>(*f.st, Affine{}, zeroed, &in);
    emitMap<LanePolicy::activeOnly, float, float>(*f.st, Affine{}, only, &in);
    emitMap<LanePolicy::activeZero, float, FMat<3, 1>>(*f.st, Vec3Head{}, head, &v3);
    emitMap<LanePolicy::activeZero, BehBytes, float>(*f.st, MakeBeh{}, beh, &in);
    auto r = f.mkRun(width, active);
    for (int i = 0; i < width; i++) {
      r.setF(in, i, float(i));
      float v[3] = {float(i) + 1.0f, 0, 0};
      memcpy(r.lane(v3, i), v, 12);
    }
    r.exec();
    for (int i = 0; i < width; i++) {
      bool act = i < active;
      SCOPED_TRACE(std::to_string(width) + "/" + std::to_string(i));
      EXPECT_EQ(r.getF(every, i), Affine{}(float(i)));
      EXPECT_EQ(r.getF(zeroed, i), act ? Affine{}(float(i)) : 0.0f);
      if (act) EXPECT_EQ(r.getF(only, i), Affine{}(float(i)));
      else EXPECT_TRUE(allCanary(r.bytes(only, i)));
      EXPECT_EQ(r.getF(head, i), act ? 2.0f * (float(i) + 1.0f) : 0.0f);
      BehBytes b;
      memcpy(&b, r.lane(beh, i), sizeof(b));
      EXPECT_EQ(b.status, act ? 0u : 1u);
    }
  }
}

// Writes 1 into every lane of a value's gradient (stands for the operations downstream).
struct SeedOnes {
  ValSuite v;
  template <int N>
  void operator()(CpuState &, Pad &, Pad &g, BatchDef<N>) const
  {
    for (int i = 0; i < N; i++) {
      float one = 1.0f;
      memcpy(g.data() + v.ofsFor<N>() + 4 * i, &one, 4);
    }
  }
};

TEST(SigTable, GradientKernelsAddIntoActiveLanesOnly)
{
  for (int width : {1, 4, 8}) {
    int active = width == 1 ? 1 : width / 2;
    EmitFixture f;
    ValSuite in = f.pad(typeF);
    ValSuite out = runRows(f, affineRows, {in});
    f.st->gradop(SeedOnes{out});
    f.cs->lists.reverseGrads();
    f.cs->gradsReady = true;
    auto r = f.mkRun(width, active);
    Pad *g = r.st->mkPad();
    ASSERT_TRUE(r.st->execSheetGrads(r.pad, g));
    for (int i = 0; i < width; i++) {
      float d;
      memcpy(&d, g->data() + in.ofs[size_t(batchIndex(width))] + 4 * i, 4);
      EXPECT_EQ(d, i < active ? 1.1f : 0.0f) << width << "/" << i;
    }
  }
}

} // namespace
