// The rows of actions.def as a table, their chords as the menus write them, and the one reading of
// the held modifiers. Apart from the commands (act_commands.cpp), so that a window without a SheetUi can
// read the rows.
#include "ui/input_keys.h"

#include <imgui.h>

namespace {

// One argument, repeat_, fills two fields: 1 sets the repeat flag, HELD the one after it, and
// other values neither.
#define PK_ROW(id_, label_, mods_, key_, repeat_, modes_, help_, global_)                                        \
  ActionRow{ActionId::id_, #id_, label_, uint32_t(mods_), int32_t(key_), int(repeat_) == 1, int(repeat_) == HELD, \
    uint32_t(modes_), help_, global_},
constexpr ActionRow rows[] = {
#define PK_ACTION(...) PK_ROW(__VA_ARGS__, true)
#define PK_KEY(...) PK_ROW(__VA_ARGS__, false)
#include "ui/actions.def"
};
#undef PK_ROW
// Compares only the counts. actionRow() uses the id as an index, so the rows must also stand in
// the order of ActionId.
static_assert(std::size(rows) == size_t(ActionId::count));

// The same list read again with other macros, now for its menu lines. An entry made by
// PK_MENU_PART has no action and carries ActionId::count, which is one past the last row and must
// not go to actionRow().
constexpr MenuEntry menus[] = {
#define PK_MENU(menu_, id_, shown_) MenuEntry{MenuId::menu_, ActionId::id_, MenuPart::None, shown_, false},
#define PK_MENU_CHECK(menu_, id_, shown_) MenuEntry{MenuId::menu_, ActionId::id_, MenuPart::None, shown_, true},
#define PK_MENU_PART(menu_, part_, shown_) MenuEntry{MenuId::menu_, ActionId::count, MenuPart::part_, shown_, false},
#define PK_MENU_SUB(menu_, id_, part_, shown_) MenuEntry{MenuId::menu_, ActionId::id_, MenuPart::part_, shown_, false},
#include "ui/actions.def"
};

// The key's name as menus write it.
std::string keyName(int32_t key)
{
  // Relies on the letter keys having consecutive values, as the digits and function keys below do.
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
    case PkKey_LeftBracket: return "[";
    case PkKey_RightBracket: return "]";
    case PkKey_Backslash: return "\\";
    default: return "key " + std::to_string(key);
  }
}

// The character Shift and a punctuation key type (US layout), which menus write in place of the
// chord: Shift+. is ">"; 0 for other keys.
char shiftedPunctuation(int32_t key)
{
  switch (key) {
    case PkKey_Comma: return '<';
    case PkKey_Period: return '>';
    case PkKey_Minus: return '_';
    case PkKey_Equal: return '+';
    case PkKey_Slash: return '?';
    case PkKey_LeftBracket: return '{';
    case PkKey_RightBracket: return '}';
    case PkKey_Backslash: return '|';
    default: return 0;
  }
}

} // namespace

std::span<ActionRow const> actionRows() { return rows; }

// Keeps the order of actions.def, so the order of lines there is the order of the entries; a menu
// without lines gives an empty list.
std::vector<MenuEntry> menuEntries(MenuId menu)
{
  std::vector<MenuEntry> out;
  for (MenuEntry const &e : menus)
    if (e.menu == menu) out.push_back(e);
  return out;
}

// There is no range check: id must be below ActionId::count.
ActionRow const &actionRow(ActionId id) { return rows[size_t(id)]; }

std::string chordText(ActionRow const &row)
{
  if (row.key == PkKey_None) return {};
  // Without an ImGui context the names are those for platforms other than the Mac.
  bool mac = ImGui::GetCurrentContext() && ImGui::GetIO().ConfigMacOSXBehaviors;
  std::string s;
  // MOD_ANY_SHIFT makes Shift optional, so it is not written as part of the chord.
  bool const shift = (row.mods & MOD_SHIFT) && !(row.mods & MOD_ANY_SHIFT);
  std::string key = keyName(row.key);
  // Ctrl, Shift and the period key give "Ctrl+>", while Shift and A give "Shift+A".
  if (char c = shiftedPunctuation(row.key); shift && c) key = std::string(1, c);
  else if (shift) s += "Shift+";
  if (row.mods & MOD_CTRL) s += "Ctrl+";
  if (row.mods & MOD_OPTION) s += mac ? "Option+" : "Super+";
  if (row.mods & MOD_CMD) s += mac ? "Cmd+" : "Alt+";
  return s + key;
}

// Maps the platform's keys to logical modifiers, matching the names chordText() writes. With
// ConfigMacOSXBehaviors ImGui swaps Cmd and Ctrl, so Cmd is read from KeyCtrl and Ctrl from
// KeySuper. Needs a current ImGui context.
uint32_t heldChordMods()
{
  auto const &io = ImGui::GetIO();
  bool mac = io.ConfigMacOSXBehaviors;
  uint32_t m = 0;
  if (mac ? io.KeyCtrl : io.KeyAlt) m |= MOD_CMD;
  if (mac ? io.KeySuper : io.KeyCtrl) m |= MOD_CTRL;
  if (mac ? io.KeyAlt : io.KeySuper) m |= MOD_OPTION;
  if (io.KeyShift) m |= MOD_SHIFT;
  return m;
}

namespace {

// Exactly the row's modifiers are held (Shift aside when the row allows it).
bool modsMatch(ActionRow const &row)
{
  uint32_t held = heldChordMods();
  // Replaces the real Shift state by the row's own flag, so the comparison holds with or without
  // Shift; the other modifiers must still match exactly.
  if (row.mods & MOD_ANY_SHIFT) held = (held & ~MOD_SHIFT) | MOD_ANY_SHIFT;
  return held == row.mods;
}

} // namespace

// The row must apply in the given mode and have a key. Whether a key kept down fires again is the
// row's own choice, passed on as row.repeat.
bool chordPressed(ActionRow const &row, int32_t mode)
{
  if (!(row.modes & modeBit(mode)) || row.key == PkKey_None) return false;
  return modsMatch(row) && pkIsKeyPressed(row.key, row.repeat);
}

// Holds as long as the key is down, and ends when the key is released, a modifier is added or
// dropped, or the mode is no longer one of the row's.
bool chordHeld(ActionRow const &row, int32_t mode)
{
  if (!(row.modes & modeBit(mode)) || row.key == PkKey_None) return false;
  return modsMatch(row) && pkIsKeyDown(row.key);
}
