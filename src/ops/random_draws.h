#pragma once
// Seeded random draws: every value is a pure function of two 64-bit words, drawn from a fresh generator.
// The per-value path is inline so that kernels and benchmarks need no library beyond this header.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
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

namespace randomDetail {
// The standard seed-sequence mixing of the two words v[0], v[1] into b[0..n): written once for one
// sequence (V a 32-bit integer, It any random-access iterator) and for several sequences side by side
// (V a vector of 32-bit lanes, It a pointer to V), lane by lane the same arithmetic.
template <class V, class It>
inline void seedSeqMix(V const *v, It b, size_t n)
{
  using Out = typename std::iterator_traits<It>::value_type;
  size_t const s = 2;
  for (size_t i = 0; i < n; i++) b[i] = Out(V{} + 0x8b8b8b8bu);
  size_t const t = n >= 623 ? 11 : n >= 68 ? 7 : n >= 39 ? 5 : n >= 7 ? 3 : (n - 1) / 2;
  size_t const p = (n - t) / 2;
  size_t const q = p + t;
  size_t const m = std::max(s + 1, n);
  // Indices k % n, (k + p) % n, (k + q) % n, advanced together, in runs over which none of them wraps.
  // The element at (k - 1) % n is always the one the step before wrote last, so it is carried in
  // `last` instead of read back.
  size_t ik = 0, ip = p, iq = q;
  auto wrap = [n](size_t &i) {
    if (i == n) i = 0;
  };
  auto runLength = [&](size_t k, size_t end) { return std::min(std::min(end - k, n - ik), std::min(n - ip, n - iq)); };
  V last = V(b[n - 1]);
  for (size_t k = 0; k < m;) {
    // Steps 0 to s add the word count or a word; the rest add the index alone.
    size_t run = k <= s ? 1 : runLength(k, m);
    for (size_t e = ik + run; ik < e; ik++, ip++, iq++) {
      V x = V(b[ik]) ^ V(b[ip]) ^ last;
      V r1 = 1664525u * (x ^ (x >> 27));
      V r2 = r1 + uint32_t(k == 0 ? s : ik);
      if (k == 1) r2 += v[0];
      if (k == 2) r2 += v[1];
      b[ip] = Out(V(b[ip]) + r1);
      b[iq] = Out(V(b[iq]) + r2);
      b[ik] = Out(r2);
      last = r2;
    }
    k += run;
    wrap(ik), wrap(ip), wrap(iq);
  }
  for (size_t k = m; k < m + n;) {
    size_t run = runLength(k, m + n);
    for (size_t e = ik + run; ik < e; ik++, ip++, iq++) {
      V x = V(b[ik]) + V(b[ip]) + last;
      V r3 = 1566083941u * (x ^ (x >> 27));
      V r4 = r3 - uint32_t(ik);
      b[ip] = Out(V(b[ip]) ^ r3);
      b[iq] = Out(V(b[iq]) ^ r4);
      b[ik] = Out(r4);
      last = r4;
    }
    k += run;
    wrap(ik), wrap(ip), wrap(iq);
  }
}

// G lanes of 32-bit integers in one vector.
template <int G>
struct U32Lanes {
  typedef uint32_t type __attribute__((vector_size(4 * G)));
};
}  // namespace randomDetail

// A seed sequence of exactly two words that generates what std::seed_seq of the same two words
// generates, without allocating and without a division per element.
class SeedSeq2 {
 public:
  // Values generated are 32-bit.
  using result_type = uint32_t;

  // The sequence of (first, second), each kept modulo 2^32 as std::seed_seq keeps it.
  SeedSeq2(uint64_t first, uint64_t second) : v_{uint32_t(first), uint32_t(second)} {}

  // Number of stored words.
  static constexpr size_t size() { return 2; }
  // Writes the stored words to out.
  template <class OutputIt>
  void param(OutputIt out) const
  {
    *out++ = v_[0];
    *out++ = v_[1];
  }
  // Fills [begin, end) with 32-bit values by the standard seed-sequence mixing.
  template <class RandomIt>
  void generate(RandomIt begin, RandomIt end) const
  {
    if (begin != end) randomDetail::seedSeqMix<uint32_t>(v_, begin, size_t(end - begin));
  }

 private:
  uint32_t v_[2];
};

// MT19937-64 with the published parameters, twisting its state one word per output instead of all
// 312 words at once: the same outputs as std::mt19937_64 seeded from the same seed sequence, at a cost
// of one state word per output taken. The state is kept as the sequence's 32-bit values.
class Mt64 {
 public:
  // Outputs are 64-bit.
  using result_type = uint64_t;
  // Number of 32-bit seed values the engine is made from (312 state words of 64 bits).
  static constexpr size_t seedWords = 624;

  // The engine seeded from the seed sequence of the two words (first, second), as std::mt19937_64
  // is seeded from std::seed_seq{first, second}.
  Mt64(uint64_t first, uint64_t second)
  {
    uint32_t v[2] = {uint32_t(first), uint32_t(second)};
    randomDetail::seedSeqMix<uint32_t>(v, w_, seedWords);
    finishSeed();
  }
  // The engine seeded from a seed sequence's 624 values w(0), w(1), ...
  template <class Words>
  explicit Mt64(Words const &w)
  {
    for (size_t i = 0; i < seedWords; i++) w_[i] = w(i);
    finishSeed();
  }
  // The smallest and largest output.
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~uint64_t(0); }
  // The next output.
  result_type operator()()
  {
    size_t i = i_;
    size_t i1 = i + 1 == stateWords ? 0 : i + 1;
    size_t im = i + 156 >= stateWords ? i + 156 - stateWords : i + 156;
    uint64_t y = (word(i) & upperMask) | (word(i1) & lowerMask);
    uint64_t z = word(im) ^ (y >> 1) ^ ((y & 1) ? 0xb5026f5aa96619e9ull : 0);
    w_[2 * i] = uint32_t(z);
    w_[2 * i + 1] = uint32_t(z >> 32);
    i_ = i1;
    z ^= (z >> 29) & 0x5555555555555555ull;
    z ^= (z << 17) & 0x71d67fffeda60000ull;
    z ^= (z << 37) & 0xfff7eee000000000ull;
    z ^= z >> 43;
    return z;
  }

 private:
  static constexpr size_t stateWords = 312;
  static constexpr uint64_t lowerMask = (uint64_t(1) << 31) - 1;
  static constexpr uint64_t upperMask = ~lowerMask;

  // State word i: seed values 2i (low half) and 2i + 1.
  uint64_t word(size_t i) const { return uint64_t(w_[2 * i]) | uint64_t(w_[2 * i + 1]) << 32; }
  // The standard's guard: a state whose first word's top 33 bits and every other word are zero
  // gets the first word 2^63.
  void finishSeed()
  {
    uint32_t any = w_[0] & 0x80000000u;
    for (size_t i = 1; i < seedWords; i++) any |= w_[i];
    if (any == 0) {
      w_[0] = 0;
      w_[1] = 0x80000000u;
    }
  }

  uint32_t w_[seedWords];
  size_t i_ = 0;
};

// The seed values of G engines at once, lane g seeded with (first[g], second[g]); engine(g) makes
// lane g's engine. G is 4 or 8; the lanes are mixed side by side in one pass (one lane: Mt64 itself).
template <int G>
class SeededLanes {
  static_assert(G == 4 || G == 8, "lanes are mixed four or eight at a time");
  using V = typename randomDetail::U32Lanes<G>::type;

 public:
  // Mixes the G word pairs.
  SeededLanes(uint64_t const *first, uint64_t const *second)
  {
    V v[2];
    for (int g = 0; g < G; g++) {
      v[0][g] = uint32_t(first[g]);
      v[1][g] = uint32_t(second[g]);
    }
    randomDetail::seedSeqMix<V>(v, words_, Mt64::seedWords);
  }
  // Lane g's engine.
  Mt64 engine(int g) const
  {
    return Mt64([this, g](size_t i) { return uint32_t(words_[i][g]); });
  }

 private:
  // Word i of every lane.
  V words_[Mt64::seedWords];
};

// A fresh MT19937-64 seeded through the seed sequence of the words (first, second); the same engine
// std::seed_seq{first, second} gives.
inline std::mt19937_64 seededEngine(uint64_t first, uint64_t second)
{
  SeedSeq2 seq(first, second);
  return std::mt19937_64(seq);
}

// The engine seededEngine gives, in its word-by-word form.
inline Mt64 fastSeededEngine(uint64_t first, uint64_t second)
{
  return Mt64(first, second);
}

// A 64-bit generator output as a float in [0, 1): single(z) × 2^-64, the few outputs that round to 1
// giving the largest float below 1.
inline float canonicalFloat(uint64_t z)
{
  // The conversion rounds to nearest, ties to even; scaling by a power of two is exact.
  float c = float(z) * 0x1p-64f;
  return c >= 1.0f ? 0x1.fffffep-1f : c;
}

// The uniform distribution on [0, 1) in single precision, one generator output per draw.
struct UniformFloatDist {
  // One draw from eng.
  template <class Engine>
  float operator()(Engine &eng) const
  {
    // (b - a) × c + a with a = 0, b = 1.
    return std::fma(1.0f, canonicalFloat(eng()), 0.0f);
  }
};

// The standard normal distribution in single precision by the polar method; each accepted pair gives
// u × f first and keeps v × f for the next draw.
class NormalFloatDist {
 public:
  // One draw: the kept partner when there is one, else the first value of a new pair from eng.
  template <class Engine>
  float operator()(Engine &eng)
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

 private:
  float next_ = 0.0f;
  bool haveNext_ = false;
};

// One draw of dist from a fresh generator seeded with (first, second).
template <class Dist>
auto deterministicRandom(uint64_t first, uint64_t second, Dist &&dist)
{
  Mt64 eng = fastSeededEngine(first, second);
  return dist(eng);
}

// Limits a normal draw to [-3, 3].
inline float clampNormalDraw(float x)
{
  return std::clamp(x, -3.0f, 3.0f);
}

// random for one lane: 0.5 when seedWord is 0, else the uniform draw for the words (seedWord, key).
inline void op_random(float &r, uint64_t key, uint64_t seedWord)
{
  r = seedWord == 0 ? 0.5f : deterministicRandom(seedWord, key, UniformFloatDist{});
}

// randomNormal for one scalar lane: 0 when seedWord is 0, else the normal draw for the words
// (key, seedWord) limited to [-3, 3].
inline void op_randomNormal(float &r, uint64_t key, uint64_t seedWord)
{
  r = seedWord == 0 ? 0.0f : clampNormalDraw(deterministicRandom(key, seedWord, NormalFloatDist{}));
}

// randomNormal for one vector or matrix lane of n floats in storage order: zeros when seedWord is 0,
// else successive limited draws of one distribution over one generator seeded with (key, seedWord).
inline void op_randomNormal(float *r, size_t n, uint64_t key, uint64_t seedWord)
{
  if (seedWord == 0) {
    std::fill(r, r + n, 0.0f);
    return;
  }
  Mt64 eng = fastSeededEngine(key, seedWord);
  NormalFloatDist dist;
  for (size_t i = 0; i < n; i++) r[i] = clampNormalDraw(dist(eng));
}
