#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/npy.h"
#include "data/cached_resources.h"
#include "support/npz_fixture.h"

namespace {

std::string readAll(std::string const &path)
{
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class MatZipCacheTest : public ::testing::Test {
protected:
  std::string dir;
  CachedResources cache;
  void SetUp() override
  {
    char tmpl[] = "/tmp/pk_matzip.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(MatZipCacheTest, ArchiveReadsFromTheCachedBytes)
{
  std::string path = dir + "/a.zip";
  writeNpzFixture(path, {{"W.npy", "np.arange(12, dtype=np.float32).reshape(3, 4)"},
                         {"F.npy", "np.asfortranarray(np.arange(6, dtype=np.float32).reshape(2, 3))"},
                         {"sub/v.npy", "np.array([1.5, -2, 7], dtype=np.float32)"},
                         {"skip.NPY", "np.zeros(2)"}});
  auto [z, err] = cache.load<MatZipLoad>(path);
  ASSERT_NE(z, nullptr) << err.value_or("");
  EXPECT_FALSE(err);
  ASSERT_EQ(z->matrices.size(), 3u);
  Eigen::MatrixXf const &w = z->matrices.at("W.npy");
  ASSERT_EQ(w.rows(), 3);
  ASSERT_EQ(w.cols(), 4);
  EXPECT_EQ(w(1, 2), 6.0f); // the file's rows are the rows
  EXPECT_EQ(z->matrices.at("F.npy")(1, 2), 5.0f);
  EXPECT_EQ(z->matrices.at("sub/v.npy")(2, 0), 7.0f);

  // The same bytes put in from memory under a name no file has.
  cache.stuffInCache("remote/a.zip", std::make_shared<Blob>(readAll(path).data(), readAll(path).size()));
  auto [m, merr] = cache.load<MatZipLoad>("remote/a.zip");
  ASSERT_NE(m, nullptr) << merr.value_or("");
  EXPECT_EQ(m->matrices.at("W.npy"), w);
}

TEST_F(MatZipCacheTest, OneBadMemberOrABrokenArchiveFailsTheWholeLoad)
{
  std::string bad = dir + "/bad.zip";
  writeNpzFixture(bad, {{"a.npy", "np.ones(3, dtype=np.float32)"}, {"b.npy", "np.ones(3)"}});
  auto [z, err] = cache.load<MatZipLoad>(bad);
  EXPECT_EQ(z, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, bad + ": Expected '<f4' element type, got '<f8'");

  std::string junk = dir + "/junk.zip";
  std::ofstream(junk) << "this is not a zip archive at all, but long enough to be looked at";
  auto [j, jerr] = cache.load<MatZipLoad>(junk);
  EXPECT_EQ(j, nullptr);
  ASSERT_TRUE(jerr);
  EXPECT_EQ(jerr->rfind(junk + ": ", 0), 0u) << *jerr;
  EXPECT_GT(jerr->size(), junk.size() + 2);

  // An archive cut in the middle of its one member.
  std::string whole = dir + "/whole.zip", cut = dir + "/cut.zip";
  writeNpzFixture(whole, {{"big.npy", "np.arange(4096, dtype=np.float32)"}});
  std::string bytes = readAll(whole);
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  auto [c, cerr] = cache.load<MatZipLoad>(cut);
  EXPECT_EQ(c, nullptr);
  EXPECT_TRUE(cerr);
}

TEST_F(MatZipCacheTest, ArchiveWithoutNumpyMembersIsEmpty)
{
  std::string path = dir + "/none.zip";
  writeNpzFixture(path, {{"notes.txt", "raw:b'hello'"}});
  auto [z, err] = cache.load<MatZipLoad>(path);
  ASSERT_NE(z, nullptr) << err.value_or("");
  EXPECT_TRUE(z->matrices.empty());
}

} // namespace
