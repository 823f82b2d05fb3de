#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "app/headless_export.h"
#include "support/python.h"

namespace {

namespace fs = std::filesystem;

// A folder with sheet files; every test writes and exports in its own.
struct HeadlessFixture : testing::Test {
  fs::path dir = fs::temp_directory_path() / ("pk_headless_" + std::to_string(getpid()) + "_" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  std::string put(std::string const &name, std::string const &text)
  {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  }
  static std::string slurp(fs::path const &p)
  {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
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
    return runPython("import sys, zipfile, io, numpy as np\n"
                     "z = zipfile.ZipFile(sys.argv[1])\n"
                     "for n in sorted(z.namelist()):\n"
                     "    a = np.load(io.BytesIO(z.read(n)))\n"
                     "    print(n, a.dtype, a.shape, a.tolist())\n",
                     zipPath.string());
  }
};

std::string const plainSheet = "# Plenvik2\n\n#pos 0 0\ntick_count = 5\n\n#pos 0 1\na = 2.5\n\n#pos 0 2\nb = a\n";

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

TEST_F(HeadlessFixture, EmptyListExportsEveryCell)
{
  std::string sheet = put("s.pk", plainSheet);
  ASSERT_EQ(run({sheet}, {}, 1), 0);
  EXPECT_EQ(entries(dir / "s.dump"), "/pure/0/a.npy float32 (5,) [2.5, 2.5, 2.5, 2.5, 2.5]\n"
                                     "/pure/0/b.npy float32 (5,) [2.5, 2.5, 2.5, 2.5, 2.5]\n"
                                     "/pure/0/tick_count.npy float32 (5,) [5.0, 5.0, 5.0, 5.0, 5.0]\n");
}

TEST_F(HeadlessFixture, StepBeyondTheRunFailsBeforeTouchingTheArchive)
{
  std::string sheet = put("s.pk", plainSheet);
  put("s.dump", "earlier export");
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
  EXPECT_EQ(run({sheet}, {{"a", {}}}, 0), 0);
  EXPECT_FALSE(fs::exists(dir / "s.dump")) << "no seeds, no entries, no file";
  EXPECT_EQ(run({sheet}, {{"", {}}, {"", {}}}, 1), 0);
  EXPECT_FALSE(fs::exists(dir / "s.dump")) << "only unknown names";

  EXPECT_EQ(run({(dir / "missing.pk").string()}, {}, 1), 1);
  std::string odd = put("s.sheet", plainSheet);
  EXPECT_EQ(run({odd}, {}, 1), 1);
  std::string log;
  EXPECT_EQ(run({(dir / "only.replays").string()}, {}, 1, &log), 1) << "no page to name the archive after";
  EXPECT_NE(log.find("Can't form directory from filename"), std::string::npos) << log;
}

} // namespace
