// Kept cells draw what a fresh drawing does: two windows on the same sheet, one keeping its cells'
// drawings and one drawing every cell afresh each frame, read back byte for byte after each change
// of one input; a cell whose input changed is drawn afresh, the others come from the keep.
#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <memory>
#include <string>

#include <imgui.h>

#include "compiler/compiled_sheet.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"
#include "support/tmp_dir.h"
#include "support/ui_frame.h"
#include "ui/sheet_ui.h"
#include "ui/view_cell_keep.h"

namespace {

std::string const sheetText = "# Plenvik2\n"
                              "#pos 0 0\na = sin(10 * time)\n#pos 0 -1.5\nb = a * 2 + 1\n#pos 0 -3\nv = [time, -time, 1]\n"
                              "#pos 6 0\nflag = time > 0.5\n#pos 6 -1.5\nbad = nosuch + 1\n#pos 6 -3\nm = [[1, 2], [3, 4]] * time\n"
                              "#pos 60 0\ndt = 0.01\n#pos 60 -1\ntick_count = 100\n";
// The six cells in view.
int const shownCells = 6;

struct KeptCells : testing::Test {
  static void SetUpTestSuite() { simulateStartupWith(2, nullptr); }
  static void TearDownTestSuite()
  {
    simulateShutdown();
    simulateJoinWorkers();
  }

  UiFrameRig rig;
  TmpDir dir;
  // `kept` keeps its cells' drawings; `fresh` loses them before every frame.
  std::shared_ptr<SheetUi> kept, fresh;

  void TearDown() override
  {
    kept.reset();
    fresh.reset();
  }

  std::shared_ptr<SheetUi> open(char const *name)
  {
    auto ui = std::make_shared<SheetUi>(rig.win);
    EXPECT_TRUE(ui->loadDocument({dir.write(name, sheetText)}));
    ui->data.view.cursorPos = vec3(5.5f, -2.3f, 0);
    ui->data.view.zoomScale = 1.6f;
    ui->data.view.playbackRate = 0;
    for (int i = 0; i < 200 && !ui->model.activeTrace; i++) {
      rig.frame(*ui);
      simulatePollWait([] { return rerunsPending.load() == 0; });
    }
    EXPECT_NE(ui->model.activeTrace, nullptr) << "no trace arrived";
    ui->data.view.visCursIndex = 30;
    return ui;
  }

  void SetUp() override
  {
    kept = open("kept.pk");
    fresh = open("fresh.pk");
    // The ranges settle.
    for (int i = 0; i < 20; i++) frame();
  }

  uint64_t drawnAfresh() const { return cellKeepCounts(kept->data.cache).drawn; }

  // One frame of each window: the kept one's pixels, which must be the fresh one's byte for byte.
  std::string frame()
  {
    rig.frame(*kept);
    std::string pixels = rig.pixels;
    rig.dump("kept");
    fresh->data.cache.cellKeeps.reset();
    rig.frame(*fresh);
    if (pixels != rig.pixels) {
      int differ = 0;
      for (size_t i = 0; i < pixels.size(); i += 4) differ += pixels.compare(i, 4, rig.pixels, i, 4) != 0;
      ADD_FAILURE() << differ << " pixels differ between the kept and the fresh drawing";
      rig.dump("fresh");
    }
    return pixels;
  }

  // Applies a change to both windows.
  void both(std::function<void(SheetUi &)> const &change)
  {
    change(*kept);
    change(*fresh);
  }
};

// The middle of a cell's name on screen.
ImVec2 screenOf(SheetUi &ui, char const *cell)
{
  auto const &p = ui.model.sheet->cellPos.at(ui.model.sheet->getCell(cell));
  vec2 s = ui.drawList.projectToScreen(vec3(p.x() + 0.1f, p.y() - 0.1f, 0));
  return ImVec2(s.x(), s.y());
}

TEST_F(KeptCells, AFrameWithNothingChangedAddsEveryCellFromTheKeep)
{
  uint64_t before = drawnAfresh();
  uint64_t keptBefore = cellKeepCounts(kept->data.cache).kept;
  std::string first = frame();
  EXPECT_EQ(drawnAfresh(), before);
  EXPECT_EQ(cellKeepCounts(kept->data.cache).kept, keptBefore + shownCells);
  EXPECT_EQ(frame(), first);
  EXPECT_GT(rig.litAll(), 2000) << "the cells are in view";
}

TEST_F(KeptCells, EachChangedInputDrawsItsCellsAfreshAndTheFrameAsAFreshDrawingDoes)
{
  struct Case {
    char const *name;
    std::function<void(SheetUi &)> change;
    int afresh; // cells drawn afresh in the frame after the change
  };
  auto cellOf = [](SheetUi &ui, char const *name) { return ui.model.sheet->getCell(name); };
  Case const cases[] = {
    {"hover", [&](SheetUi &ui) { ImGui::GetIO().MousePos = screenOf(ui, "b"); }, 1},
    {"hover elsewhere", [&](SheetUi &ui) { ImGui::GetIO().MousePos = screenOf(ui, "v"); }, 2},
    {"pointer away", [](SheetUi &) { ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX); }, 1},
    {"cursor step", [](SheetUi &ui) { ui.data.view.visCursIndex = 70; }, shownCells},
    {"range animation", [&](SheetUi &ui) { ui.data.cache.drawInfo(cellOf(ui, "b")).range /= 50; }, 1},
    {"selection", [&](SheetUi &ui) { ui.data.view.selection.set(cellOf(ui, "flag"), true); }, 1},
    {"selection cleared", [](SheetUi &ui) { ui.data.view.selection.clear(); }, 1},
    {"colour scheme", [&](SheetUi &) { rig.win.colorScheme = 0; }, shownCells},
    {"colour scheme back", [&](SheetUi &) { rig.win.colorScheme = 1; }, shownCells},
    {"vector limit", [](SheetUi &ui) { ui.data.view.vecDisplayLimit = 2; }, shownCells},
    {"vector limit back", [](SheetUi &ui) { ui.data.view.vecDisplayLimit = 10; }, shownCells},
    {"formula", [&](SheetUi &ui) { ui.model.sheet->setFormulaUndoable(cellOf(ui, "b"), "a * 3 - 1"); }, shownCells},
  };
  std::string last = frame();
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t before = drawnAfresh();
    both(c.change);
    std::string now = frame();
    EXPECT_EQ(drawnAfresh() - before, uint64_t(c.afresh));
    EXPECT_NE(now, last) << "the change shows";
    // The frames after it: a moving range redraws its cell until it settles, new values every cell.
    for (int i = 0; i < 40; i++) {
      simulatePollWait([] { return rerunsPending.load() == 0; });
      before = drawnAfresh();
      last = frame();
      if (drawnAfresh() == before) break;
    }
    EXPECT_EQ(drawnAfresh(), before) << "settled, every cell from the keep";
  }
  EXPECT_EQ(kept->model.sheet->cellFormula.at(kept->model.sheet->getCell("b")), "a * 3 - 1");
  EXPECT_EQ(kept->model.activeTrace->compiled, kept->model.sheet->compiled) << "the new values are on show";
}

} // namespace
