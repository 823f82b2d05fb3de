// The Tour window: the keyframes listed, the current one marked.
#include "ui/win_tour.h"

#include <imgui.h>

#include "base/ui_log.h"
#include "ui/act_keyframes.h"

std::optional<size_t> drawKeyframesWindowContents(SheetUiKeyframes *keyframes)
{
  if (!keyframes) {
    Wred() << "No keyframe file";
    return std::nullopt;
  }
  auto &k = *keyframes;
  // The tiny negative size stretches the list over the remaining space. EndListBox() belongs only
  // to a successful begin, hence the early return.
  if (!ImGui::BeginListBox("##Keyframes", ImVec2(-FLT_MIN, -FLT_MIN))) return std::nullopt;
  std::optional<size_t> chosen;
  for (size_t i = 0; i < k.list.size(); i++) {
    ImGui::PushID(int(i));
    // Read before a click can change k.index, so a newly chosen row is marked from the next frame
    // on.
    bool current = i == k.index;
    if (ImGui::Selectable(k.list[i].label.empty() ? "(view)" : k.list[i].label.c_str(), current)) {
      k.index = i;
      chosen = i;
    }
    if (current && k.scrollToCurrent) {
      // Centres the row; clearing the flag then leaves the user free to scroll.
      ImGui::SetScrollHereY(0.5f);
      k.scrollToCurrent = false;
    }
    ImGui::PopID();
  }
  ImGui::EndListBox();
  return chosen;
}
