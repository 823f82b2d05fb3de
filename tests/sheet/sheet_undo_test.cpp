/*
 * Checks the undo log of a Sheet: edits go in through the Undoable methods, undo and redo step
 * through them, and the tests compare cells, pages and parameters afterwards. An edit either folds
 * into the current record or adds one, and undoPos counts the applied records, so the record
 * before it is the next to be undone. Adding a record drops the undone ones beyond undoPos, while
 * folding leaves them. UndoSheet gives every test a new sheet whose first formulas bypass the log.
 * Plain setters such as setFormula serve to prepare state, or to disturb it behind the log's back.
 */
#include "sheet/sheet_undo.h"
#include "support/sheet_indices.h"

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using V2 = Eigen::Vector2f;
using Mats = std::vector<Eigen::MatrixXf>;

// The sheet is passed along because names are looked up when printing: a parameter its cell no
// longer lists prints as param0 instead of a@0.
std::string printed(Sheet &s, SheetUndo *u)
{
  std::ostringstream os;
  u->print(os, s);
  return os.str();
}

std::string printedAt(Sheet &s, size_t i)
{
  return printed(s, s.undoLog.at(i).get());
}

// Parameter values are matrices even when they hold one number, so a scalar is wrapped as 1 by 1.
Eigen::MatrixXf f1(float x)
{
  Eigen::MatrixXf m(1, 1);
  m(0, 0) = x;
  return m;
}

// Members are set one by one in the given order, and the set keeps that order. Drag folding
// depends on it: {a, b} and {b, a} count as different sets.
IndexSet<unsigned int> setOf(std::vector<unsigned> const &members)
{
  IndexSet<unsigned int> r;
  for (unsigned m : members) r.set(m, true);
  return r;
}

// A sheet with cells a, b, c holding formulas "1", "2", "3".
struct UndoSheet : ::testing::Test {
  // sp must stay declared before s, because members are initialised in declaration order and s
  // binds to the object sp owns.
  std::shared_ptr<Sheet> sp = std::make_shared<Sheet>();
  Sheet &s = *sp;
  unsigned a = 0, b = 0, c = 0;

  void SetUp() override
  {
    a = s.mkCell("a");
    b = s.mkCell("b");
    c = s.mkCell("c");
    s.setFormula(a, "1");
    s.setFormula(b, "2");
    s.setFormula(c, "3");
    // The formulas above left parse marks. Clearing them lets a test see just the marks its own
    // edits cause.
    s.needsParse.clear();
  }

  // A parameter of `type` owned by `cell`, with a zero value.
  unsigned addParam(unsigned cell, TypeTag type = TypeTag(TK_F))
  {
    // The new parameter takes the old count as its index, and the arrays are then grown to the new
    // count before anything is written at p.
    unsigned p = s.nParams++;
    s.liveParams.set(p, true);
    s.paramCell.resize(s.nParams, none);
    s.paramType.resize(s.nParams);
    s.paramRange.resize(s.nParams, 0.0f);
    s.paramSubstr.resize(s.nParams);
    s.paramRangeSubstr.resize(s.nParams);
    s.paramCell[p] = cell;
    s.paramType[p] = type;
    // The place in this list is the number after @ in printed names: the second parameter of c
    // prints as c@1.
    s.cellParams[cell].push_back(p);
    // The type has to be stored by now, since the value gets its shape from it: a 2 by 2 TK_mat
    // starts as a 2 by 2 zero matrix.
    s.params.resizeArrays();
    s.params.mutValueByParam(p).setZero();
    return p;
  }

  float value(unsigned p) { return s.params.valueByParam_F(p); }
};

} // namespace

TEST_F(UndoSheet, EmptyLogDoesNothing)
{
  s.undo();
  s.redo();
  EXPECT_EQ(s.undoPos, 0u);
  EXPECT_TRUE(s.undoLog.empty());
  EXPECT_EQ(s.getCurrentUndo(), nullptr);
  s.finalizeCurrentUndo();
  EXPECT_EQ(s.cellFormula[a], "1");
}

TEST_F(UndoSheet, KeystrokesInOneCellFoldIntoOneRecord)
{
  for (char const *t : {"a", "ab", "abc"}) s.setFormulaUndoable(a, t);
  ASSERT_EQ(s.undoLog.size(), 1u);
  EXPECT_EQ(s.undoPos, 1u);
  EXPECT_EQ(s.cellFormula[a], "abc");
  EXPECT_TRUE(s.needsParse.has(a));
  // The record keeps the text from before its first edit and takes the new text from each fold, so
  // one undo goes from "abc" straight to "1".
  EXPECT_EQ(printedAt(s, 0), "a\n  was 1\n  now abc");

  s.undo();
  EXPECT_EQ(s.cellFormula[a], "1");
  EXPECT_EQ(s.undoPos, 0u);
  EXPECT_EQ(s.getCurrentUndo(), nullptr);
  // Undo at position 0 changes nothing, and neither does redo at the end of the log, tried further
  // down.
  s.undo();
  EXPECT_EQ(s.cellFormula[a], "1");

  s.redo();
  EXPECT_EQ(s.cellFormula[a], "abc");
  EXPECT_EQ(s.undoPos, 1u);
  s.redo();
  EXPECT_EQ(s.undoPos, 1u);
  EXPECT_EQ(s.cellFormula[a], "abc");
}

TEST_F(UndoSheet, EditOfAnotherCellMakesANewRecord)
{
  s.setFormulaUndoable(a, "10");
  s.setFormulaUndoable(b, "20");
  // Folding looks at the current record alone. That one belongs to b, so this edit gets a third
  // record, whose old text is "10".
  s.setFormulaUndoable(a, "11");
  ASSERT_EQ(s.undoLog.size(), 3u);
  EXPECT_EQ(printedAt(s, 2), "a\n  was 10\n  now 11");

  // Each undo takes back one step, newest first.
  s.undo();
  EXPECT_EQ(s.cellFormula[a], "10");
  EXPECT_EQ(s.cellFormula[b], "20");
  s.undo();
  EXPECT_EQ(s.cellFormula[b], "2");
  s.undo();
  EXPECT_EQ(s.cellFormula[a], "1");
  for (int i = 0; i < 3; i++) s.redo();
  EXPECT_EQ(s.cellFormula[a], "11");
  EXPECT_EQ(s.cellFormula[b], "20");
}

TEST_F(UndoSheet, FinalizedRecordTakesNoMoreEdits)
{
  s.setFormulaUndoable(a, "x");
  ASSERT_NE(s.getCurrentUndo(), nullptr);
  // A finalized record stays in the log and can be undone, but it is no longer offered as current.
  // The next edit of the same cell therefore starts a new record, and one undo gives "x" back.
  s.finalizeCurrentUndo();
  EXPECT_EQ(s.getCurrentUndo(), nullptr);
  s.setFormulaUndoable(a, "xy");
  ASSERT_EQ(s.undoLog.size(), 2u);
  s.undo();
  EXPECT_EQ(s.cellFormula[a], "x");
}

TEST_F(UndoSheet, EditAfterUndoFoldsAndKeepsTheRedoTail)
{
  s.setFormulaUndoable(a, "A1"); // record A
  s.setFormulaUndoable(b, "B1"); // record B
  s.undo();
  EXPECT_EQ(s.undoPos, 1u);
  EXPECT_EQ(s.cellFormula[b], "2");
  // Undoing B made A's record current again, and it is still open, so this edit folds into it. No
  // record is added, which is why B can still be redone.
  s.setFormulaUndoable(a, "A2");
  ASSERT_EQ(s.undoLog.size(), 2u);
  EXPECT_EQ(s.undoPos, 1u);
  EXPECT_EQ(s.cellFormula[a], "A2");
  s.redo();
  EXPECT_EQ(s.cellFormula[b], "B1");
  EXPECT_EQ(s.undoPos, 2u);
  // One undo of A goes back to the text before its first edit.
  s.undo();
  s.undo();
  EXPECT_EQ(s.cellFormula[a], "1");
  EXPECT_EQ(s.cellFormula[b], "2");
}

TEST_F(UndoSheet, NewRecordAfterUndoCutsTheRedoTail)
{
  s.setFormulaUndoable(a, "A1");
  s.setFormulaUndoable(b, "B1");
  s.undo();
  // The weak pointer shows whether the record was destroyed. The log holds two records both before
  // and after the cut, so its size alone proves nothing.
  std::weak_ptr<SheetUndo> recB = s.undoLog[1];
  s.killCellUndoable(c);
  EXPECT_TRUE(recB.expired());
  ASSERT_EQ(s.undoLog.size(), 2u);
  EXPECT_EQ(s.undoPos, 2u);
  EXPECT_EQ(printedAt(s, 1), "c delete");
  s.redo();
  EXPECT_EQ(s.cellFormula[b], "2");
}

TEST_F(UndoSheet, RedoSavesTheStateAfresh)
{
  s.setFormulaUndoable(a, "new");
  s.undo();
  // Redo reads the old text again before applying its own. Had it kept the "1" saved at first, the
  // last undo would lose this change.
  s.setFormula(a, "changed outside");
  s.redo();
  EXPECT_EQ(s.cellFormula[a], "new");
  s.undo();
  EXPECT_EQ(s.cellFormula[a], "changed outside");
}

TEST_F(UndoSheet, UndoOfDeletionRestoresTheWholeCell)
{
  // Page, position, size, visual and formula are given values unlike a new cell's, so a field the
  // undo forgets shows up.
  unsigned p1 = s.mkPage("top.pk", V2(0, 0), none);
  unsigned p2 = s.mkPage("sub.pk", V2(10, 0), p1);
  s.setCellPage(b, p2);
  s.setCellPos(b, V2(12.5f, 3));
  s.setCellSize(b, V2(8, 2));
  s.setCellVisual(b, "shown");
  s.setDeps(a, {b});
  s.setDeps(c, {b});
  s.needsParse.clear();

  s.killCellUndoable(b);
  EXPECT_FALSE(s.liveCells.has(b));
  EXPECT_EQ(s.getCell("b"), none);
  EXPECT_TRUE(s.needsParse.has(a));
  s.needsParse.clear();
  // Readers drop the deleted cell when parsed again.
  s.setDeps(a, {});
  s.setDeps(c, {});

  s.undo();
  // The cell comes back under its own index, so records made before the deletion still find it.
  unsigned nb = s.getCell("b");
  ASSERT_EQ(nb, b);
  EXPECT_TRUE(s.liveCells.has(nb));
  EXPECT_EQ(s.cellFormula[nb], "2");
  EXPECT_EQ(s.cellPage[nb], p2);
  EXPECT_EQ(s.cellPos[nb], V2(12.5f, 3));
  EXPECT_EQ(s.cellSize[nb], V2(8, 2));
  EXPECT_EQ(s.cellVisual[nb], "shown");
  EXPECT_TRUE(s.needsParse.has(nb));
  // The dependency lists of a and c were emptied above, so these marks must not rest on them still
  // naming b.
  EXPECT_TRUE(s.needsParse.has(a));
  EXPECT_TRUE(s.needsParse.has(c));

  // Redo deletes the brought-back cell, and a second undo brings it back again.
  s.redo();
  EXPECT_FALSE(s.liveCells.has(nb));
  EXPECT_EQ(s.getCell("b"), none);
  s.undo();
  unsigned nb2 = s.getCell("b");
  ASSERT_EQ(nb2, b);
  EXPECT_EQ(s.cellPos[nb2], V2(12.5f, 3));
  EXPECT_EQ(s.cellFormula[nb2], "2");
}

TEST_F(UndoSheet, UndoOfDeletionOfAnEmptyCellMarksItForParsing)
{
  unsigned e = s.mkCell("empty");
  s.killCellUndoable(e);
  // Putting empty text over the blank left by the kill marks nothing, as setFormula ignores equal
  // text. The mark checked below has to come from reviving the cell.
  s.needsParse.clear();
  s.undo();
  unsigned ne = s.getCell("empty");
  ASSERT_NE(ne, none);
  EXPECT_EQ(s.cellFormula[ne], "");
  EXPECT_TRUE(s.needsParse.has(ne));
}

TEST_F(UndoSheet, DeletingADeadCellRecordsNothing)
{
  s.killCell(c);
  // A record here would let a later undo revive a cell that was killed outside the log.
  s.killCellUndoable(c);
  s.killCellUndoable(none);
  EXPECT_TRUE(s.undoLog.empty());
  s.undo();
  EXPECT_EQ(s.getCell("c"), none);
}

TEST_F(UndoSheet, MakeCellRecordsOnlyANewCell)
{
  // An existing name gives that cell and records nothing, so no undo can delete it.
  EXPECT_EQ(s.mkCellUndoable("a"), a);
  // A reserved or unstorable name makes no cell.
  EXPECT_EQ(s.mkCellUndoable("pi"), none);
  EXPECT_EQ(s.mkCellUndoable("x y"), none);
  EXPECT_TRUE(s.undoLog.empty());
  s.undo();
  EXPECT_TRUE(s.liveCells.has(a));

  unsigned n = s.mkCellUndoable("n");
  ASSERT_NE(n, none);
  ASSERT_EQ(s.undoLog.size(), 1u);
  EXPECT_EQ(printedAt(s, 0), "n make");
  // The cast is unchecked and relies on the record's type, which the printed "n make" has just
  // shown. The stored index lets redo revive the same cell instead of making another.
  EXPECT_EQ(static_cast<SheetUndoMkCell *>(s.undoLog[0].get())->cell, n);
  s.undo();
  EXPECT_EQ(s.getCell("n"), none);
  s.redo();
  // Redo brings back the same cell.
  EXPECT_EQ(s.getCell("n"), n);
  // mkCell records are never folded into.
  EXPECT_EQ(s.mkCellUndoable("m") != none, true);
  EXPECT_EQ(s.undoLog.size(), 2u);
}

TEST_F(UndoSheet, CellDragsFoldForTheSameSetInTheSameOrder)
{
  s.setCellPos(a, V2(1, 1));
  s.setCellPos(b, V2(5, 0));
  auto ab = setOf({a, b});
  s.moveCellsUndoable(ab, V2(1, 0));
  // Offsets of folded drags add up: (1, 0) + (0, 2) = (1, 2), which takes a from (1, 1) to (2, 3).
  s.moveCellsUndoable(ab, V2(0, 2));
  ASSERT_EQ(s.undoLog.size(), 1u);
  EXPECT_EQ(s.cellPos[a], V2(2, 3));
  EXPECT_EQ(s.cellPos[b], V2(6, 2));
  EXPECT_EQ(printedAt(s, 0), "2 cells drag [1, 2]");

  s.moveCellsUndoable(setOf({b, a}), V2(1, 0)); // same members, other order
  s.moveCellsUndoable(setOf({a}), V2(1, 0));    // other set
  ASSERT_EQ(s.undoLog.size(), 3u);
  EXPECT_EQ(printedAt(s, 2), "1 cells drag [1, 0]");
  // The two unfolded drags each added (1, 0) to a: 2, then 3, then 4.
  EXPECT_EQ(s.cellPos[a], V2(4, 3));

  s.undo();
  s.undo();
  s.undo();
  EXPECT_EQ(s.cellPos[a], V2(1, 1));
  EXPECT_EQ(s.cellPos[b], V2(5, 0));
  // One redo applies the folded offset (1, 2) whole, without passing through the first drag's end.
  s.redo();
  EXPECT_EQ(s.cellPos[a], V2(2, 3));
  EXPECT_EQ(s.cellPos[b], V2(6, 2));
}

TEST_F(UndoSheet, FractionalDragPrintsThreeDigits)
{
  s.moveCellsUndoable(setOf({a, b, c}), V2(0.123456f, -2.5f));
  // Numbers print with three significant digits and no padding: 0.123456 becomes 0.123 and -2.5
  // stays as it is.
  EXPECT_EQ(printedAt(s, 0), "3 cells drag [0.123, -2.5]");
}

TEST_F(UndoSheet, PageDragsFoldForTheSameListAndFlag)
{
  unsigned top = s.mkPage("top.pk", V2(0, 0), none);
  unsigned sub = s.mkPage("sub.pk", V2(10, 0), top);
  unsigned other = s.mkPage("other.pk", V2(0, 20), none);
  s.setCellPage(a, top);
  s.setCellPage(b, sub);
  s.setCellPage(c, other);
  s.setCellPos(a, V2(1, 1));
  s.setCellPos(b, V2(11, 1));
  s.setCellPos(c, V2(1, 21));

  s.moveIncludePagesUndoable({sub}, V2(1, 0), false);
  // This folds with the drag before it: the origin of sub goes from (10, 0) to (11, 3), and its
  // cell b shifts by the same (1, 3).
  s.moveIncludePagesUndoable({sub}, V2(0, 3), false);
  ASSERT_EQ(s.undoLog.size(), 1u);
  EXPECT_EQ(s.pageOrigin[sub], V2(11, 3));
  EXPECT_EQ(s.cellPos[b], V2(12, 4));
  EXPECT_EQ(printedAt(s, 0), "1 pages drag [1, 3]");

  // With true the origin moves and the cells stay. The flag has to match for folding because one
  // record has a single flag, and undoing this drag must leave b in place while undoing the last
  // must shift it.
  s.moveIncludePagesUndoable({sub}, V2(1, 0), true); // other flag
  ASSERT_EQ(s.undoLog.size(), 2u);
  EXPECT_EQ(s.pageOrigin[sub], V2(12, 3));
  EXPECT_EQ(s.cellPos[b], V2(12, 4));
  // The list holds top but not sub, yet b moves too, since sub lies beneath top: 12 + 2 + 2 = 16.
  s.moveIncludePagesUndoable({top, other}, V2(2, 0), false); // other list
  s.moveIncludePagesUndoable({top, other}, V2(2, 0), false);
  ASSERT_EQ(s.undoLog.size(), 3u);
  EXPECT_EQ(printedAt(s, 2), "2 pages drag [4, 0]");
  EXPECT_EQ(s.cellPos[a], V2(5, 1));
  EXPECT_EQ(s.cellPos[b], V2(16, 4)); // moves with its including page
  EXPECT_EQ(s.cellPos[c], V2(5, 21));

  while (s.undoPos) s.undo();
  // Undone newest first, the three records bring back both kinds of move: origins with their
  // cells, and the origin moved alone.
  EXPECT_EQ(s.pageOrigin[top], V2(0, 0));
  EXPECT_EQ(s.pageOrigin[sub], V2(10, 0));
  EXPECT_EQ(s.pageOrigin[other], V2(0, 20));
  EXPECT_EQ(s.cellPos[a], V2(1, 1));
  EXPECT_EQ(s.cellPos[b], V2(11, 1));
  EXPECT_EQ(s.cellPos[c], V2(1, 21));
}

// A drag by fractions of a unit ends on whole units, and its redo lands there again: dragged cells,
// a page with its cells and the page beneath it, a page's origin alone.
TEST_F(UndoSheet, ADragEndsOnTheGridAndItsRedoLandsThereToo)
{
  unsigned top = s.mkPage("top.pk", V2(0, 0), none);
  unsigned mid = s.mkPage("mid.pk", V2(10, 0), top);
  unsigned low = s.mkPage("low.pk", V2(10, -10), mid);
  s.setCellPage(a, top);
  s.setCellPage(b, mid);
  s.setCellPage(c, low);
  s.setCellPos(a, V2(1, 1));
  s.setCellPos(b, V2(11, 1));
  s.setCellPos(c, V2(12, -11));
  // Gathers three cell positions and three page origins in a fixed order, so whole layouts can be
  // compared at once.
  auto places = [&] {
    std::vector<V2> out;
    for (unsigned x : {a, b, c}) out.push_back(s.cellPos[x]);
    for (unsigned p : {top, mid, low}) out.push_back(s.pageOrigin[p]);
    return out;
  };
  struct Case {
    char const *what;
    std::function<void()> drag;
  } const cases[] = {
    {"two cells", [&] {
       // The two moves fold to (0.7, -0.35). Cell a goes from (1, 1) to (1.7, 0.65) and snaps to
       // (2, 1); c goes from (12, -11) to (12.7, -11.35) and snaps to (13, -11).
       s.moveCellsUndoable(setOf({a, c}), V2(0.3f, -0.45f));
       s.moveCellsUndoable(setOf({a, c}), V2(0.4f, 0.1f));
     }},
    {"a page with the page beneath it", [&] {
       // These fold to (1.9, -0.7): the origin of mid goes from (10, 0) to (11.9, -0.7) and snaps
       // to (12, -1).
       s.moveIncludePagesUndoable({mid}, V2(0.6f, 0.2f), false);
       s.moveIncludePagesUndoable({mid}, V2(1.3f, -0.9f), false);
     }},
    {"a page's origin alone", [&] { s.moveIncludePagesUndoable({low}, V2(-0.7f, 2.4f), true); }},
  };
  for (auto const &k : cases) {
    SCOPED_TRACE(k.what);
    // The cases share one sheet and a case ends with its drag applied, so the starting layout is
    // read anew each time.
    std::vector<V2> const before = places();
    k.drag();
    // Snapping belongs to the drag's own record: a single undo goes back to the layout before the
    // drag, not to the unsnapped one. It also closes the record to further folding.
    s.snapDragToGrid();
    std::vector<V2> const after = places();
    EXPECT_NE(after, before) << "the drag moved something";
    for (V2 const &p : after) EXPECT_EQ(p, V2(std::round(p.x()), std::round(p.y()))) << p.transpose();
    s.undo();
    EXPECT_EQ(places(), before);
    s.redo();
    EXPECT_EQ(places(), after) << "the redo lands where the drag ended";
    // A second round shows that the state saved by the first redo brings no drift.
    s.undo();
    s.redo();
    EXPECT_EQ(places(), after);
    // The next drag is a step of its own.
    size_t const records = s.undoLog.size();
    // The first two cases make two moves per drag. Those fold with each other but not into the
    // snapped record, hence exactly one more record.
    k.drag();
    EXPECT_EQ(s.undoLog.size(), records + 1);
    s.undo();
    EXPECT_EQ(places(), after);
  }
}

TEST_F(UndoSheet, ParameterEditsFoldForAnEqualIndexList)
{
  unsigned p0 = addParam(a);
  unsigned p1 = addParam(a);
  unsigned p2 = addParam(b);
  unsigned p3 = addParam(c);
  unsigned p4 = addParam(c);
  (void)p0;
  (void)p1;
  (void)p2;
  // Set by hand so the check below can see that writing a value clears the owner's parse mark.
  s.needsParse.set(c, true);

  s.setParamValueUndoable(p3, f1(0.5f));
  s.setParamValueUndoable(p3, f1(0.75f));
  ASSERT_EQ(s.undoLog.size(), 1u);
  EXPECT_EQ(value(p3), 0.75f);
  EXPECT_FALSE(s.needsParse.has(c));
  EXPECT_EQ(printedAt(s, 0), "c@0\n  was [[0]]\n  now [[0.75]]");

  // Folding needs an equal index list. {p3, p4} differs from the single p3 before it, so a record
  // is added; the repeat below folds, and {p4, p3} does not because the order differs.
  s.setParamValuesUndoable({p3, p4}, Mats{f1(1), f1(2)});
  ASSERT_EQ(s.undoLog.size(), 2u);
  s.setParamValuesUndoable({p3, p4}, Mats{f1(1.5f), f1(2.5f)});
  ASSERT_EQ(s.undoLog.size(), 2u);
  EXPECT_EQ(printedAt(s, 1), "c@0 c@1\n  was [[0.75] [0]]\n  now [[1.5] [2.5]]");
  s.setParamValuesUndoable({p4, p3}, Mats{f1(3), f1(3)});
  ASSERT_EQ(s.undoLog.size(), 3u);
  s.setParamValueUndoable(p3, f1(9));
  ASSERT_EQ(s.undoLog.size(), 4u);

  // Four records are in the log, and p3 steps back through 9, 3, 1.5, 0.75 and 0.
  s.undo();
  EXPECT_EQ(value(p3), 3.0f);
  s.undo();
  EXPECT_EQ(value(p3), 1.5f);
  EXPECT_EQ(value(p4), 2.5f);
  s.undo();
  EXPECT_EQ(value(p3), 0.75f);
  EXPECT_EQ(value(p4), 0.0f);
  s.undo();
  EXPECT_EQ(value(p3), 0.0f);
  s.redo();
  s.redo();
  EXPECT_EQ(value(p3), 1.5f);
  EXPECT_EQ(value(p4), 2.5f);
}

TEST_F(UndoSheet, ParameterPrintNamesUnlistedAndMatrixValues)
{
  unsigned pm = addParam(a, TypeTag(TK_mat, 2, 2));
  Eigen::MatrixXf m(2, 2);
  // Eigen's comma initialiser fills by rows, giving rows (1, 2) and (3.14159, 4). The printed form
  // goes by columns, so the expected text starts with [1, 3.14].
  m << 1, 2, 3.14159f, 4;
  s.setParamValueUndoable(pm, m);
  EXPECT_EQ(s.params.valueByParam(pm), m);
  EXPECT_EQ(printedAt(s, 0), "a@0\n  was [[[0, 0], [0, 0]]]\n  now [[[1, 3.14], [2, 4]]]");
  s.cellParams[a].clear(); // no longer listed by its cell
  EXPECT_EQ(printedAt(s, 0), "param0\n  was [[[0, 0], [0, 0]]]\n  now [[[1, 3.14], [2, 4]]]");
  EXPECT_EQ(s.getParamDesc(none), "null");
  s.undo();
  EXPECT_EQ(s.params.valueByParam(pm), Eigen::MatrixXf::Zero(2, 2));
}

TEST_F(UndoSheet, UndoOfARepeatedIndexRestoresTheFirstOldValue)
{
  unsigned p = addParam(a);
  s.params.mutValueByParam(p)(0, 0) = 7;
  // The later entry wins, so p ends at 2. Undo has to give back the 7 from before both writes, not
  // the 1 in between.
  s.setParamValuesUndoable({p, p}, Mats{f1(1), f1(2)});
  EXPECT_EQ(value(p), 2.0f);
  s.undo();
  EXPECT_EQ(value(p), 7.0f);
}

TEST_F(UndoSheet, ParamSuiteWritesOnlyDifferingValuesWithoutRecording)
{
  unsigned p0 = addParam(a);
  unsigned p1 = addParam(b);
  unsigned p2 = addParam(c);
  ParamSuite same = s.params;
  s.needsParse.set(a, true);
  s.needsParse.set(b, true);
  s.needsParse.set(c, true);
  // A write clears the owner's parse mark, so marks that survive show that nothing was written.
  s.copyParamValuesFrom(same);
  EXPECT_TRUE(s.needsParse.has(a));
  EXPECT_TRUE(s.needsParse.has(b));
  EXPECT_TRUE(s.needsParse.has(c));

  ParamSuite other = s.params;
  other.values[p1] = f1(4);
  other.values[p2] = Eigen::MatrixXf::Zero(2, 1); // shape differs, same zeros
  s.copyParamValuesFrom(other);
  EXPECT_TRUE(s.undoLog.empty());
  EXPECT_EQ(s.undoPos, 0u);
  EXPECT_EQ(value(p0), 0.0f);
  EXPECT_EQ(value(p1), 4.0f);
  // The new shape is taken over. Shapes have to be compared before contents, since Eigen asserts
  // when matrices of unequal size are compared.
  EXPECT_EQ(s.params.values[p2].rows(), 2);
  EXPECT_TRUE(s.needsParse.has(a));
  EXPECT_FALSE(s.needsParse.has(b));
  EXPECT_FALSE(s.needsParse.has(c));

  // NaN never compares equal, so it is written again each time.
  other.values[p0] = f1(std::numeric_limits<float>::quiet_NaN());
  s.copyParamValuesFrom(other);
  EXPECT_TRUE(std::isnan(value(p0)));
  EXPECT_FALSE(s.needsParse.has(a));
  s.needsParse.set(a, true);
  // The same suite is copied a second time. The mark set just before goes away, which shows the
  // NaN was written again.
  s.copyParamValuesFrom(other);
  EXPECT_FALSE(s.needsParse.has(a));
}

TEST_F(UndoSheet, MismatchedParameterListsFailTheCheck)
{
  unsigned p = addParam(a);
  // In this style GoogleTest starts the test program afresh for the dying statement instead of
  // merely forking, which is sturdier when threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Three indexes meet two values. Indexes 4 and 5 name no parameter here, so the check must come
  // before an index is used. The expected text contains the position of the check in its source,
  // so moving that check means updating the text.
  EXPECT_DEATH(s.setParamValuesUndoable({p, 4, 5}, Mats{f1(1), f1(2.5f)}),
               ::testing::HasSubstr("src/sheet_undo:132 in setParamValuesUndoable checking pis.size() == "
                                    "values.size():  pis=[0 4 5] values=[[1] [2.5]]\n"));
}

TEST_F(UndoSheet, RecordsLeaveCellsMadeOutsideTheLogAlone)
{
  // A name taken outside the log before a redo of its making: the redo makes nothing and the
  // undo deletes nothing.
  unsigned n = s.mkCellUndoable("n");
  s.undo();
  unsigned other = s.mkCell("n");
  s.setFormula(other, "7");
  // The name is held by the other cell, so the record cannot revive its own. It has to note that
  // it made nothing, or the next undo would delete a cell it does not own.
  s.redo();
  EXPECT_EQ(s.getCell("n"), other);
  s.undo();
  EXPECT_TRUE(s.liveCells.has(other));
  EXPECT_NE(other, n);

  // A deleted cell's name taken outside the log: undo does not overwrite that cell.
  s.killCellUndoable(b);
  unsigned nb = s.mkCell("b");
  s.setFormula(nb, "mine");
  s.undo();
  EXPECT_EQ(s.getCell("b"), nb);
  EXPECT_EQ(s.cellFormula[nb], "mine");

  // A brought-back cell deleted outside the log: redo keeps the saved formula for the next undo.
  s.killCell(nb);
  // Nothing live is named b now, so this redo has no cell to delete or save from. Saving the blank
  // formula of a dead cell would make the last check find "" instead of "2".
  s.redo();
  s.undo();
  unsigned back = s.getCell("b");
  ASSERT_NE(back, none);
  EXPECT_EQ(s.cellFormula[back], "2");
}

namespace {

TEST_F(UndoSheet, RecordsBeforeADeletionStillFindTheCellItBringsBack)
{
  s.setFormulaUndoable(b, "B1");
  s.finalizeCurrentUndo();
  s.killCellUndoable(b);
  s.undo();
  ASSERT_TRUE(s.liveCells.has(b));
  EXPECT_EQ(s.cellFormula[b], "B1");
  // The formula edit made before the deletion is taken back on the same cell.
  s.undo();
  EXPECT_EQ(s.cellFormula[b], "2");
  // The first redo applies "B1" and the second deletes the cell. Undoing the deletion then gives
  // "B1", the text at the time of deletion, and not "2".
  s.redo();
  s.redo();
  EXPECT_FALSE(s.liveCells.has(b));
  s.undo();
  EXPECT_EQ(s.cellFormula[b], "B1");
}

TEST_F(UndoSheet, RenameMovesTheCellAndUndoBringsTheOldNameBack)
{
  unsigned p1 = s.mkPage("top.pk", V2(0, 0), none);
  unsigned p2 = s.mkPage("sub.pk", V2(10, 0), p1);
  s.setCellPage(b, p2);
  s.setCellPos(b, V2(3, -4));
  s.setCellSize(b, V2(5, 2));
  s.setCellVisual(b, "shown");
  s.needsParse.clear();

  // A rename makes a cell under the new name, carries the contents over and kills the old cell.
  // The index changes, so callers have to go on with the returned one.
  unsigned nb = s.renameCellUndoable(b, "bee");
  ASSERT_NE(nb, none);
  EXPECT_NE(nb, b);
  EXPECT_EQ(s.getCell("b"), none);
  EXPECT_EQ(s.getCell("bee"), nb);
  EXPECT_FALSE(s.liveCells.has(b));
  EXPECT_EQ(s.cellFormula[nb], "2");
  EXPECT_EQ(s.cellPos[nb], V2(3, -4));
  EXPECT_EQ(s.cellSize[nb], V2(5, 2));
  EXPECT_EQ(s.cellPage[nb], p2);
  EXPECT_EQ(s.cellVisual[nb], "shown");
  EXPECT_TRUE(s.needsParse.has(a)) << "readers of either name parse again";
  EXPECT_EQ(printedAt(s, 0), "b rename bee");

  s.setFormulaUndoable(nb, "22");
  s.undo();
  s.undo();
  EXPECT_EQ(s.getCell("bee"), none);
  EXPECT_EQ(s.getCell("b"), b);
  EXPECT_EQ(s.cellFormula[b], "2");
  EXPECT_EQ(s.cellPos[b], V2(3, -4));
  // The first redo must revive the new cell under its former index. The formula record redone next
  // refers to that index and would otherwise miss the cell.
  s.redo();
  s.redo();
  EXPECT_EQ(s.getCell("bee"), nb) << "redo brings back the same new cell";
  EXPECT_EQ(s.cellFormula[nb], "22");
  EXPECT_FALSE(s.liveCells.has(b));
}

TEST_F(UndoSheet, RenameRefusesTakenReservedAndUnstorableNames)
{
  // The first name is taken and the next two are reserved, while the rest cannot be stored as cell
  // names.
  for (char const *name : {"a", "time", "pi", "x y", "", "#b", "b=c"}) {
    EXPECT_EQ(s.renameCellUndoable(b, name), none) << name;
  }
  s.killCell(c);
  EXPECT_EQ(s.renameCellUndoable(c, "cc"), none) << "a deleted cell";
  EXPECT_TRUE(s.undoLog.empty());
  EXPECT_EQ(s.getCell("b"), b);
}

TEST_F(UndoSheet, AGroupIsUndoneAndRedoneAsOneStep)
{
  s.setFormulaUndoable(a, "A1");
  // The mark tells endUndoGroup where the group starts. Opening the group also stops folding, or
  // "A2" would merge into the "A1" record and end up outside the group.
  size_t mark = s.beginUndoGroup();
  s.setFormulaUndoable(a, "A2");
  s.killCellUndoable(c);
  unsigned n = s.mkCellUndoable("n");
  s.endUndoGroup(mark);
  ASSERT_EQ(s.undoLog.size(), 2u) << "the edit before the group stays a step of its own";
  // The group prints its records in the order they were made, joined by semicolons.
  EXPECT_EQ(printedAt(s, 1), "a\n  was A1\n  now A2; c delete; n make");
  s.setFormulaUndoable(a, "A3");
  EXPECT_EQ(s.undoLog.size(), 3u) << "nothing folds into a group";

  // The first undo takes back "A3", the second the whole group.
  s.undo();
  s.undo();
  EXPECT_EQ(s.cellFormula[a], "A1");
  EXPECT_TRUE(s.liveCells.has(c));
  EXPECT_EQ(s.getCell("n"), none);
  s.redo();
  EXPECT_EQ(s.cellFormula[a], "A2");
  EXPECT_FALSE(s.liveCells.has(c));
  EXPECT_EQ(s.getCell("n"), n);

  // One record alone stays that record.
  mark = s.beginUndoGroup();
  s.killCellUndoable(b);
  s.endUndoGroup(mark);
  // "A3" was still undone when b was deleted, so that deletion cut it from the log. The newest
  // record is therefore the one just before undoPos.
  EXPECT_EQ(printedAt(s, s.undoPos - 1), "b delete");
}

} // namespace

TEST_F(UndoSheet, SizePageAndRangeEditsAreStepsUndoneAndRedone)
{
  unsigned p = addParam(a);
  // Starts at 1 so that an undone range differs from the 0 a new parameter gets.
  s.paramRange[p] = 1;
  s.setCellSizeUndoable(a, V2(5, 5));
  s.setCellPageUndoable({a, b}, 2);
  s.setParamRangeUndoable(p, 2);
  ASSERT_EQ(s.undoLog.size(), 3u);
  EXPECT_EQ(printedAt(s, 0), "a size 5 5");
  EXPECT_EQ(printedAt(s, 1), "2 cells to page 2");
  EXPECT_EQ(s.nPages, 3u) << "the page count rises to hold the page";
  EXPECT_EQ(s.paramRange[p], 2);
  for (size_t i = 0; i < 3; i++) EXPECT_TRUE(s.undoLog[i]->finalized) << i << ": nothing folds into them";

  s.undo();
  EXPECT_EQ(s.paramRange[p], 1);
  s.undo();
  EXPECT_EQ(s.cellPage[a], 0u);
  EXPECT_EQ(s.cellPage[b], 0u);
  s.undo();
  EXPECT_EQ(s.cellSize[a], V2(5, 1));
  s.redo();
  s.redo();
  s.redo();
  EXPECT_EQ(s.cellSize[a], V2(5, 5));
  EXPECT_EQ(s.cellPage[a], 2u);
  EXPECT_EQ(s.cellPage[b], 2u);
  EXPECT_EQ(s.paramRange[p], 2);

  // Nothing to change records nothing: the same size, cells already on the page, the same range,
  // a cell or parameter the sheet does not have.
  s.setCellSizeUndoable(a, V2(5, 5));
  s.setCellPageUndoable({a, b}, 2);
  s.setCellPageUndoable({none}, 1);
  s.setParamRangeUndoable(p, 2);
  s.setParamRangeUndoable(p + 1, 2);
  s.setCellSizeUndoable(none, V2(1, 1));
  EXPECT_EQ(s.undoLog.size(), 3u);
  // Only the cells not yet there are moved, and only they go back.
  s.setCellPageUndoable({a, c}, 1);
  // After the call above, a and c are on page 1 and b is on 2. This one moves a and c and leaves b
  // out of its record, so the undo sends those two back to 1 and b stays.
  s.setCellPageUndoable({a, b, c}, 2);
  s.undo();
  EXPECT_EQ(s.cellPage[a], 1u);
  EXPECT_EQ(s.cellPage[b], 2u);
  EXPECT_EQ(s.cellPage[c], 1u);
}

TEST_F(UndoSheet, EveryChangeOfTheDocumentMovesTheRevision)
{
  unsigned p = addParam(a);
  s.paramRange[p] = 1;
  // The cases run in order on one sheet and lean on each other: a folding case needs the edit just
  // before it, and undo and redo work on the range edit.
  struct Case {
    char const *what;
    std::function<void()> edit;
  } const cases[] = {
    {"a formula edit", [&] { s.setFormulaUndoable(a, "4"); }},
    {"a further keystroke folding into it", [&] { s.setFormulaUndoable(a, "45"); }},
    {"a parameter value", [&] { s.setParamValueUndoable(p, f1(0.5f)); }},
    {"a further value folding into it", [&] { s.setParamValueUndoable(p, f1(0.25f)); }},
    {"a drag", [&] { s.moveCellsUndoable(setOf({b}), V2(1, 0)); }},
    {"a drag folding into it", [&] { s.moveCellsUndoable(setOf({b}), V2(1, 0)); }},
    {"a size", [&] { s.setCellSizeUndoable(b, V2(5, 2)); }},
    {"a page", [&] { s.setCellPageUndoable({b}, 1); }},
    {"a range", [&] { s.setParamRangeUndoable(p, 5); }},
    {"undo", [&] { s.undo(); }},
    {"redo", [&] { s.redo(); }},
    {"values written without a record", [&] {
       ParamSuite other = s.params;
       // The value must differ from the 0.25 now in the sheet, since equal values are not written
       // and would leave the revision as it is.
       other.mutValueByParam(p) = f1(7);
       s.copyParamValuesFrom(other);
     }},
    {"an edit noted by hand", [&] { s.noteEdit(); }},
  };
  for (auto const &c : cases) {
    uint64_t before = s.revision;
    c.edit();
    EXPECT_GT(s.revision, before) << c.what;
  }
  // What changes nothing leaves it.
  uint64_t before = s.revision;
  // The cases left b at size (5, 2) and, after undo and redo, the range at 5, so both edits ask
  // for what is already there.
  s.setCellSizeUndoable(b, V2(5, 2));
  s.setParamRangeUndoable(p, 5);
  s.redo();
  EXPECT_EQ(s.revision, before) << "no-op edits, redo at the end of the log";
}
