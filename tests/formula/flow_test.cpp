/*
 * Checks which cells a formula reads. The fixture's deps() parses a text for cell t, runs
 * FlowAnalyzer on the tree and returns its dependency list; the other tests feed the analyzer a
 * hand-built tree or run parseAll() and then flowAll() over the sheet. The expected lists follow
 * the order in which the fixture makes its cells, not the order in the text, so reordering those
 * members changes the results.
 */
#include "formula/flow.h"

#include <gtest/gtest.h>

#include "formula/parser.h"
#include "sheet/sheet.h"

namespace {

struct FlowFixture : ::testing::Test {
  Sheet sheet;
  unsigned foo = sheet.mkCell("foo");
  unsigned bar = sheet.mkCell("bar");
  unsigned b = sheet.mkCell("b");
  unsigned c = sheet.mkCell("c");
  unsigned a = sheet.mkCell("a");
  unsigned t = sheet.mkCell("t");

  std::vector<unsigned> deps(std::string const &text, std::string *error = nullptr)
  {
    sheet.cellFormula[t] = text;
    FormulaParser fp(&sheet, t);
    EXPECT_TRUE(fp.ok) << text << ": " << fp.error;
    FlowAnalyzer fa(&sheet, t, fp.root);
    if (error) *error = fa.ok ? "" : fa.error;
    return fa.deps;
  }
};

TEST_F(FlowFixture, Reads)
{
  using V = std::vector<unsigned>;
  EXPECT_EQ(deps("a + b * a"), (V{b, a}));
  EXPECT_EQ(deps("a[-dt] + foo@1"), V{});
  EXPECT_EQ(deps("a; c"), (V{c, a}));
  EXPECT_EQ(deps("foo{bar = c}"), (V{foo, c}));
  // += expands to bar = bar + 1, so bar is read as well; with a plain = only the target cell and
  // the value count.
  EXPECT_EQ(deps("foo{bar += 1}"), (V{foo, bar}));
  EXPECT_EQ(deps("nosuch + 1"), V{});
  EXPECT_EQ(deps("policyTerrain(foo, bar, b, c, a)"), (V{bar, c}));
  EXPECT_EQ(deps("policyTerrain(foo, bar, b)"), V{bar});
  EXPECT_EQ(deps("for i in a { i + b }"), (V{b, a}));

  std::string err;
  deps("foo{dt = 1}", &err);
  EXPECT_EQ(err, "Expected cell name");
}

TEST_F(FlowFixture, BindingWithoutValue)
{
  AstNode *target = AstNode::mk(sheet.sheetlife, AstType::cellref, {}, {}, astDataI(foo));
  AstNode *bound = AstNode::mk(sheet.sheetlife, AstType::cellref, {}, {}, astDataI(bar));
  AstNode *hb = AstNode::mk(sheet.sheetlife, AstType::hypobinding, {target, bound});
  FlowAnalyzer fa(&sheet, t, hb);
  EXPECT_FALSE(fa.ok);
  EXPECT_EQ(fa.error, "Expected value");
  // The target was recorded before the missing value was noticed, so it stays in the list.
  EXPECT_EQ(fa.deps, std::vector<unsigned>{foo});
}

TEST_F(FlowFixture, FlowAllKeepsCellsWithoutTrees)
{
  sheet.setFormula(t, "a + b");
  sheet.setFormula(c, "1 +");
  sheet.setFormula(foo, "bar{dt = 1}");
  sheet.parseAll();
  // The failed parse left c without a tree; the mark is set by hand to show that flowAll() leaves
  // it standing.
  sheet.needsFlow.set(c, true);
  sheet.flowAll();
  EXPECT_EQ(sheet.cellDeps[t], (std::vector<unsigned>{b, a}));
  EXPECT_TRUE(sheet.cellDeps[c].empty());
  EXPECT_TRUE(sheet.cellDeps[foo].empty());
  EXPECT_TRUE(sheet.needsFlow.has(c));
  EXPECT_TRUE(sheet.needsFlow.has(foo));
  EXPECT_FALSE(sheet.needsFlow.has(t));
  sheet.needsEmit = false;
  sheet.flowAll();
  EXPECT_FALSE(sheet.needsEmit);
  EXPECT_EQ(sheet.cellDeps[t], (std::vector<unsigned>{b, a}));
}

} // namespace
