// The Pages window: the sheet's pages, each shown or hidden.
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

void SheetUi::drawPagesWindowContents()
{
  if (!doc.sheet) return;
  if (view.pageVisible.size() < doc.sheet->nPages) view.pageVisible.resize(doc.sheet->nPages, true);
  for (uint32_t i = 0; i < doc.sheet->nPages; i++) {
    bool on = view.pageVisible[i];
    std::string label = (i == 0 ? doc.sheet->pageFile[i] : includePageName(*doc.sheet, i)) + "##page" + std::to_string(i);
    if (ImGui::Checkbox(label.c_str(), &on)) view.pageVisible[i] = on;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Make cells from this page visible");
  }
}
