/*
 * Builds one table row per entry of actions.def and uses it for menu texts, key tests and running
 * commands. The header expands the same list into ActionId, so an id doubles as the index of its
 * row. Rows hold logical modifiers; chordText turns them into key names and heldChordMods derives
 * them from the held keys, and the two mappings must change together, or menus would show chords
 * that do not fire.
 */
#include "ui/actions.h"

#include <imgui.h>

#include "ui/sheet_ui.h"

namespace {

constexpr ActionRow rows[] = {
#define PK_ACTION(id_, label_, mods_, key_, repeat_, modes_, help_) \
  ActionRow{ActionId::id_, #id_, label_, uint32_t(mods_), int32_t(key_), repeat_, uint32_t(modes_), help_},
#include "ui/actions.def"
#undef PK_ACTION
};
// Keeps the lookup by id in actionRow within the table: one row per id, with ActionId::count as
// the number of rows.
static_assert(std::size(rows) == size_t(ActionId::count));

// The key's name as menus write it.
std::string keyName(int32_t key)
{
  // The three range tests rely on the key codes being consecutive: PkKey_F1 + 11 gives "F12".
  if (key >= PkKey_A && key <= PkKey_Z) return std::string(1, char('A' + (key - PkKey_A)));
  if (key >= PkKey_0 && key <= PkKey_9) return std::string(1, char('0' + (key - PkKey_0)));
  if (key >= PkKey_F1 && key <= PkKey_F24) return "F" + std::to_string(key - PkKey_F1 + 1);
  switch (key) {
    case PkKey_Tab: return "Tab";
    case PkKey_LeftArrow: return "Left";
    case PkKey_RightArrow: return "Right";
    case PkKey_UpArrow: return "Up";
    case PkKey_DownArrow: return "Down";
    case PkKey_PageUp: return "PageUp";
    case PkKey_PageDown: return "PageDown";
    case PkKey_Home: return "Home";
    case PkKey_End: return "End";
    case PkKey_Delete: return "Delete";
    case PkKey_Backspace: return "Backspace";
    case PkKey_Space: return "Space";
    case PkKey_Enter: return "Enter";
    case PkKey_Escape: return "Escape";
    case PkKey_Comma: return ",";
    case PkKey_Period: return ".";
    case PkKey_Minus: return "-";
    case PkKey_Equal: return "=";
    case PkKey_Slash: return "/";
    default: return "key " + std::to_string(key);
  }
}

} // namespace

std::span<ActionRow const> actionRows() { return rows; }

ActionRow const &actionRow(ActionId id) { return rows[size_t(id)]; }

std::string chordText(ActionRow const &row)
{
  // Texts can be made before a UI context exists; GetIO needs one, so the non-Mac names are used
  // then.
  bool mac = ImGui::GetCurrentContext() && ImGui::GetIO().ConfigMacOSXBehaviors;
  std::string s;
  if (row.mods & MOD_SHIFT) s += "Shift+";
  if (row.mods & MOD_CTRL) s += "Ctrl+";
  if (row.mods & MOD_OPTION) s += mac ? "Option+" : "Super+";
  if (row.mods & MOD_CMD) s += mac ? "Cmd+" : "Alt+";
  return s + keyName(row.key);
}

uint32_t heldChordMods()
{
  auto const &io = ImGui::GetIO();
  bool mac = io.ConfigMacOSXBehaviors;
  uint32_t m = 0;
  // ImGui swaps Cmd and Ctrl while ConfigMacOSXBehaviors is on, so there KeyCtrl means the Cmd key
  // and KeySuper the Ctrl key.
  if (mac ? io.KeyCtrl : io.KeyAlt) m |= MOD_CMD;
  if (mac ? io.KeySuper : io.KeyCtrl) m |= MOD_CTRL;
  if (mac ? io.KeyAlt : io.KeySuper) m |= MOD_OPTION;
  if (io.KeyShift) m |= MOD_SHIFT;
  return m;
}

bool chordPressed(ActionRow const &row, int32_t mode)
{
  if (!(row.modes & modeBit(mode))) return false;
  // The modifiers must match exactly: a row with MOD_CTRL (2) does not fire while Shift is held
  // too, since the held set is then 10.
  return heldChordMods() == row.mods && pkIsKeyPressed(row.key, row.repeat);
}

void runAction(SheetUi &ui, ActionId id)
{
  switch (id) {
    case ActionId::Save: ui.deferredSave(); break;
    case ActionId::Reload: ui.deferredReload(); break;
    case ActionId::Reparse: ui.deferredReparse(); break;
    case ActionId::FetchBlobs: ui.deferredFetchBlobs(); break;
    case ActionId::ToggleDebug: ui.view.toolWindows[TOOL_DEBUG] = !ui.view.toolWindows[TOOL_DEBUG]; break;
    case ActionId::Quit: ui.win.requestClose(); break;
    case ActionId::count: break;
  }
}
