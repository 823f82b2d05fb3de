// The Forks window: the forks made from the compiled sheet, each switched on or off.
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

void SheetUi::drawForkWindowContents()
{
  ImGui::PushItemWidth(200);
  auto const cs = doc.sheet ? doc.sheet->compiled : nullptr;
  if (cs && doc.rerunSet) {
    if (cs->forkOrder.empty()) ImGui::TextUnformatted("Add a fork by using fork in a formula");
    int n = 0;
    for (uint32_t f : cs->forkOrder) {
      n++;
      std::string label = (n <= 9 ? "\xe2\x8c\xa5" + std::to_string(n) + " " : std::string("   ")) + doc.sheet->getForkDesc(f) + "##fork" +
        std::to_string(f);
      bool on = doc.rerunSet->isForkEnabled(f);
      if (ImGui::Checkbox(label.c_str(), &on)) doc.rerunSet->setForkEnabled(f, on);
    }
  }
  ImGui::PopItemWidth();
}
