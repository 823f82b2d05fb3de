// The Forks window: the forks made from the compiled sheet, each switched on or off.
#include "ui/win_forks.h"

#include <cstdint>
#include <string>

#include <imgui.h>

#include "compiler/compiled_sheet.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"

void drawForkWindowContents(Sheet const *sheet, RerunSet *rerunSet)
{
  ImGui::PushItemWidth(200);
  auto const cs = sheet ? sheet->compiled : nullptr;
  if (cs && rerunSet) {
    if (cs->forkOrder.empty()) ImGui::TextUnformatted("Add a fork by using fork in a formula");
    int n = 0;
    for (uint32_t f : cs->forkOrder) {
      n++;
      std::string label = (n <= 9 ? "\xe2\x8c\xa5" + std::to_string(n) + " " : std::string("   ")) + sheet->getForkDesc(f) + "##fork" +
        std::to_string(f);
      bool on = rerunSet->isForkEnabled(f);
      if (ImGui::Checkbox(label.c_str(), &on)) rerunSet->setForkEnabled(f, on);
    }
  }
  ImGui::PopItemWidth();
}
