// Edits made through the window's menus reach the disk when the window closes at once, before any
// autosave: pk on a sheet under a display of its own, the menus clicked as a person does, the
// files it leaves read back.
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <vector>

#include "sheet/sheet.h"
#include "support/live_window.h"
#include "support/sheet_projector.h"

namespace {

// Files of the folder whose names start with `prefix`.
std::vector<std::string> namesStarting(std::string const &folder, std::string const &prefix)
{
  std::vector<std::string> out;
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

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

// Menu rows: the UI font is 20 pixels, rows 24 apart below the popup's 8-pixel padding.
int rowY(Rect const &popup, int n) { return popup.y + 8 + 24 * n + 10; }

TEST(UnsavedEdits, ACellSizeChosenFromItsMenuIsKeptWhenTheWindowClosesAtOnce)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  win.writeFile("a.pk", "# Plenvik2\n\n#pos 1 -1\nx = 1 + 2\n\n#ui\n  cursorPos: [3, -2, 0]\n  zoomScale: 0.4\n");
  ASSERT_TRUE(win.start({"a.pk"}));
  ASSERT_TRUE(win.waitLog("Loaded "));
  ASSERT_TRUE(win.key("Escape"));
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
  auto copies = namesStarting(win.work(), "a.pk.recovery-");
  ASSERT_EQ(copies.size(), 1u) << "the size change was lost\n" << win.log();
  std::string copy = readBytes(win.workPath(copies[0])).value_or("");
  Sheet s;
  ASSERT_TRUE(s.load({win.writeFile("copy.pk", copy)})) << copy;
  unsigned x = s.getCell("x");
  ASSERT_NE(x, 0xFFFFFFFFu);
  EXPECT_EQ(s.cellSize[x], Eigen::Vector2f(5, 5));
}

} // namespace
