#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "compiler/compile_state.h"
#include "formula/ast_help.h"
#include "values/value_layouts.h"
#include "support/sheet_harness.h"

namespace {

TEST(Literals, NumbersAndNamedConstants)
{
  SheetHarness h({{"n", "2.5"}, {"p", "pi"}, {"i", "inf"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(h.constantF("n"), 2.5f);
  EXPECT_EQ(h.constantF("p"), 3.14159274f);
  EXPECT_EQ(h.constantF("i"), INFINITY);
  // A number records no debug value, a named constant does.
  EXPECT_FALSE(h.result("n", AstType::number));
  EXPECT_TRUE(h.result("p", AstType::constant));
  // Constant cells are still stored every step.
  HarnessRun r = h.run(8, 6, 2);
  for (int l = 0; l < 6; l++) EXPECT_EQ(r.f(l, 1, "p"), 3.14159274f);
}

TEST(Literals, StringsAndSymbols)
{
  SheetHarness h({{"s", "\"ab\\u0000cd\""}, {"es", "\"\""}, {"y1", "'foo"}, {"y2", "'foo"}, {"y3", "'bar"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(h.type("s"), typeString);
  auto sv = h.cs->getConstantString(h.cs->constByCell[h.cell("s")]);
  ASSERT_TRUE(sv);
  EXPECT_EQ(*sv, "ab");
  auto ev = h.cs->getConstantString(h.cs->constByCell[h.cell("es")]);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->size(), 0u);
  EXPECT_NE(ev->data(), nullptr);
  EXPECT_EQ(h.type("y1"), typeSymbolSet);
  auto sym = [&](std::string const &c) {
    SymbolSetBytes b;
    memcpy(&b, h.cs->constPtr(h.cs->constByCell[h.cell(c)]), 16);
    return b;
  };
  EXPECT_EQ(sym("y1").first, sym("y2").first);
  EXPECT_NE(sym("y1").first, sym("y3").first);
  EXPECT_EQ(sym("y1").more, nullptr);
  EXPECT_EQ(h.sheet->symbolName.at(sym("y1").first), "foo");
  // A string cell's value is the literal's view, copied into every step.
  HarnessRun r = h.run(4, 2, 1);
  StrView got;
  memcpy(&got, r.bytes(1, 0, "s").data(), 16);
  EXPECT_EQ(got.sv(), "ab");
}

// Every expression of a formula runs each step; the last one is the value; bool becomes F.
TEST(Literals, FormulaTakesItsLastExpression)
{
  SheetHarness h({{"b", "1"}, {"a", "2; b; 3"}, {"none", ""}});
  EXPECT_EQ(h.constantF("a"), 3.0f);
  EXPECT_EQ(h.error("a"), "");
  auto ref = h.result("a", AstType::cellref);
  ASSERT_TRUE(ref);
  HarnessRun r = h.run(1, 1, 1);
  EXPECT_EQ(r.padF(0, *ref, 0), 1.0f);
}

TEST(Literals, KeywordArgumentOutsideACall)
{
  // A kwarg node emitted as an expression: its error, with the usage text and the call line.
  SheetHarness h(SheetDefs{{"x", "1"}});
  Sheet &s = *h.sheet;
  AstNode *name = AstNode::mk(s.sheetlife, AstType::name, {}, FormulaSubstr{0, 1}, astDataS("n"));
  AstNode *val = AstNode::mk(s.sheetlife, AstType::number, {}, FormulaSubstr{2, 3}, astDataF(2.0f));
  AstNode *kw = AstNode::mk(s.sheetlife, AstType::kwarg, {name, val}, FormulaSubstr{0, 3});
  s.cellAst[h.cell("x")] = AstNode::mk(s.sheetlife, AstType::formula, {kw}, FormulaSubstr{0, 3});
  // As the formula's expression it is taken as a keyword argument of the formula: the type pass
  // types its value, the code pass finds no positional value.
  auto cs = compileSheet(&s, EmitMode::headless);
  EXPECT_EQ(cs->errorByCell[h.cell("x")], "Type confusion: typing pass gave F but codegen pass gave undef");
  // Wrapped so that it is emitted as a value: "Invalid keyword arg".
  AstNode *bad = AstNode::mk(s.sheetlife, AstType::kwarg, {val}, FormulaSubstr{0, 3});
  s.cellAst[h.cell("x")] = AstNode::mk(s.sheetlife, AstType::formula, {bad}, FormulaSubstr{0, 3});
  auto cs2 = compileSheet(&s, EmitMode::headless);
  EXPECT_EQ(cs2->errorByCell[h.cell("x")],
            "Invalid keyword arg\nUsage:\n  name = value -- keyword argument\nCalled as kwarg(?)\n");
}

TEST(Literals, UsageTexts)
{
  EXPECT_EQ(AstHelp::help(AstType::formula), "Usage:\n  formula");
  EXPECT_EQ(AstHelp::help(AstType::number), "Usage:\n  number");
  EXPECT_EQ(AstHelp::help(AstType::constant), "Usage:\n  value");
  EXPECT_EQ(AstHelp::help(AstType::kwarg), "Usage:\n  name = value -- keyword argument");
  EXPECT_EQ(AstHelp::help(AstType::string), "Usage:\n  value -- like \"foo\\\\nbar\"");
  EXPECT_EQ(AstHelp::help(AstType::symbol), "Usage:\n  value -- like 'foo");
  EXPECT_EQ(AstHelp::help(AstType::cellref), "Usage:");
  EXPECT_EQ(AstHelp::help(AstType::hypobinding), "Usage:\n  cellname");
}

} // namespace
