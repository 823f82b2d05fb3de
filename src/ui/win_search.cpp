// The search line: the text being searched for and how many cells it finds.
#include "ui/win_search.h"

#include <imgui.h>

#include "ui/ui_state.h"
#include "ui/util_view.h"

void drawSearchWindow(UiState const &view)
{
  if (view.uiMode != MODE_SEARCH) return;
  // The pivot (0, 1) places the window's bottom-left corner: in a display 800 high, the line ends
  // at y = 780 and grows upwards.
  ImGui::SetNextWindowPos(ImVec2(0, ImGui::GetIO().DisplaySize.y - 20), ImGuiCond_Always, ImVec2(0, 1));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMouseInputs |
    ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("Search", nullptr, flags)) {
    int n = int(view.searchMatches.size());
    // An empty search also has no matches, but is not coloured as an error.
    ImGui::PushStyleColor(ImGuiCol_Text, imcol(n == 0 && !view.searchText.empty() ? fgErrorCol : fgPlainCol));
    // The index is wrapped for display: index 7 with 5 matches shows "3 / 5".
    if (view.searchIndex >= 0 && n > 0)
      ImGui::Text("Search: %s (%d / %d matches)", view.searchText.c_str(), view.searchIndex % n + 1, n);
    else ImGui::Text("Search: %s (%d matches)", view.searchText.c_str(), n);
    ImGui::PopStyleColor();
  }
  // End() is due even when Begin() returned false.
  ImGui::End();
}
