/*
 * These tests check a cache that turns the bytes behind a name into a typed object and returns it
 * together with an optional error text. The bytes come from a file or are put in by the caller,
 * and the loader type given to load() builds the object from them. Two small loaders stand in for
 * real ones, and a shared counter shows when TextLoad was really run. Much of the file is about
 * when an object or a failure is kept and when it is made again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <vector>

#include "data/cached_resources.h"
#include "support/fifo_guard.h"

namespace {

// Only TextLoad::load adds to this. It is atomic because loads may come from several threads, and
// SetUp sets it back to zero so that each test counts from there.
std::atomic<int> loaderCalls{0};

// Keeps a copy of the bytes it was built from; fails on contents "fail" (silently) and "loud".
struct TextLoad {
  std::string text;
  bool load(std::string const &name, CachedResource const &e, std::ostream &errs)
  {
    loaderCalls++;
    if (!e.haveBytes) {
      errs << name << ": not in memory or on disk";
      return false;
    }
    text.assign(e.bytes->view());
    // Returns false without writing to errs, which leaves the cache to supply its own failure
    // text.
    if (text == "fail") return false;
    if (text == "loud") {
      errs << name << ": loud failure";
      return false;
    }
    if (text == "throw") throw std::runtime_error("loader threw");
    return true;
  }
};

// A second loader type for the same names: the size of the bytes.
struct SizeLoad {
  uint64_t size = 0;
  bool load(std::string const &, CachedResource const &e, std::ostream &)
  {
    size = e.bytes->size;
    return true;
  }
};

void put(std::string const &path, std::string const &bytes)
{
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

class CachedResourcesTest : public ::testing::Test {
protected:
  CachedResources cache;
  std::string dir;
  void SetUp() override
  {
    char tmpl[] = "/tmp/pk_cache_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    loaderCalls = 0;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(std::string const &n) const { return dir + "/" + n; }
};

TEST_F(CachedResourcesTest, MissingFileStaysFailedAfterItAppears)
{
  std::string p = path("absent.txt");
  auto [obj, err] = cache.load<TextLoad>(p);
  EXPECT_EQ(obj, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, p + ": No such file or directory");
  put(p, "now here");
  auto [obj2, err2] = cache.load<TextLoad>(p);
  EXPECT_EQ(obj2, nullptr);
  // The first failure sticks to the name: the second load returns the same text and does not reach
  // the loader, although the file now exists.
  EXPECT_EQ(err2, err);
  EXPECT_EQ(loaderCalls, 0);
}

// A FIFO or a folder where a file is expected: refused at once, never waited on or read.
TEST_F(CachedResourcesTest, NamesThatAreNotRegularFilesAreRefusedWithoutWaiting)
{
  std::string fifo = path("pipe.bin"), folder = path("folder.bin");
  // Opening a FIFO for reading normally blocks until a writer appears, so the load runs under a
  // guard that reports whether it came back by itself.
  ASSERT_TRUE(makeFifo(fifo));
  std::filesystem::create_directory(folder);
  struct Case {
    std::string name, err;
  } const cases[] = {
      {fifo, fifo + ": not a regular file"},
      {folder, folder + ": Is a directory"},
  };
  for (auto const &c : cases) {
    std::optional<std::string> err;
    std::shared_ptr<TextLoad> obj;
    EXPECT_TRUE(returnsWithoutWaitingOn(fifo, [&] { std::tie(obj, err) = cache.load<TextLoad>(c.name); })) << c.name;
    EXPECT_EQ(obj, nullptr) << c.name;
    EXPECT_EQ(err.value_or(""), c.err);
  }
  EXPECT_EQ(loaderCalls, 0);
}

TEST_F(CachedResourcesTest, UnchangedFileIsBuiltOnceChangedFileIsRebuilt)
{
  std::string p = path("a.txt");
  put(p, "one");
  auto [a, errA] = cache.load<TextLoad>(p);
  auto [b, errB] = cache.load<TextLoad>(p);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(errA);
  EXPECT_FALSE(errB);
  EXPECT_EQ(a, b);
  EXPECT_EQ(loaderCalls, 1);

  // The new text has 14 bytes instead of 3, so the file's status differs even if both writes fall
  // on the same timestamp.
  put(p, "second version");
  auto [c, errC] = cache.load<TextLoad>(p);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, a);
  EXPECT_EQ(c->text, "second version");
  EXPECT_EQ(a->text, "one"); // the old holder keeps a working old object
  EXPECT_EQ(loaderCalls, 2);
}

TEST_F(CachedResourcesTest, RewriteWithSameStatusIsNotNoticed)
{
  std::string p = path("same.txt");
  put(p, "aaaa");
  struct stat st0;
  // Taken before the rewrite so the times can be put back. With 4 bytes both times and the same
  // modification time, the cache sees no change. The kernel still updates the ctime, so the
  // comparison cannot depend on that.
  ASSERT_EQ(stat(p.c_str(), &st0), 0);
  auto [a, e1] = cache.load<TextLoad>(p);
  ASSERT_NE(a, nullptr);
  put(p, "bbbb");
  struct timespec times[2] = {st0.st_atim, st0.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  auto [b, e2] = cache.load<TextLoad>(p);
  EXPECT_EQ(b, a);
  EXPECT_EQ(b->text, "aaaa");
}

TEST_F(CachedResourcesTest, DeletedFileGivesOldObjectAndError)
{
  std::string p = path("gone.txt");
  put(p, "kept");
  auto [a, e1] = cache.load<TextLoad>(p);
  ASSERT_NE(a, nullptr);
  std::filesystem::remove(p);
  auto [b, err] = cache.load<TextLoad>(p);
  // An object and an error can come back together, so a caller that tests only the object for null
  // would miss that the file is gone.
  EXPECT_EQ(b, a);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, p + ": No such file or directory");
}

TEST_F(CachedResourcesTest, LoaderFailuresAndTheirTexts)
{
  // A loader that wrote its own text has it returned as it is. For a silent failure the cache
  // returns the name followed by ": failed to load".
  struct Case {
    char const *contents;
    std::string suffix;
  } cases[] = {{"fail", ": failed to load"}, {"loud", ": loud failure"}};
  for (auto const &c : cases) {
    std::string p = path(c.contents);
    put(p, c.contents);
    auto [obj, err] = cache.load<TextLoad>(p);
    EXPECT_EQ(obj, nullptr);
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, p + c.suffix);
    // Once failed, a load from disk neither reads nor rebuilds, even after the file was mended.
    int calls = loaderCalls;
    put(p, "mended contents");
    auto [obj2, err2] = cache.load<TextLoad>(p);
    EXPECT_EQ(obj2, nullptr);
    EXPECT_EQ(err2, err);
    EXPECT_EQ(loaderCalls, calls);
  }
}

TEST_F(CachedResourcesTest, EmptyFileReachesTheLoader)
{
  std::string p = path("empty");
  put(p, "");
  auto [obj, err] = cache.load<SizeLoad>(p);
  // Zero bytes are still bytes: the loader must be given a Blob of size 0, not be skipped as if
  // the file were missing.
  ASSERT_NE(obj, nullptr);
  EXPECT_FALSE(err);
  EXPECT_EQ(obj->size, 0u);
}

TEST_F(CachedResourcesTest, StuffedBytesNeverTouchTheDisk)
{
  // A name with no file behind it serves the bytes put in.
  std::string p = path("only-in-memory");
  cache.stuffInCache(p, std::make_shared<Blob>("fail", 4));
  auto [o1, e1] = cache.load<TextLoad>(p);
  EXPECT_EQ(o1, nullptr);
  ASSERT_TRUE(e1);
  EXPECT_EQ(*e1, p + ": failed to load");
  // While no object exists, every load calls the loader again, and new bytes may arrive.
  cache.stuffInCache(p, std::make_shared<Blob>("good", 4));
  auto [o2, e2] = cache.load<TextLoad>(p);
  ASSERT_NE(o2, nullptr);
  // The error from the first attempt is returned with this good object, so success has to be
  // judged by the object and not by a missing text.
  EXPECT_EQ(o2->text, "good");
  EXPECT_EQ(e2, e1); // the stored text is never cleared

  // Stuffing a name whose object exists keeps that object; the file on disk no longer counts.
  std::string q = path("on-disk");
  put(q, "disk");
  auto [d1, de1] = cache.load<TextLoad>(q);
  ASSERT_NE(d1, nullptr);
  cache.stuffInCache(q, std::make_shared<Blob>("mem!", 4));
  std::filesystem::remove(q);
  auto [d2, de2] = cache.load<TextLoad>(q);
  EXPECT_EQ(d2, d1);
  EXPECT_FALSE(de2);
  EXPECT_TRUE(cache.entries[q].inMemory);
  EXPECT_FALSE(cache.entries[q].onDisk);
}

TEST_F(CachedResourcesTest, StuffedNameWithoutBytesIsNotInMemory)
{
  std::string p = path("x");
  cache.stuffInCache(p, nullptr);
  // Sets the state by hand. The expected text is the cache's own and lacks the loader's "or on
  // disk", so the load must stop before the loader is called.
  cache.entries[p].haveBytes = false;
  auto [o, e] = cache.load<TextLoad>(p);
  EXPECT_EQ(o, nullptr);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, p + ": not in memory");
}

TEST_F(CachedResourcesTest, TwoLoaderTypesOnOneNameGetTheirOwnObjects)
{
  std::string p = path("both");
  put(p, "twelve bytes");
  auto [t, e1] = cache.load<TextLoad>(p);
  auto [s, e2] = cache.load<SizeLoad>(p);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(t->text, "twelve bytes");
  EXPECT_EQ(s->size, 12u);
  // Building the SizeLoad object in between must not have replaced the TextLoad one: objects are
  // kept by loader type as well as by name.
  auto [t2, e3] = cache.load<TextLoad>(p);
  EXPECT_EQ(t2, t);
}

TEST_F(CachedResourcesTest, LoaderExceptionReleasesTheLock)
{
  std::string p = path("throws");
  put(p, "throw");
  EXPECT_THROW(cache.load<TextLoad>(p), std::runtime_error);
  std::string q = path("fine");
  put(q, "fine");
  // If the exception had left the cache locked, this load of another name would wait forever
  // instead of returning an object.
  auto [o, e] = cache.load<TextLoad>(q);
  EXPECT_NE(o, nullptr);
}

TEST_F(CachedResourcesTest, ConcurrentLoadsBuildOneObject)
{
  std::string p = path("shared");
  put(p, "shared bytes");
  // Has its full size before the threads start, and each thread writes only its own slot, so the
  // results need no lock.
  std::vector<std::shared_ptr<TextLoad>> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); i++) {
    threads.emplace_back([&, i] { got[i] = std::get<0>(cache.load<TextLoad>(p)); });
  }
  for (auto &t : threads) t.join();
  for (auto const &g : got) EXPECT_EQ(g, got[0]);
  // Equal pointers alone would not rule out a second build that was thrown away, so the number of
  // loader calls is checked too.
  EXPECT_EQ(loaderCalls, 1);
}

} // namespace
