#pragma once
// Seeded random values of whole batches: the lanes of one call site drawn together, the lanes that
// draw seeded side by side. Each lane's value equals op_random / op_randomNormal for its words.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

// Which draw a random call makes.
enum class RandomDraw : uint8_t {
  uniform,   // random: words (seed word, key), 0.5 for seed word 0
  normal,    // randomNormal and randomNormalRun: words (key, seed word), 0 for seed word 0
};

// Fills lanes 0 .. N-1 of a batch: lane i < live gets the draw for seedWord[i] and key, written as n
// floats at out + i × stride bytes (n is 1 for the scalar forms); lanes from live on get zeros.
template <int N>
void drawLanes(RandomDraw kind, uint64_t key, uint64_t const *seedWord, int live, uint8_t *out, uint32_t stride,
               uint32_t n);

// The draws already made, by what they are a pure function of: the kind, the key, the seed word and
// the float count. Runs of the same seeds (every re-run of a tuned sheet) find their draws here
// instead of seeding a generator again. 2^bits entries in sets of four, a full set giving up one
// picked by the hash; safe for several threads.
class RandomDrawMemo {
 public:
  // Draws of more floats are not kept.
  static constexpr uint32_t maxFloats = 4;

  explicit RandomDrawMemo(unsigned bits = 16);
  // Copies the kept draw into out (n floats) and gives true; false when it is not kept.
  bool find(RandomDraw kind, uint64_t key, uint64_t word, uint32_t n, float *out) const;
  // Keeps the draw of n floats (nothing for more than maxFloats), maybe in place of another.
  void keep(RandomDraw kind, uint64_t key, uint64_t word, uint32_t n, float const *values);
  // The memo drawLanes uses.
  static RandomDrawMemo &process();

 private:
  struct Entry {
    uint64_t key = 0;
    uint64_t word = 0;
    uint32_t tag = 0; // 0 for an empty entry, else kind, n and 1 packed
    float values[maxFloats] = {};
  };
  static constexpr size_t ways = 4;
  static constexpr size_t stripes = 64;
  static uint64_t hashOf(RandomDraw kind, uint64_t key, uint64_t word);
  static uint32_t tagOf(RandomDraw kind, uint32_t n) { return 1u | uint32_t(kind) << 1 | n << 8; }

  size_t sets;
  std::unique_ptr<Entry[]> entries;
  mutable std::array<std::mutex, stripes> locks;
};
