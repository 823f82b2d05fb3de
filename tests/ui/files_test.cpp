// The Load and Save As windows' file work, keyframes, and frame export without a display: folder
// listings, the examples manifest, include files and Save As, the keyframes file and the glide, the
// export folder, crop and encoder, and pictures and videos drawn offscreen.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include "base/clock.h"
#include "base/files.h"
#include "support/fifo_guard.h"
#include "support/python.h"
#include "ui/act_document.h"
#include "ui/act_export.h"
#include "ui/act_keyframes.h"
#include "ui/win_load.h"
#include "ui/win_save_as.h"
#include "window_fixture.h"

namespace {

// Uses lstat, so a link counts as there even when its target is missing; a failed call reads as
// absent.
bool exists(std::string const &p)
{
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// Follows links and keeps just the permission bits. A failed stat gives 0, which can't be mistaken
// for the 0644 and 0600 the tests expect.
mode_t modeOf(std::string const &p)
{
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

bool loggedStart(std::vector<std::string> const &lines, std::string const &prefix)
{
  // rfind with start position 0 can match only at the front, so this is a prefix test. An empty
  // list gives false whatever the prefix.
  for (auto const &l : lines)
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(LoadWindow, ListsOnlyVisibleFilesEndingInTheSuffix)
{
  TmpDir dir;
  // One name for each way to fail: hidden, suffix not at the end, no dot before pk, another
  // extension. Only a.pk is left.
  for (char const *n : {"a.pk", ".hidden.pk", "b.pk.bak", "pk", "c.txt"}) dir.write(n, "");
  // The three trailing slashes must come out as one in the returned full path.
  auto files = filesInDirMatching(dir.path + "///", ".pk");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].first, "a.pk");
  EXPECT_EQ(files[0].second, dir.path + "/a.pk");
  // A folder that isn't there reads as an empty list, not as an error.
  EXPECT_TRUE(filesInDirMatching(dir.path + "/absent", ".pk").empty());
}

TEST(LoadWindow, ManifestListsFeaturedEntriesWithAName)
{
  std::string err;
  // A negative featured drops a.pk, while 0, 1 and a missing value keep theirs. The entry without
  // fn and the one whose fn is a number are skipped without spoiling the rest.
  auto got = parseExamplesManifest(R"({"files": [{"fn": "a.pk", "featured": -1}, {"fn": "b.pk", "featured": 0},
    {"fn": "c.pk", "featured": 1}, {"fn": "d.pk"}, {"featured": 2}, {"fn": 3}], "other": 1})",
    err);
  EXPECT_EQ(got, (std::vector<std::string>{"b.pk", "c.pk", "d.pk"}));
  for (char const *bad : {"", "{", "[1]", R"({"files": 1})"}) {
    // Cleared for each input, so the message found below was written for this one and not left by
    // the one before.
    err.clear();
    EXPECT_TRUE(parseExamplesManifest(bad, err).empty()) << bad;
    EXPECT_FALSE(err.empty()) << bad;
  }
}

TEST(LoadWindow, EveryExampleOfTheManifestIsThere)
{
  std::string err;
  auto names = parseExamplesManifest(readFile(std::string(PK_SOURCE_DIR) + "/examples/manifest.json"), err);
  // Without a minimum count, a manifest that failed to parse would give no names and the loop
  // below would pass having checked nothing.
  EXPECT_GE(names.size(), 3u) << err;
  for (auto const &n : names) EXPECT_TRUE(exists(std::string(PK_SOURCE_DIR) + "/examples/" + n)) << n;
}

TEST(SaveAs, IncludeFilesAreMadeUnderTheUmaskAndExistingOnesKept)
{
  TmpDir dir;
  dir.write("old.pk", "# Plenvik2\nz = 3\n");
  // The umask belongs to the whole process and varies with the environment. Fixed at 022 it turns
  // 0666 into the 0644 expected below, and it is put back straight after the call.
  mode_t before = umask(022);
  // The include names are relative to the folder of main.pk. The three cover a new file, one
  // already there, and one whose folder is missing, which alone comes back as failed.
  auto failed = createIncludeFiles({{dir.path + "/main.pk", {"new.pk", "old.pk", "missing/x.pk"}, {}}});
  umask(before);
  EXPECT_EQ(modeOf(dir.path + "/new.pk"), 0644u);
  EXPECT_EQ(readFile(dir.path + "/new.pk"), "");
  EXPECT_EQ(readFile(dir.path + "/old.pk"), "# Plenvik2\nz = 3\n");
  EXPECT_EQ(failed, (std::vector<std::string>{dir.path + "/missing/x.pk"}));
  EXPECT_TRUE(loggedStart({windowLineq.back().text}, "Can't create " + dir.path + "/missing/x.pk"));
}

struct SaveAsWindow : WindowFixture {};

TEST_F(SaveAsWindow, AFailedWriteKeepsTheNamesTheEditsAndTheWindow)
{
  open("#pos 0 0\nx = 1\n", vec3(2.5f, -1.5f, 0), false);
  sheet().setFormulaUndoable(cell("x"), "2");
  // The tests in this file follow each runAction with execGlobalDoPost before they look at what
  // the action did.
  ui->runAction(ActionId::SaveAs);
  ui->execGlobalDoPost();
  ASSERT_TRUE(ui->data.saveAsPath);
  ASSERT_EQ(ui->data.saveAsPath->size(), 1u);
  EXPECT_EQ((*ui->data.saveAsPath)[0].fn, path);
  (*ui->data.saveAsPath)[0].fn = dir.path + "/no/such/folder/new.pk";
  // The folder doesn't exist, so the write fails. The page's file name, the edit and the open
  // window must all come through, so that the user can correct the name and try again.
  EXPECT_FALSE(commitSaveAs(ui->model, ui->data));
  EXPECT_TRUE(ui->data.saveAsPath) << "the window stays open";
  EXPECT_EQ(sheet().pageFile[0], path);
  // A reload would wait in the AfterFrame phase; a count of 0 shows that none was queued.
  EXPECT_EQ(ui->data.acts.count(ActPhase::AfterFrame), 0u) << "nothing is reloaded";
  EXPECT_EQ(sheet().cellFormula[cell("x")], "2");

  (*ui->data.saveAsPath)[0].fn = dir.path + "/new.pk";
  // Read before the commit, to show at the end that saving under a new name leaves the old file's
  // bytes alone.
  std::string oldBytes = file(path);
  EXPECT_TRUE(commitSaveAs(ui->model, ui->data));
  EXPECT_FALSE(ui->data.saveAsPath);
  ui->execGlobalDoPost();
  EXPECT_EQ(sheet().pageFile[0], dir.path + "/new.pk");
  EXPECT_EQ(sheet().cellFormula[cell("x")], "2");
  EXPECT_EQ(file(path), oldBytes);
}

TEST_F(SaveAsWindow, AnInvalidSheetOpensNoWindow)
{
  path = dir.write("notes.txt", "hello\n");
  ui = std::make_shared<SheetUi>(rig.win);
  ui->loadDocument({path});
  ui->runAction(ActionId::SaveAs);
  ui->execGlobalDoPost();
  EXPECT_FALSE(ui->data.saveAsPath);
  EXPECT_TRUE(logged("Can't save invalid sheet"));
}

TEST(Keyframes, MissingKeysTakeTheirDefaults)
{
  std::vector<Keyframe> ks;
  std::string err;
  // A map with one key, a bare number, and a map with two unusable values. Each bad part falls
  // back to its default by itself; the parse as a whole still succeeds with three keyframes.
  ASSERT_TRUE(parseKeyframes("- label: a\n- 7\n- cursorPos: [1, 2]\n  zoomScale: x\n", ks, err)) << err;
  ASSERT_EQ(ks.size(), 3u);
  EXPECT_EQ(ks[0].label, "a");
  EXPECT_EQ(ks[0].cursorPos, Eigen::Vector3f(0, 0, 0));
  EXPECT_EQ(ks[0].visMagnify, 1.0f);
  EXPECT_EQ(ks[0].zoomScale, 1.0f);
  EXPECT_EQ(ks[0].renderElevation, 1.5625f);
  EXPECT_EQ(ks[0].visCursIndex, 0);
  EXPECT_TRUE(ks[0].newFile.empty());
  EXPECT_EQ(ks[1].label, "") << "an element that is not a map reads as defaults";
  EXPECT_EQ(ks[2].cursorPos, Eigen::Vector3f(0, 0, 0)) << "two numbers are not a cursorPos";
  EXPECT_EQ(ks[2].zoomScale, 1.0f);
  // What does fail is text whose top level isn't a sequence, here empty text, a map and a number,
  // or YAML that is cut off.
  for (char const *bad : {"", "a: 1", "7", "[1, {"}) EXPECT_FALSE(parseKeyframes(bad, ks, err)) << bad;
}

TEST(Keyframes, GlideDurations)
{
  Keyframe a, b;
  // 500 steps of 0.01 take 5.0 going forwards; going back over the same steps takes half, 2.5.
  b.visCursIndex = 500;
  EXPECT_DOUBLE_EQ(calcDuration(a, b, 0.01), 5.0);
  EXPECT_DOUBLE_EQ(calcDuration(b, a, 0.01), 2.5);
  Keyframe far, near;
  // With equal cursor indexes only the distance counts: 30 units give 1.0 and 1 unit gives 0.25.
  // The checks below get 0.25 for no distance at all, so a glide there still takes some time.
  far.cursorPos = Eigen::Vector3f(30, 0, 0);
  near.cursorPos = Eigen::Vector3f(1, 0, 0);
  EXPECT_DOUBLE_EQ(calcDuration(a, far, 0.01), 1.0);
  EXPECT_DOUBLE_EQ(calcDuration(a, near, 0.01), 0.25);
  // Steps that are not finite give no time of their own: the distance part alone.
  for (double dt : {double(INFINITY), -double(INFINITY), double(NAN)}) {
    EXPECT_DOUBLE_EQ(calcDuration(a, b, dt), 0.25) << dt;
    EXPECT_DOUBLE_EQ(calcDuration(b, a, dt), 0.25) << dt;
    EXPECT_DOUBLE_EQ(calcDuration(a, far, dt), 1.0) << dt;
  }
  EXPECT_DOUBLE_EQ(calcDuration(a, b, 0.0), 0.25);
  // Input outside 0 to 1 is held at the ends, so a time before the start or past the end gives
  // exactly 0 or 1.
  EXPECT_EQ(fastEaseIn(-1), 0);
  EXPECT_EQ(fastEaseIn(2), 1);
  EXPECT_NEAR(fastEaseIn(0.5), 0.5, 1e-12);
}

struct KeyframeWindow : WindowFixture {};

TEST_F(KeyframeWindow, RecordedTwiceReadsBackAndStepsStayInside)
{
  open("#pos 0 0\ndt = 0.01\n#pos 0 -1\nx = 1\n");
  ASSERT_TRUE(ui->data.keyframes);
  auto &k = *ui->data.keyframes;
  EXPECT_EQ(k.path, dir.path + "/a.keyframes");
  // On an empty list there is no keyframe to glide to, so both the index and the target must stay
  // as they were.
  k.advance(ui->data.view, ui->model.sheet.get(), ui->model.activeTrace.get(), 1);
  EXPECT_EQ(k.index, 0u) << "stepping on an empty list does nothing";
  EXPECT_FALSE(k.to);

  // These values are exact in binary floating point, so after the trip through the text file they
  // can be compared with plain equality.
  ui->data.view.cursorPos = vec3(1.25f, -2.5f, 0);
  ui->data.view.zoomScale = 0.75f;
  ui->data.view.visCursIndex = 3;
  recordKeyframe(ui->model, ui->data);
  // Ten units to the right of the first keyframe; the zoom check half-way through the glide uses
  // this distance.
  ui->data.view.cursorPos = vec3(11.25f, -2.5f, 0);
  ui->data.view.zoomScale = 2.0f;
  recordKeyframe(ui->model, ui->data);
  std::vector<Keyframe> back;
  std::string err;
  ASSERT_TRUE(parseKeyframes(file(k.path), back, err)) << err << "\n" << file(k.path);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].cursorPos, Eigen::Vector3f(1.25f, -2.5f, 0));
  EXPECT_EQ(back[0].zoomScale, 0.75f);
  EXPECT_EQ(back[0].visCursIndex, 3);
  EXPECT_EQ(back[1].zoomScale, 2.0f);
  EXPECT_EQ(back[1].interval, 0);
  // The position is written as a list on one line with short decimals, which keeps the file
  // readable and easy to edit by hand.
  EXPECT_NE(file(k.path).find("cursorPos: [1.25, -2.5, 0]"), std::string::npos) << file(k.path);

  // At the last keyframe stepping on glides to it again; at the first, stepping back stays there.
  k.index = 1;
  k.advance(ui->data.view, ui->model.sheet.get(), ui->model.activeTrace.get(), 1);
  EXPECT_EQ(k.index, 1u);
  ASSERT_TRUE(k.to);
  EXPECT_EQ(k.to->zoomScale, 2.0f);
  k.index = 0;
  k.advance(ui->data.view, ui->model.sheet.get(), ui->model.activeTrace.get(), -1);
  EXPECT_EQ(k.index, 0u);
  EXPECT_EQ(k.to->zoomScale, 0.75f);

  // Half-way through a glide the zoom is the mean plus 0.01 of the distance.
  k.from = back[0];
  k.to = back[1];
  k.duration = 1000;
  // Setting the start back by half the duration puts the glide at its middle without sleeping.
  k.startTime = realtime() - 500;
  k.animate(ui->data.view);
  // The mean is 1.375 and the distance 10 adds 0.1, so the zoom is near 1.475. The tolerance
  // covers the moment that passes between setting the start time and animating.
  EXPECT_NEAR(ui->data.view.zoomScale, (0.75f + 2.0f) / 2 + 0.01f * 10.0f, 1e-3);
  // Twice the duration has passed: the zoom must land exactly on the target, and from is emptied
  // to mark the glide as over.
  k.startTime = realtime() - 2000;
  k.animate(ui->data.view);
  EXPECT_EQ(ui->data.view.zoomScale, 2.0f);
  EXPECT_FALSE(k.from);
}

TEST_F(KeyframeWindow, AFailedWriteKeepsTheFileAndSaysSo)
{
  open("#pos 0 0\nx = 1\n", vec3(2.5f, -1.5f, 0), false);
  recordKeyframe(ui->model, ui->data);
  std::string first = file(ui->data.keyframes->path);
  ASSERT_FALSE(first.empty());
  // Files may grow no larger than what is there: the new copy cannot be written.
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, the signal
  // lets the write fail with an error that the code under test can report.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  // Ten bytes of room are too few for a second keyframe. Only the soft limit is lowered, since an
  // unprivileged process can't raise the hard one again.
  lim.rlim_cur = first.size() + 10;
  setrlimit(RLIMIT_FSIZE, &lim);
  windowLineq.clear();
  recordKeyframe(ui->model, ui->data);
  // Both settings cover the whole process, so they are restored before any check that might print
  // or write.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(file(ui->data.keyframes->path), first);
  EXPECT_TRUE(loggedStart(logLines(), "Can't record keyframe in " + ui->data.keyframes->path)) << testing::PrintToString(logLines());
  // A keyframes file that is not a sequence is reported when read.
  SheetUiKeyframes other;
  windowLineq.clear();
  // This is valid YAML, but a map, so it is refused for its shape and not for its syntax.
  other.loadFromFile(dir.write("b.keyframes", "a: 1\n"));
  EXPECT_TRUE(other.list.empty());
  EXPECT_TRUE(logged("Bad keyframe file " + dir.path + "/b.keyframes"));
}

TEST_F(KeyframeWindow, AnythingButARegularFileWithinTheLimitIsRefusedUnreadAtLoadAndAtRecord)
{
  open("#pos 0 0\nx = 1\n", vec3(2.5f, -1.5f, 0), false);
  std::string kf = ui->data.keyframes->path;
  // Asserted because the loop below deletes whatever stands under this name and puts other things
  // there.
  ASSERT_EQ(kf, dir.path + "/a.keyframes");
  // A well-formed sequence one byte over the limit: only its size refuses it.
  std::string big;
  while (big.size() <= keyframesFileMax) big += "- label: a\n";
  // An entry is 11 bytes, so cutting to 1048575 leaves exactly 95325 whole entries. The two
  // newlines then bring the text to 1048577, still valid YAML and one byte over the limit.
  big.resize(keyframesFileMax - 1);
  big += "\n\n";
  // make puts the obstacle under the keyframes name; why is the reason that must end both the load
  // message and the record message.
  struct Case {
    char const *what;
    std::function<void()> make;
    std::string why;
  };
  std::vector<Case> cases = {
    {"a FIFO", [&] { ASSERT_TRUE(makeFifo(kf)); }, "not a regular file"},
    {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", kf.c_str()), 0); }, "not a regular file"},
    {"a directory", [&] { ASSERT_EQ(mkdir(kf.c_str(), 0700), 0); }, strerror(EISDIR)},
    {"too large", [&] { dir.write("a.keyframes", big); }, "1048577 bytes, over the limit of 1048576"},
  };
  for (auto const &c : cases) {
    // The case before may have left a directory, which unlink can't remove; -f also accepts that
    // nothing is there yet.
    std::system(("rm -rf '" + kf + "'").c_str());
    c.make();
    struct stat before;
    // A failed ASSERT inside make returns from that lambda alone, so this check also stops the
    // test when the obstacle wasn't made. lstat looks at the link itself, not at /dev/zero.
    ASSERT_EQ(lstat(kf.c_str(), &before), 0) << c.what;
    windowLineq.clear();
    SheetUiKeyframes k;
    // Opening a FIFO that has no writer normally blocks, so the load runs under a guard that
    // notices if it waits instead of returning.
    EXPECT_TRUE(returnsWithoutWaitingOn(kf, [&] { k.loadFromFile(kf); })) << c.what;
    EXPECT_TRUE(k.list.empty()) << c.what;
    EXPECT_TRUE(logged("Bad keyframe file " + kf + ": " + c.why)) << c.what << testing::PrintToString(logLines());
    windowLineq.clear();
    EXPECT_TRUE(returnsWithoutWaitingOn(kf, [&] { recordKeyframe(ui->model, ui->data); })) << c.what;
    EXPECT_TRUE(logged("Can't record keyframe in " + kf + ": " + c.why)) << c.what << testing::PrintToString(logLines());
    struct stat after;
    ASSERT_EQ(lstat(kf.c_str(), &after), 0) << c.what;
    // Replacing the name with a new file would change the inode, and writing in place would change
    // the size; the three comparisons together rule out both.
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": the name is left as it was";
    EXPECT_EQ(after.st_size, before.st_size) << c.what;
  }
}

TEST(FrameExport, FolderNames)
{
  // The ending .replays becomes .export, then come the rerun and a last part that joins seeds and
  // forks with a plus. The seed count shows only in the rows where all is true. Slashes inside
  // names become underscores and a bare .. becomes _, so these rows stay below the export folder.
  // A name without the .replays ending gives an empty string.
  struct Case {
    std::string replays, rerun;
    int32_t seeds;
    bool all;
    std::vector<std::string> forks;
    std::string want;
  } cases[] = {
    {"robot.replays", "", 1, false, {}, "robot.export"},
    {"robot.replays", "run7", 2, true, {"fast"}, "robot.export/run7/s2+ffast"},
    {"robot.replays", "", 2, false, {}, "robot.export"},
    {"robot.replays", "", 2, true, {"a", "b"}, "robot.export/s2+fa+fb"},
    {"robot.replays", "", 1, false, {"a", "b"}, "robot.export/fa+fb"},
    {"d/robot.replays", "a/../x", 1, false, {"../up"}, "d/robot.export/a_.._x/f.._up"},
    {"robot.replays", "..", 1, false, {}, "robot.export/_"},
    {"robot.db", "", 1, false, {}, ""},
  };
  for (auto const &c : cases) EXPECT_EQ(exportDirName(c.replays, c.rerun, c.seeds, c.all, c.forks), c.want) << c.rerun;
  EXPECT_EQ(safePathComponent("a/../x"), "a_.._x");
  EXPECT_EQ(safePathComponent(""), "_");
}

TEST(FrameExport, CropIsClampedAndEven)
{
  // The result is left, top, width, height. The corners round outwards to 10, 20 and 112, 71,
  // giving 102 by 51, and the odd height drops to 50. Even sizes suit yuv420p, which stores colour
  // at half resolution both ways.
  EXPECT_EQ(exportCrop(10.5f, 20.2f, 111.1f, 70.9f, 1630, 1360), (std::array<int, 4>{10, 20, 102, 50}));
  EXPECT_EQ(exportCrop(-5, -5, 2000, 2000, 1630, 1360), (std::array<int, 4>{0, 0, 1630, 1360}));
  // Clamping alone would leave 1631 by 1361, so evenness has to be applied after it.
  EXPECT_EQ(exportCrop(-5, -5, 2000, 2000, 1631, 1361), (std::array<int, 4>{0, 0, 1630, 1360}));
  // A rectangle whose right edge lies left of its left edge gives width 0, not a negative number.
  EXPECT_EQ(exportCrop(100, 100, 50, 50, 1630, 1360)[2], 0);
}

TEST(FrameExport, EncoderArguments)
{
  // The output name holds spaces and both kinds of quote and comes back unchanged as one argument,
  // because no shell reads this list.
  auto a = ffmpegArgs(100, 50, 0.01, "/tmp/o u't \"x\".mp4");
  EXPECT_EQ(a, (std::vector<std::string>{"ffmpeg", "-f", "rawvideo", "-pix_fmt", "bgra", "-s:v", "100x50", "-r", "100.000000", "-i",
                 "-", "-pix_fmt", "yuv420p", "-r", "60.000000", "-y", "/tmp/o u't \"x\".mp4"}));
  // Index 14 is the output rate and index 8 the input rate. A step of 0.02 means 50 frames a
  // second, and the output rate is then 30 instead of 60.
  EXPECT_EQ(ffmpegArgs(100, 50, 0.02, "o.mp4")[14], "30.000000");
  // A step that gives no frame rate ffmpeg can take: 30 frames a second in and out.
  for (double dt : {0.0, -0.01, double(NAN), double(INFINITY), 1e30, 1e-320}) {
    // The extremes fail in different ways: 1e30 gives a rate that prints as zero, and the
    // reciprocal of 1e-320 overflows to infinity.
    auto b = ffmpegArgs(100, 50, dt, "o.mp4");
    EXPECT_EQ(b[8], "30.000000") << dt;
    EXPECT_EQ(b[14], "30.000000") << dt;
  }
}

TEST(FrameExport, EncoderFailuresAreReported)
{
  TmpDir dir;
  std::string err;
  {
    FfmpegPipe p;
    // A program that can't be found must fail in start itself, with the system's own error text,
    // and not later as a bad exit status.
    EXPECT_FALSE(p.start({"no-such-encoder-pk"}, dir.path + "/a.log", err));
    EXPECT_NE(err.find("No such file"), std::string::npos) << err;
  }
  {
    // An encoder that ends at once: the writes fail or its status does, and either says so.
    FfmpegPipe p;
    ASSERT_TRUE(p.start({"sh", "-c", "echo bad input >&2; exit 3"}, dir.path + "/b.log", err)) << err;
    // Up to 50 writes of 64 KiB, about 3 MB, are far more than a pipe normally holds, so they
    // can't all vanish into its buffer after the reader has gone. The loop stops at the first
    // write that fails.
    for (int i = 0; i < 50 && p.write(std::string(1 << 16, 'x')); i++) {
    }
    EXPECT_FALSE(p.finish());
    EXPECT_FALSE(p.failure.empty());
    EXPECT_EQ(modeOf(dir.path + "/b.log"), 0600u);
    // The encoder's error output goes to the log, which is how its own complaint can be read
    // afterwards.
    EXPECT_EQ(readFile(dir.path + "/b.log"), "bad input\n");
  }
  {
    // The log is never opened through a link.
    std::string target = dir.write("target", "keep");
    ASSERT_EQ(symlink(target.c_str(), (dir.path + "/c.log").c_str()), 0);
    FfmpegPipe p;
    EXPECT_FALSE(p.start({"true"}, dir.path + "/c.log", err));
    EXPECT_EQ(readFile(target), "keep");
  }
  {
    FfmpegPipe p;
    // cat ends only when its input closes, so finish has to close the pipe before it waits for the
    // exit status.
    ASSERT_TRUE(p.start({"cat"}, dir.path + "/d.log", err));
    EXPECT_TRUE(p.write("abc"));
    EXPECT_TRUE(p.finish()) << p.failure;
  }
}

TEST(FrameExport, APictureThatCannotBeWrittenFails)
{
  // Writes to /dev/full fail for lack of space, but stdio may hold the bytes back until a flush,
  // so success can't be judged by the early writes alone.
  FILE *f = fopen("/dev/full", "wb");
  ASSERT_TRUE(f);
  std::vector<uint8_t> px(64 * 64 * 4, 200);
  EXPECT_FALSE(writePng(64, 64, 256, px.data(), f));
}

struct ExportWindow : WindowFixture {};

TEST_F(ExportWindow, PicturesOfEveryCellInBothSchemes)
{
  open("#pos 0 0\ndt = 0.01\n#pos 0 -1\ntick_count = 20\n#pos 0 -2\nwave = sin(10 * time)\n");
  // Set away from 0, so the check after the export can tell a restored cursor from a reset one.
  ui->data.view.visCursIndex = 5;
  ui->runAction(ActionId::ExportImages);
  ui->execGlobalDoPost();
  std::string out = dir.path + "/a.export";
  EXPECT_TRUE(loggedStart(logLines(), "Exported to " + out)) << testing::PrintToString(logLines());
  EXPECT_EQ(ui->data.view.visCursIndex, 5);
  EXPECT_FALSE(ColorPair::uiLight);
  auto pngs = filesInDirMatching(out, ".png");
  // Three cells, each in the dark and the light scheme.
  EXPECT_EQ(pngs.size(), 6u);
  // The script checks that both schemes give pictures of one even size, that the dark one is
  // clearly darker on average, and that the brightness varies within each, which a blank picture
  // would fail.
  std::string script = R"(
import sys
from PIL import Image, ImageStat
d = sys.argv[1]
dark = Image.open(d + '/wave.dark.png'); light = Image.open(d + '/wave.light.png')
assert dark.mode == 'RGBA' and dark.size == light.size, (dark.mode, dark.size, light.size)
w, h = dark.size
assert w % 2 == 0 and h % 2 == 0 and 0 < w <= 3260 and 0 < h <= 2720, dark.size
md = sum(ImageStat.Stat(dark.convert('L')).mean); ml = sum(ImageStat.Stat(light.convert('L')).mean)
assert md + 40 < ml, (md, ml)
sd = ImageStat.Stat(dark.convert('L')).stddev[0]; sl = ImageStat.Stat(light.convert('L')).stddev[0]
assert sd > 5 and sl > 5, (sd, sl)
print('ok', w, h, md, ml)
)";
  std::string said = runPython(script, out);
  // A failed Python assertion never reaches the final print, so the missing ok is the failure and
  // the captured output goes into the message.
  EXPECT_EQ(said.rfind("ok ", 0), 0u) << said;
}

TEST_F(ExportWindow, WithoutTheEncoderARedLineAndNoFile)
{
  open("#pos 0 0\ndt = 0.01\n#pos 0 -1\ntick_count = 10\n#pos 0 -2\nd = line([0, 0, 0], [time, 1, 0])\n");
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  // The temporary folder holds no ffmpeg, so the search for it fails even on a machine that has
  // one. The old PATH returns before the checks, so later tests find their programs.
  setenv("PATH", dir.path.c_str(), 1);
  IndexSet<unsigned int> one;
  one.set(cell("d"), true);
  exportCells(ui->model, ui->data, ui->model.activeTrace.shared(), one, true, ui->cellDrawer());
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_TRUE(loggedStart(logLines(), "Can't start ffmpeg")) << testing::PrintToString(logLines());
  EXPECT_FALSE(loggedStart(logLines(), "Exported to "));
  // An empty suffix matches any visible name, so a leftover log would show up too. A folder that
  // was never made also counts as empty.
  EXPECT_TRUE(filesInDirMatching(dir.path + "/a.export", "").empty()) << "no video and no log left";
}

// A document named otherwise than "NAME.pk" (a text file, a name without an extension, one that
// does not exist yet): Alt+K, the pictures and the replay database stand beside it under its whole
// name, never under an empty one.
TEST_F(ExportWindow, ADocumentNotNamedPkKeepsItsKeyframesPicturesAndReplaysBesideIt)
{
  // Two names exist with text that isn't a sheet, and draft.txt is deliberately not written. The
  // existing text is compared again at the end, since none of this work may touch it.
  dir.write("notes.txt", "not a sheet\n");
  dir.write("notes", "not a sheet either\n");
  for (std::string name : {"notes.txt", "notes", "draft.txt"}) {
    SCOPED_TRACE(name);
    std::string const doc = dir.path + "/" + name;
    windowLineq.clear();
    // The input helper is built on a reference to the current window, so it goes before that
    // window is replaced and a new one is made afterwards.
    in.reset();
    ui = std::make_shared<SheetUi>(rig.win);
    ASSERT_TRUE(ui->loadDocument({doc}));
    in = std::make_unique<UiInput>(rig, *ui);
    in->away();
    // The whole name is kept: notes.txt gives notes.txt.replays, whereas a.pk gives a.keyframes
    // with its ending replaced.
    EXPECT_EQ(ui->model.sheet->replaysFile, doc + ".replays");
    EXPECT_EQ(exportRootName(ui->model.sheet->replaysFile), doc + ".export");
    ASSERT_TRUE(ui->data.keyframes);
    EXPECT_EQ(ui->data.keyframes->path, doc + ".keyframes");

    // A cell typed there, drawn and exported.
    unsigned c = ui->model.sheet->mkCellUndoable("wave");
    ui->model.sheet->setCellPage(c, 0);
    ui->model.sheet->setFormulaUndoable(c, "sin(10 * time)");
    ui->data.view.playbackRate = 0;
    // The trace isn't there as soon as the formula is set, so the test settles up to 100 times and
    // then fails with a message instead of exporting nothing.
    for (int i = 0; i < 100 && !ui->model.activeTrace; i++) settle();
    ASSERT_NE(ui->model.activeTrace, nullptr) << "no trace arrived";
    settle();

    ui->runAction(ActionId::AddKeyframe);
    ui->execGlobalDoPost();
    EXPECT_TRUE(logged("Keyframe 1 recorded in " + doc + ".keyframes")) << testing::PrintToString(logLines());
    std::vector<Keyframe> back;
    std::string err;
    EXPECT_TRUE(parseKeyframes(file(doc + ".keyframes"), back, err)) << err;
    EXPECT_EQ(back.size(), 1u);

    ui->runAction(ActionId::ExportImages);
    ui->execGlobalDoPost();
    EXPECT_TRUE(loggedStart(logLines(), "Exported to " + doc + ".export")) << testing::PrintToString(logLines());
    // One cell in two schemes.
    EXPECT_EQ(filesInDirMatching(doc + ".export", ".png").size(), 2u);
  }
  EXPECT_EQ(file(dir.path + "/notes.txt"), "not a sheet\n");
  for (char const *stray : {".keyframes", ".replays", ".export"}) {
    struct stat st;
    EXPECT_NE(lstat((dir.path + "/" + stray).c_str(), &st), 0) << stray << ": a companion without a name";
  }
}

} // namespace

namespace {

struct ChangedOnDisk : WindowFixture {
  // The names in the sheet's folder that start with prefix.
  std::vector<std::string> starting(std::string const &prefix) const
  {
    // Unlike filesInDirMatching this matches the front of the name, because a recovery copy has a
    // varying part at its end. A folder that can't be opened gives no names.
    std::vector<std::string> out;
    DIR *d = opendir(dir.path.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d))
      if (std::string n = e->d_name; n.rfind(prefix, 0) == 0) out.push_back(n);
    closedir(d);
    return out;
  }
  // A red line starting with prefix.
  bool redLineStarting(std::string const &prefix) const
  {
    for (auto const &r : windowLineq)
      if (r.color == 0xff8888ff && r.text.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

// Another program appends a cell after the load; every route that writes the page over itself
// leaves that file as it is the first time, puts the edits in a copy beside it and says so in red,
// and writes over it when asked again with the same edits.
TEST_F(ChangedOnDisk, ASaveKeepsTheOtherProgramsTextAndWritesTheEditsBesideIt)
{
  struct Route {
    char const *name;
    std::function<void(ChangedOnDisk &)> save;
  };
  std::vector<Route> const routes = {
    {"Alt+S",
      [](ChangedOnDisk &t) {
        t.ui->runAction(ActionId::Save, true);
        t.ui->execGlobalDoPost();
      }},
    {"Save As to the same name",
      [](ChangedOnDisk &t) {
        t.ui->runAction(ActionId::SaveAs);
        t.ui->execGlobalDoPost();
        // A failed ASSERT leaves only this lambda; the checks after the save still run.
        ASSERT_TRUE(t.ui->data.saveAsPath);
        commitSaveAs(t.ui->model, t.ui->data);
        // Closes the window whatever the commit returned, so the second save of the same route
        // starts from a closed one.
        t.ui->data.saveAsPath = nullptr;
        t.ui->execGlobalDoPost();
      }},
  };
  for (auto const &route : routes) {
    SCOPED_TRACE(route.name);
    open("#pos 0 0\nx = 1\n", vec3(2.5f, -1.5f, 0), false);
    // Copies left by the route before would spoil the count of exactly one below.
    for (auto const &n : starting("a.pk.recovery-")) unlink((dir.path + "/" + n).c_str());
    {
      std::ofstream out(path, std::ios::app);
      out << "\n#pos 0 -3\ntheirs = 2\n";
    }
    // Read after the other program's append, so the comparison covers its added cell as well as
    // the original text.
    std::string theirs = file(path);
    sheet().setFormulaUndoable(cell("x"), "41 + 1");
    route.save(*this);
    EXPECT_EQ(file(path), theirs) << "the other program's text stays";
    auto copies = starting("a.pk.recovery-");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(file(dir.path + "/" + copies[0]).find("x = 41 + 1"), std::string::npos);
    EXPECT_TRUE(redLineStarting(path + " was changed by another program since it was read or saved here; it is left as it is, "
                                       "and the edits are saved beside it in " + dir.path + "/" + copies[0]))
      << testing::PrintToString(logLines());
    // The copy doesn't count as saving the page: its own file still lacks the edits, so a close
    // must still treat them as unsaved.
    EXPECT_TRUE(hasUnsavedEdits(ui->model));

    // Asked again with the same edits, the save writes over it.
    route.save(*this);
    EXPECT_NE(file(path).find("x = 41 + 1"), std::string::npos);
    EXPECT_EQ(file(path).find("theirs"), std::string::npos);
    // Still one: the second save writes the page itself and makes no further copy.
    EXPECT_EQ(starting("a.pk.recovery-").size(), 1u);
    // Each route opens a fresh document, so the fixture is torn down here. The test framework
    // calls TearDown once more at the end, so it must bear being called twice.
    TearDown();
  }
}

// Our own saves, and a file touched without a change, are written over as before.
TEST_F(ChangedOnDisk, OwnSavesAndATouchWithTheSameBytesSaveWithoutAWord)
{
  open("#pos 0 0\nx = 1\n", vec3(2.5f, -1.5f, 0), false);
  auto save = [&] {
    ui->runAction(ActionId::Save, true);
    ui->execGlobalDoPost();
  };
  sheet().setFormulaUndoable(cell("x"), "2");
  save();
  // The second save meets a file that the first one changed, so a save must also renew what is
  // remembered of the file on disk.
  sheet().setFormulaUndoable(cell("x"), "3");
  save();
  EXPECT_NE(file(path).find("x = 3"), std::string::npos);
  std::string same = file(path);
  // Gives the rewritten file a later time stamp even where the clock behind it is coarse. With the
  // bytes equal, a newer time alone must not count as another program's change.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << same;
  }
  sheet().setFormulaUndoable(cell("x"), "4");
  save();
  EXPECT_NE(file(path).find("x = 4"), std::string::npos);
  EXPECT_FALSE(hasUnsavedEdits(ui->model));
  EXPECT_TRUE(starting("a.pk.recovery-").empty());
}

} // namespace
