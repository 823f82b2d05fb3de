// The Help window: the command rows with their chords and help texts.
#include "ui/win_help.h"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "ui/input_editor.h"
#include "ui/input_keys.h"

// Prints a few fixed hints, then a scrolling table built from the same rows that define the
// commands and the cell editor's keys.
void drawHelpWindowContents()
{
  ImGui::TextUnformatted("Scroll up/down to zoom around cursor.");
  ImGui::TextUnformatted("Left/right arrows to scrub time. Or shift-2-finger-drag");
  ImGui::TextUnformatted("Hover over a blue knob and shift-2-finger-drag to modify parameters");
  ImGui::TextUnformatted("Click to select a formula. Click again to edit (Emacs keybindings)");
  ImGui::TextUnformatted("Right click for menu");
  ImGui::Separator();
  // Every row's chord, label and help; then the cell editor's keys.
  ImVec2 const V = ImGui::GetMainViewport()->Size;
  float const rowH = ImGui::GetTextLineHeightWithSpacing();
  size_t const n = actionRows().size() + editorKeys().size();
  // Half the viewport's width within 400 to 900, and as high as all rows plus the header, up to
  // 40% of the viewport but no less than six rows for that limit. For a 1600x1000 viewport, 20
  // pixel rows and n = 60: 800 wide and min(1220, 400) = 400 high.
  ImVec2 const size(std::clamp(0.5f * V.x, 400.0f, 900.0f), std::min(float(n + 1) * rowH, std::max(0.4f * V.y, 6 * rowH)));
  auto flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit;
  // EndTable may only follow a BeginTable that returned true.
  if (!ImGui::BeginTable("keys", 3, flags, size)) return;
  // Keeps the header row in sight while the rest scrolls.
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("Keys");
  ImGui::TableSetupColumn("Command");
  ImGui::TableSetupColumn("What it does", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableHeadersRow();
  auto line = [](std::string const &keys, char const *label, char const *help) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(keys.empty() ? "(menu)" : keys.c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(label);
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(help);
  };
  for (ActionRow const &row : actionRows()) line(chordText(row), row.label, row.help);
  for (EditorKey const &k : editorKeys()) {
    // chordText takes an ActionRow, so an otherwise zeroed one carries the editor key's chord.
    ActionRow key{};
    key.mods = k.mods;
    key.key = k.key;
    line(chordText(key), "Editing a cell", k.help);
  }
  ImGui::EndTable();
}
