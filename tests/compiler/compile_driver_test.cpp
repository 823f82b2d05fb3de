#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emit_fixture.h"
#include "compiler/compile_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "support/sheet_harness.h"
#include "support/writable_compiled.h"

namespace {

TEST(CompileDriver, StepAndRunLength)
{
  SheetHarness none(SheetDefs{{"a", "1"}});
  EXPECT_EQ(none.cs->dt, 0.01f);
  EXPECT_EQ(none.cs->tickCount, 1000.0f);
  EXPECT_EQ(none.cs->tickCountSteps(), 1000);

  SheetHarness set({{"dt", "0.02"}, {"tick_count", "12.75"}});
  EXPECT_TRUE(set.ok()) << set.errors();
  EXPECT_EQ(set.cs->dt, 0.02f);
  EXPECT_EQ(set.cs->tickCountSteps(), 12);

  // Not a constant: the defaults stay and the cell says why.
  SheetHarness ref({{"k", "0.5"}, {"dt", "k"}, {"tick_count", "k"}});
  EXPECT_EQ(ref.cs->dt, 0.01f);
  EXPECT_EQ(ref.error("dt"), "dt must be a constant scalar");
  EXPECT_EQ(ref.error("tick_count"), "tick_count must be a constant scalar");
  EXPECT_FALSE(ref.ok());
  // A cell that failed keeps its own error.
  SheetHarness bad(SheetDefs{{"dt", "piggyback(1)"}});
  EXPECT_NE(bad.error("dt").find("Called as piggyback(F)"), std::string::npos) << bad.error("dt");

  // Any constant step is taken as it is, 0, negative and not finite included.
  struct Step {
    char const *formula;
    float dt;
  };
  for (Step c : {Step{"0", 0.0f}, Step{"-0.1", -0.1f}, Step{"inf", INFINITY}, Step{"-inf", -INFINITY},
                 Step{"nan", NAN}, Step{"1e-30", 1e-30f}}) {
    SheetHarness h({{"dt", c.formula}, {"tick_count", "10"}, {"a", "dt"}});
    EXPECT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    EXPECT_EQ(h.error("dt"), "") << c.formula;
    if (std::isnan(c.dt)) EXPECT_TRUE(std::isnan(h.cs->dt) && std::isnan(h.constantF("a").value_or(0.0f)));
    else {
      EXPECT_EQ(h.cs->dt, c.dt) << c.formula;
      EXPECT_EQ(h.constantF("a"), c.dt) << c.formula;
    }
    EXPECT_EQ(h.cs->tickCountSteps(), 10);
  }
  // A run length from a step of 0 is infinite, and negative or non-finite run lengths are refused.
  struct Case {
    std::string dt, ticks;
  };
  for (Case c : {Case{"0.1", "nan"}, Case{"0.1", "inf"}, Case{"0.1", "-5"}, Case{"0", "1 / dt"},
                 Case{"-0.1", "1 / dt"}}) {
    SheetHarness h({{"dt", c.dt}, {"tick_count", c.ticks}});
    EXPECT_FALSE(h.ok()) << c.dt << " " << c.ticks;
    EXPECT_EQ(h.error("tick_count"), "tick_count must be a non-negative finite number") << c.dt << " " << c.ticks;
    EXPECT_EQ(h.cs->tickCountSteps(), 1000);
  }
  SheetHarness neg({{"dt", "0.1"}, {"tick_count", "2"}});
  // A negative run length: the parser has no negative literal without arithmetic, so set it directly.
  writable(neg.cs).tickCount = -5.0f;
  EXPECT_EQ(neg.cs->tickCountSteps(), 0);
  writable(neg.cs).tickCount = 1e30f;
  EXPECT_EQ(neg.cs->tickCountSteps(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(none.error("a"), "");
}

TEST(CompileDriver, EmitAllCachesAndForkOrder)
{
  Sheet s;
  unsigned y = s.mkCell("y"), x = s.mkCell("x");
  s.setFormula(y, "1");
  s.setFormula(x, "2");
  s.compile(EmitMode::interactive);
  unsigned f0 = s.mkAnonFork(y), f1 = s.mkAnonFork(x), f2 = s.mkAnonFork(x);
  s.needsEmit = true;
  auto cs = s.emitAll(EmitMode::interactive);
  EXPECT_EQ(cs->forkOrder, (std::vector<uint32_t>{f1, f2, f0}));
  EXPECT_EQ(s.emitAll(EmitMode::robot), cs);
  EXPECT_EQ(cs->mode, EmitMode::interactive);
  // Time-0 values are cached by the parameters' hash.
  EXPECT_EQ(cs->getT0Vals(), cs->getT0Vals(&s.params));
  ParamSuite copy(s.params);
  EXPECT_EQ(cs->getT0Vals(&copy), cs->getT0Vals());
  float v;
  memcpy(&v, cs->getT0Vals()->data() + cs->getValue(x).ofs, 4);
  EXPECT_EQ(v, 2.0f);
  // No APIs: no robot host.
  EXPECT_FALSE(cs->robotHost);
  // The epoch grows with each compiled sheet.
  s.setFormula(x, "3");
  auto next = s.compile(EmitMode::interactive);
  EXPECT_NE(next, cs);
  EXPECT_GT(next->epoch, cs->epoch);
}

TEST(CompileDriver, CellRefsOfAnOutdatedSheet)
{
  Sheet s;
  unsigned a = s.mkCell("a");
  s.setFormula(a, "1");
  auto old = s.compile(EmitMode::headless);
  EXPECT_EQ(old->getCellRefs(a).size(), 1u);
  unsigned b = s.mkCell("b");
  s.setFormula(b, "2");
  auto fresh = s.compile(EmitMode::headless);
  ASSERT_NE(fresh, old);
  EXPECT_EQ(old->getCellRefs(a).size(), 1u);
  s.cellName[a] = "renamed";
  EXPECT_TRUE(old->getCellRefs(a).empty());
  EXPECT_EQ(fresh->getCellRefs(a).size(), 1u);
  EXPECT_TRUE(old->getCellRefs(b).empty());
}

TEST(CompileDriver, ConstantReaders)
{
  EmitFixture f;
  struct Case {
    float x;
    std::optional<int32_t> want;
  };
  for (Case c : {Case{2.5f, std::nullopt}, Case{3.0f, 3}, Case{-0.0f, 0}, Case{-7.0f, -7}, Case{1e20f, INT32_MAX},
                 Case{-1e20f, INT32_MIN}, Case{std::nanf(""), std::nullopt}}) {
    EXPECT_EQ(f.cs->getConstantInt(f.constF(c.x)), c.want) << c.x;
  }
  EXPECT_FALSE(f.cs->getConstantInt(f.pad(typeF)));
  EXPECT_FALSE(f.cs->getConstantF(f.pad(typeF)));
  float v3[3] = {1, 2, 3};
  auto range = f.st->getConstantRange(f.constant(typeVec3, v3));
  ASSERT_TRUE(range);
  ASSERT_EQ(range->size, 3u);
  EXPECT_EQ(range->data[2], 3.0f);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(range->data) % 16, 0u);
  float m2[4] = {1, 2, 3, 4};
  EXPECT_FALSE(f.st->getConstantRange(f.constant(typeMat2, m2)));
  EXPECT_FALSE(f.st->getConstantRange(f.constant(typeMat(1, 3), v3)));
}

// Argument evaluation errors and the dispatch of kinds outside the list, on hand-built trees.
TEST(CompileDriver, ArgumentErrorsAndUnknownKinds)
{
  SheetHarness h(SheetDefs{{"x", "1"}});
  Sheet &s = *h.sheet;
  auto leaf = [&](AstType t, uint32_t b, uint32_t e, AstNode::Data d = {}) {
    return AstNode::mk(s.sheetlife, t, {}, FormulaSubstr{b, e}, d);
  };
  auto compileWith = [&](AstNode *expr) {
    s.cellAst[h.cell("x")] = AstNode::mk(s.sheetlife, AstType::formula, {expr}, FormulaSubstr{0, 20});
    auto cs = compileSheet(&s, EmitMode::headless);
    return std::make_pair(cs->errorByCell[h.cell("x")], cs->errorPosByCell[h.cell("x")]);
  };
  AstNode *two = leaf(AstType::number, 9, 10, astDataF(2.0f));
  AstNode *kw = AstNode::mk(s.sheetlife, AstType::kwarg, {leaf(AstType::name, 4, 5, astDataS("n")), two},
                            FormulaSubstr{4, 7});
  AstNode *pos = leaf(AstType::number, 12, 13, astDataF(1.0f));
  // number(n=2, 1): a positional argument after a keyword argument.
  auto [e1, at1] = compileWith(AstNode::mk(s.sheetlife, AstType::number, {kw, pos}, FormulaSubstr{0, 14}, astDataF(5)));
  EXPECT_EQ(e1.rfind("Regular args cannot follow keyword args\nUsage:\n  number\nCalled as ", 0), 0u) << e1;
  EXPECT_EQ(at1, (FormulaSubstr{12, 13}));
  // number(2=1): the keyword is not a name.
  AstNode *badKw = AstNode::mk(s.sheetlife, AstType::kwarg, {leaf(AstType::number, 7, 8, astDataF(2)), pos},
                               FormulaSubstr{7, 10});
  auto [e2, at2] = compileWith(AstNode::mk(s.sheetlife, AstType::number, {badKw}, FormulaSubstr{0, 11}, astDataF(5)));
  EXPECT_EQ(e2.rfind("Not a name\nUsage:\n  number\n", 0), 0u) << e2;
  EXPECT_EQ(at2, (FormulaSubstr{7, 8}));
  // number(1, n=2): keyword arguments match no signature; the call line shows "?" for them.
  auto [e3, at3] = compileWith(AstNode::mk(s.sheetlife, AstType::number, {pos, kw}, FormulaSubstr{0, 14}, astDataF(5)));
  std::string name = AstHelp::getFuncName(
      AstNode::mk(s.sheetlife, AstType::number, {}, FormulaSubstr{}, astDataF(5)), &s);
  EXPECT_EQ(e3, "Usage:\n  number\nCalled as " + name + "(F, ?)\n");
  // A kind beyond the list: the type pass says "Unknown op" at the node; the code pass gives an
  // undef value without storage, which cannot be brought into the pad.
  AstNode *odd = leaf(AstType(250), 3, 6);
  testing::internal::CaptureStderr();
  auto [e4, at4] = compileWith(odd);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(e4, "Allocating undef");
  testing::internal::CaptureStderr();
  auto cs = compileSheet(&s, EmitMode::headless);
  testing::internal::GetCapturedStderr();
  CompileState st(*cs, true);
  CellTypeAnalyzer ta(st, h.cell("x"), cs->contexts[0].get());
  EXPECT_EQ(ta.errorMessage, "Unknown op");
  EXPECT_EQ(ta.errorPos, (FormulaSubstr{3, 6}));
}

TEST(CompileDriver, ErrorsAreLoggedWhenVerbose)
{
  Sheet s;
  s.verbosity = 1;
  unsigned c = s.mkCell("bad");
  s.setFormula(c, "piggyback(1)");
  testing::internal::CaptureStderr();
  s.compile(EmitMode::headless);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("bad: Usage:"), std::string::npos) << log;
}

// The verbose log says which kind of cycle a cell met, with the cells in progress.
TEST(CompileDriver, CyclesAreLoggedByKindWhenVerbose)
{
  struct Case {
    std::vector<std::pair<std::string, std::string>> defs;
    std::string line;
  } cases[] = {
      {{{"a", "b"}, {"b", "a"}}, "a: circular type dependency at [0 1 0]\n"},
      {{{"x", "x"}}, "x: circular value dependency at [0 0]\n"},
  };
  for (auto const &c : cases) {
    Sheet s;
    s.verbosity = 1;
    for (auto const &[name, formula] : c.defs) s.setFormula(s.mkCell(name), formula);
    testing::internal::CaptureStderr();
    s.compile(EmitMode::headless);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(log.find("cycle detected"), std::string::npos) << log;
  }
}

} // namespace

namespace {

// Time-0 values asked for from several threads at once: one computation, one answer.
TEST(CompileDriver, TimeZeroValuesFromSeveralThreads)
{
  SheetHarness h({{"a", "3"}, {"b", "a"}});
  std::vector<ParamSuite> suites(8, h.sheet->params);
  std::vector<CellVals *> got(8, nullptr);
  {
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; i++) ts.emplace_back([&, i] { got[size_t(i)] = h.cs->getT0Vals(&suites[size_t(i)]); });
    for (auto &t : ts) t.join();
  }
  for (CellVals *v : got) EXPECT_EQ(v, got[0]);
  EXPECT_EQ(h.cs->t0Cache.byHash.size(), 1u);
  float b;
  memcpy(&b, got[0]->data() + h.cs->getValue(h.cell("b")).ofs, 4);
  EXPECT_EQ(b, 3.0f);
}

// Parameter sets other than the compile's get values of their own, each run once however many threads
// ask; the compile's values stay as they were.
TEST(CompileDriver, TimeZeroValuesOfOtherParametersFromSeveralThreads)
{
  SheetHarness h({{"a", "2 ~ 1"}, {"b", "a * 10"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  unsigned p = h.sheet->cellParams[h.cell("a")].at(0);
  CellVals const *own = h.cs->getT0Vals();
  std::vector<ParamSuite> suites(8, h.sheet->params);
  for (size_t i = 0; i < suites.size(); i++) suites[i].mutValueByParam(p)(0) = i % 2 ? 5.0f : 7.0f;
  std::vector<CellVals *> got(8, nullptr);
  {
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; i++) ts.emplace_back([&, i] { got[size_t(i)] = h.cs->getT0Vals(&suites[size_t(i)]); });
    for (auto &t : ts) t.join();
  }
  auto bOf = [&](CellVals const *v) {
    float x;
    memcpy(&x, v->data() + h.cs->getValue(h.cell("b")).ofs, 4);
    return x;
  };
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i], got[i % 2]) << i;
    EXPECT_EQ(bOf(got[i]), i % 2 ? 50.0f : 70.0f) << i;
  }
  EXPECT_NE(got[0], got[1]);
  EXPECT_EQ(h.cs->t0Cache.byHash.size(), 3u);
  EXPECT_EQ(h.cs->getT0Vals(), own);
  EXPECT_EQ(bOf(own), 20.0f);
}

} // namespace
