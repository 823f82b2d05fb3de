// Element functions of the element-wise operators against independent references: numpy float32 bit
// for bit, and exact rational complex quotients within a few units in the last place.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ops/arith_elem.h"
#include "support/float_values.h"

namespace {

using namespace arithtest;
using arith::floatsOf;

// r = op(a, b) over n elements in one lane (the gated loop), checked against the same through the
// every-lane loop of the scalar kernels in batches of 8.
template <class Op, class TR, class TA, class TB, bool Bcast = false>
std::vector<float> applyBinary(std::vector<float> const &a, std::vector<float> const &b, uint32_t n)
{
  std::vector<float> r(n * floatsOf<TR>, 12345.0f);
  if constexpr (Bcast) {
    for (uint32_t k = 0; k < n; k++) arith::foldElems<Op, TR, TA, TB, true>(&r[k], &a[k], &b[k], 1);
  } else {
    arith::foldElems<Op, TR, TA, TB, false>(r.data(), a.data(), b.data(), n);
    std::vector<float> r8(r.size(), 54321.0f);
    for (uint32_t k = 0; k + 8 <= n; k += 8)
      arith::fwdScalarLanes<Op, TR, TA, TB, 8>(&r8[k * floatsOf<TR>], &a[k * floatsOf<TA>], &b[k * floatsOf<TB>]);
    for (size_t i = 0; i < (n / 8) * 8 * floatsOf<TR>; i++)
      EXPECT_EQ(std::bit_cast<uint32_t>(r8[i]), std::bit_cast<uint32_t>(r[i])) << "every-lane loop, float " << i;
  }
  return r;
}

template <class T>
std::vector<float> applyNeg(std::vector<float> const &a, std::vector<float> const &, uint32_t n)
{
  std::vector<float> r(n * floatsOf<T>);
  arith::foldElems1<arith::NegElem, T>(r.data(), a.data(), n);
  std::vector<float> r8(r.size());
  for (uint32_t k = 0; k + 8 <= n; k += 8) arith::fwdScalarLanes1<arith::NegElem, T, 8>(&r8[k * floatsOf<T>], &a[k * floatsOf<T>]);
  for (size_t i = 0; i < (n / 8) * 8 * floatsOf<T>; i++)
    EXPECT_EQ(std::bit_cast<uint32_t>(r8[i]), std::bit_cast<uint32_t>(r[i])) << "every-lane loop, float " << i;
  return r;
}

struct ElemCase {
  char const *op;    // oracle operation
  char const *types; // oracle operand types
  std::function<std::vector<float>(std::vector<float> const &, std::vector<float> const &, uint32_t)> run;
};

TEST(ArithElem, MatchesNumpyFloat32BitForBit)
{
  using namespace arith;
  std::vector<ElemCase> const cases = {
    {"add", "FF", applyBinary<AddElem, float, float, float>},
    {"add", "FC", applyBinary<AddElem, Cf, float, Cf>},
    {"add", "CF", applyBinary<AddElem, Cf, Cf, float>},
    {"add", "CC", applyBinary<AddElem, Cf, Cf, Cf>},
    {"sub", "FF", applyBinary<SubElem, float, float, float>},
    {"sub", "FC", applyBinary<SubElem, Cf, float, Cf>},
    {"sub", "CF", applyBinary<SubElem, Cf, Cf, float>},
    {"sub", "CC", applyBinary<SubElem, Cf, Cf, Cf>},
    {"mul", "FF", applyBinary<MulElem, float, float, float>},
    {"mul", "FC", applyBinary<MulElem, Cf, float, Cf>},
    {"mul", "CF", applyBinary<MulElem, Cf, Cf, float>},
    {"mul", "CC", applyBinary<MulElem, Cf, Cf, Cf>},
    {"div", "FF", applyBinary<DivRealElem, float, float, float>},
    {"div", "CF", applyBinary<DivLibElem, Cf, Cf, float>},
    {"recip", "FF", applyBinary<DivRecipElem, float, float, float, true>},
    {"neg", "F", applyNeg<float>},
    {"neg", "C", applyNeg<Cf>},
  };
  uint32_t const n = 400;
  std::vector<OracleBlock> blocks;
  std::vector<std::vector<float>> got;
  uint32_t seed = 1;
  for (auto const &c : cases) {
    uint32_t fa = c.types[0] == 'C' ? 2 : 1, fb = c.types[1] == 'C' ? 2 : 1;
    OracleBlock blk{c.op, c.types, mixedFloats(n * fa, seed), {}};
    if (c.types[1]) blk.b = mixedFloats(n * fb, seed + 1000);
    seed++;
    got.push_back(c.run(blk.a, blk.b, n));
    blocks.push_back(std::move(blk));
  }
  auto want = runArithOracle(blocks);
  for (size_t i = 0; i < cases.size(); i++)
    firstMismatch(got[i], want[i], std::string(cases[i].op) + " " + cases[i].types);
}

TEST(ArithElem, NegationFlipsOnlyTheSignBit)
{
  for (uint32_t bits : {0x00000000u, 0x80000000u, 0x7fc00001u, 0xffc12345u, 0x7f800000u, 0x00000001u}) {
    float x = std::bit_cast<float>(bits);
    EXPECT_EQ(std::bit_cast<uint32_t>(arith::NegElem::f(x)), bits ^ 0x80000000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(arith::NegElem::f(arith::NegElem::f(x))), bits);
  }
}

TEST(ArithElem, RealBesideComplexKeepsTheImaginaryBits)
{
  for (uint32_t bits : {0x80000000u, 0x7fc12345u, 0xffc00001u, 0x00000001u}) {
    float im = std::bit_cast<float>(bits);
    EXPECT_EQ(std::bit_cast<uint32_t>(arith::AddElem::f(2.0f, Cf{1.0f, im}).imag()), bits);
    EXPECT_EQ(std::bit_cast<uint32_t>(arith::AddElem::f(Cf{1.0f, im}, 2.0f).imag()), bits);
    EXPECT_EQ(std::bit_cast<uint32_t>(arith::SubElem::f(Cf{1.0f, im}, 2.0f).imag()), bits);
    EXPECT_EQ(std::bit_cast<uint32_t>(arith::SubElem::f(2.0f, Cf{1.0f, im}).imag()), bits ^ 0x80000000u);
  }
}

// Finite complex operands over four decades of magnitude each way, with a nonzero divisor.
std::vector<float> quotientOperands(size_t n, uint32_t seed)
{
  std::mt19937 eng(seed);
  std::uniform_real_distribution<float> mant(-1.0f, 1.0f);
  std::uniform_int_distribution<int> ex(-40, 40);
  std::vector<float> v(n);
  for (auto &x : v) {
    do x = std::ldexp(mant(eng), ex(eng));
    while (x == 0.0f);
  }
  // A few exact ties and cancellations: equal parts, a pure real and a pure imaginary divisor.
  float const ties[] = {1.0f, 1.0f, 3.0f, -3.0f, 2.0f, 0.0f, 0.0f, -5.0f};
  for (size_t i = 0; i < 8 && i < n; i++) v[i] = ties[i];
  return v;
}

TEST(ArithElem, ComplexQuotientsAgreeWithExactRationals)
{
  using namespace arith;
  struct QCase {
    char const *name, *types;
    int maxUlps;
    std::function<Cf(std::vector<float> const &, std::vector<float> const &, size_t)> q;
  };
  std::vector<QCase> const cases = {
    {"library real over complex", "FC", 2, [](auto const &a, auto const &b, size_t k) { return DivLibElem::f(a[k], Cf{b[2 * k], b[2 * k + 1]}); }},
    {"library complex pair", "CC", 2,
     [](auto const &a, auto const &b, size_t k) { return DivLibElem::f(Cf{a[2 * k], a[2 * k + 1]}, Cf{b[2 * k], b[2 * k + 1]}); }},
    {"scaled complex pair", "CC", 8,
     [](auto const &a, auto const &b, size_t k) { return DivScaledElem::f(Cf{a[2 * k], a[2 * k + 1]}, Cf{b[2 * k], b[2 * k + 1]}); }},
  };
  size_t const n = 300;
  std::vector<OracleBlock> blocks;
  for (size_t i = 0; i < cases.size(); i++)
    blocks.push_back({"cdiv", cases[i].types, quotientOperands(n * (cases[i].types[0] == 'C' ? 2 : 1), 7 + i),
                      quotientOperands(2 * n, 70 + i)});
  std::string in;
  for (auto const &b : blocks) in += b.op + " " + b.types + "\n" + hexLine(b.a) + "\n" + hexLine(b.b) + "\n";
  std::istringstream out(runPythonScript(std::string(PK_SOURCE_DIR) + "/tests/ops/arith_oracle.py", "", in));
  for (size_t i = 0; i < cases.size(); i++) {
    std::string line;
    ASSERT_TRUE(std::getline(out, line)) << cases[i].name;
    std::istringstream nums(line);
    int bad = 0;
    for (size_t k = 0; k < n; k++) {
      double re, im;
      ASSERT_TRUE(nums >> re >> im) << cases[i].name << " element " << k;
      Cf q = cases[i].q(blocks[i].a, blocks[i].b, k);
      // Error measured in units of the quotient's magnitude: a part that cancels is not held to its
      // own last place.
      double unit = ulpAt(std::max(std::fabs(re), std::fabs(im)));
      double err = std::max(std::fabs(q.real() - re), std::fabs(q.imag() - im)) / unit;
      if (!(err <= cases[i].maxUlps) && bad++ < 5)
        ADD_FAILURE() << cases[i].name << " element " << k << ": got (" << q.real() << ", " << q.imag() << ") exact (" << re
                      << ", " << im << "), " << err << " units";
    }
  }
}

// The gradient of the complex element-wise quotient, bit for bit: pairs of elements through the scaled
// quotient with fused products, the last element of an odd count through the library quotient with
// plain products.
TEST(ArithElem, ComplexQuotientGradientRoundsAsSpecifiedBitForBit)
{
  using namespace arith;
  uint32_t const n = 7; // three pairs and a tail element
  int const trials = 12;
  std::string in;
  std::vector<std::vector<float>> gr(trials), a(trials), b(trials), ga(trials), gb(trials);
  // Ordinary magnitudes of both signs keep the library's special cases out of the way.
  std::mt19937 eng(31);
  std::uniform_real_distribution<float> mag(0.1f, 10.0f);
  auto draw = [&] {
    std::vector<float> v(2 * n);
    for (float &x : v) x = eng() & 1 ? -mag(eng) : mag(eng);
    return v;
  };
  for (int t = 0; t < trials; t++) {
    gr[t] = draw();
    a[t] = draw();
    b[t] = draw();
    ga[t].assign(2 * n, 0.0f);
    gb[t].assign(2 * n, 0.0f);
    std::vector<float> r(2 * n, 0.0f); // the quotient's gradient does not read its result
    gradLanes<DivPairTailElem, Cf, Cf, Cf, 0, false>(
      Lanes{reinterpret_cast<char *>(gr[t].data()), 0}, Lanes{reinterpret_cast<char *>(r.data()), 0},
      Lanes{reinterpret_cast<char *>(a[t].data()), 0},
      Lanes{reinterpret_cast<char *>(b[t].data()), 0}, Lanes{reinterpret_cast<char *>(ga[t].data()), 0},
      Lanes{reinterpret_cast<char *>(gb[t].data()), 0}, n, 1);
    in += hexLine(gr[t]) + "\n" + hexLine(a[t]) + "\n" + hexLine(b[t]) + "\n";
  }
  std::istringstream out(runPythonScript(std::string(PK_SOURCE_DIR) + "/tests/ops/arith_grad_oracle.py", "", in));
  int plainWouldDiffer = 0, scaledTailWouldDiffer = 0;
  for (int t = 0; t < trials; t++) {
    std::string line;
    ASSERT_TRUE(std::getline(out, line)) << "trial " << t;
    size_t bar = line.find('|');
    ASSERT_NE(bar, std::string::npos) << line;
    std::vector<float> wantA = parseHexLine(line.substr(0, bar)), wantB = parseHexLine(line.substr(bar + 1));
    firstMismatch(ga[t], wantA, "left gradient, trial " + std::to_string(t));
    firstMismatch(gb[t], wantB, "right gradient, trial " + std::to_string(t));
    // The fixture tells the rounding apart: unfused pair products or a scaled tail give other bits.
    for (uint32_t k = 0; k + 1 < n; k++) {
      Cf g{gr[t][2 * k], gr[t][2 * k + 1]}, x{a[t][2 * k], a[t][2 * k + 1]}, y{b[t][2 * k], b[t][2 * k + 1]};
      Cf alt = divScaled(mulPlain(g, x), mulPlain(y, y));
      plainWouldDiffer += !sameFloat(-alt.real(), wantB[2 * k]) || !sameFloat(-alt.imag(), wantB[2 * k + 1]);
    }
    uint32_t k = n - 1;
    Cf g{gr[t][2 * k], gr[t][2 * k + 1]}, y{b[t][2 * k], b[t][2 * k + 1]};
    Cf alt = divScaled(g, y);
    scaledTailWouldDiffer += !sameFloat(alt.real(), wantA[2 * k]) || !sameFloat(alt.imag(), wantA[2 * k + 1]);
  }
  EXPECT_GT(plainWouldDiffer, 0);
  EXPECT_GT(scaledTailWouldDiffer, 0);
}

} // namespace
