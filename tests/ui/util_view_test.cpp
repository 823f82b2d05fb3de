// The views' small helpers: the Option modifier tests under both key behaviours, and the text line
// that formats numbers as standard error does.
#include <gtest/gtest.h>

#include <iostream>

#include <imgui.h>

#include "ui/util_view.h"

namespace {

struct Helpers : testing::Test {
  ImGuiContext *ctx = nullptr;
  void SetUp() override
  {
    ctx = ImGui::CreateContext();
    auto &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(100, 100);
    io.DeltaTime = 1.0f / 60.0f;
    io.Fonts->AddFontDefault();
    io.Fonts->Build();
  }
  void TearDown() override { ImGui::DestroyContext(ctx); }
};

TEST_F(Helpers, OptionIsAltOnMacAndSuperElsewhereAndNeverWithControl)
{
  struct Row {
    bool mac, ctrl, shift, alt, super;
    bool option, optionShift;
  } rows[] = {
    {false, false, false, false, true, true, false},  // Super alone
    {false, false, true, false, true, false, true},   // Super+Shift
    {false, false, false, true, false, false, false}, // Alt is Cmd here
    {false, true, false, false, true, false, false},  // Control spoils it
    {false, true, true, false, true, false, false},
    {false, false, false, true, true, false, false},  // with Cmd
    {true, false, false, true, false, true, false},   // Alt is Option on a Mac
    {true, false, true, true, false, false, true},
    {true, false, false, false, true, false, false},  // Super is Cmd there
    {true, true, false, true, false, false, false},
    {false, false, false, false, false, false, false},
  };
  auto &io = ImGui::GetIO();
  for (auto const &r : rows) {
    io.ConfigMacOSXBehaviors = r.mac;
    io.KeyCtrl = r.ctrl;
    io.KeyShift = r.shift;
    io.KeyAlt = r.alt;
    io.KeySuper = r.super;
    EXPECT_EQ(ImGui::IsModOption(), r.option) << r.mac << r.ctrl << r.shift << r.alt << r.super;
    EXPECT_EQ(ImGui::IsModOptionShift(), r.optionShift) << r.mac << r.ctrl << r.shift << r.alt << r.super;
  }
}

TEST_F(Helpers, TextLineTakesStandardErrorsNumberFormat)
{
  auto saved = std::cerr.precision(3);
  ImGui::NewFrame();
  {
    Textp t;
    t << 3.14159 << " " << 1234567.0;
    EXPECT_EQ(t.str(), "3.14 1.23e+06");
  }
  std::cerr.precision(6);
  {
    Textp t;
    t << 3.14159;
    EXPECT_EQ(t.str(), "3.14159");
  }
  ImGui::EndFrame();
  std::cerr.precision(saved);
}

} // namespace
