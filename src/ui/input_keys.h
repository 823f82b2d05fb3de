#pragma once
// The sheet window's command rows (actions.def), the menus made from them and the chords that start
// them.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "render/named_keys.h"
#include "ui/ui_state.h"

// Logical modifiers of a chord; MOD_ANY_SHIFT in a row: Shift may be held too.
enum ChordMod : uint32_t { MOD_CMD = 1, MOD_CTRL = 2, MOD_OPTION = 4, MOD_SHIFT = 8, MOD_ANY_SHIFT = 16 };
// A row's repeat column for keys that act every frame while down.
inline constexpr int HELD = 2;
// Every interaction mode.
inline constexpr uint32_t ANY_MODE = 0xF;
// The bit of interaction mode m in a row's modes.
constexpr uint32_t modeBit(int32_t m) { return 1u << uint32_t(m); }

enum class ActionId : uint32_t {
#define PK_ACTION(id, ...) id,
#define PK_KEY(id, ...) id,
#include "ui/actions.def"
  count
};

struct ActionRow {
  ActionId id;
  char const *name;  // the id as text
  char const *label; // menu and help text
  uint32_t mods;     // exactly these logical modifiers are held
  int32_t key;       // a named key (PkKey_*)
  bool repeat;       // fires again while held, at the repeat rate
  bool held;         // acts every frame while down
  uint32_t modes;    // modeBit of each interaction mode it fires in
  char const *help;
  bool global;       // a global shortcut, run through runAction at the start of a frame
};

// The context menus.
enum class MenuId : uint8_t { General, Cell, CellTail, Param };
// What a menu draws itself, between the rows' entries.
enum class MenuPart : uint8_t { None, Separator, CellTitle, PageMenu, InsetMenu, SizeMenu, ParamTitle, KnobMenu };
// When a menu entry is there.
enum MenuWhen : uint8_t {
  ALWAYS,
  NAMED_REPLAY,       // the selected replay has a name
  REPLAYS_NAVIGATING, // a re-run set exists and the window is navigating
  CELL_PAGES,         // several cells are selected, or the sheet has more than one page
  ONE_CELL,           // at most one cell is selected
  REWARD_CELL,        // the cell is a float and neither an input nor a pure parameter
  DRAWING_WITH_TRACE, // the cell draws and a trace is on show
  REAL_PARAM,         // the parameter is a float or a real matrix
  MATRIX_PARAM,       // the parameter is a real matrix
  HAS_KEYFRAMES,      // the document has keyframes to step through
  HAS_KNOBS,          // the window has knobs (a button box is attached)
  INPUT_WITH_KNOBS,   // the cell is an input cell and the window has knobs
};

// One entry of a menu: a row (id), a part (id is ActionId::count), or a submenu the row titles.
struct MenuEntry {
  MenuId menu;
  ActionId id;
  MenuPart part;
  MenuWhen shown;
  bool checkBox; // drawn as a check box that closes the menu
};

// Every row, in actions.def order.
std::span<ActionRow const> actionRows();
// The entries of a menu, in its order.
std::vector<MenuEntry> menuEntries(MenuId menu);
// The row of an id.
ActionRow const &actionRow(ActionId id);
// The chord as the menus show it on this platform: "Shift+Alt+R"; Shift with a punctuation key is
// the character they type: ">" for Shift+.
std::string chordText(ActionRow const &row);
// The logical modifiers held now, from the UI library's input state.
uint32_t heldChordMods();
// True when the row's chord was pressed this frame in interaction mode `mode`.
bool chordPressed(ActionRow const &row, int32_t mode);
// True when the row's chord is down in interaction mode `mode`.
bool chordHeld(ActionRow const &row, int32_t mode);
// The same for the row of an id.
inline bool chordPressed(ActionId id, int32_t mode) { return chordPressed(actionRow(id), mode); }
inline bool chordHeld(ActionId id, int32_t mode) { return chordHeld(actionRow(id), mode); }

