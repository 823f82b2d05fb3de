// The Forks window: the forks made from the compiled sheet, each switched on or off.
#include "ui/win_forks.h"

#include <cstdint>
#include <string>

#include <imgui.h>

#include "compiler/compiled_sheet.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "ui/model_data.h"

// Shows one checkbox per fork, its state read from the rerun set each frame; a click only queues a
// SwitchFork act.
void drawForkWindowContents(SheetModel const &m, SheetData &d)
{
  ImGui::PushItemWidth(200);
  Sheet const *sheet = m.sheet.get();
  auto const cs = sheet ? sheet->compiled : nullptr;
  if (cs && m.rerunSet) {
    if (cs->forkOrder.empty()) ImGui::TextUnformatted("Add a fork by using fork in a formula");
    int n = 0;
    for (uint32_t f : cs->forkOrder) {
      n++;
      // The first nine carry a key mark and their number, later ones three spaces. The part after
      // ## is not displayed but keeps equal descriptions apart for ImGui.
      std::string label = (n <= 9 ? "\xe2\x8c\xa5" + std::to_string(n) + " " : std::string("   ")) + sheet->getForkDesc(f) + "##fork" +
        std::to_string(f);
      bool on = m.rerunSet->isForkEnabled(f);
      if (ImGui::Checkbox(label.c_str(), &on)) d.acts.push(SwitchFork{f, on}, ActPhase::Handler);
    }
  }
  ImGui::PopItemWidth();
}
