#pragma once
// The places that internal-check lines name where the name is part of the message: log readers and
// tests match these lines, so the names and numbers stay as they are, whichever file now holds the
// check (given beside each). Every other check names its own file and line (PK_CHECK, PK_FATAL).

// A file and line as a check line gives them.
struct CheckSite {
  char const *file;
  int line;
};

namespace checkSite {

// compiler/cell_emitter.cpp, CellEmitter: a cell in a state its emission never starts in, and a
// typed cell without a destination slot.
inline constexpr CheckSite emitInInit{"src/emit", 584};
inline constexpr CheckSite emitWithoutSlot{"src/emit", 588};
inline constexpr CheckSite emitInInjected{"src/emit", 592};
inline constexpr CheckSite emitInTyping{"src/emit", 606};
inline constexpr CheckSite emitInDone{"src/emit", 610};
// api/api.cpp: a replay record too small to copy into, and one of the wrong size to copy from.
inline constexpr CheckSite replayRecordTooSmall{"src/api", 300};
inline constexpr CheckSite replayRecordWrongSize{"src/api", 312};
// sheet/sheet_undo.cpp, setParamValuesUndoable: as many values as parameter indexes.
inline constexpr CheckSite paramValuesMatchIndexes{"src/sheet_undo", 132};
// ui/input_editor.cpp, applyAnnotations: one decoration per character.
inline constexpr CheckSite decorationsMatchText{"src/celledit", 167};

// Checks whose lines give a fixed file name with the line where the check stands: the compile's
// per-cell state (compiler/compile_state.cpp) and the typed reads of boxed values
// (runtime/boxed.cpp).
inline constexpr char const emitSheetFile[] = "src/emit_sheet";
inline constexpr char const boxedFile[] = "src/boxed";

} // namespace checkSite
