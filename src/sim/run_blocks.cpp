#include "sim/run_blocks.h"

#include <algorithm>
#include <memory>

#include <sys/mman.h>

#include "base/chunky.h"
#include "runtime/arena.h"
#include "sim/trace.h"

namespace {

// Blocks of this many bytes or more are mapped on 2 MiB boundaries and asked for huge pages: the first
// touch of a long run's steps then faults once per 2 MiB instead of once per 4 KiB.
constexpr uint64_t hugeFrom = uint64_t(4) << 20;
constexpr uint64_t hugePage = uint64_t(2) << 20;

} // namespace

RunBlockPool::RunBlockPool(uint64_t capIn) : cap(capIn) {}

RunBlockPool::~RunBlockPool()
{
  for (auto const &k : kept) munmap(k.map, k.span);
}

RunBlock RunBlockPool::take(Arena &arena, uint64_t bytes, uint64_t tag)
{
  RunBlock got;
  if (!bytes) return got;
  Kept k;
  {
    std::lock_guard lk(mutex);
    auto it = std::find_if(kept.rbegin(), kept.rend(), [&](Kept const &b) { return b.bytes == bytes && b.tag == tag; });
    if (it == kept.rend()) it = std::find_if(kept.rbegin(), kept.rend(), [&](Kept const &b) { return b.bytes == bytes; });
    if (it != kept.rend()) {
      k = *it;
      got.reused = true;
      got.sameTag = k.tag == tag;
      heldBytes -= k.span;
      kept.erase(std::next(it).base());
    }
  }
  if (!got.reused) {
    // Fresh zero pages of the system; huge ones for a long run.
    bool huge = bytes >= hugeFrom;
    uint64_t page = huge ? hugePage : 4096;
    uint64_t span = ((bytes + page - 1) & ~(page - 1)) + (huge ? hugePage : 0);
    void *m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return got;
    uintptr_t at = reinterpret_cast<uintptr_t>(m);
    if (huge) {
      at = (at + hugePage - 1) & ~uintptr_t(hugePage - 1);
      // Without huge pages the block still works, page by page.
      madvise(reinterpret_cast<void *>(at), span - hugePage, MADV_HUGEPAGE);
    }
    k = Kept{m, span, reinterpret_cast<uint8_t *>(at), bytes, tag};
  }
  got.data = k.data;
  got.bytes = bytes;
  // The arena's bytes while it holds the block; the pool's once given back.
  trackChunkBytes.addLive(int64_t(k.span));
  k.tag = tag;
  arena.keepAlive.push_back(std::shared_ptr<void>(k.data, [this, k](void *) {
    trackChunkBytes.addLive(-int64_t(k.span));
    give(k);
  }));
  return got;
}

void RunBlockPool::give(Kept k)
{
  std::deque<Kept> drop;
  {
    std::lock_guard lk(mutex);
    if (k.span <= cap) {
      while (!kept.empty() && heldBytes + k.span > cap) {
        heldBytes -= kept.front().span;
        drop.push_back(kept.front());
        kept.pop_front();
      }
      kept.push_back(k);
      heldBytes += k.span;
    }
    else {
      drop.push_back(k);
    }
  }
  for (auto const &d : drop) munmap(d.map, d.span);
}

uint64_t RunBlockPool::held()
{
  std::lock_guard lk(mutex);
  return heldBytes;
}

RunBlockPool &RunBlockPool::process()
{
  // Never destroyed: arenas of traces may go after static destruction has begun.
  static RunBlockPool *pool = new RunBlockPool(std::min<uint64_t>(traceMemoryBudget() / 8, uint64_t(512) << 20));
  return *pool;
}
