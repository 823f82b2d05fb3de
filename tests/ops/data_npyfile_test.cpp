/*
 * Tests the npyfile call, which takes a float matrix or vector from a member of a zip archive when
 * the sheet compiles. A shared archive with usable and unusable members is written once per suite,
 * and each test compiles small formulas naming one of them, then checks either the stored elements
 * lane by lane or the start of the error message. The last tests go beyond that archive: paths
 * that are not regular files, also for hdf5 and onnx, and an archive that is replaced and then
 * deleted while compiled sheets still use it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "ops/lane_runner.h"
#include "support/fifo_guard.h"
#include "support/npz_fixture.h"
#include "support/sheet_harness.h"

namespace {

class NpyFileOpTest : public ::testing::Test {
protected:
  static std::string dir, zip;
  static void SetUpTestSuite()
  {
    char tmpl[] = "/tmp/pk_npyfile_op.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    zip = dir + "/m.zip";
    // Element r,c of W is (4r + c) * 1.5 - 2, so all twelve values differ and a transposed or
    // shifted read cannot pass. They are multiples of one half, which floats hold exactly.
    writeNpzFixture(zip, {{"W.npy", "np.arange(12, dtype=np.float32).reshape(3, 4) * 1.5 - 2"},
                          {"v.npy", "np.array([3, 1, 4], dtype=np.float32)"},
                          {"col.npy", "np.array([[3], [1], [4]], dtype=np.float32)"},
                          {"a/b.npy", "np.array([9, 8], dtype=np.float32)"},
                          {"empty.npy", "np.zeros((0, 0), dtype=np.float32)"},
                          // Members no cell can use: each fails only the cells that ask for it.
                          {"scalar.npy", "np.float32(3)"},
                          {"f8.npy", "np.ones(2)"}});
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir); }
  // Members are named without their .npy ending. The default for file is evaluated at each call,
  // so it picks up the path that SetUpTestSuite assigned.
  static std::string call(std::string const &type, std::string const &member, std::string const &file = zip)
  {
    return type + ".npyfile(\"" + file + "\", \"" + member + "\")";
  }
};
std::string NpyFileOpTest::dir, NpyFileOpTest::zip;

TEST_F(NpyFileOpTest, MatrixIsTheMembersRowsInEveryActiveLane)
{
  SheetHarness h({{"w", call("mat3x4", "W")}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_TRUE(h.cs->dataFiles.empty()); // not sent to a robot daemon
  // numpy says what element (r, c) of the member is.
  std::istringstream want(runPython("import sys, zipfile, io, numpy as np\n"
                                    "a = np.load(io.BytesIO(zipfile.ZipFile(sys.argv[1]).read('W.npy')))\n"
                                    "print(' '.join(repr(float(a[r, c])) for c in range(4) for r in range(3)))\n",
                                    zip));
  // The script walks columns outside and rows inside, which matches the storage order of the
  // result. Index 1 is therefore element 1,0 of the member, 4 * 1.5 - 2 = 4, and not element 0,1.
  std::vector<float> colMajor;
  for (double x; want >> x;) colMajor.push_back(float(x));
  // Guards the indexing below: if the script printed too little or something unreadable, the loop
  // above stops early and the vector is short.
  ASSERT_EQ(colMajor.size(), 12u);
  auto v = h.result("w", AstType::npyfileMat);
  ASSERT_TRUE(v);
  for (auto [width, active] : {std::pair{1, 1}, {4, 3}, {8, 8}, {8, 2}}) {
    HarnessRun r = h.run(width, active, 2);
    for (int l = 0; l < active; l++) {
      for (uint32_t i = 0; i < 12; i++) ASSERT_EQ(r.elem(l, 1, "w", i), colMajor[i]) << "lane " << l << " elem " << i;
    }
    // The rule check returns a description of what it found, so an empty string means the lanes
    // comply.
    EXPECT_EQ(laneRuleViolations(r, 1, *v, LanePolicy::activeZero), "") << "width " << width;
  }
}

TEST_F(NpyFileOpTest, VectorsFromOneOrTwoDimensionsAndFolders)
{
  struct Case {
    std::string formula;
    std::vector<float> want;
  } cases[] = {{call("vec3", "v"), {3, 1, 4}}, {call("vec3", "col"), {3, 1, 4}}, {call("vec2", "a/b"), {9, 8}}};
  for (auto const &c : cases) {
    SheetHarness h({{"x", c.formula}});
    ASSERT_TRUE(h.ok()) << c.formula << "\n" << h.errors();
    HarnessRun r = h.run(4, 2, 1);
    // Looks at lane 1, the last active one, because a value written to lane 0 alone would
    // otherwise go unnoticed.
    for (size_t i = 0; i < c.want.size(); i++) EXPECT_EQ(r.elem(1, 0, "x", uint32_t(i)), c.want[i]) << c.formula;
  }
}

TEST_F(NpyFileOpTest, CompileErrors)
{
  std::string missing = dir + "/absent.zip";
  // An empty member gives the same message as a name that does not exist. The scalar is refused
  // even for vec1, where its single value would fit, because the number of dimensions decides.
  struct Case {
    std::string formula;
    std::string start;
  } cases[] = {
      {call("mat3", "W"), zip + ":W is 3x4but expected mat3\nUsage:\n  matMxN.npyfile(filename \u220a string"},
      {call("vec4", "nope"), "No such matrix in " + zip + "\nUsage:"},
      {call("vec4", "empty"), "No such matrix in " + zip + "\nUsage:"},
      {call("vec3", "v", missing), missing + ": No such file or directory\nUsage:"},
      {"vec3.npyfile(time, \"v\")", "filename must be constant string\nUsage:"},
      {"vec3.npyfile(\"" + zip + "\", time)", "member name must be constant string\nUsage:"},
      {"vec3.npyfile(\"" + zip + "\")", "Usage:"},
      {"mat3x4.param(\"W\")", "Usage:\n  matMxN.param(name \u220a string) ~ range -- a named parameter"},
      {call("mat2x3", "scalar"), zip + ": Invalid shape (must be vector or matrix)\nUsage:"},
      {call("vec1", "scalar"), zip + ": Invalid shape (must be vector or matrix)\nUsage:"},
      {call("vec2", "f8"), zip + ": Expected '<f4' element type, got '<f8'\nUsage:"},
  };
  for (auto const &c : cases) {
    SheetHarness h({{"x", c.formula}});
    std::string e = h.error("x");
    EXPECT_EQ(e.substr(0, c.start.size()), c.start) << c.formula << "\ngot: " << e;
  }
  // A file name held by another cell is a per-step value, even when that cell is a constant text.
  SheetHarness h({{"f", "\"" + zip + "\""}, {"x", "vec3.npyfile(f, \"v\")"}});
  // rfind with position 0 can only match at the very start, so this is a prefix test.
  EXPECT_EQ(h.error("x").rfind("filename must be constant string\n", 0), 0u) << h.error("x");
}

// A FIFO or a folder named as the data file of npyfile, hdf5 or onnx fails the cell at once.
TEST_F(NpyFileOpTest, DataFilesThatAreNotRegularFailTheCellWithoutWaiting)
{
  // Opening a FIFO for reading normally blocks until a writer appears, so an op that opened it
  // without checking the file type would hang the compilation.
  std::string fifo = dir + "/pipe.data", folder = dir + "/folder.data";
  ASSERT_TRUE(makeFifo(fifo));
  std::filesystem::create_directory(folder);
  for (std::string const &file : {fifo, folder}) {
    std::string why = file + (file == fifo ? ": not a regular file" : ": Is a directory");
    for (std::string const &f : {"vec3.npyfile(\"" + file + "\", \"v\")", "vec3.hdf5(\"" + file + "\", \"rows\", 1)",
                                 "vec2.onnx(\"" + file + "\", [1, 2, 3])"}) {
      std::string e;
      // The harness is built inside the callback because compiling is the part that could block;
      // the message is carried out through e.
      EXPECT_TRUE(returnsWithoutWaitingOn(fifo, [&] { e = SheetHarness({{"x", f}}).error("x"); })) << f;
      // The extra character takes in the line break, which proves that the reason ends there and
      // has nothing appended.
      EXPECT_EQ(e.substr(0, why.size() + 1), why + "\n") << f << "\ngot: " << e;
    }
  }
}

TEST_F(NpyFileOpTest, ArchiveThatLoadedKeepsServingAndOldSheetsKeepTheirMatrix)
{
  std::string path = dir + "/changing.zip";
  writeNpzFixture(path, {{"v.npy", "np.array([1, 2, 3], dtype=np.float32)"}});
  SheetHarness a({{"x", call("vec3", "v", path)}});
  ASSERT_TRUE(a.ok()) << a.errors();
  // A new version with another size: a later compilation gets it, the first keeps its own.
  writeNpzFixture(path, {{"v.npy", "np.array([7, 8, 9], dtype=np.float32)"}, {"pad.npy", "np.ones(100, dtype=np.float32)"}});
  // Compiled before the file is removed, because c below depends on the second version having been
  // loaded by then.
  SheetHarness b({{"x", call("vec3", "v", path)}});
  ASSERT_TRUE(b.ok()) << b.errors();
  EXPECT_EQ(b.run(1, 1, 1).elem(0, 0, "x", 0), 7.0f);
  // Run only after b has loaded the new version, so reading 1 and not 7 shows that the first sheet
  // holds on to its own matrix.
  EXPECT_EQ(a.run(4, 3, 1).elem(2, 0, "x", 0), 1.0f);
  // Gone from the disk: the loaded archive still serves.
  std::filesystem::remove(path);
  SheetHarness c({{"x", call("vec3", "v", path)}});
  ASSERT_TRUE(c.ok()) << c.errors();
  // The last element is 9 in the second version and 3 in the first, so this also tells which
  // archive is being served.
  EXPECT_EQ(c.run(1, 1, 1).elem(0, 0, "x", 2), 9.0f);
}

} // namespace
