// The editable text of a cell and its colours: name, separator and formula spans, the spans of
// annotations by type, nesting, picked parameters and the light scheme.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/color_pair.h"
#include "sheet/sheet.h"
#include "ui/cell_editor.h"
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
