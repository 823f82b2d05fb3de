// Writing a sheet in the window, frame by frame as a person does it, without a display: the shared
// scenarios (support/window_scenarios.h) with the window's state checked at their stages and the
// steps after them, then new cells while editing, emptied names, dragging and the rubber band.
#include <algorithm>

#include "in_process_rig.h"
#include "support/window_scenarios.h"
#include "ui/act_document.h"
#include "ui/input_keys.h"
#include "window_fixture.h"

namespace {

constexpr unsigned none = 0xFFFFFFFFu;

struct EditWindow : WindowFixture {
  InProcessRig driver{*this};

  void TearDown() override
  {
    driver.checkStagesReached();
    WindowFixture::TearDown();
  }
  // Selects the cell with one click and starts editing it with a second.
  void edit(std::string const &name)
  {
    in->click(at(name));
    in->click(at(name));
    ASSERT_EQ(ui->data.view.uiMode, MODE_EDIT) << name;
    ASSERT_TRUE(ui->data.view.editItem.isCell(cell(name))) << name;
  }
  // The cursor to the start of the name: Ctrl+A takes turns between the name and the formula.
  void toNameStart()
  {
    for (int i = 0; i < 2 && ui->data.view.editCursor != 0; i++) in->key(PkKey_A, MOD_CTRL);
    ASSERT_EQ(ui->data.view.editCursor, 0u);
  }
};

// The shared scenarios, with what only the window's own state shows at their stages.

TEST_F(EditWindow, ANewCellTypedTabbedAndSaved)
{
  unsigned n = none;
  driver.at("new cell", [&] {
    n = cell("new");
    ASSERT_NE(n, none);
    EXPECT_EQ(sheet().cellPos[n], Eigen::Vector2f(2, -4)) << "at the pointer, in whole units";
    EXPECT_EQ(ui->data.view.uiMode, MODE_EDIT);
  });
  driver.at("named", [&] {
    EXPECT_EQ(ui->data.view.uiMode, MODE_NAVIGATE);
    EXPECT_EQ(cell("new"), none);
    ASSERT_NE(cell("a"), none);
    EXPECT_EQ(sheet().cellFormula[cell("a")], "sin(time)");
    EXPECT_EQ(sheet().cellPos[cell("a")], Eigen::Vector2f(2, -4));
  });
  driver.at("settled", [&] { EXPECT_TRUE(sheet().getCellError(cell("a")).text.empty()); });
  scenario::newCellTypedAndSaved(driver);
  if (HasFatalFailure()) return;

  // Each step goes back with one Alt+Z: the formula, the name, the cell.
  in->key(PkKey_Z, MOD_CMD);
  EXPECT_EQ(sheet().cellFormula[cell("a")], "");
  in->key(PkKey_Z, MOD_CMD);
  EXPECT_EQ(cell("a"), none);
  EXPECT_EQ(cell("new"), n);
  in->key(PkKey_Z, MOD_CMD);
  EXPECT_EQ(cell("new"), none);
  in->key(PkKey_Z, MOD_CMD, 1);
  in->key(PkKey_Z, MOD_CMD | MOD_SHIFT);
  in->key(PkKey_Z, MOD_CMD | MOD_SHIFT);
  in->key(PkKey_Z, MOD_CMD | MOD_SHIFT);
  EXPECT_EQ(sheet().cellFormula.at(cell("a")), "sin(time)");
}

TEST_F(EditWindow, RenamingOntoATakenNameGivesASuffixAndSaysSo)
{
  unsigned a = none;
  driver.at("editing", [&] {
    a = cell("a");
    EXPECT_EQ(ui->data.view.uiMode, MODE_EDIT);
    EXPECT_TRUE(ui->data.view.editItem.isCell(a));
    EXPECT_EQ(ui->data.view.editCursor, 0u) << "the click put the cursor at the start of the name";
  });
  driver.at("renamed", [&] {
    EXPECT_EQ(cell("a"), none);
    unsigned n = cell("b.2");
    ASSERT_NE(n, none);
    EXPECT_EQ(sheet().cellFormula[n], "1");
    EXPECT_TRUE(logged("Renamed a (#" + std::to_string(a) + ") to b.2 (#" + std::to_string(n) + ")")) << testing::PrintToString(logLines());
  });
  scenario::renameOntoATakenName(driver);
  if (HasFatalFailure()) return;

  // A reserved name gets one too; one Alt+Z brings each old name back.
  edit("b.2");
  toNameStart();
  in->key(PkKey_K, MOD_CTRL);
  in->type("time");
  in->key(PkKey_Tab);
  EXPECT_NE(cell("time.1"), none);
  in->key(PkKey_Z, MOD_CMD);
  EXPECT_NE(cell("b.2"), none);
  in->key(PkKey_Z, MOD_CMD);
  EXPECT_EQ(cell("a"), a) << "the cell comes back under its own number";
  EXPECT_EQ(sheet().cellFormula[a], "1");
}

TEST_F(EditWindow, CopiedCellsKeepTheirPlacesFromThePointer)
{
  driver.at("selected", [&] { EXPECT_EQ(ui->data.view.selection.size(), 2u); });
  driver.at("copied", [&] {
    ASSERT_EQ(ui->data.cellClipboard.size(), 2u);
    EXPECT_EQ(ui->data.cellClipboard[0].offset, vec2(2, -1));
    EXPECT_EQ(ui->data.cellClipboard[1].offset, vec2(4, -3));
    EXPECT_TRUE(ui->data.view.selection.empty());
  });
  scenario::copyAndPasteAtTheirOffsets(driver);
  if (HasFatalFailure()) return;

  // The view moves; the copies go around its new centre, under the next numbered names.
  ui->data.view.cursorPos = vec3(0.5f, 0.5f, 0);
  in->frame();
  in->key(PkKey_V, MOD_CMD);
  ASSERT_NE(cell("p2"), none);
  ASSERT_NE(cell("q2"), none);
  EXPECT_EQ(sheet().cellPos[cell("p2")], Eigen::Vector2f(3, 0));
  EXPECT_EQ(sheet().cellPos[cell("q2")], Eigen::Vector2f(5, -2));
  EXPECT_EQ(sheet().cellFormula[cell("q2")], "p * 2");
  // Again: the next free numbers. One Alt+Z takes a whole paste away.
  in->key(PkKey_V, MOD_CMD);
  EXPECT_NE(cell("p3"), none);
  in->key(PkKey_Z, MOD_CMD);
  EXPECT_EQ(cell("p3"), none);
  EXPECT_EQ(cell("q3"), none);
  EXPECT_NE(cell("q2"), none);
}

TEST_F(EditWindow, CharactersBeyondAsciiAreSavedAsUtf8AndAltZRestores)
{
  driver.at("editing", [&] {
    EXPECT_EQ(ui->data.view.uiMode, MODE_EDIT);
    EXPECT_TRUE(ui->data.view.editItem.isCell(cell("t")));
  });
  driver.at("typed", [&] { EXPECT_EQ(sheet().cellFormula[cell("t")], "\"aé→∇\""); });
  driver.at("one back", [&] { EXPECT_EQ(sheet().cellFormula[cell("t")], "\"aé→\"") << "one character goes, not one byte"; });
  driver.at("undone", [&] { EXPECT_EQ(sheet().cellFormula[cell("t")], "\"a\""); });
  scenario::typedUtf8SavedAndUndone(driver);
}

TEST_F(EditWindow, SearchSelectsTheMatchAndGlidesToItAndTheArrowsChangeTheTimeScale)
{
  driver.at("searching", [&] { EXPECT_EQ(ui->data.view.uiMode, MODE_SEARCH); });
  driver.at("typed", [&] {
    EXPECT_TRUE(ui->data.view.searchMatches.has(cell("beta")));
    EXPECT_TRUE(ui->data.view.selection.empty()) << "typing does not move the view";
  });
  driver.at("selected", [&] { EXPECT_EQ(ui->data.view.selection.members, std::vector<unsigned>{cell("beta")}); });
  driver.at("centred", [&] { EXPECT_LT((ui->data.view.cursorPos - vec3(30, -20, 0)).norm(), 0.2f); });
  driver.at("ended", [&] { EXPECT_EQ(ui->data.view.uiMode, MODE_NAVIGATE); });
  std::pair<char const *, int> const scales[] = {{"x2", 2}, {"x5", 5}, {"x10", 10}, {"back to x5", 5}, {"back to x2", 2}, {"x1", 1}};
  for (auto [stage, scale] : scales)
    driver.at(stage, [this, scale = scale] { EXPECT_EQ(ui->data.view.visMagnify, scale); });
  scenario::searchThenTheTimeScale(driver);
  if (HasFatalFailure()) return;

  windowLineq.clear();
  in->key(PkKey_DownArrow);
  EXPECT_EQ(ui->data.view.visMagnify, 1);
  EXPECT_TRUE(logLines().empty()) << "no change, no line";
  // Brackets match themselves; Backspace takes back one character, then ends the search.
  in->key(PkKey_S, MOD_CTRL);
  in->type("(t");
  EXPECT_EQ(ui->data.view.searchMatches.members, std::vector<unsigned>{cell("beta")});
  in->key(PkKey_Backspace);
  in->key(PkKey_Backspace);
  EXPECT_EQ(ui->data.view.uiMode, MODE_SEARCH);
  in->key(PkKey_Backspace);
  EXPECT_EQ(ui->data.view.uiMode, MODE_NAVIGATE);
}

TEST_F(EditWindow, ACutCellIsPastedOnAnotherPage)
{
  driver.at("opened", [&] {
    ASSERT_EQ(sheet().nPages, 2u);
    ASSERT_NE(cell("y"), none);
    EXPECT_EQ(sheet().cellPage[cell("y")], 1u);
  });
  driver.at("cut", [&] { EXPECT_EQ(cell("x"), none); });
  driver.at("pasted", [&] {
    unsigned x = cell("x");
    ASSERT_NE(x, none) << "the name is free again";
    EXPECT_EQ(sheet().cellPage[x], 1u);
    EXPECT_EQ(sheet().cellFormula[x], "1");
  });
  scenario::cutAndPasteOnAnotherPage(driver);
}

// Only in-process: the window's own state.

TEST_F(EditWindow, ANewCellWhileEditingGoesBelowTheEditedOne)
{
  open("#pos 1 -1\nx = 1\n");
  edit("x");
  in->pointAt(vec3(4, -3, 0));
  in->key(PkKey_O, MOD_CTRL);
  unsigned n = cell("new");
  ASSERT_NE(n, none);
  EXPECT_EQ(sheet().cellPos[n].x(), 1.0f);
  EXPECT_LT(sheet().cellPos[n].y(), -1.0f);
  EXPECT_TRUE(ui->data.view.editItem.isCell(n));
}

// A new cell while a cell named "new" is there takes that cell to the pointer: one undo step, an
// edit a save or a close keeps.
TEST_F(EditWindow, ANewCellOverAnExistingNewIsOneUndoStepAndAnUnsavedEdit)
{
  open("#pos 1 -1\nnew = 5\n#pos 1 -3\nx = 1\n");
  unsigned n = cell("new");
  sheet().setCellSize(n, Eigen::Vector2f(5, 2));
  markSaved(ui->model);
  size_t const steps = sheet().undoPos;
  in->pointAt(vec3(4.2f, -3.2f, 0));
  in->key(PkKey_O, MOD_CTRL);
  ASSERT_EQ(cell("new"), n);
  EXPECT_EQ(sheet().cellPos[n], Eigen::Vector2f(4, -3));
  EXPECT_EQ(sheet().cellSize[n], Eigen::Vector2f(5, 1));
  EXPECT_TRUE(hasUnsavedEdits(ui->model));
  EXPECT_EQ(sheet().undoPos, steps + 1);
  in->key(PkKey_Escape);
  in->key(PkKey_Z, MOD_CMD);
  EXPECT_EQ(sheet().cellPos[n], Eigen::Vector2f(1, -1));
  EXPECT_EQ(sheet().cellSize[n], Eigen::Vector2f(5, 2));
  in->key(PkKey_Z, MOD_CMD | MOD_SHIFT);
  EXPECT_EQ(sheet().cellPos[n], Eigen::Vector2f(4, -3));
  EXPECT_EQ(sheet().cellSize[n], Eigen::Vector2f(5, 1));
}

// A name the sheet cannot store is said once for each name typed, however many frames the edit
// stays open; a storable name typed over it then renames the cell.
TEST_F(EditWindow, ANameThatCannotBeStoredIsSaidOncePerNameTyped)
{
  open("#pos 1 -1\nx = 1\n");
  auto refusals = [&](std::string const &name) {
    size_t n = 0;
    for (auto const &l : logLines()) n += l == "Invalid cell name " + name;
    return n;
  };
  in->pointAt(vec3(3.2f, -3.2f, 0));
  in->key(PkKey_O, MOD_CTRL);
  in->type("#a = 1");
  in->frame(30);
  EXPECT_EQ(refusals("\"#a\""), 1u);
  EXPECT_TRUE(ui->data.view.editItem.isCell(cell("new"))) << "the edit stays open";
  // Another name typed: said once too.
  toNameStart();
  in->type("#");
  EXPECT_EQ(ui->data.view.editName, "##a");
  in->key(PkKey_E, MOD_CTRL);
  in->frame(30);
  EXPECT_EQ(refusals("\"##a\""), 1u);
  EXPECT_EQ(refusals("\"#a\""), 1u);
  toNameStart();
  in->key(PkKey_D, MOD_CTRL);
  in->key(PkKey_D, MOD_CTRL);
  in->key(PkKey_E, MOD_CTRL);
  ASSERT_NE(cell("a"), none) << "renamed";
  EXPECT_EQ(sheet().cellFormula[cell("a")], "1");
  EXPECT_EQ(cell("new"), none);
}

TEST_F(EditWindow, AnEmptiedNameDeletesTheCellAndAltZBringsItBack)
{
  open("#pos 2 -1\nx = 1 + 2\n");
  unsigned x = cell("x");
  edit("x");
  toNameStart();
  in->key(PkKey_K, MOD_CTRL);
  in->key(PkKey_Tab);
  EXPECT_EQ(cell("x"), none);
  EXPECT_TRUE(ui->data.view.selection.empty());
  in->key(PkKey_Z, MOD_CMD);
  ASSERT_EQ(cell("x"), x);
  EXPECT_EQ(sheet().cellFormula[x], "1 + 2");
  EXPECT_EQ(sheet().cellPos[x], Eigen::Vector2f(2, -1));
}

TEST_F(EditWindow, DraggedCellsSnapAndTheRubberBandSelects)
{
  open("#pos 1 -1\nx = 1\n#pos 3 -3\ny = 2\n");
  in->click(at("x"));
  in->drag(at("x"), at("x") + vec3(1.3f, -0.8f, 0));
  EXPECT_EQ(sheet().cellPos[cell("x")], Eigen::Vector2f(2, -2)) << "moved, then snapped to whole units";
  in->key(PkKey_Z, MOD_CMD);
  EXPECT_EQ(sheet().cellPos[cell("x")].x(), 1.0f);
  EXPECT_NEAR(sheet().cellPos[cell("x")].y(), -1.0f, 1e-5f);
  in->key(PkKey_Z, MOD_CMD | MOD_SHIFT);
  EXPECT_EQ(sheet().cellPos[cell("x")], Eigen::Vector2f(2, -2)) << "the redo lands where the drag ended";
  in->key(PkKey_Z, MOD_CMD);
  // From empty space with nothing selected: a band over both cells selects them.
  in->click(vec3(0.3f, -3.3f, 0));
  ASSERT_TRUE(ui->data.view.selection.empty());
  in->drag(vec3(0.5f, 0.3f, 0), vec3(4.5f, -3.3f, 0));
  EXPECT_EQ(ui->data.view.selection.size(), 2u);
  EXPECT_TRUE(ui->data.view.selection.has(cell("x")) && ui->data.view.selection.has(cell("y")));
}

} // namespace
