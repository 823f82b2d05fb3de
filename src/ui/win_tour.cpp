// The Tour window: the keyframes listed, the current one marked; choosing one glides to it.
#include <imgui.h>

#include "base/ui_log.h"
#include "ui/act_keyframes.h"
#include "ui/sheet_ui.h"

void SheetUi::drawKeyframesWindowContents()
{
  if (!doc.keyframes) {
    Wred() << "No keyframe file";
    return;
  }
  auto &k = *doc.keyframes;
  if (!ImGui::BeginListBox("##Keyframes", ImVec2(-FLT_MIN, -FLT_MIN))) return;
  for (size_t i = 0; i < k.list.size(); i++) {
    ImGui::PushID(int(i));
    bool current = i == k.index;
    if (ImGui::Selectable(k.list[i].label.empty() ? "(view)" : k.list[i].label.c_str(), current)) {
      k.index = i;
      k.advance(this, 0);
    }
    if (current && k.scrollToCurrent) {
      ImGui::SetScrollHereY(0.5f);
      k.scrollToCurrent = false;
    }
    ImGui::PopID();
  }
  ImGui::EndListBox();
}
