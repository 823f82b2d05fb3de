/*
 * Runs the headless trace export end to end: a test writes sheet files into a folder of its own,
 * calls mainWriteTraceNpy on them with stderr captured, and checks the return code, the log and
 * the zip archive left beside the sheet. The archive is read back through Python's zipfile and
 * numpy, so the checks don't rest on the program's own idea of the format. Replay tests first
 * record a live run into the sheet's replay database, which the export then picks up by itself.
 * The failure tests plant a text file where the archive goes, so that any write to it shows as
 * changed bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "api/api.h"
#include "app/headless_export.h"
#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "runtime/cell_vals.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/simulate_group.h"
#include "sim/trace.h"
#include "support/fifo_guard.h"
#include "support/hdf5_fixture.h"
#include "support/onnx_fixture.h"
#include "support/python.h"

namespace {

namespace fs = std::filesystem;

// A folder with sheet files; every test writes and exports in its own.
struct HeadlessFixture : testing::Test {
  // The process id keeps test processes running at the same time apart, and the test name keeps
  // the tests of one process apart. The initialiser runs while the fixture is constructed, when
  // gtest has already set the current test.
  fs::path dir = fs::temp_directory_path() / ("pk_headless_" + std::to_string(getpid()) + "_" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  // The stream is a temporary, closed at the end of its statement, so the text is on disk before
  // the path is returned and the export can read it at once. An existing file is replaced. The
  // name may hold a subfolder, which must exist already.
  std::string put(std::string const &name, std::string const &text)
  {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  }
  // Static, so that folderBytes can use it without a fixture. A file that can't be opened reads as
  // an empty string, the same as an empty file.
  static std::string slurp(fs::path const &p)
  {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Exports as the command line would and gives back its return code. gtest allows one stderr
  // capture at a time, so a caller that captures for itself must end that before calling this. The
  // log is replaced at each call, not added to, which lets a test reuse one string for several
  // runs.
  int run(std::vector<std::string> const &files, std::vector<WriteCellCmd> const &cmds, int seeds, std::string *log = nullptr)
  {
    testing::internal::CaptureStderr();
    int rc = mainWriteTraceNpy(files, cmds, seeds);
    std::string l = testing::internal::GetCapturedStderr();
    if (log) *log = l;
    return rc;
  }
  // Every entry of the archive as "name dtype shape values", through numpy.
  std::string entries(fs::path const &zipPath)
  {
    // Names are sorted, so the text doesn't depend on the order in which the export stored its
    // entries; the test that cares about that order reads infolist() itself.
    return runPython("import sys, zipfile, io, numpy as np\n"
                     "z = zipfile.ZipFile(sys.argv[1])\n"
                     "for n in sorted(z.namelist()):\n"
                     "    a = np.load(io.BytesIO(z.read(n)))\n"
                     "    print(n, a.dtype, a.shape, a.tolist())\n",
                     zipPath.string());
  }
};

// Five steps of two constant cells, b following a. 2.5 is exact in float32, so numpy prints it
// back without rounding noise and the expected text can be compared as a string.
std::string const plainSheet = "# Plenvik2\n\n#pos 0 0\ntick_count = 5\n\n#pos 0 1\na = 2.5\n\n#pos 0 2\nb = a\n";

// A command without a step asks for the whole run, shape (5,); one with a step asks for that value
// alone, shape (1,). Step 4 is the last of steps 0 to 4. The unknown name zz is logged but doesn't
// fail the export, since the other two cells are written.
TEST_F(HeadlessFixture, WritesThePureRunOfTheNamedCells)
{
  std::string sheet = put("robot.pk", plainSheet);
  std::string log;
  ASSERT_EQ(run({sheet}, {{"a", {}}, {"b", 4}, {"zz", {}}}, 3, &log), 0) << log;
  EXPECT_NE(log.find("Write " + (dir / "robot.dump").string()), std::string::npos) << log;
  EXPECT_NE(log.find("writeNpy: No cell named zz"), std::string::npos) << log;
  EXPECT_EQ(entries(dir / "robot.dump"), "/pure/0/a.npy float32 (5,) [2.5, 2.5, 2.5, 2.5, 2.5]\n"
                                         "/pure/0/b.npy float32 (1,) [2.5]\n")
      << "three seeds still give the pure run once";
}

// With no names given the settings count as cells too, so tick_count gets an entry holding its
// value at each step.
TEST_F(HeadlessFixture, EmptyListExportsEveryCell)
{
  std::string sheet = put("s.pk", plainSheet);
  ASSERT_EQ(run({sheet}, {}, 1), 0);
  EXPECT_EQ(entries(dir / "s.dump"), "/pure/0/a.npy float32 (5,) [2.5, 2.5, 2.5, 2.5, 2.5]\n"
                                     "/pure/0/b.npy float32 (5,) [2.5, 2.5, 2.5, 2.5, 2.5]\n"
                                     "/pure/0/tick_count.npy float32 (5,) [5.0, 5.0, 5.0, 5.0, 5.0]\n");
}

TEST_F(HeadlessFixture, FailedCellsGetNoEntry)
{
  // f types as F but fails in its code pass; g fails its type pass; r compiles but its model gives 4
  // values where it needs 2 at every step. All three are asked for by name too.
  std::string sheet = put("f.pk", "# Plenvik2\n\n#pos 0 0\ntick_count = 3\n\n#pos 0 1\na = time\n\n"
                                   "#pos 0 2\nf = float(a{nocell = 1})\n\n#pos 0 3\ng = [a, a] + a\n\n"
                                   "#pos 0 4\nr = vec2.onnx(\"" + onnxModel("tile_by_max") + "\", [1, 2])\n");
  // The same sheet is exported twice into the same folder, first with the empty list and then by
  // name, so the second pass replaces the archive of the first. Both return 0 because a can still
  // be written.
  for (std::vector<WriteCellCmd> cmds : {std::vector<WriteCellCmd>{}, {{"a", {}}, {"f", {}}, {"g", 1}, {"r", {}}}}) {
    std::string log;
    ASSERT_EQ(run({sheet}, cmds, 1, &log), 0) << log;
    EXPECT_NE(log.find("Reference error"), std::string::npos) << log;
    // f and g fail to compile, so the log must not list an entry for them at all. The failure of r
    // shows up during the run, so the log has a line that names its path and says why it wasn't
    // written.
    EXPECT_EQ(log.find("/f.npy"), std::string::npos) << log;
    EXPECT_EQ(log.find("/g.npy"), std::string::npos) << log;
    EXPECT_NE(log.find("writeNpy: /pure/0/r.npy not written: the value of r failed while running\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" /pure/0/a.npy\n"), std::string::npos) << log;
    std::string got = entries(dir / "f.dump");
    EXPECT_NE(got.find("/pure/0/a.npy float32 (3,)"), std::string::npos) << got;
    EXPECT_EQ(got.find("/pure/0/f.npy"), std::string::npos) << got;
    EXPECT_EQ(got.find("/pure/0/g.npy"), std::string::npos) << got;
    EXPECT_EQ(got.find("/pure/0/r.npy"), std::string::npos) << got;
  }
}

TEST_F(HeadlessFixture, CrLfLineEndsReadAsLf)
{
  std::string crlf;
  // Each line feed becomes a carriage return and a line feed, other characters stay. The expected
  // arrays are those of the same sheet with plain line ends, so a stray carriage return kept in a
  // name or a number would show.
  for (char ch : plainSheet) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  std::string sheet = put("s.pk", crlf);
  std::string log;
  ASSERT_EQ(run({sheet}, {}, 1, &log), 0) << log;
  EXPECT_EQ(entries(dir / "s.dump"), "/pure/0/a.npy float32 (5,) [2.5, 2.5, 2.5, 2.5, 2.5]\n"
                                     "/pure/0/b.npy float32 (5,) [2.5, 2.5, 2.5, 2.5, 2.5]\n"
                                     "/pure/0/tick_count.npy float32 (5,) [5.0, 5.0, 5.0, 5.0, 5.0]\n");
}

TEST_F(HeadlessFixture, StepBeyondTheRunFailsBeforeTouchingTheArchive)
{
  std::string sheet = put("s.pk", plainSheet);
  put("s.dump", "earlier export");
  // With 5 steps the valid range is 0 to 4: 5 is the first one past the end, -1 lies before the
  // start, and 1000000 is far outside. Cell a is asked for in full and would be fine alone, but
  // one bad step refuses the whole export.
  for (int32_t step : {5, -1, 1000000}) {
    std::string log;
    EXPECT_EQ(run({sheet}, {{"a", {}}, {"b", step}}, 1, &log), 1) << step;
    EXPECT_NE(log.find("Step " + std::to_string(step) + " requested but trace is only 5 long"), std::string::npos) << log;
    EXPECT_NE(log.find("single step out of bounds"), std::string::npos);
    EXPECT_EQ(slurp(dir / "s.dump"), "earlier export") << "the earlier archive is kept";
  }
}

TEST_F(HeadlessFixture, NothingToWriteLeavesNoFileAndFailuresReturnOne)
{
  std::string sheet = put("s.pk", plainSheet);
  // Zero seeds ask for no run, which counts as success without an archive. Asking for cells and
  // getting none is a failure and returns 1.
  EXPECT_EQ(run({sheet}, {{"a", {}}}, 0), 0);
  EXPECT_FALSE(fs::exists(dir / "s.dump")) << "no seeds, no entries, no file";
  EXPECT_EQ(run({sheet}, {{"", {}}, {"", {}}}, 1), 1) << "only unknown names: a run that gave nothing";
  EXPECT_FALSE(fs::exists(dir / "s.dump")) << "only unknown names";

  EXPECT_EQ(run({(dir / "missing.pk").string()}, {}, 1), 1);
  // The text is a good sheet; what fails here is the file's extension.
  std::string odd = put("s.sheet", plainSheet);
  EXPECT_EQ(run({odd}, {}, 1), 1);
  std::string log;
  EXPECT_EQ(run({(dir / "only.replays").string()}, {}, 1, &log), 1) << "no page to name the archive after";
  EXPECT_NE(log.find("Can't form directory from filename"), std::string::npos) << log;
}

// A device whose simulation fails at step 5 of every run.
struct FailingApi : SheetApi {
  FailingApi(CompiledSheet *cs, ApiSpec const &spec) : SheetApi(cs, spec, "Failing.1") {}
  // The flag is set when the trace already holds 5 values. The step being made is still kept, so
  // the run ends with 6 values, steps 0 to 5, whatever tick_count says; the test below relies on
  // that length.
  void simAdvance(CellVals *, CellVals *, Trace *trace, int) override
  {
    if (trace->size() == 5) trace->aborted = true;
  }
};
// A namespace-scope object whose constructor registers the device before the tests run, so that a
// sheet can call api.failing().
ApiRegister failingRegister("failing", [](CompiledSheet *cs, ApiSpec const &spec) -> std::shared_ptr<SheetApi> {
  return std::make_shared<FailingApi>(cs, spec);
});

TEST_F(HeadlessFixture, RunCutShortInsideTheSimulationFailsWithoutAHalfWrittenArchive)
{
  std::string sheet = put("s.pk", "# Plenvik2\n\n#pos 0 0\ntick_count = 20\n\n#pos 0 1\ndev = api.failing()\n"
                                  "\n#pos 0 2\na = 1\n");
  put("s.dump", "earlier export");
  std::string log;
  // Step 10 lies within tick_count = 20, so it can't be refused up front; it turns out to be
  // missing once the run has stopped after 6 steps. The whole of a is asked for first, and it must
  // not reach the archive either.
  EXPECT_EQ(run({sheet}, {{"a", {}}, {"a", 10}}, 1, &log), 1);
  EXPECT_NE(log.find("Step 10 requested but trace is only 6 long"), std::string::npos) << log;
  EXPECT_NE(log.find("single step out of bounds"), std::string::npos) << log;
  EXPECT_EQ(slurp(dir / "s.dump"), "earlier export");
  // Step 5 is the last one the cut-short run still made, so asking for just that step succeeds
  // although the run was aborted.
  EXPECT_EQ(run({sheet}, {{"a", 5}}, 1, &log), 0) << log;
  EXPECT_EQ(entries(dir / "s.dump"), "/pure/0/a.npy float32 (1,) [1.0]\n");
}

// y copies the sensor value, so it shows whether a run was fed from a recording. The 40 ticks
// differ on purpose from the 25 that the tests record: the length of an array tells a pure run
// from a replay.
std::string const robotSheet = "# Plenvik2\n\n#pos 0 0\ntick_count = 40\n\n#pos 0 1\nrobot = api.test()\n"
                               "\n#pos 0 2\nrobot.force = 1\n\n#pos 0 3\nrobot.pos = 0\n\n#pos 0 4\ny = robot.pos\n";

// Records a live run of the test device for `ticks` ticks into the sheet's replay database under
// each of the names (the first through RerunSet::add, which names it); the sensor values recorded.
std::vector<float> recordReplays(std::string const &sheetFile, int ticks, std::vector<std::pair<std::string, bool>> const &more,
  std::string &addedName)
{
  // Loads and compiles its own copy of the sheet, steps the device live, then saves the recording.
  // What passes from here to the export is the database on disk, apart from the values returned
  // for comparison.
  auto sheet = std::make_shared<Sheet>();
  EXPECT_TRUE(sheet->load({sheetFile}));
  auto cs = sheet->compile(EmitMode::headless);
  EXPECT_TRUE(cs && cs->ok && cs->apis.size() == 1);
  // The EXPECT above doesn't leave the function, and gtest's ASSERT can't be used in one that
  // returns a value, so this return keeps the code below from indexing an empty device list.
  if (!cs || cs->apis.empty()) return {};
  Trace live(cs, false, false);
  live.tickCount = ticks;
  // The buffer is made before the live run starts; the ticks stepped below are recorded in it, and
  // it is what gets saved at the end.
  live.mkReplayBuffer();
  live.startLive();
  cs->apis[0]->startLive();
  LiveRobotState state;
  state.state = LiveRobotState::running;
  for (int i = 0; i < ticks; i++) live.stepLive(state);
  std::vector<float> pos;
  BoxedRef ref = cs->getValue(sheet->getCell("robot.pos"));
  // One value per tick, read from the live trace, so element i is what y should hold at step i of
  // a replay.
  for (int i = 0; i < ticks; i++) pos.push_back(live.getVal_F(i, ref));
  RerunSet rs(sheet.get());
  addedName = rs.add(live.replayBuffer, {})->traceName;
  // The same recording is stored again under each extra name, so those replays differ in name and
  // in whether they are enabled, not in data.
  for (auto const &[name, enabled] : more) rs.save(name, *live.replayBuffer, {}, RerunFlags{enabled});
  return pos;
}

TEST_F(HeadlessFixture, EnabledReplaysRunForEverySeedUnderSafeNames)
{
  std::string sheet = put("robot.pk", robotSheet);
  std::string added;
  // This capture keeps the recorder's output off the terminal and has to end before run() starts
  // its own.
  testing::internal::CaptureStderr();
  std::vector<float> pos = recordReplays(sheet, 25, {{"pure", true}, {"../../evil", true}, {"off", false}}, added);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(pos.size(), 25u);
  ASSERT_FALSE(added.empty());
  // The pure run leaves the position at 0. Had the device stood still while recording, a replay
  // that was ignored would look just like one that worked.
  EXPECT_NE(pos[24], 0.0f) << "the device moved";

  std::string log;
  ASSERT_EQ(run({sheet}, {{"y", {}}, {"robot.pos", 3}}, 2, &log), 0) << log;
  std::string want;
  // Adds the two lines expected for one run and seed. robot.pos is asked for at step 3 alone and
  // has shape (1,); y is whole, with 25 values in a replay and 40 in the pure run. robot.pos comes
  // first, as it does in the sorted listing.
  auto line = [&](std::string const &run, int seed, bool replay) {
    want += "/" + run + "/" + std::to_string(seed) + "/robot.pos.npy float32 (1,)\n";
    want += "/" + run + "/" + std::to_string(seed) + "/y.npy float32 " + (replay ? "(25,)" : "(40,)") + "\n";
  };
  // The order follows Python's sort of the names: '%' comes before '.', and the generated name is
  // expected between those and "pure". A replay called "pure" has its p escaped as %70, so its
  // entries can't collide with those of the pure run, and slashes become %2F, so a name can't
  // climb out of its folder. The disabled replay "off" gets no line, and the pure run appears for
  // seed 0 alone despite two seeds.
  for (int seed : {0, 1}) line("%70ure", seed, true);
  for (int seed : {0, 1}) line("..%2F..%2Fevil", seed, true);
  for (int seed : {0, 1}) line(added, seed, true);
  line("pure", 0, false);
  std::string shapes = runPython("import sys, zipfile, io, numpy as np\n"
                                 "z = zipfile.ZipFile(sys.argv[1])\n"
                                 "for n in sorted(z.namelist()):\n"
                                 "    a = np.load(io.BytesIO(z.read(n)))\n"
                                 "    print(n, a.dtype, a.shape)\n",
                                 (dir / "robot.dump").string());
  EXPECT_EQ(shapes, want);

  // The replayed sensor values are the recorded ones, read back by numpy.
  std::string recorded;
  // std::to_string keeps six decimals, so the numbers handed to Python are slightly rounded; this
  // is why the script compares with a tolerance instead of exactly.
  for (float p : pos) recorded += std::to_string(p) + " ";
  std::string check = runPython("import sys, zipfile, io, numpy as np\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "want = np.array([float(x) for x in sys.argv[3:]], dtype=np.float32)\n"
                                "y = np.load(io.BytesIO(z.read('/' + sys.argv[2] + '/1/y.npy')))\n"
                                "p = np.load(io.BytesIO(z.read('/' + sys.argv[2] + '/0/robot.pos.npy')))\n"
                                "pure = np.load(io.BytesIO(z.read('/pure/0/y.npy')))\n"
                                "print(np.allclose(y, want, rtol=1e-5, atol=1e-6), np.isclose(p[0], want[3]), float(abs(pure).max()))\n",
                                (dir / "robot.dump").string() + " " + added + " " + recorded);
  // The first True says that y of seed 1 matches all 25 recorded values, the second that the
  // single robot.pos of seed 0 is the value recorded at step 3. The last figure is the largest
  // size of y in the pure run, which saw no recording.
  EXPECT_EQ(check, "True True 0.0\n");
  // Looks for a file on disk as well: the hostile-looking replay name must not have become a path
  // in the export folder.
  for (auto const &p : fs::directory_iterator(dir)) EXPECT_EQ(p.path().string().find("evil"), std::string::npos) << p.path();
}

TEST_F(HeadlessFixture, StepBeyondAReplaysLengthIsRefusedBeforeRunning)
{
  std::string sheet = put("robot.pk", robotSheet);
  std::string added;
  testing::internal::CaptureStderr();
  recordReplays(sheet, 25, {}, added);
  testing::internal::GetCapturedStderr();
  std::string log;
  // Every run must hold the step asked for. The pure run has steps 0 to 39, the replay 0 to 24, so
  // step 30 is refused for the replay's sake and step 24 is the last that both can give.
  EXPECT_EQ(run({sheet}, {{"y", 30}}, 1, &log), 1) << "the pure run holds step 30, the replay does not";
  EXPECT_NE(log.find("Step 30 requested but trace is only 25 long"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(dir / "robot.dump"));
  EXPECT_EQ(run({sheet}, {{"y", 24}}, 1, &log), 0) << log;
}

// A sheet of many scalar, vector and matrix cells, so that the entries are made and deflated on
// several threads at once.
std::string manyCellsSheet(int cells, int steps)
{
  // Out of five cells in a row three are scalars, one is a vector of 3 and one a 2 x 3 matrix. p
  // names the latest scalar, so the scalars form one long chain, while vectors and matrices read
  // from it without feeding it. For i = 7, k is 1 + 7 % 7 = 1 and p is c6, which gives "c7 = sin(t
  // * 1) * c6 + 0.5".
  std::string s = "# Plenvik2\n\n#pos 0 0\ndt = 0.01\n\n#pos 0 1\ntick_count = " + std::to_string(steps) + "\n\n#pos 0 2\nt = time\n";
  std::string p = "t";
  for (int i = 0; i < cells; i++) {
    std::string k = std::to_string(1 + i % 7), n = std::to_string(i);
    // The first 0 line of positions is taken by dt, tick_count and t, so the cells start at 1 with
    // 50 to a line: cell 120 goes to "#pos 3 20".
    s += "\n#pos " + std::to_string(1 + i / 50) + " " + std::to_string(i % 50) + "\n";
    if (i % 5 == 3) s += "v" + n + " = [sin(t * " + k + "), " + p + ", t]\n";
    else if (i % 5 == 4) s += "m" + n + " = [[t, " + p + ", 1], [sin(t * " + k + "), 2, t * " + k + "]]\n";
    else {
      s += "c" + n + " = sin(t * " + k + ") * " + p + " + 0.5\n";
      p = "c" + n;
    }
  }
  return s;
}

TEST_F(HeadlessFixture, EveryEntryEqualsItsTraceAsNumpyReadsIt)
{
  std::string sheetFile = put("many.pk", manyCellsSheet(300, 400));
  std::string log;
  ASSERT_EQ(run({sheetFile}, {}, 1, &log), 0) << log.substr(0, 2000);

  // The same sheet run here, its trace written out as the archive should hold it: per cell its
  // entry name, numpy shape and the offset of its row-major values in one float32 file.
  auto sheet = std::make_shared<Sheet>();
  ASSERT_TRUE(sheet->load({sheetFile}));
  auto cs = sheet->compile(EmitMode::headless);
  ASSERT_TRUE(cs && cs->ok);
  // Built by hand from the same classes, without the export's code for making and packing entries,
  // so a mistake there can't hide in both sides of the comparison.
  auto trace = std::make_shared<Trace>(cs, false, false);
  trace->setupInitial();
  SimReq req;
  req.trace = trace;
  simulateGroup({req});
  ASSERT_EQ(trace->size(), 400);
  std::string manifest;
  std::vector<float> values;
  std::vector<std::string> logOrder;
  for (unsigned cell : sheet->liveCells.members) {
    BoxedRef ref = cs->getValue(cell);
    if (!ref.valid()) continue;
    // A scalar is treated as 1 x 1, so the copying loops below serve all three kinds of cell.
    uint32_t rows = ref.type.isF() ? 1 : ref.type.rows(), cols = ref.type.isF() ? 1 : ref.type.cols();
    std::string name = "/pure/0/" + sheet->getCellName(cell) + ".npy";
    logOrder.push_back(name);
    // The offset counts floats and must be taken before this cell's values are appended. The shape
    // is "400" for a scalar, "400 3" for a vector of 3 and "400 2 3" for a 2 x 3 matrix; such a
    // matrix moves the next cell's offset on by 400 * 6 = 2400.
    manifest += name + " " + std::to_string(values.size()) + " 400" + (ref.type.isF() ? "" : " " + std::to_string(rows)) +
                (cols > 1 ? " " + std::to_string(cols) : "") + "\n";
    for (int step = 0; step < 400; step++) {
      float const *f = reinterpret_cast<float const *>(trace->getVal(step)->data() + ref.ofs);
      // The trace stores a matrix column by column, while numpy's default order is row by row. For
      // 2 x 3 the first row is read from f[0], f[2], f[4] and the second from f[1], f[3], f[5].
      for (uint32_t r = 0; r < rows; r++)
        for (uint32_t c = 0; c < cols; c++) values.push_back(f[c * rows + r]);
    }
  }
  // The 300 generated cells plus dt, tick_count and t. Without this count, cells skipped above for
  // an invalid reference could shrink the comparison unnoticed.
  ASSERT_EQ(logOrder.size(), 303u);
  // Both streams are temporaries and are closed by the end of their statements, so Python finds
  // complete files.
  std::ofstream(dir / "want.txt") << manifest;
  std::ofstream(dir / "want.f32", std::ios::binary).write(reinterpret_cast<char const *>(values.data()), std::streamsize(values.size() * 4));

  // The archive's entries in the order the export logged them, each deflated, each equal to the
  // trace, and the archive whole to zipfile's and unzip's checks.
  std::string got = runPython("import sys, zipfile, io, numpy as np\n"
                              "z = zipfile.ZipFile(sys.argv[1] + '/many.dump')\n"
                              "assert z.testzip() is None\n"
                              "flat = np.fromfile(sys.argv[1] + '/want.f32', dtype=np.float32)\n"
                              "infos = z.infolist()\n"
                              "want = [l.split() for l in open(sys.argv[1] + '/want.txt')]\n"
                              "print(len(infos) == len(want), all(i.compress_type == zipfile.ZIP_DEFLATED for i in infos))\n"
                              "bad = []\n"
                              "for i, w in zip(infos, want):\n"
                              "    a = np.load(io.BytesIO(z.read(i)))\n"
                              "    shape = tuple(int(x) for x in w[2:])\n"
                              "    e = flat[int(w[1]):int(w[1]) + int(np.prod(shape))].reshape(shape)\n"
                              "    if i.filename != w[0] or a.dtype != np.float32 or a.shape != shape or not np.array_equal(a, e):\n"
                              "        bad.append(i.filename + ' (want ' + w[0] + ')')\n"
                              "if bad: print(len(bad), 'differ, first', bad[:3])\n",
                              dir.string());
  // The script prints a further line when an entry differs, so this one line also means that
  // names, types, shapes and values all matched.
  EXPECT_EQ(got, "True True\n");
  std::string names;
  // The log gives each written entry a line of its own with a leading space. The joined text must
  // occur in one piece, which proves the order and that nothing was logged in between.
  for (auto const &n : logOrder) names += " " + n + "\n";
  EXPECT_NE(log.find(names), std::string::npos) << "the log names the entries in the archive's order";
  EXPECT_EQ(std::system(("unzip -tq " + (dir / "many.dump").string() + " > /dev/null").c_str()), 0);
}

std::string repeatText(std::string const &s, int n)
{
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// Every file of a folder, name to bytes ("(fifo)" and "(folder)" for those).
std::map<std::string, std::string> folderBytes(fs::path const &dir)
{
  // Looks at the folder's own level and doesn't descend. A FIFO is recognised before anything is
  // opened, because opening one for reading would block until a writer came.
  std::map<std::string, std::string> out;
  for (auto const &p : fs::directory_iterator(dir)) {
    std::string name = p.path().filename().string();
    if (p.is_fifo()) out[name] = "(fifo)";
    else if (p.is_directory()) out[name] = "(folder)";
    else out[name] = HeadlessFixture::slurp(p.path());
  }
  return out;
}

// Bad inputs: each export refuses or writes nothing, and leaves the earlier archive and every input file
// byte-identical, with no stray file beside them.
TEST_F(HeadlessFixture, BadInputsKeepTheEarlierArchiveAndEveryInputFile)
{
  // Most cases add their bad cell to this good start, at #pos 0 2, so that what fails is that cell
  // and not the sheet around it.
  std::string const head = "# Plenvik2\n\n#pos 0 0\ntick_count = 5\n\n#pos 0 1\na = 2.5\n\n";
  char const *nothingAsked = "Nothing exported: none of the cells asked for could be written; ";
  // What stands where the sheet's replay database is looked for.
  enum class Db { none, bytes, fifo, folder, foreign };
  // The table below fills these fields by position, so their order matters; those with defaults
  // can be left off the end of a row. Rows with no seeds, or fewer than 0, expect status 0, the
  // rest 1. The length in the long-name row is worked out from the entry: 8 characters of
  // "/pure/0/", 100000 of the name and 4 of ".npy" make 100012.
  struct Case {
    char const *what;
    std::string sheet;
    std::vector<WriteCellCmd> cmds;
    int seeds;
    int status;
    char const *line;
    char const *also = nullptr;   // a second text of the log
    char const *absent = nullptr; // a text the log must not hold
    Db db = Db::none;
    std::string replays = {}; // the bytes of Db::bytes
    std::string params = {};  // the bytes of s.params, when there is one
  } const cases[] = {
      {"unknown cell", head, {{"tt", {}}}, 1, 1, "writeNpy: No cell named tt"},
      {"empty names", head, {{"", {}}, {"", {}}}, 1, 1, nothingAsked},
      {"dot dot", head, {{"..", {}}}, 1, 1, nothingAsked},
      {"no seeds", head, {{"a", {}}}, 0, 0, "Nothing exported; "},
      {"seeds below 0", head + "#pos 0 2\np = 1 +\n", {{"p", {}}}, -3, 0, "Nothing exported; "},
      {"a parse error", head + "#pos 0 2\np = 1 +\n", {{"p", {}}}, 1, 1, nothingAsked},
      {"a parse error, several seeds", head + "#pos 0 2\np = 1 +\n", {{"p", {}}}, 3, 1, nothingAsked},
      {"a cycle", head + "#pos 0 2\nc1 = c2\n\n#pos 0 3\nc2 = c1\n", {{"c1", {}}, {"c2", {}}}, 1, 1, nothingAsked,
          "Circular type dependency"},
      {"a broken parameter archive", head + "#pos 0 2\nw = mat2x3.param(\"0123456789abcdef\") ~ 1\n", {{"w", {}}}, 1, 1,
          nothingAsked, nullptr, nullptr, Db::none, {}, std::string(4096, '\x5a')},
      {"a missing model", head + "#pos 0 2\ny = vec2.onnx(\"none.onnx\", [1, 2])\n", {{"y", {}}}, 1, 1, nothingAsked},
      {"every cell of the sheet failing", "# Plenvik2\n\n#pos 0 0\np = 1 +\n\n#pos 0 1\nq = [1] + [1, 2]\n", {}, 1, 1,
          "Nothing exported: no cell of the sheet could be written; "},
      {"string cell", head + "#pos 0 2\ns = \"text\"\n", {{"s", {}}}, 1, 1,
          "writeNpy: /pure/0/s.npy not written: s is of type string, and only float, vector and matrix cells are exported",
          nothingAsked, " /pure/0/s.npy\n"},
      {"api cell", head + "#pos 0 2\ndev = api.test()\n", {{"dev", {}}}, 1, 1, "writeNpy: /pure/0/dev.npy not written: dev is of type ",
          nothingAsked, " /pure/0/dev.npy\n"},
      {"failed cell", head + "#pos 0 2\ng = [a, a] + a\n", {{"g", {}}}, 1, 1, nothingAsked},
      {"value failing while running (onnx)", head + "#pos 0 2\ny = vec2.onnx(\"" + onnxModel("tile_by_max") + "\", [1, 2])\n",
          {{"y", {}}}, 1, 1, "writeNpy: /pure/0/y.npy not written: the value of y failed while running",
          "onnx: model output has 4 values per lane but the result needs 2", " /pure/0/y.npy\n"},
      {"value failing while running (hdf5)", head + "#pos 0 2\nh = vec3.hdf5(\"bad.h5\", \"gz\", 0)\n", {{"h", {}}}, 1, 1,
          "writeNpy: /pure/0/h.npy not written: the value of h failed while running", "dataset gz: read failed",
          " /pure/0/h.npy\n"},
      {"cell name too long for a zip entry", head + "#pos 0 2\n" + std::string(100000, 'n') + " = 1\n", {}, 1, 1,
          "Zip entry name too long (100012 bytes, at most 65535): /pure/0/nnnnnnnn"},
      {"formula past the token limit", head + "#pos 0 2\nh = [" + repeatText("1, ", 300000) + "1]\n", {{"h", {}}}, 1, 1,
          "Formula too long (more than 200000 tokens)"},
      {"#ui section past its size limit", head + "#ui\n  k: " + std::string(2 << 20, 'x') + "\n", {{"a", {}}}, 1, 1,
          "s.pk: 8: #ui section over the limit of 1048576 bytes"},
      {"old YAML sheet past its size limit", "# Plenvik 1\n---\na: 1\nx: [" + repeatText("1, ", 2 << 20) + "1]\n", {{"a", {}}}, 1,
          1, "s.pk: version 1 sheet over the limit of "},
      {"trace past the memory budget", "# Plenvik2\n\n#pos 0 0\ntick_count = 2e9\n\n#pos 0 1\na = 2.5\n", {{"a", {}}}, 1, 1,
          "MB of trace memory (1 runs), more than the "},
      {"loops unrolled past the record cap", head + "#pos 0 2\nx = reduce +(reduce +(j for j in vec2000()) for i in vec2000())\n",
          {{"x", {}}}, 1, 1, "Formula unrolls into more than 1000000 operations"},
      {"chain past the operator limit", head + "#pos 0 2\ny = [1, 2]\n\n#pos 0 3\nx = y" + repeatText("[0]", 100000) + "\n",
          {{"x", {}}}, 1, 1, "Formula nested too deeply"},
      // A replay database that is there but cannot be read would cost the archive its runs.
      {"replay database of noise", head + "#pos 0 2\ndev = api.test()\n", {{"a", {}}}, 1, 1, "Can't read the replays of ",
          "file is not a database", nullptr, Db::bytes, std::string(4096, '\x5a')},
      {"replay database that is a FIFO", head, {{"a", {}}}, 1, 1, "s.replays: not a regular file", "Can't read the replays of ",
          nullptr, Db::fifo},
      {"replay database that is a folder", head, {{"a", {}}}, 1, 1, "s.replays: Is a directory", "Can't read the replays of ",
          nullptr, Db::folder},
      {"replay database of another program", head, {{"a", {}}}, 1, 1, "s.replays: unrecognized file format 00000007",
          "Can't read the replays of ", nullptr, Db::foreign},
  };
  for (auto const &c : cases) {
    // Starting from an empty folder keeps one case's databases, parameters and fixtures from
    // reaching the next.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string sheet = put("s.pk", c.sheet);
    put("s.dump", "earlier export");
    if (!c.params.empty()) put("s.params", c.params);
    // The fixture file is wanted just by the sheet that names it, so the sheet's text decides.
    if (c.sheet.find("bad.h5") != std::string::npos) writeHdf5BadFixture((dir / "bad.h5").string());
    std::string db = (dir / "s.replays").string();
    switch (c.db) {
      case Db::none: break;
      case Db::bytes: put("s.replays", c.replays); break;
      case Db::fifo: ASSERT_TRUE(makeFifo(db)); break;
      case Db::folder: fs::create_directory(db); break;
      // A genuine SQLite database, but with application id 7, which is the 00000007 that the
      // expected message reports.
      case Db::foreign:
        runPython("import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\nc.execute('PRAGMA application_id = 7')\n"
                  "c.execute('CREATE TABLE t (x)')\nc.commit()\n",
                  db);
        break;
    }
    // Taken after all inputs are in place, so that whatever differs afterwards is the export's
    // doing.
    auto before = folderBytes(dir);
    std::string log;
    // No case expects -1, so a run that didn't get as far as setting the status can't pass for a
    // good one.
    int status = -1;
    // Opening a FIFO can hang until its other end is opened, so this export runs under a guard
    // that fails the test rather than letting it wait.
    if (c.db == Db::fifo) EXPECT_TRUE(returnsWithoutWaitingOn(db, [&] { status = run({sheet}, c.cmds, c.seeds, &log); })) << c.what;
    else status = run({sheet}, c.cmds, c.seeds, &log);
    EXPECT_EQ(status, c.status) << c.what << "\n" << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << c.what << "\n" << log.substr(0, 2000);
    if (c.also) EXPECT_NE(log.find(c.also), std::string::npos) << c.what << "\n" << log.substr(0, 2000);
    if (c.absent) EXPECT_EQ(log.find(c.absent), std::string::npos) << c.what << "\n" << log.substr(0, 2000);
    // Some of the sheets hold formulas of hundreds of thousands of characters, which would exceed
    // this bound if a message quoted them whole.
    EXPECT_LT(log.size(), 256u * 1024) << c.what << ": errors echo only a window of their formula";
    auto after = folderBytes(dir);
    std::string changed;
    // The first loop gathers files that are new or whose bytes changed, the second those that have
    // gone. The count is checked before before[name] is read, since indexing a map would add the
    // missing name and upset the second loop.
    for (auto const &[name, bytes] : after)
      if (!before.count(name) || before[name] != bytes) changed += " " + name;
    for (auto const &[name, bytes] : before)
      if (!after.count(name)) changed += " " + name + " (gone)";
    EXPECT_EQ(changed, "") << c.what << "\n" << log.substr(0, 2000);
  }
}

// A replay database that holds nothing costs the export nothing: it is said and the archive written.
TEST_F(HeadlessFixture, EmptyReplayDatabaseIsSkipped)
{
  std::string sheet = put("s.pk", plainSheet);
  put("s.dump", "earlier export");
  // Zero bytes, unlike the noise among the bad inputs, which stops the export. This file can hold
  // no runs, so the pure run is written, and the file must still be empty afterwards: the export
  // may not set up a database in it.
  put("s.replays", "");
  std::string log;
  ASSERT_EQ(run({sheet}, {{"a", {}}}, 1, &log), 0) << log;
  EXPECT_NE(log.find("not a replay database (empty or never initialised)"), std::string::npos) << log;
  EXPECT_NE(log.find("Skipping the replays of "), std::string::npos) << log;
  EXPECT_EQ(entries(dir / "s.dump"), "/pure/0/a.npy float32 (5,) [2.5, 2.5, 2.5, 2.5, 2.5]\n");
  EXPECT_EQ(slurp(dir / "s.replays"), "");
}

// A sheet named through a link: its archive goes beside the link, where the user looks for it.
TEST_F(HeadlessFixture, ArchiveGoesBesideTheNameGiven)
{
  fs::create_directories(dir / "sub");
  put("sub/real.pk", plainSheet);
  // The target of a relative link is resolved from the link's own folder, so "sub/real.pk" is
  // right whatever the current folder is.
  fs::create_symlink("sub/real.pk", dir / "s.pk");
  std::string log;
  ASSERT_EQ(run({(dir / "s.pk").string()}, {{"a", {}}}, 1, &log), 0) << log;
  EXPECT_NE(log.find("Write " + (dir / "s.dump").string() + "\n"), std::string::npos) << log;
  EXPECT_EQ(entries(dir / "s.dump"), "/pure/0/a.npy float32 (5,) [2.5, 2.5, 2.5, 2.5, 2.5]\n");
  EXPECT_FALSE(fs::exists(dir / "sub" / "real.dump"));
  // Named by a relative path from another folder, the archive is still beside the name.
  fs::remove(dir / "s.dump");
  // The current folder belongs to the whole process. It is put back before the ASSERT below, which
  // would otherwise leave the function and strand later tests in a folder that gets deleted.
  fs::path cwd = fs::current_path();
  fs::current_path(dir / "sub");
  int status = run({"../s.pk"}, {{"a", {}}}, 1, &log);
  fs::current_path(cwd);
  ASSERT_EQ(status, 0) << log;
  EXPECT_TRUE(fs::exists(dir / "s.dump"));
  EXPECT_FALSE(fs::exists(dir / "sub" / "real.dump"));
}

// The export's own copies of the arrays count against the memory budget with the traces: an export
// whose trace alone would fit is refused, and one of a small cell of the same run is not.
TEST_F(HeadlessFixture, ExportCopiesCountAgainstTheMemoryBudget)
{
  // 1000 steps of a 100 x 100 matrix: 40 MB of trace, and as much again for each copy.
  std::string sheet = put("s.pk", "# Plenvik2\n\n#pos 0 0\ntick_count = 1000\n\n#pos 0 1\nx = mat100x100()\n\n"
                                  "#pos 0 2\na = 1\n");
  // The trace of x takes 1000 * 100 * 100 * 4 = 40,000,000 bytes, within 80 MB by itself; the
  // copies made for the export push it over. The checks up to unsetenv are EXPECTs, which don't
  // return early, so the limit can't leak into other tests.
  ASSERT_EQ(setenv("PK_TRACE_MEMORY_MB", "80", 1), 0);
  std::string log;
  EXPECT_EQ(run({sheet}, {{"x", {}}}, 1, &log), 1);
  EXPECT_NE(log.find("MB of trace memory (1 runs), more than the 80 MB allowed (PK_TRACE_MEMORY_MB); "), std::string::npos) << log;
  EXPECT_NE(log.find(" MB of it are the export's copies of the cells"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(dir / "s.dump"));
  // The run is the same, but x is now asked for at one step, a copy of 100 * 100 * 4 = 40,000
  // bytes instead of 40 MB, so the total fits.
  EXPECT_EQ(run({sheet}, {{"a", {}}, {"x", 7}}, 1, &log), 0) << log;
  unsetenv("PK_TRACE_MEMORY_MB");
  std::string got = entries(dir / "s.dump");
  // Entries come sorted, so a is the first line. The comparison stops there because the line for x
  // lists 10,000 numbers. 999 times "1.0, " and a closing "1.0]" make the 1000 steps.
  EXPECT_EQ(got.substr(0, got.find('\n')), "/pure/0/a.npy float32 (1000,) " + std::string("[") + repeatText("1.0, ", 999) + "1.0]");
}

} // namespace
