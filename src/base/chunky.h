#pragma once
// Bump arenas freed all at once, and per-class live-object counters.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

// Named atomic counters of live and constructed objects, kept in one process-wide list.
struct AllocTracker {
  char const *name;                         // not copied; must outlive the tracker
  std::atomic<int64_t> live{0};             // objects alive now (bytes held, for "chunkBytes")
  std::atomic<int64_t> regular{0};          // constructions other than copy and move
  std::atomic<int64_t> copyConstructed{0};  // copy constructions
  std::atomic<int64_t> moveConstructed{0};  // move constructions
  std::atomic<int64_t> copyAssigned{0};     // copy assignments
  std::atomic<int64_t> moveAssigned{0};     // move assignments

  // Registers a tracker with all counters at zero.
  explicit AllocTracker(char const *name);
  // Turns its registry entry null.
  ~AllocTracker();
  AllocTracker(AllocTracker const &) = delete;
  AllocTracker &operator=(AllocTracker const &) = delete;

  // Zeroes every counter but `live`.
  void clearCounters();
  // Reports a counter gone negative on standard error; nothing else.
  void barf(long long value);
  // Adds `n` to `live`; reports when the result is negative.
  void addLive(int64_t n)
  {
    int64_t after = live.fetch_add(n) + n;
    if (after < 0) barf(after);
  }
  // Writes the table of all trackers.
  static void printStats(std::ostream &os);
  // The table of all trackers as text.
  static std::string fmtStats();
};

// The process-wide registry, in registration order; entries of destroyed trackers are null.
extern std::vector<AllocTracker *> *allTrackers;
// Arenas alive ("chunks"); bound during static initialisation, never destroyed.
extern AllocTracker &trackChunks;
// Arena bytes held and ever allocated ("chunkBytes"); bound during static initialisation, never destroyed.
extern AllocTracker &trackChunkBytes;

// Prints the tracker table to standard error.
extern "C" void AllocTracker_printStats();

// Base class that counts T's live objects, constructions and assignments in T's own tracker.
template <typename T>
struct AllocTrackingMixin {
  // T's tracker, named by T's type-information name; built on first use, destroyed at exit.
  static AllocTracker &tracker()
  {
    static AllocTracker inst(typeid(T).name());
    return inst;
  }

  AllocTrackingMixin()
  {
    tracker().live++;
    tracker().regular++;
  }
  AllocTrackingMixin(AllocTrackingMixin const &)
  {
    tracker().live++;
    tracker().copyConstructed++;
  }
  AllocTrackingMixin(AllocTrackingMixin &&) noexcept
  {
    tracker().live++;
    tracker().moveConstructed++;
  }
  AllocTrackingMixin &operator=(AllocTrackingMixin const &)
  {
    countAssign(tracker().copyAssigned);
    return *this;
  }
  AllocTrackingMixin &operator=(AllocTrackingMixin &&) noexcept
  {
    countAssign(tracker().moveAssigned);
    return *this;
  }
  ~AllocTrackingMixin()
  {
    int64_t before = tracker().live.fetch_sub(1);
    if (before <= 0) tracker().barf(before - 1);
  }

private:
  // An assignment also counts as a copy construction, and as one object made and gone.
  static void countAssign(std::atomic<int64_t> &which)
  {
    which++;
    tracker().copyConstructed++;
    tracker().live++;
    tracker().addLive(-1);
  }
};

// Bump allocator over 64-byte-aligned chunks; everything is freed when the arena dies.
struct ChunkyAlloc {
  uint8_t *cur = nullptr;                       // next free byte of the current chunk
  uint64_t avail = 0;                           // bytes left in the current chunk after `cur`
  uint64_t total = 0;                           // sum of the sizes of all blocks
  std::vector<void *> chunks;                   // every block allocated, in order
  std::vector<std::shared_ptr<void>> keepAlive; // objects from mkObject, released with the arena

  // An empty arena; no chunk until the first allocation.
  ChunkyAlloc();
  // Takes everything from `other`, leaving it empty.
  ChunkyAlloc(ChunkyAlloc &&other) noexcept;
  // Continues in `other`'s current chunk and takes over its blocks and kept objects.
  ChunkyAlloc &operator=(ChunkyAlloc &&other);
  ChunkyAlloc(ChunkyAlloc const &) = delete;
  ChunkyAlloc &operator=(ChunkyAlloc const &) = delete;
  // Releases the kept objects, last kept first, then frees every block.
  ~ChunkyAlloc();

  // `size` bytes at `align` (a power of two, at most 64).
  void *alloc(size_t align, size_t size)
  {
    uintptr_t pad = -reinterpret_cast<uintptr_t>(cur) & (align - 1);
    cur += pad;
    avail -= pad;
    if (avail >= size) {
      void *ret = cur;
      cur += size;
      avail -= size;
      return ret;
    }
    return allocFull(align, size);
  }

  // The slow path: a new chunk, or a block of its own for 1,000,000 bytes or more.
  void *allocFull(size_t align, size_t size);

  // Bytes of all blocks minus what is still free in the current chunk.
  int64_t totalAlloc() const { return int64_t(total) - int64_t(avail); }

  // Constructs a T in arena memory; its destructor never runs.
  template <typename T, typename... Args>
  T *mk(Args &&...args)
  {
    static_assert(alignof(T) <= 64, "arena alignment is at most 64");
    // Aggregates are listed in braces: not every compiler takes them in parentheses yet.
    void *p = alloc(alignof(T), sizeof(T));
    if constexpr (std::is_aggregate_v<T> && sizeof...(Args) > 0) return new (p) T{std::forward<Args>(args)...};
    else return new (p) T(std::forward<Args>(args)...);
  }

  // Uninitialised room for `n` objects of T.
  template <typename T>
  T *allocArray(size_t n)
  {
    static_assert(alignof(T) <= 64, "arena alignment is at most 64");
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T *>(alloc(alignof(T), sizeof(T) * n));
  }

  // A shared object in ordinary memory that lives at least as long as the arena.
  template <typename T, typename... Args>
  std::shared_ptr<T> mkObject(Args &&...args)
  {
    auto ret = std::make_shared<T>(std::forward<Args>(args)...);
    keepAlive.push_back(ret);
    return ret;
  }

  // A copy of the text with a terminating NUL, 8-byte aligned.
  char *strdup(std::string_view s)
  {
    char *p = static_cast<char *>(alloc(8, s.size() + 1));
    if (!s.empty()) memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    return p;
  }
  // A copy of the text with a terminating NUL, 8-byte aligned.
  char *strdup(std::string const &s) { return strdup(std::string_view(s)); }
  // A copy of the C string with its terminating NUL, 8-byte aligned.
  char *strdup(char const *s) { return strdup(std::string_view(s)); }
  // The same copy as strdup, as a view without the NUL.
  std::string_view strdupview(std::string_view s) { return std::string_view(strdup(s), s.size()); }
  // The same copy as strdup, as a view without the NUL.
  std::string_view strdupview(std::string const &s) { return strdupview(std::string_view(s)); }
  // Copies a then b and a NUL; a view of the joined text.
  std::string_view strconcatview(std::string_view a, std::string_view b);
};
