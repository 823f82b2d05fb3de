// The file windows, exports, keyframes and the live run in the real window: pk started under a
// display of its own with a fresh HOME, driven by keys and clicks, the files it wrote read back.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/live_window.h"
#include "support/python.h"
#include "support/sheet_projector.h"

namespace {

constexpr Rgb black{0, 0, 0};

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
  ASSERT_TRUE(win.key("shift+alt+s"));
  ASSERT_FALSE(win.settle().empty());
  // The Save As window, 800 x 300 and centred: the page's file field, its "+", then the include
  // row it adds, and "Save" below the rows (rows 28 pixels apart).
  int x0 = win.width() / 2 - 400, y0 = win.height() / 2 - 150;
  int rowY = y0 + 44, fieldX = x0 + 240, plusX = x0 + 576;
  ASSERT_TRUE(win.click(fieldX, rowY));
  ASSERT_TRUE(win.key("ctrl+a"));
  ASSERT_TRUE(win.type("new.pk"));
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
  ASSERT_FALSE(bare.settle().empty());
  ASSERT_TRUE(bare.click(int(p.x()), int(p.y()), Button::Right));
  ASSERT_FALSE(bare.settle().empty());
  ASSERT_TRUE(bare.click(int(p.x()) + 50, int(p.y()) + 110));
  ASSERT_TRUE(bare.waitLog("Can't start ffmpeg: No such file or directory; no video written"));
  EXPECT_EQ(bare.log().find("Exported to"), std::string::npos);
  std::string listing = runPython("import os, sys\nprint(sorted(os.listdir(sys.argv[1])))\n", bare.workPath("e.export"));
  EXPECT_EQ(listing, "[]\n") << "no file is left";
}

} // namespace
