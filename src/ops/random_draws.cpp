/*
 * Derives the two 64-bit words behind a random draw: a seed word from seed, adjustment and tick,
 * and a key for the call site.
 */
#include "ops/random_draws.h"

#include <cmath>
#include <limits>

#include "base/hash.h"

uint64_t randomAdjustment(float x)
{
  if (std::isnan(x)) return 0;
  // Rounding a float is exact; the limits are tested on the rounded value.
  float r = std::round(x);
  int32_t v;
  // A float cannot hold 2^31 - 1, so the test uses 2^31 itself; casting that or more to int32_t is
  // undefined.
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
