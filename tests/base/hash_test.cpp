/*
 * Checks the random number, hash, base58 and token functions of base/hash.h against fixed values,
 * against random() replayed from the same seed, and against statistical bounds. The random number
 * tests share the process-wide state of random() and a value cached inside frandom_normal, so they
 * seed just before use, and the exact check of a normal pair first drains that cache. The hash
 * results are written out as constants, so a changed mapping shows up as a failure even when it is
 * still a good hash.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

#include "base/hash.h"

namespace {

// The largest value random() returns, 2^31 - 1, so the quotient runs from 0 to 1 with both ends
// included.
constexpr double kRandMax = 2147483647.0;
char const kBase58[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
// The 23 lowercase letters that remain without i, l and o.
char const kTokenLetters[] = "abcdefghjkmnpqrstuvwxyz";

// Leaves frandom_normal with no cached value.
void drainNormalCache()
{
  // The first output of seed 99 is a marker: if random() still gives it after the call, the call
  // took nothing from the generator. Otherwise the call drew a pair and kept one value, which a
  // second call uses up.
  srandom(99);
  long first = random();
  srandom(99);
  frandom_normal();
  // When that call drew nothing it returned the cached value, and the cache is now empty.
  if (random() != first) frandom_normal();
}

TEST(Random, FrandomUsesGlobalState)
{
  srandom(11);
  long a = random(), b = random();
  srandom(11);
  EXPECT_EQ(frandom(), double(a) / kRandMax);
  EXPECT_EQ(frandom(), double(b) / kRandMax);
}

TEST(Random, FrandomWithOwnStateLeavesGlobalStateAlone)
{
  // initstate seeds a buffer and also makes it the active one, so setstate puts the former state
  // back each time. Seeding both buffers with 17 lets e1 and e2 foretell what own will yield.
  static char own[128], ref[128];
  char *prev = initstate(17, own, sizeof own);
  setstate(prev);
  prev = initstate(17, ref, sizeof ref);
  long e1 = random(), e2 = random();
  setstate(prev);

  srandom(3);
  long g1 = random(), g2 = random();
  srandom(3);
  // The two states are used in turn, so a global state left switched or advanced by frandom(own)
  // would show in the next random().
  EXPECT_EQ(frandom(own), double(e1) / kRandMax);
  EXPECT_EQ(random(), g1);
  EXPECT_EQ(frandom(own), double(e2) / kRandMax);
  EXPECT_EQ(random(), g2);
}

TEST(Random, NormalDrawsOnePairForTwoCalls)
{
  drainNormalCache();
  srandom(5);
  // Forty draws cover twenty attempts, each accepted with probability pi/4, about 0.785.
  std::vector<double> u(40);
  for (auto &x : u) x = double(random()) / kRandMax;
  srandom(5);
  double first = frandom_normal();
  double second = frandom_normal();
  long next = random();

  size_t k = 0;
  double v1, v2, s;
  // Repeats the polar method: two draws become a point in the square from -1 to 1, and points
  // outside the unit circle are rejected. Afterwards k is the number of draws used.
  while (true) {
    v1 = 2 * u[k] - 1;
    v2 = 2 * u[k + 1] - 1;
    s = v1 * v1 + v2 * v2;
    k += 2;
    if (s < 1) break;
  }
  double f = std::sqrt(-2 * std::log(s) / s);
  // The order is part of the contract: the value made from the second draw comes out first, and
  // the one from the first draw is cached.
  EXPECT_DOUBLE_EQ(first, v2 * f);
  EXPECT_DOUBLE_EQ(second, v1 * f);
  srandom(5);
  for (size_t i = 0; i < k; i++) random();
  EXPECT_EQ(next, random()) << "the second call must not draw";
}

TEST(Random, DistributionMoments)
{
  srandom(1234);
  // For a mean of 40000 samples with variance 1 the standard error is 1/200 = 0.005, so the
  // tolerance of 0.03 is six of them. For the squares of normals, with variance 2, it is about
  // four.
  int const n = 40000;
  double sum = 0, sumSq = 0, expSum = 0, lo = 1, hi = 0, expMin = 1;
  for (int i = 0; i < n; i++) {
    double z = frandom_normal();
    sum += z;
    sumSq += z * z;
    double e = frandom_exponential();
    expSum += e;
    expMin = std::min(expMin, e);
    double r = frandom();
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  EXPECT_NEAR(sum / n, 0.0, 0.03);
  EXPECT_NEAR(sumSq / n, 1.0, 0.03);
  EXPECT_NEAR(expSum / n, 1.0, 0.03);
  EXPECT_GE(expMin, 0.0);
  EXPECT_GE(lo, 0.0);
  EXPECT_LE(hi, 1.0);
  // The chance that 40000 draws all miss the lowest thousandth is about e^-40.
  EXPECT_LT(lo, 0.001);
  EXPECT_GT(hi, 0.999);
}

TEST(JumpConsistentHash, KnownValuesAndBadBucketCounts)
{
  // Bucket counts of zero or less have no valid bucket and give -1.
  struct Case {
    unsigned long long key;
    int buckets, out;
  } cases[] = {
      {0, 1, 0},        {1, 10, 6},           {42, 100, 43}, {0xdeadbeef, 1000, 285},
      {~0ULL, 7, 2},    {123456789, 2, 0},    {5, 0, -1},    {5, -3, -1},
  };
  for (auto &c : cases) EXPECT_EQ(jump_consistent_hash(c.key, c.buckets), c.out) << c.key << " " << c.buckets;
  for (unsigned long long key = 0; key < 1000; key += 37) EXPECT_EQ(jump_consistent_hash(key, 1), 0);
}

TEST(JumpConsistentHash, GrowingMovesKeysOnlyIntoTheNewBucket)
{
  std::vector<int> counts(10);
  for (unsigned long long key = 0; key < 2000; key++) {
    // The product wraps modulo 2^64, which is well defined for unsigned types.
    unsigned long long k = key * 0x9e3779b97f4a7c15ULL;
    int prev = jump_consistent_hash(k, 1);
    for (int n = 2; n <= 40; n++) {
      int cur = jump_consistent_hash(k, n);
      // Going from n - 1 to n buckets, a key stays or moves to the new bucket n - 1. A plain key %
      // n would fail here, since it also shuffles keys among the old buckets.
      ASSERT_TRUE(cur == prev || cur == n - 1) << "key " << k << " buckets " << n;
      prev = cur;
    }
    counts[size_t(jump_consistent_hash(k, 10))]++;
  }
  // 2000 keys over 10 buckets give 200 each on average, with a standard deviation near 13.
  for (int c : counts) EXPECT_NEAR(c, 200, 60);
}

TEST(Murmur, KnownValuesAndAlignment)
{
  std::string fox = "The quick brown fox jumps over the lazy dog";
  // The hash reads blocks of eight bytes and then a tail, so lengths 7, 8 and 9 cover a tail
  // alone, a full block, and a block with a tail.
  struct Case {
    std::string in;
    unsigned long long seed;
    uint64_t out;
  } cases[] = {
      {"", 0, 0},
      {"", 42, 0x97037e2d10717c74ULL},
      {"a", 0, 0x071717d2d36b6b11ULL},
      {"abcdefg", 0, 0x241aa52b0a62005dULL},
      {"abcdefgh", 0, 0xafdb0257ff41aa98ULL},
      {"abcdefghi", 0, 0xc9b9d84356146ac2ULL},
      {fox, 0, 0x5589ca33042a861bULL},
      {fox, 0x1234, 0xf38241f13ae451dfULL},
  };
  for (auto &c : cases) {
    EXPECT_EQ(MurmurHash64A(c.in.data(), int(c.in.size()), c.seed), c.out) << c.in;
    // The same bytes at an odd address.
    std::vector<char> buf(c.in.size() + 1);
    std::memcpy(buf.data() + 1, c.in.data(), c.in.size());
    EXPECT_EQ(MurmurHash64A(buf.data() + 1, int(c.in.size()), c.seed), c.out) << c.in;
  }
  EXPECT_THROW(MurmurHash64A("abc", -1, 0), std::invalid_argument);
}

TEST(Hashmix, ZeroSeedPassesValueAndChains)
{
  for (size_t v : {size_t(0), size_t(1), size_t(0xdeadbeef), ~size_t(0)}) EXPECT_EQ(hashmix(0, v), v);
  EXPECT_EQ(hashmix(42, 0), size_t(0x158c785f17b458ddULL));
  // The value is XORed into the mixed seed: the line above ends in 0xdd, and 0xdd ^ 7 = 0xda. A
  // zero seed mixes to zero, which is why it passes the value through.
  EXPECT_EQ(hashmix(42, 7), size_t(0x158c785f17b458daULL));
  EXPECT_EQ(hashmix(hashmix(45, 1), 2), size_t(0x041cefd122926549ULL));
  EXPECT_EQ(hashmix(~size_t(0), 0), size_t(0x9055d46b73492210ULL));
}

TEST(Xxh64, KnownValuesAndVectorBytes)
{
  EXPECT_EQ(hashcodeU64(std::string_view("")), 0xef46db3751d8e999ULL);
  EXPECT_EQ(hashcodeU64(std::string_view("abc")), 0x44bc2cf5ad770999ULL);
  EXPECT_EQ(hashcodeU64(std::vector<uint64_t>{}), 0xef46db3751d8e999ULL);
  std::vector<uint64_t> v{1, 0x0102030405060708ULL, ~0ULL};
  // The vector overload must hash the elements' raw bytes in memory, here 3 * 8 = 24 of them.
  std::string bytes(v.size() * 8, '\0');
  std::memcpy(bytes.data(), v.data(), bytes.size());
  EXPECT_EQ(hashcodeU64(v), hashcodeU64(std::string_view(bytes)));
  // The explicit length keeps the embedded NUL, which would otherwise end the string after "a".
  std::string withNul("a\0b", 3);
  EXPECT_NE(hashcodeU64(std::string_view(withNul)), hashcodeU64(std::string_view("a")));
}

TEST(Base58, KnownValues)
{
  unsigned char zeros[8] = {};
  unsigned char one[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  unsigned char ff[8];
  std::memset(ff, 0xff, sizeof ff);
  auto const *abc = reinterpret_cast<unsigned char const *>("abcdefgh");
  struct Case {
    unsigned char const *bytes;
    size_t len;
    std::string out;
  } cases[] = {
      {zeros, 8, "11111111"},
      {one, 8, "21111111"},
      {abc, 8, "E6xp5woB"},
      {abc, 12, "E6xp5woBvnAu"},
      {abc, 3, "E6x"},
      {ff, 8, "vvvvvvvv"},
  };
  // A shorter result is a prefix of a longer one for the same bytes: lengths 3, 8 and 12 of abc
  // all begin with "E6x".
  for (auto &c : cases) EXPECT_EQ(base58Hash(c.bytes, 8, c.len), c.out);
  EXPECT_EQ(base58Hash(nullptr, 0, 0), "");
  EXPECT_EQ(hashcodeStr("", 8), "4Fa7Y2ge");
  EXPECT_EQ(hashcodeStr("", 0), "");
  EXPECT_EQ(hashcodeStr("param", 20).substr(0, 8), hashcodeStr("param", 8));
}

TEST(Base58, AlphabetShortInputsAndRefusal)
{
  srandom(7);
  std::string alphabet = kBase58;
  // Three bytes is the smallest input accepted for a non-empty result; the two-byte and one-byte
  // calls below must throw.
  for (size_t n = 3; n <= 12; n++) {
    std::vector<unsigned char> bytes(n);
    for (auto &b : bytes) b = static_cast<unsigned char>(random());
    std::string s = base58Hash(bytes.data(), n, 40);
    ASSERT_EQ(s.size(), 40u);
    for (char c : s) EXPECT_NE(alphabet.find(c), std::string::npos) << n;
  }
  unsigned char two[2] = {1, 2};
  EXPECT_THROW(base58Hash(two, 2, 8), std::invalid_argument);
  EXPECT_THROW(base58Hash(two, 1, 1), std::invalid_argument);
  EXPECT_THROW(base58Hash(nullptr, 0, 1), std::invalid_argument);
}

TEST(Tokens, RandomTokenLengthsAndLetters)
{
  EXPECT_EQ(getRandTok(0), "");
  std::string letters = kTokenLetters;
  std::set<char> seen;
  for (int i = 0; i < 100; i++) {
    for (size_t len : {size_t(1), size_t(3), size_t(64)}) {
      std::string t = getRandTok(len);
      ASSERT_EQ(t.size(), len);
      for (char c : t) {
        ASSERT_NE(letters.find(c), std::string::npos) << t;
        seen.insert(c);
      }
    }
  }
  // The loops make 100 * (1 + 3 + 64) = 6800 letters, so missing one of the 23 by chance is
  // practically impossible.
  EXPECT_EQ(seen.size(), letters.size());
  EXPECT_NE(getRandTok(64), getRandTok(64));
}

TEST(Tokens, TooLongTokenFails)
{
  try {
    getRandTok(65);
    FAIL() << "no error for 65 letters";
  } catch (std::runtime_error const &e) {
    // rfind with position 0 matches only at the start, so this is a prefix test. The next check
    // demands that a reason follows the prefix.
    EXPECT_EQ(std::string(e.what()).rfind("getentropy: ", 0), 0u) << e.what();
    EXPECT_GT(std::strlen(e.what()), std::strlen("getentropy: "));
  }
}

TEST(Tokens, TimeTokenAndStamp)
{
  // tm counts years from 1900 and months from 0, so tm_mon = 2 must print as 03.
  tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  std::string tok = getTimeTok(&t);
  // Sixteen characters of date, time and underscores, then three random letters.
  ASSERT_EQ(tok.size(), 19u);
  EXPECT_EQ(tok.substr(0, 16), "20240305_070809_");
  for (char c : tok.substr(16)) EXPECT_NE(std::string(kTokenLetters).find(c), std::string::npos) << tok;
  EXPECT_EQ(getTimeStamp(&t), "2024-03-05 07:08:09");

  tm late{};
  late.tm_year = 1999 - 1900;
  late.tm_mon = 11;
  late.tm_mday = 31;
  late.tm_hour = 23;
  late.tm_min = 59;
  // A leap second must print as 60 and not roll over into the next year.
  late.tm_sec = 60;
  EXPECT_EQ(getTimeStamp(&late), "1999-12-31 23:59:60");
  EXPECT_EQ(getTimeTok(&late).substr(0, 16), "19991231_235960_");
}

}  // namespace
