/*
 * Supplies random deviates, hashes and short text tokens. The deviates draw through random(), so a
 * fixed seed repeats them, while tokens take system entropy and ignore that seed. A text hash goes
 * from XXH64 through a fixed byte order into the base-58 encoder, so equal texts give equal
 * characters whatever the host's byte order.
 */
#include "base/hash.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>
#include <xxhash.h>

#include "base/log.h"

namespace {

char const kBase58[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
char const kTokenLetters[] = "abcdefghjkmnpqrstuvwxyz";
constexpr size_t kTokenLetterCount = sizeof kTokenLetters - 1;

double unitDraw()
{
  return double(random()) / 2147483647.0;
}

}  // namespace

double frandom()
{
  return unitDraw();
}

double frandom(char *state)
{
  // Swapping the state back leaves the global sequence where it was, while the caller's buffer
  // advances.
  char *prev = setstate(state);
  double r = unitDraw();
  setstate(prev);
  return r;
}

double frandom_exponential()
{
  return -std::log(unitDraw());
}

double frandom_normal()
{
  // The cached partner outlives a reseed: after an odd number of calls the next result still comes
  // from the earlier draws.
  static bool iset = false;
  static double gset = 0.0;
  if (iset) {
    iset = false;
    return gset;
  }
  double v1, v2, s;
  // Rejects points outside the unit circle, and the centre, where log(s) / s is undefined.
  do {
    v1 = 2.0 * unitDraw() - 1.0;
    v2 = 2.0 * unitDraw() - 1.0;
    s = v1 * v1 + v2 * v2;
  } while (s >= 1.0 || s == 0.0);
  double f = std::sqrt(-2.0 * std::log(s) / s);
  gset = v1 * f;
  iset = true;
  return v2 * f;
}

int32_t jump_consistent_hash(unsigned long long key, int buckets)
{
  int64_t b = -1, j = 0;
  while (j < buckets) {
    b = j;
    key = key * 2862933555777941757ULL + 1;
    // The quotient is at least 1, so j always passes b and the loop ends.
    j = int64_t(double(b + 1) * (double(1LL << 31) / double((key >> 33) + 1)));
  }
  return int32_t(b);
}

uint64_t MurmurHash64A(void const *key, int len, unsigned long long seed)
{
  if (len < 0) throw std::invalid_argument("MurmurHash64A: negative length");
  uint64_t const m = 0xc6a4a7935bd1e995ULL;
  int const r = 47;
  auto const *p = static_cast<unsigned char const *>(key);
  uint64_t h = seed ^ (uint64_t(len) * m);
  size_t words = size_t(len) / 8;
  for (size_t i = 0; i < words; i++, p += 8) {
    uint64_t k = 0;
    // Assembles the word lowest byte first, so neither the host's byte order nor the alignment of
    // key matters.
    for (int b = 7; b >= 0; b--) k = (k << 8) | p[b];
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }
  int tail = len & 7;
  if (tail) {
    for (int b = tail - 1; b >= 0; b--) h ^= uint64_t(p[b]) << (8 * b);
    h *= m;
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

size_t hashmix(size_t h, size_t v)
{
  uint64_t const k = 0xe9846af9b1a615dULL;
  uint64_t x = uint64_t(h);
  x ^= x >> 32;
  x *= k;
  x ^= x >> 32;
  x *= k;
  // Only h is mixed before v is folded in, so order matters, and hashmix(0, 5) is simply 5.
  return size_t(uint64_t(v) ^ (x >> 28) ^ x);
}

uint64_t hashcodeU64(std::string_view s)
{
  return XXH64(s.data(), s.size(), 0);
}

uint64_t hashcodeU64(std::vector<uint64_t> const &v)
{
  return XXH64(v.data(), v.size() * sizeof(uint64_t), 0);
}

std::string hashcodeStr(std::string_view s, size_t len)
{
  uint64_t h = hashcodeU64(s);
  unsigned char bytes[8];
  for (int i = 0; i < 8; i++) bytes[i] = static_cast<unsigned char>(h >> (8 * i));
  return base58Hash(bytes, sizeof bytes, len);
}

std::string base58Hash(unsigned char const *bytes, size_t n, size_t len)
{
  std::string out(len, '_');
  if (len == 0) return out;
  // With fewer than 3 bytes the position walk below never settles.
  if (n < 3) throw std::invalid_argument("base58Hash: need at least 3 bytes");
  // For 8 bytes the pairs are (0,1), (2,3), (4,5), (6,7), then (1,3), (3,5). The walk ignores len,
  // so a shorter result is a prefix of a longer one.
  size_t lo = 0, hi = 1;
  for (size_t i = 0; i < len; i++) {
    unsigned v = unsigned(bytes[lo]) + 256u * unsigned(bytes[hi]);
    out[i] = kBase58[v % 58];
    lo += 2;
    while (lo >= n) lo = lo - n + 1;
    hi += 2;
    while (hi >= n) hi = hi - n + 2;
  }
  return out;
}

std::string getRandTok(size_t len)
{
  std::vector<uint32_t> draws(len);
  // getentropy takes at most 256 bytes a call, which is 64 four-byte draws.
  if (len > 0 && getentropy(draws.data(), len * sizeof(uint32_t)) != 0) {
    throw std::runtime_error(std::string("getentropy: ") + std::strerror(errno));
  }
  std::string out(len, '_');
  for (size_t i = 0; i < len; i++) out[i] = kTokenLetters[draws[i] % kTokenLetterCount];
  return out;
}

std::string getTimeTok(tm const *t)
{
  // The random letters help tell apart tokens made within the same second.
  return stringprintf("%d%02d%02d_%02d%02d%02d_", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday,
                      t->tm_hour, t->tm_min, t->tm_sec) +
         getRandTok(3);
}

std::string getTimeStamp(tm const *t)
{
  return stringprintf("%d-%02d-%02d %02d:%02d:%02d", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday,
                      t->tm_hour, t->tm_min, t->tm_sec);
}
