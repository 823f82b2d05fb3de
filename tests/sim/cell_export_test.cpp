/*
 * Writes cells of a small hand-built trace into a zip archive as .npy entries and checks the
 * result by loading it with numpy in a Python process. The fixture fills the value memory
 * directly, so no sheet is compiled and no simulation runs; the float indexes of the fill loop
 * have to agree with the byte offsets registered for the cells. An export must be closed before it
 * is read back, and the log on stderr is checked along with the data. The last test needs no
 * trace: it checks how names become path segments of an entry.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

#include <zip.h>

#include "compiler/compiled_sheet.h"
#include "runtime/cell_vals.h"
#include "runtime/emit_context.h"
#include "sheet/sheet.h"
#include "sim/cell_export.h"
#include "sim/trace.h"
#include "support/python.h"

namespace {

// A sheet of a float, a vec3, a 2x3 matrix and a string cell, with a hand-laid value layout and a
// trace whose step s holds foo = s, v = (s, 10s, 100s), m stored column-major as s + (1,4,2,5,3,6).
struct ExportFixture : testing::Test {
  std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
  std::shared_ptr<CompiledSheet> cs = std::make_shared<CompiledSheet>();
  std::shared_ptr<Trace> trace;
  // The process id keeps test processes that run at the same time from sharing, and deleting, one
  // directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("pk_export_" + std::to_string(getpid()));
  std::string zipName = (dir / "out.dump").string();

  void SetUp() override
  {
    std::filesystem::create_directories(dir);
    cs->sheet = sheet.get();
    // The add calls below write into contexts[0], so it has to exist before the first of them.
    cs->contexts.push_back(std::make_shared<SheetEmitContext>(cs.get(), sheet.get(), nullptr));
    auto add = [&](char const *name, TypeTag t, uint32_t ofs) {
      unsigned c = sheet->mkCell(name);
      cs->contexts[0]->refByCell[c] = BoxedRef(t, c, ofs);
    };
    // Offsets are in bytes. Divided by the 4 bytes of a float, 0, 16 and 32 give the indexes 0, 4
    // and 8 that the fill loop writes to; moving a cell here means changing the index there.
    add("foo", TypeTag(TK_F), 0);
    add("v", TypeTag(TK_mat, 3, 1), 16);
    add("m", TypeTag(TK_mat, 2, 3), 32);
    add("s", TypeTag(TK_string), 64);
    // This cell gets no BoxedRef, so it exists in the sheet but has no place in the value data.
    sheet->mkCell("noref");
    cs->valueDataSize = 80;
    trace = std::make_shared<Trace>(cs, false, false);
    trace->seed = 7;
    for (int s = 0; s < 100; s++) {
      CellVals *vals = CellVals::mk(cs.get(), *trace->arena);
      float *f = reinterpret_cast<float *>(vals->data());
      f[0] = float(s);
      f[4] = float(s), f[5] = 10.0f * s, f[6] = 100.0f * s;
      // Column by column: (1,4), (2,5), (3,6). Copied out without a transpose, the first row would
      // read 1 4 2 and not 1 2 3.
      float m[6] = {1, 4, 2, 5, 3, 6};
      for (int i = 0; i < 6; i++) f[8 + i] = s + m[i];
      trace->vals.push_back(vals);
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Runs writeCells into a fresh archive and closes it; the log lines it wrote.
  std::string exportCells(std::vector<WriteCellCmd> const &cmds, std::string const &run = "run")
  {
    int err = 0;
    // ZIP_TRUNCATE drops what an earlier export of the same test left, so readBack sees the latest
    // export alone.
    zip *za = zip_open(zipName.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_TRUE(za);
    testing::internal::CaptureStderr();
    try {
      writeCells(*trace, run, za, cmds);
    } catch (...) {
      // The archive and the capture both have to be ended before the exception goes on: GoogleTest
      // stops the program when a second stderr capture starts while one is active.
      zip_close(za);
      testing::internal::GetCapturedStderr();
      throw;
    }
    // libzip writes the file at close, so a failure to write shows up here and not in writeCells.
    EXPECT_EQ(zip_close(za), 0);
    return testing::internal::GetCapturedStderr();
  }

  // Each entry as "name dtype shape first-row last-row", read back with numpy.
  std::string readBack()
  {
    if (!std::filesystem::exists(zipName)) return "no file";
    return runPython("import sys, zipfile, io, numpy as np\n"
                     "z = zipfile.ZipFile(sys.argv[1])\n"
                     "for n in z.namelist():\n"
                     "    a = np.load(io.BytesIO(z.read(n)))\n"
                     "    print(n, a.dtype, a.shape, a[0].tolist(), a[-1].tolist())\n",
                     zipName);
  }
};

TEST_F(ExportFixture, ShapesAndValuesAsNumpyReadsThem)
{
  // An unset step exports all 100 steps; a number exports that step alone.
  std::string log = exportCells({{"foo", {}}, {"v", {}}, {"m", {}}, {"s", {}}});
  // A line per entry written; the string cell asked for is told why it is not.
  EXPECT_EQ(log, " /run/7/foo.npy\n /run/7/v.npy\n /run/7/m.npy\nwriteNpy: /run/7/s.npy not written: s is of type "
                 "string, and only float, vector and matrix cells are exported\n");
  EXPECT_EQ(readBack(), "/run/7/foo.npy float32 (100,) 0.0 99.0\n"
                        "/run/7/v.npy float32 (100, 3) [0.0, 0.0, 0.0] [99.0, 990.0, 9900.0]\n"
                        "/run/7/m.npy float32 (100, 2, 3) [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]] "
                        "[[100.0, 101.0, 102.0], [103.0, 104.0, 105.0]]\n");
}

TEST_F(ExportFixture, SingleStepsUnknownNamesAndEveryCell)
{
  // The empty name is looked up like a real one and reported as unknown; it does not stand for
  // every cell.
  std::string log = exportCells({{"foo", 99}, {"nope", {}}, {"m", 5}, {"m", 2}, {"", {}}});
  EXPECT_NE(log.find("writeNpy: No cell named nope\n"), std::string::npos);
  EXPECT_NE(log.find("writeNpy: No cell named \"\"\n"), std::string::npos);
  // A single step keeps a leading axis of length 1, so first and last row are the same. Of the two
  // commands for m the later one counts: step 2 gives 2 + (1, 2, 3) = 3, 4, 5 in the first row.
  EXPECT_EQ(readBack(), "/run/7/foo.npy float32 (1,) 99.0 99.0\n"
                        "/run/7/m.npy float32 (1, 2, 3) [[3.0, 4.0, 5.0], [6.0, 7.0, 8.0]] "
                        "[[3.0, 4.0, 5.0], [6.0, 7.0, 8.0]]\n");

  // An empty command list asks for every cell, and an empty run name leaves out the first folder.
  log = exportCells({}, "");
  EXPECT_EQ(log, " /7/foo.npy\n /7/v.npy\n /7/m.npy\n") << "the cell without a value is dropped, the string cell passed over";
  std::string back = readBack();
  EXPECT_NE(back.find("/7/v.npy float32 (100, 3)"), std::string::npos);
  EXPECT_EQ(back.find("/7/s.npy"), std::string::npos);
}

// A value that failed while running at some step holds zeros there that nothing computed: no entry,
// and a line that says so.
TEST_F(ExportFixture, ValuesThatFailedWhileRunningGetNoEntry)
{
  // The fixture's numbers for v are still in place, so this mark alone has to keep v out.
  trace->failedValues.set(sheet->getCell("v"), true);
  for (std::vector<WriteCellCmd> cmds : {std::vector<WriteCellCmd>{{"foo", {}}, {"v", {}}}, {{"v", 3}, {"foo", 1}}, {}}) {
    std::string log = exportCells(cmds);
    EXPECT_NE(log.find("writeNpy: /run/7/v.npy not written: the value of v failed while running\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(" /run/7/v.npy\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" /run/7/foo.npy\n"), std::string::npos) << log;
    std::string back = readBack();
    EXPECT_EQ(back.find("/run/7/v.npy"), std::string::npos) << back;
    EXPECT_NE(back.find("/run/7/foo.npy"), std::string::npos) << back;
  }
}

TEST_F(ExportFixture, StepBeyondTheTraceAndDuplicateEntriesThrow)
{
  // The steps are 0 to 99, so 100 is the first past the end and -1 the first before the start.
  struct Case {
    std::vector<WriteCellCmd> cmds;
    std::string what;
  } cases[] = {
      {{{"foo", 100}}, "single step out of bounds"},
      {{{"foo", -1}}, "single step out of bounds"},
  };
  for (auto const &c : cases) {
    try {
      exportCells(c.cmds);
      ADD_FAILURE() << "no throw";
    } catch (std::runtime_error const &e) {
      EXPECT_STREQ(e.what(), c.what.c_str());
    }
  }
  EXPECT_EQ(stepRangeError(100, 100), "Step 100 requested but trace is only 100 long");
  EXPECT_EQ(stepRangeError(99, 100), "");

  // Opened by hand, as exportCells would empty the archive between two writes and the name could
  // not occur twice.
  int err = 0;
  zip *za = zip_open(zipName.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  testing::internal::CaptureStderr();
  writeCells(*trace, "run", za, {{"foo", {}}});
  EXPECT_THROW(
      {
        try {
          writeCells(*trace, "run", za, {{"foo", {}}});
        } catch (std::runtime_error const &e) {
          // rfind from position 0 can match at the start only, so this tests the prefix and leaves
          // the rest of the message open.
          EXPECT_EQ(std::string(e.what()).rfind("Failed to add /run/7/foo.npy to zip: ", 0), 0u) << e.what();
          throw;
        }
      },
      std::runtime_error);
  // std::invalid_argument is a logic_error, so a handler for the runtime_error above does not
  // catch it.
  EXPECT_THROW(writeCells(*trace, "../x", za, {{"foo", {}}}), std::invalid_argument);
  testing::internal::GetCapturedStderr();
  zip_discard(za);
}

TEST(EntryNames, SegmentsCannotLeaveTheirFolderOrCollide)
{
  // The percent sign is escaped too, so the input %2F gives %252F and cannot meet the escape of a
  // slash. A lone % stands for the empty name; in the other results two hex digits follow it. Dots
  // are escaped when they are the whole name, while ..a stays as it is.
  std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"}, {"a/b", "a%2Fb"},     {"..", "%2E%2E"},       {".", "%2E"},
      {"", "%"},          {"%2F", "%252F"},     {"a\\b", "a%5Cb"},      {"x\ny", "x%0Ay"},
      {"..a", "..a"},     {"r\x7f", "r%7F"},
  };
  for (auto const &[in, want] : cases) {
    EXPECT_EQ(entrySegment(in), want) << in;
    EXPECT_TRUE(isEntrySegment(entrySegment(in))) << in;
  }
  // The first letter is escaped (p is 0x70), which keeps a replay named pure out of the folder
  // /pure used below.
  EXPECT_EQ(replayRunSegment("pure"), "%70ure");
  EXPECT_EQ(replayRunSegment("../../etc"), "..%2F..%2Fetc");
  EXPECT_EQ(cellEntryName("pure", 0, "foo"), "/pure/0/foo.npy");
  EXPECT_EQ(cellEntryName(replayRunSegment("a/.."), 2, "x"), "/a%2F../2/x.npy");
  // The run name is not escaped here but checked: the caller has to pass a finished segment.
  for (std::string bad : {"a/b", "..", ".", "a\\b"}) EXPECT_THROW(cellEntryName(bad, 0, "x"), std::invalid_argument) << bad;
}

} // namespace
