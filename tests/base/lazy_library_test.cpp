// Libraries opened at their first use: a missing one is a one-line reason at the point of use, kept
// for later calls; a present one gives its functions by name.
#include <cmath>
#include <gtest/gtest.h>

#include "base/lazy_library.h"

namespace {

TEST(LazyLibrary, MissingLibraryGivesOneLineNamingWhatWasTried)
{
  LazyLibrary lib("Example", {"libpk-no-such-a.so.1", "libpk-no-such-b.so.2"});
  std::string err;
  EXPECT_EQ(lib.handle(err), nullptr);
  EXPECT_EQ(err.find("cannot load the Example library (tried libpk-no-such-a.so.1, libpk-no-such-b.so.2; "), 0u)
    << err;
  EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  // The same answer again, through the symbol path too.
  std::string again;
  double (*fn)(double) = nullptr;
  EXPECT_FALSE(lib.bind(fn, "cos", again));
  EXPECT_EQ(again, err);
  EXPECT_EQ(fn, nullptr);
}

TEST(LazyLibrary, FindsFunctionsOfTheFirstFileThatOpens)
{
  LazyLibrary lib("maths", {"libpk-no-such.so.1", "libm.so.6"});
  std::string err;
  double (*fn)(double) = nullptr;
  ASSERT_TRUE(lib.bind(fn, "cos", err)) << err;
  EXPECT_EQ(fn(0.5), std::cos(0.5));
  EXPECT_TRUE(err.empty()) << err;
  EXPECT_FALSE(lib.bind(fn, "pk_no_such_function", err));
  EXPECT_EQ(err, "the maths library has no pk_no_such_function");
}

TEST(LazyLibrary, ProgramDirIsTheRunningProgramsFolder)
{
  std::string dir = programDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(dir.find("/tests/base/"), dir.size() - std::string("/tests/base/").size()) << dir;
}

} // namespace
