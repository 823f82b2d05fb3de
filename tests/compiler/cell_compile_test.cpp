#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "runtime/emit_context.h"
#include "support/sheet_harness.h"
#include "support/writable_compiled.h"

namespace {

std::vector<uint32_t> cellsOf(SheetHarness const &h, std::vector<std::string> const &names)
{
  std::vector<uint32_t> ret;
  for (auto const &n : names) ret.push_back(h.cell(n));
  return ret;
}

TEST(CellCompile, MutualReferencesAreACircularTypeDependency)
{
  SheetHarness h({{"a", "b"}, {"b", "a"}, {"ok", "1"}});
  EXPECT_FALSE(h.cs->ok);
  ASSERT_GE(h.cs->cycles.size(), 1u);
  EXPECT_EQ(h.cs->cycles[0].message, "Circular type dependency");
  EXPECT_EQ(h.cs->cycles[0].cells, cellsOf(h, {"a", "b", "a"}));
  // The code pass after the failed type pass reports the failed reference, replacing the cycle text.
  EXPECT_EQ(h.error("a"), "Reference error");
  EXPECT_EQ(h.error("b"), "Reference error");
  EXPECT_EQ(h.error("ok"), "");
  EXPECT_EQ(h.cs->contexts[0]->state(h.cell("a")), CES_err);
  EXPECT_EQ(h.cs->contexts[0]->state(h.cell("b")), CES_err);
  EXPECT_EQ(h.cs->contexts[0]->state(h.cell("ok")), CES_done);
  // The rest still runs.
  EXPECT_EQ(h.run(1, 1, 1).f(0, 0, "ok"), 1.0f);
}

TEST(CellCompile, SelfReferenceTypesAsFAndIsACircularValueDependency)
{
  SheetHarness h(SheetDefs{{"x", "x"}});
  EXPECT_FALSE(h.cs->ok);
  ASSERT_EQ(h.cs->cycles.size(), 1u);
  EXPECT_EQ(h.cs->cycles[0].message, "Circular value dependency");
  EXPECT_EQ(h.cs->cycles[0].cells, cellsOf(h, {"x", "x"}));
  EXPECT_EQ(h.error("x"), "Reference error");
  EXPECT_EQ(h.cs->errorPosByCell[h.cell("x")], (FormulaSubstr{0, 1}));
}

TEST(CellCompile, RecursionLimitOnALongChain)
{
  std::vector<std::pair<std::string, std::string>> defs;
  for (int i = 1; i <= 600; i++) defs.push_back({"c" + std::to_string(i), i < 600 ? "c" + std::to_string(i + 1) : "7"});
  SheetHarness h(defs, false);
  EXPECT_FALSE(h.cs->ok);
  ASSERT_EQ(h.cs->cycles.size(), 2u);
  for (auto const &cy : h.cs->cycles) {
    EXPECT_EQ(cy.message, "Recursion limit exceeded");
    ASSERT_EQ(cy.cells.size(), 501u);
    EXPECT_EQ(cy.cells.front(), h.cell("c1"));
    EXPECT_EQ(cy.cells.back(), h.cell("c501"));
  }
  EXPECT_NE(h.error("c1"), "");
  EXPECT_NE(h.error("c501"), "");
  EXPECT_EQ(h.error("c502"), "");
  EXPECT_EQ(h.error("c600"), "");
  EXPECT_EQ(h.run(1, 1, 1).f(0, 0, "c502"), 7.0f);
}

TEST(CellCompile, HypotheticalBindings)
{
  SheetHarness h({{"b", "1"}, {"a", "b"}, {"other", "5"}, {"y", "a{b = 2}"}, {"z", "b{b = 3}"}, {"q", "a{nocell = 2}"}});
  EXPECT_EQ(h.error("y"), "");
  EXPECT_EQ(h.error("z"), "");
  for (auto [w, n] : {std::pair{1, 1}, {4, 3}, {8, 8}}) {
    HarnessRun r = h.run(w, n, 2);
    for (int l = 0; l < n; l++) {
      EXPECT_EQ(r.f(l, 1, "y"), 2.0f);
      EXPECT_EQ(r.f(l, 1, "a"), 1.0f);
      EXPECT_EQ(r.f(l, 1, "z"), 3.0f);
    }
  }
  // a is compiled again in the binding's context, beside its root value; other is not.
  auto refsA = h.cs->getCellRefs(h.cell("a"));
  EXPECT_GE(refsA.size(), 2u);
  EXPECT_EQ(h.cs->getCellRefs(h.cell("other")).size(), 1u);
  // The label of the binding's context names the cell and the offset of the binding.
  ASSERT_GE(h.cs->contexts.size(), 2u);
  AstNode const *binding = h.sheet->cellAst[h.cell("y")]->ch[0];
  ASSERT_EQ(binding->t, AstType::hypobinding);
  EXPECT_EQ(ctxLabel(h.cs->contexts[1].get()), "y@" + std::to_string(binding->substr.begin));
  // A bound name that is no cell: the reference error with the usage text of the binding.
  EXPECT_EQ(h.error("q"), "Reference error\nUsage:\n  cellname\nCalled as hypobinding(?, ?, ?)\n");
}

TEST(CellCompile, FeatureFlagsAndConstants)
{
  SheetHarness h({{"k", "2.5"}, {"r", "k"}, {"empty", ""}});
  EXPECT_TRUE(h.cs->isTimeInvariant[h.cell("k")]);
  EXPECT_FALSE(h.cs->isTimeInvariant[h.cell("r")]);
  EXPECT_EQ(h.constantF("k"), 2.5f);
  // A reference is never a constant, even to a constant cell.
  EXPECT_FALSE(h.constantF("r"));
  // An empty formula has no parse tree: it types as undef, and its code pass has nothing to emit.
  EXPECT_EQ(h.type("empty"), typeUndef);
  EXPECT_EQ(h.error("empty"), "Compile error");
}

TEST(CellCompile, ReferenceToAFailedCell)
{
  SheetHarness h({{"bad", "normalcdf(1)"}, {"r", "bad"}});
  EXPECT_NE(h.error("bad"), "");
  EXPECT_EQ(h.error("r"), "Reference error");
  // Neither failed cell left a record behind.
  EXPECT_EQ(h.cs->lists.fwd1.count, 0u);
  EXPECT_EQ(h.cs->lists.grad1.count, 0u);
  EXPECT_EQ(h.cs->lists.init8.count, 0u);
}

} // namespace

namespace {

// The cell emitter's internal checks on the cell's state write their fixed lines and abort.
// A cell whose slot would push the cell-value layout past 4 GiB fails with a message instead of
// tripping the slot's internal validity check.
TEST(CellCompile, ValueLayoutOverflowIsACellError)
{
  SheetHarness h(SheetDefs{{"x", "vec4(1, 2, 3, 4)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  CompileState st(writable(h.cs), true);
  SheetEmitContext *ctx = st.mkContext(nullptr);
  writable(h.cs).valueDataSize = 0xfffffff8u;
  uint32_t x = h.cell("x");
  writable(h.cs).errorByCell[x].clear();
  BoxedRef r = st.typeCell(x, ctx);
  EXPECT_FALSE(r.valid());
  EXPECT_FALSE(h.cs->ok);
  EXPECT_EQ(ctx->state(x), CES_err);
  EXPECT_EQ(h.cs->errorByCell[x], "Value layout too large");
  EXPECT_EQ(h.cs->valueDataSize, 0xfffffff8u);

  // A hypothetical binding whose slot cannot be reserved fails as a reference error; the bound cell
  // is never entered as injected without a slot.
  SheetHarness hb(SheetDefs{{"x", "1"}, {"y", "x{x = 2}"}});
  ASSERT_TRUE(hb.ok()) << hb.errors();
  CompileState stb(writable(hb.cs), true);
  SheetEmitContext *root = stb.mkContext(nullptr);
  uint32_t y = hb.cell("y");
  root->setProgress(y, CES_working);
  writable(hb.cs).valueDataSize = 0xfffffffdu;  // no room left for an aligned float
  size_t contextsBefore = hb.cs->contexts.size();
  CellEmitter ce(stb, y, root);
  EXPECT_FALSE(ce.ok);
  EXPECT_EQ(ce.error.rfind("Reference error\nUsage:\n  cellname\nCalled as ", 0), 0u) << ce.error;
  ASSERT_EQ(hb.cs->contexts.size(), contextsBefore + 1);
  EXPECT_EQ(hb.cs->contexts.back()->state(hb.cell("x")), CES_init);
}

TEST(CellCompileDeathTest, InternalChecksOnTheCellState)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SheetHarness h(SheetDefs{{"x", "1"}});
  auto emitIn = [&](CellEmitState s, bool withSlot) {
    CompileState st(writable(h.cs), true);
    SheetEmitContext *ctx = st.mkContext(nullptr);
    if (s != CES_init) ctx->setProgress(h.cell("x"), s);
    if (withSlot) ctx->refByCell[h.cell("x")] = st.mkValue(h.cell("x"), typeF);
    CellEmitter ce(st, h.cell("x"), ctx);
  };
  EXPECT_DEATH(emitIn(CES_init, false), "src/emit:584 in CellEmitter: Unexpected CES_init sh->nameByCell\\[cell\\]=x");
  EXPECT_DEATH(emitIn(CES_injected, true), "src/emit:592 in CellEmitter: Unexpected CES_injected sh->nameByCell\\[cell\\]=x");
  EXPECT_DEATH(emitIn(CES_typing, false), "src/emit:606 in CellEmitter: Unexpected CES_typing");
  EXPECT_DEATH(emitIn(CES_done, true), "src/emit:610 in CellEmitter: Unexpected CES_done");
  EXPECT_DEATH(emitIn(CES_placeholder, false),
               "src/emit:588 in CellEmitter checking dstValue.valid\\(\\):  dstValue=error\\(cell=4294967295 v=4294967295\\)");
}

} // namespace
