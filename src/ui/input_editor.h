#pragma once
// The editable text of one cell: its name, " = " and its formula, with the byte positions of the
// parts, one colour per byte from the formula's annotations, and the editing commands (Emacs-style
// control keys, typed characters, kill and yank). Built for one cell each frame. Text is UTF-8:
// typed characters are stored as UTF-8 and the cursor moves by whole characters.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formula/annotation.h"
#include "ui/pick_item.h"

struct Sheet;
struct UiState;

// One colour per byte of a cell's text of textEnd bytes (name from nameBegin to nameEnd, formula
// from formulaStart): name, separator and formula colours, and the spans of the annotations (sorted
// by begin) that have a colour of their own, a parameter's as the item under the pointer makes it.
std::vector<std::array<float, 4>> textColours(uint32_t textEnd, uint32_t nameBegin, uint32_t nameEnd, uint32_t formulaStart,
  std::span<Annotation const> annotations, PickItem const &picked);

// The editor's commands, reached by keys (editorKeys) or input codes (CellEditableContents::input).
enum class EditCmd : uint8_t {
  Bol,       // line start; on the first line, name start and formula start in turn
  Left,      // one character back
  Right,     // one character on
  Up,        // the line above, same column
  Down,      // the line below, same column
  Eol,       // line end
  WordLeft,  // back to the start of a word
  WordRight, // on to the end of a word
  Backspace, // delete the character before the cursor
  Del,       // delete the character at the cursor
  Kill,      // cut to the line end into the kill buffer
  Yank,      // insert the kill buffer
  InsertRef, // insert the name of what the pointer is over
  Newline,   // insert a line break
};

// A key of the editor: exactly these logical modifiers (ChordMod) and a named key (PkKey_*).
struct EditorKey {
  uint32_t mods;
  int32_t key;
  EditCmd cmd;
  char const *help;
};
// The editor's keys, all with auto-repeat; the edit loop runs them while a cell is edited.
std::span<EditorKey const> editorKeys();

// Where a byte position lies: its line and its character in the line.
struct CursorPos {
  uint32_t row = 0, col = 0;
  bool lead = false; // the position starts a character (or is the end of the text)
};

// One entry per byte of text and one for its end; the bytes after the first of a character take
// its row and column and are not leads. A newline sits at the end of its own line.
std::vector<CursorPos> rowColMap(std::string_view text);
// The position the cursor keys would go to from pos: the same column on the line above (or the
// end of that line; 0 from the first line), on the line below (or its end; the text's end from the
// last line), the end of pos's line, and its start.
uint32_t findPosAbove(std::vector<CursorPos> const &map, uint32_t pos);
uint32_t findPosBelow(std::vector<CursorPos> const &map, uint32_t pos);
uint32_t findPosEol(std::vector<CursorPos> const &map, uint32_t pos);
uint32_t findPosBol(std::vector<CursorPos> const &map, uint32_t pos);

struct CellEditableContents {
  UiState &ui;
  Sheet const *sheet;
  uint32_t cell;
  uint32_t *cursor; // the window's edit cursor, a byte offset into text, always at a character start
  uint32_t nameBegin = 0, nameEnd = 0, formulaStart = 0, textEnd = 0;
  std::string name, formula, text;
  std::vector<std::array<float, 4>> decorations; // one colour per byte of text
  bool nameChanged = false, formulaChanged = false;
  // A space or '=' typed in the name ended it: the edit loop commits the name.
  bool nameCommitRequested = false;

  // The cell's text: the edited name while the cell is the edit item, else its name in the sheet.
  CellEditableContents(UiState &ui, Sheet const *sheet, uint32_t cell);
  // Rebuilds text and the positions from name and formula.
  void setText();
  // One colour per byte of text: name, separator and formula colours, and the spans of the
  // annotations (sorted by begin) that have a colour of their own.
  void applyAnnotations(std::vector<Annotation> const &annotations);

  // Cursor moves.
  void left();
  void right();
  void up();
  void down();
  void eol();
  void bol();
  void wordLeft();
  void wordRight();
  // Edits.
  void backspace();
  void del();
  void kill();
  void yank();
  // Types one character (a code point) with the rules of names and formulas.
  void insert(char32_t c);
  // Types each character of a UTF-8 text.
  void insert(std::string const &s);
  // Inserts the name of the cell under the pointer, or the description of the parameter.
  void insertRef();
  // True when the cursor is in the name or at its end.
  bool cursorInName() const;
  // A typed character or a control code (1 Ctrl+A, 2 Ctrl+B, 4 Ctrl+D, 5 Ctrl+E, 6 Ctrl+F,
  // 8 Backspace, 10 Enter, 11 Ctrl+K, 14 Ctrl+N, 16 Ctrl+P, 18 Ctrl+R, 25 Ctrl+Y); other codes up
  // to 31 are ignored.
  void input(char32_t code);
  // Runs one command.
  void run(EditCmd cmd);

private:
  // Inserts a character; `literal` keeps '-' as typed (text that was not typed key by key).
  void insertChar(char32_t c, bool literal);
  void insertText(std::string_view s, bool literal);
};
