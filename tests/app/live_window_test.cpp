// The window helper against the program's window as it is: what the frame shows, how it closes,
// and that input arrives as sent (through pk's own window, reporting what it received).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <chrono>
#include <functional>
#include <sstream>

#include "render/named_keys.h"
#include "support/live_window.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

Rgb const pureWhite{255, 255, 255};

// The on-screen log's place: the bottom 60 rows of the middle half.
Rect logRegion(Image const &img) { return {img.width / 4, img.height - 60, img.width / 2, 60}; }

// Pixels outside the log's place that are not `bg`.
int64_t litOutsideLog(Image const &img, Rgb bg)
{
  Rect log = logRegion(img);
  return litPixels(img, bg, 0) - litPixels(img.crop(log), bg, 0);
}

TEST(LiveWindow, DarkFrameShowsTheLogLineAndAltQClosesIt)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  // A sheet without cells: nothing but the log line is drawn (without a sheet the Load window opens).
  win.writeFile("empty.pk", "# Plenvik2\n");
  auto t0 = Clock::now();
  ASSERT_TRUE(win.start({"empty.pk"}));
  double startSecs = secondsSince(t0);
  // 90 % of the private server's 1920x1080, in multiples of 8: the same on every machine.
  EXPECT_EQ(win.width(), 1728);
  EXPECT_EQ(win.height(), 968);
  // The start-up line stays 5 s: look for it at once rather than after a settle.
  Image shot = win.waitUntil([](Image const &img) { return litPixels(img.crop(logRegion(img)), black, 24) > 200; },
    "the start-up log line", 4);
  ASSERT_FALSE(shot.empty());
  Rect lit = litBounds(shot, black, 24), log = logRegion(shot);
  EXPECT_EQ(litOutsideLog(shot, black), 0) << "lit pixels beyond the log line, within x " << lit.x << "+" << lit.w << ", y "
                                           << lit.y << "+" << lit.h;
  EXPECT_GE(lit.y, log.y);
  EXPECT_TRUE(win.waitLog("Loaded ", 1));
  if (HasFailure()) keepShot(shot, "startup");

  auto t1 = Clock::now();
  Image settled = win.settle();
  double settleSecs = secondsSince(t1);
  ASSERT_FALSE(settled.empty());
  EXPECT_EQ(litOutsideLog(settled, black), 0);
  EXPECT_GT(colorCount(settled, black, 0), int64_t(settled.width) * settled.height * 95 / 100) << "the dark clear colour";
  if (HasFailure()) keepShot(settled, "settled");

  auto t2 = Clock::now();
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0) << win.log();
  double closeSecs = secondsSince(t2);
  std::cout << "start " << startSecs << " s, settle " << settleSecs << " s, Alt+Q to exit " << closeSecs << " s\n";
  RecordProperty("start_ms", int(startSecs * 1000));
  RecordProperty("settle_ms", int(settleSecs * 1000));
  RecordProperty("close_ms", int(closeSecs * 1000));
}

TEST(LiveWindow, LightModeClearsToWhiteAndTheCloseButtonEndsIt)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  win.writeFile("empty.pk", "# Plenvik2\n");
  ASSERT_TRUE(win.start({"--light-mode", "empty.pk"}));
  Image shot = win.settle();
  ASSERT_FALSE(shot.empty());
  Rect log = logRegion(shot);
  int64_t outside = int64_t(shot.width) * shot.height - int64_t(log.w) * log.h;
  EXPECT_EQ(colorCount(shot, pureWhite, 0) - colorCount(shot.crop(log), pureWhite, 0), outside);
  if (HasFailure()) keepShot(shot, "light");
  ASSERT_TRUE(win.requestClose());
  EXPECT_EQ(win.waitExit(), 0) << win.log();
}

// The echo's lines written since `from`, with consecutive "text" lines joined and consecutive
// "wheel" lines with the same modifiers summed (a frame takes what arrived since the last one).
std::vector<std::string> echoLines(std::string const &log, size_t from, std::function<bool(std::string const &)> keep)
{
  std::vector<std::string> out;
  std::stringstream in(log.substr(from));
  std::string line;
  double wheel = 0;
  std::string wheelMods;
  auto endWheel = [&] {
    if (wheel == 0) return;
    std::ostringstream s;
    s << "wheel " << wheel << " " << wheelMods;
    out.push_back(s.str());
    wheel = 0;
  };
  while (std::getline(in, line)) {
    if (!keep(line)) continue;
    if (line.rfind("wheel ", 0) == 0) {
      std::stringstream s(line.substr(6));
      double v = 0;
      std::string m;
      s >> v >> m;
      if (wheel != 0 && m != wheelMods) endWheel();
      wheel += v;
      wheelMods = m;
      continue;
    }
    endWheel();
    if (line.rfind("text ", 0) == 0 && !out.empty() && out.back().rfind("text ", 0) == 0) out.back() += line.substr(5);
    else out.push_back(line);
  }
  endWheel();
  return out;
}

std::string keyLine(int32_t key, std::string const &mods) { return "key " + std::to_string(key) + " " + mods; }

std::string join(std::vector<std::string> const &lines)
{
  std::string s;
  for (auto const &l : lines) s += "  " + l + "\n";
  return s;
}

TEST(LiveWindow, InputReachesTheWindowAsSentAndOnlyThatWindow)
{
  LIVE_WINDOW_OR_SKIP();
  LiveOptions echo;
  echo.binary = PK_INPUT_ECHO;
  // A second window beside it, on its own server, must see none of it.
  LiveWindow win, other;
  ASSERT_TRUE(win.start({}, echo));
  ASSERT_TRUE(other.start({}, echo));

  auto all = [](std::string const &) { return true; };
  // Typing also presses keys, seen or not depending on the frame timing: only the text and Enter.
  auto textOnly = [](std::string const &l) { return l.rfind("text ", 0) == 0 || l == keyLine(PkKey_Enter, "-"); };
  struct Case {
    char const *what;
    std::function<bool(LiveWindow &)> act;
    std::vector<std::string> expected;
    std::function<bool(std::string const &)> keep;
  };
  std::vector<Case> cases = {
    {"alt+s", [](LiveWindow &w) { return w.key("alt+s"); }, {keyLine(PkKey_S, "alt")}, all},
    {"shift+alt+r", [](LiveWindow &w) { return w.key("shift+alt+r"); },
      {keyLine(PkKey_R, "shift+alt")}, all},
    {"Escape", [](LiveWindow &w) { return w.key("Escape"); }, {keyLine(PkKey_Escape, "-")}, all},
    // Quick taps on an idle window: each counts once, none lost, none repeated.
    {"Right x5",
      [](LiveWindow &w) {
        for (int i = 0; i < 5; i++)
          if (!w.key("Right")) return false;
        return true;
      },
      std::vector<std::string>(5, keyLine(PkKey_RightArrow, "-")), all},
    // Presses and releases arriving between two frames: each still counts, in order. (The same key
    // twice with no time between is the X server's auto-repeat to GLFW, so the keys differ.)
    {"burst alt+s Right Left Escape", [](LiveWindow &w) {
        // The window takes them one transition per key per frame: wait for the last.
        size_t from = w.log().size();
        if (!w.burst({"alt+s", "Right", "Left", "Escape"})) return false;
        for (int i = 0; i < 500 && w.log().find(keyLine(PkKey_Escape, "-"), from) == std::string::npos; i++)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
      },
      {keyLine(PkKey_S, "alt"), keyLine(PkKey_RightArrow, "-"), keyLine(PkKey_LeftArrow, "-"), keyLine(PkKey_Escape, "-")}, all},
    // A modifier let go before the key of its chord (xdotool lets go in the order it pressed) right
    // after another chord: the key is still seen with every modifier of its chord.
    {"burst alt+f shift+alt+s", [](LiveWindow &w) {
        size_t from = w.log().size();
        if (!w.burst({"alt+f", "shift+alt+s"})) return false;
        for (int i = 0; i < 500 && w.log().find(keyLine(PkKey_S, "shift+alt"), from) == std::string::npos; i++)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
      },
      {keyLine(PkKey_F, "alt"), keyLine(PkKey_S, "shift+alt")}, all},
    // Characters keep their order with the keys between them.
    {"burst x Tab y", [](LiveWindow &w) {
        size_t from = w.log().size();
        if (!w.burst({"x", "Tab", "y"})) return false;
        for (int i = 0; i < 500 && w.log().find("text y", from) == std::string::npos; i++)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
      },
      {keyLine(PkKey_X, "-"), "text x", keyLine(PkKey_Tab, "-"), keyLine(PkKey_Y, "-"), "text y"}, all},
    {"type", [](LiveWindow &w) { return w.type("Größe = 5 € (ok)\n"); }, {"text Größe = 5 € (ok)", keyLine(PkKey_Enter, "-")},
      textOnly},
    {"left click", [](LiveWindow &w) { return w.click(100, 200); }, {"down 0 100,200 -", "up 0 100,200 -"}, all},
    {"shift+right click", [](LiveWindow &w) { return w.click(300, 50, Button::Right, "shift"); },
      {"down 1 300,50 shift", "up 1 300,50 shift"}, all},
    {"ctrl+middle click", [](LiveWindow &w) { return w.click(1700, 940, Button::Middle, "ctrl"); },
      {"down 2 1700,940 ctrl", "up 2 1700,940 ctrl"}, all},
    {"drag",
      [](LiveWindow &w) { return w.move(10, 10) && w.press(Button::Left) && w.move(200, 120) && w.release(Button::Left); },
      {"down 0 10,10 -", "up 0 200,120 -"}, all},
    {"wheel up 2", [](LiveWindow &w) { return w.wheel(400, 300, 2); }, {"wheel 2 -"}, all},
    {"ctrl+wheel down 3", [](LiveWindow &w) { return w.wheel(400, 300, -3, "ctrl"); },
      {"wheel -3 ctrl"}, all},
    // A modifier let go right after a turn of the wheel, both between two frames: the turn is still
    // seen with the modifier held (Shift and the wheel over a dial).
    {"shift held through a turn, let go at once", [](LiveWindow &w) {
        size_t from = w.log().size();
        // Shift is down once the window has seen a key with it.
        if (!w.move(400, 300) || !w.together({"keydown", "shift", "key", "--delay", "0", "Right"}, 2)) return false;
        for (int i = 0; i < 500 && w.log().find(keyLine(PkKey_RightArrow, "shift"), from) == std::string::npos; i++)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The wheel turns as its button goes down (xdotool's click waits between down and up).
        if (!w.together({"mousedown", "4", "keyup", "--delay", "0", "shift", "mouseup", "4"}, 2)) return false;
        for (int i = 0; i < 500 && w.log().find("wheel ", from) == std::string::npos; i++)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
      },
      {keyLine(PkKey_RightArrow, "shift"), "wheel 1 shift"}, all},
  };
  for (auto const &c : cases) {
    size_t from = win.log().size();
    ASSERT_TRUE(c.act(win)) << c.what;
    auto got = echoLines(win.log(), from, c.keep);
    EXPECT_EQ(got, c.expected) << c.what << ": the window saw\n" << join(got) << "expected\n" << join(c.expected);
  }
  EXPECT_EQ(echoLines(other.log(), 0, all), std::vector<std::string>{}) << "the other window saw input";
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
  EXPECT_TRUE(other.running());
}

TEST(LiveWindow, AStartThatFailsSaysWhy)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  LiveOptions opts;
  opts.binary = "/bin/sh";
  opts.startTimeout = 20;
  bool started = true;
  // The failure is the helper's own report; it is expected here.
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter catcher(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
      &failures);
    started = win.start({"-c", "echo no window here >&2; exit 3"}, opts);
  }
  EXPECT_FALSE(started);
  ASSERT_EQ(failures.size(), 1);
  std::string msg = failures.GetTestPartResult(0).message();
  EXPECT_NE(msg.find("LiveWindow start: pk ended before its window appeared"), std::string::npos) << msg;
  EXPECT_NE(msg.find("exit status 3"), std::string::npos) << msg;
  EXPECT_NE(msg.find("no window here"), std::string::npos) << msg;
}

TEST(LiveWindow, FilesReadBackAsBytesYamlAndTheSheetUiSection)
{
  LiveWindow win;
  std::string bytes("a\0b\r\n\xff", 6);
  EXPECT_EQ(readBytes(win.writeFile("raw.bin", bytes)), bytes);
  YAML::Node y = readYaml(win.writeFile("ui.yaml", "zoom: 2\nseeds: [1, 5]\n"));
  EXPECT_EQ(y["seeds"][1].as<int>(), 5);

  std::string sheet = "# Plenvik2\n\n#pos 0 0\nx = 1\n\n#ui\n  zoomScale: 1.5\n  insets: [1, 2]\n\n  nested:\n    k: v\n"
                      "#pos 5 0\nlater: 3\n";
  YAML::Node ui = sheetUiSection(sheet);
  ASSERT_TRUE(ui.IsMap());
  EXPECT_EQ(ui.size(), 3u) << "the block ends at the next line that is not indented";
  EXPECT_EQ(ui["zoomScale"].as<double>(), 1.5);
  EXPECT_EQ(ui["insets"][1].as<int>(), 2);
  EXPECT_EQ(ui["nested"]["k"].as<std::string>(), "v");
  EXPECT_TRUE(sheetUiSection("# Plenvik2\nx = 1\n").IsNull());

  // Each failure is reported once, naming the file or the section.
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter catcher(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
      &failures);
    EXPECT_FALSE(readBytes(win.workPath("missing.pk")));
    EXPECT_TRUE(readYaml(win.writeFile("bad.yaml", "a: 1\nb: [2\n")).IsNull());
    EXPECT_TRUE(sheetUiSection("#ui\n  a: [1\n").IsNull());
  }
  ASSERT_EQ(failures.size(), 3);
  EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("missing.pk: cannot be read"), std::string::npos);
  EXPECT_NE(std::string(failures.GetTestPartResult(1).message()).find("bad.yaml:"), std::string::npos);
  EXPECT_NE(std::string(failures.GetTestPartResult(2).message()).find("#ui section"), std::string::npos);
}

} // namespace
