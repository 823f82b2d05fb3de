#pragma once
// Random numbers, hashes, base-58 hash texts and random and time tokens.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// A double in [0, 1] from the process-wide random() state.
double frandom();
// A double in [0, 1] from the caller's random() state (set up with initstate); the global state is kept.
double frandom(char *state);
// An exponentially distributed deviate with rate 1; infinite when the draw is 0.
double frandom_exponential();
// A standard normal deviate (polar method); every second call returns the cached partner.
double frandom_normal();

// The bucket in [0, buckets) of key by Jump Consistent Hash; -1 when buckets < 1.
int32_t jump_consistent_hash(unsigned long long key, int buckets);
// MurmurHash64A of len bytes at key; throws std::invalid_argument for a negative len.
uint64_t MurmurHash64A(void const *key, int len, unsigned long long seed);
// One step of a running hash for hash tables: folds v into h.
size_t hashmix(size_t h, size_t v);

// XXH64 of the bytes of s, seed 0.
uint64_t hashcodeU64(std::string_view s);
// XXH64 of the elements' bytes (native order), seed 0.
uint64_t hashcodeU64(std::vector<uint64_t> const &v);
// base58Hash of the little-endian bytes of hashcodeU64(s), len characters.
std::string hashcodeStr(std::string_view s, size_t len);
// len base-58 characters drawn from n bytes; throws std::invalid_argument when len > 0 and n < 3.
std::string base58Hash(unsigned char const *bytes, size_t n, size_t len);

// len random letters from "abcdefghjkmnpqrstuvwxyz"; throws std::runtime_error "getentropy: ..." on
// failure, which includes len above 64.
std::string getRandTok(size_t len);
// "YYYYMMDD_HHMMSS_" for *t followed by three random letters.
std::string getTimeTok(tm const *t);
// "YYYY-MM-DD HH:MM:SS" for *t.
std::string getTimeStamp(tm const *t);
