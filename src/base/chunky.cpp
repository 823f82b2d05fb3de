#include "base/chunky.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <iostream>
#include <sstream>
#include <stdexcept>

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
  std::ostringstream s;
  s << "AllocTracker: negative alloc at " << value << " / " << regular.load() << " reg + "
    << copyConstructed.load() << " copy + " << moveConstructed.load() << " move\n";
  std::cerr << s.str();
}

void AllocTracker::printStats(std::ostream &os)
{
  os << "Alloc:\n";
  if (!allTrackers) return;
  for (auto *t : *allTrackers) {
    if (!t) continue;
    int status = 0;
    char *dem = abi::__cxa_demangle(t->name, nullptr, nullptr, &status);
    os << "  " << (status == 0 && dem ? dem : t->name) << " : "
       << t->live.load(std::memory_order_acquire) << " / " << t->regular.load(std::memory_order_acquire);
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

// Built on first use and never destroyed, so arenas in static objects can count at any time.
AllocTracker &trackChunks = *new AllocTracker("chunks");
AllocTracker &trackChunkBytes = *new AllocTracker("chunkBytes");

ChunkyAlloc::ChunkyAlloc()
{
  trackChunks.addLive(1);
  trackChunks.regular++;
}

ChunkyAlloc::ChunkyAlloc(ChunkyAlloc &&o) noexcept
    : cur(o.cur), avail(o.avail), total(o.total), chunks(std::move(o.chunks)), keepAlive(std::move(o.keepAlive))
{
  o.cur = nullptr;
  o.avail = 0;
  o.total = 0;
  o.chunks.clear();
  o.keepAlive.clear();
  trackChunks.addLive(1);
  trackChunks.regular++;
}

ChunkyAlloc &ChunkyAlloc::operator=(ChunkyAlloc &&o) noexcept
{
  if (this == &o) return *this;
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
  trackChunks.addLive(-1);
  trackChunkBytes.addLive(-int64_t(total));
  for (void *c : chunks) free(c);
  while (!keepAlive.empty()) keepAlive.pop_back();
}

static void *allocBlock(size_t n)
{
  void *p = aligned_alloc(64, n);
  if (!p) throw std::bad_alloc();
  return p;
}

void *ChunkyAlloc::allocFull(size_t align, size_t size)
{
  if (size >= 1000000) {
    size_t n = (size + 63) & ~size_t(63);
    void *p = allocBlock(n);
    chunks.push_back(p);
    total += n;
    trackChunkBytes.addLive(int64_t(n));
    trackChunkBytes.regular += int64_t(n);
    return p;
  }
  if (avail < size) {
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
    void *p = allocBlock(n);
    trackChunkBytes.addLive(int64_t(n));
    trackChunkBytes.regular += int64_t(n);
    total += n;
    chunks.push_back(p);
    cur = static_cast<uint8_t *>(p);
    avail = n;
    uintptr_t pad = (align - (reinterpret_cast<uintptr_t>(cur) & (align - 1))) & (align - 1);
    cur += pad;
    avail -= pad;
    if (avail < size) throw std::logic_error("chunky overrun");
  }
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
