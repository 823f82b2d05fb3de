/*
 * Reads HDF5 fixtures through the resource cache and checks dataset opening, error texts, block
 * reads and concurrent reading. The good file is written once for the suite into a shared folder,
 * while each test loads it through a cache of its own. Tests get datasets by key from the loaded
 * file, then read blocks into float buffers shaped by a memory space. Expected values are computed
 * from the element's index, so a wrong offset or a mixed-up dataset shows in the number. Malformed
 * files are added to the same folder under other names.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "data/cached_resources.h"
#include "data/hdf5_file.h"
#include "support/hdf5_fixture.h"

namespace {

class Hdf5FileTest : public ::testing::Test {
protected:
  static std::string dir;
  static void SetUpTestSuite()
  {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/pk_hdf5_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    writeHdf5Fixture(dir + "/data.h5");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir); }
  // gtest builds a new fixture object for each test, so nothing loaded through this cache carries
  // over to the next test; only the static dir is shared.
  CachedResources cache;
  std::shared_ptr<Hdf5Load> file()
  {
    auto [f, e] = cache.load<Hdf5Load>(dir + "/data.h5");
    // The streamed *e is evaluated only when the expectation fails, which is exactly when the
    // optional holds a text.
    EXPECT_FALSE(e) << *e;
    return f;
  }
};
std::string Hdf5FileTest::dir;

TEST_F(Hdf5FileTest, DatasetsOpenWithTheirDimensions)
{
  auto f = file();
  ASSERT_NE(f, nullptr);
  EXPECT_NE(f->image, nullptr); // opened over the cache's bytes
  struct Case {
    // The cases cover a key inside a group, four dimensions, and a dataset with zero rows, which
    // must open without an error.
    char const *key;
    std::vector<uint64_t> dims;
  } cases[] = {{"rows", {100, 3}}, {"grid", {4, 3, 2, 2}}, {"group/inner", {3, 3}}, {"empty", {0, 3}}};
  for (auto const &c : cases) {
    Hdf5DatasetInfo *ds = f->getDataset(c.key);
    EXPECT_EQ(ds->error, "") << c.key;
    EXPECT_EQ(ds->dims, c.dims) << c.key;
    EXPECT_EQ(f->getDataset(c.key), ds); // opened once
  }
}

TEST_F(Hdf5FileTest, MissingDatasetKeepsItsError)
{
  auto f = file();
  Hdf5DatasetInfo *ds = f->getDataset("no such/key");
  EXPECT_EQ(ds->error, "Can't open dataset \"no such/key\"\n hint: try `h5dump -n " + dir + "/data.h5`");
  EXPECT_EQ(ds->datasetId, -1);
  EXPECT_TRUE(ds->dims.empty());
  // Asking again for a key that failed must give the same text, not an empty error from a
  // half-filled entry.
  EXPECT_EQ(f->getDataset("no such/key")->error, ds->error);
}

TEST_F(Hdf5FileTest, NotAnHdf5FileFailsToOpen)
{
  for (std::string contents : {"", "plain text, not HDF5"}) {
    // The length keeps the two names apart: bad0.h5 for the empty file and bad20.h5 for the text.
    std::string p = dir + "/bad" + std::to_string(contents.size()) + ".h5";
    std::ofstream(p) << contents;
    auto [f, e] = cache.load<Hdf5Load>(p);
    EXPECT_EQ(f, nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, p + ": failed to open");
  }
  Hdf5Load bare;
  CachedResource none;
  std::ostringstream errs;
  EXPECT_FALSE(bare.load("nowhere.h5", none, errs));
  EXPECT_EQ(errs.str(), "nowhere.h5: not in memory or on disk");
}

TEST_F(Hdf5FileTest, BlocksReadAsFloatsFromAnyElementType)
{
  auto f = file();
  Hdf5MemSpace row({1, 3});
  for (char const *key : {"rows", "dbl", "ints"}) {
    Hdf5DatasetInfo *ds = f->getDataset(key);
    // Each dataset carries its own last digits. Row 4 starts at element 4 * 3 + 0 = 12, so rows
    // gives 12001, dbl 12006 and ints 12007.
    int k = key[0] == 'r' ? 1 : key[0] == 'd' ? 6 : 7;
    Hdf5BlockReader rd(*ds);
    ASSERT_TRUE(rd.ok());
    uint64_t start[2] = {4, 0}, count[2] = {1, 3};
    float out[3] = {};
    ASSERT_TRUE(rd.read(start, count, row, out)) << key;
    for (int c = 0; c < 3; c++) EXPECT_EQ(out[c], float((4 * 3 + c) * 1000 + k)) << key;
    // A block beyond the extent fails and leaves the buffer alone.
    uint64_t beyond[2] = {ds->dims[0], 0};
    // The fixture values looked at here are positive, so -1 can only survive if the failed read
    // wrote nothing there.
    float keep[3] = {-1, -1, -1};
    EXPECT_FALSE(rd.read(beyond, count, row, keep)) << key;
    EXPECT_EQ(keep[0], -1.0f);
  }
}

TEST_F(Hdf5FileTest, ConcurrentReadersAreSerialised)
{
  auto f = file();
  Hdf5DatasetInfo *rows = f->getDataset("rows");
  Hdf5DatasetInfo *grid = f->getDataset("grid");
  Hdf5MemSpace row({1, 3});
  Hdf5MemSpace block({1, 1, 2, 2});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int it = 0; it < 300; it++) {
        // Each thread alternates between the datasets, and neighbouring threads start on different
        // ones, so reads of both overlap. The readers are made per read; the dataset infos and
        // memory spaces are shared by all eight threads.
        if ((t + it) % 2) {
          Hdf5BlockReader rd(*rows);
          uint64_t i = uint64_t(t * 7 + it) % 100, start[2] = {i, 0}, count[2] = {1, 3};
          float out[3];
          if (!rd.read(start, count, row, out) || out[2] != float((i * 3 + 2) * 1000 + 1)) wrong++;
        }
        else {
          Hdf5BlockReader rd(*grid);
          uint64_t i = uint64_t(it) % 4, j = uint64_t(t) % 3, start[4] = {i, j, 0, 0}, count[4] = {1, 1, 2, 2};
          float out[4];
          // Checks the last float of the 2 by 2 block. For i = 1 and j = 2 its element is (1 * 3 +
          // 2) * 4 + 3 = 23, so 23005 is expected.
          if (!rd.read(start, count, block, out) || out[3] != float(((i * 3 + j) * 4 + 3) * 1000 + 5)) wrong++;
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

// A file whose group's name heap points at an address that is not in the file: the library, asked
// for a dataset of that group, copies from a null pointer. The program reports the file instead.
TEST_F(Hdf5FileTest, ADatasetTheLibraryCrashesOnIsAnErrorNotACrash)
{
  std::string p = dir + "/heap_nowhere.h5";
  // Damages a valid file in place: it finds the heap's signature in the raw bytes and overwrites
  // the eight bytes at offset 24 from it with ones, leaving the rest intact.
  runPython("import sys, numpy as np, h5py\n"
            "f = h5py.File(sys.argv[1], 'w')\n"
            "f.create_dataset('data', data=np.arange(12, dtype=np.float32).reshape(4, 3))\n"
            "f.close()\n"
            "d = bytearray(open(sys.argv[1], 'rb').read())\n"
            "i = d.find(b'HEAP')\n"
            "assert i > 0\n"
            "d[i + 24:i + 32] = b'\\xff' * 8\n"
            "open(sys.argv[1], 'wb').write(d)\n",
            p);
  auto [f, e] = cache.load<Hdf5Load>(p);
  // The load itself must succeed, because the damage is only met when the dataset is asked for.
  ASSERT_NE(f, nullptr) << *e;
  Hdf5DatasetInfo *ds = f->getDataset("data");
  EXPECT_EQ(ds->error, "the HDF5 library failed on dataset data of " + p +
                           ": signal 11 (Segmentation fault); the file is malformed");
  EXPECT_EQ(ds->datasetId, -1);
  EXPECT_TRUE(ds->dims.empty());
  // The good file still reads.
  auto good = file();
  Hdf5DatasetInfo *rows = good->getDataset("rows");
  EXPECT_EQ(rows->error, "");
  EXPECT_EQ(rows->dims, (std::vector<uint64_t>{100, 3}));
}

} // namespace
