#pragma once
// Drives the program's real window the way a person does: starts it in a fresh HOME and working
// folder on an X server of its own, sends keys, text, pointer moves, clicks and the wheel through
// xdotool, and reads back screenshots, log lines and the files it wrote.
//
// One private Xvfb (1920x1080 by default) per LiveWindow. With no window manager, windows on a
// shared server all sit at (0, 0): they compete for the keyboard focus and for the one pointer (the
// UI library takes the pointer position only while its window is focused or hovered), and reading
// a window covered by another returns the other's pixels. A server of its own gives each test a
// fixed window size and no neighbours, so tests run side by side (ctest -j) without a lock.
// PK_LIVE_DISPLAY=:N runs on that display instead, to watch a test; input then competes with
// whatever else runs there.
//
// Input, as checked without a window manager: `windowfocus --sync W` gives the window the focus
// (once, at start). `key --window W alt+q` (synthetic events) reaches GLFW too, but the UI library
// reads the pointer position from the server, so the pointer must really move: the helper uses
// XTEST throughout, as a keyboard and mouse make events: `keydown`/`keyup COMBO`,
// `type --delay 20 -- TEXT`, `mousemove --window W X Y` (window pixels), `mousedown`/`mouseup B`,
// `click --repeat N 4|5` (the wheel). Characters missing from the keyboard map are bound to spare
// keys first: xdotool's own binding lasts one keystroke, and the window reads it too late.
//
// The window reads key state once per frame and idles between inputs, so a press and a release
// that arrive together are lost: keys and buttons go down, the helper waits until the window has
// drawn after them (XDamage on its window), then they go up, and it waits again. Typed characters
// are queued by the UI library and survive fast typing. Auto-repeat is off on the private server,
// so a key held through a slow frame counts once.
//
//   LIVE_WINDOW_OR_SKIP();
//   LiveWindow win;
//   win.writeFile("a.pk", "# Plenvik2\nx = 1\n");
//   ASSERT_TRUE(win.start({"a.pk"}));
//   ASSERT_TRUE(win.key("alt+s"));
//   Image shot = win.settle();
//   EXPECT_GT(litPixels(shot.crop({0, 0, 200, 40}), {0, 0, 0}), 100);
//
// Every step is bounded in time; a failing step adds a test failure naming the step and what was
// seen (with the tail of pk's log and, for pictures, the path of a kept PNG) and returns false or
// an empty image, so tests write ASSERT_TRUE(win.key("alt+s")).
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "support/tmp_dir.h"

struct _XDisplay;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(Rgb const &) const = default;
};
inline constexpr Rgb black{0, 0, 0};

// A region in window pixels: left, top, width, height.
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// A screenshot: width x height pixels, top row first, each 0xRRGGBB.
struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  bool empty() const { return px.empty(); }
  Rgb at(int x, int y) const;
  // The part of the image inside r (clipped to it).
  Image crop(Rect r) const;
  bool operator==(Image const &) const = default;
};

// Pixels differing from bg by more than tol in some channel.
int64_t litPixels(Image const &img, Rgb bg, int tol = 24);
// Pixels within tol of colour in every channel.
int64_t colorCount(Image const &img, Rgb colour, int tol = 8);
// The smallest rectangle holding every lit pixel (w == 0 when there is none).
Rect litBounds(Image const &img, Rgb bg, int tol = 24);
// Pixels that differ by more than tol in some channel between two pictures of one size (-1 for
// pictures of different sizes).
int64_t changedPixels(Image const &a, Image const &b, int tol = 40);
// The bounding box of the runs of at least 8 pixels in a row within tol of colour inside r (a filled
// widget, not the edges of text); w == 0 when there is none.
Rect runBounds(Image const &img, Rect r, Rgb colour, int tol);
// Writes the image as a PNG; false when it cannot.
bool writePng(Image const &img, std::string const &path);
// Keeps the image for the test log as live_shots/<test>_<what>.png in the build folder, prints
// that path and returns it ("" when it cannot be written).
std::string keepShot(Image const &img, std::string const &what);

// The file's bytes; nothing (and a test failure naming the file) when it cannot be read.
std::optional<std::string> readBytes(std::string const &path);
// The file as YAML; a null node (and a test failure with file, line and reason) when it cannot be
// read or parsed.
YAML::Node readYaml(std::string const &path);
// The "#ui" section of a sheet file's text (the indented block under the "#ui" line) as YAML; a
// null node when there is none, and a test failure when it does not parse.
YAML::Node sheetUiSection(std::string const &sheetText);

// What the window tests lack on this machine (Xvfb, xdotool), or "" when they can run.
std::string liveWindowMissing();

// Skips the test, or fails it under CI=1, when the window tests cannot run here.
#define LIVE_WINDOW_OR_SKIP()                                                          \
  do {                                                                                 \
    std::string missing_ = liveWindowMissing();                                        \
    if (!missing_.empty()) {                                                           \
      if (std::getenv("CI")) FAIL() << missing_ << " (CI must run the window tests)";  \
      GTEST_SKIP() << missing_;                                                        \
    }                                                                                  \
  } while (0)

enum class Button { Left = 1, Middle = 2, Right = 3 };

struct LiveOptions {
  // The program to start (PK_INPUT_ECHO: pk's window writing out the input it receives;
  // PK_TEST_WINDOW: pk's window with a button box fed from a file and its context menu on stdout).
  std::string binary = PK_BINARY;
  // The title its window has.
  std::string title = "Plenvik";
  // Extra environment (NAME=value), after HOME, DISPLAY and the cleared XDG folders.
  std::vector<std::string> env;
  // The private server's screen.
  std::string screen = "1920x1080x24";
  // Until the window is on screen; a loaded machine starts slowly.
  double startTimeout = 60;
};

class LiveWindow {
public:
  LiveWindow();
  ~LiveWindow();
  LiveWindow(LiveWindow const &) = delete;
  LiveWindow &operator=(LiveWindow const &) = delete;

  // The fresh HOME and working folder (pk starts there), removed with the LiveWindow.
  std::string const &home() const { return home_; }
  std::string const &work() const { return work_; }
  // A path in the working folder.
  std::string workPath(std::string const &name) const { return work_ + "/" + name; }
  // Writes a file in the working folder; its path.
  std::string writeFile(std::string const &name, std::string const &bytes) const;

  // Starts the program with args, finds its window (title and _NET_WM_PID), waits until it is on
  // screen, focuses it and parks the pointer outside it (so nothing is hovered).
  [[nodiscard]] bool start(std::vector<std::string> const &args, LiveOptions const &opts = {});

  // Taps a key combination by xdotool's names: "alt+s", "shift+alt+r", "Escape", "Right",
  // "Return" (pressed and released in one run; the window sees it down for one frame).
  [[nodiscard]] bool key(std::string const &combo);
  // Holds a key combination down for `seconds`, then releases it; the seconds it was held as sent
  // (from the press's delivery to the release's), or a negative number (reported) on failure.
  [[nodiscard]] double hold(std::string const &combo, double seconds);
  // Presses and releases each combination in turn, 2 ms apart (a fast typist, or a loaded machine
  // delivering events late: all between two frames), then waits for the window to draw.
  [[nodiscard]] bool burst(std::vector<std::string> const &combos);
  // Types UTF-8 text; newlines and tabs go as Return and Tab.
  [[nodiscard]] bool type(std::string const &text);
  // Moves the pointer to (x, y) in window pixels.
  [[nodiscard]] bool move(int x, int y);
  // Moves the pointer out of the window (to the screen's far corner, where start() leaves it).
  [[nodiscard]] bool parkPointer();
  // Presses or releases a button where the pointer is (drags: move, press, move, release).
  [[nodiscard]] bool press(Button b);
  [[nodiscard]] bool release(Button b);
  // Clicks at (x, y), with modifiers held ("", "shift", "ctrl+alt", ...).
  [[nodiscard]] bool click(int x, int y, Button b = Button::Left, std::string const &mods = "");
  // Turns the wheel at (x, y): notches > 0 away from the user (up), < 0 towards (down).
  [[nodiscard]] bool wheel(int x, int y, int notches, std::string const &mods = "");
  // Turns the horizontal wheel at (x, y): notches > 0 to the left, < 0 to the right.
  [[nodiscard]] bool wheelH(int x, int y, int notches, std::string const &mods = "");
  // Sends one xdotool run of input as it stands ({"mousedown", "4", "keyup", "shift", "mouseup",
  // "4"}: events that arrive together, between two frames), then waits for the window to draw
  // after its `strokes` key or button strokes.
  [[nodiscard]] bool together(std::vector<std::string> const &xdotoolArgs, int strokes);
  // Asks the window to close, as its close button does.
  [[nodiscard]] bool requestClose();

  // The window's pixels now; empty (reported) when they cannot be read.
  Image screenshot();
  // Screenshots until the picture has stayed the same for three of the window's recent frame
  // gaps (at least 0.1 s, at most 2 s; a loaded machine draws a glide slowly): the picture, or an
  // empty image (reported, both last pictures kept) when it still changes after `timeout`. A
  // picture waiting for work without frames (a run, a search) is a state: wait for it.
  Image settle(double timeout = 10);

  // Screenshots until `seen` holds for one: that picture, or an empty image (reported, the last
  // picture kept) at the time-out. For what shows without input (a run drawing, a timed line).
  Image waitUntil(std::function<bool(Image const &)> const &seen, std::string const &what, double timeout = 10);

  // What pk wrote to standard output and error so far.
  std::string log() const;
  // Waits until pk's log holds `text` at or after byte `from` (log().size() before an input waits
  // for a line that input causes); false (reported) at the time-out or when pk ended without.
  [[nodiscard]] bool waitLog(std::string const &text, double timeout = 10, size_t from = 0);
  // Waits for pk to exit: its exit code, 128 + signal when a signal ended it, or -1 (reported) at
  // the time-out, after which it is killed.
  int waitExit(double timeout = 20);
  // pk is still running.
  bool running();

  pid_t pid() const { return pid_; }
  unsigned long window() const { return win_; }
  std::string const &display() const { return display_; }
  // Window size in pixels.
  int width() const { return width_; }
  int height() const { return height_; }

private:
  TmpDir dir_;
  std::string home_, work_, stderrPath_, xvfbLog_;
  std::string display_;
  pid_t xvfbPid_ = -1, pid_ = -1;
  int status_ = 0;
  bool exited_ = false;
  _XDisplay *dpy_ = nullptr;
  unsigned long win_ = 0, damage_ = 0;
  int damageEvent_ = 0;
  int width_ = 0, height_ = 0;
  int parkX_ = 0, parkY_ = 0;
  int frames_ = 0;
  bool gone_ = false;
  // Server times (ms) of the frames since the last input, the latest few.
  std::vector<unsigned long> frameTimes_;

  bool startServer(LiveOptions const &opts);
  bool fail(std::string const &step, std::string const &what);
  std::string context();
  // Runs xdotool with args on the window's display; false (reported) on failure or time-out.
  bool xdo(std::vector<std::string> const &args, std::string const &step, bool mayCloseWindow = false);
  // Reads pending X events: counts frames (damage), keeps their times and notes the window's end.
  void pump();
  // The longest gap between the frames kept in frameTimes_, in seconds (0 with fewer than two).
  double recentFrameGap() const;
  // Forgets the frames drawn so far (before an input).
  void beginInput();
  // Waits until the window has drawn after the input just sent, `strokes` key or button strokes
  // (or is gone).
  bool drawnAfter(std::string const &step, int strokes = 1);
  bool sendInput(std::vector<std::string> const &args, std::string const &step, int strokes = 1);
  bool mapCharacters(std::string const &text);
};

// Opens the context menu with a right click at (x, y) and finds its check box (a framed widget of
// the menu's colour within 500 x 400 pixels of the click); w == 0 (reported, the picture kept)
// when none shows within 30 s.
Rect menuCheckBox(LiveWindow &win, int x, int y);
