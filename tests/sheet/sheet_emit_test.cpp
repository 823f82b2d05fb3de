#include "compiler/sheet_compile.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/compiled_sheet.h"
#include "doc/sheet_deps.h"
#include "runtime/boxed.h"
#include "runtime/emit_context.h"
#include "sheet/sheet.h"
#include "support/writable_compiled.h"

namespace {

constexpr unsigned noIndex = 0xFFFFFFFFu;

// A sheet with the named cells made in order and their formulas set.
struct SheetFixture {
  Sheet s;
  std::vector<unsigned> cells;

  explicit SheetFixture(std::vector<std::pair<std::string, std::string>> const &defs)
  {
    for (auto const &[name, formula] : defs) {
      unsigned c = s.mkCell(name);
      EXPECT_NE(c, noIndex) << name;
      s.setFormula(c, formula);
      cells.push_back(c);
    }
  }
};

std::string spans(std::vector<Annotation> const &list)
{
  std::ostringstream os;
  for (Annotation const &a : list) os << a.t << "@" << a.substr << "/" << a.index << " ";
  return os.str();
}

} // namespace

TEST(SheetCompile, ParseErrorsPerCellAndReportWithCarets)
{
  SheetFixture f({{"ok", "12"}, {"x", "1 + ) * 3"}, {"long_name", "2 * (ok + 1"}, {"q", "1 2"}});
  auto cs = f.s.compile(EmitMode::interactive);
  ASSERT_TRUE(cs);
  EXPECT_EQ(cs, f.s.compiled);

  struct Case {
    unsigned cell;
    std::string text;
    FormulaSubstr at;
  };
  std::vector<Case> cases = {
    {f.cells[0], "", {0, 0}},
    {f.cells[1], "Expected identifier", {2, 3}},
    {f.cells[2], "Expected closing ')'", {10, 11}},
    {f.cells[3], "Expected ';', '}', or eof", {0, 1}},
  };
  for (Case const &c : cases) {
    CellErrorView e = f.s.getCellError(c.cell);
    EXPECT_EQ(e.text, c.text) << c.cell;
    EXPECT_EQ(e.substr, c.at) << c.cell;
  }

  std::vector<std::string> want = {
    "Parse error: x = 1 + ) * 3\n"
    "                   ^ Expected identifier",
    "Parse error: long_name = 2 * (ok + 1\n"
    "                                   ^ Expected closing ')'",
    "Parse error: q = 1 2\n"
    "                 ^ Expected ';', '}', or eof",
  };
  EXPECT_EQ(f.s.errors(), want);
  // Failed cells stay marked for the next parse; nothing is left to emit.
  EXPECT_EQ(f.s.needsParse.members, (std::vector<unsigned>{f.cells[1], f.cells[2], f.cells[3]}));
  EXPECT_FALSE(f.s.needsEmit);
}

TEST(SheetCompile, EmitAndLinearizeErrorsInReport)
{
  SheetFixture f({{"a", "1"}, {"b", "a + 2"}, {"c", "("}});
  auto cs = f.s.compile(EmitMode::headless);
  ASSERT_EQ(cs->errorByCell.size(), 3u);
  // What the compiler would leave behind: an emission error on b and on c, and one cycle.
  writable(cs).errorByCell[1] = "no good";
  writable(cs).errorPosByCell[1] = FormulaSubstr{4, 5};
  writable(cs).errorByCell[2] = "hidden";
  writable(cs).cycles.push_back(LinearizeError{"M", {0, 1}});

  CellErrorView e = f.s.getCellError(1);
  EXPECT_EQ(e.text, "no good");
  EXPECT_EQ(e.substr, (FormulaSubstr{4, 5}));
  // The parse error hides the compile error of the same cell.
  EXPECT_EQ(f.s.getCellError(2).text, "Expected identifier");

  std::vector<std::string> got = f.s.errors();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "Emit error: b = a + 2\n"
                    "                    ^ no good");
  EXPECT_EQ(got[1].substr(0, 18), "Parse error: c = (");
  EXPECT_EQ(got[2], "Error in linearize: a b: M");

  CellErrorView none = f.s.getCellError(noIndex);
  EXPECT_TRUE(none.text.empty());
  EXPECT_EQ(none.substr, (FormulaSubstr{0, 0}));
}

TEST(SheetCompile, RebuildsOnlyAfterChanges)
{
  SheetFixture f({{"a", "1"}, {"b", "a + 2"}});
  f.s.emitDebugs = true;
  auto first = f.s.compile(EmitMode::interactive);
  EXPECT_EQ(first->mode, EmitMode::interactive);
  EXPECT_EQ(first->sheet, &f.s);
  EXPECT_TRUE(first->debugVals);
  EXPECT_EQ(first->cellType.size(), 2u);

  // No edit: the same object, whatever the mode.
  EXPECT_EQ(f.s.compile(EmitMode::interactive), first);
  auto again = f.s.compile(EmitMode::headless);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->mode, EmitMode::interactive);

  // A formula that does not parse marks nothing for emission: the previous sheet comes back.
  f.s.setFormula(f.cells[1], "a +");
  EXPECT_EQ(f.s.compile(EmitMode::interactive), first);
  EXPECT_EQ(f.s.getCellError(f.cells[1]).text, "Expected identifier");

  // A good formula builds a new one; the old one lives on with its holder.
  f.s.setFormula(f.cells[1], "a");
  auto next = f.s.compile(EmitMode::robot);
  EXPECT_NE(next, first);
  EXPECT_EQ(next->mode, EmitMode::robot);
  EXPECT_EQ(first->sheet, &f.s);
  EXPECT_TRUE(f.s.getCellError(f.cells[1]).text.empty());

  // A new cell sets needsEmit.
  f.s.mkCell("c");
  auto withC = f.s.compile(EmitMode::robot);
  EXPECT_NE(withC, next);
  EXPECT_EQ(withC->cellType.size(), 3u);
}

TEST(SheetCompile, ParameterFlagsReachTheTopology)
{
  // y holds a parameter literal, z reads a parameter of y by reference.
  SheetFixture f({{"x", "1"}, {"y", "0.5~0.1"}, {"z", "2"}, {"w", "y@0 + 1"}});
  auto cs = f.s.compile(EmitMode::interactive);
  EXPECT_EQ(cs->hasParams, (std::vector<bool>{false, true, false, true}));
  // Leave w out of the picture: only the three independent cells.
  f.s.killCell(f.cells[3]);
  f.s.topology.reset();
  testing::internal::CaptureStderr();
  auto t = f.s.getCellTopology();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(t->cellVindex[0], 0);
  EXPECT_EQ(t->cellVindex[1], 2);
  EXPECT_EQ(t->cellVindex[2], 3);
  EXPECT_EQ(t->nVindex, 4);
}

TEST(SheetCompile, GettersReadTheLatestCompiledSheet)
{
  SheetFixture f({{"a", "1"}, {"b", "2"}});
  // Never compiled: nothing to report.
  for (unsigned c : {0u, 1u, noIndex}) {
    EXPECT_EQ(f.s.getCellType(c), TypeTag{});
    EXPECT_FALSE(f.s.getCellIsInput(c));
    EXPECT_FALSE(f.s.getCellIsPureParam(c));
    EXPECT_FALSE(f.s.getCellIsTimeInvariant(c));
    EXPECT_TRUE(f.s.refsByCell(c).empty());
  }
  EXPECT_TRUE(f.s.errors().empty());

  auto cs = f.s.compile(EmitMode::interactive);
  // Stand-ins for what the compiler records.
  CompiledSheet &standIn = writable(cs);
  standIn.cellType[1] = typeF;
  standIn.apiDirByCell[0] = 3;
  standIn.apiDirByCell[1] = 2;
  standIn.isPureParam[1] = true;
  standIn.isTimeInvariant[0] = true;
  auto root = std::make_shared<SheetEmitContext>(&standIn, &f.s, nullptr);
  auto hypo = std::make_shared<SheetEmitContext>(&standIn, &f.s, root.get());
  root->refByCell[1] = BoxedRef(typeF, 1, 0);
  hypo->refByCell[1] = BoxedRef(typeF, 1, 4);
  hypo->refByCell[0] = BoxedRef(typeF, 0, 8);
  standIn.contexts = {root, hypo};

  EXPECT_EQ(f.s.getCellType(1), typeF);
  // Cell a was really compiled: its number literal gives F.
  EXPECT_EQ(f.s.getCellType(0), typeF);
  EXPECT_TRUE(f.s.getCellIsInput(0));
  EXPECT_FALSE(f.s.getCellIsInput(1));
  EXPECT_TRUE(f.s.getCellIsPureParam(1));
  EXPECT_FALSE(f.s.getCellIsPureParam(0));
  EXPECT_TRUE(f.s.getCellIsTimeInvariant(0));
  EXPECT_EQ(f.s.refsByCell(1), (std::vector<BoxedRef>{BoxedRef(typeF, 1, 0), BoxedRef(typeF, 1, 4)}));
  EXPECT_EQ(f.s.refsByCell(0), (std::vector<BoxedRef>{BoxedRef(typeF, 0, 8)}));

  // A cell made after the compile, a far index and -1 have no entry: answered as not compiled.
  unsigned late = f.s.mkCell("late");
  f.s.setFormula(late, "(");
  f.s.parseAll();
  for (unsigned c : {late, 1000000u, noIndex}) {
    EXPECT_EQ(f.s.getCellType(c), TypeTag{}) << c;
    EXPECT_FALSE(f.s.getCellIsInput(c)) << c;
    EXPECT_FALSE(f.s.getCellIsPureParam(c)) << c;
    EXPECT_FALSE(f.s.getCellIsTimeInvariant(c)) << c;
    EXPECT_TRUE(f.s.refsByCell(c).empty()) << c;
  }
  EXPECT_TRUE(f.s.getCellError(1000000u).text.empty());
  // The late cell's own parse error is the sheet's and shows before any compile.
  EXPECT_EQ(f.s.getCellError(late).text, "Expected identifier");
  ASSERT_EQ(f.s.errors().size(), 1u);
  EXPECT_EQ(f.s.errors()[0].substr(0, 21), "Parse error: late = (");
}

TEST(SheetCompile, AnnotateNodeKindsAndParamRefs)
{
  Sheet s;
  unsigned p = s.mkCell("p");
  s.resizeCellArrays();
  s.cellParams[p] = {7, 9};
  ChunkyAlloc &ar = s.sheetlife;
  auto leaf = [&](AstType t, uint32_t b, uint32_t e, uint32_t i = 0) {
    return AstNode::mk(ar, t, {}, FormulaSubstr{b, e}, astDataI(i));
  };
  auto paramref = [&](uint32_t g) {
    return AstNode::mk(ar, AstType::paramref, {leaf(AstType::cellref, 0, 1, p)}, FormulaSubstr{0, 3}, astDataI(g));
  };

  struct Case {
    AstNode *tree;
    std::string want;
  };
  std::vector<Case> cases = {
    {paramref(1), "paramref@0:3/9 cellref@0:1/0 "},
    {paramref(2), "cellref@0:1/0 "},
    {AstNode::mk(ar, AstType::paramref, {leaf(AstType::number, 0, 1)}, FormulaSubstr{0, 3}, astDataI(0)), ""},
    {AstNode::mk(ar, AstType::add,
                 {leaf(AstType::param, 0, 3, 5), leaf(AstType::time, 6, 10, 77),
                  AstNode::mk(ar, AstType::bumpTukey, {leaf(AstType::param, 14, 15, 1)}, FormulaSubstr{11, 20},
                              astDataI(4))},
                 FormulaSubstr{0, 20}),
     "param@0:3/5 time@6:10/0 bumpTukey@11:20/4 "},
    {AstNode::mk(ar, AstType::fork, {leaf(AstType::cellref, 5, 6, 0)}, FormulaSubstr{0, 6}, astDataI(3)),
     "fork@0:6/0 "},
    {nullptr, ""},
  };
  for (Case const &c : cases) {
    std::vector<Annotation> out;
    s.annotateNode(out, c.tree);
    EXPECT_EQ(spans(out), c.want);
  }
}

TEST(SheetCompile, AnnotateAllSortsAndKeepsParserAnnotations)
{
  SheetFixture f({{"p", "0.5~0.1 + 0.25~0.2"}, {"q", "(p@1 + time) * p"}, {"bad", "sin((2)"}});
  f.s.compile(EmitMode::interactive);
  unsigned p = f.cells[0];
  ASSERT_EQ(f.s.cellParams[p].size(), 2u);
  std::string p1 = std::to_string(f.s.cellParams[p][1]);
  EXPECT_EQ(spans(f.s.cellAnnotations[f.cells[1]]),
            "fence@0:1/0 cellref@1:2/0 paramref@3:4/" + p1 + " time@7:11/0 fence@11:12/0 cellref@15:16/0 ");
  // A formula that does not parse keeps only the parser's bracket records.
  std::vector<Annotation> fromParser = f.s.cellParseAnnotations[f.cells[2]];
  EXPECT_FALSE(fromParser.empty());
  sortAnnotations(fromParser);
  EXPECT_EQ(spans(f.s.cellAnnotations[f.cells[2]]), spans(fromParser));
  for (unsigned c : f.cells) {
    auto const &list = f.s.cellAnnotations[c];
    for (size_t i = 1; i < list.size(); i++) EXPECT_LT(list[i - 1].substr.begin, list[i].substr.begin) << c;
  }

  // Same begin: the earlier entry wins, a tree annotation before a parser one.
  std::vector<Annotation> list = {
    {AstType::cellref, {4, 5}, 1}, {AstType::paramref, {0, 3}, 9}, {AstType::cellref, {0, 1}, 2},
    {AstType::fence, {0, 1}, 0},   {AstType::time, {2, 6}, 0},
  };
  sortAnnotations(list);
  EXPECT_EQ(spans(list), "paramref@0:3/9 time@2:6/0 cellref@4:5/1 ");
}

TEST(SheetCompile, SortDebugsAndPrint)
{
  auto pt = [](AstType t, uint32_t b, uint32_t e) { return DebugTestPoint{ValSuite{}, t, FormulaSubstr{b, e}}; };
  std::vector<DebugTestPoint> list = {pt(AstType::add, 0, 5), pt(AstType::mul, 0, 9), pt(AstType::sub, 2, 3),
                                      pt(AstType::div, 0, 9)};
  sortDebugs(list);
  std::ostringstream os;
  for (auto const &d : list) os << d << " ";
  EXPECT_EQ(os.str(), "mul@0:9= add@0:5= sub@2:3= ");

  std::ostringstream one;
  one << DebugTestPoint{ValSuite{typeF, ValScope::pad, {8, 32, 64}, nullptr}, AstType::add, FormulaSubstr{2, 7}};
  EXPECT_EQ(one.str(), "add@2:7=F@pad8");
}

TEST(SheetCompile, ReplacedCompiledSheetIsReleasedWhenUnheld)
{
  AllocTracker &tr = AllocTrackingMixin<CompiledSheet>::tracker();
  EXPECT_STREQ(tr.name, "13CompiledSheet");
  int64_t before = tr.live.load();
  {
    SheetFixture f({{"a", "1"}, {"b", "a"}});
    std::weak_ptr<CompiledSheet const> first = f.s.compile(EmitMode::interactive);
    EXPECT_EQ(tr.live.load(), before + 1);
    f.s.setFormula(f.cells[0], "2");
    auto held = f.s.compile(EmitMode::interactive);
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(tr.live.load(), before + 1);
    f.s.setFormula(f.cells[0], "3");
    f.s.compile(EmitMode::interactive);
    // The one still held lives on beside the sheet's new one.
    EXPECT_EQ(tr.live.load(), before + 2);
  }
  EXPECT_EQ(tr.live.load(), before);
}

namespace {

std::string repeated(std::string const &s, int n)
{
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

} // namespace

// Long chains of operators and suffixes compile, or fail on their cell with one line; every walk
// (parser, flow, type pass, emitter, printer) holds its stack in every build.
TEST(SheetCompile, DeepChainsFailOnTheirCellWithoutCrashing)
{
  struct Case {
    char const *what;
    std::string formula;
    bool mustFail; // past the operator limit
  } const cases[] = {
    {"sum", "1" + repeated(" + 1", 9990), false},
    {"index chain", "y" + repeated("[0]", 9990), false},
    {"call chain", "y" + repeated("(1)", 9990), false},
    {"option chain", "y" + repeated("{a = 1}", 9990), false},
    {"long index chain", "y" + repeated("[0]", 100000), true},
    {"long call chain", "y" + repeated("(1)", 30000), true},
    {"long option chain", "y" + repeated("{a = 1}", 10001), true},
  };
  for (auto const &c : cases) {
    SheetFixture f({{"a", "1"}, {"y", "[1, 2] * a"}, {"x", c.formula}, {"z", "a * 2"}});
    auto cs = f.s.compile(EmitMode::headless);
    ASSERT_TRUE(cs) << c.what;
    std::string err(f.s.getCellError(f.cells[2]).text);
    if (c.mustFail || err.find("deeply") != std::string::npos) EXPECT_EQ(err, "Formula nested too deeply") << c.what;
    EXPECT_EQ(f.s.getCellError(f.cells[3]).text, "") << c.what << ": the other cells compile";
    for (auto const &line : f.s.errors()) EXPECT_LT(line.size(), 1000u) << c.what;
    std::ostringstream os;
    if (AstNode *root = f.s.cellAst[f.cells[2]]) os << root;
  }
}
