#include <cmath>
#include <complex>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "emit_fixture.h"
#include "compiler/lane_kernels.h"
#include "compiler/node_emitter.h"
#include "formula/ast_help.h"
#include "values/value_layouts.h"

namespace {

// Captures what is written to standard error while alive.
struct StderrCapture {
  StderrCapture() { testing::internal::CaptureStderr(); }
  std::string text() { return testing::internal::GetCapturedStderr(); }
};

TEST(Conversions, AcceptedUnchangedEmitsNothing)
{
  EmitFixture f;
  ValSuite v = f.pad(typeF);
  ValSuite before = v;
  uint64_t ops = f.cs->lists.fwd1.count;
  EXPECT_TRUE(f.ce->convArg(typeF, ValScope::pad, v));
  EXPECT_EQ(v.ofs[0], before.ofs[0]);
  EXPECT_EQ(f.cs->lists.fwd1.count, ops);
  // An unsized wanted matrix takes the value's size.
  ValSuite m = f.pad(typeMat(3, 2));
  EXPECT_TRUE(f.ce->convArg(typeAnyMat, ValScope::pad, m));
  EXPECT_EQ(m.type, typeMat(3, 2));
}

// Compile-time conversions: bool from F by x >= 0.5 (NaN false), and those the fit test admits.
TEST(Conversions, FoldedConstants)
{
  struct Case {
    float x;
    uint8_t want;
  };
  for (Case c : {Case{0.5f, 1}, Case{0.49f, 0}, Case{std::nanf(""), 0}, Case{-3.0f, 0}, Case{7.0f, 1}}) {
    EmitFixture f;
    ValSuite v = f.constF(c.x);
    ASSERT_TRUE(f.ce->convArg(typeBool, ValScope::constant, v)) << c.x;
    EXPECT_EQ(v.type, typeBool);
    EXPECT_EQ(v.scope, ValScope::constant);
    EXPECT_EQ(*f.cs->constPtr(v), c.want) << c.x;
    EXPECT_EQ(f.cs->lists.fwd1.count, 0u);
  }
  EmitFixture f;
  uint8_t one = 1;
  ValSuite b = f.constant(typeBool, &one);
  ASSERT_TRUE(f.ce->convArg(typeF, ValScope::constant, b));
  EXPECT_EQ(f.cs->getConstantF(b), 1.0f);
  ValSuite x = f.constF(2.5f);
  ASSERT_TRUE(f.ce->convArg(typeCF, ValScope::constant, x));
  std::complex<float> z = LaneIO<std::complex<float>>::load(f.cs->constPtr(x), typeCF);
  EXPECT_EQ(z, std::complex<float>(2.5f, 0.0f));
  SymbolSetBytes s;
  s.first = 3;
  ValSuite sym = f.constant(typeSymbolSet, &s);
  ASSERT_TRUE(f.ce->convArg(typeBool, ValScope::constant, sym));
  EXPECT_EQ(*f.cs->constPtr(sym), 1);
  EXPECT_EQ(f.cs->lists.fwd1.count, 0u);
}

// What the fit test of signature matching admits, conversion now provides in every scope: a
// constant bool where F is wanted, a constant F where a pad CF is wanted, a constant symbol set
// where bool is wanted. A constant check has no conversion, and does not fit either.
TEST(Conversions, FitAndConversionAgree)
{
  struct Case {
    TypeTag have;
    ValScope haveScope;
    TypeTag want;
    ValScope wantScope;
  };
  Case cases[] = {
    {typeBool, ValScope::constant, typeF, ValScope::constant},
    {typeBool, ValScope::constant, typeF, ValScope::pad},
    {typeBool, ValScope::pad, typeF, ValScope::pad},
    {typeF, ValScope::constant, typeCF, ValScope::constant},
    {typeF, ValScope::constant, typeCF, ValScope::pad},
    {typeF, ValScope::pad, typeCF, ValScope::pad},
    {typeF, ValScope::constant, typeBool, ValScope::constant},
    {typeF, ValScope::constant, typeBool, ValScope::pad},
    {typeF, ValScope::pad, typeBool, ValScope::pad},
    {typeSymbolSet, ValScope::constant, typeBool, ValScope::constant},
    {typeSymbolSet, ValScope::constant, typeBool, ValScope::pad},
    {typeSymbolSet, ValScope::pad, typeBool, ValScope::pad},
    {typeCheck, ValScope::pad, typeBool, ValScope::pad},
    {typeCheck, ValScope::constant, typeBool, ValScope::pad},
    {typeBeh, ValScope::pad, typeBool, ValScope::pad},
    {typeBool, ValScope::pad, typeCF, ValScope::pad},
    {typeF, ValScope::pad, typeF, ValScope::constant},
  };
  for (Case const &c : cases) {
    EmitFixture f;
    ValSuite v = c.haveScope == ValScope::pad ? f.pad(c.have) : f.ce->allocVal(c.have, ValScope::constant);
    bool fit = NodeEmitter::fits(v.type, v.scope, c.want, c.wantScope);
    StderrCapture err;
    bool conv = f.ce->convArg(c.want, c.wantScope, v);
    std::string log = err.text();
    // Whatever fits converts; a Beh converts for callers that ask directly but fits no signature.
    EXPECT_EQ(fit, conv && !c.have.isBeh()) << typeName(c.have) << "." << scopeName(c.haveScope) << " -> " << typeName(c.want) << "."
                         << scopeName(c.wantScope) << " " << log;
  }
}

// A signature wanting F with scope constant, given a constant bool (as in 2 * (1 < 2)), matches
// and converts instead of ending in an internal compiler error.
TEST(Conversions, ConstantBoolMatchesAnFSignature)
{
  EmitFixture f;
  uint8_t one = 1;
  NodeEmitter ne(*f.ce, nullptr, 0);
  ne.argsEvaluated = true;
  ne.args = {f.constF(2.0f), f.constant(typeBool, &one)};
  ASSERT_TRUE(ne.matchArgs({typeF, typeF}, false, ValScope::constant));
  EXPECT_TRUE(f.ce->ok) << f.ce->error;
  EXPECT_EQ(f.cs->getConstantF(ne.args[1]), 1.0f);
  EXPECT_EQ(f.cs->getConstantF(ne.args[0]), 2.0f);
}

TEST(Conversions, FailuresLogAndLeaveTheValue)
{
  EmitFixture f;
  ValSuite v = f.pad(typeF);
  ValSuite before = v;
  StderrCapture err;
  EXPECT_FALSE(f.ce->convArg(typeF, ValScope::constant, v));
  EXPECT_EQ(err.text(), "matchArgs: Failed to convert F.pad to F.constant\n");
  EXPECT_EQ(v.ofs[0], before.ofs[0]);
  EXPECT_EQ(v.scope, ValScope::pad);

  ValSuite m2 = f.pad(typeMat2);
  StderrCapture err2;
  EXPECT_FALSE(f.ce->convArg(typeCMat(3, 3), ValScope::pad, m2));
  EXPECT_EQ(err2.text(), "matchArgs: Failed to convert mat2.pad to cmat3.pad\n");
  // Wanted error: false without a word.
  StderrCapture err3;
  EXPECT_FALSE(f.ce->convArg(typeError, ValScope::pad, m2));
  EXPECT_EQ(err3.text(), "");
  // Allocation refusals come first and set the cell's error.
  ValSuite u = f.pad(typeF);
  StderrCapture err4;
  EXPECT_FALSE(f.ce->convArg(typeAnyMat, ValScope::pad, u));
  err4.text();
  EXPECT_EQ(f.ce->error, "Allocating unsized matrix");
}

// Run-time conversions at every width with partial lanes: the lane rules of each kind of kernel.
TEST(Conversions, KernelsFollowTheirLaneRules)
{
  for (int width : {1, 4, 8}) {
    int active = width == 1 ? 1 : width - 1;
    EmitFixture f;
    // F pad -> bool pad: every lane.
    ValSuite fsrc = f.pad(typeF);
    ValSuite toBool = fsrc;
    ASSERT_TRUE(f.ce->convArg(typeBool, ValScope::pad, toBool));
    // Check pad -> bool: active lanes, others false.
    ValSuite chk = f.pad(typeCheck);
    ValSuite chkBool = chk;
    ASSERT_TRUE(f.ce->convArg(typeBool, ValScope::pad, chkBool));
    // Beh pad -> bool: running and success true, fail false.
    ValSuite beh = f.pad(typeBeh);
    ValSuite behBool = beh;
    ASSERT_TRUE(f.ce->convArg(typeBool, ValScope::pad, behBool));
    // mat3 pad -> cmat3: (x, 0), inactive lanes all zero.
    ValSuite m = f.pad(typeMat3);
    ValSuite cm = m;
    ASSERT_TRUE(f.ce->convArg(typeCMat(3, 3), ValScope::pad, cm));
    // Constant string -> pad: active lanes only.
    char const *text = "hi";
    StrView sv{text, 2};
    ValSuite str = f.constant(typeString, &sv);
    ASSERT_TRUE(f.ce->convArg(typeString, ValScope::pad, str));
    // Constant mat3 -> unsized mat pad: a mat3 filled every step.
    float m3[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ValSuite cmat = f.constant(typeMat3, m3);
    ASSERT_TRUE(f.ce->convArg(typeAnyMat, ValScope::pad, cmat));
    EXPECT_EQ(cmat.type, typeMat3);
    // Constant F -> pad: every lane.
    ValSuite cf = f.constF(4.25f);
    ASSERT_TRUE(f.ce->convArg(typeF, ValScope::pad, cf));

    auto r = f.mkRun(width, active);
    static uint32_t const statuses[3] = {2, 1, 0};
    for (int i = 0; i < width; i++) {
      r.setF(fsrc, i, i % 2 ? 0.5f : 0.25f);
      CheckPtrBytes c{i % 2 ? &statuses[1] : &statuses[0]};
      memcpy(r.lane(chk, i), &c, 8);
      BehBytes b;
      b.status = uint32_t(i % 3);
      memcpy(r.lane(beh, i), &b, sizeof(b));
      memcpy(r.lane(m, i), m3, sizeof(m3));
    }
    r.exec();
    for (int i = 0; i < width; i++) {
      bool act = i < active;
      SCOPED_TRACE("width " + std::to_string(width) + " lane " + std::to_string(i));
      EXPECT_EQ(*r.lane(toBool, i), i % 2 ? 1 : 0);
      EXPECT_EQ(*r.lane(chkBool, i), act && i % 2 ? 1 : 0);
      EXPECT_EQ(*r.lane(behBool, i), act && i % 3 != 1 ? 1 : 0);
      EXPECT_EQ(r.getF(cf, i), 4.25f);
      if (act) {
        std::complex<float> z = LaneIO<std::complex<float>>::load(r.lane(cm, i) + 8 * 4, typeCF);
        EXPECT_EQ(z, std::complex<float>(5.0f, 0.0f));
        StrView got;
        memcpy(&got, r.lane(str, i), 16);
        EXPECT_EQ(got.data, text);
        EXPECT_EQ(got.size, 2u);
        EXPECT_EQ(r.getF(cmat, i), 1.0f);
      }
      else {
        EXPECT_TRUE(allZero(r.bytes(cm, i)));
        EXPECT_TRUE(allCanary(r.bytes(str, i)));
        EXPECT_TRUE(allCanary(r.bytes(cmat, i)));
      }
    }
  }
}

// A constant converted for every lane is placed once per pad, before the pad's first step; a constant
// appended later reaches a pad already placed, and a fresh pad gets every constant.
TEST(Conversions, EveryLaneConstantsArePlacedOncePerPad)
{
  for (int width : {1, 4, 8}) {
    SCOPED_TRACE("width " + std::to_string(width));
    EmitFixture f;
    ValSuite a = f.constF(4.25f);
    ASSERT_TRUE(f.ce->convArg(typeF, ValScope::pad, a));
    ValSuite z = f.constF(-1.5f);
    ASSERT_TRUE(f.ce->convArg(typeCF, ValScope::pad, z));
    uint64_t perStep = f.cs->lists.fwd1.count;
    EXPECT_EQ(f.cs->lists.init1.count, 2u);

    auto r = f.mkRun(width, width);
    r.exec();
    for (int i = 0; i < width; i++) {
      EXPECT_EQ(r.getF(a, i), 4.25f) << i;
      EXPECT_EQ(LaneIO<std::complex<float>>::load(r.lane(z, i), typeCF), std::complex<float>(-1.5f, 0.0f)) << i;
    }
    // Placed already: the next step of the same pad does not write the slot again.
    r.setF(a, 0, 9.0f);
    r.exec();
    EXPECT_EQ(r.getF(a, 0), 9.0f);

    // A constant appended after the pad's first step is in place at its next one, with the others.
    ValSuite b = f.constF(7.0f);
    ASSERT_TRUE(f.ce->convArg(typeF, ValScope::pad, b));
    EXPECT_EQ(f.cs->lists.fwd1.count, perStep);
    r.exec();
    for (int i = 0; i < width; i++) {
      EXPECT_EQ(r.getF(b, i), 7.0f) << i;
      EXPECT_EQ(r.getF(a, i), 4.25f) << i;
    }

    // A fresh pad of another state over the same sheet.
    auto fresh = f.mkRun(width, 1);
    fresh.exec();
    for (int i = 0; i < width; i++) {
      EXPECT_EQ(fresh.getF(a, i), 4.25f) << i;
      EXPECT_EQ(fresh.getF(b, i), 7.0f) << i;
    }
  }
}

} // namespace

namespace {

TEST(Matching, FitOfSizedAndUnsizedTypes)
{
  struct Case {
    TypeTag have, want;
    bool fit;
  };
  Case cases[] = {
    {typeVec2, typeAnyVec, true},  {typeVec3, typeAnyVec, true},  {typeVec(7), typeAnyVec, true},
    {typeMat2, typeAnyVec, false}, {typeMat(3, 2), typeAnyMat, true}, {typeVec3, typeAnyMat, true},
    {typeVec4, typeVec3, false},   {typeBool, typeCF, false},     {typeBeh, typeBool, false},
    {typeCVec(3), typeAnyMat, false},
  };
  for (Case const &c : cases) {
    EXPECT_EQ(NodeEmitter::fits(c.have, ValScope::pad, c.want, ValScope::pad), c.fit)
        << typeName(c.have) << " as " << typeName(c.want);
  }
}

// A signature that does not fit converts nothing, so the next one sees the arguments' own types;
// a constant signature refuses pad arguments, variadic ones included.
TEST(Matching, FailedSignaturesLeaveArgumentsAlone)
{
  EmitFixture f;
  NodeEmitter ne(*f.ce, nullptr, 0);
  ne.argsEvaluated = true;
  ValSuite b = f.pad(typeBool);
  ne.args = {b, f.pad(typeF)};
  EXPECT_FALSE(ne.matchArgs({typeF, typeString}));
  EXPECT_EQ(ne.args[0].type, typeBool);
  EXPECT_EQ(ne.args[0].ofs[0], b.ofs[0]);
  EXPECT_EQ(f.cs->lists.fwd1.count, 0u);
  EXPECT_FALSE(ne.matchArgs({typeF}, true, ValScope::constant));
  EXPECT_FALSE(ne.matchArgs({typeF}));
  EXPECT_TRUE(ne.matchArgs({typeF}, true, ValScope::pad));
  EXPECT_EQ(ne.args[0].type, typeF);
  EXPECT_EQ(f.cs->lists.fwd1.count, 1u);

  NodeEmitter none(*f.ce, nullptr, 0);
  EXPECT_TRUE(none.matchArgs({}));
  EXPECT_FALSE(none.matchArgs({typeF}));
  NodeEmitter cst(*f.ce, nullptr, 0);
  cst.argsEvaluated = true;
  cst.args = {f.constF(1.0f), f.pad(typeF)};
  EXPECT_FALSE(cst.matchArgs({typeF}, true, ValScope::constant));
}

// evalSpecial puts one chosen operand into the argument list; matching then sees only it and never
// emits the node's other children, and the "Called as" line shows "?" for them.
TEST(Matching, EvalSpecialGathersChosenOperandsOnly)
{
  EmitFixture f;
  AstNode *s = AstNode::mk(f.sheet->sheetlife, AstType::string, {}, FormulaSubstr{0, 3}, astDataS("s"));
  AstNode *n = AstNode::mk(f.sheet->sheetlife, AstType::number, {}, FormulaSubstr{4, 5}, astDataF(2.0f));
  AstNode *call = AstNode::mk(f.sheet->sheetlife, AstType::number, {s, n}, FormulaSubstr{0, 6}, astDataF(0.0f));
  NodeEmitter ne(*f.ce, call, 0);
  ne.evalSpecial(n);
  EXPECT_TRUE(ne.argsEvaluated);
  ASSERT_EQ(ne.args.size(), 1u);
  EXPECT_EQ(ne.args[0].node, n);
  EXPECT_EQ(ne.evalArgs(), 1u);
  EXPECT_FALSE(ne.matchArgs({typeString, typeF}));
  EXPECT_TRUE(ne.matchArgs({typeF}, false, ValScope::constant));
  EXPECT_EQ(ne.args.size(), 1u);
  ne.setInvalidArgs();
  EXPECT_EQ(f.ce->error, "Usage:\n  number\nCalled as " + AstHelp::getFuncName(call, f.sheet.get()) + "(?, F)\n");
}

} // namespace
