#pragma once
// Seeded random values of whole batches: the lanes of one call site drawn together, the lanes that
// draw seeded side by side. Each lane's value equals op_random / op_randomNormal for its words.
#include <cstdint>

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
