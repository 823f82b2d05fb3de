#include <gtest/gtest.h>

#include "support/python.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "ops/random_draws.h"

namespace {

constexpr uint64_t kM64 = ~uint64_t(0);
constexpr float kBelowOne = 0x1.fffffep-1f;
constexpr int kNormals = 6;

uint32_t bitsOf(float x)
{
  return std::bit_cast<uint32_t>(x);
}

// The first kNormals unclamped normal draws of one distribution over a generator seeded with (first, second).
std::vector<float> normalSequence(uint64_t first, uint64_t second)
{
  std::mt19937_64 eng = seededEngine(first, second);
  NormalFloatDist dist;
  std::vector<float> ret;
  for (int i = 0; i < kNormals; i++) ret.push_back(dist(eng));
  return ret;
}

// Runs the reference program on the word pairs; one row of float bits per pair (uniform, then normals).
std::vector<std::vector<uint32_t>> runOracle(std::vector<std::pair<uint64_t, uint64_t>> const &words)
{
  std::string in;
  for (auto [a, b] : words) in += std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(kNormals) + "\n";
  std::istringstream lines(runPythonScript(std::string(PK_SOURCE_DIR) + "/tests/ops/random_oracle.py", "", in));
  std::vector<std::vector<uint32_t>> ret;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream row(line);
    std::vector<uint32_t> vals;
    uint64_t v;
    while (row >> v) vals.push_back(uint32_t(v));
    ret.push_back(vals);
  }
  return ret;
}

TEST(RandomDraws, MatchReferenceGeneratorBitForBit)
{
  std::vector<std::pair<uint64_t, uint64_t>> words = {
    {1, 2},
    {0, 0},
    {0, 1},
    {1, 0},
    {kM64, kM64},
    {uint64_t(1) << 32, 7},
    {0xffffffffu, 0x80000000u},
    {100000, hashcodeU64("Cell1")},
    {hashcodeU64("Cell1") + 2, 300000},
    {uint64_t(-100000), 5},
  };
  std::mt19937_64 pick(20261215);
  for (int i = 0; i < 1500; i++) words.push_back({pick(), pick()});
  auto expect = runOracle(words);
  ASSERT_EQ(expect.size(), words.size());
  int clamped = 0;
  for (size_t i = 0; i < words.size(); i++) {
    auto [first, second] = words[i];
    SCOPED_TRACE(testing::Message() << "words " << first << ", " << second);
    ASSERT_EQ(expect[i].size(), size_t(1 + kNormals));
    float uni = deterministicRandom(first, second, UniformFloatDist{});
    EXPECT_EQ(bitsOf(uni), expect[i][0]);
    EXPECT_GE(uni, 0.0f);
    EXPECT_LT(uni, 1.0f);
    auto normals = normalSequence(first, second);
    float mat[kNormals];
    op_randomNormal(mat, kNormals, first, second);
    for (int k = 0; k < kNormals; k++) {
      EXPECT_EQ(bitsOf(normals[k]), expect[i][1 + k]) << "normal draw " << k;
      float lim = std::fabs(normals[k]) > 3.0f ? std::copysign(3.0f, normals[k]) : normals[k];
      if (second != 0) {
        EXPECT_EQ(bitsOf(mat[k]), bitsOf(lim)) << "matrix element " << k;
      }
      clamped += lim != normals[k];
    }
    if (first != 0) {
      float r;
      op_random(r, second, first);
      EXPECT_EQ(bitsOf(r), bitsOf(uni));
    }
    if (second != 0) {
      float r;
      op_randomNormal(r, first, second);
      EXPECT_EQ(bitsOf(r), bitsOf(mat[0]));
    }
  }
  // The sample reaches the tails, so the limiting was exercised.
  EXPECT_GT(clamped, 0);
}

TEST(RandomDraws, ZeroSeedWordGivesFixedValues)
{
  float r = -1.0f;
  op_random(r, 12345, 0);
  EXPECT_EQ(r, 0.5f);
  r = -1.0f;
  op_randomNormal(r, 12345, 0);
  EXPECT_EQ(bitsOf(r), bitsOf(0.0f));
  float mat[9];
  std::fill(mat, mat + 9, 7.0f);
  op_randomNormal(mat, 9, 12345, 0);
  for (float x : mat) EXPECT_EQ(bitsOf(x), bitsOf(0.0f));
  // A seed word whose low 32 bits are zero still draws, like the words with 0 in its place.
  uint64_t high = uint64_t(5) << 32;
  op_random(r, 12345, high);
  EXPECT_NE(r, 0.5f);
  EXPECT_EQ(r, deterministicRandom(0, 12345, UniformFloatDist{}));
  op_randomNormal(r, 12345, high);
  EXPECT_EQ(r, clampNormalDraw(deterministicRandom(12345, 0, NormalFloatDist{})));
}

TEST(RandomDraws, OnlyLowHalvesOfTheWordsMatter)
{
  for (uint64_t key : {uint64_t(3), hashcodeU64("x"), kM64}) {
    for (uint64_t word : {uint64_t(1), uint64_t(100000), uint64_t(0xdeadbeef12345678)}) {
      float a, b, c;
      op_random(a, key, word);
      op_random(b, key + (uint64_t(9) << 32), word + (uint64_t(1) << 40));
      EXPECT_EQ(bitsOf(a), bitsOf(b));
      float ma[4], mb[4];
      op_randomNormal(ma, 4, key, word);
      op_randomNormal(mb, 4, key ^ (uint64_t(0xabc) << 32), word + (uint64_t(3) << 32));
      for (int k = 0; k < 4; k++) EXPECT_EQ(bitsOf(ma[k]), bitsOf(mb[k]));
      // The same inputs always give the same value, whatever ran in between.
      op_random(c, key + 1, word);
      op_random(b, key, word);
      EXPECT_EQ(bitsOf(a), bitsOf(b));
    }
  }
}

TEST(RandomDraws, WordOrderMatters)
{
  // Uniform takes (seed word, key); the normal draws take (key, seed word).
  float a;
  op_random(a, 11, 22);
  EXPECT_EQ(a, deterministicRandom(22, 11, UniformFloatDist{}));
  EXPECT_NE(a, deterministicRandom(11, 22, UniformFloatDist{}));
  float n;
  op_randomNormal(n, 11, 22);
  EXPECT_EQ(n, clampNormalDraw(deterministicRandom(11, 22, NormalFloatDist{})));
  EXPECT_NE(n, clampNormalDraw(deterministicRandom(22, 11, NormalFloatDist{})));
}

TEST(RandomDraws, NormalDrawsComeInPairs)
{
  // A fresh distribution gives u × f; its next draw is the partner v × f without touching the generator.
  std::mt19937_64 eng = seededEngine(4, 5);
  NormalFloatDist dist;
  float first = dist(eng);
  std::mt19937_64 probe = eng;
  float second = dist(eng);
  EXPECT_EQ(eng, probe);
  EXPECT_NE(first, second);
  float third = dist(eng);
  EXPECT_NE(eng, probe);
  EXPECT_EQ(first, deterministicRandom(4, 5, NormalFloatDist{}));
  auto seq = normalSequence(4, 5);
  EXPECT_EQ(seq[1], second);
  EXPECT_EQ(seq[2], third);
}

TEST(RandomDraws, CanonicalFloatRoundsToNearestEvenAndStaysBelowOne)
{
  uint64_t const top = kM64 - ((uint64_t(1) << 39) - 1);  // 2^64 - 2^39
  uint64_t const belowTop = kM64 - ((uint64_t(1) << 40) - 1) - (uint64_t(1) << 39);  // 2^64 - 2^40 - 2^39
  struct Case {
    uint64_t z;
    float want;
  } const cases[] = {
    {0, 0.0f},
    {1, 0x1p-64f},
    {uint64_t(1) << 63, 0.5f},
    {(uint64_t(1) << 24) + 1, 0x1p-40f},
    {(uint64_t(1) << 24) + 3, (0x1p24f + 4.0f) * 0x1p-64f},
    {top - 1, kBelowOne},
    {top, kBelowOne},
    {kM64, kBelowOne},
    {belowTop, 1.0f - 0x1p-23f},
    {belowTop + 1, kBelowOne},
  };
  for (auto const &c : cases) EXPECT_EQ(bitsOf(canonicalFloat(c.z)), bitsOf(c.want)) << "z " << c.z;
}

TEST(RandomDraws, AdjustmentRoundsHalvesAwayAndSaturates)
{
  float const inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x;
    int64_t want;
  } const cases[] = {
    {0.0f, 0},
    {-0.0f, 0},
    {0.49f, 0},
    {0.5f, 1},
    {-0.5f, -1},
    {1.0f, 1},
    {-1.0f, -1},
    {1.5f, 2},
    {2.5f, 3},
    {-2.5f, -3},
    {-100000.0f, -100000},
    {1e-40f, 0},
    {2147483520.0f, 2147483520},
    {2147483648.0f, 2147483647},
    {-2147483648.0f, -2147483648LL},
    {3e9f, 2147483647},
    {-3e9f, -2147483648LL},
    {1e38f, 2147483647},
    {-1e38f, -2147483648LL},
    {inf, 2147483647},
    {-inf, -2147483648LL},
    {std::numeric_limits<float>::quiet_NaN(), 0},
    {-std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (auto const &c : cases) EXPECT_EQ(randomAdjustment(c.x), uint64_t(c.want)) << "x " << c.x;
}

TEST(RandomDraws, SeedWordsWrapAndExtendTheTick)
{
  uint64_t minus = randomAdjustment(-100000.0f);
  // Seed 0 with adjustment -100000 gives seed word 0 on tick 1 only.
  EXPECT_EQ(randomStepSeedWord(0, minus, 1), 0u);
  EXPECT_EQ(randomStepSeedWord(0, minus, 2), 100000u);
  EXPECT_EQ(randomStepSeedWord(0, minus, 0), uint64_t(-100000));
  EXPECT_EQ(randomStepSeedWord(0, 0, 0), 0u);
  EXPECT_EQ(randomStepSeedWord(7, 0, -1), uint64_t(7) - 100000);
  EXPECT_EQ(randomStepSeedWord(0, 0, std::numeric_limits<int32_t>::min()), uint64_t(int64_t(INT32_MIN) * 100000));
  EXPECT_EQ(randomStepSeedWord(kM64, 1, 0), 0u);
  EXPECT_EQ(randomRunSeedWord(kM64, 2), 1u);
  EXPECT_EQ(randomRunSeedWord(40, randomAdjustment(-2.5f)), 37u);
}

TEST(RandomDraws, CallSiteKeyIsNameHashPlusOrdinal)
{
  // XXH64 of no bytes with seed 0.
  EXPECT_EQ(randomCallSiteKey("", 0), 0xef46db3751d8e999u);
  EXPECT_EQ(randomCallSiteKey("", 2), 0xef46db3751d8e999u + 2);
  EXPECT_NE(randomCallSiteKey("a", 0), randomCallSiteKey("b", 0));
  EXPECT_EQ(randomCallSiteKey("Cell1", 1), randomCallSiteKey("Cell1", 0) + 1);
  // Two calls of one cell draw independently.
  float a, b;
  op_random(a, randomCallSiteKey("Cell1", 0), 12345);
  op_random(b, randomCallSiteKey("Cell1", 1), 12345);
  EXPECT_NE(a, b);
}

TEST(RandomDraws, TwoWordSeedSequenceMatchesTheStandardOne)
{
  // Lengths around every threshold of the mixing, and the 624 words a 64-bit Mersenne Twister asks for.
  size_t const lengths[] = {1, 2, 3, 6, 7, 8, 38, 39, 40, 67, 68, 69, 100, 622, 623, 624, 625, 1000};
  std::vector<std::pair<uint64_t, uint64_t>> words = {
    {0, 0}, {1, 2}, {kM64, kM64}, {uint64_t(1) << 32, 0}, {0xffffffffu, 0x80000000u}, {hashcodeU64("Cell1"), 100000},
  };
  std::mt19937_64 pick(77);
  for (int i = 0; i < 3000; i++) words.push_back({pick(), pick()});
  std::vector<uint32_t> want, got;
  for (size_t i = 0; i < words.size(); i++) {
    auto [a, b] = words[i];
    std::seed_seq ref{a, b};
    SeedSeq2 fast(a, b);
    uint32_t stored[2];
    fast.param(stored);
    ASSERT_EQ(stored[0], uint32_t(a));
    ASSERT_EQ(stored[1], uint32_t(b));
    for (size_t n : lengths) {
      if (n != 624 && i >= 6 && i % 16 != 0) continue;  // every length for the fixed pairs and a sixteenth of the rest
      want.assign(n, 0);
      got.assign(n, 0);
      ref.generate(want.begin(), want.end());
      fast.generate(got.begin(), got.end());
      ASSERT_EQ(got, want) << "words " << a << ", " << b << ", length " << n;
    }
    // The engine seeded through either sequence has the same state and so the same outputs.
    std::mt19937_64 e1(ref);
    std::mt19937_64 e2 = seededEngine(a, b);
    ASSERT_TRUE(e1 == e2) << "words " << a << ", " << b;
  }
  // An empty range is left alone.
  uint32_t none[1] = {123};
  SeedSeq2(1, 2).generate(none, none);
  EXPECT_EQ(none[0], 123u);
}

// A seed sequence handing out fixed values, to drive the engines' seeding directly.
struct FixedSeq {
  using result_type = uint32_t;
  std::vector<uint32_t> vals;
  template <class It>
  void generate(It b, It e) const
  {
    for (size_t i = 0; b != e; ++b, ++i) *b = i < vals.size() ? vals[i] : 0;
  }
  size_t size() const { return 0; }
  template <class It>
  void param(It) const {}
};

TEST(RandomDraws, WordByWordEngineMatchesTheStandardEngine)
{
  // Over three full rounds of the state, for many seeds, both seeding paths and the lane-wise seeding.
  constexpr int kOutputs = 3 * 312 + 5;
  std::mt19937_64 pick(99);
  for (int round = 0; round < 40; round++) {
    uint64_t first[8], second[8];
    for (int g = 0; g < 8; g++) {
      first[g] = round == 0 && g == 0 ? 0 : pick();
      second[g] = round == 0 && g < 2 ? 0 : pick();
    }
    SeededLanes<8> lanes8(first, second);
    SeededLanes<4> lanes4(first, second);
    for (int g = 0; g < 8; g++) {
      SCOPED_TRACE(testing::Message() << "words " << first[g] << ", " << second[g]);
      std::seed_seq seq{first[g], second[g]};
      std::mt19937_64 ref(seq);
      Mt64 one(first[g], second[g]);
      Mt64 wide = lanes8.engine(g);
      Mt64 four = g < 4 ? lanes4.engine(g) : Mt64(first[g], second[g]);
      for (int k = 0; k < kOutputs; k++) {
        uint64_t want = ref();
        ASSERT_EQ(one(), want) << "output " << k;
        ASSERT_EQ(wide(), want) << "output " << k;
        ASSERT_EQ(four(), want) << "output " << k;
      }
    }
  }
  // The guard against an all-zero state: only the top 33 bits of the first word and the other words count.
  std::vector<std::vector<uint32_t>> const states = {
    {},
    {0x7fffffffu},
    {0x80000000u},
    {0, 1},
    {0, 0, 0, 0, 5},
  };
  for (auto const &vals : states) {
    FixedSeq seq{vals};
    std::mt19937_64 ref(seq);
    std::vector<uint32_t> padded = vals;
    padded.resize(Mt64::seedWords, 0);
    Mt64 eng([&](size_t i) { return padded[i]; });
    for (int k = 0; k < 700; k++) ASSERT_EQ(eng(), ref()) << "state " << testing::PrintToString(vals) << " output " << k;
  }
}

TEST(RandomDraws, EngineIsThePublishedGenerator)
{
  // The 10000th output of a default-constructed MT19937-64, as published with the generator.
  std::mt19937_64 eng;
  eng.discard(9999);
  EXPECT_EQ(eng(), 9981545732273789042ull);
}

}  // namespace
