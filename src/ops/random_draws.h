#pragma once
// Seeded random draws: every value is a pure function of two 64-bit words, drawn from a fresh generator.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>

// The integer adjustment of a seed: x rounded half away from zero, limited to the signed 32-bit range
// (NaN gives 0), sign-extended to 64 bits.
uint64_t randomAdjustment(float x);
// The per-step seed word: seed + adj + tick × 100000, the tick sign-extended, all with wrap-around.
uint64_t randomStepSeedWord(uint64_t seed, uint64_t adj, int32_t tick);
// The per-run seed word: seed + adj with wrap-around.
uint64_t randomRunSeedWord(uint64_t seed, uint64_t adj);
// The key of a random call: XXH64 of the cell's name plus the call's ordinal within that cell.
uint64_t randomCallSiteKey(std::string_view cellName, uint64_t ordinal);

// A fresh MT19937-64 seeded through a std::seed_seq of the words (first, second).
std::mt19937_64 seededEngine(uint64_t first, uint64_t second);

// A 64-bit generator output as a float in [0, 1): single(z) × 2^-64, the few outputs that round to 1
// giving the largest float below 1.
float canonicalFloat(uint64_t z);

// The uniform distribution on [0, 1) in single precision, one generator output per draw.
struct UniformFloatDist {
  // One draw from eng.
  float operator()(std::mt19937_64 &eng) const;
};

// The standard normal distribution in single precision by the polar method; each accepted pair gives
// u × f first and keeps v × f for the next draw.
class NormalFloatDist {
 public:
  // One draw: the kept partner when there is one, else the first value of a new pair from eng.
  float operator()(std::mt19937_64 &eng);

 private:
  float next_ = 0.0f;
  bool haveNext_ = false;
};

// One draw of dist from a fresh generator seeded with (first, second).
template <class Dist>
auto deterministicRandom(uint64_t first, uint64_t second, Dist &&dist)
{
  std::mt19937_64 eng = seededEngine(first, second);
  return dist(eng);
}

// Limits a normal draw to [-3, 3].
float clampNormalDraw(float x);

// random for one lane: 0.5 when seedWord is 0, else the uniform draw for the words (seedWord, key).
void op_random(float &r, uint64_t key, uint64_t seedWord);
// randomNormal for one scalar lane: 0 when seedWord is 0, else the normal draw for the words
// (key, seedWord) limited to [-3, 3].
void op_randomNormal(float &r, uint64_t key, uint64_t seedWord);
// randomNormal for one vector or matrix lane of n floats in storage order: zeros when seedWord is 0,
// else successive limited draws of one distribution over one generator seeded with (key, seedWord).
void op_randomNormal(float *r, size_t n, uint64_t key, uint64_t seedWord);
