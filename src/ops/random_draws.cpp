#include "ops/random_draws.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/hash.h"

uint64_t randomAdjustment(float x)
{
  if (std::isnan(x)) return 0;
  // Rounding a float is exact; the limits are tested on the rounded value.
  float r = std::round(x);
  int32_t v;
  if (r >= 2147483648.0f) {
    v = std::numeric_limits<int32_t>::max();
  } else if (r <= -2147483648.0f) {
    v = std::numeric_limits<int32_t>::min();
  } else {
    v = int32_t(r);
  }
  return uint64_t(int64_t(v));
}

uint64_t randomStepSeedWord(uint64_t seed, uint64_t adj, int32_t tick)
{
  return seed + adj + uint64_t(int64_t(tick)) * uint64_t(100000);
}

uint64_t randomRunSeedWord(uint64_t seed, uint64_t adj)
{
  return seed + adj;
}

uint64_t randomCallSiteKey(std::string_view cellName, uint64_t ordinal)
{
  return hashcodeU64(cellName) + ordinal;
}

std::mt19937_64 seededEngine(uint64_t first, uint64_t second)
{
  // The sequence keeps the low 32 bits of each word.
  std::seed_seq seq{first, second};
  return std::mt19937_64(seq);
}

float canonicalFloat(uint64_t z)
{
  // The conversion rounds to nearest, ties to even; scaling by a power of two is exact.
  float c = float(z) * 0x1p-64f;
  if (c >= 1.0f) c = 0x1.fffffep-1f;
  return c;
}

float UniformFloatDist::operator()(std::mt19937_64 &eng) const
{
  // (b - a) × c + a with a = 0, b = 1.
  return std::fma(1.0f, canonicalFloat(eng()), 0.0f);
}

float NormalFloatDist::operator()(std::mt19937_64 &eng)
{
  float ret;
  if (haveNext_) {
    haveNext_ = false;
    ret = next_;
  } else {
    float u, v, s;
    do {
      u = std::fma(2.0f, canonicalFloat(eng()), -1.0f);
      v = std::fma(2.0f, canonicalFloat(eng()), -1.0f);
      float vv = v * v;
      s = std::fma(u, u, vv);
    } while (s > 1.0f || s == 0.0f);
    float lg = std::log(s);
    float num = -2.0f * lg;
    float q = num / s;
    float f = std::sqrt(q);
    next_ = v * f;
    haveNext_ = true;
    ret = u * f;
  }
  // Mean 0, standard deviation 1: draw × 1 + 0, which turns -0 into +0.
  return std::fma(ret, 1.0f, 0.0f);
}

float clampNormalDraw(float x)
{
  return std::clamp(x, -3.0f, 3.0f);
}

void op_random(float &r, uint64_t key, uint64_t seedWord)
{
  r = seedWord == 0 ? 0.5f : deterministicRandom(seedWord, key, UniformFloatDist{});
}

void op_randomNormal(float &r, uint64_t key, uint64_t seedWord)
{
  r = seedWord == 0 ? 0.0f : clampNormalDraw(deterministicRandom(key, seedWord, NormalFloatDist{}));
}

void op_randomNormal(float *r, size_t n, uint64_t key, uint64_t seedWord)
{
  if (seedWord == 0) {
    std::fill(r, r + n, 0.0f);
    return;
  }
  std::mt19937_64 eng = seededEngine(key, seedWord);
  NormalFloatDist dist;
  for (size_t i = 0; i < n; i++) r[i] = clampNormalDraw(dist(eng));
}
