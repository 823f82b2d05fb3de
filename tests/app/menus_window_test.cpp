// The context menus in the real window, as a person uses them: a right click opens the menu, its
// lines are found in the picture, and each line is chosen in turn. The lines must stand where the
// menu rows of actions.def put them (separators included), and choosing the k-th line must do what
// the k-th entry's command does, seen from outside: a window appearing and going again, a log line,
// a file written, a cell appearing or going.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/window_checks.h"
#include "support/live_window.h"
#include "support/python.h"
#include "support/robot_host_process.h"
#include "support/sheet_projector.h"
#include "ui/input_keys.h"
#include "ui/input_knobs.h"

namespace {

using Clock = std::chrono::steady_clock;

// One line of an open menu in window pixels, or a separator.
struct Band {
  int y0 = 0, y1 = 0;
  bool separator = false;
  int mid() const { return (y0 + y1) / 2; }
};

struct Menus : testing::Test {
  LiveWindow win;
  LiveOptions opts;
  std::unique_ptr<Projector> at;
  Rect box;          // the open menu
  Image base, menu;  // the window before the menu opened, and with it open

  void open(std::string const &page, float cx, float cy, float zoom, std::string const &moreUi = "")
  {
    win.writeFile("a.pk", "# Plenvik2\n" + page + "\n#ui\n  cursorPos: [" + std::to_string(cx) + ", " + std::to_string(cy) +
        ", 0]\n  zoomScale: " + std::to_string(zoom) + "\n" + moreUi);
    ASSERT_TRUE(win.start({"a.pk"}, opts));
    ASSERT_TRUE(win.waitLog("Loaded "));
    ASSERT_TRUE(win.key("Escape"));
    at = std::make_unique<Projector>(cx, cy, zoom, win.width(), win.height());
  }

  // Pixels that differ between two pictures, leaving out `skipBottom` rows at the bottom (the log
  // lines there come and go).
  static int64_t changed(Image const &a, Image const &b, int skipBottom = 300)
  {
    int64_t n = 0;
    int const h = std::min(a.height, b.height) - skipBottom;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < std::min(a.width, b.width); x++) {
        Rgb p = a.at(x, y), q = b.at(x, y);
        n += std::abs(p.r - q.r) > 24 || std::abs(p.g - q.g) > 24 || std::abs(p.b - q.b) > 24;
      }
    return n;
  }

  // Opens the context menu with a right click at (x, y).
  void openMenu(int x, int y)
  {
    base = win.settle();
    EXPECT_TRUE(win.click(x, y, Button::Right));
    menu = win.settle();
  }

  std::vector<Band> menuAt(int x, int y)
  {
    openMenu(x, y);
    // The menu opens right of and below the pointer. Its background is the colour just inside its
    // top left corner (the sheet shows through it faintly); walking right along the top padding and
    // down the left padding finds its edges (a separator crosses the padding in one row).
    Rgb const bg = menu.at(x + 4, y + 4);
    auto isBg = [&](Rgb c) { return std::abs(c.r - bg.r) <= 16 && std::abs(c.g - bg.g) <= 16 && std::abs(c.b - bg.b) <= 16; };
    // The last background pixel from (px, py) in the direction (dx, dy).
    auto edge = [&](int px, int py, int dx, int dy) {
      int run = 0;
      while (px + dx * 4 >= 0 && py + dy * 4 >= 0 && px + dx * 4 < menu.width && py + dy * 4 < menu.height && run < 3) {
        px += dx, py += dy;
        run = isBg(menu.at(px, py)) ? 0 : run + 1;
      }
      return dx ? px - 3 * dx : py - 3 * dy;
    };
    // Placed where it fits, the menu may start left of or above the pointer.
    int const x0 = edge(x + 4, y + 4, -1, 0), x1 = edge(x + 4, y + 4, 1, 0);
    int const y0 = edge(x0 + 3, y + 4, 0, -1), y1 = edge(x0 + 3, y + 4, 0, 1);
    box = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    std::vector<Band> bands;
    if (x1 < x0 + 40 || y1 < y0 + 40 || base.at(x + 4, y + 4) == bg) {
      ADD_FAILURE() << "no menu opened at " << x << ", " << y << "; before " << keepShot(base, "before_menu") << ", after "
                    << keepShot(menu, "no_menu");
      return bands;
    }
    int const width = x1 - x0 - 6;
    bool inBand = false;
    for (int py = y0 + 2; py < y1 - 1; py++) {
      Image row = menu.crop({x0 + 3, py, width, 1});
      int64_t lit = litPixels(row, bg);
      bool sep = lit > width * 6 / 10;
      if (lit == 0) inBand = false;
      else if (!inBand || bands.back().separator != sep) {
        bands.push_back({py, py, sep});
        inBand = true;
      }
      else bands.back().y1 = py;
    }
    return bands;
  }

  // The lines a menu shows, in order (true a line, false a separator), for the entries `shown`
  // lets through.
  static std::vector<bool> layout(MenuId id, std::function<bool(MenuWhen)> const &shown)
  {
    std::vector<bool> out;
    for (MenuEntry const &e : menuEntries(id)) {
      if (!shown(e.shown)) continue;
      bool sep = e.part == MenuPart::Separator;
      if (sep && !out.empty() && !out.back()) continue;
      out.push_back(!sep);
    }
    return out;
  }
  static std::vector<bool> pattern(std::vector<Band> const &bands)
  {
    std::vector<bool> out;
    for (auto const &b : bands) out.push_back(!b.separator);
    return out;
  }

  // Chooses the line: a click in its left part.
  bool choose(Band const &b) { return win.click(box.x + 40, b.mid()); }

  std::string save()
  {
    size_t before = occurrences(win.log(), "Saved ");
    EXPECT_TRUE(win.key("alt+s"));
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end && occurrences(win.log(), "Saved ") <= before;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(occurrences(win.log(), "Saved "), before) << win.log();
    return readBytes(win.workPath("a.pk")).value_or("");
  }
  // Closes the window that appeared between two pictures by its close button (its title bar's
  // right end).
  bool closeWindow(Image const &before, Image const &after)
  {
    int x0 = after.width, y0 = after.height, x1 = -1;
    for (int y = 0; y < after.height - 300; y++)
      for (int x = 0; x < after.width; x++)
        if (before.at(x, y) != after.at(x, y)) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x);
    if (x1 < x0) return false;
    return win.click(x1 - 15, y0 + 9);
  }
  // The text block of the cell at (x, y).
  Rect textOf(float x, float y) const { return at->rect(x + 0.02f, y - 0.03f, x + 1, y - 0.19f); }

  // Runs the test window (PK_TEST_WINDOW): the menu's text on its standard output and, with a report
  // file, a button box.
  void testWindow(bool withBox)
  {
    opts.binary = PK_TEST_WINDOW;
    if (!withBox) return;
    reports = win.writeFile("box.reports", "");
    opts.env.push_back("PK_BOX_REPORTS=" + reports);
  }
  // The lines of the menu as the window drew it in its last frame (empty lines left out).
  std::vector<std::string> menuText() const
  {
    std::string const log = win.log();
    size_t at = log.rfind("pickItem\n");
    std::vector<std::string> lines;
    if (at == std::string::npos) {
      ADD_FAILURE() << "no menu text in the log";
      return lines;
    }
    std::istringstream in(log.substr(at + 9));
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) lines.push_back(l);
    return lines;
  }
  // Opens the menu at (x, y) and checks its text against `want`, and its picture too: one band per
  // line, the separators where the text has them. The bands, top to bottom.
  std::vector<Band> menuIs(int x, int y, std::vector<std::string> const &want)
  {
    std::vector<Band> bands = menuAt(x, y);
    std::vector<std::string> text = menuText();
    EXPECT_EQ(text, want);
    EXPECT_EQ(bands.size(), want.size()) << "lines in the picture";
    for (size_t i = 0; i < bands.size() && i < want.size(); i++)
      EXPECT_EQ(bands[i].separator, want[i] == separatorText) << "line " << i << " of the picture: " << want[i];
    if (testing::Test::HasFailure()) keepShot(menu, "menu");
    return bands;
  }
  static size_t lineOf(std::vector<std::string> const &lines, std::string const &text)
  {
    for (size_t i = 0; i < lines.size(); i++)
      if (lines[i] == text) return i;
    ADD_FAILURE() << "no line " << text;
    return 0;
  }
  // One report of the box with `detents` on knob count `count` (report byte 6 + count), appended to
  // the report file the window reads; then the frames it caused.
  void turnKnob(int count, int8_t detents)
  {
    sendReport(count, detents);
    win.settle();
  }
  // The same report, not waited on: the window reads it at its next poll.
  void sendReport(int count, int8_t detents)
  {
    std::vector<char> r(26, 0);
    r[size_t(6 + count)] = char(detents);
    std::ofstream(reports, std::ios::app | std::ios::binary).write(r.data(), std::streamsize(r.size()));
  }
  // Binds knob 0 (the box's count 9) to the input cell pad.paddle from its menu; the cell's top left
  // corner is at (0, -2).
  void knob0ToThePaddle()
  {
    std::string const sep = separatorText;
    vec2 padAt = at->px(vec3(0.3f, -2.1f, 0));
    std::vector<std::string> const cell = {"Cell pad.paddle \xe2\x88\x8a F", "Inset", "Size", sep, "Copy value", sep,
      "Assign to Knob", sep, "Delete cell"};
    std::vector<Band> bands = menuIs(int(padAt.x()), int(padAt.y()), cell);
    ASSERT_EQ(bands.size(), cell.size());
    Band const assignCell = bands[lineOf(cell, "Assign to Knob")];
    ASSERT_TRUE(win.move(box.x + 40, assignCell.mid()));
    win.settle();
    ASSERT_TRUE(win.click(box.x + box.w + 30, assignCell.mid()));
    win.settle();
  }
  // "Copy value" of the cell y, whose top left corner is at (0, -4): the log line it wrote.
  bool copyOfY(std::string const &want)
  {
    std::string const sep = separatorText;
    vec2 yAt = at->px(vec3(0.3f, -4.1f, 0));
    std::vector<std::string> const yMenu = {"Cell y \xe2\x88\x8a F", "Inset", "Size", sep, "Copy value", "[ ] Show Reward", sep,
      "Delete cell"};
    std::vector<Band> bands = menuIs(int(yAt.x()), int(yAt.y()), yMenu);
    if (bands.size() != yMenu.size()) return false;
    size_t const logFrom = win.log().size();
    return choose(bands[lineOf(yMenu, "Copy value")]) && win.waitLog("Clipboard <- " + want, 30, logFrom);
  }

  static constexpr char const *separatorText = "--------------------------------";
  std::string reports;
};

char const page[] = "#pos 0 0\ndt = 0.01\n#pos 0 -1\ntick_count = 50\n#pos 0 -3\nx = 1 + 2\n#pos 0 -5\ny = x * 2\n";

TEST_F(Menus, TheGeneralMenuShowsItsRowsInOrderAndEachLineDoesItsCommand)
{
  LIVE_WINDOW_OR_SKIP();
  open(page, 6, -3, 0.5f);
  // Over empty sheet at the top right, clear of the tool windows the entries open.
  int const rx = 1500, ry = 60;
  std::vector<Band> bands = menuAt(rx, ry);
  // A pure sheet with no named replay, navigating: the replay keys are there, Fetch Video is not;
  // the keyframe steps once a keyframe is recorded.
  bool keyframes = false;
  auto shown = [&keyframes](MenuWhen w) { return w == ALWAYS || w == REPLAYS_NAVIGATING || (keyframes && w == HAS_KEYFRAMES); };
  std::vector<bool> want = layout(MenuId::General, shown);
  if (pattern(bands) != want) keepShot(menu, "menu");
  ASSERT_EQ(pattern(bands), want) << "lines and separators of the menu, top to bottom";
  ASSERT_TRUE(win.key("Escape"));
  std::vector<ActionId> lines;
  for (MenuEntry const &e : menuEntries(MenuId::General))
    if (shown(e.shown) && e.part == MenuPart::None) lines.push_back(e.id);
  std::vector<Band> items;
  for (auto const &b : bands)
    if (!b.separator) items.push_back(b);
  ASSERT_EQ(items.size(), lines.size());

  // What each command does, seen from outside; `line` is its line's band.
  auto appears = [&](char const *what, int64_t least = 200) {
    Image now = win.settle();
    EXPECT_GT(changed(base, now), least) << what << " did not appear";
    return now;
  };
  auto unchanged = [&](char const *what) {
    Image now = win.settle();
    EXPECT_LT(changed(base, now), 30) << what << ": the menu stayed or the window changed";
    if (HasFailure()) keepShot(now, what);
  };
  auto logs = [&](std::string const &text) {
    return [this, text](Band const &) { EXPECT_TRUE(win.waitLog(text, 90)); };
  };
  // A window or a switch: chosen once it shows, chosen again it goes.
  auto toggles = [&](char const *what) {
    return [&, what](Band const &line) {
      Image const before = base;
      appears(what);
      openMenu(rx, ry);
      ASSERT_TRUE(choose(line));
      Image now = win.settle();
      EXPECT_LT(changed(before, now), 30) << what << " did not go";
      if (HasFailure()) keepShot(now, what);
    };
  };
  // A window with a close button: it shows, and its close button takes it away.
  auto window = [&](char const *what) {
    return [&, what](Band const &) {
      Image shownImg = appears(what);
      ASSERT_TRUE(closeWindow(base, shownImg));
      unchanged(what);
    };
  };
  std::map<ActionId, std::function<void(Band const &)>> does;
  does[ActionId::NewCell] = [&](Band const &) {
    ASSERT_TRUE(win.key("Escape"));
    appears("the new cell", 30);
  };
  does[ActionId::Undo] = [&](Band const &) {
    Image now = win.settle();
    EXPECT_GT(changed(base, now), 30) << "the new cell is taken back";
  };
  does[ActionId::Redo] = [&](Band const &) { appears("the new cell again", 30); };
  does[ActionId::New] = window("the Load Sheet window");
  does[ActionId::Open] = window("the Load Sheet window");
  does[ActionId::Save] = [&](Band const &) {
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end && !readBytes(win.workPath("a.pk"));)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto text = readBytes(win.workPath("a.pk"));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("y = x * 2"), std::string::npos) << *text;
  };
  does[ActionId::SaveAs] = window("the Save As window");
  does[ActionId::ExportImages] = logs("Exported to ");
  does[ActionId::Cut] = [&](Band const &) { EXPECT_LT(litPixels(win.settle().crop(textOf(0, -3)), black), 5) << "x is cut"; };
  // Copying empties the selection: y is no longer highlighted.
  does[ActionId::Copy] = [&](Band const &) {
    Rect y = at->rect(-0.2f, -4.8f, 2, -5.4f);
    EXPECT_GT(changed(base.crop(y), win.settle().crop(y), 0), 20);
  };
  does[ActionId::Paste] = [&](Band const &) {
    std::string text = save();
    EXPECT_NE(text.find("\ny1 = x * 2\n"), std::string::npos) << text;
  };
  // The search line stands at the bottom left, above the bottom 20 pixels.
  does[ActionId::Search] = [&](Band const &) {
    Rect line{0, win.height() - 60, 400, 45};
    EXPECT_GT(changed(base.crop(line), win.settle().crop(line), 0), 50) << "the search line";
    ASSERT_TRUE(win.key("Escape"));
  };
  does[ActionId::Reload] = [&](Band const &) { EXPECT_GT(litPixels(win.settle().crop(textOf(4, -6)), black), 20) << "z is read"; };
  does[ActionId::StartLive] = logs("No live robots configured for this sheet");
  does[ActionId::ToggleShowAll] = [&](Band const &) { EXPECT_NE(save().find("showAllSeeds: true"), std::string::npos); };
  for (ActionId id : {ActionId::ToggleView, ActionId::ToggleForks, ActionId::ToggleDebug, ActionId::ToggleHelp, ActionId::ToggleApi,
         ActionId::ToggleMetrics, ActionId::ToggleDemo, ActionId::ToggleTour, ActionId::DarkMode})
    does[id] = toggles(actionRow(id).label);
  does[ActionId::AddKeyframe] = logs("Keyframe 1 recorded in " + win.workPath("a.keyframes"));
  // Without an effect seen from outside on this sheet: the menu closes and nothing else changes
  // (the shortcut tests check what they do).
  for (ActionId id : {ActionId::Reparse, ActionId::PrevRerun, ActionId::NextRerun, ActionId::ToggleMultipleValues})
    does[id] = [&, id](Band const &) { unchanged(actionRow(id).name); };
  // Greyed out with no reward cell: the click leaves the menu open.
  does[ActionId::ClearRewards] = [&](Band const &) {
    EXPECT_LT(changed(menu, win.settle()), 30) << "the menu stays open";
    ASSERT_TRUE(win.key("Escape"));
  };

  for (size_t k = 0; k < lines.size(); k++) {
    ActionId const id = lines[k];
    SCOPED_TRACE(actionRow(id).name);
    ASSERT_TRUE(does.count(id)) << "no case for the entry " << actionRow(id).label;
    // What the command needs: a selected cell to cut or copy, the file gone to save it, a file
    // changed on disk to reload.
    Projector const &p = *at;
    if (id == ActionId::Cut || id == ActionId::Copy) {
      vec2 c = p.px(vec3(0.3f, id == ActionId::Cut ? -3.1f : -5.1f, 0));
      ASSERT_TRUE(win.click(int(c.x()), int(c.y())));
    }
    if (id == ActionId::Save) std::remove(win.workPath("a.pk").c_str());
    if (id == ActionId::Reload) win.writeFile("a.pk", std::string("# Plenvik2\n") + page + "#pos 4 -6\nz = 5\n");
    // The line of the entry in the menu as it is now.
    std::vector<Band> now;
    for (auto const &b : menuAt(rx, ry))
      if (!b.separator) now.push_back(b);
    size_t line = 0;
    for (MenuEntry const &e : menuEntries(MenuId::General))
      if (shown(e.shown) && e.part == MenuPart::None && e.id != id) line++;
      else if (e.id == id) break;
    ASSERT_LT(line, now.size());
    ASSERT_TRUE(choose(now[line]));
    does[id](now[line]);
    if (HasFatalFailure()) return;
    keyframes = keyframes || id == ActionId::AddKeyframe;
  }
  ASSERT_TRUE(win.key("alt+q"));
  win.waitExit();
}

TEST_F(Menus, TheCellMenuShowsItsRowsInOrderAndEachLineDoesItsCommand)
{
  LIVE_WINDOW_OR_SKIP();
  open(page, 6, -3, 0.5f);
  vec2 xAt = at->px(vec3(0.3f, -3.1f, 0));
  int const rx = int(xAt.x()), ry = int(xAt.y());
  std::vector<Band> bands = menuAt(rx, ry);
  // x is a float cell of one page, alone under the pointer: no page menu, no video export.
  auto shown = [](MenuWhen w) { return w == ALWAYS || w == ONE_CELL || w == REWARD_CELL; };
  std::vector<bool> want = layout(MenuId::Cell, shown);
  for (bool b : layout(MenuId::CellTail, shown)) want.push_back(b);
  if (pattern(bands) != want) keepShot(menu, "menu");
  ASSERT_EQ(pattern(bands), want) << "lines and separators of the menu, top to bottom";
  ASSERT_TRUE(win.key("Escape"));
  std::vector<MenuEntry> lines;
  for (MenuId m : {MenuId::Cell, MenuId::CellTail})
    for (MenuEntry const &e : menuEntries(m))
      if (shown(e.shown) && e.part != MenuPart::Separator) lines.push_back(e);
  std::vector<Band> items;
  for (auto const &b : bands)
    if (!b.separator) items.push_back(b);
  ASSERT_EQ(items.size(), lines.size());
  float const lineH = float(items[2].y0 - items[1].y0);

  for (size_t k = 0; k < lines.size(); k++) {
    MenuEntry const &e = lines[k];
    if (e.part == MenuPart::CellTitle) continue;
    SCOPED_TRACE(e.id == ActionId::count ? "a submenu" : actionRow(e.id).name);
    menuAt(rx, ry);
    // A submenu opens while its line is hovered.
    bool const sub = e.part == MenuPart::InsetMenu || e.part == MenuPart::SizeMenu;
    ASSERT_TRUE(sub ? win.move(box.x + 40, items[k].mid()) : choose(items[k]));
    Image now = win.settle();
    switch (e.part) {
      case MenuPart::InsetMenu: {
        // The submenu opens beside the line: its first window is R, at the window's right edge.
        ASSERT_TRUE(win.click(box.x + box.w + 30, items[k].mid()));
        Image inset = win.settle();
        Rect right{win.width() - 300, 0, 300, win.height() - 300};
        EXPECT_GT(changed(now.crop(right), inset.crop(right), 0), 200) << "the inset window R shows x";
        continue;
      }
      case MenuPart::SizeMenu: {
        // Its third size, [5, 5].
        ASSERT_TRUE(win.click(box.x + box.w + 30, items[k].mid() + int(2 * lineH)));
        std::string text = save();
        EXPECT_NE(text.find("#pos 0 -3 5 5\nx = 1 + 2\n"), std::string::npos) << text;
        continue;
      }
      default: break;
    }
    switch (e.id) {
      case ActionId::CopyValue: EXPECT_TRUE(win.waitLog("Clipboard <- 3")); break;
      case ActionId::ToggleReward: {
        // Checked when the menu opens again.
        Image before = menu;
        openMenu(rx, ry);
        Rect line{box.x, items[k].y0 - 2, box.w, items[k].y1 - items[k].y0 + 4};
        EXPECT_GT(changed(before.crop(line), menu.crop(line), 0), 10) << "the box is checked";
        ASSERT_TRUE(win.key("Escape"));
        break;
      }
      case ActionId::DeleteCell: {
        EXPECT_LT(litPixels(now.crop(textOf(0, -3)), black), 5) << "x is gone";
        ASSERT_TRUE(win.key("alt+z"));
        EXPECT_GT(litPixels(win.settle().crop(textOf(0, -3)), black), 20) << "and back";
        break;
      }
      default: ADD_FAILURE() << "no case for the entry " << actionRow(e.id).label;
    }
  }
  ASSERT_TRUE(win.key("alt+q"));
  win.waitExit();
}

// The menus as the person reads them: their lines in order, label and key, as the window drew them
// (its text on the test window's output, its picture band by band), against the lists the menus are
// specified by; then the entries this window added, chosen and seen at work.

// The "#ui" point saved under `key`, or nothing.
std::vector<float> savedPoint(std::string const &text, char const *key)
{
  YAML::Node ui = sheetUiSection(text);
  std::vector<float> out;
  if (ui && ui[key] && ui[key].IsSequence())
    for (auto const &v : ui[key]) out.push_back(v.as<float>());
  return out;
}

TEST_F(Menus, TheGeneralMenuListsItsEntriesAndItsSearchAndNextKeyframeAct)
{
  LIVE_WINDOW_OR_SKIP();
  testWindow(false);
  win.writeFile("a.keyframes", "- label: start\n  cursorPos: [6, -3, 0]\n  zoomScale: 0.5\n"
                               "- label: far\n  cursorPos: [-20, 10, 0]\n  zoomScale: 0.8\n");
  open(std::string(page) + "#pos 30 -20\nfar = 7\n", 6, -3, 0.5f);
  int const rx = 1500, ry = 60;
  // A pure sheet (no named replay, so no Fetch Video), navigating, with keyframes.
  std::string const sep = separatorText;
  std::vector<std::string> const want = {"New Cell Ctrl+O", "Undo Alt+Z", "Redo Shift+Alt+Z", sep, "New Alt+N", "Open Alt+O",
    "Save Alt+S", "Save As Shift+Alt+S", "Export Images Shift+Alt+E", sep, "Cut Alt+X", "Copy Alt+C", "Paste Alt+V",
    "Search Ctrl+S", sep, "Clear Rewards", "Reload Shift+Alt+R", "Reparse Shift+Alt+L", "Start Live Ctrl+L", sep, "Prev Rerun [",
    "Next Rerun ]", "Toggle Show All \\", sep, "Show Reruns Ctrl+R", "Show Forks Alt+F", "Show Debug Shift+Alt+D",
    "Show Help Shift+Alt+H", "Show Sheet APIs Super+Alt+A", "Show Metrics", "Show Imgui Demo", "Show Multiple Values Ctrl+M",
    "Show Keyframes", "Add Keyframe Alt+K", "Prev Keyframe Shift+L", "Next Keyframe L", "Dark Mode"};
  std::vector<Band> bands = menuIs(rx, ry, want);
  ASSERT_EQ(bands.size(), want.size());

  // Search starts the search as Ctrl+S does: typed text finds the cell, Return ends the search there.
  ASSERT_TRUE(choose(bands[lineOf(want, "Search Ctrl+S")]));
  win.settle();
  ASSERT_TRUE(win.type("far"));
  ASSERT_TRUE(win.key("ctrl+s"));
  ASSERT_TRUE(win.key("Return"));
  win.settle();
  std::vector<float> p = savedPoint(save(), "cursorPos");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_NEAR(p[0], 30, 0.5) << "the view glided to the match";
  EXPECT_NEAR(p[1], -20, 0.5);

  // Next Keyframe glides from the first keyframe to the second.
  bands = menuIs(rx, ry, want);
  ASSERT_EQ(bands.size(), want.size());
  ASSERT_TRUE(choose(bands[lineOf(want, "Next Keyframe L")]));
  win.settle();
  std::string text = save();
  p = savedPoint(text, "cursorPos");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_NEAR(p[0], -20, 1e-3);
  EXPECT_NEAR(p[1], 10, 1e-3);
  YAML::Node ui = sheetUiSection(text);
  ASSERT_TRUE(ui && ui["zoomScale"]);
  EXPECT_NEAR(ui["zoomScale"].as<float>(), 0.8f, 1e-4);
  ASSERT_TRUE(win.key("alt+q"));
  win.waitExit();
}

// Start Live from the menu on a sheet whose step cannot tick on a robot host: refused in red, as by
// its key.
TEST_F(Menus, StartLiveRefusesAStepThatCannotTick)
{
  LIVE_WINDOW_OR_SKIP();
  testWindow(false);
  open("#pos 0 0\ndt = -0.01\n#pos 0 -3\nrobot = api.test(){daemon_robot_host=\"127.0.0.1:9\"}\n#pos 0 -5\nrobot.force = 1\n"
       "#pos 0 -7\nrobot.pos = 0\n",
       6, -3, 0.5f);
  std::vector<Band> bands = menuAt(1500, 60);
  std::vector<std::string> text = menuText();
  size_t line = lineOf(text, "Start Live Ctrl+L");
  ASSERT_EQ(bands.size(), text.size());
  ASSERT_TRUE(choose(bands[line]));
  EXPECT_TRUE(win.waitLog("SimRobotClient: dt is -0.01; a live run needs a finite dt above 0; not connecting")) << win.log();
  EXPECT_TRUE(win.waitLog("Live robot: error, closing")) << win.log();
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0) << win.log();
}

// Without a keyframes file the keyframe steps are not offered.
TEST_F(Menus, TheGeneralMenuLeavesOutTheKeyframeStepsWithoutKeyframes)
{
  LIVE_WINDOW_OR_SKIP();
  testWindow(false);
  open(page, 6, -3, 0.5f);
  menuAt(1500, 60);
  std::vector<std::string> text = menuText();
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(text.end() - 3, text.end()),
    (std::vector<std::string>{"Show Keyframes", "Add Keyframe Alt+K", "Dark Mode"}));
  ASSERT_TRUE(win.key("alt+q"));
  win.waitExit();
}

// The input cell stands high in the window, so that its knob submenu opens downwards from its line.
char const knobPage[] = "#pos 0 0\nk = 0.5~1\n#pos 0 -2\npad.paddle = 0.5\n#pos 0 -4\ny = pad.paddle * 2\n#pos 0 -6\nz = k * 3\n"
                        "#pos 8 0\npad = api.videogamepaddle()\n#pos 40 0\ndt = 0.01\n#pos 40 -1\ntick_count = 2000\n";

TEST_F(Menus, WithABoxTheParameterAndInputCellMenusBindKnobsThatTurnThem)
{
  LIVE_WINDOW_OR_SKIP();
  testWindow(true);
  open(knobPage, 2.5f, -3, 0.5f);
  std::string const sep = separatorText;
  auto const &labels = knobLabelTexts();
  ASSERT_EQ(labels.size(), 12u);

  // The parameter menu over k's dial (above the cell, over the middle of its literal).
  vec2 dial = at->px(vec3(0.55f, 0.25f, 0));
  std::vector<std::string> const param = {"Param k@0 0.5 \xe2\x88\x8a F", "Linear in [-1, 1]", sep, "Assign to Knob",
    "Increase Range >", "Decrease Range <", "Zero 0", "Quantize 9"};
  std::vector<Band> bands = menuIs(int(dial.x()), int(dial.y()), param);
  ASSERT_EQ(bands.size(), param.size());
  float const lineH = float(bands[5].y0 - bands[4].y0);
  // Its submenu lists the twelve knobs by their labels, in knob order; knob 1 is chosen.
  Band const assign = bands[lineOf(param, "Assign to Knob")];
  ASSERT_TRUE(win.move(box.x + 40, assign.mid()));
  win.settle();
  std::vector<std::string> text = menuText();
  size_t from = lineOf(text, "Assign to Knob " + std::string(labels[0]));
  ASSERT_GE(text.size(), from + 12);
  for (size_t k = 1; k < 12; k++) EXPECT_EQ(text[from + k], labels[k]) << "knob " << k;
  ASSERT_TRUE(win.click(box.x + box.w + 30, assign.mid() + int(lineH)));
  win.settle();
  // Knob 1 is the box's count 10: one detent up is 2% of the range.
  turnKnob(10, 1);
  EXPECT_NE(save().find("\nk = 0.52~1\n"), std::string::npos);

  // The menu of the input cell pad.paddle; knob 0 (the box's count 9) is chosen for it.
  knob0ToThePaddle();
  if (HasFatalFailure()) return;
  // A detent on the paddle's knob: from the cursor on, the paddle reads 0.52 and y twice that, in
  // the edited copy of the pure sheet's records now on show.
  turnKnob(9, 1);
  EXPECT_TRUE(copyOfY("1.04"));
  ASSERT_TRUE(win.key("alt+q"));
  win.waitExit();
}

// Ten detents on a cell's knob in quick succession, faster than the records they edit are simulated
// again: each counts, and every picture taken meanwhile shows y's values.
TEST_F(Menus, TenQuickDetentsOnACellsKnobAllCountAndTheViewNeverBlanks)
{
  LIVE_WINDOW_OR_SKIP();
  testWindow(true);
  open(knobPage, 2.5f, -3, 0.5f);
  knob0ToThePaddle();
  if (HasFatalFailure()) return;
  Rect const yValues = at->rect(0, -4.2f, 5, -4.9f);
  Image const before = win.settle();
  int64_t const shown = litPixels(before.crop(yValues), black);
  ASSERT_GT(shown, 100) << keepShot(before, "y_values");
  int blank = 0;
  for (int i = 0; i < 10; i++) {
    sendReport(9, 1);
    for (auto end = Clock::now() + std::chrono::milliseconds(15); Clock::now() < end;) {
      Image shot = win.screenshot();
      if (litPixels(shot.crop(yValues), black) < shown / 4 && blank++ == 0) keepShot(shot, "blank_after_detent");
    }
  }
  win.settle();
  EXPECT_EQ(blank, 0) << "pictures without y's values";
  // 0.5 and ten detents of 0.02: y is 1.4.
  EXPECT_TRUE(copyOfY("1.4"));
  ASSERT_TRUE(win.key("alt+q"));
  win.waitExit();
}

// During a live run a cell's knob edits the run's own records, from the newest step on: the window's
// re-simulation of the run shows it, and the replay kept at the end holds it. No edited copy of the
// run is made.
TEST_F(Menus, DuringALiveRunACellsKnobEditsTheRunsOwnRecords)
{
  LIVE_WINDOW_OR_SKIP();
  RobotHostProcess host(win);
  ASSERT_GT(host.port, 0);
  testWindow(true);
  opts.env.push_back(host.tokenEnv());
  open("#pos 0 0\nk = 0.5~1\n#pos 0 -2\npad.paddle = 0.5\n#pos 0 -4\ny = pad.paddle * 2\n#pos 8 0\npad = api.videogamepaddle()\n"
       "#pos 8 -2\nrobot = api.test(){daemon_robot_host=\"127.0.0.1:" + std::to_string(host.port) + "\"}\n#pos 8 -4\nrobot.force = 1\n"
       "#pos 40 0\ndt = 0.01\n#pos 40 -1\ntick_count = 100000\n",
    2.5f, -3, 0.5f);
  knob0ToThePaddle();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(win.burst({"ctrl+l"}));
  ASSERT_TRUE(win.waitLog("Live robot: start run on 127.0.0.1"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Five detents of 0.02, read in one poll.
  sendReport(9, 5);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(win.burst({"Escape"}));
  ASSERT_TRUE(win.waitLog("Live robot: run kept as ", 20));
  std::string log = win.log();
  std::string name = log.substr(log.find("run kept as ") + 12);
  name = name.substr(0, name.find('\n'));
  EXPECT_EQ(log.find("Live robot: error"), std::string::npos) << log;
  // The paddle's records as kept: the first as recorded, a stretch from the step the knob turned at
  // moved by 0.1.
  std::string said = runPython(R"(
import sqlite3, struct, sys
db = sqlite3.connect(sys.argv[1])
rows = db.execute("select rawData from replayData where traceName = ? and apiName = 'pad' order by timeIndex", (sys.argv[2],)).fetchall()
vals = [struct.unpack_from('<f', r[0], 0)[0] for r in rows]
assert len(vals) > 100, len(vals)
moved = [v for v in vals if abs(v - vals[0] - 0.1) < 1e-4]
assert moved and abs(vals[1] - vals[0]) < 1e-6, (vals[:3], sorted(set(round(v, 4) for v in vals)))
print('ok', len(vals), len(moved))
)",
    win.workPath("a.replays") + " '" + name + "'");
  EXPECT_EQ(said.rfind("ok ", 0), 0u) << said;
  ASSERT_TRUE(win.key("alt+q"));
  win.waitExit();
}

// A drawing cell of a search view: the view's own entries follow the cell's, and "Delete cell" ends
// the menu.
TEST_F(Menus, TheMenuOfASearchCellPutsTheViewsEntriesBeforeDeleteCell)
{
  LIVE_WINDOW_OR_SKIP();
  testWindow(false);
  open("#pos 0 0\ndt = 0.01\n#pos 0 -1\ntick_count = 10\n#pos 0 -2\na = 0.5~1\n#pos 0 -3\ncost = (a - 0.3) * (a - 0.3) * time\n"
       "#pos 0 -5\ns = minimize.particle(cost, a)\n",
    6, -4, 0.5f);
  vec2 sAt = at->px(vec3(0.3f, -5.1f, 0));
  std::string const sep = separatorText;
  menuIs(int(sAt.x()), int(sAt.y()),
    {"Cell s \xe2\x88\x8a DrawOp", "Inset", "Size", sep, "Copy value", "Export Video", "[ ] Optimize", sep, "Delete cell"});
  ASSERT_TRUE(win.key("alt+q"));
  win.waitExit();
}

// On a sheet that did not exist when the window opened, the general menu's Add Keyframe, Export
// Images and Start Live (twice: start, then stop) write their files beside it.
TEST_F(Menus, OnANewSheetTheMenuRecordsKeyframesExportsAndStoresALiveRunBesideIt)
{
  LIVE_WINDOW_OR_SKIP();
  testWindow(false);
  RobotHostProcess host(win);
  ASSERT_GT(host.port, 0);
  opts.env.push_back(host.tokenEnv());
  ASSERT_TRUE(win.start({"brandnew.pk"}, opts));
  ASSERT_TRUE(win.waitLog("New file brandnew.pk"));
  ASSERT_TRUE(win.key("Escape"));
  Projector const view(0, 0, 1, win.width(), win.height());
  ASSERT_TRUE(typeNewCell(win, view, vec2(0, 0), "wave = sin(time)"));
  ASSERT_TRUE(typeNewCell(win, view, vec2(0, -4), "robot = api.test(){daemon_robot_host=\"127.0.0.1:" + std::to_string(host.port) + "\"}"));
  int const rx = 1500, ry = 60;
  // Opens the menu and chooses the line; the lines as drawn.
  std::vector<std::string> lines;
  std::vector<Band> bands;
  auto pick = [&](std::string const &line) {
    bands = menuAt(rx, ry);
    lines = menuText();
    ASSERT_EQ(bands.size(), lines.size()) << keepShot(menu, "menu");
    ASSERT_TRUE(choose(bands[lineOf(lines, line)]));
  };

  size_t from = win.log().size();
  pick("Add Keyframe Alt+K");
  ASSERT_TRUE(win.waitLog("Keyframe 1 recorded in brandnew.keyframes", 10, from));
  YAML::Node kf = readYaml(win.workPath("brandnew.keyframes"));
  ASSERT_TRUE(kf.IsSequence());
  EXPECT_EQ(kf.size(), 1u);

  from = win.log().size();
  pick("Export Images Shift+Alt+E");
  ASSERT_TRUE(win.waitLog("Exported to brandnew.export", 60, from));
  for (char const *scheme : {"dark", "light"}) {
    auto png = readBytes(win.workPath(std::string("brandnew.export/wave.") + scheme + ".png"));
    ASSERT_TRUE(png) << scheme;
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n") << scheme;
  }

  from = win.log().size();
  pick("Start Live Ctrl+L");
  ASSERT_TRUE(win.waitLog(": robot started", 20, from));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The run draws every frame, so the picture never settles: the menu opens where it did, with
  // the same lines, and the line is chosen when the window has written them again.
  std::vector<std::string> const before = lines;
  size_t shown = win.log().size();
  ASSERT_TRUE(win.click(rx, ry, Button::Right));
  ASSERT_TRUE(win.waitLog("pickItem\n", 10, shown));
  EXPECT_EQ(menuText(), before);
  ASSERT_TRUE(choose(bands[lineOf(before, "Start Live Ctrl+L")]));
  ASSERT_TRUE(win.waitLog("Live robot: requesting stop", 10, from));
  ASSERT_TRUE(win.waitLog("Live robot: run kept as ", 20, from));
  std::string log = win.log();
  EXPECT_EQ(log.find("Live robot: error", from), std::string::npos) << log.substr(from);
  size_t at = log.find("run kept as ", from) + 12;
  std::string name = log.substr(at, log.find('\n', at) - at);
  EXPECT_EQ(replayRows(win.workPath("brandnew.replays")), name + "|E|1\n") << log.substr(from);
  ASSERT_TRUE(win.key("alt+q"));
  win.waitExit();
}

} // namespace

namespace {

// A link planted where the pictures go is refused by Shift+Alt+E and by the menu's Export Images,
// each with a red line, and the folder it points at stays empty.
TEST_F(Menus, ExportImagesRefusesALinkPlantedAtTheExportFolder)
{
  LIVE_WINDOW_OR_SKIP();
  testWindow(false);
  ASSERT_EQ(mkdir(win.workPath("elsewhere").c_str(), 0777), 0);
  ASSERT_EQ(symlink(win.workPath("elsewhere").c_str(), win.workPath("a.export").c_str()), 0);
  open("#pos 0 0\nwave = sin(time)\n", 0, 0, 1);
  std::string const refused = win.workPath("a.export") + ": a symbolic link, not followed";
  size_t from = win.log().size();
  ASSERT_TRUE(win.key("shift+alt+e"));
  ASSERT_TRUE(win.waitLog("Can't export: " + refused, 30, from));

  from = win.log().size();
  std::vector<Band> bands = menuAt(1500, 60);
  std::vector<std::string> lines = menuText();
  ASSERT_EQ(bands.size(), lines.size()) << keepShot(menu, "menu");
  ASSERT_TRUE(choose(bands[lineOf(lines, "Export Images Shift+Alt+E")]));
  ASSERT_TRUE(win.waitLog("Can't export: " + refused, 30, from));
  ASSERT_TRUE(win.key("alt+q"));
  win.waitExit();
  EXPECT_EQ(win.log().find("Exported to"), std::string::npos) << win.log();
  EXPECT_EQ(runPython("import os, sys\nprint(os.listdir(sys.argv[1]))\n", win.workPath("elsewhere")), "[]\n");
}

} // namespace

namespace {

// Descriptors of the process open on `file` (its replay database: SQLite's journal is another name).
int descriptorsOn(pid_t pid, std::string const &file)
{
  std::string const dir = "/proc/" + std::to_string(pid) + "/fd";
  int n = 0;
  DIR *d = opendir(dir.c_str());
  if (!d) return -1;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[4096];
    ssize_t len = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    n += len > 0 && std::string(target, size_t(len)) == file;
  }
  closedir(d);
  return n;
}

// The example sheet with its stored replay, in the folder the Load window lists; the cells stand
// left of the middle, so that the general menu opens over nothing at the top right.
TEST_F(Menus, ReloadAndOpenByKeyMenuAndLoadWindowKeepOneHandleOnTheReplayDatabase)
{
  LIVE_WINDOW_OR_SKIP();
  testWindow(false);
  std::string const docs = win.home() + "/Documents/plenvik";
  ASSERT_EQ(system(("mkdir -p '" + docs + "'").c_str()), 0);
  std::ifstream in(std::string(PK_SOURCE_DIR) + "/examples/follow.pk");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  auto replays = readBytes(std::string(PK_SOURCE_DIR) + "/examples/follow.replays");
  ASSERT_TRUE(replays);
  std::ofstream(docs + "/follow.pk", std::ios::binary) << text << "\n#ui\n  cursorPos: [6, 4.5, 0]\n  zoomScale: 0.75\n";
  std::ofstream(docs + "/follow.replays", std::ios::binary) << *replays;
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(docs.c_str(), real));
  std::string const sheet = std::string(real) + "/follow.pk", db = std::string(real) + "/follow.replays";
  ASSERT_TRUE(win.start({sheet}, opts));
  ASSERT_TRUE(win.waitLog("Loaded "));
  ASSERT_TRUE(win.key("Escape"));
  ASSERT_FALSE(win.settle().empty());
  int const before = descriptorsOn(win.pid(), db);
  // The stored replay is listed, so the database is open.
  ASSERT_EQ(before, 1) << "handles on " << db;

  // Each way of reading the sheet again, many times over; a simulation still running may hold
  // the replaced sheet a moment, so the count is read once the window has settled.
  auto settledCount = [&] {
    int n = descriptorsOn(win.pid(), db);
    for (auto end = Clock::now() + std::chrono::seconds(10); n > before && Clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      n = descriptorsOn(win.pid(), db);
    }
    return n;
  };
  auto loaded = [&](size_t from) { return win.waitLog("Loaded " + sheet, 20, from); };
  for (int i = 0; i < 30; i++) {
    size_t from = win.log().size();
    ASSERT_TRUE(win.key("shift+alt+r"));
    ASSERT_TRUE(loaded(from)) << "reload " << i;
  }
  ASSERT_FALSE(win.settle().empty());
  EXPECT_LE(settledCount(), before) << "after 30 reloads by Shift+Alt+R";

  int const rx = 1500, ry = 60;
  for (int i = 0; i < 10; i++) {
    std::vector<Band> bands = menuAt(rx, ry);
    std::vector<std::string> lines = menuText();
    ASSERT_EQ(bands.size(), lines.size()) << keepShot(menu, "menu");
    size_t from = win.log().size();
    ASSERT_TRUE(choose(bands[lineOf(lines, "Reload Shift+Alt+R")]));
    ASSERT_TRUE(loaded(from)) << "reload " << i << " from the menu";
    ASSERT_TRUE(win.parkPointer());
  }
  EXPECT_LE(settledCount(), before) << "after 10 more from the menu";

  // Alt+O and a click on the sheet in the Files list.
  int const x0 = win.width() / 2 - 320, y0 = win.height() / 2 - 200;
  int const fileX = x0 + 60, fileY = y0 + 24 + 8 + 24 + 28 + 2 + 10;
  for (int i = 0; i < 10; i++) {
    ASSERT_TRUE(win.key("alt+o"));
    ASSERT_FALSE(win.settle().empty());
    size_t from = win.log().size();
    ASSERT_TRUE(win.click(fileX, fileY));
    ASSERT_TRUE(loaded(from)) << "open " << i;
    ASSERT_TRUE(win.parkPointer());
    ASSERT_TRUE(win.key("Escape"));
  }
  EXPECT_LE(settledCount(), before) << "after 10 opens from the Load window";
  EXPECT_EQ(win.log().find("Too many open files"), std::string::npos);
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

} // namespace
