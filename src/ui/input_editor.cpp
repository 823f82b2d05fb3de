/*
 * Joins a cell's name and formula into one editable string and applies cursor moves and edits to
 * it. Commands arrive through run(), or as character codes through input(). The moves build a
 * fresh map of rows, columns and character starts and write the new offset to the cursor in
 * UiState. The edits change name or formula, then call setText() to rebuild text and its offsets,
 * and raise flags that the edit loop reads to push the change. The cursor, kill buffer and typed
 * name live in UiState and outlast the object, while formula is read from the sheet at each
 * construction, so a changed formula must be pushed before the object goes.
 */
#include "ui/input_editor.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/check_sites.h"
#include "base/color_pair.h"
#include "base/log.h"
#include "formula/tokenizer.h"
#include "render/named_keys.h"
#include "sheet/sheet.h"
#include "ui/input_keys.h"
#include "ui/ui_state.h"
#include "ui/util_view.h"

namespace {

using Colour = std::array<float, 4>;

constexpr Colour rgb255(float r, float g, float b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; }

// Span colours, dark and light.
ColorPair const nameCol{rgb255(78, 193, 255), {0, 0.437604f, 0.673529f, 1}};
ColorPair const separatorCol{{1, 1, 1, 1}, {0.25f, 0.25f, 0.25f, 1}};
ColorPair const formulaCol{rgb255(236, 236, 202), {0.420016f, 0.420016f, 0.150572f, 1}};
ColorPair const constantCol{rgb255(191, 162, 187), {0.387355f, 0.266567f, 0.370670f, 1}};
ColorPair const paramCol{rgb255(187, 238, 187), {0.116737f, 0.466667f, 0.116737f, 1}};
ColorPair const paramPickedCol{rgb255(136, 255, 136), {0.000123f, 0.616667f, 0.000123f, 1}};
ColorPair const forkCol{rgb255(207, 146, 203), {0.453996f, 0.199925f, 0.437285f, 1}};
ColorPair const timeCol{rgb255(191, 130, 187), {0.453237f, 0.232057f, 0.438689f, 1}};
ColorPair const cellrefCol{rgb255(155, 219, 254), {0.005931f, 0.385508f, 0.593089f, 1}};
ColorPair const fenceColors[3] = {
  {rgb255(255, 214, 2), {0.748039f, 0.626816f, 0, 1}},
  {rgb255(218, 112, 214), {0.537418f, 0.139052f, 0.522306f, 1}},
  {rgb255(22, 159, 255), {0, 0.428305f, 0.728431f, 1}},
};
ColorPair const badfenceCol{{1, 0.4f, 0.4f, 1}, {1, 0, 0, 1}};

// The colour of an annotation's span; null for types that keep the enclosing colour.
ColorPair const *annotationColor(Annotation const &a, PickItem const &picked)
{
  switch (a.t) {
    case AstType::constant: return &constantCol;
    case AstType::param:
    case AstType::bumpTukey:
      // A parameter under the pointer takes the picked colour; both the kind and the index must
      // match, since a cell can have the same index as a parameter.
      return picked.kind == PICK_DIAL && picked.index == a.index ? &paramPickedCol : &paramCol;
    case AstType::fork: return &forkCol;
    case AstType::dt:
    case AstType::time:
    case AstType::failCellCount:
    case AstType::failTime:
    case AstType::seed: return &timeCol;
    case AstType::cellref: return &cellrefCol;
    // The modulus is the length of fenceColors and must change with it: index 4 takes entry 1.
    case AstType::fence: return &fenceColors[a.index % 3];
    case AstType::badfence: return &badfenceCol;
    default: return nullptr;
  }
}

// ---- UTF-8

// The length of the well-formed UTF-8 character at s[i] (overlong forms, surrogates and code
// points above U+10FFFF excluded), or 1 for a byte that starts none: such a byte counts as a
// character of its own, so every byte of any text belongs to exactly one character.
size_t charLen(std::string_view s, size_t i)
{
  // Reads past the end give 0, which is no continuation byte, so a character cut off by the end of
  // the text counts as single bytes.
  auto b = [&](size_t k) { return k < s.size() ? uint8_t(s[k]) : uint8_t(0); };
  auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  uint8_t c = b(i);
  if (c < 0x80) return 1;
  // C0 and C1 could only encode code points below 0x80, which is overlong, so the two-byte leads
  // start at C2.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 1;
  if (c >= 0xE0 && c <= 0xEF) {
    uint8_t c1 = b(i + 1);
    // After E0 a second byte below A0 would encode less than U+0800 (overlong); after ED one from
    // A0 up would be a surrogate.
    bool ok = cont(i + 1) && cont(i + 2) && !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    return ok ? 3 : 1;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    uint8_t c1 = b(i + 1);
    // After F0 a second byte below 90 would encode less than U+10000; after F4 one from 90 up
    // would pass U+10FFFF.
    bool ok = cont(i + 1) && cont(i + 2) && cont(i + 3) && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    return ok ? 4 : 1;
  }
  return 1;
}

// The character starting at s[i]; U+FFFD for a byte that starts none.
char32_t charAt(std::string_view s, size_t i)
{
  size_t n = charLen(s, i);
  auto u = [&](size_t k) { return char32_t(uint8_t(s[i + k])); };
  if (n == 1) return u(0) < 0x80 ? u(0) : char32_t(0xFFFD);
  // The lead gives the high bits and each continuation byte six more: C3 A9 is (3 << 6) | 0x29 =
  // U+00E9.
  if (n == 2) return ((u(0) & 0x1F) << 6) | (u(1) & 0x3F);
  if (n == 3) return ((u(0) & 0x0F) << 12) | ((u(1) & 0x3F) << 6) | (u(2) & 0x3F);
  return ((u(0) & 0x07) << 18) | ((u(1) & 0x3F) << 12) | ((u(2) & 0x3F) << 6) | (u(3) & 0x3F);
}

// The start of the character before position pos (0 at 0).
uint32_t prevLead(std::vector<CursorPos> const &map, uint32_t pos)
{
  if (pos == 0) return 0;
  // A position past the end counts as the end. The map must have at least one entry, which
  // rowColMap() ensures with its end entry; on an empty map size() - 1 would wrap.
  uint32_t p = std::min<uint32_t>(pos, uint32_t(map.size() - 1)) - 1;
  while (p > 0 && !map[p].lead) p--;
  return p;
}

// The start of the character after the one at pos (the end at the end).
uint32_t nextLead(std::vector<CursorPos> const &map, uint32_t pos)
{
  uint32_t last = uint32_t(map.size() - 1);
  if (pos >= last) return last;
  uint32_t p = pos + 1;
  while (p < last && !map[p].lead) p++;
  return p;
}

// Letters, digits, '_', '.' and every character beyond ASCII make words.
bool wordChar(char32_t c) { return c >= 0x80 || (c < 0x80 && FormulaTokenizer::isIdentCont(char(c))); }

} // namespace

// Walks the text by whole characters. For "a\nb" the entries are (0,0), (0,1), (1,0) and, for the
// end, (1,1).
std::vector<CursorPos> rowColMap(std::string_view text)
{
  std::vector<CursorPos> map(text.size() + 1);
  uint32_t row = 0, col = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = charLen(text, i);
    for (size_t k = 0; k < n; k++) map[i + k] = {row, col, k == 0};
    // The newline has already been given its place above, so the row changes only for what follows
    // it.
    if (text[i] == '\n') {
      col = 0;
      row++;
    }
    else col++;
    i += n;
  }
  // The end is a lead so that the cursor can stand after the last character.
  map[text.size()] = {row, col, true};
  return map;
}

// Steps back to the last position of the line above, its newline, then on back while the column is
// still at least the wanted one. In "abc\nd\nefgh", going up from 'g' (8, column 2) reaches 5, the
// newline after 'd', and stays there because 'd' is at column 0; going up from 5 (column 1)
// reaches 'b' at 1.
uint32_t findPosAbove(std::vector<CursorPos> const &map, uint32_t pos)
{
  pos = std::min<uint32_t>(pos, uint32_t(map.size() - 1));
  uint32_t const row = map[pos].row, col = map[pos].col;
  uint32_t p = pos;
  while (p > 0 && map[p].row == row) p = prevLead(map, p);
  // Still on the same row at position 0: there is no line above.
  if (map[p].row == row) return 0;
  while (p > 0) {
    uint32_t q = prevLead(map, p);
    if (map[q].row != map[p].row || map[q].col < col) break;
    p = q;
  }
  return p;
}

// Mirrors findPosAbove(): goes on to the first position of the next line, then forward while the
// column does not pass the wanted one. In "abc\nd\nefgh", 'c' (2, column 2) leads to 4 and then to
// 5, the newline that ends the shorter line.
uint32_t findPosBelow(std::vector<CursorPos> const &map, uint32_t pos)
{
  uint32_t const last = uint32_t(map.size() - 1);
  pos = std::min(pos, last);
  uint32_t const row = map[pos].row, col = map[pos].col;
  uint32_t p = pos;
  while (p < last && map[p].row == row) p = nextLead(map, p);
  if (map[p].row == row) return last;
  while (p < last) {
    uint32_t q = nextLead(map, p);
    if (map[q].row != row + 1 || map[q].col > col) break;
    p = q;
  }
  return p;
}

uint32_t findPosEol(std::vector<CursorPos> const &map, uint32_t pos)
{
  uint32_t const last = uint32_t(map.size() - 1);
  uint32_t p = std::min(pos, last);
  while (p < last) {
    uint32_t q = nextLead(map, p);
    // The next position is on another line, so p is this line's newline; on the last line the loop
    // runs to the text's end instead.
    if (map[q].row != map[p].row) break;
    p = q;
  }
  return p;
}

uint32_t findPosBol(std::vector<CursorPos> const &map, uint32_t pos)
{
  uint32_t p = std::min<uint32_t>(pos, uint32_t(map.size() - 1));
  while (p > 0) {
    uint32_t q = prevLead(map, p);
    // The position before is the previous line's newline, so p is the first of its line.
    if (map[q].row != map[p].row) break;
    p = q;
  }
  return p;
}

namespace {

// The edit loop compares mods for equality, so a key held with another modifier, such as
// Shift+Left, matches no row. Each pair of mods and key must stay unique, or one press would run
// two commands.
EditorKey const keys[] = {
  {0, PkKey_LeftArrow, EditCmd::Left, "One character back"},
  {0, PkKey_RightArrow, EditCmd::Right, "One character on"},
  {0, PkKey_UpArrow, EditCmd::Up, "The line above"},
  {0, PkKey_DownArrow, EditCmd::Down, "The line below"},
  {MOD_CTRL, PkKey_LeftArrow, EditCmd::WordLeft, "Back to the start of a word"},
  {MOD_CTRL, PkKey_RightArrow, EditCmd::WordRight, "On to the end of a word"},
  {0, PkKey_Home, EditCmd::Bol, "Line start (on the first line: name, then formula)"},
  {0, PkKey_End, EditCmd::Eol, "Line end"},
  {0, PkKey_Backspace, EditCmd::Backspace, "Delete the character before the cursor"},
  {0, PkKey_Delete, EditCmd::Del, "Delete the character at the cursor"},
  {0, PkKey_Enter, EditCmd::Newline, "Start a new line of the formula"},
  {MOD_CTRL, PkKey_A, EditCmd::Bol, "Line start (on the first line: name, then formula)"},
  {MOD_CTRL, PkKey_B, EditCmd::Left, "One character back"},
  {MOD_CTRL, PkKey_D, EditCmd::Del, "Delete the character at the cursor"},
  {MOD_CTRL, PkKey_E, EditCmd::Eol, "Line end"},
  {MOD_CTRL, PkKey_F, EditCmd::Right, "One character on"},
  {MOD_CTRL, PkKey_K, EditCmd::Kill, "Cut to the line end (kills in a row collect)"},
  {MOD_CTRL, PkKey_N, EditCmd::Down, "The line below"},
  {MOD_CTRL, PkKey_P, EditCmd::Up, "The line above"},
  {MOD_CTRL, PkKey_R, EditCmd::InsertRef, "Insert the name of the cell or parameter under the pointer"},
  {MOD_CTRL, PkKey_Y, EditCmd::Yank, "Insert what was cut"},
};

} // namespace

std::span<EditorKey const> editorKeys() { return keys; }

CellEditableContents::CellEditableContents(UiState &ui_, Sheet const *sheet_, uint32_t cell_)
  : ui(ui_), sheet(sheet_), cell(cell_), cursor(&ui_.editCursor)
{
  // The edited cell's name comes from the view because it may hold typing not yet given to the
  // sheet. The cursor too belongs to that cell alone, so building the contents of another cell
  // leaves it as it is.
  bool edited = ui.editItem.isCell(cell);
  if (edited) name = ui.editName;
  else if (sheet && cell < sheet->cellName.size()) name = sheet->cellName[cell];
  if (sheet && cell < sheet->cellFormula.size()) formula = sheet->cellFormula[cell];
  setText();
  if (edited) {
    // The cursor is kept between frames while the text can shrink, so it is brought back into
    // range before it indexes the map.
    if (*cursor > textEnd) *cursor = textEnd;
    // A cursor placed inside a character goes to the character's start.
    auto map = rowColMap(text);
    if (!map[*cursor].lead) *cursor = prevLead(map, *cursor);
  }
}

// Must follow each change of name or formula, as the edits work with these offsets. Name "a" and
// formula "1+2" give "a = 1+2" with nameEnd 1, formulaStart 4 (the 3 is the length of " = ") and
// textEnd 7. The cursor is left to the caller.
void CellEditableContents::setText()
{
  text = name + " = " + formula;
  nameBegin = 0;
  nameEnd = uint32_t(name.size());
  formulaStart = nameEnd + 3;
  textEnd = uint32_t(text.size());
}

// Goes through the bytes once with a stack of open spans, where the top gives the colour. For "a =
// b+1" a constant at 2 to 3 of the formula opens at byte 6 and ends at 7, so only the '1' takes
// its colour.
std::vector<std::array<float, 4>> textColours(uint32_t textEnd, uint32_t nameBegin, uint32_t nameEnd, uint32_t formulaStart,
  std::span<Annotation const> annotations, PickItem const &picked)
{
  struct Span {
    uint32_t end;
    Colour colour;
  };
  std::vector<Span> stack;
  std::vector<std::array<float, 4>> out;
  out.reserve(textEnd);
  size_t next = 0;
  for (uint32_t i = 0; i < textEnd; i++) {
    // A span has to open at byte 0, as stack.back() is read from the first byte on; setText()
    // ensures it by setting nameBegin to 0.
    if (i == nameBegin) stack.push_back({nameEnd, nameCol.cur()});
    if (i == nameEnd) stack.push_back({formulaStart, separatorCol.cur()});
    if (i == formulaStart) stack.push_back({textEnd, formulaCol.cur()});
    // Annotation offsets are relative to the formula; 64 bits so that large ones cannot wrap.
    while (next < annotations.size() && uint64_t(annotations[next].substr.begin) + formulaStart < i) next++;
    // Annotations with the same begin are pushed in list order, so the last of them that has a
    // colour lies on top.
    while (next < annotations.size() && uint64_t(annotations[next].substr.begin) + formulaStart == i) {
      Annotation const &a = annotations[next++];
      if (ColorPair const *c = annotationColor(a, picked)) {
        uint64_t end = uint64_t(a.substr.end) + formulaStart;
        // An end too large for 32 bits is capped, not wrapped, so the span still covers the rest
        // of the text.
        stack.push_back({uint32_t(std::min<uint64_t>(end, UINT32_MAX)), c->cur()});
      }
    }
    while (stack.size() >= 2 && stack.back().end <= i) stack.pop_back();
    // Ended spans have been popped from the top, but one entry is kept at all times, so back() has
    // something to return.
    out.push_back(stack.back().colour);
  }
  return out;
}

void CellEditableContents::applyAnnotations(std::vector<Annotation> const &annotations)
{
  decorations = textColours(textEnd, nameBegin, nameEnd, formulaStart, annotations, ui.pickItem);
  // textColours() gives textEnd colours, so the sizes differ only if text and textEnd have come
  // apart, as when text is changed without setText().
  if (decorations.size() != text.size()) {
    FatalCheck(checkSite::decorationsMatchText, "applyAnnotations", "decorations.size() == text.size()")
      << decorations.size() << " vs " << text.size();
  }
}

// ---- editing

bool CellEditableContents::cursorInName() const { return nameBegin <= *cursor && *cursor <= nameEnd; }

void CellEditableContents::left() { *cursor = prevLead(rowColMap(text), *cursor); }

void CellEditableContents::right() { *cursor = nextLead(rowColMap(text), *cursor); }

void CellEditableContents::up() { *cursor = findPosAbove(rowColMap(text), *cursor); }

void CellEditableContents::down() { *cursor = findPosBelow(rowColMap(text), *cursor); }

void CellEditableContents::eol() { *cursor = findPosEol(rowColMap(text), *cursor); }

// With "a = 1+2" (formulaStart 4) the cursor goes from 6 to 4, from 4 to 0 and from 0 to 4. On
// later lines it goes to the line's own start.
void CellEditableContents::bol()
{
  auto map = rowColMap(text);
  uint32_t start = findPosBol(map, *cursor);
  if (map[start].row > 0 || start > 0) *cursor = start;
  // On the first line the key takes turns: name start, formula start.
  else if (*cursor > 0 && *cursor <= formulaStart) *cursor = 0;
  else *cursor = formulaStart;
}

// Looks at the character before p: first passes what is no word, then the word itself. In "ab =
// cd" the cursor goes from 7 to 5, then over " = " to 0, so it crosses from formula to name.
void CellEditableContents::wordLeft()
{
  auto map = rowColMap(text);
  uint32_t p = *cursor;
  while (p > 0 && !wordChar(charAt(text, prevLead(map, p)))) p = prevLead(map, p);
  while (p > 0 && wordChar(charAt(text, prevLead(map, p)))) p = prevLead(map, p);
  *cursor = p;
}

// Looks at the character at p, so it stops behind a word: in "ab = cd" it goes from 2 over " = "
// and "cd" to 7.
void CellEditableContents::wordRight()
{
  auto map = rowColMap(text);
  uint32_t p = *cursor;
  while (p < textEnd && !wordChar(charAt(text, p))) p = nextLead(map, p);
  while (p < textEnd && wordChar(charAt(text, p))) p = nextLead(map, p);
  *cursor = p;
}

void CellEditableContents::backspace()
{
  ui.killContinues = false;
  uint32_t &c = *cursor;
  // Found in the old text, before the erase. The difference c - prev is the character's length in
  // bytes, so a two-byte character goes as a whole.
  uint32_t prev = prevLead(rowColMap(text), c);
  if (c > nameBegin && c <= nameEnd) {
    name.erase(prev - nameBegin, c - prev);
    c = prev;
    nameChanged = true;
  }
  else if (c > formulaStart && c <= textEnd) {
    formula.erase(prev - formulaStart, c - prev);
    c = prev;
    formulaChanged = true;
  }
  else {
    // At the start of the name, in " = " or at the formula's start: one step left, nothing deleted.
    c = prev;
    // Neither name nor formula changed, so text and offsets still hold.
    return;
  }
  setText();
}

void CellEditableContents::del()
{
  ui.killContinues = false;
  // A copy is enough: the cursor stays where it is and the text after it moves up.
  uint32_t c = *cursor;
  uint32_t next = nextLead(rowColMap(text), c);
  if (c >= nameBegin && c < nameEnd) {
    name.erase(c - nameBegin, std::min(next, nameEnd) - c);
    nameChanged = true;
  }
  else if (c >= formulaStart && c < textEnd) {
    // On a newline this joins the next line to this one.
    formula.erase(c - formulaStart, next - c);
    formulaChanged = true;
  }
  else return;
  setText();
}

void CellEditableContents::kill()
{
  // The first kill of a run empties the buffer and later ones append. With "ab\ncd" and the cursor
  // on 'a', two kills cut "ab" and then the newline, leaving "ab\n" in the buffer.
  if (!ui.killContinues) {
    ui.killContinues = true;
    ui.clipboardText.clear();
  }
  uint32_t c = *cursor;
  if (c >= nameBegin && c < nameEnd) {
    // In the name the cut stops at the name's end, so " = " and the formula stay.
    ui.clipboardText += name.substr(c - nameBegin);
    name.erase(c - nameBegin);
    nameChanged = true;
  }
  else if (c >= formulaStart && c < textEnd) {
    auto map = rowColMap(text);
    // The rest of the line, or the newline itself when the cursor stands on it (joining lines).
    uint32_t end = std::max(findPosEol(map, c), nextLead(map, c));
    ui.clipboardText += formula.substr(c - formulaStart, end - c);
    formula.erase(c - formulaStart, end - c);
    formulaChanged = true;
  }
  else return;
  setText();
}

void CellEditableContents::yank()
{
  ui.killContinues = false;
  // The kill buffer goes in as it was cut: no '-' becomes '_'.
  std::string const s = ui.clipboardText;
  // The literal flag spares only '-'. A space, '=' or line break in the buffer still ends the
  // name, so "a b" yanked there puts 'a' in the name and 'b' at the formula's start.
  insertText(s, true);
}

void CellEditableContents::insert(char32_t c) { insertChar(c, false); }

void CellEditableContents::insert(std::string const &s) { insertText(s, false); }

void CellEditableContents::insertText(std::string_view s, bool literal)
{
  // Goes character by character so that each meets the rules of the place the cursor has reached
  // by then. A byte that starts no character goes in as U+FFFD.
  for (size_t i = 0; i < s.size(); i += charLen(s, i)) insertChar(charAt(s, i), literal);
}

void CellEditableContents::insertRef()
{
  if (!sheet) return;
  PickItem const &p = ui.pickItem;
  std::string ref;
  if (p.kind == PICK_CELL && p.index < sheet->cellName.size()) ref = sheet->cellName[p.index];
  else if (p.kind == PICK_DIAL) ref = sheet->getParamDesc(p.index);
  // With neither a cell nor a parameter under the pointer ref is empty and nothing is inserted. A
  // '-' in the name is kept, as the reference has to match it.
  insertText(ref, true);
}

void CellEditableContents::insertChar(char32_t ch, bool literal)
{
  uint32_t &c = *cursor;
  bool const ends = ch == ' ' || ch == '=';
  auto afterIdent = [&](std::string const &s, size_t at) {
    return at > 0 && FormulaTokenizer::isIdentCont(s[at - 1]);
  };
  // The name's end belongs to the name, so typing there makes it longer.
  if (c >= nameBegin && c <= nameEnd) {
    // A space, '=' or a line break ends the name: on to the formula, and the name is committed.
    if (ends || ch == '\n') {
      c = formulaStart;
      nameCommitRequested = true;
      return;
    }
    size_t at = c - nameBegin;
    if (ch == '-' && !literal && afterIdent(name, at)) ch = '_';
    std::string bytes = utf8Of(ch);
    // The placeholder name of a new cell gives way to the first character typed.
    if (c == nameBegin && name == "new") name = bytes;
    else name.insert(at, bytes);
    // The cursor counts bytes, not characters, so it moves by the encoded length.
    c += uint32_t(bytes.size());
    nameChanged = true;
    setText();
    return;
  }
  // Inside " = " nothing can be inserted: the cursor goes to the formula first, and a space or '='
  // is used up by that move.
  if (c < formulaStart) {
    c = formulaStart;
    if (ends) return;
  }
  size_t at = c - formulaStart;
  // Lets "x = 5" be typed straight through: the first space leaves the name, '=' and the second
  // space are dropped here, and '5' starts the formula.
  if (at == 0 && ends) return;
  // Typed after "ab" a '-' gives "ab_"; typed after "ab " it stays a minus.
  if (ch == '-' && !literal && at > 0 && afterIdent(formula, at)) ch = '_';
  std::string bytes = utf8Of(ch);
  formula.insert(at, bytes);
  c += uint32_t(bytes.size());
  formulaChanged = true;
  setText();
}

void CellEditableContents::input(char32_t code)
{
  switch (code) {
    case 1: run(EditCmd::Bol); return;
    case 2: run(EditCmd::Left); return;
    case 4: run(EditCmd::Del); return;
    case 5: run(EditCmd::Eol); return;
    case 6: run(EditCmd::Right); return;
    case 8: run(EditCmd::Backspace); return;
    case 10: run(EditCmd::Newline); return;
    case 11: run(EditCmd::Kill); return;
    case 14: run(EditCmd::Down); return;
    case 16: run(EditCmd::Up); return;
    case 18: run(EditCmd::InsertRef); return;
    case 25: run(EditCmd::Yank); return;
    default:
      // Drops 127 as well as the control codes without a case, so they never enter the text.
      if (code > 31 && code != 127) insert(code);
      return;
  }
}

void CellEditableContents::run(EditCmd cmd)
{
  switch (cmd) {
    case EditCmd::Bol: bol(); break;
    case EditCmd::Left: left(); break;
    case EditCmd::Right: right(); break;
    case EditCmd::Up: up(); break;
    case EditCmd::Down: down(); break;
    case EditCmd::Eol: eol(); break;
    case EditCmd::WordLeft: wordLeft(); break;
    case EditCmd::WordRight: wordRight(); break;
    case EditCmd::Backspace: backspace(); break;
    case EditCmd::Del: del(); break;
    case EditCmd::Kill: kill(); break;
    case EditCmd::Yank: yank(); break;
    case EditCmd::InsertRef: insertRef(); break;
    // Goes through insert(), so in the name it moves on to the formula and adds no line break.
    case EditCmd::Newline: insert(U'\n'); break;
  }
}
