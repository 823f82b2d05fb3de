// Element functions in compiled sheets against references computed apart (tests/ops/elemfn_oracle.py):
// numpy float32 bit for bit for the exact operations, mpmath double references within stated ulps for
// those computed by the C library's float functions. Every value runs at widths 1, 4 and 8.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "elem_values.h"
#include "support/python.h"

using namespace elemtest;

namespace {

// A formula that yields exactly x.
std::string literal(float x)
{
  if (std::isnan(x)) return "(0 / 0)";
  if (std::isinf(x)) return x > 0 ? "(1 / 0)" : "(-1 / 0)";
  char buf[40];
  snprintf(buf, sizeof buf, "%.9g", double(std::fabs(x)));
  return std::signbit(x) ? std::string("(-") + buf + ")" : std::string(buf);
}

std::string hexBits(float x)
{
  char buf[12];
  snprintf(buf, sizeof buf, "%08x", std::bit_cast<uint32_t>(x));
  return buf;
}

float fromHex(std::string const &h)
{
  return std::bit_cast<float>(uint32_t(std::stoul(h, nullptr, 16)));
}

// Units in the last place of the float nearest `want` between got and want.
double ulpsOff(float got, double want)
{
  if (std::isnan(want)) return std::isnan(got) ? 0 : 1e9;
  if (std::isinf(want) || std::isinf(got)) return float(want) == got ? 0 : 1e9;
  float w = float(std::fabs(want));
  double u = std::isinf(w) ? 0 : double(std::nextafter(w, kInf)) - double(w);
  if (u == 0) u = std::numeric_limits<float>::denorm_min();
  return std::fabs(double(got) - want) / u;
}

// Special values, then n uniform draws in [lo, hi] and n log-uniform magnitudes up to `big`.
std::vector<float> oracleInputs(float lo, float hi, float big, uint32_t seed, int n = 24)
{
  std::vector<float> v = {0.0f, -0.0f, kInf, -kInf, kNaN, 1.0f, -1.0f, 0.5f, -0.5f, 1e-30f, -1e-40f, 2.5f, -2.5f};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  std::uniform_real_distribution<float> e(-30.0f, std::log10(big));
  for (int i = 0; i < n; i++) v.push_back(u(rng));
  for (int i = 0; i < n; i++) v.push_back((i % 2 ? -1.0f : 1.0f) * std::pow(10.0f, e(rng)));
  return v;
}

// Argument lists: every input for the first argument, the others drawn from the same inputs.
std::vector<std::vector<float>> argLists(std::vector<float> const &in, int arity, uint32_t seed)
{
  std::mt19937 rng(seed);
  std::vector<std::vector<float>> out;
  for (float x : in) {
    std::vector<float> a = {x};
    for (int k = 1; k < arity; k++) a.push_back(in[rng() % in.size()]);
    out.push_back(a);
  }
  return out;
}

struct OracleCase {
  // The oracle's operation name.
  char const *op;
  // The formula over cells p0, p1, ... (or z, the complex value p0 + p1 * im).
  char const *formula;
  int arity;
  bool complexIn, complexOut;
  // 0: bit for bit; otherwise the largest distance in ulps allowed.
  double ulps;
  std::vector<std::vector<float>> args;
};

// Compiles one sheet of every argument list of the case, runs it at widths 1, 4 and 8, asks the
// oracle about the arguments the sheet holds and compares. Returns the largest distance in ulps seen.
double runCase(OracleCase const &c)
{
  SheetDefs defs;
  size_t const n = c.args.size();
  for (size_t i = 0; i < n; i++) {
    std::string f = c.formula;
    for (int k = 0; k < c.arity; k++) {
      std::string p = "p" + std::to_string(k) + "_" + std::to_string(i);
      defs.push_back({p, literal(c.args[i][size_t(k)])});
      std::string key = "p" + std::to_string(k);
      for (size_t at; (at = f.find(key + "#")) != std::string::npos;) f.replace(at, key.size() + 1, p);
    }
    if (c.complexIn) {
      std::string z = "z_" + std::to_string(i);
      defs.push_back({z, "p0_" + std::to_string(i) + " + p1_" + std::to_string(i) + " * im"});
      for (size_t at; (at = f.find("z#")) != std::string::npos;) f.replace(at, 2, z);
    }
    defs.push_back({"r_" + std::to_string(i), f});
  }
  SheetHarness h(defs);
  EXPECT_TRUE(h.ok()) << c.op << ": " << h.errors();
  if (!h.ok()) return 1e9;
  HarnessRun base = h.run(1, 1, 1);
  // The requests: the argument bits as the sheet holds them (a complex value's parts).
  std::string in;
  for (size_t i = 0; i < n; i++) {
    in += c.op;
    if (c.complexIn) {
      std::string z = "z_" + std::to_string(i);
      in += " " + hexBits(base.elem(0, 0, z, 0)) + " " + hexBits(base.elem(0, 0, z, 1));
    }
    else {
      for (int k = 0; k < c.arity; k++) in += " " + hexBits(base.f(0, 0, "p" + std::to_string(k) + "_" + std::to_string(i)));
    }
    in += "\n";
  }
  std::istringstream lines(runPythonScript(std::string(PK_SOURCE_DIR) + "/tests/ops/elemfn_oracle.py", "", in));
  std::vector<std::string> answers;
  for (std::string line; std::getline(lines, line);) answers.push_back(line);
  EXPECT_EQ(answers.size(), n) << c.op;
  if (answers.size() != n) return 1e9;

  double worst = 0;
  for (auto [w, lanes] : {std::pair{1, 1}, {4, 3}, {8, 8}}) {
    HarnessRun r = h.run(w, lanes, 1);
    for (size_t i = 0; i < n; i++) {
      std::istringstream a(answers[i]);
      std::vector<std::string> parts;
      for (std::string x; a >> x;) parts.push_back(x);
      std::string cell = "r_" + std::to_string(i);
      std::string at = std::string(c.op) + " of " + literal(c.args[i][0]) + (c.arity > 1 ? ", ..." : "") + " width " +
                       std::to_string(w);
      for (int l = 0; l < lanes; l++) {
        if (c.ulps == 0) {
          EXPECT_EQ(parts.size(), c.complexOut ? 2u : 1u) << at;
          for (uint32_t k = 0; k < parts.size(); k++) {
            std::string const &want = parts[k];
            float got = r.elem(l, 0, cell, k);
            EXPECT_TRUE(sameBits(got, fromHex(want))) << at << " lane " << l << " part " << k << ": got " << hexBits(got)
                                                      << " want " << want;
          }
        }
        else {
          double want = std::stod(answers[i]);
          float got = r.f(l, 0, cell);
          double off = ulpsOff(got, want);
          worst = std::max(worst, off);
          EXPECT_LE(off, c.ulps) << at << " lane " << l << ": got " << got << " want " << want;
        }
      }
    }
  }
  return worst;
}

TEST(ElemOracle, ExactOperationsMatchNumpyFloat32BitForBit)
{
  // Halves, integers beyond 2^23 and 2^24, subnormals and the specials.
  std::vector<float> in = oracleInputs(-8.0f, 8.0f, 1e9f, 7);
  for (float x : {0.25f, 1.5f, -1.5f, 2.0f, 8388607.5f, -8388609.0f, 16777217.0f, -0.000000059604645f, 1e-45f})
    in.push_back(x);
  std::vector<OracleCase> cases = {
    {"abs", "abs(p0#)", 1, false, false, 0, {}},
    {"sign", "sign(p0#)", 1, false, false, 0, {}},
    {"floor", "floor(p0#)", 1, false, false, 0, {}},
    {"ceil", "ceil(p0#)", 1, false, false, 0, {}},
    {"fract", "fract(p0#)", 1, false, false, 0, {}},
    {"max", "max(p0#, p1#)", 2, false, false, 0, {}},
    {"min", "min(p0#, p1#)", 2, false, false, 0, {}},
    {"clamp", "clamp(p0#, p1#, p2#)", 3, false, false, 0, {}},
    {"relu", "relu(p0#)", 1, false, false, 0, {}},
    {"lerp", "lerp(p0#, p1#, p2#)", 3, false, false, 0, {}},
    {"real", "real(p0#)", 1, false, false, 0, {}},
    {"imag", "imag(p0#)", 1, false, false, 0, {}},
    {"conj", "conj(p0#)", 1, false, true, 0, {}},
    {"real_cf", "real(z#)", 2, true, false, 0, {}},
    {"imag_cf", "imag(z#)", 2, true, false, 0, {}},
    {"conj_cf", "conj(z#)", 2, true, true, 0, {}},
  };
  uint32_t seed = 11;
  for (auto &c : cases) {
    c.args = argLists(in, c.arity, seed++);
    // Ties and NaN among the bounds and endpoints.
    if (c.arity > 1) c.args.push_back(std::vector<float>(size_t(c.arity), 2.5f));
    if (c.arity == 3) c.args.push_back({1e8f, 1.0f, 1.0f});
    runCase(c);
  }
}

// The stated bounds, in ulps of the float nearest the double reference.
TEST(ElemOracle, LibraryFunctionsWithinStatedUlpsOfMpmath)
{
  struct Lib {
    char const *op, *formula;
    int arity;
    double ulps;
    float lo, hi, big;
  } const libs[] = {
    {"sin", "sin(p0#)", 1, 1, -10, 10, 1e30f},   {"cos", "cos(p0#)", 1, 1, -10, 10, 1e30f},
    {"tan", "tan(p0#)", 1, 2, -1.5f, 1.5f, 1e30f}, {"sinh", "sinh(p0#)", 1, 2, -12, 12, 200},
    {"cosh", "cosh(p0#)", 1, 2, -12, 12, 200},   {"tanh", "tanh(p0#)", 1, 2, -5, 5, 1e10f},
    {"exp", "exp(p0#)", 1, 1, -20, 20, 200},     {"log", "log(p0#)", 1, 1, 0, 3, 1e38f},
    {"log10", "log10(p0#)", 1, 2, 0, 3, 1e38f},  {"atan2", "atan2(p0#, p1#)", 2, 2, -4, 4, 1e30f},
  };
  uint32_t seed = 101;
  for (auto const &l : libs) {
    OracleCase c{l.op, l.formula, l.arity, false, false, l.ulps, argLists(oracleInputs(l.lo, l.hi, l.big, seed), l.arity, seed + 1)};
    seed += 2;
    double worst = runCase(c);
    RecordProperty(std::string("worst_ulps_") + l.op, std::to_string(worst));
  }
}

} // namespace
