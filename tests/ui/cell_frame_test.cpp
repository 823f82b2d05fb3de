// One frame of the sheet window drawn offscreen: for each kind of cell, the shaders its drawing uses
// and the pixels inside and outside its text block, name, value area and error box.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <jpeglib.h>

#include "compiler/compiled_sheet.h"
#include "data/blob.h"
#include "runtime/cell_vals.h"
#include "runtime/video_frame.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"
#include "support/tmp_dir.h"
#include "support/ui_frame.h"
#include "ui/cell_look.h"
#include "ui/sheet_ui.h"
#include "ui/view_cell.h"
#include "ui/win_insets.h"
#include "value_fixture.h"

namespace {

// Colour tests with a tolerance: the text shader blends glyph edges into the background.
bool bright(Px const &p) { return std::max({p[0], p[1], p[2]}) > 140; }
// The error colour (1, 0.4, 0.4): red well above green and blue, which stay level.
bool errorRed(Px const &p) { return bright(p) && p[2] > p[1] + 80 && std::abs(p[1] - p[0]) < 40; }
// The cursor line (1, 0.8, 0.6) at 0.73 over black: green about 0.8 of red, blue about 0.6.
bool cursorOrange(Px const &p)
{
  float r = float(p[2]);
  return r > 100 && p[1] > 0.7f * r && p[1] < 0.9f * r && p[0] > 0.45f * r && p[0] < 0.75f * r;
}
// The name colour (78, 193, 255): blue above green well above red.
bool nameBlue(Px const &p) { return bright(p) && p[0] > p[1] && p[1] > p[2] + 60; }
// The formula colour (236, 236, 202): red and green level, above blue.
bool formulaCream(Px const &p) { return bright(p) && std::abs(p[2] - p[1]) < 30 && p[1] > p[0] + 10; }
// The include plate (0.2, 0.33, 0.4): dim, blue above green above red.
bool plateSlate(Px const &p) { return std::abs(p[2] - 51) < 20 && std::abs(p[1] - 85) < 20 && std::abs(p[0] - 102) < 20; }

struct CellFrame : testing::Test {
  static void SetUpTestSuite() { simulateStartupWith(2, nullptr); }
  static void TearDownTestSuite()
  {
    simulateShutdown();
    simulateJoinWorkers();
  }

  UiFrameRig rig;
  TmpDir dir;
  std::shared_ptr<SheetUi> ui;

  void TearDown() override { ui.reset(); }

  // Loads the sheet, points the camera and draws frames until the pure sheet's trace is on show
  // and a frame has been drawn with last frame's measurements.
  void open(std::string const &text, vec3 look, std::function<void(SheetUi &)> const &setView = nullptr)
  {
    std::string path = dir.write("cells.pk", "# Plenvik2\n" + text);
    ui = std::make_shared<SheetUi>(rig.win);
    ASSERT_TRUE(ui->loadDocument({path}));
    ui->data.view.cursorPos = look;
    ui->data.view.zoomScale = 0.6f;
    // The cursor stays at the step the test puts it (a sheet opens playing).
    ui->data.view.playbackRate = 0;
    if (setView) setView(*ui);
    for (int i = 0; i < 50 && !ui->model.activeTrace; i++) {
      rig.frame(*ui);
      simulatePollWait([] { return rerunsPending.load() == 0; });
    }
    ASSERT_NE(ui->model.activeTrace, nullptr) << "no trace arrived";
    // The cursor at the middle of the run (it is clamped to the steps on show).
    ui->data.view.visCursIndex = 100;
    rig.frame(*ui);
    rig.frame(*ui);
    rig.dump(testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  std::set<std::string> shaders() const
  {
    std::set<std::string> out;
    for (auto const &cmd : ui->drawList.commands) out.insert(ui->drawList.setups.at(size_t(cmd.setupIndex)).shader->name);
    return out;
  }
  // Draw commands through the "litSolid" shader.
  int litSolidCommands() const
  {
    int n = 0;
    for (auto const &cmd : ui->drawList.commands) n += ui->drawList.setups.at(size_t(cmd.setupIndex)).shader->name == "litSolid";
    return n;
  }
  PixelRect rect(float x0, float y0, float x1, float y1) const { return UiFrameRig::rectOf(ui->drawList, vec3(x0, y0, 0), vec3(x1, y1, 0)); }
  // Pixels of the rectangle of world corners (x0, y0) and (x1, y1) that `keep` accepts.
  int count(float x0, float y0, float x1, float y1, std::function<bool(Px const &)> const &keep) const
  {
    return rig.countIn(rect(x0, y0, x1, y1), keep);
  }
  int countAll(std::function<bool(Px const &)> const &keep) const { return rig.countIn({0, 0, rig.win.width, rig.win.height}, keep); }
  CellGeom const &geom(char const *name) const { return ui->data.cache.cellGeom.at(ui->model.sheet->getCell(name)); }
  // A left click at a point of the sheet plane: a frame with the pointer there, one with the button
  // down, one with the pointer gone.
  void click(vec3 p)
  {
    vec2 at = ui->drawList.projectToScreen(p);
    auto &io = ImGui::GetIO();
    io.MousePos = ImVec2(at.x(), at.y());
    rig.frame(*ui);
    io.MouseDown[0] = true;
    rig.frame(*ui);
    io.MouseDown[0] = false;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    rig.frame(*ui);
  }
};

// A w x h JPEG of one colour.
std::string solidJpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char *buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row;
  for (int x = 0; x < w; x++) row.insert(row.end(), {r, g, b});
  while (c.next_scanline < c.image_height) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char *>(buf), size);
  jpeg_destroy_compress(&c);
  free(buf);
  return out;
}

TEST_F(CellFrame, ValueCellsShowNameFormulaAndCursorLineInsideTheirBlockOnly)
{
  struct Case {
    char const *formula;
  } cases[] = {{"1"}, {"[1, 2, 3]"}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.formula);
    open("#pos 0 0\na = " + std::string(c.formula) + "\n" + timing, vec3(2.0f, -0.6f, 0));
    auto used = shaders();
    EXPECT_TRUE(used.count("glowingText")) << "text and cursor line";
    EXPECT_FALSE(used.count("unshinySolid")) << "no highlight, no error box";
    EXPECT_TRUE(used.count("trace")) << "the sparkline";
    EXPECT_EQ(litSolidCommands(), 3) << "the three value ticks, no link";

    CellGeom const &g = geom("a");
    float fs = ui->data.view.fontSize;
    ASSERT_EQ(g.charPositions.size(), 4 + std::string(c.formula).size() + 1);
    float nameEnd = g.charPositions[1].x(), formulaX = g.charPositions[4].x(), textEnd = g.charPositions.back().x();
    EXPECT_GT(count(0, -0.02f, nameEnd, -0.02f - fs, nameBlue), 8) << "the name in its colour";
    EXPECT_EQ(count(formulaX, -0.02f, textEnd, -0.02f - fs, nameBlue), 0);
    EXPECT_GT(count(formulaX, -0.02f, textEnd, -0.02f - fs, formulaCream), 8) << "the formula in its colour";
    EXPECT_NEAR(g.textHeight, 1.35f * fs + 0.02f, 1e-4f);
    EXPECT_NEAR(g.textWidth, std::max(1.0f, g.charPositions[g.charPositions.size() - 2].x() + fs), 0.05f);

    // The cursor line: the middle step of the run across the 5-wide value area, below the text (in
    // the upper half: the value label in the series' tints lies below the centre line).
    int line = count(0.5f, -0.3f, 4.5f, -0.6f, cursorOrange);
    EXPECT_GT(line, 10);
    PixelRect mid = rect(2.2f, -0.3f, 2.8f, -0.6f);
    EXPECT_EQ(rig.countIn(mid, cursorOrange), line) << "all of it near x = 2.5";
    EXPECT_EQ(count(0.5f, 0.2f, 4.5f, -0.3f, cursorOrange), 0) << "not in the text line";

    // Nothing outside the cell: its text block and value area, the tick labels left of it.
    float width = ui->model.sheet->cellSize.at(ui->model.sheet->getCell("a")).x();
    int inside = rig.litIn(rect(-0.6f, 0.05f, std::max(textEnd, width) + 0.1f, -1.05f));
    EXPECT_EQ(rig.litAll(), inside);
    EXPECT_GT(inside, 40);
  }
}

TEST_F(CellFrame, AnErrorShowsItsRedBoxAndNoValueArea)
{
  open("#pos 0 0\nb = (1 +\n" + timing, vec3(1.8f, -0.6f, 0));
  unsigned b = ui->model.sheet->getCell("b");
  ASSERT_FALSE(ui->model.sheet->getCellError(b).text.empty());
  auto used = shaders();
  EXPECT_TRUE(used.count("unshinySolid")) << "the box behind the error";
  EXPECT_TRUE(used.count("glowingText"));
  float fs = ui->data.view.fontSize;
  // The box lies below the first text line; the error text and caret in red inside it.
  int inBox = count(-0.15f, -0.2f, 4.0f, -1.0f, errorRed);
  EXPECT_GT(inBox, 30);
  int inText = count(-0.15f, 0.05f, 4.0f, -0.2f, errorRed);
  EXPECT_EQ(countAll(errorRed), inBox + inText) << "no red anywhere else";
  EXPECT_EQ(countAll(cursorOrange), 0) << "a cell with an error has no value area";
  // The name still shows.
  CellGeom const &g = geom("b");
  EXPECT_GT(count(0, -0.02f, g.charPositions[1].x(), -0.02f - fs, nameBlue), 8);
}

TEST_F(CellFrame, AnIncludePageHasItsPlate)
{
  dir.write("lib.pk", "# Plenvik2\n#pos 0 -1\nk = 7\n");
  open("#pos 0 2\n#include lib.pk\n#pos 0 -4\nm = 1\n" + timing, vec3(2.0f, 1.5f, 0));
  ASSERT_EQ(ui->model.sheet->nPages, 2u);
  auto used = shaders();
  EXPECT_TRUE(used.count("unshinySolid")) << "the plate";
  // The plate at the page origin (0, 2) holds the page's name; the page's cell lies below it.
  vec3 O(ui->model.sheet->pageOrigin[1].x(), ui->model.sheet->pageOrigin[1].y(), 0);
  EXPECT_GT(count(O.x(), O.y() + 0.01f, O.x() + 1.0f, O.y() - 0.28f, plateSlate), 200);
  EXPECT_GT(count(O.x(), O.y(), O.x() + 1.0f, O.y() - 0.2f, [](Px const &p) { return p[2] > 200 && p[1] > 150 && p[0] < p[1]; }), 10)
    << "its name in (1, 0.8, 0.6)";
  EXPECT_EQ(count(O.x() - 0.5f, O.y() + 0.6f, O.x() + 5, O.y() + 0.1f, bright), 0) << "nothing above the plate";
  unsigned k = ui->model.sheet->getCell("k");
  auto const &kp = ui->model.sheet->cellPos.at(k);
  EXPECT_GT(count(kp.x(), kp.y() - 0.02f, kp.x() + 0.15f, kp.y() - 0.23f, nameBlue), 5) << "the included cell";
}

TEST_F(CellFrame, LinksShowOnlyWhenTheViewTiltsOrTheirCellIsHovered)
{
  std::string text = "#pos 0 0\na = 1\n#pos 0 -2\nc = a + 1\n" + timing;
  // Straight down, nothing hovered: no link (the only solids are the two cells' value ticks).
  open(text, vec3(2.0f, -1.0f, 0));
  EXPECT_EQ(litSolidCommands(), 6);
  EXPECT_EQ(rig.litIn(rect(0, -1.0f, 0.6f, -1.8f)), 0);

  // Tilted, links fade in.
  ui->data.view.renderElevation = 1.45f;
  rig.frame(*ui);
  EXPECT_GT(litSolidCommands(), 6);
  EXPECT_GT(rig.litIn(rect(0, -1.0f, 0.6f, -1.8f)), 10) << "the cable from a's name to the reference in c";
  rig.dump("tilted");
  ui->data.view.renderElevation = 1.5625f;
  rig.frame(*ui);
  EXPECT_EQ(rig.litIn(rect(0, -1.0f, 0.6f, -1.8f)), 0);

  // The pointer over c: its link to a is drawn, between the two text blocks.
  vec2 over = ui->drawList.projectToScreen(vec3(0.3f, -2.1f, 0));
  ImGui::GetIO().MousePos = ImVec2(over.x(), over.y());
  rig.frame(*ui);
  rig.frame(*ui);
  ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  EXPECT_TRUE(ui->data.view.pickItem.isCell(ui->model.sheet->getCell("c")));
  EXPECT_GT(litSolidCommands(), 6);
  EXPECT_GT(rig.litIn(rect(0, -1.0f, 0.6f, -1.8f)), 10) << "the cable from a's name to the reference in c";
}

TEST_F(CellFrame, TheEditedCellIsHighlightedWithItsCursorAndAClickMovesIt)
{
  open("#pos 0 0\na = 12\n" + timing, vec3(2.0f, -0.6f, 0), [](SheetUi &s) {
    s.data.view.editItem = PickItem{PICK_CELL, s.model.sheet->getCell("a")};
    s.data.view.selection.set(s.model.sheet->getCell("a"), true);
    s.data.view.editName = "a";
    s.data.view.uiMode = MODE_EDIT;
    s.data.view.editCursor = 0;
  });
  float fs = ui->data.view.fontSize;
  EXPECT_TRUE(shaders().count("unshinySolid")) << "the highlight";
  CellGeom const &g = geom("a");
  // The highlight lights the gaps between glyphs of the text block: the line below the glyphs.
  EXPECT_GT(rig.litIn(rect(0.05f, -0.24f, g.textWidth - 0.05f, -0.28f)), 20);
  // The text cursor: a bar at the start of the text, in (1, 1, 1).
  auto white = [](Px const &p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };
  EXPECT_GT(count(-0.015f, -0.02f, 0.015f, -0.02f - fs, white), 4);

  // A click past the end of the text puts the cursor at the end.
  vec3 past = vec3(g.charPositions.back().x() + 0.3f, -0.5f * fs, 0);
  click(past);
  EXPECT_EQ(ui->data.view.editCursor, 6u) << "a = 12 has 6 bytes";
}

// The inset window R lays the cell out at its own origin, left of where the sheet has it: a click
// on the sheet's text places the cursor by the sheet's layout alone.
TEST_F(CellFrame, AClickOnTheEditedCellPlacesTheCursorByTheSheetWhileAnInsetShowsIt)
{
  open("#pos 2 0\na = 12\n" + timing, vec3(2.0f, -0.6f, 0), [](SheetUi &s) {
    unsigned a = s.model.sheet->getCell("a");
    s.data.view.editItem = PickItem{PICK_CELL, a};
    s.data.view.selection.set(a, true);
    s.data.view.editName = "a";
    s.data.view.uiMode = MODE_EDIT;
    s.data.view.editCursor = 0;
    s.data.insets.at(0)->toggleCell(a);
  });
  ASSERT_TRUE(ui->data.insets.at(0)->open);
  float fs = ui->data.view.fontSize;
  CellGeom const &g = geom("a");
  ASSERT_EQ(g.charPositions.size(), 7u);
  // Between the '=' (byte 2) and its neighbours, on the text's line.
  vec3 onEquals = vec3(2, 0, 0) + vec3(g.charPositions[2].x() + 0.01f, -0.5f * fs, 0);
  ASSERT_LT(ui->drawList.projectToScreen(onEquals).x(), float(rig.win.width - 200)) << "the click lands clear of the inset window";
  click(onEquals);
  EXPECT_EQ(ui->data.view.editCursor, 2u);
}

TEST_F(CellFrame, AnExportHasNoHighlightTextCursorOrCursorLine)
{
  open("#pos 0 0\na = 12\n" + timing, vec3(2.0f, -0.6f, 0), [](SheetUi &s) {
    unsigned a = s.model.sheet->getCell("a");
    s.data.view.editItem = PickItem{PICK_CELL, a};
    s.data.view.editName = "a";
    s.data.view.selection.set(a, true);
  });
  unsigned a = ui->model.sheet->getCell("a");
  for (bool exportMode : {false, true}) {
    SCOPED_TRACE(exportMode ? "export" : "sheet view");
    auto before = ui->data.cache.cellGeom.at(a).charPositions;
    G8DrawList list(rig.win);
    list.viewport = ui->drawList.viewport;
    list.eyepos = ui->drawList.eyepos;
    list.lookat = ui->drawList.lookat;
    list.up = ui->drawList.up;
    list.fov = ui->drawList.fov;
    list.zNear = ui->drawList.zNear;
    list.zFar = ui->drawList.zFar;
    list.setProjView();
    SheetLayoutGlobal global = getLayoutGlobal(ui->data.view);
    // Placed elsewhere, as an export may place it: the sheet view's positions stay as they were.
    SheetLayoutCell layout = getLayoutCell(ui->data.view, global, a, vec3(0.5f, -0.5f, 0), vec2(5, 1), {.exportMode = exportMode});
    CellFrameLook const frame = cellFrameLook(ui->model, ui->data, ui->model.activeTrace.get(), global, list);
    CellLook const look = cellLook(frame, ui->model, ui->data, a);
    drawCell(look, list, layout);
    CellCanvas canvas{ui->win, ui->data.cache, ui->data.acts, list};
    drawCellData(ui->model, look, canvas, layout);
    rig.render(list);
    rig.dump(exportMode ? "export" : "plain");
    int line = countAll(cursorOrange);
    int highlight = rig.litIn(rect(0.55f, -0.74f, 1.3f, -0.78f));
    if (exportMode) {
      EXPECT_EQ(line, 0);
      EXPECT_EQ(highlight, 0);
      EXPECT_EQ(ui->data.cache.cellGeom.at(a).charPositions, before);
    }
    else {
      EXPECT_GT(line, 20);
      EXPECT_GT(highlight, 20);
    }
  }
}

TEST_F(CellFrame, DrawingValuesReserveTheirArea)
{
  open("#pos 0 0\ns = sphere([0, 0, 0], 1)\n" + timing, vec3(2.0f, -0.6f, 0));
  CellGeom const &g = geom("s");
  EXPECT_TRUE(ui->model.sheet->getCell("s") != 0xFFFFFFFFu && ui->model.sheet->getCellType(ui->model.sheet->getCell("s")).isDrawOp());
  EXPECT_GE(g.extentWidth, 5.0f);
  EXPECT_GE(g.extentHeight, g.textHeight + 5.0f);
  EXPECT_EQ(countAll(cursorOrange), 0) << "no cursor line for a drawing";
}

TEST_F(CellFrame, VideoFramesShowTheirPicturesAndBadOnesNothing)
{
  open("#pos 0 0\ncam = videoframe()\n" + timing, vec3(2.5f, -2.5f, 0), [](SheetUi &s) { s.data.view.zoomScale = 1.0f; });
  unsigned cam = ui->model.sheet->getCell("cam");
  ASSERT_TRUE(ui->model.sheet->getCellType(cam).isVideoFrame());
  Trace &trace = *ui->model.activeTrace;
  std::vector<BoxedRef> refs = trace.compiled->getCellRefs(cam);
  ASSERT_FALSE(refs.empty());
  ASSERT_TRUE(refs[0].type.isVideoFrame());
  CellGeom const &g0 = geom("cam");
  EXPECT_GE(g0.extentWidth, 5.0f) << "an empty frame still owns its area";
  EXPECT_FALSE(shaders().count("video"));

  // A JPEG frame twice as wide as high, its bytes in the blob cache.
  std::string jpeg = solidJpeg(32, 16, 250, 20, 20);
  BlobRef ref;
  ref.chunkId = 0x1234;
  ref.size = uint32_t(jpeg.size());
  stashBlob(ref, Blob(jpeg.data(), jpeg.size()));
  VideoFrame frame;
  frame.format = VideoFrameFormat::jpeg;
  frame.width = 32;
  frame.height = 16;
  frame.blob = ref;
  for (CellVals *v : trace.vals) memcpy(v->data() + refs[0].ofs, &frame, sizeof frame);
  rig.frame(*ui);
  rig.dump("video");
  EXPECT_TRUE(shaders().count("video"));
  // Scaled to fit 2.5 either side of the value area's centre: 5 wide, 2.5 high.
  float th = geom("cam").textHeight;
  vec3 c(2.5f, -2.375f - th, 0);
  auto red = [](Px const &p) { return p[2] > 200 && p[1] < 80 && p[0] < 80; };
  EXPECT_GT(count(c.x() - 2.4f, c.y() + 1.2f, c.x() + 2.4f, c.y() - 1.2f, red), 5000);
  EXPECT_EQ(count(c.x() + 2.6f, c.y() + 2, c.x() + 4, c.y() - 2, red), 0) << "right of the picture";
  EXPECT_EQ(count(c.x() - 2.4f, c.y() - 1.35f, c.x() + 2.4f, c.y() - 2.5f, red), 0) << "below it";

  // A frame whose value would lie past the end of the step's values draws nothing and reads nothing.
  CellVals *step = trace.getVal(ui->data.view.visCursIndex);
  ASSERT_NE(step, nullptr);
  uint64_t size = step->bufSize;
  step->bufSize = refs[0].ofs + 8;
  rig.frame(*ui);
  step->bufSize = size;
  EXPECT_FALSE(shaders().count("video"));

  // A frame whose bytes are nowhere (and that no robot can be asked for) draws nothing.
  frame.blob.chunkId = 0x5678;
  for (CellVals *v : trace.vals) memcpy(v->data() + refs[0].ofs, &frame, sizeof frame);
  rig.frame(*ui);
  EXPECT_FALSE(shaders().count("video"));
  EXPECT_GE(geom("cam").extentHeight, geom("cam").textHeight + 5.0f);
}

} // namespace
