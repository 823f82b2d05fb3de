// The editable text of a cell and its colours: name, separator and formula spans, the spans of
// annotations by type, nesting, picked parameters and the light scheme.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/color_pair.h"
#include "sheet/sheet.h"
#include "ui/input_editor.h"
#include "ui/ui_state.h"

namespace {

using Colour = std::array<float, 4>;

Colour c255(float r, float g, float b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1}; }

// Dark colours of the table.
Colour const name = c255(78, 193, 255), sep{1, 1, 1, 1}, formula = c255(236, 236, 202);
Colour const cellref = c255(155, 219, 254), constant = c255(191, 162, 187), param = c255(187, 238, 187),
             paramPicked = c255(136, 255, 136), timeish = c255(191, 130, 187), fork = c255(207, 146, 203);
Colour const fence[3] = {c255(255, 214, 2), c255(218, 112, 214), c255(22, 159, 255)};
Colour const badfence{1, 0.4f, 0.4f, 1};

struct Editor : testing::Test {
  Sheet sheet;
  UiState ui;
  unsigned cell = 0;

  void SetUp() override { ColorPair::uiLight = false; }
  void TearDown() override { ColorPair::uiLight = false; }

  // A cell with that name and formula (not parsed: the tests hand in their own annotations).
  CellEditableContents make(std::string const &cellName, std::string const &text)
  {
    sheet.mkPage("t.pk", Eigen::Vector2f(0, 0), 0xFFFFFFFFu);
    cell = sheet.mkCell(cellName);
    sheet.cellFormula.at(cell) = text;
    return CellEditableContents(ui, &sheet, cell);
  }

  static Annotation ann(AstType t, uint32_t b, uint32_t e, uint32_t index = 0) { return Annotation{t, FormulaSubstr{b, e}, index}; }

  // Each byte's colour, as a string of the names of `legend` ('?' for a colour not in it).
  static std::string spell(CellEditableContents const &ce, std::vector<std::pair<char, Colour>> const &legend)
  {
    std::string s;
    for (auto const &d : ce.decorations) {
      char ch = '?';
      for (auto const &[k, v] : legend)
        if (v == d) ch = k;
      s += ch;
    }
    return s;
  }
};

TEST_F(Editor, TextIsNameSeparatorFormulaWithItsPositions)
{
  auto ce = make("x", "1");
  EXPECT_EQ(ce.text, "x = 1");
  EXPECT_EQ(ce.nameBegin, 0u);
  EXPECT_EQ(ce.nameEnd, 1u);
  EXPECT_EQ(ce.formulaStart, 4u);
  EXPECT_EQ(ce.textEnd, 5u);
  ce.applyAnnotations({});
  EXPECT_EQ(spell(ce, {{'n', name}, {'s', sep}, {'f', formula}}), "nsssf");
}

TEST_F(Editor, TheEditedCellShowsTheNameTypedSoFarAndClampsTheCursor)
{
  sheet.mkPage("t.pk", Eigen::Vector2f(0, 0), 0xFFFFFFFFu);
  cell = sheet.mkCell("x");
  sheet.cellFormula.at(cell) = "12";
  ui.editItem = PickItem{PICK_CELL, cell};
  ui.editName = "speed";
  ui.editCursor = 500;
  CellEditableContents ce(ui, &sheet, cell);
  EXPECT_EQ(ce.text, "speed = 12");
  EXPECT_EQ(ce.formulaStart, 8u);
  EXPECT_EQ(ui.editCursor, 10u) << "clamped to the end of the text";
  EXPECT_EQ(ce.cursor, &ui.editCursor);
  // Another cell is not the edit item: its own name, the cursor left alone.
  unsigned other = sheet.mkCell("y");
  ui.editCursor = 500;
  CellEditableContents ce2(ui, &sheet, other);
  EXPECT_EQ(ce2.text, "y = ");
  EXPECT_EQ(ui.editCursor, 500u);
}

TEST_F(Editor, AnnotationSpansColourTheirBytesByType)
{
  // Formula offsets are relative to the formula, which starts at byte 4.
  struct Case {
    std::string formula;
    std::vector<Annotation> anns;
    std::string want; // the formula's bytes only
  } cases[] = {
    {"a + b", {ann(AstType::cellref, 0, 1, 7), ann(AstType::cellref, 4, 5, 8)}, "rfffr"},
    {"2 * pi", {ann(AstType::constant, 4, 6)}, "ffffkk"},
    {"time + dt", {ann(AstType::time, 0, 4), ann(AstType::dt, 7, 9)}, "ttttffftt"},
    {"fork(1)", {ann(AstType::fork, 0, 4)}, "FFFFfff"},
    // A fence at depth 4 takes colour 1 (4 modulo 3); an unmatched bracket is red.
    {"(((((1)", {ann(AstType::badfence, 0, 1), ann(AstType::fence, 4, 5, 4), ann(AstType::fence, 6, 7, 4)}, "Bfff1f1"},
    // A type without a colour of its own keeps the enclosing colour.
    {"p ~ 1", {ann(AstType::paramref, 0, 1, 0)}, "fffff"},
  };
  for (auto const &c : cases) {
    Sheet s;
    s.mkPage("t.pk", Eigen::Vector2f(0, 0), 0xFFFFFFFFu);
    unsigned k = s.mkCell("z");
    s.cellFormula.at(k) = c.formula;
    CellEditableContents ce(ui, &s, k);
    ce.applyAnnotations(c.anns);
    ASSERT_EQ(ce.decorations.size(), ce.text.size());
    std::string want = "nsss" + c.want;
    EXPECT_EQ(spell(ce, {{'n', name}, {'s', sep}, {'f', formula}, {'r', cellref}, {'k', constant}, {'t', timeish}, {'F', fork},
                {'0', fence[0]}, {'1', fence[1]}, {'2', fence[2]}, {'B', badfence}}),
      want)
      << c.formula;
  }
}

TEST_F(Editor, NestedSpansEndWhereTheyShould)
{
  auto ce = make("y", "(a + 1) * q");
  // A fence over "(a + 1)" holds a cell reference; the outer span resumes after the inner one and
  // the formula colour after both.
  ce.applyAnnotations({ann(AstType::fence, 0, 7, 0), ann(AstType::cellref, 1, 2, 3), ann(AstType::cellref, 10, 11, 4)});
  EXPECT_EQ(spell(ce, {{'n', name}, {'s', sep}, {'f', formula}, {'r', cellref}, {'0', fence[0]}}), "nsss" "0r00000" "fff" "r");
  // Only the top span ends: an inner span that outlasts its outer one keeps its colour until its end,
  // and the outer one goes with it.
  ce.applyAnnotations({ann(AstType::fence, 0, 3, 1), ann(AstType::cellref, 1, 6, 3)});
  EXPECT_EQ(spell(ce, {{'n', name}, {'s', sep}, {'f', formula}, {'r', cellref}, {'1', fence[1]}}), "nsss" "1rrrrr" "fffff");
  // Spans reaching past the text are cut at its end.
  ce.applyAnnotations({ann(AstType::cellref, 9, 400, 3)});
  EXPECT_EQ(ce.decorations.size(), ce.text.size());
  EXPECT_EQ(ce.decorations.back(), cellref);
}

TEST_F(Editor, ThePickedParameterIsBrighter)
{
  auto ce = make("k", "1 ~ 2 + 3 ~ 4");
  std::vector<Annotation> anns{ann(AstType::param, 0, 5, 2), ann(AstType::param, 8, 13, 3)};
  ce.applyAnnotations(anns);
  EXPECT_EQ(ce.decorations[4], param);
  EXPECT_EQ(ce.decorations[12], param);
  ui.pickItem = PickItem{PICK_DIAL, 3};
  ce.applyAnnotations(anns);
  EXPECT_EQ(ce.decorations[4], param);
  EXPECT_EQ(ce.decorations[12], paramPicked);
  // A cell picked with the same index is not a parameter.
  ui.pickItem = PickItem{PICK_CELL, 3};
  ce.applyAnnotations(anns);
  EXPECT_EQ(ce.decorations[12], param);
}

TEST_F(Editor, LightModeUsesTheLightColumn)
{
  ColorPair::uiLight = true;
  auto ce = make("x", "a + (b)");
  ce.applyAnnotations({ann(AstType::cellref, 0, 1, 1), ann(AstType::fence, 4, 5, 2)});
  Colour lname{0, 0.437604f, 0.673529f, 1}, lsep{0.25f, 0.25f, 0.25f, 1}, lformula{0.420016f, 0.420016f, 0.150572f, 1},
    lcellref{0.005931f, 0.385508f, 0.593089f, 1}, lfence2{0, 0.428305f, 0.728431f, 1};
  EXPECT_EQ(spell(ce, {{'n', lname}, {'s', lsep}, {'f', lformula}, {'r', lcellref}, {'2', lfence2}}), "nsss" "rfff2ff");
}

TEST_F(Editor, ASheetsOwnAnnotationsColourItsFormula)
{
  ASSERT_TRUE(sheet.loadTest("a = 1\nb = a + (2 * pi)\n", "t.pk"));
  unsigned b = sheet.getCell("b");
  CellEditableContents ce(ui, &sheet, b);
  ce.applyAnnotations(sheet.cellAnnotations.at(b));
  // "b = a + (2 * pi)": the reference, a bracket pair and a constant.
  std::string got = spell(ce, {{'n', name}, {'s', sep}, {'f', formula}, {'r', cellref}, {'k', constant}, {'0', fence[0]}, {'1', fence[1]}});
  EXPECT_EQ(got.substr(0, 5), "nsssr");
  EXPECT_EQ(got[8], got[15]) << "both brackets of one pair: " << got;
  EXPECT_TRUE(got[8] == '0' || got[8] == '1') << got;
  EXPECT_EQ(got.substr(13, 2), "kk") << got;
}

} // namespace

namespace {

// The editing commands on a cell's text. A text is written "name = formula" with '|' at the cursor;
// a script is characters to type and commands in braces.
struct EditKeys : testing::Test {
  Sheet sheet;
  UiState ui;
  unsigned cell = 0;

  void SetUp() override { sheet.mkPage("t.pk", Eigen::Vector2f(0, 0), 0xFFFFFFFFu); }

  // Makes the edited cell from a marked text.
  void start(std::string marked)
  {
    size_t bar = marked.find('|');
    ASSERT_NE(bar, std::string::npos) << marked;
    marked.erase(bar, 1);
    size_t sep = marked.find(" = ");
    ASSERT_NE(sep, std::string::npos) << marked;
    if (sheet.getCell("cell") == 0xFFFFFFFFu) cell = sheet.mkCell("cell");
    sheet.cellFormula.at(cell) = marked.substr(sep + 3);
    ui.editItem = PickItem{PICK_CELL, cell};
    ui.editName = marked.substr(0, sep);
    ui.editCursor = uint32_t(bar);
  }

  // Runs the script on one editor, as one frame of the edit loop does; the marked text after it.
  std::string edit(std::string const &script, CellEditableContents **out = nullptr)
  {
    static std::unique_ptr<CellEditableContents> keep;
    keep = std::make_unique<CellEditableContents>(ui, &sheet, cell);
    CellEditableContents &ce = *keep;
    static std::pair<char const *, EditCmd> const cmds[] = {
      {"A", EditCmd::Bol}, {"E", EditCmd::Eol}, {"L", EditCmd::Left}, {"R", EditCmd::Right}, {"U", EditCmd::Up},
      {"D", EditCmd::Down}, {"WL", EditCmd::WordLeft}, {"WR", EditCmd::WordRight}, {"BS", EditCmd::Backspace},
      {"DEL", EditCmd::Del}, {"K", EditCmd::Kill}, {"Y", EditCmd::Yank}, {"RET", EditCmd::Newline}, {"REF", EditCmd::InsertRef}};
    for (size_t i = 0; i < script.size();) {
      if (script[i] == '{') {
        size_t close = script.find('}', i);
        std::string name = script.substr(i + 1, close - i - 1);
        bool found = false;
        for (auto const &[n, cmd] : cmds)
          if (name == n) {
            ce.run(cmd);
            found = true;
          }
        EXPECT_TRUE(found) << name;
        i = close + 1;
      }
      else {
        // One UTF-8 character as the window hands it over: a code point.
        size_t n = (uint8_t(script[i]) >= 0xF0) ? 4 : (uint8_t(script[i]) >= 0xE0) ? 3 : (uint8_t(script[i]) >= 0xC0) ? 2 : 1;
        std::u32string cp;
        std::string one = script.substr(i, n);
        char32_t c = 0;
        if (n == 1) c = char32_t(uint8_t(one[0]));
        else if (n == 2) c = ((uint8_t(one[0]) & 0x1F) << 6) | (uint8_t(one[1]) & 0x3F);
        else if (n == 3) c = ((uint8_t(one[0]) & 0x0F) << 12) | ((uint8_t(one[1]) & 0x3F) << 6) | (uint8_t(one[2]) & 0x3F);
        else c = ((uint8_t(one[0]) & 0x07) << 18) | ((uint8_t(one[1]) & 0x3F) << 12) | ((uint8_t(one[2]) & 0x3F) << 6) | (uint8_t(one[3]) & 0x3F);
        ce.input(c);
        i += n;
      }
    }
    if (out) *out = &ce;
    // The invariant the drawing relies on.
    EXPECT_EQ(ce.text, ce.name + " = " + ce.formula);
    EXPECT_LE(*ce.cursor, ce.textEnd);
    std::string marked = ce.text;
    marked.insert(*ce.cursor, "|");
    return marked;
  }
};

TEST_F(EditKeys, TheKeysOnATable)
{
  struct Case {
    char const *before, *script, *after, *clipboard; // clipboard: null when not checked
  } cases[] = {
    // Line start on the first line: the formula's start, then the name's, in turn.
    {"x = 1|", "{A}", "x = |1", nullptr},
    {"x = 1|", "{A}{A}", "|x = 1", nullptr},
    {"x = 1|", "{A}{A}{A}", "x = |1", nullptr},
    {"x = 1\n2|3", "{A}", "x = 1\n|23", nullptr},
    {"x = 1|2", "{E}", "x = 12|", nullptr},
    {"x = 1|2\n34", "{E}", "x = 12|\n34", nullptr},
    // Up and down keep the column, or take the end of a shorter line; at the edges, 0 and the end.
    {"a = 12\n3|45", "{U}", "a| = 12\n345", nullptr},
    {"a = 1|2", "{U}", "|a = 12", nullptr},
    {"a = |12", "{D}", "a = 12|", nullptr},
    {"ab = 1|23\nxy", "{D}", "ab = 123\nxy|", nullptr},
    {"ab = 1|23\nxy\nzzzz", "{D}", "ab = 123\nxy|\nzzzz", nullptr},
    {"ab = 123\nxy\nzz|zz", "{U}{U}", "ab| = 123\nxy\nzzzz", nullptr},
    // Left and right, and their ends.
    {"|x = 1", "{L}", "|x = 1", nullptr},
    {"x = 1|", "{R}", "x = 1|", nullptr},
    {"x| = 1", "{R}{R}", "x =| 1", nullptr},
    // Kill to the line end, then the newline itself; kills in a row collect; yank puts them back.
    {"a = x |+ 1\ny", "{K}", "a = x |\ny", "+ 1"},
    {"a = x |+ 1\ny", "{K}{K}", "a = x |y", "+ 1\n"},
    {"a = x |+ 1\ny", "{K}{K}{Y}", "a = x + 1\n|y", "+ 1\n"},
    {"ab|cd = 1", "{K}", "ab| = 1", "cd"},
    // A yank inserts what was cut as it was: '-' stays '-'.
    {"x = |a-b", "{K}{Y}", "x = a-b|", "a-b"},
    // A kill after a delete starts a fresh buffer.
    {"a = x| y\nz", "{K}{DEL}{K}", "a = x|", "z"},
    // '-' after a name character is '_', after a space or at the formula's start it stays.
    {"a = |", "x-y", "a = x_y|", nullptr},
    {"a = |", "x -y", "a = x -y|", nullptr},
    {"a = |", "-1", "a = -1|", nullptr},
    {"|a = 1", "-a-b", "-a_b|a = 1", nullptr},
    // At the formula's start a space or '=' is dropped; in " = " the cursor jumps to the formula.
    {"a = |", " = 2", "a = 2|", nullptr},
    {"x |= 1", "y", "x = y|1", nullptr},
    // A new cell's placeholder name gives way to the first character.
    {"|new = ", "s", "s| = ", nullptr},
    {"|new = ", "sp", "sp| = ", nullptr},
    // Backspace at the formula's start walks back through " = ", then deletes the name's end.
    {"x = |1", "{BS}", "x =| 1", nullptr},
    {"x = |1", "{BS}{BS}{BS}{BS}", "| = 1", nullptr},
    {"x = 12|", "{BS}", "x = 1|", nullptr},
    {"x = |12", "{DEL}", "x = |2", nullptr},
    {"x = 12|", "{DEL}", "x = 12|", nullptr},
    {"x = 1|\n2", "{DEL}", "x = 1|2", nullptr},
    // Enter starts a new line of the formula.
    {"x = 1|", "{RET}+ 2", "x = 1\n+ 2|", nullptr},
    // Words: names, numbers, '_' and '.', and every character beyond ASCII.
    {"ab = foo + bar_2|", "{WL}", "ab = foo + |bar_2", nullptr},
    {"ab = foo + bar_2|", "{WL}{WL}", "ab = |foo + bar_2", nullptr},
    {"ab = foo + bar_2|", "{WL}{WL}{WL}", "|ab = foo + bar_2", nullptr},
    {"|ab = foo(x.y)", "{WR}", "ab| = foo(x.y)", nullptr},
    {"|ab = foo(x.y)", "{WR}{WR}{WR}", "ab = foo(x.y|)", nullptr},
    {"a = |x + éta", "{WR}{WR}", "a = x + éta|", nullptr},
    // Characters beyond ASCII are stored as UTF-8, and the cursor steps over them whole.
    {"a = |", "é→∇", "a = é→∇|", nullptr},
    {"a = é→∇|", "{L}", "a = é→|∇", nullptr},
    {"a = é→∇|", "{L}{BS}", "a = é|∇", nullptr},
    {"a = |é→∇", "{DEL}{R}", "a = →|∇", nullptr},
    {"a = é→|∇", "{K}{A}{Y}", "a = ∇|é→", "∇"},
    {"ü| = 1", "{BS}x", "x| = 1", nullptr},
    {"a = ééé\nxxxxx|x", "{U}", "a = é|éé\nxxxxxx", nullptr},
    {"a = é|\nxxxxxx", "{D}", "a = é\nxxxxx|x", nullptr},
    {"a = 𝜃|", "{BS}", "a = |", nullptr},
  };
  for (auto const &c : cases) {
    start(c.before);
    ui.killContinues = false;
    ui.clipboardText = "old";
    EXPECT_EQ(edit(c.script), c.after) << c.before << " + " << c.script;
    if (c.clipboard) EXPECT_EQ(ui.clipboardText, c.clipboard) << c.before << " + " << c.script;
  }
}

TEST_F(EditKeys, ASpaceOrEqualsOrEnterInTheNameEndsItForTheCommit)
{
  for (char const *script : {" ", "=", "{RET}"}) {
    start("speed| = 1");
    CellEditableContents *ce = nullptr;
    EXPECT_EQ(edit(script, &ce), "speed = |1") << script;
    EXPECT_TRUE(ce->nameCommitRequested) << script;
    EXPECT_FALSE(ce->nameChanged);
  }
  start("sp| = 1");
  CellEditableContents *ce = nullptr;
  EXPECT_EQ(edit("eed 2", &ce), "speed = 2|1");
  EXPECT_TRUE(ce->nameChanged && ce->formulaChanged && ce->nameCommitRequested);
  EXPECT_EQ(ce->name, "speed");
  EXPECT_EQ(ce->formula, "21");
}

TEST_F(EditKeys, CtrlRInsertsWhatThePointerIsOver)
{
  unsigned other = sheet.mkCell("wheel-speed");
  start("a = 2 * |");
  ui.pickItem = PickItem{PICK_CELL, other};
  EXPECT_EQ(edit("{REF}"), "a = 2 * wheel-speed|") << "a name goes in as it is spelt";
  ui.pickItem = PickItem::none();
  start("a = |");
  EXPECT_EQ(edit("{REF}"), "a = |");
  // A parameter: its description, the owning cell's name and its position.
  ASSERT_TRUE(sheet.loadTest("k = 0.5~1\n", "p.pk"));
  unsigned k = sheet.getCell("k");
  ASSERT_FALSE(sheet.cellParams.at(k).empty());
  start("a = |");
  ui.pickItem = PickItem{PICK_DIAL, sheet.cellParams.at(k)[0]};
  EXPECT_EQ(edit("{REF}"), "a = k@0|");
}

TEST_F(EditKeys, ControlCodesReachTheirCommandsAndOthersAreIgnored)
{
  struct Case {
    char32_t code;
    char const *before, *after;
  } cases[] = {
    {1, "x = 1|", "x = |1"}, {2, "x = 1|", "x = |1"}, {4, "x = |1", "x = |"}, {5, "x = |12", "x = 12|"},
    {6, "x = |12", "x = 1|2"}, {8, "x = 12|", "x = 1|"}, {10, "x = 1|", "x = 1\n|"}, {11, "x = |12", "x = |"},
    {14, "x = |1\n2", "x = 1\n2|"}, {16, "x = 1\n|2", "|x = 1\n2"}, {25, "x = |", "x = yanked|"},
    {3, "x = 1|", "x = 1|"}, {9, "x = 1|", "x = 1|"}, {31, "x = 1|", "x = 1|"}, {127, "x = 1|", "x = 1|"},
  };
  for (auto const &c : cases) {
    start(c.before);
    ui.clipboardText = "yanked";
    CellEditableContents ce(ui, &sheet, cell);
    ce.input(c.code);
    std::string marked = ce.text;
    marked.insert(ui.editCursor, "|");
    EXPECT_EQ(marked, c.after) << "code " << uint32_t(c.code);
  }
}

TEST_F(EditKeys, ACursorInsideACharacterGoesToItsStart)
{
  start("a = é|");
  ui.editCursor = 5; // between the two bytes of é
  CellEditableContents ce(ui, &sheet, cell);
  EXPECT_EQ(ui.editCursor, 4u);
  auto map = rowColMap("é\nb");
  ASSERT_EQ(map.size(), 5u);
  EXPECT_TRUE(map[0].lead);
  EXPECT_FALSE(map[1].lead);
  EXPECT_EQ(map[1].col, map[0].col);
  EXPECT_EQ(map[2].col, 1u) << "the newline ends its line";
  EXPECT_EQ(map[3].row, 1u);
  EXPECT_EQ(map[4].col, 1u);
  // A byte that starts no character counts as one.
  auto bad = rowColMap(std::string("a\xff\xc3", 3));
  EXPECT_TRUE(bad[1].lead && bad[2].lead);
  EXPECT_EQ(bad[3].col, 3u);
}

TEST_F(EditKeys, TheKeyTableHasOneCommandPerChord)
{
  auto keysOf = editorKeys();
  for (size_t i = 0; i < keysOf.size(); i++)
    for (size_t j = i + 1; j < keysOf.size(); j++)
      EXPECT_FALSE(keysOf[i].mods == keysOf[j].mods && keysOf[i].key == keysOf[j].key) << keysOf[i].help << " / " << keysOf[j].help;
}

} // namespace
