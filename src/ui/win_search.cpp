// The search line: the text being searched for and how many cells it finds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

#include <imgui.h>

#include "api/api.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sheet/sheet_undo.h"
#include "sim/trace.h"
#include "ui/sheet_ui.h"
#include "ui/util_view.h"

void SheetUi::drawSearchWindow()
{
  if (view.uiMode != MODE_SEARCH) return;
  ImGui::SetNextWindowPos(ImVec2(0, ImGui::GetIO().DisplaySize.y - 20), ImGuiCond_Always, ImVec2(0, 1));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMouseInputs |
    ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("Search", nullptr, flags)) {
    int n = int(view.searchMatches.size());
    ImGui::PushStyleColor(ImGuiCol_Text, imcol(n == 0 && !view.searchText.empty() ? fgErrorCol : fgPlainCol));
    if (view.searchIndex >= 0 && n > 0)
      ImGui::Text("Search: %s (%d / %d matches)", view.searchText.c_str(), view.searchIndex % n + 1, n);
    else ImGui::Text("Search: %s (%d matches)", view.searchText.c_str(), n);
    ImGui::PopStyleColor();
  }
  ImGui::End();
}
