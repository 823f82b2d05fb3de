// Chunk files of arbitrary bytes read through refs of arbitrary offsets and sizes: a ref is read whole
// or refused, never past the file, and nothing is allocated for a size the file does not hold.
// Input: a count byte, that many refs of 8 bytes (offset, size; little-endian), then the chunk's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "data/blob.h"
#include "support.h"

namespace {

constexpr uint64_t chunkId = 0x0123456789ab0000ull;
// The store works in "blobs" under the current folder: a scratch folder while an input runs, the
// caller's folder (corpus and artifact paths) otherwise.
int scratchDir = -1, callerDir = -1;

uint32_t le32(uint8_t const *p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool same(Blob const &b, uint8_t const *p, uint64_t n)
{
  return b.size == n && (n == 0 || memcmp(b.data, p, n) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  std::string dir = scratchFolder("pk_fuzz_blob");
  scratchDir = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  callerDir = open(".", O_RDONLY | O_DIRECTORY);
  if (scratchDir < 0 || callerDir < 0) abort();
  return 0;
}

static int testOne(uint8_t const *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (fchdir(scratchDir) != 0) abort();
  testOne(data, size);
  if (fchdir(callerDir) != 0) abort();
  return 0;
}

static int testOne(uint8_t const *data, size_t size)
{
  if (size < 1) return 0;
  size_t nrefs = data[0] % 4 + 1;
  if (size < 1 + 8 * nrefs) return 0;
  uint8_t const *bytes = data + 1 + 8 * nrefs;
  uint64_t n = size - 1 - 8 * nrefs;

  clearBlobCache();
  if (!saveBlobFile(chunkId, Blob(bytes, n))) abort();
  Blob whole;
  bool got = loadBlobFile(chunkId, whole);
  if (n > 0 && (!got || !same(whole, bytes, n))) __builtin_trap();

  for (size_t i = 0; i < nrefs; i++) {
    BlobRef ref;
    ref.chunkId = chunkId;
    ref.offset = le32(data + 1 + 8 * i);
    ref.size = le32(data + 5 + 8 * i);
    bool inside = ref.size > 0 && uint64_t(ref.offset) + ref.size <= n;
    Blob b;
    if (loadBlob(ref, b) != inside) __builtin_trap();
    if (inside && !same(b, bytes + ref.offset, ref.size)) __builtin_trap();
    Blob const *cached = getBlob(ref);
    if ((cached != nullptr) != inside || (inside && !same(*cached, bytes + ref.offset, ref.size))) __builtin_trap();
    // Rewriting a blob in place with its own bytes changes nothing; outside the file it writes nothing.
    if (inside) saveBlob(ref, b);
    else saveBlob(ref, bytes, ref.size <= n ? ref.size : 0);
  }

  // An append lands 8-byte aligned after the last byte and reads back.
  uint8_t const *tail = n ? bytes : data;
  uint64_t tailLen = n ? (n < 64 ? n : 64) : 1;
  BlobRef added = mkBlob(chunkId, tail, tailLen);
  if (added.size != tailLen) abort();
  if (added.offset != ((n + 7) & ~uint64_t(7))) __builtin_trap();
  Blob back;
  if (!loadBlob(added, back) || !same(back, tail, tailLen)) __builtin_trap();

  // What was there before the append is unchanged.
  Blob after;
  if (!loadBlobFile(chunkId, after) || after.size < n || (n > 0 && memcmp(after.data, bytes, n) != 0)) __builtin_trap();
  return 0;
}
