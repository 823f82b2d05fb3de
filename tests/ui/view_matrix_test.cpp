// The custom view of a matrix cell: the row labels' text, and the view in place of the sparkline in
// an offscreen frame while "Visualize custom types" is on.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "ui/draw_info.h"
#include "ui/frame_cache.h"
#include "ui/layout_sheet.h"
#include "ui/value_look.h"
#include "ui/view_matrix.h"
#include "ui/view_predvis.h"
#include "ui/view_trace.h"
#include "window_fixture.h"

namespace {

TEST(MatrixRowText, ColumnsAreSampledByTheTextLimitAndTheLastIsAlwaysShown)
{
  // 2 x 10, column-major: row 0 holds the column index, row 1 ten more.
  std::vector<float> data;
  for (int j = 0; j < 10; j++) data.insert(data.end(), {float(j), float(10 + j)});
  DrawMatView const m{data.data(), 2, 10};
  std::vector<std::string_view> names{"left"};
  SmatView const one{names.data(), 1, 1};
  struct Case {
    int64_t row, limit;
    bool labelled;
    char const *want;
  } const cases[] = {
    {0, 4, false, "0 . 2 . 4 . 6 . 9"},
    {1, 4, false, "10 . 12 . 14 . 16 . 19"},
    {0, 4, true, "left=0 . 2 . 4 . 6 . 9"},
    {1, 4, true, "10 . 12 . 14 . 16 . 19"}, // the labels have no second row
    {0, 3, false, "0 . 3 . 6 . 9"},
    {0, 10, false, "0 1 2 3 4 5 6 7 8 9"},
    {0, 20, false, "0 1 2 3 4 5 6 7 8 9"},
    {0, 0, false, "0 1 2 3 4 5 6 7 8 9"},
  };
  for (auto const &c : cases) {
    std::optional<SmatView> labels;
    if (c.labelled) labels = one;
    EXPECT_EQ(matrixRowText(m, c.row, labels, c.limit), c.want) << "row " << c.row << " limit " << c.limit;
  }
  std::vector<float> col{0.123456f, -2500};
  EXPECT_EQ(matrixRowText({col.data(), 2, 1}, 1, std::nullopt, 4), "-2.5e+03") << "one column: the last alone";
}

struct MatrixView : WindowFixture {
  // A sheet whose cell m is a 2 x 10 matrix (row 0 the column index, row 1 ten more) followed by
  // `factor`, with a "vis." drawing for its type.
  void openMatrix(std::string const &factor)
  {
    std::string m = "[";
    for (int j = 0; j < 10; j++) m += std::string(j ? ", " : "") + "[" + std::to_string(j) + ", " + std::to_string(10 + j) + "]";
    open("#pos 0 0\ndt = 0.01\n#pos 0 -1\ntick_count = 20\n#pos 0 -3\nm = " + m + "]" + factor +
        "\n#pos 0 -8\nvis.mat2x10 = disk([0, 0], 1)\n",
      vec3(4, -4, 0));
  }
};

TEST_F(MatrixView, TheSwitchTurnsTheCustomViewOnAndOff)
{
  openMatrix("");
  ui->data.view.vecTextLimit = 4;
  auto labels = [&] {
    // Right of the value area, where the rows' labels stand and the sparkline never reaches.
    auto const &p = sheet().cellPos.at(cell("m"));
    return rig.litIn(UiFrameRig::rectOf(ui->drawList, vec3(p.x() + 5.2f, p.y() - 0.3f, 0), vec3(p.x() + 8, p.y() - 1.6f, 0)));
  };
  ui->data.view.enableVisCustomTypes = true;
  in->frame();
  EXPECT_GT(ui->data.cache.predvisUploads, 0u) << "the matrix went to the predvis buffer";
  int on = labels();
  if (on <= 40) rig.dump("matrix_on");
  EXPECT_GT(on, 40);
  ui->data.view.enableVisCustomTypes = false;
  in->frame();
  int off = labels();
  if (off >= on / 4) rig.dump("matrix_off");
  EXPECT_LT(off, on / 4) << "the plain sparkline";
}

// The view stands for the value label and the cursor line only where it draws: at a cursor step
// the trace lacks, nothing is drawn (no sparkline either) and the label and the line are left to
// be drawn; alike for the cell's value and for a sub-expression of the hover pop-out.
TEST_F(MatrixView, AStepWithoutTheValueDrawsNothingAndLeavesTheLabelAndCursorLine)
{
  openMatrix(" * time");
  ui->data.view.enableVisCustomTypes = true;
  Trace const &trace = *ui->model.activeTrace;
  uint32_t const c = cell("m");
  std::vector<BoxedRef> const refs = trace.compiled->getCellRefs(c);
  std::vector<DebugTestPoint> probes;
  for (auto const &p : trace.compiled->debugsByCell.at(c))
    if (p.val.isPad() && p.val.type.cols() == 10) probes.push_back(p);
  ASSERT_EQ(refs.size(), 1u);
  ASSERT_EQ(probes.size(), 1u) << "the product";
  std::vector<Trace const *> traces{&trace};
  auto const &pos = sheet().cellPos.at(c);
  auto const &size = sheet().cellSize.at(c);
  for (bool probe : {false, true})
    for (int32_t step : {10, int32_t(trace.size()) + 5, -1}) {
      SCOPED_TRACE(std::string(probe ? "probe" : "cell") + " at step " + std::to_string(step));
      bool const has = step >= 0 && step < int32_t(trace.size());
      SheetLayoutGlobal global = getLayoutGlobal(ui->data.view);
      global.cursorIndex = step;
      SheetLayoutCell layout = getLayoutCell(ui->data.view, global, c, vec3(pos.x(), pos.y(), 0), vec2(size.x(), size.y()));
      G8DrawList list(rig.win);
      DrawInfo info;
      info.range = 1;
      if (probe) drawCellTraceTex(sheet(), valueLook(ui->data.view, c), ui->data.cache, list, {c, traces, probes, info}, layout);
      else drawCellTraceTex(sheet(), valueLook(ui->data.view, c), ui->data.cache, list, {c, traces, refs, info}, layout);
      EXPECT_EQ(layout.labelDrawn, has);
      EXPECT_EQ(layout.cursorDrawn, has);
      EXPECT_EQ(list.commands.empty(), !has);
      for (auto const &cmd : list.commands) EXPECT_NE(list.setups.at(size_t(cmd.setupIndex)).shader->name, "trace");
    }
}

} // namespace
