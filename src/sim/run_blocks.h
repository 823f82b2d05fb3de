#pragma once
// Memory for the steps of simulated runs, taken back from runs that are gone. A tuned sheet is
// simulated again and again in the same shapes; memory the process touched before takes no page
// faults, and pads laid out as before keep what their placement wrote.
#include <cstdint>
#include <deque>
#include <mutex>

struct Arena;

// A block for a run's steps, kept alive by an arena.
struct RunBlock {
  // The bytes, 64-byte aligned; null when the system refused them.
  uint8_t *data = nullptr;
  uint64_t bytes = 0;
  // False for fresh memory (all zero); true for a block of a finished run, holding what it left.
  bool reused = false;
  // With reused: the run before used it under the same tag (so in the same layout).
  bool sameTag = false;
};

// Blocks given back by the arenas of finished runs, kept for the next runs of the same size, the
// oldest dropped first past `cap` bytes. Safe for several threads.
struct RunBlockPool {
  // Bytes kept at most.
  uint64_t cap = 0;

  explicit RunBlockPool(uint64_t cap);
  ~RunBlockPool();
  RunBlockPool(RunBlockPool const &) = delete;
  RunBlockPool &operator=(RunBlockPool const &) = delete;

  // A block of `bytes` that the arena keeps and gives back to the pool (under `tag`) when it goes:
  // a kept block of that size, one last used under `tag` first, else fresh memory.
  RunBlock take(Arena &arena, uint64_t bytes, uint64_t tag);
  // Bytes kept now.
  uint64_t held();
  // The pool of the simulation workers: at most an eighth of the trace memory budget, and 512 MB.
  static RunBlockPool &process();

private:
  struct Kept {
    void *map = nullptr;
    uint64_t span = 0;
    uint8_t *data = nullptr;
    uint64_t bytes = 0;
    uint64_t tag = 0;
  };
  void give(Kept k);
  std::mutex mutex;
  std::deque<Kept> kept; // oldest first
  uint64_t heldBytes = 0;
};
