// The sheet window as a person uses it: pk started on a sheet under a display of its own, keys
// sent with xdotool, the picture checked region by region, the files read back from disk.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

#include <yaml-cpp/yaml.h>

#include "base/sanitizer.h"
#include "render/g8.h"
#include "support/live_window.h"
#include "support/sheet_projector.h"

namespace {

// The example sheet with a camera in its "#ui" map, so that every cell is in a fixed place.
std::string followWithCamera()
{
  std::ifstream in(std::string(PK_SOURCE_DIR) + "/examples/follow.pk");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text + "\n#ui\n  cursorPos: [3, 4.5, 0]\n  zoomScale: 0.75\n";
}

// Pixels of the error colour (1, 0.4, 0.4) and what antialiasing makes of it.
int64_t reddish(Image const &img)
{
  int64_t n = 0;
  for (uint32_t p : img.px) {
    int r = int(p >> 16) & 0xff, g = int(p >> 8) & 0xff, b = int(p) & 0xff;
    n += r > 120 && r - g > 60 && r - b > 60 && std::abs(g - b) < 40;
  }
  return n;
}

// The bottom strip where the on-screen log shows its lines.
Rect logStrip(Image const &img) { return {img.width / 4, img.height - 70, img.width / 2, 70}; }

TEST(SheetWindow, ShowsEveryCellOfTheExampleWhereTheLayoutPutsIt)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  win.writeFile("follow.pk", followWithCamera());
  ASSERT_TRUE(win.start({"follow.pk"}));
  // The first trace arrives from the simulation workers: wait for the cells' cursor lines too.
  Image shot = win.settle();
  ASSERT_FALSE(shot.empty());
  keepShot(shot, "follow");
  Projector at(3, 4.5f, 0.75f, win.width(), win.height());
  // Cells lie at x = 0, y = 0 .. 9; each cell's text runs right and down from its position.
  for (int y = 0; y <= 9; y++) {
    Rect text = at.rect(0.05f, float(y) - 0.03f, 1.0f, float(y) - 0.2f);
    EXPECT_GT(litPixels(shot.crop(text), black), 20) << "no text where the cell at y = " << y << " is";
  }
  // Right of every formula and below the last cell's value area: nothing.
  EXPECT_EQ(litPixels(shot.crop(at.rect(7, 10, 9, -1)), black), 0);
  EXPECT_EQ(litPixels(shot.crop(at.rect(-3, 10, -1.5f, -1)), black), 0);
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

TEST(SheetWindow, AFailingCellShowsItsRedErrorBoxAndAnIncludePageItsPlate)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  win.writeFile("part.pk", "# Plenvik2\n\n#pos 0 0\nc = 3\n");
  win.writeFile("e.pk", "# Plenvik2\n\n#pos 0 0\na = 1\n\n#pos 0 -2\nb = (1 +\n\n#pos 8 0\n#include part.pk\n\n"
                        "#ui\n  cursorPos: [4, -1, 0]\n  zoomScale: 0.3\n");
  ASSERT_TRUE(win.start({"e.pk"}));
  // A sheet opens playing its run (1,000 steps here); Escape stops the cursor.
  ASSERT_TRUE(win.waitLog("Loaded "));
  ASSERT_TRUE(win.key("Escape"));
  Image shot = win.settle();
  ASSERT_FALSE(shot.empty());
  keepShot(shot, "error");
  Projector at(4, -1, 0.3f, win.width(), win.height());
  // The red box lies under b's text; a's text and the gap between the pages stay free of red (a's
  // sparkline below its text is drawn in the first series colour, a red too).
  EXPECT_GT(reddish(shot.crop(at.rect(-0.2f, -2.1f, 3, -3.2f))), 30);
  EXPECT_EQ(reddish(shot.crop(at.rect(-0.2f, 0.2f, 3, -0.3f))), 0);
  EXPECT_EQ(litPixels(shot.crop(at.rect(5.2f, 1, 7.5f, -3)), black), 0) << "between the pages";
  // The included page's cell and its name plate.
  EXPECT_GT(litPixels(shot.crop(at.rect(8, 0.3f, 10, -0.3f)), black), 20);
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

TEST(SheetWindow, OpensWithTheViewOfItsUiMapAndSavesTheSameViewBack)
{
  LIVE_WINDOW_OR_SKIP();
  // Values that do not change over time: the cursor stops wherever the start's frames left it, a
  // step or two further in the second start (it begins where the first one saved it), and a value
  // read at the cursor would draw other digits there.
  std::string sheet = "# Plenvik2\n\n#pos 0 0\nx = 1\n\n#pos 0 -2\ny = x + 2\n\n#pos 4 -4\nz = 4 * x\n\n"
                      "#ui\n  cursorPos: [2, -2, 0]\n  visCursIndex: 7\n  zoomScale: 0.4\n  visMagnify: 5\n";
  Image first;
  std::string saved;
  {
    LiveWindow win;
    win.writeFile("v.pk", sheet);
    ASSERT_TRUE(win.start({"v.pk"}));
    // The cursor plays: stopped, the picture holds still however slow the machine.
    ASSERT_TRUE(win.waitLog("Loaded "));
    ASSERT_TRUE(win.key("Escape"));
    first = win.settle();
    ASSERT_FALSE(first.empty());
    keepShot(first, "view");
    Projector at(2, -2, 0.4f, win.width(), win.height());
    EXPECT_GT(litPixels(first.crop(at.rect(0.05f, -0.03f, 0.6f, -0.2f)), black), 10) << "x where the view puts it";
    EXPECT_GT(litPixels(first.crop(at.rect(4.05f, -4.03f, 5, -4.2f)), black), 10) << "z where the view puts it";
    ASSERT_TRUE(win.key("alt+s"));
    ASSERT_TRUE(win.waitLog("Saved "));
    auto bytes = readBytes(win.workPath("v.pk"));
    ASSERT_TRUE(bytes);
    saved = *bytes;
    YAML::Node ui = sheetUiSection(saved);
    ASSERT_TRUE(ui.IsMap()) << saved;
    ASSERT_TRUE(ui["cursorPos"].IsSequence());
    EXPECT_FLOAT_EQ(ui["cursorPos"][0].as<float>(), 2);
    EXPECT_FLOAT_EQ(ui["cursorPos"][1].as<float>(), -2);
    EXPECT_FLOAT_EQ(ui["cursorPos"][2].as<float>(), 0);
    EXPECT_FLOAT_EQ(ui["zoomScale"].as<float>(), 0.4f);
    EXPECT_EQ(ui["visMagnify"].as<int>(), 5);
    EXPECT_EQ(ui["numSeeds"].as<int>(), 1);
    ASSERT_TRUE(win.key("alt+q"));
    EXPECT_EQ(win.waitExit(), 0);
  }
  // A second start on what was saved shows the same picture.
  LiveWindow again;
  again.writeFile("v.pk", saved);
  ASSERT_TRUE(again.start({"v.pk"}));
  ASSERT_TRUE(again.waitLog("Loaded "));
  ASSERT_TRUE(again.key("Escape"));
  Image second = again.settle();
  ASSERT_FALSE(second.empty());
  Rect sheetArea{0, 0, second.width, second.height - 80};
  int64_t a = litPixels(first.crop(sheetArea), black), b = litPixels(second.crop(sheetArea), black);
  EXPECT_NEAR(double(b), double(a), 0.02 * double(a) + 20) << "lit pixels before and after the save";
  Rect ab = litBounds(first.crop(sheetArea), black), bb = litBounds(second.crop(sheetArea), black);
  EXPECT_NEAR(ab.x, bb.x, 2);
  EXPECT_NEAR(ab.y, bb.y, 2);
  EXPECT_NEAR(ab.w, bb.w, 3);
  EXPECT_NEAR(ab.h, bb.h, 3);
  ASSERT_TRUE(again.key("alt+q"));
  EXPECT_EQ(again.waitExit(), 0);
}

TEST(SheetWindow, AFileThatDidNotLoadIsNeverSavedOverAndAMissingSheetIsCreated)
{
  LIVE_WINDOW_OR_SKIP();
  struct Case {
    char const *file;
    char const *bytes;
  };
  for (Case c : {Case{"notes.txt", "my notes\nnot a sheet\n"}, Case{"broken.pk", "# Plenvik2\n\n#pos 0 zero\nx = 1\n"}}) {
    LiveWindow win;
    win.writeFile(c.file, c.bytes);
    ASSERT_TRUE(win.start({c.file})) << c.file;
    ASSERT_FALSE(win.settle().empty());
    ASSERT_TRUE(win.key("alt+s"));
    ASSERT_TRUE(win.waitLog("Can't save over")) << c.file;
    // The line shows for its first seconds: it is looked for, not waited out.
    Image shot = win.waitUntil([](Image const &img) { return reddish(img.crop(logStrip(img))) > 20; }, "the red line", 10);
    ASSERT_FALSE(shot.empty()) << c.file;
    EXPECT_GT(reddish(shot.crop(logStrip(shot))), 20) << c.file << ": the red line";
    auto bytes = readBytes(win.workPath(c.file));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, c.bytes) << c.file;
    ASSERT_TRUE(win.key("alt+q"));
    EXPECT_EQ(win.waitExit(), 0) << c.file;
  }
  LiveWindow win;
  ASSERT_TRUE(win.start({"missing.pk"}));
  ASSERT_TRUE(win.waitLog("New file "));
  ASSERT_TRUE(win.key("alt+s"));
  ASSERT_TRUE(win.waitLog("Saved "));
  auto bytes = readBytes(win.workPath("missing.pk"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->rfind("# Plenvik2", 0), 0u) << *bytes;
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

TEST(SheetWindow, ReloadShowsTheFormulaChangedOnDisk)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  std::string head = "# Plenvik2\n\n#pos 0 0\n";
  std::string tail = "\n#ui\n  cursorPos: [3, -1, 0]\n  zoomScale: 0.3\n";
  win.writeFile("r.pk", head + "x = 1\n" + tail);
  ASSERT_TRUE(win.start({"r.pk"}));
  // A sheet opens playing its run (1,000 steps here); Escape stops the cursor.
  ASSERT_TRUE(win.waitLog("Loaded "));
  ASSERT_TRUE(win.key("Escape"));
  Image before = win.settle();
  ASSERT_FALSE(before.empty());
  Projector at(3, -1, 0.3f, win.width(), win.height());
  // Right of "x = 1": empty until the longer formula is read back.
  Rect right = at.rect(0.8f, -0.03f, 4, -0.2f);
  EXPECT_EQ(litPixels(before.crop(right), black), 0);
  win.writeFile("r.pk", head + "x = 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8\n" + tail);
  ASSERT_TRUE(win.key("shift+alt+r"));
  ASSERT_TRUE(win.waitLog("Loaded "));
  Image after = win.waitUntil([&](Image const &img) { return litPixels(img.crop(right), black) > 40; }, "the longer formula");
  EXPECT_FALSE(after.empty());
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

// The peak memory of a running process in MB (VmHWM), or -1 when it cannot be read.
long peakMb(pid_t pid)
{
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}

// A run of 40 steps of a 16382 x 8190 matrix needs tens of GB: the window refuses it by the trace
// budget with a red line, takes little memory meanwhile and closes as ever; under a 4 GB address
// limit too, where the run's memory would be refused by the allocator.
TEST(SheetWindow, ARunPastTheTraceBudgetIsRefusedWithARedLine)
{
  LIVE_WINDOW_OR_SKIP();
  for (bool limited : {false, true}) {
    // AddressSanitizer reserves terabytes for its shadow at start: no program of that build starts
    // under an address limit.
    if (limited && PK_ASAN) break;
    SCOPED_TRACE(limited ? "under a 4 GB address limit" : "without a limit");
    LiveWindow win;
    // Compiling the 512 MB constant takes the window many seconds: the sheet comes in by a reload,
    // once the window is up.
    win.writeFile("big.pk", "# Plenvik2\n\n#pos 0 0\ntick_count = 40\n\n#pos 0 1\nx = 1\n");
    LiveOptions opts;
    if (limited) {
      std::string wrapper = win.writeFile("limited.sh", std::string("#!/bin/sh\nulimit -v 4194304\nexec '") + PK_BINARY + "' \"$@\"\n");
      ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
      opts.binary = wrapper;
    }
    ASSERT_TRUE(win.start({"big.pk"}, opts));
    ASSERT_TRUE(win.waitLog("Loaded "));
    win.writeFile("big.pk", "# Plenvik2\n\n#pos 0 0\ntick_count = 40\n\n#pos 0 1\nx = mat16382x8190()\n");
    ASSERT_TRUE(win.key("shift+alt+r"));
    ASSERT_TRUE(win.waitLog("MB of trace memory (1 runs), more than the ", 120));
    ASSERT_TRUE(win.waitLog("; nothing is simulated until the sheet needs less"));
    Image shot = win.waitUntil([](Image const &img) { return reddish(img.crop(logStrip(img))) > 20; }, "the red line", 60);
    ASSERT_FALSE(shot.empty());
    EXPECT_GT(reddish(shot.crop(logStrip(shot))), 20) << "the red line";
    long peak = peakMb(win.pid());
    EXPECT_GT(peak, 0);
    // The compiled sheet holds the constant and the first step's values (about 2.2 GB); a run of
    // it would take 40 GB.
    EXPECT_LT(peak, 4096) << "MB at the peak";
    EXPECT_EQ(win.log().find("bad_alloc"), std::string::npos) << win.log();
    ASSERT_TRUE(win.key("alt+q"));
    EXPECT_EQ(win.waitExit(), 0);
  }
}

// A trace budget the window cannot use is said in red, with what applies instead.
TEST(SheetWindow, ATraceBudgetSetWrongIsSaidInRed)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  win.writeFile("s.pk", "# Plenvik2\n\n#pos 0 0\nx = 1\n");
  LiveOptions opts;
  opts.env = {"PK_TRACE_MEMORY_MB=2G"};
  ASSERT_TRUE(win.start({"s.pk"}, opts));
  ASSERT_TRUE(win.waitLog("PK_TRACE_MEMORY_MB=2G: not a positive whole number of megabytes (such as 4096); the default of "));
  ASSERT_TRUE(win.waitLog(" MB applies"));
  ASSERT_TRUE(win.key("Escape"));
  // The line shows for its first seconds: it is looked for, not waited out.
  Image shot = win.waitUntil([](Image const &img) { return reddish(img.crop(logStrip(img))) > 20; }, "the red line", 10);
  ASSERT_FALSE(shot.empty());
  EXPECT_GT(reddish(shot.crop(logStrip(shot))), 20) << "the red line";
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

// The rows of the View window's list (x 10 to 200) drawn in the colour of the selected entry, as
// the top and bottom of the band; w == 0 when no entry is selected.
Rect selectedBand(Image const &img)
{
  int top = -1, bottom = -1;
  for (int y = 0; y < std::min(img.height, 600); y++) {
    int n = 0;
    for (int x = 10; x < 200; x++) {
      Rgb p = img.at(x, y);
      n += std::abs(p.r - 34) <= 6 && std::abs(p.g - 60) <= 6 && std::abs(p.b - 91) <= 6;
    }
    if (n > 150) {
      if (top < 0) top = y;
      bottom = y;
    }
  }
  if (top < 0) return {};
  return {10, top, 190, bottom - top + 1};
}

// Backspace over an entry of the View window removes that replay; over "Pure sheet" it removes
// nothing (the pure sheet is no stored replay), and P still shows the pure sheet afterwards.
TEST(SheetWindow, BackspaceOverThePureSheetLeavesItListedAndPSelectsIt)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  // The cells right of the View window, which is drawn over the sheet.
  std::string text = followWithCamera();
  text = text.substr(0, text.find("\n#ui\n")) + "\n#ui\n  cursorPos: [-3, 4.5, 0]\n  zoomScale: 0.75\n";
  win.writeFile("follow.pk", text);
  auto replays = readBytes(std::string(PK_SOURCE_DIR) + "/examples/follow.replays");
  ASSERT_TRUE(replays);
  win.writeFile("follow.replays", *replays);
  ASSERT_TRUE(win.start({"follow.pk"}));
  ASSERT_TRUE(win.waitLog("Loaded "));
  ASSERT_TRUE(win.key("Escape"));
  ASSERT_TRUE(win.key("ctrl+r"));
  // The stored replay is listed under "Pure sheet" and shown.
  Image shot = win.settle();
  Rect replayRow = selectedBand(shot);
  keepShot(shot, "replay_shown");
  Rect sheetArea{300, 0, shot.width - 300, shot.height - 80};
  Image replaySheet = shot.crop(sheetArea);
  ASSERT_GT(replayRow.w, 0) << "no entry selected";
  ASSERT_TRUE(win.key("p"));
  shot = win.settle();
  Rect pureRow = selectedBand(shot);
  ASSERT_GT(pureRow.w, 0) << "P selected nothing";
  ASSERT_LT(pureRow.y, replayRow.y) << "the pure sheet is listed first";
  Image pureSheet = shot.crop(sheetArea);
  int64_t const apart = changedPixels(pureSheet, replaySheet);
  ASSERT_GT(apart, 100) << "the replay's run and the pure sheet's look alike";

  ASSERT_TRUE(win.move(100, pureRow.y + pureRow.h / 2));
  ASSERT_TRUE(win.key("BackSpace"));
  ASSERT_TRUE(win.parkPointer());
  shot = win.settle();
  keepShot(shot, "after_backspace");
  Rect still = selectedBand(shot);
  EXPECT_EQ(still.y, pureRow.y) << "the pure sheet is no longer shown as selected";
  EXPECT_GT(litPixels(shot.crop(Rect{10, pureRow.y, 190, pureRow.h}), {34, 60, 91}, 40), 30) << "no label in the row";
  // The replay, then P: the pure sheet is shown again.
  ASSERT_TRUE(win.click(100, replayRow.y + replayRow.h / 2));
  ASSERT_TRUE(win.parkPointer());
  shot = win.settle();
  EXPECT_EQ(selectedBand(shot).y, replayRow.y) << "the replay was not selected";
  ASSERT_TRUE(win.key("p"));
  shot = win.settle();
  keepShot(shot, "pure_again");
  EXPECT_EQ(selectedBand(shot).y, pureRow.y) << "P selected nothing";
  EXPECT_LT(changedPixels(shot.crop(sheetArea), pureSheet), apart / 10) << "the sheet does not show the pure sheet's run";
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
  // The stored replay is untouched.
  std::string cmd = "sqlite3 '" + win.workPath("follow.replays") + "' 'select traceName, flags from replayInfo'";
  std::string rows;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) rows += buf;
    pclose(p);
  }
  EXPECT_EQ(rows, "20261215_073308_xyn|E\n");
}

} // namespace
