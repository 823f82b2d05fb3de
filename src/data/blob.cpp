/*
 * Stores byte blobs in chunk files under blobs/ and reads them back by chunk, offset and size.
 * getBlobInfo hands out a shared table entry with the open descriptor and the next free offset; an
 * append reserves its range there atomically, then writes without a lock. Local reads use the same
 * table, while reads for other machines open the file afresh, read-only and with stricter checks.
 * getBlob keeps loaded blobs in memory on top of loadBlob. It takes the table's mutex while
 * holding the cache's, so nesting the two the other way round could deadlock.
 */
#include "data/blob.h"

#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "base/log.h"
#include "base/text.h"

namespace {

// Chunks at or beyond this size are rotated away from.
constexpr uint64_t rotateChunkSize = 0x900000;
// Refs of this size or more are refused on reading.
constexpr uint64_t sillyBlobSize = 0x10000000;
// Eviction starts when this many chunk files are open, and stops below evictDownTo.
constexpr int evictAtOpenCount = 101;
// Eviction ends with 19 files open: starting from 101 it closes 82, so that it does not run again
// at the next open.
constexpr int evictDownTo = 20;

// Adds 7 and clears the low three bits: 13 becomes 16, and 16 stays 16.
uint64_t roundUp8(uint64_t n)
{
  return (n + 7) & ~uint64_t(7);
}

struct CachedBlob {
  Blob blob;
  // 0 marks an entry whose bytes are not loaded; given stamps count up from 100.
  uint64_t stamp = 0;
};

// The store's process-wide state; never destroyed, so late users at exit stay safe.
struct BlobStore {
  // Guards files, filesOpenCount and filesLastUsed. An entry's size is atomic, because mkBlob
  // advances it without this lock.
  std::mutex filesMutex;
  std::map<uint64_t, std::shared_ptr<BlobFileInfo>> files;
  // Counts the descriptors the table holds; one that a caller still keeps after eviction is not
  // included.
  int filesOpenCount = 0;
  uint64_t filesLastUsed = 0;

  // Guards the cache and its stamp counter, and stays locked while getBlob reads a missing blob
  // from disk.
  std::mutex cacheMutex;
  std::unordered_map<BlobRef, CachedBlob, BlobRefHash> cache;
  uint64_t globalBlobStamp = 100;

  std::mutex hostMutex;
  // Padded with NULs; a label of at most 15 characters is accepted, so a NUL always ends it.
  char localOriginHost[16] = {};
  bool hostSettled = false;

  // Keeps the temporary names of saveBlobFile apart between threads of one process.
  std::atomic<uint64_t> tmpCounter{0};

  BlobStore() { cache.max_load_factor(1.0f); }
};

BlobStore &store()
{
  static BlobStore *s = new BlobStore;
  return *s;
}

// Closes the table's descriptor of an entry (holders keep theirs until they let go).
void closeEntryLocked(BlobStore &st, BlobFileInfo &info)
{
  // The count drops only when a descriptor was really open, so closing an entry twice is harmless.
  if (!info.file) return;
  info.file.reset();
  st.filesOpenCount--;
}

// Closes the least recently used chunk files until fewer than evictDownTo are open.
void evictLocked(BlobStore &st)
{
  // Pairs of last use and id are copied out first: sorting puts the oldest in front, and the loop
  // below can erase map entries without disturbing an iteration.
  std::vector<std::pair<uint64_t, uint64_t>> open;
  for (auto &[id, info] : st.files) {
    if (info->file) open.emplace_back(info->lastUsed.load(), id);
  }
  std::sort(open.begin(), open.end());
  for (auto &[lastUsed, id] : open) {
    if (st.filesOpenCount < evictDownTo) break;
    auto it = st.files.find(id);
    closeEntryLocked(st, *it->second);
    // An entry someone holds keeps its append offset; the others go.
    if (it->second.use_count() == 1) st.files.erase(it);
  }
}

// Opens the chunk file read-write; -1 (logged) on failure.
int openChunkFile(uint64_t chunkId, BlobOpen how)
{
  std::string fn = blobFilename(chunkId);
  int flags = O_RDWR | O_CLOEXEC | (how == BlobOpen::create ? O_CREAT : 0);
  int fd = open(fn.c_str(), flags, 0666);
  if (fd >= 0) return fd;
  int openErr = errno;
  // Only an open without O_CREAT ends here; with it, a failure may just mean that the directory
  // does not exist yet.
  if (how != BlobOpen::create) {
    // A chunk not fetched yet is no fault; readers ask again later.
    if (openErr != ENOENT) SyncLogger() << fn << ": " << errText(openErr);
    return -1;
  }
  // If the directory turns out to exist, it was not the cause, and the first open's error is the
  // one worth logging.
  if (mkdir("blobs", 0777) < 0) {
    int dirErr = errno;
    SyncLogger() << fn << ": " << errText(dirErr == EEXIST ? openErr : dirErr);
    return -1;
  }
  fd = open(fn.c_str(), flags, 0666);
  if (fd < 0) SyncLogger() << fn << ": " << errText(errno);
  return fd;
}

// The first label of the host name, worked out once it is usable; all NUL while unknown.
void getLocalOriginHost(char out[16])
{
  auto &st = store();
  std::lock_guard<std::mutex> lock(st.hostMutex);
  // An empty name leaves this false, so the next call asks the system again; a usable or too long
  // name settles the answer for the life of the process.
  if (!st.hostSettled) {
    char name[256];
    if (gethostname(name, sizeof name) < 0) die("gethostname: %s", errText(errno).c_str());
    // gethostname need not terminate a name it had to cut, and strcspn below needs the NUL.
    name[sizeof name - 1] = 0;
    // Keeps what stands before the first dot: "alpha.lan" gives "alpha".
    size_t labelLen = strcspn(name, ".");
    std::string label(name, labelLen);
    if (label.empty()) {
      SyncLogger() << "Empty host name (" << shellEscape(name) << ")";
    }
    else if (label.size() < sizeof st.localOriginHost) {
      memset(st.localOriginHost, 0, sizeof st.localOriginHost);
      memcpy(st.localOriginHost, label.data(), label.size());
      st.hostSettled = true;
    }
    else {
      // A shortened name would point at another machine; such blobs have no origin host.
      SyncLogger() << "Host name " << shellEscape(label) << " is too long to name the origin of blobs";
      st.hostSettled = true;
    }
  }
  memcpy(out, st.localOriginHost, sizeof st.localOriginHost);
}

// Forgets the table's descriptor of a chunk whose file was replaced, so the next look-up opens the new one.
void dropChunkFile(uint64_t chunkId)
{
  auto &st = store();
  std::lock_guard<std::mutex> lock(st.filesMutex);
  auto it = st.files.find(chunkId);
  if (it == st.files.end()) return;
  closeEntryLocked(st, *it->second);
  // With no holder the entry goes too, and its append offset is taken from the new file at the
  // next open. A held entry stays, since its holder may have reserved room in it.
  if (it->second.use_count() == 1) st.files.erase(it);
}

} // namespace

// ---- Blob

static uint8_t *allocAligned(uint64_t n)
{
  // Empty blobs own no memory, so a null pointer goes with size 0.
  if (n == 0) return nullptr;
  // Rounding up to a multiple of 16 would wrap around for sizes above this.
  if (n > UINT64_MAX - 15) throw std::bad_alloc();
  // aligned_alloc wants a size that is a multiple of the alignment: 20 bytes take 32. The bytes
  // are not initialised.
  void *p = aligned_alloc(16, (n + 15) & ~uint64_t(15));
  if (!p) throw std::bad_alloc();
  return static_cast<uint8_t *>(p);
}

Blob::Blob(uint64_t n) : size(n), data(allocAligned(n)) {}

Blob::Blob(void const *p, uint64_t n) : size(n), data(allocAligned(n))
{
  if (n) memcpy(data, p, n);
}

Blob::Blob(Blob const &other) : AllocTrackingMixin<Blob>(other), size(other.size), data(allocAligned(other.size))
{
  if (size) memcpy(data, other.data, size);
}

// Leaves the source empty, so that its destructor frees nothing.
Blob::Blob(Blob &&other) noexcept
    : AllocTrackingMixin<Blob>(std::move(other)), size(std::exchange(other.size, 0)),
      data(std::exchange(other.data, nullptr))
{
}

Blob &Blob::operator=(Blob const &other)
{
  // Without this test alloc would free the very bytes that are about to be copied.
  if (this == &other) return *this;
  AllocTrackingMixin<Blob>::operator=(other);
  alloc(other.size);
  if (size) memcpy(data, other.data, size);
  return *this;
}

Blob &Blob::operator=(Blob &&other) noexcept
{
  if (this == &other) return *this;
  AllocTrackingMixin<Blob>::operator=(std::move(other));
  free(data);
  size = std::exchange(other.size, 0);
  data = std::exchange(other.data, nullptr);
  return *this;
}

Blob::~Blob()
{
  free(data);
}

uint8_t *Blob::alloc(uint64_t n)
{
  // The old bytes go before the new ones are requested, so a failed allocation leaves an empty
  // blob rather than the former contents.
  clear();
  data = allocAligned(n);
  size = n;
  return data;
}

void Blob::zero()
{
  if (size) memset(data, 0, size);
}

void Blob::clear()
{
  free(data);
  data = nullptr;
  size = 0;
}

void Blob::swap(Blob &other) noexcept
{
  std::swap(size, other.size);
  std::swap(data, other.data);
}

// ---- BlobRef

std::string BlobRef::getFilename() const
{
  return blobFilename(chunkId);
}

std::string BlobRef::getOriginHost() const
{
  return std::string(originHost, strnlen(originHost, sizeof originHost));
}

bool BlobRef::isNull() const
{
  // Compares every field, so a ref with only an origin host set is not null.
  return *this == BlobRef{};
}

std::strong_ordering BlobRef::operator<=>(BlobRef const &other) const
{
  if (auto c = chunkId <=> other.chunkId; c != 0) return c;
  if (auto c = offset <=> other.offset; c != 0) return c;
  if (auto c = size <=> other.size; c != 0) return c;
  for (size_t i = 0; i < sizeof originHost; i++) {
    // Bytes compare as signed on every platform, so those from 0x80 up sort before ASCII. All 16
    // count, as they do in the equality test.
    if (auto c = int8_t(originHost[i]) <=> int8_t(other.originHost[i]); c != 0) return c;
  }
  return std::strong_ordering::equal;
}

bool BlobRef::operator==(BlobRef const &other) const
{
  return chunkId == other.chunkId && offset == other.offset && size == other.size &&
         memcmp(originHost, other.originHost, sizeof originHost) == 0;
}

std::ostream &operator<<(std::ostream &s, BlobRef const &ref)
{
  s << stringprintf("BlobRef(%16llx, ", (unsigned long long)ref.chunkId) << ref.offset << ", " << ref.size
    << ", " << quoteStringC(ref.getOriginHost()) << ")";
  return s;
}

size_t BlobRefHash::operator()(BlobRef const &ref) const
{
  // The origin host is left out: refs that differ only in it share a hash, and the equality test
  // tells them apart.
  return size_t(hashmix(hashmix(hashmix(45, ref.chunkId), ref.offset), ref.size));
}

std::string blobFilename(uint64_t chunkId)
{
  // The path is relative to the working directory, with the id as 16 hex digits: 0x1f gives
  // blobs/zblob.000000000000001f.data. openChunkForPeer relies on its single slash.
  return stringprintf("blobs/zblob.%016llx.data", (unsigned long long)chunkId);
}

std::string fmtChunkId(uint64_t chunkId)
{
  return stringprintf("%016llx", (unsigned long long)chunkId);
}

uint64_t parseChunkId(std::string const &text)
{
  uint64_t ret = 0;
  char const *end = text.data() + text.size();
  // Takes bare hex digits, without sign, space or prefix: "1f" gives 31, while "0x1f" stops at the
  // x and is refused by the end test below. Empty text is invalid too.
  auto [p, ec] = std::from_chars(text.data(), end, ret, 16);
  if (ec == std::errc::result_out_of_range) throw std::out_of_range("parseChunkId: " + text);
  if (ec != std::errc() || p != end) throw std::invalid_argument("parseChunkId: " + text);
  return ret;
}

// ---- Chunk ids

uint64_t mkBlobChunkId()
{
  uint8_t rnd[2];
  if (getentropy(rnd, sizeof rnd) < 0) PK_FATAL() << "getentropy: " << errText(errno);
  uint64_t secs = uint64_t(time(nullptr)) & 0xffffffff;
  // Seconds fill the upper 32 bits and two random bytes the next 16. The low 16 stay zero, as room
  // for rotateBlobChunkId to count up: 0x65000000abcd0000 is followed by 0x65000000abcd0001.
  return (secs << 32) | (uint64_t(rnd[0]) << 24) | (uint64_t(rnd[1]) << 16);
}

void rotateBlobChunkId(uint64_t &chunkId)
{
  if (chunkId == 0) chunkId = mkBlobChunkId();
  // Looks at the table without opening the file, so the test rests on the size the entry already
  // knows.
  auto use = getBlobInfo(chunkId, BlobOpen::no);
  if (use && use.info->size.load() >= rotateChunkSize) chunkId++;
}

// ---- Chunk file table

BlobFileUse getBlobInfo(uint64_t chunkId, BlobOpen how)
{
  auto &st = store();
  std::lock_guard<std::mutex> lock(st.filesMutex);
  // References into a std::map survive the erasing of other entries, so slot stays usable through
  // an eviction. A chunk seen for the first time gets an empty entry, even when nothing is opened.
  auto &slot = st.files[chunkId];
  if (!slot) slot = std::make_shared<BlobFileInfo>();
  BlobFileUse ret{slot, nullptr};
  BlobFileInfo &info = *ret.info;
  if (how != BlobOpen::no && !info.file) {
    // The entry being opened is closed, so eviction leaves it in the table.
    if (st.filesOpenCount >= evictAtOpenCount) evictLocked(st);
    // On failure the entry stays closed and the caller gets a null file; the next look-up that may
    // open it tries again.
    int fd = openChunkFile(chunkId, how);
    if (fd >= 0) {
      info.file = std::make_shared<BlobFd>(fd);
      st.filesOpenCount++;
      struct stat sb;
      if (fstat(fd, &sb) < 0) {
        SyncLogger() << blobFilename(chunkId) << ": " << errText(errno);
      }
      else {
        // Appends start 8-byte aligned, also after a file that ends mid-way (a crash, a fetched file).
        uint64_t fileSize = roundUp8(uint64_t(sb.st_size));
        // Someone still holding the entry may have reserved room not yet written.
        bool held = ret.info.use_count() > 2;
        // The table and ret account for two owners, so a third is another caller. If it has
        // reserved up to 4096 while the file still ends at 4000, the offset must stay 4096, or two
        // blobs would overlap.
        info.size = held ? std::max(info.size.load(), fileSize) : fileSize;
      }
    }
  }
  // A running count serves as the clock for eviction; bare look-ups advance it too.
  info.lastUsed = st.filesLastUsed++;
  // Shares ownership of the descriptor, so an eviction during the caller's read or write does not
  // close it.
  ret.file = info.file;
  return ret;
}

int blobFilesOpenCount()
{
  auto &st = store();
  std::lock_guard<std::mutex> lock(st.filesMutex);
  return st.filesOpenCount;
}

BlobFd::~BlobFd()
{
  if (fd >= 0) close(fd);
}

// ---- Appending and rewriting

BlobRef mkBlob(uint64_t chunkId, void const *bytes, size_t n)
{
  // A ref holds the size in 32 bits.
  if (n > UINT32_MAX) {
    SyncLogger() << "mkBlob: Silly size " << n;
    return BlobRef{};
  }
  // Must live until the write is done: while it holds the entry, a reopening cannot set the append
  // offset back below the range reserved here.
  auto use = getBlobInfo(chunkId, BlobOpen::create);
  if (!use) return BlobRef{};
  BlobRef ret;
  getLocalOriginHost(ret.originHost);
  // One atomic step gives each writer its own range: 13 bytes at offset 64 move the next append to
  // 80. A failed write does not give its range back.
  uint64_t off = use.info->size.fetch_add(roundUp8(n));
  // Only the start has to fit the 32-bit offset; the blob itself may reach beyond it.
  if (off > UINT32_MAX) {
    SyncLogger() << "mkBlob: chunk " << fmtChunkId(chunkId) << " is full (offset " << off << ")";
    return BlobRef{};
  }
  if (pwriteFull(use.fd(), bytes, n, off) != int64_t(n)) {
    SyncLogger() << "write chunk: " << errText(errno);
    return BlobRef{};
  }
  // Filled in only after a complete write; the failures above return a null ref instead.
  ret.chunkId = chunkId;
  ret.offset = uint32_t(off);
  ret.size = uint32_t(n);
  return ret;
}

BlobRef mkBlob(uint64_t chunkId, Blob const &blob)
{
  return mkBlob(chunkId, blob.data, blob.size);
}

void saveBlob(BlobRef const &ref, void const *bytes, size_t n)
{
  // Rewriting happens in place, so the new bytes must have exactly the old length.
  if (n != ref.size) {
    SyncLogger() << "saveBlob: mismatch dataSize=" << n << " partSize=" << ref.size;
    return;
  }
  auto use = getBlobInfo(ref.chunkId, BlobOpen::existing);
  if (!use) {
    SyncLogger() << "saveBlob: write chunk: " << ref.getFilename() << " is not available";
    return;
  }
  // Only bytes of an existing blob are rewritten: a ref past the end would grow the file.
  struct stat sb;
  if (fstat(use.fd(), &sb) < 0) {
    SyncLogger() << "saveBlob: write chunk: " << errText(errno);
    return;
  }
  // Added in 64 bits, because offset 0xfffffff8 plus size 16 would wrap to 8 in 32.
  if (uint64_t(ref.offset) + ref.size > uint64_t(sb.st_size)) {
    SyncLogger() << "saveBlob: " << ref << " lies past the end of its chunk (" << sb.st_size << " bytes)";
    return;
  }
  if (pwriteFull(use.fd(), bytes, n, ref.offset) != int64_t(n)) SyncLogger() << "saveBlob: write chunk: " << errText(errno);
}

void saveBlob(BlobRef const &ref, Blob const &blob)
{
  saveBlob(ref, blob.data, blob.size);
}

bool saveBlobFile(uint64_t chunkId, Blob const &blob)
{
  std::string fn = blobFilename(chunkId);
  if (mkdir("blobs", 0777) < 0 && errno != EEXIST) {
    SyncLogger() << fn << ": " << errText(errno);
    return false;
  }
  // Written beside the chunk under a unique name, then renamed over it.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    // Process id and counter make the name unique among running processes; a leftover file of that
    // name fails with EEXIST under O_EXCL, and the next number is tried.
    tmp = stringprintf("%s.tmp%d.%llu", fn.c_str(), int(getpid()),
                       (unsigned long long)store().tmpCounter.fetch_add(1));
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    SyncLogger() << tmp << ": " << errText(errno);
    return false;
  }
  // Removes the temporary file on each failure after its creation. The error number is passed in,
  // since close may overwrite errno first.
  auto fail = [&](char const *what, int err) {
    SyncLogger() << "write chunk: " << what << tmp << ": " << errText(err);
    unlink(tmp.c_str());
    return false;
  };
  if (pwriteFull(fd, blob.data, blob.size, 0) != int64_t(blob.size)) {
    int err = errno;
    close(fd);
    return fail("", err);
  }
  // Data must reach the disk before the rename, or a crash could leave the chunk's name on an
  // incomplete file.
  if (fsync(fd) < 0) {
    int err = errno;
    close(fd);
    return fail("syncing ", err);
  }
  if (close(fd) < 0) return fail("closing ", errno);
  if (rename(tmp.c_str(), fn.c_str()) < 0) return fail("renaming ", errno);
  // The table's descriptor still refers to the replaced file, so it has to go after the rename.
  dropChunkFile(chunkId);
  return true;
}

// ---- Reading

bool loadBlob(BlobRef const &ref, Blob &blob)
{
  if (ref.size >= sillyBlobSize) {
    SyncLogger() << "loadBlob: Silly " << ref;
    return false;
  }
  auto use = getBlobInfo(ref.chunkId, BlobOpen::existing);
  if (!use) return false;
  // An empty ref counts as not loaded, without a log line.
  if (ref.size == 0) return false;
  // Checked against the file before anything is allocated.
  struct stat sb;
  if (fstat(use.fd(), &sb) < 0) {
    SyncLogger() << "Loading from " << ref << ": " << errText(errno);
    return false;
  }
  uint64_t fileSize = uint64_t(sb.st_size);
  // Yields 0 for an offset at or past the end, where the plain subtraction would wrap.
  uint64_t avail = fileSize > ref.offset ? fileSize - ref.offset : 0;
  // Nothing at all to read is silent, as an empty read is.
  if (avail == 0) return false;
  if (avail < ref.size) {
    SyncLogger() << "Partial load from " << ref << ": " << avail << "/" << ref.size;
    return false;
  }
  // Failures before this line leave the caller's blob as it was; later ones leave it resized with
  // incomplete contents, which is why getBlob clears it.
  blob.alloc(ref.size);
  int64_t got = preadFull(use.fd(), blob.data, ref.size, ref.offset);
  if (got < 0) {
    SyncLogger() << "Loading from " << ref << ": " << errText(errno);
    return false;
  }
  if (got == 0) return false;
  if (uint64_t(got) < ref.size) {
    SyncLogger() << "Partial load from " << ref << ": " << got << "/" << ref.size;
    return false;
  }
  return true;
}

bool loadBlobFile(uint64_t chunkId, Blob &blob)
{
  auto use = getBlobInfo(chunkId, BlobOpen::existing);
  if (!use) return false;
  struct stat sb;
  if (fstat(use.fd(), &sb) < 0) return false;
  uint64_t size = uint64_t(sb.st_size);
  blob.alloc(size);
  int64_t got = preadFull(use.fd(), blob.data, size, 0);
  if (got < 0) {
    SyncLogger() << "Loading blobfile " << chunkId << ": " << errText(errno);
    return false;
  }
  // An empty chunk file ends here and counts as not loaded.
  if (got == 0) return false;
  if (uint64_t(got) < size) {
    SyncLogger() << "Partial load from blobfile " << chunkId << ": " << got << "/" << size;
    return false;
  }
  return true;
}

// ---- Reading for other machines

namespace {

// Opens a chunk file read-only for another machine (see readChunkFileForPeer); -1 otherwise, with
// `missing` set when there is simply no such file, else the reason in `why`.
int openChunkForPeer(uint64_t chunkId, struct stat &sb, bool &missing, std::string &why)
{
  missing = false;
  std::string fn = blobFilename(chunkId);
  // Opened on its own because O_NOFOLLOW covers only the last part of a path; openat then looks
  // the chunk up inside this very directory.
  int dir = open("blobs", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    int err = errno;
    struct stat lsb;
    // With O_DIRECTORY a link may be reported as something other than ELOOP, so lstat finds out
    // whether it was one.
    if (err == ENOENT) missing = true;
    else if (lstat("blobs", &lsb) == 0 && S_ISLNK(lsb.st_mode)) why = "blobs: a link, not served";
    else why = "blobs: " + errText(err);
    return -1;
  }
  std::string name = fn.substr(fn.find('/') + 1);
  // Non-blocking, so that a FIFO planted there is refused rather than waited on.
  int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // Saved before close can change it; it means something only when openat failed.
  int err = errno;
  close(dir);
  if (fd < 0) {
    if (err == ENOENT) missing = true;
    else why = fn + ": " + (err == ELOOP ? std::string("a link, not served") : errText(err));
    return -1;
  }
  if (fstat(fd, &sb) < 0) {
    why = fn + ": " + errText(errno);
    close(fd);
    return -1;
  }
  // Tested on the open descriptor, so the answer holds for the file that is then read.
  if (!S_ISREG(sb.st_mode)) {
    why = fn + ": not a regular file, not served";
    close(fd);
    return -1;
  }
  return fd;
}

// Reads `n` bytes at `offset` of `fd` into the blob; false with the reason when they cannot all be read.
bool readRangeForPeer(int fd, std::string const &fn, uint64_t offset, uint64_t n, Blob &blob, std::string &why)
{
  blob.alloc(n);
  int64_t got = preadFull(fd, blob.data, n, off_t(offset));
  if (got < 0 || uint64_t(got) < n) {
    why = fn + ": " + (got < 0 ? errText(errno) : stringprintf("read %lld of %llu bytes", (long long)got, (unsigned long long)n));
    // Nothing of a short read is left for the caller to send on.
    blob.clear();
    return false;
  }
  return true;
}

} // namespace

ChunkRead readChunkFileForPeer(uint64_t chunkId, uint64_t maxBytes, Blob &blob, std::string &why)
{
  blob.clear();
  struct stat sb;
  bool missing;
  int fd = openChunkForPeer(chunkId, sb, missing, why);
  if (fd < 0) return missing ? ChunkRead::missing : ChunkRead::refused;
  // Closes the descriptor on each return below; it is not in the table and does not count towards
  // eviction.
  BlobFd hold(fd);
  std::string fn = blobFilename(chunkId);
  uint64_t size = uint64_t(sb.st_size);
  // Tested before the read allocates a buffer of the file's size.
  if (size > maxBytes) {
    why = fn + ": " + std::to_string(size) + " bytes, more than the " + std::to_string(maxBytes) + " sent at most";
    return ChunkRead::refused;
  }
  return readRangeForPeer(fd, fn, 0, size, blob, why) ? ChunkRead::ok : ChunkRead::refused;
}

ChunkRead readBlobForPeer(BlobRef const &ref, Blob &blob, std::string &why)
{
  blob.clear();
  std::string fn = ref.getFilename();
  if (ref.size == 0 || ref.size >= sillyBlobSize) {
    why = fn + ": a blob of " + std::to_string(ref.size) + " bytes is not served";
    return ChunkRead::refused;
  }
  struct stat sb;
  bool missing;
  int fd = openChunkForPeer(ref.chunkId, sb, missing, why);
  if (fd < 0) return missing ? ChunkRead::missing : ChunkRead::refused;
  BlobFd hold(fd);
  if (uint64_t(ref.offset) + ref.size > uint64_t(sb.st_size)) {
    why = fn + ": bytes " + std::to_string(ref.offset) + " to " + std::to_string(uint64_t(ref.offset) + ref.size) +
          " lie past its end (" + std::to_string(sb.st_size) + " bytes)";
    return ChunkRead::refused;
  }
  return readRangeForPeer(fd, fn, ref.offset, ref.size, blob, why) ? ChunkRead::ok : ChunkRead::refused;
}

std::optional<std::string> readFileStatted(int fd, Blob &blob, struct stat const &st)
{
  if (st.st_size < 0) return std::string("readFileStatted: bad file size");
  // Reads no more than the size in st, so bytes added to the file since then are left out.
  blob.alloc(uint64_t(st.st_size));
  int64_t got = preadFull(fd, blob.data, blob.size, 0);
  if (got < 0) return errText(errno);
  // A file that shrank since it was statted would leave bytes unset.
  if (uint64_t(got) < blob.size) {
    return stringprintf("readFileStatted: Partial read %lld/%llu", (long long)got, (unsigned long long)blob.size);
  }
  return std::nullopt;
}

std::optional<std::string> readFile(int fd, Blob &blob)
{
  struct stat st;
  if (fstat(fd, &st) < 0) return errText(errno);
  return readFileStatted(fd, blob, st);
}

std::optional<std::string> writeFile(int fd, Blob const &blob)
{
  int64_t n = pwriteFull(fd, blob.data, blob.size, 0);
  if (n < 0) return errText(errno);
  if (uint64_t(n) < blob.size) {
    return stringprintf("blob: Partial write %lld/%llu", (long long)n, (unsigned long long)blob.size);
  }
  // Cuts off what remains of longer old contents: 10 bytes written over a file of 50 leave 10.
  // Coming last, it is skipped when the write fails.
  if (ftruncate(fd, off_t(n)) < 0) return errText(errno);
  return std::nullopt;
}

// ---- Cache

Blob const *getBlob(BlobRef const &ref)
{
  auto &st = store();
  std::lock_guard<std::mutex> lock(st.cacheMutex);
  // Adds an entry on a miss. If loading fails it stays with stamp 0, so a later call tries again,
  // for instance once the chunk has been fetched.
  CachedBlob &entry = st.cache[ref];
  if (entry.stamp == 0) {
    if (!loadBlob(ref, entry.blob)) {
      entry.blob.clear();
      return nullptr;
    }
    entry.stamp = st.globalBlobStamp++;
  }
  // Map nodes do not move when the table grows, so the pointer outlives the lock. It is good until
  // clearBlobCache, or until stashBlob replaces the bytes of the same ref.
  return &entry.blob;
}

void stashBlob(BlobRef const &ref, Blob const &blob)
{
  auto &st = store();
  std::lock_guard<std::mutex> lock(st.cacheMutex);
  CachedBlob &entry = st.cache[ref];
  // Replaces the bytes of an entry already loaded, which invalidates data pointers taken from it.
  entry.blob = blob;
  entry.stamp = st.globalBlobStamp++;
}

void stashBlob(BlobRef const &ref, Blob &&blob)
{
  auto &st = store();
  std::lock_guard<std::mutex> lock(st.cacheMutex);
  CachedBlob &entry = st.cache[ref];
  entry.blob = std::move(blob);
  entry.stamp = st.globalBlobStamp++;
}

void clearBlobCache()
{
  auto &st = store();
  {
    std::lock_guard<std::mutex> lock(st.cacheMutex);
    // Frees each cached blob, so pointers from getBlob must no longer be in use.
    st.cache.clear();
  }
  std::lock_guard<std::mutex> lock(st.filesMutex);
  // Entries stay in the table with their append offsets; only the descriptors go, and the next
  // look-up that needs one reopens the file.
  for (auto &[id, info] : st.files) closeEntryLocked(st, *info);
}
