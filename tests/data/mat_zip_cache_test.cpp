/*
 * Checks that zip archives of numpy arrays load through the cache as named float matrices. Each
 * test writes an archive into its own temporary folder, loads it, and then asks for members by
 * name. Errors come at two levels: an unreadable archive fails the load, while a member of the
 * wrong element type fails only its own matrix() call. Archives put into the cache from memory
 * must behave like those on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/npy.h"
#include "data/cached_resources.h"
#include "support/npz_fixture.h"

namespace {

// Binary mode keeps the archive's bytes exact. A file that cannot be opened gives an empty string,
// not an error.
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
  // Names come back in byte order, capitals first, not in the order written. The suffix match is
  // case sensitive, so skip.NPY is left out.
  EXPECT_EQ(z->memberNames(), (std::vector<std::string>{"F.npy", "W.npy", "sub/v.npy"}));
  std::string merr;
  Eigen::MatrixXf const *w = z->matrix("W.npy", merr);
  ASSERT_NE(w, nullptr) << merr;
  ASSERT_EQ(w->rows(), 3);
  ASSERT_EQ(w->cols(), 4);
  EXPECT_EQ((*w)(1, 2), 6.0f); // the file's rows are the rows
  // F.npy is stored column by column, yet element (1, 2) must still be 1 * 3 + 2 = 5, so the
  // loader has to honour the array's order flag.
  EXPECT_EQ((*z->matrix("F.npy", merr))(1, 2), 5.0f);
  // A one-dimensional array becomes a single column, hence index (2, 0) for its third value.
  EXPECT_EQ((*z->matrix("sub/v.npy", merr))(2, 0), 7.0f);

  // The same bytes put in from memory under a name no file has.
  cache.stuffInCache("remote/a.zip", std::make_shared<Blob>(readAll(path).data(), readAll(path).size()));
  auto [m, remoteErr] = cache.load<MatZipLoad>("remote/a.zip");
  ASSERT_NE(m, nullptr) << remoteErr.value_or("");
  Eigen::MatrixXf const *mw = m->matrix("W.npy", merr);
  ASSERT_NE(mw, nullptr) << merr;
  // w is read again after further matrix() calls on z, so a returned matrix has to stay in place
  // while z is held.
  EXPECT_EQ(*mw, *w);
}

TEST_F(MatZipCacheTest, BadMembersFailAloneAndABrokenArchiveFailsTheLoad)
{
  std::string bad = dir + "/bad.zip";
  // np.ones without a dtype makes float64, which is the '<f8' in the expected message.
  writeNpzFixture(bad, {{"a.npy", "np.ones(3, dtype=np.float32)"}, {"b.npy", "np.ones(3)"}});
  auto [z, err] = cache.load<MatZipLoad>(bad);
  ASSERT_NE(z, nullptr) << err.value_or("");
  std::string merr;
  EXPECT_EQ(z->matrix("b.npy", merr), nullptr);
  EXPECT_EQ(merr, bad + ": Expected '<f4' element type, got '<f8'");
  // Asked for after the failure on b.npy, to show that one bad member does not spoil the others.
  ASSERT_NE(z->matrix("a.npy", merr), nullptr) << merr;

  std::string junk = dir + "/junk.zip";
  std::ofstream(junk) << "this is not a zip archive at all, but long enough to be looked at";
  auto [j, jerr] = cache.load<MatZipLoad>(junk);
  EXPECT_EQ(j, nullptr);
  ASSERT_TRUE(jerr);
  // rfind with position 0 is a prefix test. The rest of the message is left open and only has to
  // be non-empty.
  EXPECT_EQ(jerr->rfind(junk + ": ", 0), 0u) << *jerr;
  EXPECT_GT(jerr->size(), junk.size() + 2);

  // An archive cut in the middle of its one member.
  std::string whole = dir + "/whole.zip", cut = dir + "/cut.zip";
  writeNpzFixture(whole, {{"big.npy", "np.arange(4096, dtype=np.float32)"}});
  std::string bytes = readAll(whole);
  // A zip keeps its central directory at the end, so the first half has lost the list of members.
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
  EXPECT_TRUE(z->memberNames().empty());
}

} // namespace
