// Edits made through the window's menus reach the disk when the window closes at once, before any
// autosave: pk on a sheet under a display of its own, the menus clicked as a person does, the
// files it leaves read back.
#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "sheet/sheet.h"
#include "app/window_checks.h"
#include "support/live_window.h"
#include "support/sheet_projector.h"

namespace {

// The bounds of the pixels that differ between two pictures of one window inside r.
Rect changed(Image const &a, Image const &b, Rect r)
{
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, std::min(a.height, b.height)); y++)
    for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, std::min(a.width, b.width)); x++)
      if (a.at(x, y) != b.at(x, y)) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  if (x1 < 0) return {};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// pk on a.pk holding the page, its camera over (3, -2) at zoom 0.4, the cursor stopped.
bool startOn(LiveWindow &win, std::string const &page)
{
  win.writeFile("a.pk", "# Plenvik2\n\n" + page + "\n#ui\n  cursorPos: [3, -2, 0]\n  zoomScale: 0.4\n");
  return win.start({"a.pk"}) && win.waitLog("Loaded ") && win.key("Escape");
}

// The one recovery copy of a.pk the window left, loaded; null (and a failure saying `lost` was
// lost) when there is not exactly one.
std::unique_ptr<Sheet> theRecoveryCopy(LiveWindow &win, std::string const &lost)
{
  auto copies = namesStarting(win.work(), "a.pk.recovery-");
  EXPECT_EQ(copies.size(), 1u) << lost << " was lost\n" << win.log();
  if (copies.size() != 1) return nullptr;
  std::string copy = readBytes(win.workPath(copies[0])).value_or("");
  auto s = std::make_unique<Sheet>();
  EXPECT_TRUE(s->load({win.writeFile("copy.pk", copy)})) << copy;
  return s;
}

// Menu rows: the UI font is 20 pixels, rows 24 apart below the popup's 8-pixel padding.
int rowY(Rect const &popup, int n) { return popup.y + 8 + 24 * n + 10; }

TEST(UnsavedEdits, ACellSizeChosenFromItsMenuIsKeptWhenTheWindowClosesAtOnce)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  ASSERT_TRUE(startOn(win, "#pos 1 -1\nx = 1 + 2\n"));
  Image before = win.settle();
  ASSERT_FALSE(before.empty());
  Projector at(3, -2, 0.4f, win.width(), win.height());
  vec2 p = at.px(vec3(1.3f, -1.1f, 0));
  // The cell's menu at the pointer: its title, Inset, Size, ...
  ASSERT_TRUE(win.click(int(p.x()), int(p.y()), Button::Right));
  Image menu = win.settle();
  Rect popup = changed(before, menu, {int(p.x()), int(p.y()), 500, 300});
  ASSERT_GT(popup.h, 60) << "no menu appeared";
  // Over "Size" its submenu opens to the right: "[5, 1]", "[5, 2]", "[5, 5]".
  ASSERT_TRUE(win.move(popup.x + 40, rowY(popup, 2)));
  Image sizes = win.settle();
  Rect sub = changed(menu, sizes, {popup.x + popup.w, popup.y, 400, 300});
  if (sub.h < 60) keepShot(sizes, "size_menu");
  ASSERT_GT(sub.h, 60) << "no size menu appeared";
  ASSERT_TRUE(win.click(sub.x + 30, rowY(sub, 2)));
  ASSERT_TRUE(win.key("alt+q"));
  ASSERT_EQ(win.waitExit(), 0) << win.log();

  // The file itself is never written by a close; the new size is in a recovery copy beside it.
  EXPECT_EQ(readBytes(win.workPath("a.pk")).value_or("").find("#pos 1 -1 5 5"), std::string::npos);
  auto s = theRecoveryCopy(win, "the size change");
  ASSERT_TRUE(s);
  unsigned x = s->getCell("x");
  ASSERT_NE(x, 0xFFFFFFFFu);
  EXPECT_EQ(s->cellSize[x], Eigen::Vector2f(5, 5));
}

// Ctrl+O while a cell named "new" is there takes that cell to the pointer: Alt+Z takes it back,
// Shift+Alt+Z brings it again, and closing at once keeps it there in a recovery copy.
TEST(UnsavedEdits, ANewCellOverAnExistingNewIsUndoneRedoneAndKeptWhenTheWindowClosesAtOnce)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  ASSERT_TRUE(startOn(win, "#pos 1 -1\nnew = 5\n\n#pos 1 -3\nx = 1\n"));
  Projector at(3, -2, 0.4f, win.width(), win.height());
  // The first line of a cell whose top left corner is at (x, y).
  auto textAt = [&](float x, float y) { return at.rect(x + 0.02f, y - 0.03f, x + 1, y - 0.19f); };
  auto lit = [&](Image const &img, float x, float y) { return litPixels(img.crop(textAt(x, y)), {0, 0, 0}); };
  Image before = win.settle();
  ASSERT_GT(lit(before, 1, -1), 20);
  ASSERT_LT(lit(before, 4, -4), 5);
  vec2 p = at.px(vec3(4.2f, -4.3f, 0));
  ASSERT_TRUE(win.move(int(p.x()), int(p.y())));
  ASSERT_TRUE(win.key("ctrl+o"));
  ASSERT_TRUE(win.key("Escape"));
  Image moved = win.settle();
  EXPECT_GT(lit(moved, 4, -4), 20);
  EXPECT_LT(lit(moved, 1, -1), 5);
  ASSERT_TRUE(win.key("alt+z"));
  Image undone = win.settle();
  EXPECT_GT(lit(undone, 1, -1), 20) << "back where it was";
  EXPECT_LT(lit(undone, 4, -4), 5);
  ASSERT_TRUE(win.key("shift+alt+z"));
  Image redone = win.settle();
  EXPECT_GT(lit(redone, 4, -4), 20);
  if (HasFailure()) keepShot(redone, "redone");
  ASSERT_TRUE(win.key("alt+q"));
  ASSERT_EQ(win.waitExit(), 0) << win.log();

  EXPECT_NE(readBytes(win.workPath("a.pk")).value_or("").find("#pos 1 -1\nnew = 5"), std::string::npos) << "the file is not written";
  auto s = theRecoveryCopy(win, "the move");
  ASSERT_TRUE(s);
  unsigned n = s->getCell("new");
  ASSERT_NE(n, 0xFFFFFFFFu);
  EXPECT_EQ(s->cellPos[n], Eigen::Vector2f(4, -4));
}

// A sheet file that exists but does not load ("zero" is no position), the sheet a route opens
// instead, and the keyframe that switches to it.
std::string const brokenPage = "# Plenvik2\n\n#pos 0 zero\nx = 1\n";
std::string const otherPage = "# Plenvik2\n\n#pos 0 0\nother = 2\n";

// The text of the one recovery copy of `name` in the folder, or "" (and a failure).
std::string recoveryCopy(LiveWindow const &win, std::string const &folder, std::string const &name)
{
  auto copies = namesStarting(folder, name + ".recovery-");
  EXPECT_EQ(copies.size(), 1u) << win.log();
  return copies.empty() ? "" : readBytes(folder + "/" + copies[0]).value_or("");
}

// A cell typed into a sheet that did not load is kept in a recovery copy beside it before any
// route replaces the document: Shift+Alt+R, a file chosen in the Load window, a keyframe that
// switches files.
TEST(UnsavedEdits, CellsTypedIntoASheetThatDidNotLoadAreKeptBeforeEveryRouteThatReplacesIt)
{
  LIVE_WINDOW_OR_SKIP();
  struct Route {
    char const *name;
    std::function<bool(LiveWindow &)> replace;
    char const *loaded; // the log line of the load that replaced the document
  };
  Route const routes[] = {
    {"Shift+Alt+R", [](LiveWindow &w) { return w.key("shift+alt+r"); }, "broken.pk did not load"},
    // The Load window (640 x 400, centred) lists the sheet's folder in no fixed order: its first
    // line, either file, replaces the document.
    {"the Load window", [](LiveWindow &w) { return w.key("alt+o") && w.click(w.width() / 2 - 260, w.height() / 2 - 104); },
      "Load "},
    {"a keyframe switching files", [](LiveWindow &w) { return w.key("l"); }, "Loaded "},
  };
  for (auto const &route : routes) {
    SCOPED_TRACE(route.name);
    LiveWindow win;
    win.writeFile("broken.pk", brokenPage);
    win.writeFile("other.pk", otherPage);
    win.writeFile("broken.keyframes", "- label: on\n  newFile: other.pk\n");
    ASSERT_TRUE(win.start({"broken.pk"}));
    ASSERT_TRUE(win.waitLog("broken.pk did not load; it will not be saved over"));
    ASSERT_TRUE(win.key("Escape"));
    ASSERT_TRUE(typeNewCell(win, Projector(0, 0, 1, win.width(), win.height()), vec2(0, 0), "typed = 42"));
    ASSERT_FALSE(win.settle().empty());
    size_t from = win.log().size();
    ASSERT_TRUE(route.replace(win));
    ASSERT_TRUE(win.waitLog(route.loaded, 10, from));
    EXPECT_TRUE(win.waitLog(" for crash recovery", 10, from));
    std::string copy = recoveryCopy(win, win.work(), "broken.pk");
    EXPECT_NE(copy.find("\ntyped = 42\n"), std::string::npos) << copy;
    EXPECT_EQ(readBytes(win.workPath("broken.pk")).value_or(""), brokenPage) << "the file itself is untouched";
    ASSERT_TRUE(win.key("alt+q"));
    EXPECT_EQ(win.waitExit(), 0);
  }
}

// When the recovery copy cannot be written the document stays, typed cell and all, with a red line;
// asked again with the same edits, the reload goes ahead without them.
TEST(UnsavedEdits, WhenNoRecoveryCopyCanBeWrittenAReloadKeepsTheSheetOnceAndThenGoesAhead)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  std::string folder = win.workPath("d");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  win.writeFile("d/broken.pk", brokenPage);
  ASSERT_TRUE(win.start({"d/broken.pk"}));
  ASSERT_TRUE(win.waitLog("did not load; it will not be saved over"));
  ASSERT_TRUE(win.key("Escape"));
  Projector at(0, 0, 1, win.width(), win.height());
  ASSERT_TRUE(typeNewCell(win, at, vec2(0, 0), "typed = 42"));
  Rect cell = at.rect(0.02f, -0.03f, 1.2f, -0.2f);
  Image typed = win.settle();
  ASSERT_GT(litPixels(typed.crop(cell), {0, 0, 0}), 40) << keepShot(typed, "typed");
  // The sheet's folder goes and a file takes its name: nothing can be written there, even by root.
  ASSERT_EQ(rename(folder.c_str(), (folder + ".gone").c_str()), 0);
  win.writeFile("d", "");
  size_t from = win.log().size();
  ASSERT_TRUE(win.key("shift+alt+r"));
  ASSERT_TRUE(win.waitLog("The unsaved edits could not be written (see the lines above); the sheet stays open", 10, from));
  Image kept = win.settle();
  EXPECT_GT(litPixels(kept.crop(cell), {0, 0, 0}), 40) << "the typed cell is gone " << keepShot(kept, "kept");
  EXPECT_EQ(win.log().find("did not load", from), std::string::npos) << "the document was replaced";
  // Again: the reload goes ahead and the cell goes with the document.
  from = win.log().size();
  ASSERT_TRUE(win.key("shift+alt+r"));
  ASSERT_TRUE(win.waitLog("did not load", 10, from));
  Image replaced = win.settle();
  EXPECT_LT(litPixels(replaced.crop(cell), {0, 0, 0}), 10) << keepShot(replaced, "replaced");
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
  EXPECT_TRUE(namesStarting(folder + ".gone", "broken.pk.recovery-").empty());
}

} // namespace
