/*
 * Tests the hdf5 call of sheet formulas against a fixture file whose elements encode their own
 * position, so a wrong row, block or dataset shows up as a wrong number. The suite writes that
 * file once into a temporary directory; the tests build formula text around its path, compile it
 * with SheetHarness, run it at several lane widths and compare the results with elem. Further
 * tests cover compile messages, reads that fail during a step, a file replaced after compilation
 * and several threads running one compiled sheet.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "data/cached_resources.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "ops/lane_runner.h"
#include "support/hdf5_fixture.h"
#include "support/sheet_harness.h"

namespace {

class Hdf5OpTest : public ::testing::Test {
protected:
  static std::string dir, file;
  static void SetUpTestSuite()
  {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/pk_hdf5_op.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    file = dir + "/data.h5";
    writeHdf5Fixture(file);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir); }
  // idx is pasted in without quotes, so a caller can pass a number, an expression such as time +
  // p, or text that brings its own quotes to provoke a type error.
  static std::string call(std::string const &type, std::string const &key, std::string const &idx)
  {
    return type + ".hdf5(\"" + file + "\", \"" + key + "\", " + idx + ")";
  }
};
std::string Hdf5OpTest::dir, Hdf5OpTest::file;

// Every fixture element is 1000 * its flat index + the dataset's number.
float elem(uint64_t flat, int k) { return float(flat * 1000 + uint64_t(k)); }

// Lanes with their own index offset p: the index is time + p, with dt 1.
std::vector<ParamSuite> laneSuites(SheetHarness const &h, std::vector<float> const &ps)
{
  unsigned p = h.sheet->cellParams[h.cell("p")].at(0);
  // Every lane starts from a full copy of the sheet's parameters and then differs in p alone, so
  // lanes can only disagree because of their index.
  std::vector<ParamSuite> suites(ps.size(), h.sheet->params);
  for (size_t l = 0; l < ps.size(); l++) suites[l].mutValueByParam(p)(0, 0) = ps[l];
  return suites;
}

TEST_F(Hdf5OpTest, RowFormClampsItsIndexPerLane)
{
  SheetHarness h({{"dt", "1"}, {"p", "0.5~1"}, {"v", call("vec3", "rows", "time + p")}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(h.cs->dataFiles, std::vector<std::string>{file});
  float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Offsets: before the first row, fractions, past the last row, NaN and infinities.
  std::vector<float> ps = {-5.0f, 41.7f, 98.5f, 150.0f, nan, -inf, inf, 0.25f};
  // States the expected clamping independently of the op: NaN and negatives give row 0, large
  // values row 99. The cap at 1e9 comes before the integer conversion because converting infinity
  // to uint64_t is undefined. Offset 98.5 gives indices 98.5, 99.5 and 100.5 over the three steps,
  // hence rows 98, 99 and 99.
  auto want = [&](float idx) -> uint64_t {
    if (std::isnan(idx) || idx < 0) return 0;
    return std::min<uint64_t>(99, uint64_t(std::floor(std::min(idx, 1e9f))));
  };
  auto suites = laneSuites(h, ps);
  // Lanes take their offsets from the front of ps, so NaN is reached with five active lanes but
  // the two infinities only with eight.
  for (auto [width, active] : {std::pair{1, 1}, {4, 3}, {8, 8}, {8, 5}}) {
    std::vector<LaneSpec> lanes;
    // The spec holds a pointer into suites, which must therefore stay alive and unresized until
    // runLanes returns.
    for (int l = 0; l < active; l++) lanes.push_back({0, -1, &suites[size_t(l)]});
    LaneRun r = runLanes(h, width, lanes, 3);
    for (int l = 0; l < active; l++) {
      for (int s = 0; s < 3; s++) {
        uint64_t row = want(float(s) + ps[size_t(l)]);
        for (uint32_t c = 0; c < 3; c++) {
          // Exact comparison works because the largest value, row 99 component 2, is 299 * 1000 +
          // 1 = 299001, well within the integers a float holds exactly.
          ASSERT_EQ(r.f(l, s, "v", c), elem(row * 3 + c, 1)) << "width " << width << " lane " << l << " step " << s;
        }
      }
    }
    auto v = h.result("v", AstType::hdf5);
    ASSERT_TRUE(v);
    // Inactive lanes must hold zero bytes in the last step too, not left-over data.
    for (int l = active; l < width; l++) EXPECT_TRUE(allZero(r.padLane(2, *v, l))) << "lane " << l;
  }
}

TEST_F(Hdf5OpTest, SliceFormsReadBlocksWithTheFilesRowsAsRows)
{
  struct Case {
    std::string formula;
    uint32_t rows, cols;
    int k;
    uint64_t blockStart; // flat index of the block's first element for index 4 (and 1)
  } cases[] = {
      {call("mat2x3", "blocks", "4"), 2, 3, 3, 4 * 6},
      {call("vec2", "col", "4"), 2, 1, 4, 4 * 2},
      {"mat2.hdf5(\"" + file + "\", \"grid\", 4, 1)", 2, 2, 5, (3 * 3 + 1) * 4}, // i limited to 3
      {call("vec3", "dbl", "4"), 3, 1, 6, 4 * 3},
      {call("vec3", "ints", "4"), 3, 1, 7, 4 * 3},
  };
  for (auto const &c : cases) {
    SheetHarness h({{"v", c.formula}});
    ASSERT_TRUE(h.ok()) << c.formula << "\n" << h.errors();
    HarnessRun r = h.run(4, 2, 1);
    for (int l = 0; l < 2; l++) {
      for (uint32_t i = 0; i < c.rows; i++) {
        for (uint32_t j = 0; j < c.cols; j++) {
          // Results are stored column by column while the file is row by row, so the two indices
          // differ. For the mat2x3 case, element 1,0 sits at storage index 1 but at flat index 24
          // + 3 = 27 in the file, giving 27003.
          EXPECT_EQ(r.elem(l, 0, "v", j * c.rows + i), elem(c.blockStart + i * c.cols + j, c.k))
              << c.formula << " element " << i << "," << j;
        }
      }
    }
  }
}

TEST_F(Hdf5OpTest, CompileErrors)
{
  std::string missing = dir + "/absent.h5";
  std::string bad = dir + "/bad.h5";
  writeHdf5BadFixture(bad);
  struct Case {
    std::string formula;
    std::string start;
  } cases[] = {
      {call("vec3", "wide", "1"), "Usage:\n  vecN.hdf5(\"filename\", \"key\", index0)"},
      {call("vec3", "rows", "\"text\""), "Usage:"},
      {call("vec3", "empty", "1"), "Usage:"},
      {call("vec3", "blocks", "1"), "Usage:"},
      {"vec3.hdf5(\"" + file + "\", \"rows\")", "Usage:"},
      {"vec3.hdf5(\"" + file + "\", \"rows\", 1, 2, 3)", "Usage:"},
      {call("vec3", "nope", "1"), "Can't open dataset nope\n hint: try `h5dump -n " + file + "`\nUsage:"},
      {"vec3.hdf5(\"" + missing + "\", \"rows\", 1)", missing + ": No such file or directory\nUsage:"},
      {"vec3.hdf5(time, \"rows\", time)", "filename must be constant string\nUsage:"},
      {"vec3.hdf5(\"" + file + "\", time, time)", "key must be constant string\nUsage:"},
      // Known before any read: strings do not convert.
      {"vec3.hdf5(\"" + bad + "\", \"strs\", 1)",
       "Dataset strs of " + bad + " holds strings, which do not convert to float\nUsage:"},
  };
  for (auto const &c : cases) {
    SheetHarness h({{"v", c.formula}});
    std::string e = h.error("v");
    // Only the start is compared, as usage text may follow. A cell that compiles without an error
    // yields a mismatch here, since no expected start is empty.
    EXPECT_EQ(e.substr(0, c.start.size()), c.start) << c.formula << "\ngot: " << e;
  }
}

// A read that fails while running (a damaged chunk) fails the lane's value, logged once per call; the
// lanes that read elsewhere get their rows.
TEST_F(Hdf5OpTest, FailedReadsFailTheValue)
{
  std::string bad = dir + "/bad_reads.h5";
  writeHdf5BadFixture(bad);
  // Compiling runs the step of time 0 once, which reads the damaged chunk already.
  testing::internal::CaptureStderr();
  SheetHarness h({{"dt", "1"}, {"p", "0.5~1"}, {"v", "vec3.hdf5(\"" + bad + "\", \"gz\", time + p)"}});
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(h.ok()) << h.errors();
  // Lanes 0 and 2 read the damaged first chunk, lanes 1 and 3 row 50.
  auto suites = laneSuites(h, {3.0f, 50.0f, 0.0f, 50.0f});
  // The last pair runs the damaged lane on its own; the middle one leaves half of the width
  // without any lane set up.
  for (auto [width, active] : {std::pair{4, 4}, {8, 4}, {1, 1}}) {
    // Declared before the CpuState that uses it, so it is destroyed after it.
    Arena arena;
    CpuState st(h.cs.get(), &arena, width);
    st.nLanes = active;
    for (int l = 0; l < active; l++) {
      st.setLane(l, nullptr, &suites[size_t(l)]);
      st.cur[l] = CellVals::mk(h.cs.get(), arena);
    }
    testing::internal::CaptureStderr();
    // Two steps run on the same state to show that failures add up per step while the log line
    // does not repeat. Row 50 is still expected afterwards, so the check relies on time staying
    // the same for both calls.
    st.execSheet();
    st.execSheet();
    log += testing::internal::GetCapturedStderr();
    for (int l = 0; l < active; l++) {
      bool damaged = l % 2 == 0;
      // A damaged lane lists the cell once for each of the two steps, and a healthy lane lists
      // nothing.
      std::vector<uint32_t> want = damaged ? std::vector<uint32_t>{h.cell("v"), h.cell("v")} : std::vector<uint32_t>{};
      EXPECT_EQ(st.failedValues[l], want) << "width " << width << " lane " << l;
      if (!damaged) {
        float got;
        // Copies the first component out of the lane's raw cell bytes; for row 50 that is
        // elem(150, 9) = 150009.
        memcpy(&got, st.cur[l]->data() + h.cs->getValue(h.cell("v")).ofs, 4);
        EXPECT_EQ(got, elem(50 * 3, 9)) << "width " << width << " lane " << l;
      }
    }
    // Stays at 1 although two steps failed, so it is not a count of failed steps.
    EXPECT_EQ(st.incomplete, 1);
  }
  // The log covers compilation and all six execSheet calls, so the equality also proves that a new
  // CpuState does not bring the message back.
  EXPECT_EQ(log, "hdf5: " + bad + ": dataset gz: read failed\n") << "one line for the call";
}

TEST_F(Hdf5OpTest, OldCompiledSheetKeepsReadingAfterTheFileChanged)
{
  std::string path = dir + "/changing.h5";
  writeHdf5Fixture(path);
  std::string f = "vec3.hdf5(\"" + path + "\", \"rows\", 2)";
  SheetHarness a({{"v", f}});
  ASSERT_TRUE(a.ok()) << a.errors();
  // A new version of the file (another size), loaded by a later compilation: the cache drops the
  // old file object, which the first compiled sheet still reads.
  runPython("import sys, numpy as np, h5py\n"
            "with h5py.File(sys.argv[1], 'w') as f:\n"
            "    f.create_dataset('rows', data=np.full((50, 3), 7.0, dtype=np.float32))\n",
            path);
  // This compilation has to come before a.run, otherwise the first sheet would run while its file
  // object is still the cached one.
  SheetHarness b({{"v", f}});
  ASSERT_TRUE(b.ok()) << b.errors();
  EXPECT_EQ(b.run(1, 1, 1).elem(0, 0, "v", 0), 7.0f);
  HarnessRun ra = a.run(1, 1, 1);
  // Row 2 starts at flat index 6, so the old contents give 6001 where the new file gives 7.
  EXPECT_EQ(ra.elem(0, 0, "v", 0), elem(6, 1));
}

TEST_F(Hdf5OpTest, WorkersReadTheSameDatasetAtOnce)
{
  SheetHarness g({{"dt", "1"}, {"v", call("vec3", "rows", "time")},
                  {"w", "mat2.hdf5(\"" + file + "\", \"grid\", time, time)"}});
  ASSERT_TRUE(g.ok()) << g.errors();
  // Taken before any thread starts, as the result every concurrent run has to reproduce byte for
  // byte.
  HarnessRun ref = g.run(8, 8, 20);
  std::vector<std::thread> threads;
  // The threads only count mismatches here, and the main thread checks the total after joining
  // them.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      for (int it = 0; it < 5; it++) {
        HarnessRun r = g.run(8, 8, 20);
        for (int s = 0; s < 20; s++) {
          if (r.bytes(7, s, "v") != ref.bytes(7, s, "v") || r.bytes(3, s, "w") != ref.bytes(3, s, "w")) wrong++;
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(wrong, 0);
  // Ties the reference itself to the file, since runs that were all wrong in the same way would
  // still agree. Row 19, component 2 is flat index 59, so the value is 59001.
  EXPECT_EQ(ref.elem(0, 19, "v", 2), elem(19 * 3 + 2, 1));
}

} // namespace
