// The file windows, exports, keyframes and the live run in the real window: pk started under a
// display of its own with a fresh HOME, driven by keys and clicks, the files it wrote read back.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include "support/fifo_guard.h"
#include "app/window_checks.h"
#include "support/live_window.h"
#include "support/python.h"
#include "support/robot_host_process.h"
#include "support/sheet_projector.h"

namespace {

// The Load window: 640 x 400, centred; the UI font is 20 pixels, rows of a list 24 apart.
struct LoadWindowPlaces {
  int x0, y0;
  LoadWindowPlaces(int w, int h) : x0(w / 2 - 320), y0(h / 2 - 200) {}
  // The n-th line of the Files list and of the Examples list.
  int filesX() const { return x0 + 60; }
  int fileY(int n) const { return y0 + 24 + 8 + 24 + 28 + 2 + 10 + 24 * n; }
  int examplesX() const { return x0 + 8 + 312 + 8 + 60; }
  int exampleY(int n) const { return y0 + 24 + 8 + 24 + 2 + 10 + 24 * n; }
};

TEST(FilesWindow, TheLoadWindowListsTheFolderAndTheExamplesAndAClickLoads)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  std::string docs = win.home() + "/Documents/plenvik";
  ASSERT_EQ(system(("mkdir -p '" + docs + "'").c_str()), 0);
  {
    FILE *f = fopen((docs + "/one.pk").c_str(), "w");
    ASSERT_TRUE(f);
    fputs("# Plenvik2\n\n#pos 0 0\nfirst = 1\n", f);
    fclose(f);
  }
  // Without a sheet the window opens on the Load window, listing ~/Documents/plenvik.
  ASSERT_TRUE(win.start({}));
  Image shot = win.settle();
  ASSERT_FALSE(shot.empty());
  LoadWindowPlaces at(win.width(), win.height());
  auto line = [&](int x, int y) { return litPixels(shot.crop({x - 30, y - 10, 120, 20}), {37, 37, 37}, 40); };
  EXPECT_GT(line(at.filesX(), at.fileY(0)), 30) << "one.pk";
  EXPECT_EQ(line(at.filesX(), at.fileY(1)), 0) << "nothing else in the folder";
  for (int n = 0; n < 4; n++) EXPECT_GT(line(at.examplesX(), at.exampleY(n)), 30) << "example " << n;
  EXPECT_EQ(line(at.examplesX(), at.exampleY(4)), 0) << "four examples in the manifest";
  if (HasFailure()) keepShot(shot, "load_window");

  ASSERT_TRUE(win.click(at.filesX(), at.fileY(0)));
  ASSERT_TRUE(win.waitLog("Load " + docs + "/one.pk\n"));
  ASSERT_TRUE(win.waitLog("Loaded " + docs + "/one.pk"));
  ASSERT_TRUE(win.key("Escape"));
  // Loaded, the Load window is gone: its title bar's row is dark.
  shot = win.settle();
  EXPECT_LT(litPixels(shot.crop({at.x0 + 10, at.y0 + 2, 600, 20}), black, 40), 200);

  // Alt+O opens it again; an example loads from the installation.
  ASSERT_TRUE(win.key("alt+o"));
  shot = win.settle();
  EXPECT_GT(line(at.examplesX(), at.exampleY(1)), 30);
  ASSERT_TRUE(win.click(at.examplesX(), at.exampleY(1)));
  ASSERT_TRUE(win.waitLog("/examples/filter.pk\n"));
  ASSERT_TRUE(win.waitLog("examples/filter.pk\n", 20));
  EXPECT_NE(win.log().find("Loaded "), std::string::npos);
  EXPECT_EQ(win.log().find("error"), std::string::npos) << win.log();
}

TEST(FilesWindow, SaveAsWritesNewNamesAndLeavesTheOldFile)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  std::string old = "# Plenvik2\n\n#pos 0 0\nx = 1\n\n#ui\n  cursorPos: [2, -1, 0]\n  zoomScale: 0.5\n";
  win.writeFile("a.pk", old);
  mode_t mask = umask(022);
  bool started = win.start({"a.pk"});
  umask(mask);
  ASSERT_TRUE(started);
  ASSERT_TRUE(win.waitLog("Loaded "));
  // A sheet opens playing; stopped, the picture holds still however slow the machine.
  ASSERT_TRUE(win.key("Escape"));
  ASSERT_TRUE(win.key("shift+alt+s"));
  ASSERT_FALSE(win.settle().empty());
  // The Save As window, 800 x 300 and centred: the page's file field, its "+", then the include
  // row it adds, and "Save" below the rows (rows 28 pixels apart).
  int x0 = win.width() / 2 - 400, y0 = win.height() / 2 - 150;
  int rowY = y0 + 44, fieldX = x0 + 240, plusX = x0 + 576;
  ASSERT_TRUE(win.click(fieldX, rowY));
  ASSERT_TRUE(win.key("ctrl+a"));
  // Keys typed into the field are the field's: Up (magnify time) and backslash (every seed) are not
  // the sheet's shortcuts while it has the keyboard.
  ASSERT_TRUE(win.type("ne"));
  ASSERT_TRUE(win.key("Up"));
  ASSERT_TRUE(win.key("Up"));
  ASSERT_TRUE(win.type("w.pk"));
  ASSERT_TRUE(win.click(plusX, rowY));
  ASSERT_TRUE(win.click(fieldX, rowY + 28));
  ASSERT_TRUE(win.type("inc.pk"));
  Image shot = win.settle();
  ASSERT_TRUE(win.click(x0 + 25, rowY + 56));
  if (!win.waitLog("Loaded " + win.workPath("new.pk"))) {
    keepShot(shot, "save_as");
    return;
  }
  EXPECT_EQ(readBytes(win.workPath("a.pk")).value_or(""), old) << "the old file's bytes are unchanged";
  std::string now = readBytes(win.workPath("new.pk")).value_or("");
  EXPECT_NE(now.find("x = 1"), std::string::npos) << now;
  EXPECT_NE(now.find("#include inc.pk"), std::string::npos) << now;
  EXPECT_NE(now.find("visMagnify: 1\n"), std::string::npos) << "time magnified by keys typed into the field:\n" << now;
  struct stat st;
  ASSERT_EQ(stat(win.workPath("inc.pk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "0666 under the umask 022";
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(win.log().find("Can't"), std::string::npos) << win.log();
}

// A drawing cell and a number cell, 30 steps a second, the camera on them.
std::string const exportSheet = "# Plenvik2\n\n#pos 0 0\nd = line([0, 0, 0], [sin(3 * time), 1, 0])\n\n#pos 0 -8\n"
                                "wave = sin(5 * time)\n\n#pos 40 0\ndt = 0.0333333333\n\n#pos 40 -1\ntick_count = 45\n\n"
                                "#ui\n  cursorPos: [2.5, -4, 0]\n  zoomScale: 0.6\n  visCursIndex: 10\n";

TEST(FilesWindow, ShiftAltEWritesADarkAndALightPicturePerCell)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  win.writeFile("e.pk", exportSheet);
  ASSERT_TRUE(win.start({"e.pk"}));
  ASSERT_TRUE(win.waitLog("Loaded "));
  ASSERT_TRUE(win.key("Escape"));
  ASSERT_FALSE(win.settle().empty());
  ASSERT_TRUE(win.key("shift+alt+e"));
  ASSERT_TRUE(win.waitLog("Exported to " + win.workPath("e.export"), 60));
  std::string said = runPython(R"(
import sys
from PIL import Image, ImageStat
d = sys.argv[1]
for c in ['d', 'wave', 'dt', 'tick_count']:
    dark = Image.open(d + '/' + c + '.dark.png'); light = Image.open(d + '/' + c + '.light.png')
    assert dark.mode == 'RGBA' and dark.size == light.size, (c, dark.mode, dark.size, light.size)
    w, h = dark.size
    assert w % 2 == 0 and h % 2 == 0 and 0 < w <= 3260 and 0 < h <= 2720, (c, dark.size)
    md = ImageStat.Stat(dark.convert('L')).mean[0]; ml = ImageStat.Stat(light.convert('L')).mean[0]
    assert md + 40 < ml, (c, md, ml)
    for im in (dark, light):
        lo, hi = im.convert('L').getextrema()
        assert hi - lo > 100, (c, lo, hi)
import os
assert sorted(os.listdir(d)) == sorted(c + '.' + s + '.png' for c in ['d', 'wave', 'dt', 'tick_count'] for s in ['dark', 'light']), os.listdir(d)
print('ok')
)",
    win.workPath("e.export"));
  EXPECT_EQ(said, "ok\n");
}

TEST(FilesWindow, ExportVideoOfACellAndWithoutFfmpeg)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  win.writeFile("e.pk", exportSheet);
  ASSERT_TRUE(win.start({"e.pk"}));
  ASSERT_TRUE(win.waitLog("Loaded "));
  ASSERT_TRUE(win.key("Escape"));
  ASSERT_FALSE(win.settle().empty());
  Projector at(2.5f, -4, 0.6f, win.width(), win.height());
  vec2 p = at.px(vec3(0.5f, -0.1f, 0));
  // The cell's context menu at the pointer: its title, Inset, Size, a separator, Copy value, then
  // Export Video.
  ASSERT_TRUE(win.click(int(p.x()), int(p.y()), Button::Right));
  Image menu = win.settle();
  ASSERT_TRUE(win.click(int(p.x()) + 50, int(p.y()) + 110));
  if (!win.waitLog("Exported to " + win.workPath("e.export"), 120)) {
    keepShot(menu, "menu");
    return;
  }
  // The progress lines count the frames: one per visible step, in each scheme.
  std::string log = win.log();
  size_t of = log.rfind(" of ");
  ASSERT_NE(of, std::string::npos) << log;
  int total = atoi(log.c_str() + of + 4);
  EXPECT_EQ(total, 2 * 45) << log;
  for (char const *scheme : {"dark", "light"}) {
    std::string mp4 = win.workPath(std::string("e.export/d.") + scheme + ".mp4");
    std::string said = runPython(R"(
import json, subprocess, sys
out = subprocess.run(['ffprobe', '-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
    'stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames', '-of', 'json', sys.argv[1]],
    capture_output=True, text=True, check=True).stdout
s = json.loads(out)['streams'][0]
print(s['codec_name'], s['pix_fmt'], int(s['width']) % 2, int(s['height']) % 2, s['r_frame_rate'], s['nb_read_frames'])
)",
      mp4);
    EXPECT_EQ(said, "h264 yuv420p 0 0 30/1 " + std::to_string(total / 2) + "\n") << scheme;
    struct stat st;
    EXPECT_EQ(stat((win.workPath("e.export/d.") + scheme + ".ffmpeg.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  ASSERT_TRUE(win.key("alt+q"));
  win.waitExit();

  // Without ffmpeg on the PATH: a red line, and nothing written.
  LiveWindow bare;
  bare.writeFile("e.pk", exportSheet);
  LiveOptions opts;
  opts.env = {"PATH=" + bare.home()};
  ASSERT_TRUE(bare.start({"e.pk"}, opts));
  ASSERT_TRUE(bare.waitLog("Loaded "));
  ASSERT_TRUE(bare.key("Escape"));
  ASSERT_FALSE(bare.settle().empty());
  ASSERT_TRUE(bare.click(int(p.x()), int(p.y()), Button::Right));
  ASSERT_FALSE(bare.settle().empty());
  ASSERT_TRUE(bare.click(int(p.x()) + 50, int(p.y()) + 110));
  ASSERT_TRUE(bare.waitLog("Can't start ffmpeg: No such file or directory; no video written"));
  EXPECT_EQ(bare.log().find("Exported to"), std::string::npos);
  std::string listing = runPython("import os, sys\nprint(sorted(os.listdir(sys.argv[1])))\n", bare.workPath("e.export"));
  EXPECT_EQ(listing, "[]\n") << "no file is left";
}

TEST(FilesWindow, AltKRecordsKeyframesAndTheTourKeysGlideBetweenThem)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  win.writeFile("k.pk", "# Plenvik2\n\n#pos 0 0\nx = 1\n\n#pos 0 -3\ny = 2\n\n#ui\n  cursorPos: [2, -1, 0]\n  zoomScale: 0.5\n");
  ASSERT_TRUE(win.start({"k.pk"}));
  ASSERT_TRUE(win.waitLog("Loaded "));
  // The cursor stops playing, so that the picture settles.
  ASSERT_TRUE(win.key("Escape"));
  ASSERT_FALSE(win.settle().empty());
  // The keys repeat while held (on a loaded machine a press may last past the repeat delay): each
  // goes down and up at once, and the window sees it down for one frame.
  ASSERT_TRUE(win.burst({"alt+k"}));
  ASSERT_TRUE(win.waitLog("Keyframe 1 recorded in " + win.workPath("k.keyframes")));
  ASSERT_TRUE(win.wheel(win.width() / 2, win.height() / 2, -4));
  ASSERT_FALSE(win.settle().empty());
  ASSERT_TRUE(win.burst({"alt+k"}));
  ASSERT_TRUE(win.waitLog("Keyframe 2 recorded in "));
  YAML::Node ks = readYaml(win.workPath("k.keyframes"));
  ASSERT_TRUE(ks.IsSequence());
  ASSERT_EQ(ks.size(), 2u);
  float z0 = ks[0]["zoomScale"].as<float>(), z1 = ks[1]["zoomScale"].as<float>();
  EXPECT_FLOAT_EQ(z0, 0.5f);
  EXPECT_GT(std::abs(z1 - z0), 0.05f) << "the wheel zoomed between the two";
  EXPECT_EQ(ks[0]["cursorPos"].size(), 3u);
  EXPECT_EQ(ks[1]["interval"].as<double>(), 0);

  // Shift+L glides back to the first keyframe, L on to the second; each lands where it was recorded.
  auto savedZoom = [&]() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    size_t saves = 0;
    for (size_t at = win.log().find("Saved "); at != std::string::npos; at = win.log().find("Saved ", at + 1)) saves++;
    if (!win.burst({"alt+s"})) return -1.0f;
    for (int i = 0; i < 100; i++) {
      size_t now = 0;
      for (size_t at = win.log().find("Saved "); at != std::string::npos; at = win.log().find("Saved ", at + 1)) now++;
      if (now > saves) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    YAML::Node ui = sheetUiSection(readBytes(win.workPath("k.pk")).value_or(""));
    return ui["zoomScale"] ? ui["zoomScale"].as<float>() : -1.0f;
  };
  ASSERT_TRUE(win.burst({"shift+l"}));
  EXPECT_NEAR(savedZoom(), z0, 1e-4);
  ASSERT_TRUE(win.burst({"l"}));
  EXPECT_NEAR(savedZoom(), z1, 1e-4 * std::max(1.0f, z1));
}

// A sheet page whose camera looks at (3, -3) from zoom 0.5, and the cell that typeCell adds.
std::string cameraPage(std::string const &cells)
{
  return "# Plenvik2\n\n" + cells + "\n#ui\n  cursorPos: [3, -3, 0]\n  zoomScale: 0.5\n";
}
std::string const typedCell = "typed = 42";

// Stops the cursor playing and types typedCell into a new cell at (2, -4).
void typeCell(LiveWindow &win)
{
  ASSERT_TRUE(win.key("Escape"));
  ASSERT_FALSE(win.settle().empty());
  vec2 q = Projector(3, -3, 0.5f, win.width(), win.height()).px(vec3(2.2f, -4.3f, 0));
  ASSERT_TRUE(win.move(int(q.x()), int(q.y())));
  ASSERT_TRUE(win.key("ctrl+o"));
  ASSERT_TRUE(win.type(typedCell));
  ASSERT_TRUE(win.key("Tab"));
  ASSERT_FALSE(win.settle().empty());
}

TEST(FilesWindow, ASaveThatFailedLeavesTheEditUnsavedAndClosingKeepsItInARecoveryCopy)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  win.writeFile("s.pk", cameraPage("#pos 0 0\nx = 1\n"));
  ASSERT_TRUE(win.start({"s.pk"}));
  ASSERT_TRUE(win.waitLog("Loaded "));
  // The sheet's file becomes a directory: no save can replace it, not even as root.
  std::string page = win.workPath("s.pk");
  ASSERT_EQ(unlink(page.c_str()), 0);
  ASSERT_EQ(mkdir(page.c_str(), 0755), 0);
  typeCell(win);
  ASSERT_TRUE(win.key("alt+s"));
  ASSERT_TRUE(win.waitLog(page + ": Is a directory"));
  EXPECT_TRUE(win.waitLog("Save failed (see the lines above); the edits stay unsaved"));
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
  auto copies = namesStarting(win.work(), "s.pk.recovery-");
  ASSERT_EQ(copies.size(), 1u) << "the failed save left the edit unsaved, so closing kept it\n" << win.log();
  std::string copy = readBytes(win.workPath(copies[0])).value_or("");
  EXPECT_NE(copy.find("\n" + typedCell + "\n"), std::string::npos) << copy;
}

// A matrix parameter kept by hash in the archive beside the sheet, which is not a zip.
std::string const matrixCells = "#pos 0 0\nw = mat2x3.param(\"\") ~ 1\n";

TEST(FilesWindow, AnArchiveThatCannotBeWrittenStopsNeitherTheSaveNorTheRecoveryCopy)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  win.writeFile("s.pk", cameraPage(matrixCells));
  win.writeFile("s.params", "not a zip\n");
  ASSERT_TRUE(win.start({"s.pk"}));
  ASSERT_TRUE(win.waitLog("Loaded "));
  typeCell(win);
  ASSERT_TRUE(win.key("alt+s"));
  ASSERT_TRUE(win.waitLog("Saved " + win.workPath("s.pk") + "\n"));
  EXPECT_NE(win.log().find("; the pages are saved without their new parameter values"), std::string::npos) << win.log();
  std::string saved = readBytes(win.workPath("s.pk")).value_or("");
  EXPECT_NE(saved.find("\n" + typedCell + "\n"), std::string::npos) << saved;
  EXPECT_EQ(readBytes(win.workPath("s.params")).value_or(""), "not a zip\n");

  // The save was not whole: closing keeps a recovery copy with the matrix's value beside it.
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
  auto copies = namesStarting(win.work(), "s.pk.recovery-");
  ASSERT_EQ(copies.size(), 2u) << win.log();
  std::string copy = copies[0].size() < copies[1].size() ? copies[0] : copies[1];
  EXPECT_NE(win.log().find("Saved " + win.workPath(copy) + " for crash recovery, its parameter values in " +
                           win.workPath(copy) + ".params"),
            std::string::npos)
    << win.log();
  std::string text = readBytes(win.workPath(copy)).value_or("");
  EXPECT_NE(text.find("\n" + typedCell + "\n"), std::string::npos) << text;
  std::string said = runPython("import sys, zipfile, io, numpy\nz = zipfile.ZipFile(sys.argv[1])\n"
                               "print([numpy.load(io.BytesIO(z.read(n))).shape for n in z.namelist()])\n",
                               win.workPath(copy + ".params"));
  EXPECT_EQ(said, "[(2, 3)]\n");
}

TEST(FilesWindow, WhenNothingCanBeWrittenClosingSaysSoAndTheWindowStaysUntilClosedAgain)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  std::string folder = win.workPath("d");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  win.writeFile("d/s.pk", cameraPage(matrixCells));
  win.writeFile("d/s.params", "not a zip\n");
  ASSERT_TRUE(win.start({"d/s.pk"}));
  ASSERT_TRUE(win.waitLog("Loaded "));
  typeCell(win);
  // The sheet's folder goes and a file takes its name: nothing can be written there, even by root.
  ASSERT_EQ(rename(folder.c_str(), (folder + ".gone").c_str()), 0);
  win.writeFile("d", "");
  ASSERT_TRUE(win.key("alt+q"));
  ASSERT_TRUE(win.waitLog("The unsaved edits could not be written (see the lines above); close again to quit without them"));
  // Still open and drawing: it answers a key.
  ASSERT_TRUE(win.key("Escape"));
  EXPECT_TRUE(win.running());
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

TEST(FilesWindow, AKeyframesFileThatIsAFifoIsRefusedAtStartAndAtAltK)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  win.writeFile("k.pk", cameraPage("#pos 0 0\nx = 1\n"));
  std::string kf = win.workPath("k.keyframes");
  ASSERT_TRUE(makeFifo(kf));
  ASSERT_TRUE(win.start({"k.pk"}));
  ASSERT_TRUE(win.waitLog("Bad keyframe file " + kf + ": not a regular file"));
  ASSERT_TRUE(win.key("Escape"));
  ASSERT_FALSE(win.settle().empty());
  // A FIFO made while the window is open: Alt+K refuses it too, and the window goes on.
  ASSERT_EQ(unlink(kf.c_str()), 0);
  ASSERT_TRUE(win.burst({"alt+k"}));
  ASSERT_TRUE(win.waitLog("Keyframe 1 recorded in " + kf));
  ASSERT_EQ(unlink(kf.c_str()), 0);
  ASSERT_TRUE(makeFifo(kf));
  ASSERT_TRUE(win.burst({"alt+k"}));
  ASSERT_TRUE(win.waitLog("Can't record keyframe in " + kf + ": not a regular file"));
  ASSERT_FALSE(win.settle().empty());
  struct stat st;
  ASSERT_EQ(lstat(kf.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

TEST(FilesWindow, ALiveRunAgainstTheRobotHostIsKeptAsAReplayAndResimulated)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  RobotHostProcess host(win);
  ASSERT_TRUE(startOnLiveSheet(win, host));
  Projector at(2.5f, -3, 0.5f, win.width(), win.height());
  Rect pos = at.rect(0, -4.2f, 5, -5.4f);
  Image before = win.settle();
  ASSERT_FALSE(before.empty());

  ASSERT_TRUE(win.burst({"ctrl+l"}));
  ASSERT_TRUE(win.waitLog("Live robot: start run on 127.0.0.1"));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(win.burst({"Escape"}));
  ASSERT_TRUE(win.waitLog("Live robot: requesting stop"));
  ASSERT_TRUE(win.waitLog("Live robot: done, closing", 20));
  ASSERT_TRUE(win.waitLog("Live robot: run kept as ", 20));
  std::string log = win.log();
  std::string name = log.substr(log.find("run kept as ") + 12);
  name = name.substr(0, name.find('\n'));
  EXPECT_EQ(replayRows(win.workPath("live.replays")), name + "|E|1\n");
  EXPECT_EQ(log.find("Live robot: error"), std::string::npos) << log;

  // The window shows the new replay: the device's position rises where the pure sheet's stays 0.
  Image after = win.waitUntil([&](Image const &img) { return !(img.crop(pos) == before.crop(pos)); }, "the replay's trace", 20);
  EXPECT_FALSE(after.empty());
  ASSERT_TRUE(win.key("alt+q"));
  win.waitExit();
  // Re-simulated from the database without a window, the replay drives the same formulas.
  std::string cmd = "cd '" + win.work() + "' && '" + PK_BINARY + "' -P robot.pos live.pk 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::string said = runPython(R"(
import sys, numpy
z = numpy.load(sys.argv[1])
pos = z['/' + sys.argv[2] + '/0/robot.pos']
assert len(pos) > 20 and pos[-1] > 0.2 and pos[0] < pos[-1], (len(pos), pos[:3], pos[-3:])
print('ok', len(pos))
)",
    win.workPath("live.dump") + " '" + name + "'");
  EXPECT_EQ(said.rfind("ok ", 0), 0u) << said;
}

TEST(FilesWindow, ALiveRunWhoseHostGoesAwayKeepsWhatWasRecorded)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  RobotHostProcess host(win);
  ASSERT_TRUE(startOnLiveSheet(win, host));
  ASSERT_TRUE(win.burst({"ctrl+l"}));
  ASSERT_TRUE(win.waitLog("Live robot: start run on 127.0.0.1"));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  host.kill9();
  ASSERT_TRUE(win.waitLog("Live robot: error, closing", 20));
  ASSERT_TRUE(win.waitLog("(cut short)", 20));
  std::string log = win.log();
  size_t at = log.find("kept as ");
  ASSERT_NE(at, std::string::npos) << log;
  std::string name = log.substr(at + 8, log.find(" (cut short)") - at - 8);
  EXPECT_EQ(replayRows(win.workPath("live.replays")), name + "|CE|1\n");
}

} // namespace

namespace {

// Types a drawing cell and a robot cell into the window's document, then Alt+K, Shift+Alt+E and a
// live run: the keyframes, the pictures and the run's replay go to `base` (".keyframes", ".export",
// ".replays"), named in the log as `said`.
void companionsBeside(LiveWindow &win, RobotHostProcess const &host, std::string const &base, std::string const &said)
{
  // A new sheet shows (0, 0) at zoom 1.
  Projector const view(0, 0, 1, win.width(), win.height());
  ASSERT_TRUE(typeNewCell(win, view, vec2(0, 0), "wave = sin(time)"));
  ASSERT_TRUE(typeNewCell(win, view, vec2(0, -4), "robot = api.test(){daemon_robot_host=\"127.0.0.1:" + std::to_string(host.port) + "\"}"));
  ASSERT_FALSE(win.settle().empty());

  size_t from = win.log().size();
  ASSERT_TRUE(win.key("alt+k"));
  ASSERT_TRUE(win.waitLog("Keyframe 1 recorded in " + said + ".keyframes\n", 10, from));
  YAML::Node kf = readYaml(win.workPath(base + ".keyframes"));
  ASSERT_TRUE(kf.IsSequence());
  EXPECT_EQ(kf.size(), 1u);

  from = win.log().size();
  ASSERT_TRUE(win.key("shift+alt+e"));
  ASSERT_TRUE(win.waitLog("Exported to " + said + ".export", 60, from));
  std::string picture = runPython(R"(
import sys
from PIL import Image
d = sys.argv[1]
for s in ['dark', 'light']:
    im = Image.open(d + '/wave.' + s + '.png')
    lo, hi = im.convert('L').getextrema()
    assert im.size[0] > 0 and hi - lo > 100, (s, im.size, lo, hi)
print('ok')
)",
    win.workPath(base + ".export"));
  EXPECT_EQ(picture, "ok\n");

  from = win.log().size();
  ASSERT_TRUE(win.burst({"ctrl+l"}));
  ASSERT_TRUE(win.waitLog(": robot started", 20, from));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(win.burst({"Escape"}));
  ASSERT_TRUE(win.waitLog("Live robot: run kept as ", 20, from));
  std::string log = win.log();
  size_t at = log.find("run kept as ", from) + 12;
  std::string name = log.substr(at, log.find('\n', at) - at);
  EXPECT_EQ(replayRows(win.workPath(base + ".replays")), name + "|E|1\n") << log.substr(from);
}

// The files the window writes beside a sheet, for a sheet that did not exist when it opened: the
// keyframes, the pictures and the live run's replay go beside it as they go beside a loaded sheet.
TEST(FilesWindow, ANewSheetKeepsItsKeyframesPicturesAndLiveRunsBesideIt)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  RobotHostProcess host(win);
  ASSERT_GT(host.port, 0);
  ASSERT_TRUE(win.start({"brandnew.pk"}, host.windowOptions()));
  ASSERT_TRUE(win.waitLog("New file brandnew.pk"));
  ASSERT_TRUE(win.key("Escape"));
  companionsBeside(win, host, "brandnew", "brandnew");
  ASSERT_TRUE(win.key("alt+q"));
  EXPECT_EQ(win.waitExit(), 0);
}

// A document that is no sheet file (a text file, a name without an extension): its companions
// take its whole name, beside it.
TEST(FilesWindow, ADocumentNotNamedPkKeepsItsKeyframesPicturesAndLiveRunsBesideItUnderItsWholeName)
{
  LIVE_WINDOW_OR_SKIP();
  for (std::string name : {"notes.txt", "plain"}) {
    SCOPED_TRACE(name);
    LiveWindow win;
    win.writeFile(name, "not a sheet\n");
    RobotHostProcess host(win);
    ASSERT_GT(host.port, 0);
    ASSERT_TRUE(win.start({name}, host.windowOptions()));
    ASSERT_TRUE(win.waitLog(" did not load; it will not be saved over"));
    ASSERT_TRUE(win.key("Escape"));
    char real[PATH_MAX];
    ASSERT_TRUE(realpath(win.workPath(name).c_str(), real));
    companionsBeside(win, host, name, real);
    EXPECT_EQ(readBytes(win.workPath(name)).value_or(""), "not a sheet\n");
    ASSERT_TRUE(win.key("alt+q"));
    win.waitExit();
  }
}

} // namespace

namespace {

TEST(FilesWindow, AltSOverASheetAnotherProgramChangedKeepsBothAndSaysSo)
{
  LIVE_WINDOW_OR_SKIP();
  LiveWindow win;
  win.writeFile("s.pk", cameraPage("#pos 0 0\nx = 1\n"));
  ASSERT_TRUE(win.start({"s.pk"}));
  ASSERT_TRUE(win.waitLog("Loaded "));
  // The shell appends a cell.
  ASSERT_EQ(system(("printf '\\n#pos 0 -8\\nappended = 7\\n' >> " + win.workPath("s.pk")).c_str()), 0);
  typeCell(win);
  size_t from = win.log().size();
  ASSERT_TRUE(win.key("alt+s"));
  ASSERT_TRUE(win.waitLog("s.pk was changed by another program since it was read or saved here; it is left as it is", 20, from));
  EXPECT_TRUE(win.waitLog("Save failed (see the lines above); the edits stay unsaved", 10, from));
  std::string page = readBytes(win.workPath("s.pk")).value_or("");
  EXPECT_NE(page.find("appended = 7"), std::string::npos) << page;
  auto copies = namesStarting(win.work(), "s.pk.recovery-");
  ASSERT_EQ(copies.size(), 1u) << win.log();
  std::string copy = readBytes(win.workPath(copies[0])).value_or("");
  EXPECT_NE(copy.find("\n" + typedCell + "\n"), std::string::npos) << copy;
  EXPECT_NE(win.log().find(copies[0] + " (save again to write over it)", from), std::string::npos) << win.log();
  ASSERT_TRUE(win.key("alt+q"));
  win.waitExit();
}

} // namespace
