#pragma once
// The sheet window's command rows (actions.def) and the chords that start them.
#include <cstdint>
#include <span>
#include <string>

#include "render/named_keys.h"
#include "ui/ui_state.h"

// Logical modifiers of a chord.
enum ChordMod : uint32_t { MOD_CMD = 1, MOD_CTRL = 2, MOD_OPTION = 4, MOD_SHIFT = 8 };
// Every interaction mode.
inline constexpr uint32_t ANY_MODE = 0xF;
// The bit of interaction mode m in a row's modes.
constexpr uint32_t modeBit(int32_t m) { return 1u << uint32_t(m); }

enum class ActionId : uint32_t {
#define PK_ACTION(id, ...) id,
#include "ui/actions.def"
#undef PK_ACTION
  count
};

struct ActionRow {
  ActionId id;
  char const *name;  // the id as text
  char const *label; // menu and help text
  uint32_t mods;     // exactly these logical modifiers are held
  int32_t key;       // a named key (PkKey_*)
  bool repeat;       // fires again while held, at the repeat rate
  uint32_t modes;    // modeBit of each interaction mode it fires in
  char const *help;
};

// Every row, in actions.def order.
std::span<ActionRow const> actionRows();
// The row of an id.
ActionRow const &actionRow(ActionId id);
// The chord as the menus show it on this platform: "Shift+Alt+R".
std::string chordText(ActionRow const &row);
// The logical modifiers held now, from the UI library's input state.
uint32_t heldChordMods();
// True when the row's chord was pressed this frame in interaction mode `mode`.
bool chordPressed(ActionRow const &row, int32_t mode);

struct SheetUi;
// Starts the command: document commands queue their action for after the frame, cell commands act
// on the cell under the pointer.
void runAction(SheetUi &ui, ActionId id);
// True when the command can run now (menus grey out the others).
bool actionEnabled(SheetUi const &ui, ActionId id);
