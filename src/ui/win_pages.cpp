// The Pages window: the sheet's pages, each shown or hidden.
#include "ui/win_pages.h"

#include <cstdint>
#include <string>

#include <imgui.h>

#include "sheet/sheet.h"
#include "ui/view_links.h"

// Shows a checkbox per page and writes clicks to pageVisible, which grows to the page count with
// new pages visible.
void drawPagesWindowContents(Sheet const *sheet, std::vector<bool> &pageVisible)
{
  if (!sheet) return;
  if (pageVisible.size() < sheet->nPages) pageVisible.resize(sheet->nPages, true);
  for (uint32_t i = 0; i < sheet->nPages; i++) {
    // A vector<bool> element has no address to give ImGui, so a copy is edited and stored back.
    bool on = pageVisible[i];
    std::string label = (i == 0 ? sheet->pageFile[i] : includePageName(*sheet, i)) + "##page" + std::to_string(i);
    if (ImGui::Checkbox(label.c_str(), &on)) pageVisible[i] = on;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Make cells from this page visible");
  }
}
