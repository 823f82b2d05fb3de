/*
 * Checks the text form of formula trees, the layout of their nodes and the remapping of their
 * source spans. Trees are built by hand in a sheet's arena, printed through operator<< either bare
 * or wrapped by withSheet, and compared with literal strings. The span tests push a FormulaSubstr
 * through an offset table, first alone and then across a whole tree. The fixture holds the sheet,
 * and with it the arena behind the raw node pointers.
 */
#include "formula/ast.h"

#include <iterator>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "sheet/sheet.h"

namespace {

// Goes through operator<<, so the comparisons below test the same output a log or message would
// show.
template <typename T>
std::string str(T const &x)
{
  std::ostringstream os;
  os << x;
  return os.str();
}

} // namespace

TEST(AstType, OutOfRangeKindsHaveNoName)
{
  // The first value is the count itself, one past the last kind. 0xFFFFFFFF would pass a signed
  // range check as -1.
  for (uint32_t v : {nAstTypes, nAstTypes + 1, 1000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(str(AstType(v)), "?");
    EXPECT_EQ(repr(AstType(v)), "?");
    EXPECT_EQ(astTypeName(AstType(v)), nullptr);
  }
}

TEST(AstType, EnumeratorsCarryTheirNumbers)
{
  // A sample across the list, including the renamed reserved words.
  EXPECT_EQ(uint32_t(AstType::null), 0u);
  // Literal numbers catch a kind inserted ahead of these, which the table check below would accept
  // as long as the list still counts up without a gap.
  EXPECT_EQ(uint32_t(AstType::not_), 39u);
  EXPECT_EQ(uint32_t(AstType::and_), 62u);
  EXPECT_EQ(uint32_t(AstType::or_), 63u);
  EXPECT_EQ(uint32_t(AstType::union_), 65u);
  EXPECT_EQ(uint32_t(AstType::switch_), 67u);
  EXPECT_EQ(uint32_t(AstType::cellref), 29u);
  EXPECT_EQ(uint32_t(AstType::bumpTukey), 130u);
  EXPECT_EQ(uint32_t(AstType::fence), 212u);
  EXPECT_EQ(uint32_t(AstType::paramMat), 233u);
  // The list numbers its kinds 0, 1, 2, ... in order (tables indexed by kind are filled in list
  // order), and every kind prints its own, distinct name.
  struct Row {
    AstType id;
    char const *name;
    uint32_t num;
  };
  std::vector<Row> rows;
// Turns each AST_TYPE line of the list into one push_back, so rows keeps the list's order and an
// index in it is a position in the list.
#define AST_TYPE(id, name, num) rows.push_back({AstType::id, name, num});
#include "formula/ast_types.def"
  ASSERT_EQ(rows.size(), size_t(nAstTypes));
  std::set<std::string> names;
  for (uint32_t v = 0; v < rows.size(); v++) {
    EXPECT_EQ(rows[v].num, v) << rows[v].name;
    EXPECT_EQ(uint32_t(rows[v].id), v) << rows[v].name;
    EXPECT_EQ(str(AstType(v)), rows[v].name) << v;
    EXPECT_EQ(repr(AstType(v)), rows[v].name) << v;
    // insert reports false in second when the name is already in the set.
    EXPECT_TRUE(names.insert(rows[v].name).second) << "twice: " << rows[v].name;
  }
}

TEST(FormulaSubstr, PrintAndMerge)
{
  EXPECT_EQ(str(FormulaSubstr{12, 17}), "12:17");
  EXPECT_EQ(str(FormulaSubstr{}), "0:0");
  EXPECT_EQ(str(FormulaSubstr{0, 4294967295u}), "0:4294967295");
  // The smaller start comes from the second span and the larger end from the first, so returning
  // either input unchanged would fail.
  FormulaSubstr m = merge(FormulaSubstr{5, 7}, FormulaSubstr{2, 6});
  EXPECT_EQ(m, (FormulaSubstr{2, 7}));
}

class AstPrint : public ::testing::Test {
protected:
  // Must stay ahead of arena: members are initialised in declaration order, and arena refers into
  // this sheet.
  std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
  ChunkyAlloc &arena = sheet->sheetlife;

  AstNode *leaf(AstType t, AstNode::Data d = {}) { return AstNode::alloc(arena, t, 0, {}, d); }
  AstNode *node(AstType t, std::initializer_list<AstNode *> ch, AstNode::Data d = {})
  {
    return AstNode::mk(arena, t, ch, {}, d);
  }
};

TEST_F(AstPrint, PlainAndWithSheet)
{
  // Takes the numbers 0 to 2, so that foo becomes 3 and the trees below can name cells 1 and 3 by
  // literal number.
  for (int i = 0; i < 3; i++) sheet->mkCell("c" + std::to_string(i));
  unsigned foo = sheet->mkCell("foo");
  ASSERT_EQ(foo, 3u);

  // Each tree with its plain and its sheet form.
  struct Case {
    AstNode *tree;
    std::string plain, withSheet;
  };
  // The sheet form adds a cell's name after its number, writes param's number without "=", and
  // drops the payload of bumpTukey and typecast. Fork, symbol and paramref show no payload in
  // either form. Cell 4294967295 gets no name part at all, unlike an ordinary number outside the
  // sheet, which gets "=?".
  std::vector<Case> cases = {
    {nullptr, "null", "null"},
    {node(AstType::formula,
          {node(AstType::add, {leaf(AstType::number, astDataF(1)), leaf(AstType::cellref, astDataI(3))})}),
     "formula[add[number.f=1, cellref.i=3]]", "formula[add[number.f=1, cellref.i=3=foo]]"},
    {leaf(AstType::dt), "dt", "dt"},
    {leaf(AstType::number, astDataF(0.5f)), "number.f=0.5", "number.f=0.5"},
    {leaf(AstType::constant, astDataF(-2.25f)), "constant.f=-2.25", "constant.f=-2.25"},
    {node(AstType::param, {leaf(AstType::number, astDataF(0.5f))}, astDataI(4)), "param.i=4[number.f=0.5]",
     "param.i4[number.f=0.5]"},
    {leaf(AstType::cellref, astDataI(0xFFFFFFFFu)), "cellref.i=4294967295", "cellref.i=4294967295"},
    {leaf(AstType::name, astDataS(arena.strdup("x.y"))), "name.s=x.y", "name.s=x.y"},
    {leaf(AstType::string, astDataS(arena.strdup("hi there"))), "string.s=hi there", "string.s=hi there"},
    {node(AstType::bumpTukey, {leaf(AstType::number, astDataF(1))}, astDataI(7)), "bumpTukey.i=7[number.f=1]",
     "bumpTukey[number.f=1]"},
    {node(AstType::typecast, {leaf(AstType::time)}, astDataTT(typeVec3)), "typecast.tt=vec3[time]",
     "typecast[time]"},
    {node(AstType::vector, {leaf(AstType::seed), nullptr, leaf(AstType::fork, astDataI(2))}),
     "vector[seed, null, fork]", "vector[seed, null, fork]"},
    {node(AstType::and_, {leaf(AstType::symbol, astDataI(1)), leaf(AstType::paramref, astDataI(0))}),
     "and[symbol, paramref]", "and[symbol, paramref]"},
    {node(AstType::index, {node(AstType::cellref, {}, astDataI(1)), leaf(AstType::number, astDataF(2))}),
     "index[cellref.i=1, number.f=2]", "index[cellref.i=1=c1, number.f=2]"},
    {leaf(AstType(nAstTypes)), "?", "?"},
  };
  for (auto const &c : cases) {
    EXPECT_EQ(str(c.tree), c.plain);
    EXPECT_EQ(str(withSheet(c.tree, sheet.get())), c.withSheet);
  }
}

TEST_F(AstPrint, CellOutsideSheetPrintsQuestionMark)
{
  AstNode *n = leaf(AstType::cellref, astDataI(17));
  EXPECT_EQ(str(withSheet(n, sheet.get())), "cellref.i=17=?");
}

TEST_F(AstPrint, ChildCountBelowOneHasNoChildren)
{
  AstNode *n = leaf(AstType::add);
  // The count is signed and set by hand; printing and the span walk must treat it as zero instead
  // of reading child slots.
  n->nch = -3;
  EXPECT_EQ(str(n), "add");
  updateAstSubstrs(n, {0, 1});
  EXPECT_EQ(n->substr, (FormulaSubstr{0, 0}));
}

TEST_F(AstPrint, FloatPayloadFollowsStreamFormat)
{
  AstNode *n = leaf(AstType::number, astDataF(1.0f / 3.0f));
  std::ostringstream os;
  // The payload follows the precision of the caller's stream, so 1/3 is cut to three digits.
  os.precision(3);
  os << n;
  EXPECT_EQ(os.str(), "number.f=0.333");
}

TEST_F(AstPrint, NodesAreArenaBlocks)
{
  int64_t before = arena.totalAlloc();
  AstNode *n = AstNode::alloc(arena, AstType::vector, 3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(n) % 8, 0u);
  // Header and child slots form one block: a node with three children costs sizeof(AstNode) plus
  // three pointers.
  EXPECT_EQ(arena.totalAlloc() - before, int64_t(sizeof(AstNode) + 3 * sizeof(AstNode *)));
  EXPECT_EQ(n->nch, 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(n->ch[i], nullptr);
  EXPECT_TRUE(isVector(n));
  EXPECT_FALSE(isCellRef(n));
  EXPECT_FALSE(isVector(nullptr));
  EXPECT_FALSE(isCellRef(nullptr));
  EXPECT_TRUE(isCellRef(leaf(AstType::cellref)));
}

TEST(SpanRemap, UpdateSubstr)
{
  // Each table, span and expected result.
  struct Case {
    std::vector<unsigned> map;
    FormulaSubstr in, want;
  };
  // The table gives the new offset for each old one: 1:3 becomes map[1]:map[3], which is 1:6.
  // Offsets past the end take the last entry, so 2:9 becomes 5:6, and an empty table leaves the
  // span as it was.
  std::vector<Case> cases = {
    {{0, 1, 5, 6}, {1, 3}, {1, 6}},
    {{0, 1, 5, 6}, {2, 9}, {5, 6}},
    {{0, 1, 5, 6}, {0, 0}, {0, 0}},
    {{0, 1, 5, 6}, {4294967295u, 4294967295u}, {6, 6}},
    {{0, 0, 0, 3}, {1, 2}, {0, 0}},
    {{7}, {0, 5}, {7, 7}},
    {{}, {3, 4}, {3, 4}},
  };
  for (auto const &c : cases) {
    FormulaSubstr s = c.in;
    updateSubstr(s, c.map);
    EXPECT_EQ(s, c.want) << c.in << " -> " << s;
  }
}

TEST_F(AstPrint, UpdateAstSubstrsWalksWholeTree)
{
  // 1 + foo with "1" at 0:1, "foo" at 4:7 and the sum at 0:7; three bytes inserted at 2.
  AstNode *one = AstNode::alloc(arena, AstType::number, 0, {0, 1}, astDataF(1));
  AstNode *ref = AstNode::alloc(arena, AstType::cellref, 0, {4, 7}, astDataI(0));
  // The null child sits in the middle, so the walk has to step over it to reach ref.
  AstNode *add = AstNode::mk(arena, AstType::add, {one, nullptr, ref}, {0, 7});
  AstNode *root = AstNode::mk(arena, AstType::formula, {add}, {0, 7});
  // Has eight entries for seven bytes of text, because the end offset 7 needs one too. From 2 on,
  // offsets move by three: 4:7 becomes 7:10.
  std::vector<unsigned> map = {0, 1, 5, 6, 7, 8, 9, 10};
  updateAstSubstrs(root, map);
  EXPECT_EQ(root->substr, (FormulaSubstr{0, 10}));
  EXPECT_EQ(add->substr, (FormulaSubstr{0, 10}));
  EXPECT_EQ(one->substr, (FormulaSubstr{0, 1}));
  EXPECT_EQ(ref->substr, (FormulaSubstr{7, 10}));
  EXPECT_EQ(str(root), "formula[add[number.f=1, null, cellref.i=0]]");
  updateAstSubstrs(nullptr, map);
}
