/*
 * Keeps per-tracker counts of live objects and constructions in one process-wide list, and hands
 * out arena memory from blocks that are freed together. Trackers enter the list when built, and
 * the report walks it. Arenas feed two trackers, one for arenas and one for bytes, reached through
 * functions that build them on first use. Requests that do not fit the current chunk land in
 * allocFull, and its blocks come from newBlock, which keeps the block list, the byte total and the
 * counters in step.
 */
#include "base/chunky.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <iostream>
#include <sstream>
#include <stdexcept>

// A plain pointer is null before static constructors run, so a tracker built early in another unit
// can already test it and create the list.
std::vector<AllocTracker *> *allTrackers;

AllocTracker::AllocTracker(char const *name_) : name(name_)
{
  if (!allTrackers) allTrackers = new std::vector<AllocTracker *>;
  allTrackers->push_back(this);
}

AllocTracker::~AllocTracker()
{
  if (!allTrackers) return;
  for (auto &t : *allTrackers) {
    if (t == this) t = nullptr;
  }
}

void AllocTracker::clearCounters()
{
  regular = 0;
  copyConstructed = 0;
  moveConstructed = 0;
  copyAssigned = 0;
  moveAssigned = 0;
}

void AllocTracker::barf(long long value)
{
  // One write, so that lines from several threads do not interleave.
  fprintf(stderr, "AllocTracker: negative alloc at %lld / %lld reg + %lld copy + %lld move\n", value,
          (long long)regular.load(), (long long)copyConstructed.load(), (long long)moveConstructed.load());
}

void AllocTracker::printStats(std::ostream &os)
{
  os << "Alloc:\n";
  if (!allTrackers) return;
  for (auto *t : *allTrackers) {
    if (!t) continue;
    int status = 0;
    char *dem = abi::__cxa_demangle(t->name, nullptr, nullptr, &status);
    // A name that is not a mangled type, such as "chunks", fails to demangle and is printed as
    // registered.
    os << "  " << (status == 0 && dem ? dem : t->name) << " : " << t->live.load(std::memory_order_acquire)
       << " / " << t->regular.load(std::memory_order_acquire);
    free(dem);
    auto cc = t->copyConstructed.load(std::memory_order_acquire);
    auto mc = t->moveConstructed.load(std::memory_order_acquire);
    auto ca = t->copyAssigned.load(std::memory_order_acquire);
    auto ma = t->moveAssigned.load(std::memory_order_acquire);
    if (cc || mc || ca || ma) {
      os << " regular-constructed + " << cc << " copy-constructed + " << mc << " move-constructed + " << ca
         << " copy-assigned + " << ma << " move-assigned";
    }
    os << "\n";
  }
}

std::string AllocTracker::fmtStats()
{
  std::ostringstream s;
  printStats(s);
  return s.str();
}

extern "C" void AllocTracker_printStats()
{
  AllocTracker::printStats(std::cerr);
}

// The arena trackers are built on first use, so that arenas in static objects of any unit can count,
// and never destroyed, so that such arenas can still count at exit.
static AllocTracker &chunksTracker()
{
  static AllocTracker *t = new AllocTracker("chunks");
  return *t;
}

static AllocTracker &chunkBytesTracker()
{
  static AllocTracker *t = new AllocTracker("chunkBytes");
  return *t;
}

// Code in this file calls the functions instead of these references, as an arena in another unit's
// static object may be built before they are bound.
AllocTracker &trackChunks = chunksTracker();
AllocTracker &trackChunkBytes = chunkBytesTracker();

ChunkyAlloc::ChunkyAlloc()
{
  chunksTracker().live++;
  chunksTracker().regular++;
}

ChunkyAlloc::ChunkyAlloc(ChunkyAlloc &&o) noexcept
    : cur(o.cur), avail(o.avail), total(o.total), chunks(std::move(o.chunks)), keepAlive(std::move(o.keepAlive))
{
  // The source still runs its destructor, which takes its total off the byte counter and frees its
  // list; emptied, it does neither for blocks that have moved.
  o.cur = nullptr;
  o.avail = 0;
  o.total = 0;
  o.chunks.clear();
  o.keepAlive.clear();
  chunksTracker().live++;
  chunksTracker().regular++;
}

ChunkyAlloc &ChunkyAlloc::operator=(ChunkyAlloc &&o)
{
  // Assigning an arena to itself would otherwise end with its block list cleared and the blocks
  // never freed.
  if (this == &o) return *this;
  // Make room first, so that a failure leaves both arenas as they were.
  chunks.reserve(chunks.size() + o.chunks.size());
  keepAlive.reserve(keepAlive.size() + o.keepAlive.size());
  // What was left of this arena's own current chunk is given up: the chunk stays listed until the
  // end, and totalAlloc counts the rest as used.
  cur = o.cur;
  avail = o.avail;
  chunks.insert(chunks.end(), o.chunks.begin(), o.chunks.end());
  for (auto &k : o.keepAlive) keepAlive.push_back(std::move(k));
  total += o.total;
  o.cur = nullptr;
  o.avail = 0;
  o.total = 0;
  o.chunks.clear();
  o.keepAlive.clear();
  return *this;
}

ChunkyAlloc::~ChunkyAlloc()
{
  chunksTracker().addLive(-1);
  chunkBytesTracker().addLive(-int64_t(total));
  // Kept objects go first: their destructors may still read what they point to in the arena.
  while (!keepAlive.empty()) keepAlive.pop_back();
  for (void *c : chunks) free(c);
}

// A new block of `n` bytes (a multiple of 64), recorded in the arena's lists and counters.
static void *newBlock(ChunkyAlloc &a, size_t n)
{
  // With the slot reserved first, push_back cannot throw, so a block is not lost between its
  // allocation and its entry in the list.
  a.chunks.reserve(a.chunks.size() + 1);
  void *p = aligned_alloc(64, n);
  if (!p) throw std::bad_alloc();
  a.chunks.push_back(p);
  a.total += n;
  chunkBytesTracker().addLive(int64_t(n));
  chunkBytesTracker().regular += int64_t(n);
  return p;
}

void *ChunkyAlloc::allocFull(size_t align, size_t size)
{
  // Such a block leaves `cur` and `avail` alone, so small requests go on filling the current
  // chunk. The size is rounded up to a multiple of 64: 1,000,001 becomes 1,000,064.
  if (size >= 1000000) {
    if (size > SIZE_MAX - 63) throw std::bad_alloc();
    return newBlock(*this, (size + 63) & ~size_t(63));
  }
  // The negated address, masked, is the distance to the next multiple of `align`: address 29 with
  // align 8 gives 3.
  uintptr_t pad = -reinterpret_cast<uintptr_t>(cur) & (align - 1);
  if (avail < pad + size) {
    // Chunks grow with the number of blocks held, so a little-used arena costs 4096 bytes. A first
    // request of 600 bytes skips that step and gets 16384.
    size_t c = chunks.size();
    size_t n;
    if (size <= 512 && c == 0) {
      n = 4096;
    } else if (size <= 2048 && c <= 1) {
      n = 16384;
    } else if (size <= 8192 && c <= 2) {
      n = 65536;
    } else if (size < 32768) {
      n = 262144;
    } else {
      n = 262144;
      while (n < 4 * (size + align) + 16) n *= 2;
    }
    cur = static_cast<uint8_t *>(newBlock(*this, n));
    avail = n;
    pad = -reinterpret_cast<uintptr_t>(cur) & (align - 1);
    if (avail < pad + size) throw std::logic_error("chunky overrun");
  }
  cur += pad;
  avail -= pad;
  void *ret = cur;
  cur += size;
  avail -= size;
  return ret;
}

std::string_view ChunkyAlloc::strconcatview(std::string_view a, std::string_view b)
{
  char *p = static_cast<char *>(alloc(8, a.size() + b.size() + 1));
  if (!a.empty()) memcpy(p, a.data(), a.size());
  if (!b.empty()) memcpy(p + a.size(), b.data(), b.size());
  p[a.size() + b.size()] = 0;
  return std::string_view(p, a.size() + b.size());
}
