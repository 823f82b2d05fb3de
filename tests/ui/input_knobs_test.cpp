// The button box as the sheet window reads it, through a box state of the test's own: knob 12 moves
// the cursor in the frame, a knob bound to a parameter turns it, stopping at zero, and a knob bound
// to a cell shows its label beside the cell and edits the records on show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/compiled_sheet.h"
#include "doc/param_suite.h"
#include "sheet/rerun_set.h"
#include "sim/trace.h"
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
  void SetUp() override { knobBox = box; }
};

TEST_F(BoxWindow, Knob12MovesTheCursorAndABoundKnobTurnsItsParameter)
{
  open("#pos 0 0\ndt = 0.01\n#pos 0 -1\ntick_count = 200\n#pos 0 -2\nk = 0.5~1\n#pos 0 -3\ny = k * time\n");
  ui->data.view.visCursIndex = 50;
  box->knobs[12] = 7;
  in->frame();
  EXPECT_EQ(ui->data.view.visCursIndex, 57);
  box->knobs[12] = 0;
  ASSERT_EQ(ui->data.input.knobBindings.size(), 12u);
  EXPECT_EQ(ui->data.input.knobLabels.size(), 12u);

  unsigned c = cell("k");
  ASSERT_EQ(sheet().cellParams[c].size(), 1u);
  unsigned p = sheet().cellParams[c][0];
  ui->data.input.knobBindings[3] = PickItem{PICK_DIAL, p};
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
  ASSERT_EQ(ui->data.input.knobBindings.size(), 12u);
  // Right of "k = 2" on its line: the label stands from 0.1 past the text's end, 0.2 tall.
  auto const &p = sheet().cellPos.at(cell("k"));
  in->frame();
  ASSERT_FALSE(ui->data.cache.cellGeom.at(cell("k")).charPositions.empty());
  float end = p.x() + ui->data.cache.cellGeom.at(cell("k")).charPositions.back().x();
  auto labelArea = [&] { return rig.litIn(UiFrameRig::rectOf(ui->drawList, vec3(end + 0.05f, p.y() + 0.02f, 0), vec3(end + 0.5f, p.y() - 0.25f, 0))); };
  in->frame();
  EXPECT_EQ(labelArea(), 0) << "no knob is bound";
  ui->data.input.knobBindings[5] = PickItem{PICK_CELL, cell("k")};
  in->frame();
  EXPECT_GT(labelArea(), 20) << "knob 5's label";
  if (HasFailure()) rig.dump("knob_label");
  EXPECT_EQ(getKnobNameByCell(ui->data.input, cell("k")), std::string(knobLabelTexts()[5]));
}

// A knob bound to an input cell edits the records on show: ten detents turned faster than the
// re-simulations come back all arrive, every frame in between has a trace to show, and the edits
// stay in one edited copy of the pure sheet's records.
TEST_F(BoxWindow, TenQuickDetentsOnACellKnobAllArriveAndEveryFrameHasATrace)
{
  open("#pos 0 0\ndt = 0.01\n#pos 0 -1\ntick_count = 200\n#pos 0 -2\npad = api.videogamepaddle()\n#pos 0 -3\npad.paddle = 0.5\n"
       "#pos 0 -4\ny = pad.paddle * 2\n");
  ASSERT_EQ(ui->data.input.knobBindings.size(), 12u);
  ui->data.view.visCursIndex = 20;
  // Knob 0 is the box's count 9.
  ui->data.input.knobBindings[0] = PickItem{PICK_CELL, cell("pad.paddle")};
  for (int i = 0; i < 10; i++) {
    box->knobs[9] = 1;
    in->frame();
    box->knobs[9] = 0;
    EXPECT_NE(ui->model.activeTrace, nullptr) << "the frame of detent " << i;
    in->frame();
    EXPECT_NE(ui->model.activeTrace, nullptr) << "the frame after detent " << i;
  }
  for (int i = 0; i < 5; i++) settle();
  ASSERT_NE(ui->model.activeTrace, nullptr);
  auto y = [&](int step) {
    std::vector<BoxedRef> refs = ui->model.activeTrace->compiled->getCellRefs(cell("y"));
    return refs.empty() ? -1.0f : ui->model.activeTrace->getVal_F(step, refs[0]);
  };
  // Each detent is 0.02 on a paddle below 1, from the cursor on.
  EXPECT_NEAR(y(20), 2 * 0.7f, 1e-5f);
  EXPECT_NEAR(y(199), 2 * 0.7f, 1e-5f);
  EXPECT_FLOAT_EQ(y(19), 1.0f) << "steps before the cursor are left as they were";
  std::vector<std::string> names;
  for (auto const &r : ui->model.rerunSet->reruns)
    if (r) names.push_back(r->traceName);
  EXPECT_EQ(names, (std::vector<std::string>{"", "#0"})) << "one edited copy";
  EXPECT_EQ(ui->model.rerunSet->selected->traceName, "#0");
}
