#pragma once
// Byte buffers, and the blob store: runs of bytes in chunk files under "blobs", with a cache.
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <type_traits>

#include "base/chunky.h"

// An owned run of bytes in 16-byte-aligned storage; copies copy, moves hand the storage over.
struct Blob : AllocTrackingMixin<Blob> {
  uint64_t size = 0;
  uint8_t *data = nullptr;

  // An empty blob without storage.
  Blob() = default;
  // `n` uninitialised bytes.
  explicit Blob(uint64_t n);
  // A copy of `n` bytes from `p`.
  Blob(void const *p, uint64_t n);
  // A copy of another blob's bytes.
  Blob(Blob const &other);
  // Takes the other's storage, leaving it empty.
  Blob(Blob &&other) noexcept;
  // Frees the own storage and copies the other's bytes.
  Blob &operator=(Blob const &other);
  // Frees the own storage and takes the other's, leaving it empty.
  Blob &operator=(Blob &&other) noexcept;
  // Frees the storage.
  ~Blob();

  // Replaces the storage by `n` uninitialised bytes; returns it.
  uint8_t *alloc(uint64_t n);
  // Sets every byte to 0.
  void zero();
  // Frees the storage; size 0.
  void clear();
  // Exchanges size and storage with `other`.
  void swap(Blob &other) noexcept;
  // The bytes as a view.
  std::string_view view() const { return std::string_view(reinterpret_cast<char const *>(data), size); }
};

// Names a run of bytes in a chunk file, and the machine that wrote it. A plain 32-byte record.
struct BlobRef {
  uint64_t chunkId = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  char originHost[16] = {};

  // The chunk file's path, "blobs/zblob.<16 hex digits>.data".
  std::string getFilename() const;
  // The origin host up to its first NUL.
  std::string getOriginHost() const;
  // True for the all-zero ref that failed appends return.
  bool isNull() const;

  // Orders by chunk id, offset, size, then the host bytes as signed 8-bit values.
  std::strong_ordering operator<=>(BlobRef const &other) const;
  // True when all four fields are equal.
  bool operator==(BlobRef const &other) const;
};
static_assert(sizeof(BlobRef) == 32);
static_assert(offsetof(BlobRef, chunkId) == 0);
static_assert(offsetof(BlobRef, offset) == 8);
static_assert(offsetof(BlobRef, size) == 12);
static_assert(offsetof(BlobRef, originHost) == 16);
static_assert(std::is_trivially_copyable_v<BlobRef> && std::is_standard_layout_v<BlobRef>);

// Writes "BlobRef(<%16llx id>, <offset>, <size>, <quoted host>)".
std::ostream &operator<<(std::ostream &s, BlobRef const &ref);

// The blob cache's hash: chunk id, offset and size mixed; the host is left out.
struct BlobRefHash {
  size_t operator()(BlobRef const &ref) const;
};

template <>
struct std::hash<BlobRef> : BlobRefHash {};

// The chunk file's path for a bare chunk id.
std::string blobFilename(uint64_t chunkId);
// 16 lower-case hex digits.
std::string fmtChunkId(uint64_t chunkId);
// Hex digits read as a chunk id; throws std::invalid_argument or std::out_of_range for other text.
uint64_t parseChunkId(std::string const &text);

// A fresh chunk id: Unix seconds in bits 32-63, two random bytes in bits 16-31, bits 0-15 zero.
uint64_t mkBlobChunkId();
// Makes a fresh id when `chunkId` is 0, and moves to the next id when its open chunk has grown large.
void rotateBlobChunkId(uint64_t &chunkId);

// Appends `n` bytes to the chunk file; the new blob's ref, or an all-zero ref on failure.
BlobRef mkBlob(uint64_t chunkId, void const *bytes, size_t n);
// Appends a blob's bytes to the chunk file; the new blob's ref, or an all-zero ref on failure.
BlobRef mkBlob(uint64_t chunkId, Blob const &blob);
// Rewrites an existing blob's bytes in place; `n` must equal the ref's size.
void saveBlob(BlobRef const &ref, void const *bytes, size_t n);
// Rewrites an existing blob's bytes in place from a blob of the ref's size.
void saveBlob(BlobRef const &ref, Blob const &blob);
// Replaces the whole chunk file by the blob (through a temporary file); true on success.
bool saveBlobFile(uint64_t chunkId, Blob const &blob);
// Reads the ref's bytes from its chunk file; false (logged) when they cannot all be read.
bool loadBlob(BlobRef const &ref, Blob &blob);
// Reads a whole chunk file; false when it cannot be read.
bool loadBlobFile(uint64_t chunkId, Blob &blob);

// What reading a chunk file for another machine gave.
enum class ChunkRead {
  ok,
  missing, // no such chunk file (or no "blobs" folder): nothing to log
  refused, // a link, not a regular file, beyond the size asked, or unreadable: the reason is given
};
// Reads the whole chunk file for another machine, through a descriptor of its own opened read-only:
// never through a link, only a regular file, only inside a "blobs" folder that is no link itself, and
// only when its size (taken from the open descriptor) is at most `maxBytes`, before anything is allocated.
ChunkRead readChunkFileForPeer(uint64_t chunkId, uint64_t maxBytes, Blob &blob, std::string &why);
// Reads the ref's bytes for another machine, opened and checked as readChunkFileForPeer does; the ref's
// range must lie inside the file.
ChunkRead readBlobForPeer(BlobRef const &ref, Blob &blob, std::string &why);

// The cached bytes of the ref, loaded on first use; null when they cannot be loaded (retried next time).
// Valid until clearBlobCache.
Blob const *getBlob(BlobRef const &ref);
// Puts a copy of the bytes into the cache under the ref; nothing is written to disk.
void stashBlob(BlobRef const &ref, Blob const &blob);
// Moves the bytes into the cache under the ref, leaving `blob` empty.
void stashBlob(BlobRef const &ref, Blob &&blob);
// Empties the cache and closes every open chunk file.
void clearBlobCache();

// An open descriptor, closed when the last holder lets go.
struct BlobFd {
  int fd;
  // Takes ownership of `fd`.
  explicit BlobFd(int fd) : fd(fd) {}
  // Closes the descriptor.
  ~BlobFd();
  BlobFd(BlobFd const &) = delete;
  BlobFd &operator=(BlobFd const &) = delete;
};

// One chunk file of the table: its descriptor while open, its append offset and its last use.
struct BlobFileInfo {
  std::shared_ptr<BlobFd> file;
  std::atomic<uint64_t> size{0};
  std::atomic<uint64_t> lastUsed{0};
};

// A look-up's hold on a table entry and on its descriptor; neither goes away while held.
struct BlobFileUse {
  std::shared_ptr<BlobFileInfo> info;
  std::shared_ptr<BlobFd> file;

  // The descriptor, or -1 when the chunk is closed.
  int fd() const { return file ? file->fd : -1; }
  // True when the chunk file is open.
  explicit operator bool() const { return bool(file); }
};

// How a table look-up treats a closed chunk file.
enum class BlobOpen {
  no,       // leave it closed
  existing, // open it when the file exists
  create,   // open it, making the folder and the file when missing
};

// Finds or makes the table entry of the chunk and (per `how`) opens its file.
BlobFileUse getBlobInfo(uint64_t chunkId, BlobOpen how);
// The number of chunk files the table holds open.
int blobFilesOpenCount();

// Sizes the blob to the stat's file size and reads it from offset 0 of `fd`; an error text on failure.
std::optional<std::string> readFileStatted(int fd, Blob &blob, struct stat const &st);
// Reads the whole file behind `fd` into the blob; an error text on failure.
std::optional<std::string> readFile(int fd, Blob &blob);
// Writes the blob at offset 0 of `fd` and cuts the file to its length; an error text on failure.
std::optional<std::string> writeFile(int fd, Blob const &blob);
