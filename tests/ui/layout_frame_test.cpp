// What the pointer is over is found in the frame's own layout: a change the frames have not drawn
// yet is already where the hit test looks.
#include <functional>
#include <string>

#include "window_fixture.h"

namespace {

struct FrameLayout : WindowFixture {};

// Each change is made between two frames, as an action after the frame would; the very next frame,
// with the pointer over where the change put something, picks it.
TEST_F(FrameLayout, TheFrameAfterAChangePicksFromTheNewGeometry)
{
  using Where = std::pair<vec3, PickItem>;
  struct Case {
    char const *what;
    std::string text;
    vec3 look;
    // Where the pointer goes and what it must pick there once the sheet changed.
    std::function<Where(FrameLayout &)> where;
    std::function<void(FrameLayout &)> change;
  };
  Case const cases[] = {
    {"a cell moved with its dial", "#pos 0 0\nk = 0.5~1\n", vec3(2.5f, 0.5f, 0),
      [](FrameLayout &f) {
        unsigned p = f.sheet().cellParams.at(f.cell("k")).at(0);
        return Where{f.ui->data.cache.paramAnchors.at(p) + vec3(1.5f, 1.5f, 0), PickItem{PICK_DIAL, p}};
      },
      [](FrameLayout &f) {
        IndexSet<unsigned int> moved;
        moved.set(f.cell("k"), true);
        f.sheet().moveCellsUndoable(moved, Eigen::Vector2f(1.5f, 1.5f));
      }},
    {"a cell grown downwards", "#pos 0 0\ny = time\n", vec3(2.5f, -1.5f, 0),
      [](FrameLayout &f) { return Where{vec3(2.5f, -3.2f, 0), PickItem{PICK_CELL, f.cell("y")}}; },
      [](FrameLayout &f) { f.sheet().setCellSizeUndoable(f.cell("y"), Eigen::Vector2f(5, 4)); }},
    {"a formula grown to the right", "#pos 0 0\ny = 1\n", vec3(4.5f, -1.5f, 0),
      [](FrameLayout &f) { return Where{vec3(6.5f, -0.1f, 0), PickItem{PICK_CELL, f.cell("y")}}; },
      [](FrameLayout &f) {
        std::string longer = "1";
        for (int i = 0; i < 40; i++) longer += " + 1";
        f.sheet().setFormulaUndoable(f.cell("y"), longer);
      }},
  };
  for (auto const &k : cases) {
    SCOPED_TRACE(k.what);
    open(k.text, k.look);
    auto [at, want] = k.where(*this);
    in->pointAt(at);
    EXPECT_EQ(ui->data.view.pickItem, PickItem::none()) << "nothing there before";
    k.change(*this);
    in->pointAt(at);
    EXPECT_EQ(ui->data.view.pickItem, want) << "picked " << ui->data.view.pickItem.kind << " " << ui->data.view.pickItem.index;
    TearDown();
  }
}

// Typing changes the text after the frame's layout: the frame that draws the new text has its
// geometry and its dial where the new text puts them.
TEST_F(FrameLayout, TheFrameThatTypesDrawsFromTheTypedTextsGeometry)
{
  open("#pos 0 0\nk = 0.5~1\n", vec3(2.5f, -0.5f, 0));
  unsigned const k = cell("k");
  unsigned const p = sheet().cellParams.at(k).at(0);
  ui->data.view.selection.set(k, true);
  ui->data.view.editItem = PickItem{PICK_CELL, k};
  ui->data.view.editName = "k";
  ui->data.view.uiMode = MODE_EDIT;
  ui->data.view.editCursor = 4;
  in->frame();
  vec3 const dialBefore = ui->data.cache.paramAnchors.at(p);
  float const endBefore = ui->data.cache.cellGeom.at(k).charPositions.back().x();
  in->type("1+");
  ASSERT_EQ(sheet().cellFormula.at(k), "1+0.5~1");
  CellGeom const &g = ui->data.cache.cellGeom.at(k);
  EXPECT_EQ(g.charPositions.size(), std::string("k = 1+0.5~1").size() + 1);
  EXPECT_GT(g.charPositions.back().x(), endBefore + 0.1f);
  EXPECT_GT(ui->data.cache.paramAnchors.at(p).x(), dialBefore.x() + 0.1f) << "the dial follows its literal";
}

} // namespace
