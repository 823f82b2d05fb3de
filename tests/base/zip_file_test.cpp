/*
 * Checks that members deflated ahead of time on worker threads land in an archive just as
 * zip_close would have written them, and that the task pool keeps its promises about threads and
 * waiting. Test data goes through zipDeflate, which yields a ZipDeflated with a small archive of
 * its own, and zipAddDeflated copies the member from there into the target. libzip writes an
 * archive only on zip_close, so the tests close it, reopen it read-only and then compare raw
 * streams, methods, checksums and contents.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <zip.h>

#include "base/task_pool.h"
#include "base/zip_file.h"
#include "support/python.h"

namespace {

namespace fs = std::filesystem;

struct ZipFixture : testing::Test {
  // The process id keeps test binaries running side by side out of each other's files. Tests
  // within one process use the same path in turn, and TearDown empties it between them.
  fs::path dir = fs::temp_directory_path() / ("pk_zipfile_" + std::to_string(getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  // Returns malloc memory that the tests hand over to zipDeflate or zipAddBuffer and do not free
  // themselves.
  static void *copyOf(std::string const &s)
  {
    // malloc(0) may return null, so an empty string still asks for one byte.
    void *m = std::malloc(s.size() ? s.size() : 1);
    std::memcpy(m, s.data(), s.size());
    return m;
  }
  // Raw (still compressed) bytes, method and CRC of member i.
  static std::string raw(zip *za, uint64_t i, int32_t *method = nullptr, uint32_t *crc = nullptr)
  {
    zip_stat_t st;
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // a string does not allow.
    EXPECT_EQ(zip_stat_index(za, i, 0, &st), 0);
    if (method) *method = st.comp_method;
    if (crc) *crc = st.crc;
    // With this flag libzip hands out the bytes as they lie in the archive, without inflating
    // them, so the length to read is comp_size and not the original size.
    zip_file_t *f = zip_fopen_index(za, i, ZIP_FL_COMPRESSED);
    EXPECT_TRUE(f);
    std::string out(st.comp_size, '\0');
    EXPECT_EQ(zip_fread(f, out.data(), out.size()), zip_int64_t(out.size()));
    zip_fclose(f);
    return out;
  }
};

// Float-like bytes that deflate only somewhat, as traces do.
std::string floatBytes(int n, float k)
{
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) v[size_t(i)] = std::sin(float(i) * k) * float(i);
  // Each float takes four bytes, so n = 20000 gives 80000 bytes and n = 3 gives 12.
  return std::string(reinterpret_cast<char const *>(v.data()), v.size() * 4);
}

TEST_F(ZipFixture, DeflatedMembersMatchWhatZipCloseWritesAndOpenEverywhere)
{
  // Two members that deflate shrinks and two that it cannot, so that both storage methods occur in
  // each archive.
  std::vector<std::string> data = {floatBytes(20000, 0.01f), "", std::string(100000, 'a'), floatBytes(3, 2.0f)};
  std::string serial = (dir / "serial.zip").string(), copied = (dir / "copied.zip").string();
  int zerr = 0;
  ZipHandle a(zip_open(serial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr));
  ZipHandle b(zip_open(copied.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr));
  ASSERT_TRUE(a && b);
  // Deflated on several threads at once, as the export does.
  std::vector<ZipDeflated> parts(data.size());
  {
    TaskPool pool(3);
    // Each job writes only its own element of parts, which was sized before, so no lock is needed.
    // The index is captured by value because the loop moves on before the job runs.
    for (size_t i = 0; i < data.size(); i++) pool.submit([&, i] { parts[i] = zipDeflate(copyOf(data[i]), data[i].size()); });
    pool.wait();
  }
  for (size_t i = 0; i < data.size(); i++) {
    std::string name = "/run/0/e" + std::to_string(i) + ".npy", err;
    ASSERT_TRUE(parts[i].err.empty()) << parts[i].err;
    ASSERT_TRUE(zipAddBuffer(a.get(), name.c_str(), name, copyOf(data[i]), data[i].size(), err)) << err;
    ASSERT_TRUE(zipAddDeflated(b.get(), name.c_str(), name, parts[i], err)) << err;
  }
  // zip_close frees the archive when it succeeds, so the handle has to give up ownership first or
  // it would release the archive a second time.
  ASSERT_EQ(zip_close(a.release()), 0);
  ASSERT_EQ(zip_close(b.release()), 0);

  ZipHandle ra(zip_open(serial.c_str(), ZIP_RDONLY, &zerr)), rb(zip_open(copied.c_str(), ZIP_RDONLY, &zerr));
  ASSERT_TRUE(ra && rb);
  ASSERT_EQ(zip_get_num_entries(rb.get(), 0), zip_int64_t(data.size()));
  for (size_t i = 0; i < data.size(); i++) {
    int32_t ma = 0, mb = 0;
    uint32_t ca = 0, cb = 0;
    std::string rawA = raw(ra.get(), i, &ma, &ca), rawB = raw(rb.get(), i, &mb, &cb);
    EXPECT_EQ(rawB, rawA) << i << ": the same deflate stream as zip_close makes";
    EXPECT_EQ(mb, ma) << i;
    EXPECT_EQ(cb, ca) << i;
    EXPECT_STREQ(zip_get_name(rb.get(), i, 0), zip_get_name(ra.get(), i, 0));
    std::string back;
    ASSERT_EQ(readZipMember(rb.get(), i, uint64_t(1) << 30, back).fault, ZipReadFault::none);
    EXPECT_EQ(back, data[i]) << i;
  }
  EXPECT_EQ(fs::file_size(copied), fs::file_size(serial));
  // What deflate cannot shrink (the empty and the 12-byte member) is stored, as zip_close does.
  EXPECT_EQ(runPython("import sys, zipfile\n"
                      "for n in sys.argv[1:]:\n"
                      "    z = zipfile.ZipFile(n)\n"
                      "    print(z.testzip(), [i.compress_type for i in z.infolist()])\n",
                      copied + " " + serial),
      "None [8, 0, 8, 0]\nNone [8, 0, 8, 0]\n");
  // A second reader, independent of libzip, has to accept the copied archive too; -t makes it
  // check every member's CRC.
  EXPECT_EQ(std::system(("unzip -tq " + copied + " > /dev/null").c_str()), 0);
}

// A member in an archive of its own, compressed with `method` at `level`.
ZipDeflated memberOf(std::string const &bytes, int32_t method, uint32_t level)
{
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t *store = zip_source_buffer_create(nullptr, 0, 0, &ze);
  // Opening an archive from a source takes over one reference, and closing the archive drops it.
  // The extra one keeps the written bytes alive for the second open below.
  zip_source_keep(store);
  zip *w = zip_open_from_source(store, ZIP_TRUNCATE, &ze);
  EXPECT_TRUE(w);
  // The final 0 tells libzip not to free the buffer, and the buffer is not copied either, so bytes
  // must stay alive until zip_close has read it.
  EXPECT_EQ(zip_file_add(w, "m", zip_source_buffer(w, bytes.data(), bytes.size(), 0), 0), 0);
  EXPECT_EQ(zip_set_file_compression(w, 0, method, level), 0);
  EXPECT_EQ(zip_close(w), 0);
  ZipDeflated part;
  // The reopened archive takes over the reference kept above, so the member lives as long as the
  // part does.
  part.archive.reset(zip_open_from_source(store, ZIP_RDONLY, &ze));
  EXPECT_TRUE(part.archive);
  zip_error_fini(&ze);
  return part;
}

TEST_F(ZipFixture, AddingADeflatedMemberCopiesItsBytesWithoutRecompressing)
{
  // Deflated at level 1, a member would come out of a recompression at libzip's default level with
  // other bytes; stored, it would come out deflated.
  std::string floats = floatBytes(20000, 0.01f), text(5000, 'x');
  struct Case {
    char const *what;
    std::string const &bytes;
    int32_t method;
    uint32_t level;
  } const cases[] = {{"deflated at level 1", floats, ZIP_CM_DEFLATE, 1}, {"stored", text, ZIP_CM_STORE, 0}};
  for (auto const &c : cases) {
    ZipDeflated part = memberOf(c.bytes, c.method, c.level);
    int32_t method = -1;
    uint32_t crc = 0;
    std::string want = raw(part.archive.get(), 0, &method, &crc);
    // Guards the setup: libzip stores a member that deflate cannot shrink, and the row would then
    // not exercise the method it names.
    ASSERT_EQ(method, c.method) << c.what;
    std::string out = (dir / "out.zip").string(), err;
    int zerr = 0;
    ZipHandle za(zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr));
    ASSERT_TRUE(zipAddDeflated(za.get(), "/x.npy", "/x.npy", part, err)) << err;
    ASSERT_EQ(zip_close(za.release()), 0);
    ZipHandle r(zip_open(out.c_str(), ZIP_RDONLY, &zerr));
    int32_t gotMethod = -1;
    uint32_t gotCrc = 0;
    EXPECT_EQ(raw(r.get(), 0, &gotMethod, &gotCrc), want) << c.what;
    EXPECT_EQ(gotMethod, c.method) << c.what;
    EXPECT_EQ(gotCrc, crc) << c.what;
    std::string back;
    ASSERT_EQ(readZipMember(r.get(), 0, uint64_t(1) << 30, back).fault, ZipReadFault::none) << c.what;
    EXPECT_EQ(back, c.bytes) << c.what;
  }
}

TEST_F(ZipFixture, DeflatedMembersAreRefusedAsBuffersAre)
{
  std::string out = (dir / "out.zip").string(), err;
  int zerr = 0;
  ZipHandle za(zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr));
  ZipDeflated one = zipDeflate(copyOf("abc"), 3), two = zipDeflate(copyOf("def"), 3);
  ASSERT_TRUE(zipAddDeflated(za.get(), "/a.npy", "/a.npy", one, err)) << err;
  // A second member under the same name is refused and not replaced.
  EXPECT_FALSE(zipAddDeflated(za.get(), "/a.npy", "/a.npy", two, err));
  EXPECT_EQ(err.rfind("Failed to add /a.npy to zip: ", 0), 0u) << err;

  std::string longName = "/" + std::string(70000, 'n') + ".npy";
  EXPECT_FALSE(zipAddDeflated(za.get(), longName.c_str(), longName, two, err));
  // The name is 1 + 70000 + 4 = 70005 bytes long, while the zip format keeps the length in 16
  // bits, hence 65535. Searching backwards from position 0 makes rfind a test of the beginning
  // only, and the failure output is cut to 80 characters.
  EXPECT_EQ(err.rfind("Zip entry name too long (70005 bytes, at most 65535): /nnn", 0), 0u) << err.substr(0, 80);

  // A failed compression travels in err, so an error from a worker comes out when its member is
  // added, together with the member's name.
  ZipDeflated failed;
  failed.err = "out of memory";
  EXPECT_FALSE(zipAddDeflated(za.get(), "/b.npy", "/b.npy", failed, err));
  EXPECT_EQ(err, "Failed to add /b.npy to zip: out of memory");
  // The three refused members left no entry behind; only the first one is there.
  EXPECT_EQ(zip_get_num_entries(za.get(), 0), 1);
}

TEST(TaskPoolTest, RunsEveryJobOnItsWorkersAndWaitsForThem)
{
  EXPECT_GE(usableProcessors(), 1u);
  std::vector<int> hits(500, 0);
  std::mutex m;
  std::set<std::thread::id> threads;
  {
    TaskPool pool(4);
    EXPECT_EQ(pool.size(), 4u);
    // Workers start with the work: one job finds none idle and starts one.
    EXPECT_EQ(pool.started(), 0u);
    pool.submit([] {});
    pool.wait();
    EXPECT_EQ(pool.started(), 1u);
    for (int round = 0; round < 2; round++) {
      for (size_t i = 0; i < hits.size(); i++)
        pool.submit([&, i] {
          // Each job of a round has its own element, so the increment needs no lock, and wait
          // orders these writes before the check that follows. The set of thread ids is shared by
          // all jobs and does need the mutex.
          hits[i]++;
          std::lock_guard lk(m);
          threads.insert(std::this_thread::get_id());
        });
      pool.wait();
      for (size_t i = 0; i < hits.size(); i++) ASSERT_EQ(hits[i], round + 1) << i;
    }
    EXPECT_LE(pool.started(), 4u);
    // Jobs still queued when the pool goes are run before it returns.
    for (size_t i = 0; i < hits.size(); i++) pool.submit([&, i] { hits[i]++; });
  }
  // Two rounds and the batch that was still queued when the pool's scope closed make three.
  for (int h : hits) EXPECT_EQ(h, 3);
  // The submitting thread ran none of the recorded jobs, not even while it was waiting.
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

} // namespace
