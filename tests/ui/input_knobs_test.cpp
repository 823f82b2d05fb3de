// The button box as the sheet window reads it, through a box state of the test's own: knob 12 moves
// the cursor in the frame, a knob bound to a parameter turns it, stopping at zero, and a knob bound
// to a cell shows its label beside the cell.
#include <gtest/gtest.h>

#include "doc/param_suite.h"
#include "ui/act_param.h"
#include "ui/input_knobs.h"
#include "window_fixture.h"

namespace {

struct TestBox : JoyboxState {
  TestBox()
  {
    type = 1;
    buttons.assign(41, -1.0f);
    knobs.assign(13, 0);
    wheels.assign(6, 0);
  }
  bool ready() const override { return true; }
};

struct BoxWindow : WindowFixture {
  std::shared_ptr<TestBox> box = std::make_shared<TestBox>();
  void SetUp() override { JoyboxState::primary = box; }
  void TearDown() override
  {
    JoyboxState::primary = nullptr;
    WindowFixture::TearDown();
  }
};

TEST_F(BoxWindow, Knob12MovesTheCursorAndABoundKnobTurnsItsParameter)
{
  open("#pos 0 0\ndt = 0.01\n#pos 0 -1\ntick_count = 200\n#pos 0 -2\nk = 0.5~1\n#pos 0 -3\ny = k * time\n");
  ui->view.visCursIndex = 50;
  box->knobs[12] = 7;
  in->frame();
  EXPECT_EQ(ui->view.visCursIndex, 57);
  box->knobs[12] = 0;
  ASSERT_EQ(ui->input.knobBindings.size(), 12u);
  EXPECT_EQ(ui->input.knobLabels.size(), 12u);

  unsigned c = cell("k");
  ASSERT_EQ(sheet().cellParams[c].size(), 1u);
  unsigned p = sheet().cellParams[c][0];
  ui->input.knobBindings[3] = PickItem{PICK_DIAL, p};
  // Box count 0 is knob 3: -10 detents of range 1 take 0.5 to 0.3; -30 more would cross zero.
  box->knobs[0] = -10;
  in->frame();
  EXPECT_FLOAT_EQ(sheet().paramValues->valueByParam(p)(0, 0), 0.3f);
  box->knobs[0] = -30;
  in->frame();
  EXPECT_EQ(sheet().paramValues->valueByParam(p)(0, 0), 0.0f);
  box->knobs[0] = 0;
  EXPECT_NE(sheet().cellFormula[c].find("0~1"), std::string::npos) << sheet().cellFormula[c];
  EXPECT_EQ(sheet().cellFormula[c].find("0.5"), std::string::npos) << "the literal follows the value";
}

} // namespace

TEST_F(BoxWindow, AKnobBoundToACellShowsItsLabelRightOfTheText)
{
  open("#pos 0 0\ndt = 0.01\n#pos 0 -1\ntick_count = 20\n#pos 0 -3\nk = 2\n");
  ASSERT_EQ(ui->input.knobBindings.size(), 12u);
  // Right of "k = 2" on its line: the label stands from 0.1 past the text's end, 0.2 tall.
  auto const &p = sheet().cellPos.at(cell("k"));
  in->frame();
  ASSERT_FALSE(ui->cache.cellGeom.at(cell("k")).charPositions.empty());
  float end = p.x() + ui->cache.cellGeom.at(cell("k")).charPositions.back().x();
  auto labelArea = [&] { return rig.litIn(UiFrameRig::rectOf(ui->drawList, vec3(end + 0.05f, p.y() + 0.02f, 0), vec3(end + 0.5f, p.y() - 0.25f, 0))); };
  in->frame();
  EXPECT_EQ(labelArea(), 0) << "no knob is bound";
  ui->input.knobBindings[5] = PickItem{PICK_CELL, cell("k")};
  in->frame();
  EXPECT_GT(labelArea(), 20) << "knob 5's label";
  if (HasFailure()) rig.dump("knob_label");
  EXPECT_EQ(getKnobNameByCell(ui->input, cell("k")), std::string(knobLabelTexts()[5]));
}
