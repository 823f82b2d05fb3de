// Cells' values in whole frames of the sheet window: a sparkline on both sides of its centre line
// with its label beside the cursor, scrubbing that moves the label and rebuilds no buffer, drawing
// cells, every kind of value drawn without a GL error or an exception and without a byte of the
// trace on show changing, and a cell's shown range kept through recompiles and renames.
#include <cmath>
#include <cstring>

#include "base/hash.h"
#include "base/num_display.h"
#include "runtime/cell_vals.h"
#include "ui/act_cell.h"
#include "value_fixture.h"

namespace {

// The first series colour (241, 88, 84) blended over black.
bool white(Px const &p) { return p[0] > 150 && p[1] > 150 && p[2] > 150; }

using ValueFrame = ValueSheet;

TEST_F(ValueFrame, ASineShowsOnBothSidesOfItsCentreLineAndItsLabelBesideTheCursor)
{
  open("#pos 0 0\na = sin(10 * time)\n" + timing, vec3(2.5f, -0.8f, 0), nullptr, 40);
  SheetLayoutGlobal global = getLayoutGlobal(ui->data.view);
  SheetLayoutCell l = layoutOf("a", global);
  // Where drawCellData puts the value area: below the text.
  float textHeight = ui->data.cache.cellGeom.at(cell("a")).textHeight;
  vec3 v = l.pos - l.yAxis + vec3(0, -0.025f - textHeight, 0);
  float h = l.yAxis.y(), w = l.xAxis.x();
  EXPECT_GT(count(v.x(), v.y() + h, v.x() + w, v.y() + 0.05f, traceRed), 100) << "above the centre line";
  EXPECT_GT(count(v.x(), v.y() - 0.05f, v.x() + w, v.y() - h, traceRed), 100) << "below it";
  EXPECT_EQ(count(v.x() - 2, v.y() + 3 * h, v.x() + w + 2, v.y() + 1.1f * h, traceRed), 0) << "nothing above the top edge";

  // sin(10 x 0.4) = -0.757: the label stands right of the cursor at the height of its point.
  float x = v.x() + w * float(global.cursorIndex) / float(global.end - global.begin);
  float value = ui->model.activeTrace->getVal_F(global.cursorIndex, refs("a").at(0));
  float y = v.y() + value / info("a").range * h;
  EXPECT_GT(count(x + 0.03f, y + 0.1f, x + 1.2f, y - 0.1f, white), 15);
  EXPECT_EQ(count(x - 1.5f, y + 0.1f, x - 0.02f, y - 0.1f, white), 0) << "not left of the cursor";
}

TEST_F(ValueFrame, ScrubbingMovesTheLabelAndRebuildsNoBuffer)
{
  open("#pos 0 0\na = 0.5\n#pos 0 -2\nb = time\n" + timing, vec3(2.5f, -1.5f, 0), nullptr, 20);
  SheetLayoutGlobal global = getLayoutGlobal(ui->data.view);
  SheetLayoutCell l = layoutOf("a", global);
  float textHeight = ui->data.cache.cellGeom.at(cell("a")).textHeight;
  vec3 v = l.pos - l.yAxis + vec3(0, -0.025f - textHeight, 0);
  float w = l.xAxis.x(), y = v.y() + 0.5f * l.yAxis.y() / info("a").range;
  uint64_t builds = ui->data.cache.traceBufBuilds;
  for (int cursor : {20, 100, 180}) {
    SCOPED_TRACE(cursor);
    ui->data.view.visCursIndex = cursor;
    rig.frame(*ui);
    float x = v.x() + w * float(cursor) / float(ui->model.activeTrace->size());
    EXPECT_GT(count(x + 0.03f, y + 0.1f, x + 0.6f, y - 0.1f, white), 10) << "the label beside the cursor";
    EXPECT_EQ(count(x - 3, y + 0.1f, x - 0.3f, y - 0.1f, white), 0);
  }
  EXPECT_EQ(ui->data.cache.traceBufBuilds, builds);
}

// Every byte of every step's values.
uint64_t traceDigest(Trace const &t)
{
  std::vector<uint64_t> words;
  for (CellVals const *v : t.vals) words.push_back(v ? hashcodeU64(std::string_view(reinterpret_cast<char const *>(v->data()), v->bufSize)) : 0);
  return hashcodeU64(words);
}

TEST_F(ValueFrame, EveryKindOfValueDrawsWithoutAGlErrorOrAnExceptionAndTheTraceStaysUnwritten)
{
  std::string cells[] = {
    "f = sin(time)", "z = time + 2 * time * im", "b = time > 1", "v = [time, 2, 3]", "m = [[1, 2, 3], [4, 5, 6]] * time",
    "cv = [complex(time), complex(2), complex(3)]", "cm = cmat2x3.fourierbasis(time)", "s = \"hello\"", "c = check(0 < f < 0.5)",
    "h = time < 1 ? run('walk) : run('stand)", "n = 0 / 0", "i = 1 / 0", "nv = [0 / 0, 1, 1 / 0]",
    "d = sweep(0.5, line([0, 0, 0], [1, 1, 0]) | disk([1, 0], 0.5) | rect([0, 0], [1, 0], [0, 1]) | arrow([0, 0, 0], [1, 0, 0]))",
    "p = linePlot(time, f) | scatterPlot(f, time){regression_line=1} | bandPlot(time, f, f + 1)",
    "ep = epicycles([complex(1), complex(0.5), complex(time)])", "t = text([0, 0], 0.3, \"x\") | sphere([0, 0, 0], 0.5) | axisArrows()",
    "nd = line([0 / 0, 0, 0], [1, 1, 0]) | disk([0 / 0, 0], 1)",
  };
  std::string text;
  int i = 0;
  for (auto const &c : cells) {
    text += "#pos " + std::to_string(12 * (i % 3)) + " " + std::to_string(-7 * (i / 3)) + "\n" + c + "\n";
    i++;
  }
  open(text + timing, vec3(15, -20, 0), [](SheetUi &s) { s.data.view.zoomScale = 9; });
  for (auto const &c : cells) {
    std::string name = c.substr(0, c.find(' '));
    SCOPED_TRACE(name);
    ASSERT_NE(cell(name.c_str()), 0xFFFFFFFFu);
    EXPECT_EQ(ui->model.sheet->getCellError(cell(name.c_str())).text, "");
    EXPECT_TRUE(ui->data.view.visibleCells.has(cell(name.c_str())));
  }
  uint64_t before = traceDigest(*ui->model.activeTrace);
  for (int cursor : {0, 50, 199, 5000}) {
    ui->data.view.visCursIndex = cursor;
    rig.frame(*ui);
  }
  // The hover pop-out and the further-values paths too.
  ui->data.view.showMultipleValues = true;
  rig.frame(*ui);
  EXPECT_EQ(drainGlErrors(), GLenum(GL_NO_ERROR));
  EXPECT_TRUE(ui->data.cache.drawFailuresLogged.empty()) << *ui->data.cache.drawFailuresLogged.begin();
  EXPECT_EQ(traceDigest(*ui->model.activeTrace), before) << "the trace on show was written while drawing";
  EXPECT_GT(rig.litAll(), 1000);
}

TEST_F(ValueFrame, ARunOfNoStepsDrawsNoValues)
{
  open("#pos 0 0\nf = sin(time)\n#pos 0 -2\nd = disk([0, 0], 1)\n#pos 40 0\ndt = 0.01\n#pos 40 -1\ntick_count = 0\n", vec3(2, -1, 0));
  EXPECT_EQ(drainGlErrors(), GLenum(GL_NO_ERROR));
  EXPECT_TRUE(ui->data.cache.drawFailuresLogged.empty());
}

TEST_F(ValueFrame, ADrawingCellShowsItsLinePlotAndSplineInItsArea)
{
  open("#pos 0 0\np = linePlot(sin(3 * time), cos(3 * time)) | spline([[0, 0, 0], [1, 2, 0], [2, -1, 0], [3, 1, 0]]){color=[0.2, 1, 0.2, 1]}\n" +
         timing,
    vec3(2.5f, -2.8f, 0), [](SheetUi &s) { s.data.view.zoomScale = 1.6f; });
  CellGeom const &g = ui->data.cache.cellGeom.at(cell("p"));
  auto green = [](Px const &p) { return p[1] > 150 && p[2] < 120 && p[0] < 120; };
  auto red = [](Px const &p) { return p[2] > 120 && p[1] < 110 && p[0] < 110; };
  int greenIn = count(0, -g.textHeight, g.extentWidth, -g.extentHeight, green);
  int redIn = count(0, -g.textHeight, g.extentWidth, -g.extentHeight, red);
  EXPECT_GT(greenIn, 50) << "the spline";
  EXPECT_GT(redIn, 50) << "the plot's curve";
  EXPECT_EQ(rig.countIn({0, 0, rig.win.width, rig.win.height}, green), greenIn) << "nothing outside the cell";
}

} // namespace

TEST_F(ValueFrame, ARangeStaysWithItsCellThroughARecompileAndARenameAndGoesWithTheDocument)
{
  open("#pos 0 0\na = sin(10 * time)\n" + timing, vec3(2.5f, -0.8f, 0));
  uint32_t const a = cell("a");
  float const settled = info("a").range;
  ASSERT_TRUE(info("a").rangeSet);
  ASSERT_EQ(settled, float(tidyScale(double(info("a").targetRange))));

  // A new formula recompiles; the shown range then grows toward the new target frame by frame
  // from where it stood, instead of starting over at the target.
  ui->model.sheet->setFormulaUndoable(a, "4 * sin(10 * time)");
  float const oldTarget = info("a").targetRange;
  for (int i = 0; i < 200 && info("a").targetRange == oldTarget; i++) {
    rig.frame(*ui);
    simulatePollWait([] { return rerunsPending.load() == 0; });
  }
  ASSERT_NE(info("a").targetRange, oldTarget) << "no new trace arrived";
  EXPECT_GT(info("a").range, settled);
  EXPECT_LT(info("a").range, float(tidyScale(double(info("a").targetRange))));
  for (int i = 0; i < 12; i++) rig.frame(*ui);
  DrawInfo const grown = info("a");
  EXPECT_EQ(grown.range, float(tidyScale(double(grown.targetRange))));

  // A rename gives the new cell the old one's settings.
  ui->data.view.editItem = PickItem{PICK_CELL, a};
  ui->data.view.editName = "b";
  renameCell(ui->model, ui->data, a, ui->data.view.editName);
  ASSERT_NE(cell("b"), a);
  EXPECT_EQ(info("b").range, grown.range);
  EXPECT_EQ(info("b").targetRange, grown.targetRange);
  EXPECT_TRUE(info("b").rangeSet);

  // Another document starts with none.
  ASSERT_TRUE(ui->loadDocument({dir.path + "/values.pk"}));
  EXPECT_TRUE(ui->data.cache.cellDrawInfo.empty());
}
