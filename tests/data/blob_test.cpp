/*
 * These tests pin down a store that appends byte blobs to chunk files and finds them again through
 * small refs naming a chunk, an offset, a size and an origin host. They cover the owning buffer
 * first, then the ref's ordering and text forms, then the store itself: append, read through the
 * cache, rewrite, rotation, eviction, damaged files and threads. Chunk file names are relative, so
 * the store works in the current directory. The cache and the open files are shared by the whole
 * process, so the store tests clear them and change directory around each run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "data/blob.h"
#include "data/sqlite_cli.h"

namespace {

std::string printed(BlobRef const &ref)
{
  std::ostringstream s;
  s << ref;
  return s.str();
}

// Copies at most as many host bytes as the field holds, 16, and adds no terminating zero. A longer
// host is cut, and one of 16 bytes fills the field completely.
BlobRef mkRef(uint64_t chunkId, uint32_t offset, uint32_t size, std::string const &host = "")
{
  BlobRef ret;
  ret.chunkId = chunkId;
  ret.offset = offset;
  ret.size = size;
  memcpy(ret.originHost, host.data(), std::min(host.size(), sizeof ret.originHost));
  return ret;
}

// Replaces the whole file. The stream is flushed and closed on return, so the caller can stat or
// open the path straight away.
void putFileBytes(std::string const &path, std::string const &bytes)
{
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// Reads through loadBlob into a new Blob and turns failure into a text, so a failed load shows up
// in the comparison as a plain mismatch.
std::string loaded(BlobRef const &ref)
{
  Blob b;
  if (!loadBlob(ref, b)) return "<failed>";
  return std::string(b.view());
}

// Each test runs in a fresh working directory with an empty cache and no open chunk files.
class BlobStoreTest : public ::testing::Test {
protected:
  std::string oldCwd, dir;

  void SetUp() override
  {
    // Files left open by earlier code belong to another directory, yet their relative names would
    // match here, so they go before the directory changes.
    clearBlobCache();
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    oldCwd = buf;
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/pk_blob_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }

  void TearDown() override
  {
    clearBlobCache();
    // Leaves the directory before removing it, so the process and the tests that follow are not
    // left in a deleted working directory.
    EXPECT_EQ(chdir(oldCwd.c_str()), 0);
    std::filesystem::remove_all(dir);
  }
};

TEST(Blob, OwnsAlignedStorage)
{
  // Read before the inner scope opens and compared after it closes, when all Blobs made inside
  // have been destroyed, so the two counts must agree.
  int64_t liveBefore = AllocTrackingMixin<Blob>::tracker().live.load();
  {
    Blob empty;
    EXPECT_EQ(empty.size, 0u);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(Blob(0).data, nullptr);
    // The sizes sit on both sides of the 16-byte alignment step, and 4097 goes one past a multiple
    // of 4096.
    for (uint64_t n : {1, 15, 16, 17, 1000, 4097}) {
      Blob b(n);
      EXPECT_EQ(b.size, n);
      ASSERT_NE(b.data, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data) % 16, 0u) << n;
      b.zero();
      EXPECT_EQ(std::count(b.data, b.data + n, 0), int64_t(n));
    }

    char src[] = "payload";
    Blob a(src, 7);
    // Changing the source after construction shows that the Blob took a copy and does not point at
    // src.
    src[0] = 'X';
    EXPECT_EQ(a.view(), "payload");

    Blob c(a);
    EXPECT_NE(c.data, a.data);
    c.data[0] = 'P';
    EXPECT_EQ(a.view(), "payload");
    EXPECT_EQ(c.view(), "Payload");

    // self is c under another name. An assignment that released the target's storage before
    // reading the source would lose the bytes, both when copying and when moving.
    Blob &self = c;
    c = self;
    EXPECT_EQ(c.view(), "Payload");
    c = std::move(self);
    EXPECT_EQ(c.view(), "Payload");

    Blob d(std::move(c));
    EXPECT_EQ(c.size, 0u);
    EXPECT_EQ(c.data, nullptr);
    EXPECT_EQ(d.view(), "Payload");

    // Here the target already owns storage, so both assignments must give that up; the live count
    // at the end of the test covers this.
    Blob e("xy", 2);
    e = a;
    EXPECT_EQ(e.view(), "payload");
    EXPECT_NE(e.data, a.data);
    e = std::move(d);
    EXPECT_EQ(e.view(), "Payload");
    EXPECT_EQ(d.size, 0u);
    EXPECT_EQ(d.data, nullptr);

    uint8_t *p = e.alloc(33);
    EXPECT_EQ(p, e.data);
    EXPECT_EQ(e.size, 33u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);

    // After the swap a holds the 33 allocated bytes. Nothing has written to them, so only the size
    // is compared.
    e.swap(a);
    EXPECT_EQ(e.view(), "payload");
    EXPECT_EQ(a.size, 33u);
    a.clear();
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(a.data, nullptr);
    // a now has null data and size 0, and zero() must accept that state.
    a.zero();
  }
  EXPECT_EQ(AllocTrackingMixin<Blob>::tracker().live.load(), liveBefore);
}

TEST(BlobRefTest, OrderingEqualityAndHash)
{
  // The first differing field decides, in the order chunk id, offset, size, host. The numbers
  // compare unsigned: 0x8000000000000000 ranks above 1 although it would be negative as a signed
  // value, and the larger offset and size in the second ref do not matter.
  struct Case {
    BlobRef a, b;
    int want; // sign of a <=> b
  } cases[] = {
      {mkRef(1, 0, 0), mkRef(2, 0, 0), -1},
      {mkRef(0x8000000000000000ull, 0, 0), mkRef(1, 9, 9), 1},
      {mkRef(1, 0xffffffffu, 0), mkRef(1, 1, 5), 1},
      {mkRef(1, 8, 0x80000000u), mkRef(1, 8, 1), 1},
      {mkRef(1, 8, 4, "a"), mkRef(1, 8, 4, "b"), -1},
      {mkRef(1, 8, 4, ""), mkRef(1, 8, 4, "a"), -1},
      {mkRef(1, 8, 4, "\x80"), mkRef(1, 8, 4, "a"), -1}, // host bytes compare signed
      {mkRef(1, 8, 4, "ab"), mkRef(1, 8, 4, "ab"), 0},
  };
  for (auto &c : cases) {
    auto ord = c.a <=> c.b;
    int got = ord < 0 ? -1 : ord > 0 ? 1 : 0;
    EXPECT_EQ(got, c.want) << printed(c.a) << " vs " << printed(c.b);
    EXPECT_EQ(c.a == c.b, c.want == 0) << printed(c.a) << " vs " << printed(c.b);
  }

  // The hash leaves the host out, so these two refs collide on purpose. Equality includes the
  // host, which is why the map still keeps two entries.
  BlobRef hostA = mkRef(7, 16, 4, "alpha"), hostB = mkRef(7, 16, 4, "beta");
  EXPECT_EQ(BlobRefHash()(hostA), BlobRefHash()(hostB));
  std::unordered_map<BlobRef, int> m;
  m[hostA] = 1;
  m[hostB] = 2;
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m[hostA], 1);

  EXPECT_TRUE(BlobRef{}.isNull());
  // A host alone is enough to make a ref non-null, even with id, offset and size all 0.
  EXPECT_FALSE(mkRef(0, 0, 0, "h").isNull());
}

TEST(BlobRefTest, TextForms)
{
  // The id prints in hex, padded with spaces to 16 columns, while offset and size are decimal. In
  // the next case the leading zero of the id therefore appears as a space. Quotes and newlines in
  // the host are escaped.
  EXPECT_EQ(printed(mkRef(1, 8, 16, "ab")), "BlobRef(               1, 8, 16, \"ab\")");
  EXPECT_EQ(printed(mkRef(0x0123456789abcdefull, 0, 0, "")), "BlobRef( 123456789abcdef, 0, 0, \"\")");
  EXPECT_EQ(printed(mkRef(0xffffffffffffffffull, 4294967295u, 1, "a\"b\n")),
            "BlobRef(ffffffffffffffff, 4294967295, 1, \"a\\\"b\\n\")");
  // A host that fills all 16 bytes is printed without running past the field.
  EXPECT_EQ(mkRef(1, 0, 0, "0123456789abcdefXYZ").getOriginHost(), "0123456789abcdef");

  // File names pad the id with zeros, unlike the printed ref, so the name always has 16 hex
  // digits.
  EXPECT_EQ(blobFilename(0x1234), "blobs/zblob.0000000000001234.data");
  EXPECT_EQ(mkRef(0x65f0a1b2c3d40000ull, 0, 0).getFilename(), "blobs/zblob.65f0a1b2c3d40000.data");
  EXPECT_EQ(fmtChunkId(0xdeadbeef), "00000000deadbeef");

  for (uint64_t id : {0ull, 1ull, 0x65f0a1b2c3d40000ull, 0xffffffffffffffffull}) {
    EXPECT_EQ(parseChunkId(fmtChunkId(id)), id);
  }
  EXPECT_EQ(parseChunkId("ABCdef"), 0xabcdefu);
  // Parsing must take the whole string and nothing but hex digits. std::stoull in base 16 would
  // accept a leading blank, a minus sign or a 0x prefix, so its result alone is not enough of a
  // check.
  for (char const *bad : {"", "xyz", "12 ", " 12", "-1", "0x12", "12.data"}) {
    EXPECT_THROW(parseChunkId(bad), std::invalid_argument) << bad;
  }
  EXPECT_THROW(parseChunkId("1ffffffffffffffff"), std::out_of_range);
}

TEST_F(BlobStoreTest, AppendAndReadBack)
{
  uint64_t id = 0x5eed000100000000ull;
  BlobRef r1 = mkBlob(id, "hello", 5);
  BlobRef r2 = mkBlob(id, Blob("abc", 3));
  EXPECT_EQ(r1.chunkId, id);
  EXPECT_EQ(r1.offset, 0u);
  EXPECT_EQ(r1.size, 5u);
  EXPECT_EQ(r2.chunkId, id);
  EXPECT_EQ(r2.offset, 8u);
  EXPECT_EQ(r2.size, 3u);
  // BlobOpen::no looks up a file that is already open. The size counts reserved room, not bytes
  // written: 5 rounds up to 8 and 3 rounds up to 8, which makes 16.
  EXPECT_EQ(getBlobInfo(id, BlobOpen::no).info->size.load(), 16u);

  std::string raw = fileBytes(blobFilename(id));
  // The padding after the last blob is reserved but not written, so the file ends at 8 + 3 = 11.
  // Bytes 5 to 7 are a gap and are not compared.
  ASSERT_EQ(raw.size(), 11u);
  EXPECT_EQ(raw.substr(0, 5), "hello");
  EXPECT_EQ(raw.substr(8, 3), "abc");
  EXPECT_EQ(loaded(r1), "hello");
  EXPECT_EQ(loaded(r2), "abc");

  // The origin host is the first label of this machine's name.
  char name[256] = {};
  // gethostname may leave a cut name without a terminator. Passing one byte less than the array
  // keeps the final zero that strcspn relies on.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  std::string label(name, strcspn(name, "."));
  // A label longer than 15 bytes gives an empty host, not a shortened one that could match another
  // machine.
  EXPECT_EQ(r1.getOriginHost(), label.size() <= 15 ? label : std::string());
  EXPECT_EQ(r1.getOriginHost(), r2.getOriginHost());

  // Reopened, the chunk's file ends mid-way (11 bytes): the next append still starts aligned.
  clearBlobCache();
  EXPECT_EQ(blobFilesOpenCount(), 0);
  BlobRef r3 = mkBlob(id, "z", 1);
  EXPECT_EQ(r3.offset, 16u);
  EXPECT_EQ(loaded(r1), "hello");
  EXPECT_EQ(loaded(r3), "z");

  // An empty append names an empty blob.
  BlobRef r4 = mkBlob(id, nullptr, 0);
  EXPECT_EQ(r4.chunkId, id);
  EXPECT_EQ(r4.size, 0u);
}

TEST_F(BlobStoreTest, FilesAreCreatedUnderTheUmask)
{
  // The expected modes are 0666 for files and 0777 for the folder with the mask bits removed:
  // under 027 that gives 0640 and 0750.
  struct Case {
    mode_t mask, file, folder;
  } cases[] = {{0, 0666, 0777}, {022, 0644, 0755}, {027, 0640, 0750}};
  uint64_t id = 0x5eed000200000000ull;
  for (auto &c : cases) {
    // Both steps are needed in each round: an existing folder keeps the mode it was made with, and
    // a file still open from the round before would be written to without being created again.
    std::filesystem::remove_all("blobs");
    clearBlobCache();
    mode_t old = umask(c.mask);
    BlobRef r = mkBlob(id, "x", 1);
    bool saved = saveBlobFile(id + 1, Blob("y", 1));
    // The umask belongs to the whole process. It is put back before the first ASSERT, because a
    // failing ASSERT returns from the test at once.
    umask(old);
    ASSERT_FALSE(r.isNull());
    ASSERT_TRUE(saved);
    struct stat sb;
    ASSERT_EQ(stat("blobs", &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, c.folder) << "umask " << c.mask;
    ASSERT_EQ(stat(blobFilename(id).c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, c.file) << "umask " << c.mask;
    ASSERT_EQ(stat(blobFilename(id + 1).c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, c.file) << "umask " << c.mask;
  }
}

TEST_F(BlobStoreTest, CacheReadsOnceAndHoldsStashedBytes)
{
  uint64_t id = 0x5eed000300000000ull;
  BlobRef r = mkBlob(id, "first", 5);
  Blob const *b1 = getBlob(r);
  ASSERT_NE(b1, nullptr);
  EXPECT_EQ(b1->view(), "first");

  // Changed on disk behind the store's back: a cached ref is not read again.
  int fd = open(blobFilename(id).c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "FIRST", 5, 0), 5);
  close(fd);
  EXPECT_EQ(getBlob(r), b1);
  EXPECT_EQ(b1->view(), "first");

  // With the cached entry gone, the next getBlob has to read the file and finds the bytes that
  // pwrite put there.
  clearBlobCache();
  Blob const *b2 = getBlob(r);
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(b2->view(), "FIRST");

  // A stash replaces the cached bytes in place.
  stashBlob(r, Blob("other", 5));
  // The Blob keeps its address, so a caller still holding an earlier pointer sees the new bytes
  // through it.
  EXPECT_EQ(getBlob(r), b2);
  EXPECT_EQ(b2->view(), "other");

  // Stashed bytes of a chunk that is not on disk come back without touching the disk.
  uint64_t absent = 0x5eed000400000000ull;
  // The two refs differ only in their host and so share a hash. The cache must tell them apart by
  // equality, or the second stash would overwrite the first.
  BlobRef ra = mkRef(absent, 0, 4, "alpha"), rb = mkRef(absent, 0, 4, "beta");
  Blob moved("data", 4);
  stashBlob(ra, std::move(moved));
  EXPECT_EQ(moved.size, 0u);
  EXPECT_EQ(moved.data, nullptr);
  // Passing a named Blob copies it and leaves the caller's bytes alone, whereas the moved one
  // above ends up empty.
  Blob kept("DATA", 4);
  stashBlob(rb, kept);
  EXPECT_EQ(kept.view(), "DATA");
  ASSERT_NE(getBlob(ra), nullptr);
  ASSERT_NE(getBlob(rb), nullptr);
  EXPECT_EQ(getBlob(ra)->view(), "data");
  EXPECT_EQ(getBlob(rb)->view(), "DATA");
  EXPECT_FALSE(std::filesystem::exists(blobFilename(absent)));
}

TEST_F(BlobStoreTest, RewriteInPlace)
{
  uint64_t id = 0x5eed000500000000ull;
  // The three blobs start at 0, 8 and 16, and the file ends at 20. Rewriting one must leave its
  // neighbours untouched.
  BlobRef r1 = mkBlob(id, "aaaa", 4), r2 = mkBlob(id, "bbbb", 4), r3 = mkBlob(id, "cccc", 4);
  saveBlob(r2, "BBBB", 4);
  EXPECT_EQ(loaded(r1), "aaaa");
  EXPECT_EQ(loaded(r2), "BBBB");
  EXPECT_EQ(loaded(r3), "cccc");
  saveBlob(r3, Blob("CCCC", 4));
  EXPECT_EQ(loaded(r3), "CCCC");
  std::string before = fileBytes(blobFilename(id));

  // Each of these writes must be refused with a message and change nothing. The ref at 16 with
  // size 8 would end at 24: that is inside the reserved room but past the file's end at 20. The
  // last ref names a chunk that does not exist, and a rewrite must not create it.
  struct Case {
    BlobRef ref;
    std::string bytes, message;
  } cases[] = {
      {r2, "xx", "saveBlob: mismatch dataSize=2 partSize=4"},
      {mkRef(id, 4096, 4), "zzzz", "lies past the end of its chunk"},
      {mkRef(id, 16, 8), "zzzzzzzz", "lies past the end of its chunk"},
      {mkRef(0x5eed000600000000ull, 0, 4), "zzzz", "saveBlob: write chunk: " + blobFilename(0x5eed000600000000ull)},
  };
  for (auto &c : cases) {
    testing::internal::CaptureStderr();
    saveBlob(c.ref, c.bytes.data(), c.bytes.size());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << printed(c.ref) << ": " << err;
    EXPECT_EQ(fileBytes(blobFilename(id)), before) << printed(c.ref);
  }
  EXPECT_FALSE(std::filesystem::exists(blobFilename(0x5eed000600000000ull)));
}

TEST_F(BlobStoreTest, ChunkRotation)
{
  uint64_t zero = 0;
  // The clock is read on both sides of the call, so the seconds in the id's upper 32 bits can be
  // checked as a range even when the second changes in between.
  uint64_t t0 = uint64_t(time(nullptr));
  rotateBlobChunkId(zero);
  uint64_t t1 = uint64_t(time(nullptr));
  EXPECT_NE(zero, 0u);
  EXPECT_EQ(zero & 0xffff, 0u);
  EXPECT_GE(zero >> 32, t0);
  EXPECT_LE(zero >> 32, t1);

  // Ids made within one second share the time bits; the low 16 bits are free for rotation.
  uint64_t a = 0, b = 0;
  for (int tries = 0; tries < 10; tries++) {
    time_t before = time(nullptr);
    a = mkBlobChunkId();
    b = mkBlobChunkId();
    // Both ids are known to come from one second only if the clock still reads the same
    // afterwards. Otherwise the pair is made again, up to ten times.
    if (time(nullptr) == before) break;
  }
  EXPECT_EQ(a >> 32, b >> 32);
  EXPECT_EQ(a & 0xffff, 0u);
  EXPECT_EQ(b & 0xffff, 0u);

  // Appends that bring the chunk to the limit move the writer on.
  uint64_t id = 0x5eed000700000000ull;
  // This append stops 8 bytes short of 0x900000, so the chunk is kept. The single byte that
  // follows reserves 8 more, reaches the limit exactly, and the next rotation moves on to id + 1.
  std::vector<char> big(0x900000 - 8, 'q');
  ASSERT_FALSE(mkBlob(id, big.data(), big.size()).isNull());
  uint64_t cur = id;
  rotateBlobChunkId(cur);
  EXPECT_EQ(cur, id);
  ASSERT_FALSE(mkBlob(id, "1", 1).isNull());
  rotateBlobChunkId(cur);
  EXPECT_EQ(cur, id + 1);

  // Chunks opened with a given file size; a size that is not 8-aligned counts as the next multiple.
  struct Case {
    off_t fileSize;
    // open tells whether the store opens the file before the rotation. The last file is twice the
    // limit but stays unopened, so its id is kept: rotation goes by the open files and does not
    // look at the disk.
    bool open, rotates;
  } cases[] = {
      {0x900000 - 8, true, false},
      {0x900000 - 7, true, true},
      {0x900000, true, true},
      {0x900000 * 2, false, false},
  };
  uint64_t base = 0x5eed000800000000ull;
  for (auto &c : cases) {
    // Steps of 0x10000 leave the low 16 bits at zero, so the base + 1 of one case cannot be the
    // chunk of another.
    base += 0x10000;
    // This plain open makes the file but not its folder, which exists already from the appends
    // above.
    int fd = open(blobFilename(base).c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, c.fileSize), 0);
    close(fd);
    if (c.open) {
      ASSERT_TRUE(getBlobInfo(base, BlobOpen::existing));
    }
    uint64_t x = base;
    rotateBlobChunkId(x);
    EXPECT_EQ(x, c.rotates ? base + 1 : base) << "file size " << c.fileSize;
  }
  // base is still the unopened chunk of the last case, and rotating must not have opened it as a
  // side effect.
  EXPECT_FALSE(getBlobInfo(base, BlobOpen::no));
}

TEST_F(BlobStoreTest, EvictsLeastRecentlyUsedChunkFiles)
{
  uint64_t base = 0x5eed000900000000ull;
  BlobRef first = mkBlob(base, "oldest", 6);
  ASSERT_FALSE(first.isNull());
  // Held across the eviction: its descriptor must stay usable.
  BlobFileUse held = getBlobInfo(base, BlobOpen::no);
  ASSERT_TRUE(held);
  // Together with the first chunk this makes 100 open files. One more is still accepted, and only
  // the one after that, the 102nd, sets off the eviction.
  for (uint64_t i = 1; i < 100; i++) ASSERT_TRUE(getBlobInfo(base + i, BlobOpen::create));
  EXPECT_EQ(blobFilesOpenCount(), 100);
  ASSERT_TRUE(getBlobInfo(base + 100, BlobOpen::create));
  EXPECT_EQ(blobFilesOpenCount(), 101);
  ASSERT_TRUE(getBlobInfo(base + 101, BlobOpen::create));
  // Eviction goes well below the limit in one go, down to 19 kept files plus the new one, so the
  // next few opens do not evict again.
  EXPECT_EQ(blobFilesOpenCount(), 20);

  char buf[6];
  EXPECT_EQ(pread(held.fd(), buf, 6, 0), 6);
  EXPECT_EQ(std::string(buf, 6), "oldest");

  // The 19 most recent stay open, with the new one.
  std::vector<uint64_t> openOnes;
  for (uint64_t i = 0; i <= 101; i++) {
    // BlobOpen::no does not open anything, so asking about an evicted chunk leaves it closed and
    // the result stays true while the loop runs.
    if (getBlobInfo(base + i, BlobOpen::no)) openOnes.push_back(i);
  }
  std::vector<uint64_t> want;
  for (uint64_t i = 82; i <= 101; i++) want.push_back(i);
  EXPECT_EQ(openOnes, want);

  // Reopened while a writer still holds room it reserved but has not written: the room stays reserved.
  held.info->size.fetch_add(64);
  EXPECT_EQ(loaded(first), "oldest");
  // The 6 bytes take 8 and the reservation 64, hence 72. An offset taken from the 6-byte file
  // would be 8, inside the room the holder still means to write.
  EXPECT_EQ(mkBlob(base, "next", 4).offset, 72u);

  // Reopened without holders, the append offset comes from the file.
  held = BlobFileUse{};
  clearBlobCache();
  // The blob written at 72 ends the file at 76, which rounds up to 80. This needs held to be
  // released first, as a live holder keeps the old size in use.
  EXPECT_EQ(mkBlob(base, "last", 4).offset, 80u);
}

TEST_F(BlobStoreTest, DamagedOrMissingChunkGivesClearError)
{
  uint64_t id = 0x5eed000a00000000ull;
  BlobRef r1 = mkBlob(id, "hello", 5), r2 = mkBlob(id, "world!!!", 8);
  ASSERT_EQ(r2.offset, 8u);
  std::string whole = fileBytes(blobFilename(id));
  // Cuts the file in the middle of the second blob, which starts at 8, so 4 of its 8 bytes are
  // left.
  ASSERT_EQ(truncate(blobFilename(id).c_str(), 12), 0);

  // The second round shows that a failed read is not remembered: it must try the file again and
  // report again.
  for (int round = 0; round < 2; round++) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(getBlob(r2), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Partial load from " + printed(r2) + ": 4/8"), std::string::npos) << err;
  }
  // Retried once the file is whole again.
  putFileBytes(blobFilename(id), whole);
  ASSERT_NE(getBlob(r2), nullptr);
  EXPECT_EQ(getBlob(r2)->view(), "world!!!");

  uint64_t missing = 0x5eed000b00000000ull;
  // The file is 16 bytes long again, so a ref at 14 can get 2 of its 5 bytes. For the third ref,
  // offset plus size exceeds 32 bits and would wrap to 0x0fffffe0 if added in that width. A size
  // of 0x10000000 is refused as silly, while the third ref's size stays just below it.
  struct Case {
    BlobRef ref;
    std::string message; // empty: fails without a message
  } cases[] = {
      // A chunk not on this machine yet, and refs starting past the end: nothing to read, no message.
      {mkRef(missing, 0, 5), ""},
      {mkRef(id, 1000, 5), ""},
      {mkRef(id, 0xfffffff0u, 0x0ffffff0u), ""},
      {mkRef(id, 14, 5), "Partial load from " + printed(mkRef(id, 14, 5)) + ": 2/5"},
      {mkRef(id, 0, 0x10000000u), "loadBlob: Silly " + printed(mkRef(id, 0, 0x10000000u))},
      {mkRef(id, 0, 0), ""},
  };
  for (auto &c : cases) {
    testing::internal::CaptureStderr();
    Blob b;
    bool ok = loadBlob(c.ref, b);
    // getBlob must fail for the same refs as loadBlob, and where no message is expected neither of
    // them may print one.
    Blob const *cached = getBlob(c.ref);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok) << printed(c.ref);
    EXPECT_EQ(cached, nullptr) << printed(c.ref);
    if (c.message.empty()) {
      EXPECT_EQ(err, "") << printed(c.ref);
    }
    else {
      EXPECT_NE(err.find(c.message), std::string::npos) << printed(c.ref) << ": " << err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(blobFilename(missing)));

  // Reading in a folder without "blobs" creates nothing.
  ASSERT_EQ(chdir(".."), 0);
  char tmpl[] = "/tmp/pk_blob_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  ASSERT_EQ(chdir(tmpl), 0);
  // Without this the chunk opened in the old folder, or r1's cached bytes, could answer for the
  // new one.
  clearBlobCache();
  testing::internal::CaptureStderr();
  Blob b;
  EXPECT_EQ(getBlob(r1), nullptr);
  EXPECT_FALSE(loadBlobFile(id, b));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  EXPECT_FALSE(std::filesystem::exists("blobs"));
  // Returns to the test's own directory, so that the extra one is not the current directory when
  // it is removed.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  std::filesystem::remove_all(tmpl);
}

TEST_F(BlobStoreTest, WholeChunkFiles)
{
  uint64_t id = 0x5eed000c00000000ull;
  // 3001 is not a multiple of 8: a whole-file save must keep the exact length and add no padding.
  Blob big(3001);
  for (uint64_t i = 0; i < big.size; i++) big.data[i] = uint8_t(i * 7 + 3);
  ASSERT_TRUE(saveBlobFile(id, big));
  EXPECT_EQ(fileBytes(blobFilename(id)), std::string(big.view()));
  Blob back;
  ASSERT_TRUE(loadBlobFile(id, back));
  EXPECT_EQ(back.view(), big.view());

  // A shorter replacement leaves exactly its bytes, and no temporary files.
  ASSERT_TRUE(saveBlobFile(id, Blob("short", 5)));
  ASSERT_TRUE(loadBlobFile(id, back));
  EXPECT_EQ(back.view(), "short");
  int entries = 0;
  for (auto &e : std::filesystem::directory_iterator("blobs")) {
    EXPECT_EQ(e.path().filename().string(), "zblob." + fmtChunkId(id) + ".data");
    entries++;
  }
  EXPECT_EQ(entries, 1);

  // Replacing a chunk the store holds open: reads and appends see the new file.
  uint64_t id2 = id + 0x10000;
  BlobRef old = mkBlob(id2, "abcd", 4);
  EXPECT_EQ(loaded(old), "abcd");
  ASSERT_TRUE(saveBlobFile(id2, Blob("wxyz1234", 8)));
  // old still names bytes 0 to 3 of the chunk, and those now come from the replacement file.
  EXPECT_EQ(loaded(old), "wxyz");
  EXPECT_EQ(mkBlob(id2, "tail", 4).offset, 8u);

  // An empty chunk file reads as nothing.
  ASSERT_TRUE(saveBlobFile(id + 0x20000, Blob()));
  // Saving an empty Blob succeeds, but loading it reports false, so false does not prove that the
  // file is missing.
  EXPECT_FALSE(loadBlobFile(id + 0x20000, back));

  // With a plain file where the folder should be, every write fails with the reason.
  std::filesystem::remove_all("blobs");
  putFileBytes("blobs", "not a folder");
  clearBlobCache();
  testing::internal::CaptureStderr();
  bool saved = saveBlobFile(id, big);
  BlobRef r = mkBlob(id, "x", 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(saved);
  EXPECT_TRUE(r.isNull());
  EXPECT_NE(err.find(blobFilename(id) + ": Not a directory"), std::string::npos) << err;
  EXPECT_EQ(fileBytes("blobs"), "not a folder");
}

TEST_F(BlobStoreTest, ConcurrentAppendsAndReads)
{
  constexpr int nThreads = 8, perThread = 300;
  uint64_t id = 0x5eed000d00000000ull;
  // The number at the end is unique for each pair, since i stays below 1000, so bytes from the
  // wrong blob cannot pass as the right ones. The letters in front vary the length from 1 to 61.
  auto content = [](int t, int i) {
    return std::string(size_t(1 + (t * 31 + i) % 61), char('A' + (t * 7 + i) % 26)) + std::to_string(t * 1000 + i);
  };

  // Sized before the threads start. Each thread appends only to its own inner vector, so no lock
  // is needed here.
  std::vector<std::vector<BlobRef>> refs(nThreads);
  std::atomic<int> go{0};
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; t++) {
      threads.emplace_back([&, t] {
        // Each thread counts itself in and waits for the rest, so the appends overlap instead of
        // running one thread after another.
        go++;
        while (go.load() < nThreads) std::this_thread::yield();
        for (int i = 0; i < perThread; i++) {
          std::string s = content(t, i);
          // All threads write to the same three chunks, so they compete for room in each file.
          refs[t].push_back(mkBlob(id + uint64_t(i % 3) * 0x10000, s.data(), s.size()));
        }
      });
    }
    for (auto &th : threads) th.join();
  }

  // Reserved ranges never overlap and start 8-aligned.
  std::vector<BlobRef> all;
  for (auto &v : refs) all.insert(all.end(), v.begin(), v.end());
  // Refs sort by chunk and then offset, so an overlap within a chunk must show between neighbours
  // and one pass finds it.
  std::sort(all.begin(), all.end());
  for (size_t k = 0; k < all.size(); k++) {
    ASSERT_FALSE(all[k].isNull());
    EXPECT_EQ(all[k].offset % 8, 0u);
    if (k && all[k].chunkId == all[k - 1].chunkId) {
      EXPECT_GE(all[k].offset, all[k - 1].offset + all[k - 1].size);
    }
  }

  std::atomic<int> wrong{0}, missing{0}, ready{0};
  {
    std::vector<std::thread> threads;
    for (int r = 0; r < nThreads; r++) {
      threads.emplace_back([&, r] {
        ready++;
        while (ready.load() < nThreads) std::this_thread::yield();
        for (int pass = 0; pass < 2; pass++) {
          for (int k = 0; k < nThreads * perThread; k++) {
            // Each reader visits all pairs of t and i once per pass, but starts at a different
            // place, so first loads of a blob mix with cache hits from other threads.
            int t = (k + r * 37) % nThreads, i = (k / nThreads + r * 11) % perThread;
            // The pointer is used without a lock while other threads add entries, so a cached Blob
            // must stay where it is as the cache grows.
            Blob const *b = getBlob(refs[t][i]);
            if (!b) missing++;
            else if (b->view() != content(t, i)) wrong++;
          }
        }
      });
    }
    for (auto &th : threads) th.join();
  }
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(BlobStoreTest, ReadFileStatted)
{
  std::string bytes;
  for (int i = 0; i < 5000; i++) bytes.push_back(char(i * 13));
  putFileBytes("whole.bin", bytes);
  int fd = open("whole.bin", O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  Blob b;
  EXPECT_EQ(readFileStatted(fd, b, st), std::nullopt);
  EXPECT_EQ(b.view(), bytes);

  // A file shorter than its stat says is an error, not bytes left unset.
  struct stat longer = st;
  longer.st_size += 100;
  // The descriptor has been read to its end already, yet 5000 bytes are found again: the read
  // starts at the beginning of the file, whatever the descriptor's position.
  auto err = readFileStatted(fd, b, longer);
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->find("Partial read 5000/5100"), std::string::npos) << *err;
  close(fd);

  err = readFileStatted(-1, b, st);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "Bad file descriptor");
}

TEST_F(BlobStoreTest, WholeFileReadAndWrite)
{
  putFileBytes("f.bin", std::string(20, 'x'));
  int fd = open("f.bin", O_RDWR);
  ASSERT_GE(fd, 0);
  // A shorter blob leaves a file of exactly its bytes.
  EXPECT_EQ(writeFile(fd, Blob("0123456789", 10)), std::nullopt);
  EXPECT_EQ(fileBytes("f.bin"), "0123456789");
  Blob back;
  // There is no seek between the write and this read, so readFile must not depend on where the
  // descriptor stands.
  EXPECT_EQ(readFile(fd, back), std::nullopt);
  EXPECT_EQ(back.view(), "0123456789");
  // An empty Blob has null data and still counts as a valid write, one that cuts the file to
  // nothing.
  EXPECT_EQ(writeFile(fd, Blob()), std::nullopt);
  EXPECT_EQ(fileBytes("f.bin"), "");
  close(fd);

  int ro = open("f.bin", O_RDONLY);
  ASSERT_GE(ro, 0);
  // Writing to a descriptor opened only for reading fails with the same system error as using an
  // invalid one.
  EXPECT_EQ(writeFile(ro, Blob("ab", 2)), std::optional<std::string>("Bad file descriptor"));
  close(ro);
  EXPECT_EQ(readFile(-1, back), std::optional<std::string>("Bad file descriptor"));
}

} // namespace
