// Moving about the sheet view without a display: the wheel's zoom about the pointer, the free
// camera and its way back, clicks on selected cells, playing and jumping the time cursor, the guard
// on a lost view centre, and copying a cell's value into the kill buffer.
#include "window_fixture.h"

namespace {

struct Navigate : WindowFixture {};

TEST_F(Navigate, TheWheelZoomsAboutThePointer)
{
  open("#pos 0 0\nx = 1\n");
  vec3 p(4.0f, -2.5f, 0);
  in->pointAt(p);
  vec3 before = ui->data.view.hoverPoint;
  float zoom = ui->data.view.zoomScale;
  ImGui::GetIO().MouseWheel = 1;
  in->frame();
  in->frame();
  EXPECT_NEAR(ui->data.view.zoomScale, zoom * 0.75f, 1e-5f) << "a notch up: a quarter closer";
  EXPECT_NEAR((ui->data.view.hoverPoint - before).norm(), 0, 0.02f) << "the point under the pointer stays put";
  // Alt and the wheel orbit: the view tilts from straight down and no longer zooms.
  in->mods(MOD_CMD);
  ImGui::GetIO().MouseWheel = 2;
  in->frame();
  in->mods(0);
  EXPECT_NEAR(ui->data.view.renderElevation, 1.5625f - 0.2f, 1e-5f);
  EXPECT_NEAR(ui->data.view.zoomScale, zoom * 0.75f, 1e-5f);
}

TEST_F(Navigate, AltFFliesFreelyAndEscapeComesBack)
{
  open("#pos 0 0\nx = 1\n");
  vec3 eye = ui->drawList.eyepos;
  in->key(PkKey_F, MOD_CMD);
  EXPECT_EQ(ui->data.view.uiMode, MODE_FREE_CAMERA);
  EXPECT_TRUE(ui->data.view.toolWindows[TOOL_FORKS]) << "the same keystroke toggles the Forks window";
  EXPECT_EQ(ui->drawList.homeEyepos, eye) << "the fly controls' home is where the view was";
  in->key(PkKey_W, 0, 5);
  EXPECT_NE(ui->drawList.eyepos, eye);
  in->key(PkKey_Escape);
  EXPECT_EQ(ui->data.view.uiMode, MODE_NAVIGATE);
  in->frame();
  EXPECT_LT((ui->drawList.eyepos - eye).norm(), 1e-3f) << "navigating puts the camera back on the view state";
}

TEST_F(Navigate, APlainClickOnOneOfTwoSelectedCellsEndsEditingInsteadOfStartingIt)
{
  open("#pos 0 0\nx = 1\n#pos 0 -2\ny = 2\n");
  in->click(at("x"));
  in->click(at("y"), MOD_SHIFT);
  ASSERT_EQ(ui->data.view.selection.size(), 2u);
  in->click(at("x"));
  EXPECT_EQ(ui->data.view.uiMode, MODE_NAVIGATE);
  EXPECT_EQ(ui->data.view.selection.size(), 2u);
  // A click on empty space empties the selection; Escape does too.
  in->click(vec3(12, -8, 0));
  EXPECT_TRUE(ui->data.view.selection.empty());
  in->click(at("x"));
  in->key(PkKey_Escape);
  EXPECT_TRUE(ui->data.view.selection.empty());
}

TEST_F(Navigate, ArrowsPlayTheCursorAndShiftArrowsJumpToTheEnds)
{
  open("#pos 0 0\ndt = 0.01\ntick_count = 200\nx = time\n");
  ui->data.view.visCursIndex = 50;
  in->key(PkKey_RightArrow, 0, 10);
  int after = ui->data.view.visCursIndex;
  EXPECT_GT(after, 50) << "Right plays forward while held";
  EXPECT_EQ(ui->data.view.playbackRate, 0) << "and stops when let go";
  in->frame(3);
  EXPECT_EQ(ui->data.view.visCursIndex, after);
  in->key(PkKey_RightArrow, MOD_SHIFT);
  EXPECT_EQ(ui->data.view.visCursIndex, ui->data.view.visEnd - 1);
  in->key(PkKey_LeftArrow, MOD_SHIFT);
  EXPECT_EQ(ui->data.view.visCursIndex, 0);
  // Playing at the steady rate stops at the end of the visible steps.
  ui->data.view.visCursIndex = ui->data.view.visEnd - 2;
  ui->data.view.playbackRate = 1;
  for (int i = 0; i < 200 && ui->data.view.playbackRate != 0; i++) in->frame();
  EXPECT_EQ(ui->data.view.playbackRate, 0);
  EXPECT_EQ(ui->data.view.visCursIndex, ui->data.view.visEnd - 1) << "clamped by the layout";
}

TEST_F(Navigate, ALostViewCentreIsSetBackToZero)
{
  open("#pos 0 0\nx = 1\n");
  ui->data.view.cursorPos = vec3(2e8f, 0, 0);
  in->frame();
  EXPECT_EQ(ui->data.view.cursorPos, vec3(0, 0, 0));
}

TEST_F(Navigate, CopyValuePutsTheCellsValueWhereCtrlYFindsIt)
{
  open("#pos 0 0\nx = 2.5\n#pos 0 -2\ny = 1\n");
  in->pointAt(at("x"));
  ui->runAction(ActionId::CopyValue);
  EXPECT_EQ(ui->data.view.clipboardText, "2.5");
  EXPECT_TRUE(logged("Clipboard <- 2.5")) << testing::PrintToString(logLines());
  in->click(at("y"));
  in->click(at("y"));
  in->key(PkKey_E, MOD_CTRL);
  in->type(" + ");
  in->key(PkKey_Y, MOD_CTRL);
  EXPECT_EQ(sheet().cellFormula[cell("y")], "1 + 2.5");
}

} // namespace
