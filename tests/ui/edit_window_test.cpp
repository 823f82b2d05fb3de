// Writing a sheet in the window, frame by frame as a person does it, without a display: new cells,
// typing and naming, renames onto taken names, copy and paste with their offsets, characters beyond
// ASCII, search, the time scale, deleting and cutting with undo, dragging and the rubber band.
#include <algorithm>

#include "ui/input_keys.h"
#include "window_fixture.h"

namespace {

constexpr unsigned none = 0xFFFFFFFFu;

struct EditWindow : WindowFixture {
  // Selects the cell with one click and starts editing it with a second.
  void edit(std::string const &name)
  {
    in->click(at(name));
    in->click(at(name));
    ASSERT_EQ(ui->view.uiMode, MODE_EDIT) << name;
    ASSERT_TRUE(ui->view.editItem.isCell(cell(name))) << name;
  }
  // Types the text one character per frame.
  void typeSlowly(std::string const &text)
  {
    for (size_t i = 0; i < text.size();) {
      size_t n = 1;
      while (i + n < text.size() && (uint8_t(text[i + n]) & 0xC0) == 0x80) n++;
      in->type(text.substr(i, n));
      i += n;
    }
  }
  // The cursor to the start of the name: Ctrl+A takes turns between the name and the formula.
  void toNameStart()
  {
    for (int i = 0; i < 2 && ui->view.editCursor != 0; i++) in->key(PkKey_A, MOD_CTRL);
    ASSERT_EQ(ui->view.editCursor, 0u);
  }
  bool validUtf8(std::string const &s)
  {
    for (size_t i = 0; i < s.size();) {
      uint8_t c = uint8_t(s[i]);
      size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      if (n == 0 || i + n > s.size()) return false;
      for (size_t k = 1; k < n; k++)
        if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
      i += n;
    }
    return true;
  }
};

TEST_F(EditWindow, ANewCellTypedTabbedAndSaved)
{
  open("#pos 0 0\ndt = 0.01\ntick_count = 20\n");
  in->pointAt(vec3(3.2f, -2.7f, 0));
  in->key(PkKey_O, MOD_CTRL);
  unsigned n = cell("new");
  ASSERT_NE(n, none);
  EXPECT_EQ(sheet().cellPos[n], Eigen::Vector2f(3, -3)) << "at the pointer, in whole units";
  EXPECT_EQ(ui->view.uiMode, MODE_EDIT);
  typeSlowly("a = sin(time)");
  in->key(PkKey_Tab);
  EXPECT_EQ(ui->view.uiMode, MODE_NAVIGATE);
  EXPECT_EQ(cell("new"), none);
  ASSERT_NE(cell("a"), none);
  EXPECT_EQ(sheet().cellFormula[cell("a")], "sin(time)");
  EXPECT_EQ(sheet().cellPos[cell("a")], Eigen::Vector2f(3, -3));
  EXPECT_FALSE(logged("Renamed new (#" + std::to_string(n) + ") to a (#" + std::to_string(cell("a")) + ")"))
    << "a new cell's placeholder name goes without a line";
  settle();
  EXPECT_TRUE(sheet().getCellError(cell("a")).text.empty());
  in->key(PkKey_S, MOD_CMD);
  std::string text = file(path);
  EXPECT_NE(text.find("\na = sin(time)\n"), std::string::npos) << text;

  // Each step goes back with one Alt+Z: the formula, the name, the cell.
  in->key(PkKey_Z, MOD_CMD);
  EXPECT_EQ(sheet().cellFormula[cell("a")], "");
  in->key(PkKey_Z, MOD_CMD);
  EXPECT_EQ(cell("a"), none);
  EXPECT_EQ(cell("new"), n);
  in->key(PkKey_Z, MOD_CMD);
  EXPECT_EQ(cell("new"), none);
  in->key(PkKey_Z, MOD_CMD, 1);
  in->key(PkKey_Z, MOD_CMD | MOD_SHIFT);
  in->key(PkKey_Z, MOD_CMD | MOD_SHIFT);
  in->key(PkKey_Z, MOD_CMD | MOD_SHIFT);
  EXPECT_EQ(sheet().cellFormula.at(cell("a")), "sin(time)");
}

TEST_F(EditWindow, ANewCellWhileEditingGoesBelowTheEditedOne)
{
  open("#pos 1 -1\nx = 1\n");
  edit("x");
  in->pointAt(vec3(4, -3, 0));
  in->key(PkKey_O, MOD_CTRL);
  unsigned n = cell("new");
  ASSERT_NE(n, none);
  EXPECT_EQ(sheet().cellPos[n].x(), 1.0f);
  EXPECT_LT(sheet().cellPos[n].y(), -1.0f);
  EXPECT_TRUE(ui->view.editItem.isCell(n));
}

TEST_F(EditWindow, RenamingOntoATakenNameGivesASuffixAndSaysSo)
{
  open("#pos 0 0\na = 1\nb = 2\nb.1 = 3\n");
  unsigned a = cell("a");
  edit("a");
  toNameStart();
  in->key(PkKey_K, MOD_CTRL);
  in->type("b");
  in->key(PkKey_Tab);
  EXPECT_EQ(cell("a"), none);
  unsigned n = cell("b.2");
  ASSERT_NE(n, none);
  EXPECT_EQ(sheet().cellFormula[n], "1");
  EXPECT_TRUE(logged("Cell b exists, using b.2 instead")) << testing::PrintToString(logLines());
  EXPECT_TRUE(logged("Renamed a (#" + std::to_string(a) + ") to b.2 (#" + std::to_string(n) + ")"));
  // A reserved name gets one too; one Alt+Z brings each old name back.
  edit("b.2");
  toNameStart();
  in->key(PkKey_K, MOD_CTRL);
  in->type("time");
  in->key(PkKey_Tab);
  EXPECT_NE(cell("time.1"), none);
  in->key(PkKey_Z, MOD_CMD);
  EXPECT_NE(cell("b.2"), none);
  in->key(PkKey_Z, MOD_CMD);
  EXPECT_EQ(cell("a"), a) << "the cell comes back under its own number";
  EXPECT_EQ(sheet().cellFormula[a], "1");
}

TEST_F(EditWindow, AnEmptiedNameDeletesTheCellAndAltZBringsItBack)
{
  open("#pos 2 -1\nx = 1 + 2\n");
  unsigned x = cell("x");
  edit("x");
  toNameStart();
  in->key(PkKey_K, MOD_CTRL);
  in->key(PkKey_Tab);
  EXPECT_EQ(cell("x"), none);
  EXPECT_TRUE(ui->view.selection.empty());
  in->key(PkKey_Z, MOD_CMD);
  ASSERT_EQ(cell("x"), x);
  EXPECT_EQ(sheet().cellFormula[x], "1 + 2");
  EXPECT_EQ(sheet().cellPos[x], Eigen::Vector2f(2, -1));
}

TEST_F(EditWindow, CopiedCellsKeepTheirPlacesFromThePointer)
{
  open("#pos 10 -3\np = 1\n#pos 12 -5\nq = p * 2\n", vec3(10, -3.5f, 0));
  in->click(at("p"));
  in->click(at("q"), MOD_SHIFT);
  ASSERT_EQ(ui->view.selection.size(), 2u);
  in->pointAt(vec3(8.4f, -1.6f, 0));
  in->key(PkKey_C, MOD_CMD);
  ASSERT_EQ(ui->doc.cellClipboard.size(), 2u);
  EXPECT_EQ(ui->doc.cellClipboard[0].offset, vec2(2, -1));
  EXPECT_EQ(ui->doc.cellClipboard[1].offset, vec2(4, -3));
  EXPECT_TRUE(ui->view.selection.empty());
  // The view moves; the copies go around its centre, under numbered names.
  ui->view.cursorPos = vec3(0.5f, 0.5f, 0);
  in->frame();
  in->key(PkKey_V, MOD_CMD);
  ASSERT_NE(cell("p1"), none);
  ASSERT_NE(cell("q1"), none);
  EXPECT_EQ(sheet().cellPos[cell("p1")], Eigen::Vector2f(3, 0));
  EXPECT_EQ(sheet().cellPos[cell("q1")], Eigen::Vector2f(5, -2));
  EXPECT_EQ(sheet().cellFormula[cell("q1")], "p * 2");
  // Again: the next free numbers. One Alt+Z takes a whole paste away.
  in->key(PkKey_V, MOD_CMD);
  EXPECT_NE(cell("p2"), none);
  in->key(PkKey_Z, MOD_CMD);
  EXPECT_EQ(cell("p2"), none);
  EXPECT_EQ(cell("q2"), none);
  EXPECT_NE(cell("q1"), none);
}

TEST_F(EditWindow, CharactersBeyondAsciiAreSavedAsUtf8AndAltZRestores)
{
  open("#pos 0 0\nt = \"a\"\n");
  edit("t");
  in->key(PkKey_E, MOD_CTRL);
  in->key(PkKey_LeftArrow);
  typeSlowly("é→∇");
  EXPECT_EQ(sheet().cellFormula[cell("t")], "\"aé→∇\"");
  in->key(PkKey_Backspace);
  EXPECT_EQ(sheet().cellFormula[cell("t")], "\"aé→\"") << "one character goes, not one byte";
  in->type("∇");
  in->key(PkKey_Tab);
  in->key(PkKey_S, MOD_CMD);
  std::string text = file(path);
  EXPECT_TRUE(validUtf8(text));
  EXPECT_NE(text.find("t = \"a\xc3\xa9\xe2\x86\x92\xe2\x88\x87\"\n"), std::string::npos) << text;
  Sheet again;
  ASSERT_TRUE(again.load({path}));
  EXPECT_EQ(again.cellFormula[again.getCell("t")], "\"aé→∇\"");
  in->key(PkKey_Z, MOD_CMD);
  EXPECT_EQ(sheet().cellFormula[cell("t")], "\"a\"");
}

TEST_F(EditWindow, SearchSelectsTheMatchAndGlidesToIt)
{
  open("#pos 0 0\nalpha = 1\n#pos 30 -20\nbeta = sin(time)\n#pos 0 -4\ngamma = 2\n");
  in->key(PkKey_S, MOD_CTRL);
  EXPECT_EQ(ui->view.uiMode, MODE_SEARCH);
  in->type("SIN");
  EXPECT_TRUE(ui->view.searchMatches.has(cell("beta")));
  EXPECT_TRUE(ui->view.selection.empty()) << "typing does not move the view";
  in->key(PkKey_S, MOD_CTRL);
  EXPECT_EQ(ui->view.selection.members, std::vector<unsigned>{cell("beta")});
  for (int i = 0; i < 30; i++) in->frame();
  EXPECT_LT((ui->view.cursorPos - vec3(30, -20, 0)).norm(), 0.2f);
  in->key(PkKey_Escape);
  EXPECT_EQ(ui->view.uiMode, MODE_NAVIGATE);
  // Brackets match themselves; Backspace takes back one character, then ends the search.
  in->key(PkKey_S, MOD_CTRL);
  in->type("(t");
  EXPECT_EQ(ui->view.searchMatches.members, std::vector<unsigned>{cell("beta")});
  in->key(PkKey_Backspace);
  in->key(PkKey_Backspace);
  EXPECT_EQ(ui->view.uiMode, MODE_SEARCH);
  in->key(PkKey_Backspace);
  EXPECT_EQ(ui->view.uiMode, MODE_NAVIGATE);
}

TEST_F(EditWindow, DownAndUpChangeTheTimeScaleAndLogIt)
{
  open("#pos 0 0\ndt = 0.01\ntick_count = 100\nx = time\n");
  in->key(PkKey_UpArrow);
  EXPECT_EQ(ui->view.visMagnify, 2);
  EXPECT_TRUE(logged("Time scale x2"));
  in->key(PkKey_UpArrow);
  in->key(PkKey_UpArrow);
  EXPECT_EQ(ui->view.visMagnify, 10);
  in->key(PkKey_DownArrow);
  EXPECT_EQ(ui->view.visMagnify, 5);
  EXPECT_TRUE(logged("Time scale x5"));
  in->key(PkKey_DownArrow);
  in->key(PkKey_DownArrow);
  in->key(PkKey_DownArrow);
  EXPECT_EQ(ui->view.visMagnify, 1);
  windowLineq.clear();
  in->key(PkKey_DownArrow);
  EXPECT_TRUE(logLines().empty()) << "no change, no line";
}

TEST_F(EditWindow, ACutCellIsPastedOnAnotherPage)
{
  dir.write("sub.pk", "# Plenvik2\n#pos 0 0\ny = 2\n");
  open("#pos 0 0\nx = 1\n#pos 0 -6\n#include sub.pk\n", vec3(2.5f, -3.5f, 0));
  ui->view.zoomScale = 1.0f;
  in->frame();
  ASSERT_EQ(sheet().nPages, 2u);
  unsigned y = cell("y");
  ASSERT_NE(y, none);
  EXPECT_EQ(sheet().cellPage[y], 1u);
  in->click(at("x"));
  in->pointAt(at("x"));
  in->key(PkKey_X, MOD_CMD);
  EXPECT_EQ(cell("x"), none);
  // The pointer near the include page's cell: the paste goes on that page.
  in->pointAt(at("y") + vec3(0.5f, -0.5f, 0));
  in->key(PkKey_V, MOD_CMD);
  unsigned x = cell("x");
  ASSERT_NE(x, none) << "the name is free again";
  EXPECT_EQ(sheet().cellPage[x], 1u);
  EXPECT_EQ(sheet().cellFormula[x], "1");
  in->key(PkKey_S, MOD_CMD);
  EXPECT_NE(file(dir.path + "/sub.pk").find("x = 1"), std::string::npos) << file(dir.path + "/sub.pk");
  EXPECT_EQ(file(path).find("x = 1"), std::string::npos) << file(path);
}

TEST_F(EditWindow, DraggedCellsSnapAndTheRubberBandSelects)
{
  open("#pos 1 -1\nx = 1\n#pos 3 -3\ny = 2\n");
  in->click(at("x"));
  in->drag(at("x"), at("x") + vec3(1.3f, -0.8f, 0));
  EXPECT_EQ(sheet().cellPos[cell("x")], Eigen::Vector2f(2, -2)) << "moved, then snapped to whole units";
  in->key(PkKey_Z, MOD_CMD);
  EXPECT_EQ(sheet().cellPos[cell("x")].x(), 1.0f);
  EXPECT_NEAR(sheet().cellPos[cell("x")].y(), -1.0f, 1e-5f);
  // From empty space with nothing selected: a band over both cells selects them.
  in->click(vec3(0.3f, -3.3f, 0));
  ASSERT_TRUE(ui->view.selection.empty());
  in->drag(vec3(0.5f, 0.3f, 0), vec3(4.5f, -3.3f, 0));
  EXPECT_EQ(ui->view.selection.size(), 2u);
  EXPECT_TRUE(ui->view.selection.has(cell("x")) && ui->view.selection.has(cell("y")));
}

} // namespace
