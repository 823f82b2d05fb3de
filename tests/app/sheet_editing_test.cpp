// Writing a sheet in the real window as a person does: pk on a sheet under a display of its own,
// keys, text and clicks through xdotool, the pictures checked where the cells are, the files read
// back from disk. Each sheet carries its camera in its "#ui" map, so cells lie at fixed pixels. The
// shared scenarios (support/window_scenarios.h) run here with their pictures checked at their
// stages; deleting from the context menu and random input are this window's alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "sheet/sheet.h"
#include "app/window_checks.h"
#include "support/live_window.h"
#include "support/real_window_rig.h"
#include "support/sheet_projector.h"
#include "support/window_scenarios.h"
#include "ui/input_editor.h"
#include "ui/input_keys.h"

namespace {

using Clock = std::chrono::steady_clock;

// Pixels of the cursor line's colour (1, 0.8, 0.6) over black, however faint its antialiased edge.
int64_t cursorOrange(Image const &img)
{
  int64_t n = 0;
  for (uint32_t p : img.px) {
    float r = float((p >> 16) & 0xff), g = float((p >> 8) & 0xff), b = float(p & 0xff);
    n += r > 35 && g > 0.7f * r && g < 0.9f * r && b > 0.45f * r && b < 0.75f * r;
  }
  return n;
}

struct Editing : testing::Test {
  LiveWindow win;
  // The shared scenarios' rig; the tests of this file alone open through open() below.
  RealWindowRig driver{win};
  std::unique_ptr<Projector> at;

  void TearDown() override { driver.checkStagesReached(); }
  // The camera of the page on show.
  Projector const &cam() const { return at ? *at : driver.projector(); }

  // Starts pk on a.pk holding the page text and the camera, and stops the cursor's playing.
  void open(std::string const &page, float cx, float cy, float zoom)
  {
    win.writeFile("a.pk", "# Plenvik2\n" + page + "\n#ui\n  cursorPos: [" + std::to_string(cx) + ", " + std::to_string(cy) +
        ", 0]\n  zoomScale: " + std::to_string(zoom) + "\n");
    ASSERT_TRUE(win.start({"a.pk"}));
    ASSERT_TRUE(win.waitLog("Loaded ", 60));
    ASSERT_TRUE(win.key("Escape"));
    at = std::make_unique<Projector>(cx, cy, zoom, win.width(), win.height());
  }
  bool clickAt(vec3 p, std::string const &mods = "", Button b = Button::Left)
  {
    vec2 q = at->px(p);
    return win.click(int(q.x()), int(q.y()), b, mods);
  }
  bool moveTo(vec3 p)
  {
    vec2 q = at->px(p);
    return win.move(int(q.x()), int(q.y()));
  }
  // Where a click picks the cell whose top-left corner is (x, y).
  static vec3 on(float x, float y) { return vec3(x + 0.3f, y - 0.1f, 0); }
  // The text block of a cell at (x, y): its first line, `w` units wide.
  Rect textOf(float x, float y, float w = 1.0f) const { return cam().rect(x + 0.02f, y - 0.03f, x + w, y - 0.19f); }
  // Saves and waits for the file to be written: the sheet file's bytes.
  std::string save(std::string const &name = "a.pk")
  {
    size_t before = occurrences(win.log(), "Saved ");
    EXPECT_TRUE(win.key("alt+s"));
    for (auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end && occurrences(win.log(), "Saved ") <= before;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(occurrences(win.log(), "Saved "), before) << win.log();
    return readBytes(win.workPath(name)).value_or("");
  }
  // The saved sheet read back.
  std::unique_ptr<Sheet> reread()
  {
    auto s = std::make_unique<Sheet>();
    EXPECT_TRUE(s->load({win.workPath("a.pk")})) << win.log();
    return s;
  }
};

// The shared scenarios, with what only the window's pixels show at their stages.

TEST_F(Editing, ANewCellTypedAndTabbedIsSavedWithItsFormula)
{
  LIVE_WINDOW_OR_SKIP();
  driver.at("settled", [&] {
    Image shot = win.settle();
    ASSERT_FALSE(shot.empty());
    // The cell at (2, -4): its text, its value area with the cursor line (the window's sparkline is
    // red too, so no error colour is looked for).
    EXPECT_GT(litPixels(shot.crop(textOf(2, -4, 1.4f)), black), 40);
    EXPECT_GT(cursorOrange(shot.crop(cam().rect(2, -4.2f, 7, -4.9f))), 5) << "the value area below the text";
    if (HasFailure()) keepShot(shot, "new_cell");
  });
  scenario::newCellTypedAndSaved(driver);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

TEST_F(Editing, RenamingOntoATakenNameGivesASuffixAndTheLogSaysSo)
{
  LIVE_WINDOW_OR_SKIP();
  scenario::renameOntoATakenName(driver);
}

TEST_F(Editing, CopiedCellsArePastedWithNumberedNamesAtTheirOffsets)
{
  LIVE_WINDOW_OR_SKIP();
  driver.at("pasted", [&] {
    Image shot = win.settle();
    EXPECT_GT(litPixels(shot.crop(textOf(9, -3)), black), 20);
    EXPECT_GT(litPixels(shot.crop(textOf(11, -5)), black), 20);
    if (HasFailure()) keepShot(shot, "paste");
  });
  scenario::copyAndPasteAtTheirOffsets(driver);
}

TEST_F(Editing, TypedAccentsAreSavedAsUtf8AndAltZRestoresTheFormula)
{
  LIVE_WINDOW_OR_SKIP();
  scenario::typedUtf8SavedAndUndone(driver);
}

TEST_F(Editing, SearchSelectsAndCentresTheMatchAndTheArrowsChangeTheTimeScale)
{
  LIVE_WINDOW_OR_SKIP();
  driver.at("centred", [&] {
    // beta's text where the centred camera puts it, highlighted as selected, the picture still.
    Projector centred(30, -20, 0.5f, win.width(), win.height());
    Rect beta = centred.rect(30.02f, -20.03f, 31.5f, -20.19f);
    ASSERT_FALSE(win.waitUntil([&](Image const &img) { return litPixels(img.crop(beta), black) > 40; }, "beta centred", 60).empty());
    Image shot = win.settle();
    EXPECT_GT(litPixels(shot.crop(beta), black), 40);
    if (HasFailure()) keepShot(shot, "search");
  });
  scenario::searchThenTheTimeScale(driver);
}

TEST_F(Editing, ACutCellIsPastedOnAnotherPage)
{
  LIVE_WINDOW_OR_SKIP();
  scenario::cutAndPasteOnAnotherPage(driver);
}

// Only in the real window: its pixels and menus, and random input.

TEST_F(Editing, ACellDeletedFromTheMenuComesBackWithAltZ)
{
  LIVE_WINDOW_OR_SKIP();
  open("#pos 1 -1\nx = 1 + 2\n", 3, -2, 0.4f);
  Image before = win.settle();
  ASSERT_GT(litPixels(before.crop(textOf(1, -1)), black), 20);
  // The context menu opens at the pointer; "Delete cell" is its last item.
  ASSERT_TRUE(clickAt(on(1, -1), "", Button::Right));
  Image menu = win.settle();
  vec2 p = at->px(on(1, -1));
  // Right of and below the pointer, clear of the log's lines at the bottom (they come and go).
  Rect below{int(p.x()), int(p.y()), 400, 350};
  Image a = before.crop(below), b = menu.crop(below);
  Rect box{};
  int x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
  for (int y = 0; y < a.height; y++)
    for (int x = 0; x < a.width; x++)
      if (a.px[size_t(y * a.width + x)] != b.px[size_t(y * b.width + x)]) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  ASSERT_GT(y1, y0 + 40) << "no menu appeared";
  box = {below.x + x0, below.y + y0, x1 - x0, y1 - y0};
  ASSERT_TRUE(win.click(box.x + 30, box.y + box.h - 10));
  Image gone = win.settle();
  EXPECT_LT(litPixels(gone.crop(textOf(1, -1)), black), 5) << "the cell is gone";
  if (HasFailure()) keepShot(menu, "menu");
  ASSERT_TRUE(win.key("alt+z"));
  Image back = win.settle();
  EXPECT_GT(litPixels(back.crop(textOf(1, -1)), black), 20) << "and back";
  std::string text = save();
  EXPECT_NE(text.find("#pos 1 -1\nx = 1 + 2\n"), std::string::npos) << text;
}

// A new cell named "#a", which a page file cannot hold: the red line is said once for the name, not
// in every frame while the edit stays open; another such name once more; a name that can be stored
// then renames the cell.
TEST_F(Editing, ANameThatCannotBeStoredIsSaidOncePerNameTyped)
{
  LIVE_WINDOW_OR_SKIP();
  open("#pos 1 -1\nx = 1\n", 3, -2, 0.4f);
  ASSERT_TRUE(moveTo(vec3(2.2f, -3.3f, 0)));
  ASSERT_TRUE(win.key("ctrl+o"));
  size_t const from = win.log().size();
  ASSERT_TRUE(win.type("#a = 1"));
  ASSERT_TRUE(win.waitLog("Invalid cell name \"#a\"", 10, from));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(occurrences(win.log().substr(from), "Invalid cell name"), 1u) << win.log().substr(from);
  // To the name's start: the key takes turns, the formula's start, then the name's.
  auto nameStart = [&] { return win.key("ctrl+a") && win.key("ctrl+a"); };
  ASSERT_TRUE(nameStart());
  ASSERT_TRUE(win.type("#"));
  ASSERT_TRUE(win.key("ctrl+e"));
  ASSERT_TRUE(win.waitLog("Invalid cell name \"##a\"", 10, from));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(occurrences(win.log().substr(from), "Invalid cell name"), 2u) << win.log().substr(from);
  ASSERT_TRUE(nameStart());
  ASSERT_TRUE(win.key("ctrl+d"));
  ASSERT_TRUE(win.key("ctrl+d"));
  ASSERT_TRUE(win.key("Tab"));
  std::string text = save();
  EXPECT_NE(text.find("\na = 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("new"), std::string::npos) << text;
  EXPECT_EQ(occurrences(win.log().substr(from), "Invalid cell name"), 2u);
}

// A cell dragged by fractions of a unit ends on whole units; Alt+Z takes the drag back and
// Shift+Alt+Z brings it back on those whole units.
TEST_F(Editing, ADraggedCellsRedoEndsOnTheGridAsTheDragDid)
{
  LIVE_WINDOW_OR_SKIP();
  open("#pos 1 -1\nx = 1 + 2\n#pos 1 -5\ny = 2\n", 3, -2, 0.4f);
  ASSERT_TRUE(clickAt(on(1, -1)));
  ASSERT_TRUE(moveTo(on(1, -1)));
  ASSERT_TRUE(win.press(Button::Left));
  ASSERT_TRUE(moveTo(on(1, -1) + vec3(1.1f, -0.4f, 0)));
  ASSERT_TRUE(moveTo(on(1, -1) + vec3(2.3f, -1.2f, 0)));
  ASSERT_TRUE(win.release(Button::Left));
  win.settle();
  std::string const dragged = save();
  EXPECT_NE(dragged.find("#pos 3 -2\nx = 1 + 2\n"), std::string::npos) << dragged;
  ASSERT_TRUE(win.key("alt+z"));
  std::string const undone = save();
  EXPECT_NE(undone.find("#pos 1 -1\nx = 1 + 2\n"), std::string::npos) << undone;
  ASSERT_TRUE(win.key("shift+alt+z"));
  EXPECT_EQ(save(), dragged);
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

// Random keys and clicks from the shortcut table, the editor's keys and typed text, seeded and
// bounded in time: the window keeps answering, and what it saves loads again.
TEST_F(Editing, RandomEventsLeaveTheWindowResponsiveAndItsSheetLoadable)
{
  LIVE_WINDOW_OR_SKIP();
  open("#pos 0 0\ndt = 0.01\n#pos 0 -1\ntick_count = 50\n#pos 0 -3\nx = sin(time)\n#pos 6 -3\ny = x * 2\n", 4, -3, 0.5f);
  // xdotool's names of the keys the rows and the editor use.
  auto const keyName = xdotoolKeyName;
  auto const chord = xdotoolChord;
  std::vector<std::string> chords;
  for (auto const &row : actionRows()) {
    // Not the ones that end the run or cover the window with the UI library's own windows, nor the
    // picture export (seconds each), nor the Load window (a click there replaces the sheet under
    // test with an example); Start Live, which logs a line on a sheet without a robot, marks the end
    // of each round.
    if (row.id == ActionId::Quit || row.id == ActionId::ShowUiTools || row.id == ActionId::ExportImages ||
        row.id == ActionId::StartLive || row.id == ActionId::New || row.id == ActionId::Open || row.key == PkKey_None)
      continue;
    if (!keyName(row.key).empty()) chords.push_back(chord(row.mods, row.key));
  }
  for (auto const &k : editorKeys())
    if (!keyName(k.key).empty()) chords.push_back(chord(k.mods, k.key));
  for (char const *plain : {"Tab", "Escape", "Return", "BackSpace", "w", "a", "s", "d", "e", "q"}) chords.push_back(plain);
  std::string const typed[] = {"x", "1", " ", "=", "-", "(", ")", "+", "é", "→", "sin", "time", "n2"};

  std::mt19937 rng(36);
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  // Each key is two frames of the window: 10,000 events take minutes. The run is sized by its time:
  // 2,000 events or 180 s, whichever comes first (a machine of two cores, or the sanitizers, reach
  // the time first); PK_RANDOM_EVENTS=10000 asks for the whole of it, with 1 s per 10 events.
  int64_t wanted = 2000;
  if (char const *n = getenv("PK_RANDOM_EVENTS"); n && atoll(n) > 0) wanted = atoll(n);
  int64_t events = 0;
  auto end = Clock::now() + std::chrono::seconds(std::max<int64_t>(180, wanted / 10));
  int rounds = 0;
  // The window takes key transitions one per key per frame: a round ends when the marker's line is
  // in the log, so that every key of the round was seen before the next round starts.
  std::string const marker = "No live robots configured for this sheet";
  double slowest = 0;
  while (events < wanted && Clock::now() < end) {
    std::vector<std::string> burst;
    for (int i = 0; i < 40; i++) burst.push_back(chords[pick(chords.size())]);
    ASSERT_TRUE(win.burst(burst)) << "round " << rounds;
    events += 40;
    int x = int(pick(size_t(win.width()))), y = int(pick(size_t(win.height())));
    switch (pick(7)) {
      case 0: ASSERT_TRUE(win.click(x, y)); break;
      case 1: ASSERT_TRUE(win.click(x, y, Button::Left, "shift")); break;
      case 2: ASSERT_TRUE(win.wheel(x, y, int(pick(5)) - 2)); break;
      case 3: ASSERT_TRUE(win.type(typed[pick(std::size(typed))])); break;
      case 4: {
        // A drag.
        ASSERT_TRUE(win.move(x, y));
        ASSERT_TRUE(win.press(Button::Left));
        ASSERT_TRUE(win.move(int(pick(size_t(win.width()))), int(pick(size_t(win.height())))));
        ASSERT_TRUE(win.release(Button::Left));
        events += 2;
        break;
      }
      case 5: ASSERT_TRUE(win.click(x, y, Button::Right)); break;
      default: ASSERT_TRUE(win.move(x, y)); break;
    }
    events += 2;
    ASSERT_TRUE(win.running()) << "pk ended after " << events << " events:\n" << win.log();
    auto t0 = Clock::now();
    ASSERT_TRUE(win.key("ctrl+l"));
    // Each key transition takes a frame: under the sanitizers, with the many seeds a round may have
    // typed into the View window, a frame can take a second, so a round may take a minute to drain.
    while (occurrences(win.log(), marker) < size_t(rounds + 1) && Clock::now() - t0 < std::chrono::seconds(120))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    double took = std::chrono::duration<double>(Clock::now() - t0).count();
    slowest = std::max(slowest, took);
    ASSERT_EQ(occurrences(win.log(), marker), size_t(rounds + 1)) << "round " << rounds << ": the window did not take its input:\n" << win.log();
    rounds++;
  }
  std::cout << events << " events in " << rounds << " rounds; the slowest round ended " << slowest << " s after its last key\n";
  RecordProperty("slowest_round_ms", int(slowest * 1000));
  RecordProperty("events", int(events));
  // However slow the machine, the window took a few rounds in its time.
  EXPECT_GE(rounds, 5) << "the run stopped at its time bound";
  // Still answering: out of whatever mode the run left, and a save within seconds.
  ASSERT_TRUE(win.key("Escape"));
  ASSERT_TRUE(win.key("Tab"));
  ASSERT_TRUE(win.key("Escape"));
  // The keys above take a frame each (a second apiece under the sanitizers with many seeds shown):
  // the save is timed from the frame that took the last of them.
  ASSERT_TRUE(win.key("ctrl+l"));
  auto const drained = Clock::now();
  while (occurrences(win.log(), marker) < size_t(rounds + 1) && Clock::now() - drained < std::chrono::seconds(120))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(occurrences(win.log(), marker), size_t(rounds + 1)) << "Escape, Tab, Escape were not taken:\n" << win.log();
  auto t0 = Clock::now();
  std::string text = save();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 5.0);
  EXPECT_EQ(text.rfind("# Plenvik2", 0), 0u);
  reread();
  // No cell failed to draw.
  EXPECT_EQ(win.log().find("Drawing "), std::string::npos) << win.log();
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0) << win.log();
}

} // namespace
