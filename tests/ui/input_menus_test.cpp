// The context menu's edits of the sheet: queued as actions, applied after the frame, and only to the
// sheet the menu was drawn for.
#include "ui/act_document.h"
#include "window_fixture.h"

namespace {

struct MenuEdits : WindowFixture {};

TEST_F(MenuEdits, DeleteCellTakesEffectAfterTheFrameAndNotInASheetThatReplacedItsOwn)
{
  open("#pos 0 0\nx = 1\n\n#pos 0 -3\ny = 2\n");
  unsigned const x = cell("x"), y = cell("y");
  ui->data.view.pickItem = PickItem{PICK_CELL, x};
  ui->runAction(ActionId::DeleteCell);
  EXPECT_TRUE(sheet().liveCells.has(x)) << "nothing changes the sheet while the frame is drawn";
  ui->execGlobalDoPost();
  EXPECT_FALSE(sheet().liveCells.has(x));
  EXPECT_TRUE(sheet().liveCells.has(y));

  // A load queued first replaces the sheet before the delete runs: the new sheet keeps its cell of
  // the same index.
  Sheet const *before = ui->model.sheet.get();
  ui->data.acts.push(LoadFile{path});
  ui->data.view.pickItem = PickItem{PICK_CELL, y};
  ui->runAction(ActionId::DeleteCell);
  ui->execGlobalDoPost();
  ASSERT_NE(ui->model.sheet.get(), before) << "the load replaced the sheet";
  ASSERT_EQ(cell("y"), y);
  EXPECT_TRUE(sheet().liveCells.has(y)) << "the delete picked in the old sheet leaves the new one alone";
  EXPECT_TRUE(sheet().liveCells.has(cell("x")));
}

} // namespace
