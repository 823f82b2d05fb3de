#pragma once
// What a person does in the sheet window, written once and run through both rigs: each scenario
// drives a SheetWindowRig and checks what both can see (the saved files, the sheet they hold, the
// log lines); a rig's own test adds what only it can see at the scenario's stages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/named_keys.h"
#include "support/sheet_window_rig.h"
#include "ui/input_keys.h"

namespace scenario {

constexpr unsigned none = 0xFFFFFFFFu;

inline bool validUtf8(std::string const &s)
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

// The numbers of a key of the "#ui" map in a sheet's text: "  key: 5" or "  key: [1, 2, 0]".
inline std::vector<double> uiNumbers(std::string const &text, std::string const &key)
{
  size_t ui = text.find("\n#ui\n");
  size_t at = ui == std::string::npos ? ui : text.find("\n  " + key + ": ", ui);
  if (at == std::string::npos) return {};
  std::vector<double> out;
  char const *p = text.c_str() + at + key.size() + 5;
  if (*p == '[') p++;
  for (char *end = nullptr;; p = end) {
    double v = std::strtod(p, &end);
    if (end == p) break;
    out.push_back(v);
    while (*end == ',' || *end == ' ') end++;
  }
  return out;
}

// Where a click picks the cell whose top-left corner is (x, y): on its name.
inline vec3 on(float x, float y) { return vec3(x + 0.3f, y - 0.1f, 0); }

// Ctrl+O under the pointer makes a cell there, in whole units; typed text names it and gives its
// formula, Tab ends the edit; the file saves the cell, which compiles.
inline void newCellTypedAndSaved(SheetWindowRig &w)
{
  ASSERT_TRUE(w.open("#pos 0 0\ndt = 0.01\n#pos 0 -1\ntick_count = 100\n", vec2(3, -3), 0.5f));
  ASSERT_TRUE(w.pointAt(vec3(2.2f, -4.3f, 0)));
  ASSERT_TRUE(w.key({PkKey_O, MOD_CTRL}));
  ASSERT_TRUE(w.stage("new cell"));
  ASSERT_TRUE(w.type("a = sin(time)"));
  ASSERT_TRUE(w.key({PkKey_Tab}));
  ASSERT_TRUE(w.stage("named"));
  ASSERT_TRUE(w.settle());
  ASSERT_TRUE(w.stage("settled"));
  std::string text = w.save();
  EXPECT_NE(text.find("\na = sin(time)\n"), std::string::npos) << text;
  EXPECT_FALSE(w.logged("Renamed new (#")) << "a new cell's placeholder name goes without a line";
  auto s = w.reread();
  unsigned a = s->getCell("a");
  ASSERT_NE(a, none);
  EXPECT_EQ(s->cellPos[a], Eigen::Vector2f(2, -4)) << "at the pointer, in whole units";
  EXPECT_EQ(s->getCell("new"), none);
  s->compile(EmitMode::interactive);
  EXPECT_TRUE(s->errors().empty()) << s->errors().front();
}

// A cell renamed onto a taken name gets the next free suffix, and the log says so.
inline void renameOntoATakenName(SheetWindowRig &w)
{
  ASSERT_TRUE(w.open("#pos 0 0\na = 1\n#pos 0 -2\nb = 2\n#pos 0 -4\nb.1 = 3\n", vec2(2.5f, -1.5f), 0.4f));
  // One click selects, a second edits, at the start of the name: there the cursor goes.
  ASSERT_TRUE(w.click(vec3(0.02f, -0.1f, 0)));
  ASSERT_TRUE(w.click(vec3(0.02f, -0.1f, 0)));
  ASSERT_TRUE(w.stage("editing"));
  ASSERT_TRUE(w.key({PkKey_K, MOD_CTRL}));
  ASSERT_TRUE(w.type("b"));
  ASSERT_TRUE(w.key({PkKey_Tab}));
  EXPECT_TRUE(w.waitLogged("Cell b exists, using b.2 instead"));
  EXPECT_TRUE(w.waitLogged("Renamed a (#"));
  ASSERT_TRUE(w.stage("renamed"));
  std::string text = w.save();
  EXPECT_NE(text.find("\nb.2 = 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\na = 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nb = 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nb.1 = 3\n"), std::string::npos) << text;
}

// Copied cells keep their offsets from the pointer at the copy; a paste puts them around the view's
// centre under numbered names, the originals staying.
inline void copyAndPasteAtTheirOffsets(SheetWindowRig &w)
{
  ASSERT_TRUE(w.open("#pos 10 -3\np = 1\n#pos 12 -5\nq = p * 2\n", vec2(7, -2), 0.5f));
  ASSERT_TRUE(w.click(on(10, -3)));
  ASSERT_TRUE(w.click(on(12, -5), MOD_SHIFT));
  ASSERT_TRUE(w.stage("selected"));
  // (10, -3) and (12, -5) from (8.4, -1.6) are (2, -1) and (4, -3).
  ASSERT_TRUE(w.pointAt(vec3(8.4f, -1.6f, 0)));
  ASSERT_TRUE(w.key({PkKey_C, MOD_CMD}));
  ASSERT_TRUE(w.stage("copied"));
  // Not at the pointer: around the view's centre (7, -2), at (9, -3) and (11, -5).
  ASSERT_TRUE(w.pointAt(vec3(3, -5, 0)));
  ASSERT_TRUE(w.key({PkKey_V, MOD_CMD}));
  ASSERT_TRUE(w.settle());
  ASSERT_TRUE(w.stage("pasted"));
  w.save();
  auto s = w.reread();
  unsigned p1 = s->getCell("p1"), q1 = s->getCell("q1");
  ASSERT_NE(p1, none);
  ASSERT_NE(q1, none);
  EXPECT_EQ(s->cellPos[p1], Eigen::Vector2f(9, -3));
  EXPECT_EQ(s->cellPos[q1], Eigen::Vector2f(11, -5));
  EXPECT_EQ(s->cellFormula[q1], "p * 2");
  ASSERT_NE(s->getCell("p"), none);
  EXPECT_EQ(s->cellPos[s->getCell("p")], Eigen::Vector2f(10, -3)) << "the originals stay";
}

// Characters beyond ASCII typed into a formula (one Backspace takes one character) are saved as
// UTF-8 and load again; Alt+Z restores the formula.
inline void typedUtf8SavedAndUndone(SheetWindowRig &w)
{
  ASSERT_TRUE(w.open("#pos 0 0\nt = \"a\"\n", vec2(2.5f, -1.5f), 0.4f));
  ASSERT_TRUE(w.click(on(0, 0)));
  ASSERT_TRUE(w.click(on(0, 0)));
  ASSERT_TRUE(w.stage("editing"));
  // End goes to the end of the line; Left steps inside the quotes.
  ASSERT_TRUE(w.key({PkKey_End}));
  ASSERT_TRUE(w.key({PkKey_LeftArrow}));
  ASSERT_TRUE(w.type("é→∇"));
  ASSERT_TRUE(w.stage("typed"));
  ASSERT_TRUE(w.key({PkKey_Backspace}));
  ASSERT_TRUE(w.stage("one back"));
  ASSERT_TRUE(w.type("∇"));
  ASSERT_TRUE(w.key({PkKey_Tab}));
  std::string text = w.save();
  EXPECT_TRUE(validUtf8(text));
  EXPECT_NE(text.find("\nt = \"a\xc3\xa9\xe2\x86\x92\xe2\x88\x87\"\n"), std::string::npos) << text;
  auto s = w.reread();
  ASSERT_NE(s->getCell("t"), none);
  EXPECT_EQ(s->cellFormula[s->getCell("t")], "\"aé→∇\"");
  ASSERT_TRUE(w.key({PkKey_Z, MOD_CMD}));
  ASSERT_TRUE(w.stage("undone"));
  text = w.save();
  EXPECT_NE(text.find("\nt = \"a\"\n"), std::string::npos) << text;
}

// Ctrl+S searches, a second Ctrl+S selects the match and the view glides to it; Up and Down step
// the time scale through 1, 2, 5, 10 with a line each; the view state is saved.
inline void searchThenTheTimeScale(SheetWindowRig &w)
{
  ASSERT_TRUE(w.open("#pos 0 0\nalpha = 1\n#pos 30 -20\nbeta = sin(time)\n#pos 0 -4\ngamma = 2\n", vec2(2, -2), 0.5f));
  ASSERT_TRUE(w.key({PkKey_S, MOD_CTRL}));
  ASSERT_TRUE(w.stage("searching"));
  // Upper case finds lower.
  ASSERT_TRUE(w.type("SIN"));
  ASSERT_TRUE(w.stage("typed"));
  ASSERT_TRUE(w.key({PkKey_S, MOD_CTRL}));
  ASSERT_TRUE(w.stage("selected"));
  ASSERT_TRUE(w.settle());
  ASSERT_TRUE(w.stage("centred"));
  ASSERT_TRUE(w.key({PkKey_Escape}));
  ASSERT_TRUE(w.stage("ended"));
  auto pos = uiNumbers(w.save(), "cursorPos");
  ASSERT_EQ(pos.size(), 3u);
  EXPECT_NEAR(pos[0], 30, 0.2);
  EXPECT_NEAR(pos[1], -20, 0.2);

  struct Step {
    int32_t key;
    char const *line, *stage;
  } const steps[] = {{PkKey_UpArrow, "Time scale x2", "x2"}, {PkKey_UpArrow, "Time scale x5", "x5"},
    {PkKey_UpArrow, "Time scale x10", "x10"}, {PkKey_DownArrow, "Time scale x5", "back to x5"},
    {PkKey_DownArrow, "Time scale x2", "back to x2"}, {PkKey_DownArrow, "Time scale x1", "x1"}};
  for (auto const &s : steps) {
    SCOPED_TRACE(s.stage);
    w.markLog();
    ASSERT_TRUE(w.key({s.key}));
    EXPECT_TRUE(w.waitLogged(s.line));
    ASSERT_TRUE(w.stage(s.stage));
  }
  auto mag = uiNumbers(w.save(), "visMagnify");
  ASSERT_EQ(mag.size(), 1u);
  EXPECT_EQ(mag[0], 1);
}

// A cell cut from the top page and pasted with the pointer by an include page's cell lands on
// that page, and is saved into its file.
inline void cutAndPasteOnAnotherPage(SheetWindowRig &w)
{
  w.writeFile("sub.pk", "# Plenvik2\n#pos 0 0\ny = 2\n");
  ASSERT_TRUE(w.open("#pos 0 0\nx = 1\n#pos 0 -6\n#include sub.pk\n", vec2(2.5f, -3), 0.5f));
  ASSERT_TRUE(w.stage("opened"));
  ASSERT_TRUE(w.click(on(0, 0)));
  ASSERT_TRUE(w.key({PkKey_X, MOD_CMD}));
  ASSERT_TRUE(w.stage("cut"));
  ASSERT_TRUE(w.pointAt(vec3(0.8f, -6.6f, 0)));
  ASSERT_TRUE(w.key({PkKey_V, MOD_CMD}));
  ASSERT_TRUE(w.stage("pasted"));
  std::string top = w.save();
  std::string sub = w.bytes("sub.pk");
  EXPECT_NE(sub.find("\nx = 1\n"), std::string::npos) << sub;
  EXPECT_EQ(top.find("x = 1"), std::string::npos) << top;
  auto s = w.reread();
  ASSERT_EQ(s->nPages, 2u);
  unsigned x = s->getCell("x");
  ASSERT_NE(x, none) << "the name is free again";
  EXPECT_EQ(s->cellPage[x], 1u);
  EXPECT_EQ(s->cellFormula[x], "1");
}

// The tuning sheet: a parameter k at (0, 0) and two cells of it below.
inline std::string const tuningPage = "\n#pos 0 0\nk = 0.5~1\n\n#pos 0 -2\ny1 = k * sin(time)\n\n#pos 0 -4\ny2 = k * time\n\n"
                                      "#pos 40 0\ndt = 0.01\n\n#pos 40 -1\ntick_count = 300\n";
// Over the dial, which stands above the cell, over the middle of its literal.
inline vec3 const kDial(0.55f, 0.25f, 0);

// Shift and the horizontal wheel over a dial turn its parameter: the literal changes, further
// turns fold into the same undo step, one Alt+Z restores the literal with its width.
inline void shiftWheelTurnsADial(SheetWindowRig &w)
{
  ASSERT_TRUE(w.open(tuningPage, vec2(2.5f, -2), 0.35f));
  ASSERT_TRUE(w.settle());
  ASSERT_TRUE(w.pointAt(kDial));
  ASSERT_TRUE(w.stage("over the dial"));
  ASSERT_TRUE(w.wheelH(kDial, 2, MOD_SHIFT));
  ASSERT_TRUE(w.stage("turned"));
  // A save would end the undo step: it comes after the second turn.
  ASSERT_TRUE(w.wheelH(kDial, -1, MOD_SHIFT));
  ASSERT_TRUE(w.stage("turned back"));
  std::string text = w.save();
  EXPECT_NE(text.find("\nk = 0.48~1\n"), std::string::npos) << text;
  ASSERT_TRUE(w.parkPointer());
  ASSERT_TRUE(w.key({PkKey_Z, MOD_CMD}));
  ASSERT_TRUE(w.stage("undone"));
  text = w.save();
  EXPECT_NE(text.find("\nk = 0.50~1\n"), std::string::npos) << "one undo for both turns\n" << text;
}

// Shift+. and Shift+, over a dial, a hundred times each way, stop at the widest and the narrowest
// range, and the literal says so.
inline void rangeStepsStopAtTheLimits(SheetWindowRig &w)
{
  ASSERT_TRUE(w.open(tuningPage, vec2(2.5f, -2), 0.35f));
  ASSERT_TRUE(w.pointAt(kDial));
  ASSERT_TRUE(w.stage("over the dial"));
  for (int i = 0; i < 100; i++) ASSERT_TRUE(w.key({PkKey_Period, MOD_SHIFT})) << "press " << i;
  ASSERT_TRUE(w.stage("widest"));
  for (int i = 0; i < 100; i++) ASSERT_TRUE(w.key({PkKey_Comma, MOD_SHIFT})) << "press " << i;
  ASSERT_TRUE(w.stage("narrowest"));
  ASSERT_TRUE(w.parkPointer());
  std::string text = w.save();
  EXPECT_NE(text.find("\nk = 0.5~1e-06\n"), std::string::npos) << text;
}

} // namespace scenario
