// Tuning in the sheet window without a display: the shared scenarios of a parameter turned by Shift
// and the horizontal wheel over its dial and of the range keys held a hundred times each way, with
// the window's state checked at their stages (picked dial, values, re-simulated trace); the tool
// windows opened and closed by their keys, the "Seeds" field's limits, the undo-log listing, and a
// particle search's best point applied from its menu in one undo step.
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "base/repr.h"
#include "compiler/compiled_sheet.h"
#include "search/particle_search.h"
#include "ui/act_param.h"
#include "ui/view_search.h"
#include "ui/win_api.h"
#include "ui/win_insets.h"
#include "ui/win_undo.h"
#include "ui/win_view.h"
#include "in_process_rig.h"
#include "support/window_scenarios.h"
#include "window_fixture.h"

namespace {

struct Tuning : WindowFixture {
  InProcessRig driver{*this};

  void TearDown() override
  {
    driver.checkStagesReached();
    WindowFixture::TearDown();
  }
  // The parameter of cell `name` (its first).
  unsigned param(std::string const &name) const { return sheet().cellParams.at(cell(name)).at(0); }
  float value(unsigned p) const { return sheet().params.valueByParam(p)(0, 0); }
  // Points at the parameter's dial, as the sheet drew it last frame.
  void overDial(unsigned p)
  {
    in->pointAt(ui->data.cache.paramAnchors.at(p));
    in->frame();
    ASSERT_EQ(ui->data.view.pickItem, (PickItem{PICK_DIAL, p})) << "the pointer is not over the dial";
  }
  // One frame of the horizontal wheel with these modifiers.
  void wheelH(float H, uint32_t mods)
  {
    in->mods(mods);
    ImGui::GetIO().MouseWheelH = H;
    in->frame();
    ImGui::GetIO().MouseWheelH = 0;
    in->mods(0);
    in->frame();
  }
  // The sum of a cell's values over the trace on show.
  double traceSum(std::string const &name) const
  {
    double s = 0;
    auto refs = sheet().refsByCell(cell(name));
    for (int i = 0; i < ui->model.activeTrace->size(); i++) s += ui->model.activeTrace->getVal_F(i, refs.at(0));
    return s;
  }
  // True when ImGui drew a window of that title in the last frame.
  static bool windowShown(char const *title)
  {
    ImGuiWindow *w = ImGui::FindWindowByName(title);
    return w && w->WasActive;
  }
};

// The shared scenarios, with what only the window's own state shows at their stages.

TEST_F(Tuning, ShiftAndTheHorizontalWheelTurnADialAndOneUndoRestoresIt)
{
  unsigned p = 0;
  double before = 0;
  driver.at("over the dial", [&] {
    p = param("k");
    before = traceSum("y2");
    ASSERT_EQ(ui->data.view.pickItem, (PickItem{PICK_DIAL, p})) << "the pointer is not over the dial";
  });
  driver.at("turned", [&] {
    EXPECT_NEAR(value(p), 0.46f, 1e-6f);
    EXPECT_EQ(sheet().cellFormula[cell("k")], "0.46~1");
  });
  driver.at("turned back", [&] {
    EXPECT_NEAR(value(p), 0.48f, 1e-6f);
    for (int i = 0; i < 50 && std::abs(traceSum("y2") - before * 0.96) > 1e-3; i++) settle();
    EXPECT_NEAR(traceSum("y2"), before * 0.96, 1e-3) << "the run was not simulated again with the new value";
  });
  driver.at("undone", [&] {
    EXPECT_FLOAT_EQ(value(p), 0.5f);
    // The literal keeps the width it had: the value reads back as 0.5.
    EXPECT_EQ(sheet().cellFormula[cell("k")], "0.50~1");
  });
  scenario::shiftWheelTurnsADial(driver);
  if (HasFatalFailure()) return;

  // Without Shift the wheel over the dial scrubs nothing and changes no parameter.
  overDial(p);
  wheelH(2, 0);
  EXPECT_FLOAT_EQ(value(p), 0.5f);
}

TEST_F(Tuning, HeldRangeKeysStopAtTheLimitsAndTheWindowKeepsDrawing)
{
  unsigned p = 0;
  driver.at("over the dial", [&] {
    p = param("k");
    ASSERT_EQ(ui->data.view.pickItem, (PickItem{PICK_DIAL, p})) << "the pointer is not over the dial";
  });
  driver.at("widest", [&] {
    EXPECT_EQ(sheet().paramRange[p], maxParamRange);
    EXPECT_EQ(sheet().cellFormula[cell("k")], "0.5~1e+06");
  });
  driver.at("narrowest", [&] {
    EXPECT_EQ(sheet().paramRange[p], minParamRange);
    EXPECT_EQ(sheet().cellFormula[cell("k")], "0.5~1e-06");
  });
  scenario::rangeStepsStopAtTheLimits(driver);
  if (HasFatalFailure()) return;

  // The sheet still compiles and simulates: a frame arrives and the value is intact.
  settle();
  EXPECT_TRUE(sheet().getCellError(cell("k")).text.empty());
  EXPECT_FLOAT_EQ(value(p), 0.5f);
  // The hotkeys over the dial: quantise and zero.
  overDial(p);
  sheet().setParamValue(p, Eigen::MatrixXf::Constant(1, 1, 0.123f));
  for (int i = 0; i < 18; i++) in->key(PkKey_Period, MOD_SHIFT);
  ASSERT_FLOAT_EQ(sheet().paramRange[p], 1);
  in->key(PkKey_8);
  EXPECT_FLOAT_EQ(value(p), 0.125f);
  in->key(PkKey_0);
  EXPECT_FLOAT_EQ(value(p), 0);
  in->key(PkKey_1);
  EXPECT_FLOAT_EQ(value(p), 1);
}

// Only in-process: the window's own state.

TEST_F(Tuning, ToolWindowsOpenAndCloseByTheirKeys)
{
  open("#pos 0 0\ndt = 0.01\ntick_count = 20\nx = 1\n");
  struct Case {
    int32_t key;
    uint32_t mods;
    char const *title;
  } const cases[] = {{PkKey_U, MOD_CMD, "Undo Log"}, {PkKey_R, MOD_CTRL, "View"}, {PkKey_D, MOD_SHIFT | MOD_CMD, "Debug"},
    {PkKey_H, MOD_SHIFT | MOD_CMD, "Help"}, {PkKey_T, MOD_CMD, "Forks"}, {PkKey_E, MOD_CMD, "Pages"}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_FALSE(windowShown(c.title));
    in->key(c.key, c.mods);
    in->frame();
    EXPECT_TRUE(windowShown(c.title));
    in->key(c.key, c.mods);
    in->frame();
    EXPECT_FALSE(windowShown(c.title));
  }
}

TEST(ToolWindows, SeedsOutsideOneToAThousandKeepTheLastValidCount)
{
  EXPECT_EQ(seedsFieldValue(3, 1), 3);
  EXPECT_EQ(seedsFieldValue(1000, 1), 1000);
  EXPECT_EQ(seedsFieldValue(0, 7), 7);
  EXPECT_EQ(seedsFieldValue(-5, 7), 7);
  EXPECT_EQ(seedsFieldValue(1001, 7), 7);
  EXPECT_STREQ(apiDirectionLabel(ApiDirection(4)), "?");
  EXPECT_STREQ(apiDirectionLabel(ApiDirection::section), "?");
  EXPECT_STREQ(apiDirectionLabel(ApiDirection(2)), "<");
  // Twelve records: 11 down to 2.
  auto lines = undoLogLines(12, 10);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines.front(), 11u);
  EXPECT_EQ(lines.back(), 2u);
}

// Finds the menu item of the open context popup by its label and clicks it.
bool clickPopupItem(UiInput &in, std::string const &label)
{
  ImGuiContext &g = *GImGui;
  if (g.OpenPopupStack.empty() || !g.OpenPopupStack.back().Window) return false;
  ImGuiWindow *w = g.OpenPopupStack.back().Window;
  ImGuiID id = w->GetID(label.c_str());
  auto &io = ImGui::GetIO();
  for (float y = w->Pos.y + 2; y < w->Pos.y + w->Size.y; y += 3) {
    io.MousePos = ImVec2(w->Pos.x + 20, y);
    in.frame();
    if (g.HoveredIdPreviousFrame == id || g.HoveredId == id) {
      io.MouseDown[0] = true;
      in.frame();
      io.MouseDown[0] = false;
      in.frame();
      return true;
    }
  }
  return false;
}

TEST_F(Tuning, SetParamsWritesTheSearchsBestPointInOneUndoStep)
{
  open("#pos 0 0\ndt = 0.01\ntick_count = 3\n#pos 0 -2\na = 0.5~1\n#pos 0 -3\nb = -0.5~1\n"
       "#pos 0 -4\ncost = (a - 0.3) * (a - 0.3) + (b + 0.1) * (b + 0.1)\n#pos 0 -5\ns = minimize.particle(cost, a, b)\n",
    vec3(2.5f, -6, 0));
  unsigned pa = param("a"), pb = param("b");
  auto &reg = ParticleSearchState::registry();
  std::shared_ptr<ParticleSearchState> st;
  {
    std::lock_guard lk(reg.stateCacheMutex);
    for (auto &[k, state] : reg.stateCacheBySpec)
      if (state && state->compiledSheet == sheet().compiled) st = state;
  }
  ASSERT_TRUE(st) << "the view did not look its search up";
  st->start();
  for (int i = 0; i < 400 && st->generationCount < 8; i++) settle();
  st->stop();
  for (int i = 0; i < 100 && st->generationsInFlight > 0; i++) settle();
  auto gen = st->currentGeneration();
  ASSERT_TRUE(gen && !gen->empty() && gen->front().evaluated) << "no generation finished";
  auto best = gen->front();
  float wantA = getParamValue(st->spec.params[0], sheet(), best.tweaks[0])(0, 0);
  float wantB = getParamValue(st->spec.params[1], sheet(), best.tweaks[1])(0, 0);
  // The context menu over the search's cell, then its item.
  vec3 over = at("s");
  in->pointAt(over);
  ASSERT_EQ(ui->data.view.pickItem, (PickItem{PICK_CELL, cell("s")}));
  in->click(over, 0, 1);
  ASSERT_FALSE(GImGui->OpenPopupStack.empty()) << "no context menu";
  size_t undoBefore = sheet().undoPos;
  ASSERT_TRUE(clickPopupItem(*in, "Set Params (score " + repr_0_3g(best.score) + ")")) << "no Set Params item";
  EXPECT_FLOAT_EQ(value(pa), wantA);
  EXPECT_FLOAT_EQ(value(pb), wantB);
  EXPECT_EQ(sheet().undoPos, undoBefore + 1);
  EXPECT_FALSE(st->running.load());
  EXPECT_EQ(sheet().cellFormula[cell("a")], repr_0_3g(wantA) + "~1");
  in->away();
  in->key(PkKey_Z, MOD_CMD);
  EXPECT_FLOAT_EQ(value(pa), 0.5f);
  EXPECT_FLOAT_EQ(value(pb), -0.5f);
}

TEST_F(Tuning, AResultFromAChangedSheetIsRefusedAndSaysSo)
{
  open("#pos 0 0\ndt = 0.01\ntick_count = 3\n#pos 0 -2\na = 0.5~1\n", vec3(2.5f, -2, 0));
  unsigned pa = param("a");
  ParamWriteRequest w{{pa}, {Eigen::MatrixXf::Constant(1, 1, 0.9f)}, &sheet(), sheet().params.hashOverall(), sheet().compiled->epoch,
    "Set Params", {}};
  // The parameters moved since the search started: nothing written, a red line.
  sheet().setParamValue(pa, Eigen::MatrixXf::Constant(1, 1, 0.7f));
  windowLineq.clear();
  EXPECT_FALSE(applyParamWrite(sheet(), w));
  EXPECT_FLOAT_EQ(value(pa), 0.7f);
  EXPECT_TRUE(logged("Set Params: the sheet changed since the search started; no parameter was written"));
  // From the sheet as it is now it is written.
  w.paramHash = sheet().params.hashOverall();
  EXPECT_TRUE(applyParamWrite(sheet(), w));
  EXPECT_FLOAT_EQ(value(pa), 0.9f);
  // A request naming another sheet is refused too.
  Sheet other;
  w.paramHash = other.params.hashOverall();
  EXPECT_FALSE(applyParamWrite(other, w));
}

} // namespace

namespace {

TEST_F(Tuning, AnInsetWindowShowsItsCellAtTheRightEdge)
{
  open("#pos 0 0\ndt = 0.01\ntick_count = 20\n#pos 0 -3\ny = sin(time * 10)\n", vec3(-20, 20, 0));
  PixelRect strip{rig.win.width - 160, 0, rig.win.width, rig.win.height};
  in->frame();
  int before = rig.litIn(strip);
  ui->data.insets[0]->toggleCell(cell("y"));
  ASSERT_TRUE(ui->data.insets[0]->open);
  in->frame(2);
  EXPECT_GT(rig.litIn(strip), before + 200) << "the inset R drew nothing";
  rig.dump("inset");
}

} // namespace
