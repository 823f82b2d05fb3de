// The frames of the Load Sheet, Save As and Tour windows.
#include "ui/win_files.h"

#include <imgui.h>

#include "ui/model_data.h"
#include "ui/win_load.h"
#include "ui/win_save_as.h"
#include "ui/win_tour.h"

// Draws whichever of the three file windows are open and gathers the user's requests into a fresh
// FileWindowsAsk for the caller to carry out. Load Sheet and Tour are open while their toolWindows
// flag is set, Save As while d.saveAsPath is set.
FileWindowsAsk drawFileWindows(SheetModel const &m, SheetData &d)
{
  UiState &view = d.view;
  FileWindowsAsk ask;
  auto &io = ImGui::GetIO();
  if (view.toolWindows[TOOL_LOAD_SHEET]) {
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(640, 400), ImGuiCond_Appearing);
    if (ImGui::Begin(toolWindowTitles[TOOL_LOAD_SHEET], &view.toolWindows[TOOL_LOAD_SHEET], ImGuiWindowFlags_NoCollapse))
      ask.load = drawLoadWindowContents(m.sheet.get(), view);
    // ImGui wants End after every Begin, even one that returned false.
    ImGui::End();
  }
  if (d.saveAsPath) {
    // Save As has no flag of its own, so a local one catches the close button and is turned into a
    // cleared path below.
    bool open = true;
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(800, 300), ImGuiCond_Appearing);
    if (ImGui::Begin("Save As", &open, ImGuiWindowFlags_NoCollapse)) ask.saveAs = drawSaveAsWindowContents(m, d);
    ImGui::End();
    if (!open) d.saveAsPath = nullptr;
  }
  if (view.toolWindows[TOOL_TOUR]) {
    ImGui::SetNextWindowSize(ImVec2(240, 300), ImGuiCond_FirstUseEver);
    if (ImGui::Begin(toolWindowTitles[TOOL_TOUR], &view.toolWindows[TOOL_TOUR]))
      ask.keyframe = drawKeyframesWindowContents(d.keyframes.get()).has_value();
    ImGui::End();
  }
  return ask;
}
