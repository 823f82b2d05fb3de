#pragma once
// Test operands for element-wise kernels and the numpy oracle that checks arithmetic results bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/python.h"

namespace arithtest {

// Signed zeros, infinities, NaN, subnormals and the extremes of the float range.
inline std::vector<float> specialFloats()
{
  float const inf = std::numeric_limits<float>::infinity();
  return {0.0f,  -0.0f, 1.0f,    -1.0f,   inf,     -inf,     std::numeric_limits<float>::quiet_NaN(),
          1e-45f, -1e-45f, 1e-40f, -3e-39f, 1.17549435e-38f, 3.4028235e38f, -3.4028235e38f, 0.5f, 3.0f};
}

// n floats: the specials first, then alternately moderate values and random bit patterns (which reach
// every exponent, subnormals and NaNs included).
inline std::vector<float> mixedFloats(size_t n, uint32_t seed)
{
  std::mt19937 eng(seed);
  std::uniform_real_distribution<float> moderate(-8.0f, 8.0f);
  std::vector<float> v = specialFloats();
  // Shuffle the specials so that each meets every other one across operands.
  std::shuffle(v.begin(), v.end(), eng);
  while (v.size() < n) {
    if (v.size() % 2) v.push_back(moderate(eng));
    else v.push_back(std::bit_cast<float>(uint32_t(eng())));
  }
  v.resize(n);
  return v;
}

// Hex bits of floats separated by blanks, as the oracle reads them.
inline std::string hexLine(std::vector<float> const &v)
{
  std::string s;
  char buf[16];
  for (float x : v) {
    snprintf(buf, sizeof buf, "%s%08x", s.empty() ? "" : " ", std::bit_cast<uint32_t>(x));
    s += buf;
  }
  return s.empty() ? "-" : s;
}

// Parses one output line of hex bits.
inline std::vector<float> parseHexLine(std::string const &line)
{
  std::vector<float> v;
  std::istringstream in(line);
  std::string w;
  while (in >> w) v.push_back(std::bit_cast<float>(uint32_t(std::stoul(w, nullptr, 16))));
  return v;
}

// One request to the oracle: an operation, the operand types ("FC", ...), the operands' floats (c for a
// third operand).
struct OracleBlock {
  std::string op, types;
  std::vector<float> a, b, c;
};

// The oracle's result floats for each block, in order.
inline std::vector<std::vector<float>> runArithOracle(std::vector<OracleBlock> const &blocks)
{
  std::string in;
  for (auto const &b : blocks) in += b.op + " " + b.types + "\n" + hexLine(b.a) + "\n" + hexLine(b.b) + "\n";
  std::string out = runPythonScript(std::string(PK_SOURCE_DIR) + "/tests/ops/arith_oracle.py", "", in);
  std::vector<std::vector<float>> res;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) res.push_back(parseHexLine(line));
  EXPECT_EQ(res.size(), blocks.size()) << "oracle output:\n" << out;
  res.resize(blocks.size());
  return res;
}

// Equal bits, or both NaN (NaN payloads are not compared).
inline bool sameFloat(float x, float y)
{
  return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y) || (std::isnan(x) && std::isnan(y));
}

// Index of the first float that differs from the oracle's, or -1; reports the first few differences.
inline int firstMismatch(std::vector<float> const &got, std::vector<float> const &want, std::string const &what)
{
  EXPECT_EQ(got.size(), want.size()) << what;
  int first = -1, shown = 0;
  for (size_t i = 0; i < std::min(got.size(), want.size()); i++) {
    if (sameFloat(got[i], want[i])) continue;
    if (first < 0) first = int(i);
    if (shown++ < 5)
      ADD_FAILURE() << what << ": float " << i << " got " << got[i] << " (" << std::hex
                    << std::bit_cast<uint32_t>(got[i]) << ") want " << want[i] << " ("
                    << std::bit_cast<uint32_t>(want[i]) << ")" << std::dec;
  }
  return first;
}

// Distance in representable floats between two finite floats.
inline int64_t ulpDistance(float x, float y)
{
  auto key = [](float f) {
    int32_t i = std::bit_cast<int32_t>(f);
    return i < 0 ? int64_t(INT32_MIN) - i : int64_t(i);
  };
  return std::llabs(key(x) - key(y));
}

// The spacing of floats at the magnitude of x (x a double).
inline double ulpAt(double x)
{
  float f = float(std::fabs(x));
  if (!std::isfinite(f)) return INFINITY;
  return double(std::nextafter(f, INFINITY)) - double(f);
}

} // namespace arithtest
