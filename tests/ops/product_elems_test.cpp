// Per-lane product arithmetic against numpy, the documented sums, and finite-difference gradients.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ops/grad_check.h"
#include "ops/product_elems.h"
#include "support/python.h"

namespace {


std::string oraclePath()
{
  return std::string(PK_SOURCE_DIR) + "/tests/ops/products_oracle.py";
}

std::vector<float> randFloats(std::mt19937 &rng, size_t n)
{
  std::uniform_real_distribution<float> d(-2.0f, 2.0f);
  std::vector<float> v(n);
  for (auto &x : v) x = d(rng);
  return v;
}

// Runs the oracle on one request per entry; one line of floats back per request.
std::vector<std::vector<float>> oracle(std::vector<std::string> const &reqs)
{
  return runLineOracle(oraclePath(), reqs);
}

std::string join(std::vector<float> const &v)
{
  std::ostringstream s;
  // Nine significant digits are enough to restore any float exactly, so the oracle works on the
  // same inputs. The space before each number lets lists be appended straight to a request.
  s.precision(9);
  for (float x : v) s << ' ' << x;
  return s.str();
}

void expectNearAll(std::vector<float> const &got, std::vector<float> const &want, float tol)
{
  // A size mismatch leaves this helper before the loop can index past the end of want, but the
  // calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  // The tolerance is relative for wanted values above 1 in magnitude and absolute below that, so
  // results near zero are not held to an impossible limit.
  for (size_t k = 0; k < got.size(); k++) EXPECT_NEAR(got[k], want[k], tol * std::max(1.0f, std::fabs(want[k]))) << k;
}

// Reads the floats as interleaved real and imaginary parts, so the vector needs two floats per
// complex element. The pointer lasts only as long as the vector's storage.
Cf const *asCf(std::vector<float> const &v)
{
  return reinterpret_cast<Cf const *>(v.data());
}
Cf *asCf(std::vector<float> &v)
{
  return reinterpret_cast<Cf *>(v.data());
}

// ---- fixed sizes

template <int N>
void fixedAgainstNumpy(std::mt19937 &rng, std::vector<std::string> &reqs, std::vector<std::vector<float>> &got)
{
  auto A = randFloats(rng, N * N), B = randFloats(rng, N * N), v = randFloats(rng, N), w = randFloats(rng, N);
  std::vector<float> r(N * N), rv(N);
  prod::matMatFixed<N>(r.data(), A.data(), B.data());
  prod::matVecFixed<N>(rv.data(), A.data(), v.data());
  // Results and requests are added in the same order, because the caller pairs them by index.
  got.push_back(r);
  got.push_back(rv);
  got.push_back({prod::dotFixed<N>(v.data(), w.data())});
  std::string n = std::to_string(N);
  // A request gives the rows and columns of the left matrix, the columns of the right one, a
  // complex flag for each operand, then the data. The vector product below is sent as a matrix
  // with one column.
  reqs.push_back("matmul " + n + " " + n + " " + n + " 0 0" + join(A) + join(B));
  reqs.push_back("matmul " + n + " " + n + " 1 0 0" + join(A) + join(v));
  reqs.push_back("dot " + n + join(v) + join(w));
}

TEST(FixedProducts, MatchNumpyOnColumnMajorData)
{
  std::mt19937 rng(11);
  std::vector<std::string> reqs;
  std::vector<std::vector<float>> got;
  for (int rep = 0; rep < 3; rep++) {
    fixedAgainstNumpy<2>(rng, reqs, got);
    fixedAgainstNumpy<3>(rng, reqs, got);
    fixedAgainstNumpy<4>(rng, reqs, got);
  }
  // The oracle runs once for all 27 requests: three rounds, three sizes and three products.
  auto want = oracle(reqs);
  for (size_t i = 0; i < reqs.size(); i++) {
    // The first characters hold the operation and the sizes, enough to name a failing case without
    // printing all its data.
    SCOPED_TRACE(reqs[i].substr(0, 20));
    expectNearAll(got[i], want[i], 1e-5f);
  }
}

TEST(FixedProducts, KnownValuesAndSumOrder)
{
  // Columns (1, 3) and (2, 4).
  float M[4] = {1, 3, 2, 4}, v[2] = {5, 6}, swap[4] = {0, 1, 1, 0}, r[4];
  // 1 * 5 + 2 * 6 = 17 and 3 * 5 + 4 * 6 = 39. Read row by row, the same four floats would give 23
  // first.
  prod::matVecFixed<2>(r, M, v);
  EXPECT_EQ(r[0], 17);
  EXPECT_EQ(r[1], 39);
  // Multiplying by swap on the right exchanges the columns of M, and on the left its rows, so the
  // two results also catch exchanged operands.
  prod::matMatFixed<2>(r, M, swap);
  EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{2, 4, 1, 3}));
  prod::matMatFixed<2>(r, swap, M);
  EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{3, 1, 4, 2}));
  float a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
  EXPECT_EQ(prod::dotFixed<3>(a, b), 32);
  // vec3 sums a0b0 + a1b1 and fuses the third product; vec4 adds two pair sums.
  float x[3] = {1e8f, 1.0f, 1.0f + 0x1p-23f}, y[3] = {1e-8f, -1e8f, 1.0f - 0x1p-23f};
  float s = x[0] * y[0] + x[1] * y[1];
  EXPECT_EQ(prod::dotFixed<3>(x, y), std::fma(x[2], y[2], s));
  // Floats near 1e8 are 8 apart, so each 1 is lost inside its pair and the pair sums cancel to 0.
  // Adding from left to right would give 1, which makes the order visible.
  float p[4] = {1e8f, 1, -1e8f, 1}, q[4] = {1, 1, 1, 1};
  EXPECT_EQ(prod::dotFixed<4>(p, q), (p[0] + p[1]) + (p[2] + p[3]));
}

TEST(FixedProducts, GradientsByFiniteDifferences)
{
  std::mt19937 rng(3);
  // The size arrives as a type, because N must be a compile-time constant to serve as a template
  // argument inside the lambda.
  auto check = [&](auto nTag) {
    constexpr int N = decltype(nTag)::value;
    auto A = randFloats(rng, N * N), B = randFloats(rng, N * N), v = randFloats(rng, N);
    auto G = randFloats(rng, N * N), gv = randFloats(rng, N);
    float gs = 0.7f;
    {
      GradCase c{[](std::vector<float> const &x) {
                   std::vector<float> r(N * N);
                   prod::matMatFixed<N>(r.data(), x.data(), x.data() + N * N);
                   return r;
                 },
                 A, {}, G, {}};
      // Both operands are packed into one vector, A first and B from N * N on. The analytic
      // gradient uses the same layout, so the two can be compared element by element.
      c.x.insert(c.x.end(), B.begin(), B.end());
      // The gradient functions add to their outputs, so these must start at zero. The self-product
      // below depends on the adding, since it passes one buffer for both operands.
      std::vector<float> an(2 * N * N, 0.0f);
      prod::matMatFixedGrad<N>(G.data(), A.data(), B.data(), an.data(), an.data() + N * N);
      expectGradMatches(c, an);
    }
    {
      GradCase c{[](std::vector<float> const &x) {
                   std::vector<float> r(N);
                   prod::matVecFixed<N>(r.data(), x.data(), x.data() + N * N);
                   return r;
                 },
                 A, {}, gv, {}};
      c.x.insert(c.x.end(), v.begin(), v.end());
      std::vector<float> an(N * N + N, 0.0f);
      prod::matVecFixedGrad<N>(gv.data(), A.data(), v.data(), an.data(), an.data() + N * N);
      expectGradMatches(c, an);
    }
    {
      // One value on both sides: M * M passes G M^T + M^T G, v * v passes 2 g v.
      GradCase c{[](std::vector<float> const &x) {
                   std::vector<float> r(N * N);
                   prod::matMatFixed<N>(r.data(), x.data(), x.data());
                   return r;
                 },
                 A, {}, G, {}};
      std::vector<float> an(N * N, 0.0f);
      prod::matMatFixedGrad<N>(G.data(), A.data(), A.data(), an.data(), an.data());
      expectGradMatches(c, an);
      std::vector<float> gvv(N, 0.0f);
      prod::dotRealGrad(gs, v.data(), v.data(), gvv.data(), gvv.data(), N);
      for (int k = 0; k < N; k++) EXPECT_FLOAT_EQ(gvv[k], 2 * gs * v[k]);
    }
  };
  check(std::integral_constant<int, 2>());
  check(std::integral_constant<int, 3>());
  check(std::integral_constant<int, 4>());
}

// ---- run-time sizes

struct DynShape {
  // The left operand is ar by ac and the right one ac by bc; acx and bcx tell which of them is
  // complex.
  uint32_t ar, ac, bc;
  bool acx, bcx;
};

// The result is complex as soon as one operand is, and then takes two floats per element. A real
// operand keeps its plain float pointer, which selects the mixed overload.
std::vector<float> dynForward(DynShape s, std::vector<float> const &a, std::vector<float> const &b)
{
  bool rcx = s.acx || s.bcx;
  std::vector<float> r(s.ar * s.bc * (rcx ? 2 : 1));
  if (!s.acx && !s.bcx) prod::matMatDyn(r.data(), a.data(), b.data(), s.ar, s.ac, s.bc);
  else if (s.acx && s.bcx) prod::matMatDyn(asCf(r), asCf(a), asCf(b), s.ar, s.ac, s.bc);
  else if (s.bcx) prod::matMatDyn(asCf(r), a.data(), asCf(b), s.ar, s.ac, s.bc);
  else prod::matMatDyn(asCf(r), asCf(a), b.data(), s.ar, s.ac, s.bc);
  return r;
}

// The shapes include an inner product (1x3 by 3x1), an outer product (3x1 by 1x4), sizes above 4,
// and all four combinations of real and complex operands.
DynShape const kDynShapes[] = {
  {2, 3, 2, false, false}, {5, 5, 5, false, false}, {1, 3, 1, false, false}, {3, 1, 4, false, false},
  {6, 6, 6, false, false}, {2, 3, 2, true, true},   {4, 4, 1, true, true},    {3, 2, 3, false, true},
  {3, 2, 3, true, false},  {5, 7, 2, true, false},
};

TEST(DynProducts, MatchNumpyInEveryMix)
{
  std::mt19937 rng(5);
  std::vector<std::string> reqs;
  std::vector<std::vector<float>> got;
  for (auto s : kDynShapes) {
    auto a = randFloats(rng, s.ar * s.ac * (s.acx ? 2 : 1));
    auto b = randFloats(rng, s.ac * s.bc * (s.bcx ? 2 : 1));
    got.push_back(dynForward(s, a, b));
    reqs.push_back("matmul " + std::to_string(s.ar) + " " + std::to_string(s.ac) + " " + std::to_string(s.bc) + " " +
                   std::to_string(int(s.acx)) + " " + std::to_string(int(s.bcx)) + join(a) + join(b));
  }
  auto want = oracle(reqs);
  for (size_t i = 0; i < reqs.size(); i++) {
    SCOPED_TRACE(reqs[i].substr(0, 20));
    expectNearAll(got[i], want[i], 1e-5f);
  }
}

TEST(DynProducts, GradientsByFiniteDifferences)
{
  std::mt19937 rng(8);
  for (auto s : kDynShapes) {
    SCOPED_TRACE(testing::Message() << s.ar << "x" << s.ac << " * " << s.ac << "x" << s.bc << " cplx " << s.acx
                                    << s.bcx);
    // na and nb count floats, not elements. That is why the flag helpers below get half of them
    // for complex operands.
    size_t na = s.ar * s.ac * (s.acx ? 2 : 1), nb = s.ac * s.bc * (s.bcx ? 2 : 1);
    bool rcx = s.acx || s.bcx;
    auto a = randFloats(rng, na), b = randFloats(rng, nb), g = randFloats(rng, s.ar * s.bc * (rcx ? 2 : 1));
    GradCase c{[&](std::vector<float> const &x) {
                 return dynForward(s, std::vector<float>(x.begin(), x.begin() + na),
                                   std::vector<float>(x.begin() + na, x.end()));
               },
               a,
               (s.acx ? complexFlags(na / 2) : realFlags(na)) + (s.bcx ? complexFlags(nb / 2) : realFlags(nb)),
               g,
               rcx ? complexFlags(g.size() / 2) : realFlags(g.size())};
    // The case was built with a alone, but its flags already describe both operands, so b has to
    // follow before the check.
    c.x.insert(c.x.end(), b.begin(), b.end());
    std::vector<float> ga(na, 0.0f), gb(nb, 0.0f);
    if (!rcx) prod::matMatDynGrad(g.data(), a.data(), b.data(), ga.data(), gb.data(), s.ar, s.ac, s.bc);
    else if (s.acx && s.bcx) prod::matMatDynGrad(asCf(g), asCf(a), asCf(b), asCf(ga), asCf(gb), s.ar, s.ac, s.bc);
    else if (s.bcx) prod::matMatDynGrad(asCf(g), a.data(), asCf(b), ga.data(), asCf(gb), s.ar, s.ac, s.bc);
    else prod::matMatDynGrad(asCf(g), asCf(a), b.data(), asCf(ga), gb.data(), s.ar, s.ac, s.bc);
    std::vector<float> an = ga;
    an.insert(an.end(), gb.begin(), gb.end());
    expectGradMatches(c, an);
  }
}

TEST(DynProducts, SquareSelfProductGradientHasBothTerms)
{
  std::mt19937 rng(9);
  auto m = randFloats(rng, 25), g = randFloats(rng, 25);
  GradCase c{[](std::vector<float> const &x) {
               std::vector<float> r(25);
               prod::matMatDyn(r.data(), x.data(), x.data(), 5, 5, 5);
               return r;
             },
             m, {}, g, {}};
  // One buffer collects the gradient of both operands. If the second contribution replaced the
  // first instead of adding to it, the finite differences would not agree.
  std::vector<float> gm(25, 0.0f);
  prod::matMatDynGrad(g.data(), m.data(), m.data(), gm.data(), gm.data(), 5, 5, 5);
  expectGradMatches(c, gm);
}

// ---- dot products

TEST(DotProducts, ComplexConjugatesTheLeftOperandLikeVdot)
{
  // ((0, 1), (1, 0)) with itself: (1, 0) + (1, 0) = (2, 0); unconjugated it would be (0, 0).
  std::vector<float> a = {0, 1, 1, 0};
  Cf r = prod::dotComplex(asCf(a), asCf(a), 2);
  EXPECT_EQ(r, Cf(2, 0));

  std::mt19937 rng(12);
  std::vector<std::string> reqs;
  std::vector<std::vector<float>> got;
  for (uint32_t n : {1u, 2u, 3u, 5u, 9u, 17u}) {
    auto x = randFloats(rng, 2 * n), y = randFloats(rng, 2 * n);
    Cf d = prod::dotComplex(asCf(x), asCf(y), n);
    got.push_back({d.real(), d.imag()});
    // The count is in complex elements, while the data that follows holds 2 * n floats per
    // operand.
    reqs.push_back("vdot " + std::to_string(n) + join(x) + join(y));
    auto u = randFloats(rng, n), v = randFloats(rng, n);
    got.push_back({prod::dotReal(u.data(), v.data(), n)});
    reqs.push_back("dot " + std::to_string(n) + join(u) + join(v));
  }
  auto want = oracle(reqs);
  for (size_t i = 0; i < reqs.size(); i++) {
    SCOPED_TRACE(reqs[i].substr(0, 12));
    expectNearAll(got[i], want[i], 1e-5f);
  }
}

TEST(DotProducts, ComplexGradientAgreesWithTheConjugatingValue)
{
  std::mt19937 rng(13);
  for (uint32_t n : {1u, 3u, 6u}) {
    auto a = randFloats(rng, 2 * n), b = randFloats(rng, 2 * n), g = randFloats(rng, 2);
    GradCase c{[n](std::vector<float> const &x) {
                 // Separate blocks keep both operands 16-byte aligned, as pad lanes are.
                 std::vector<float> l(x.begin(), x.begin() + 2 * n), r2(x.begin() + 2 * n, x.end());
                 Cf r = prod::dotComplex(asCf(l), asCf(r2), n);
                 return std::vector<float>{r.real(), r.imag()};
               },
               a, complexFlags(2 * n), g, complexFlags(1)};
    c.x.insert(c.x.end(), b.begin(), b.end());
    std::vector<float> an(4 * n, 0.0f);
    // For the sum of conj(a) * b the gradients are conj(g * b) for a and g * conj(a) for b. The
    // gradient of b starts n complex elements in, which is float 2 * n of the shared buffer.
    prod::dotComplexGrad(Cf(g[0], g[1]), asCf(a), asCf(b), asCf(an), asCf(an) + n, n);
    expectGradMatches(c, an);
    // The unconjugated derivative (g b to a) would not match: the check can fail.
    if (n == 3) {
      std::vector<float> wrong(4 * n, 0.0f);
      for (uint32_t k = 0; k < n; k++) asCf(wrong)[k] = prod::cmul(Cf(g[0], g[1]), asCf(b)[k]);
      auto d = std::fabs(wrong[0] - an[0]) + std::fabs(wrong[1] - an[1]);
      EXPECT_GT(d, 1e-3f);
    }
  }
  // One vector on both sides: both contributions land; with g = 1 the loss sum |a|^2 has gradient
  // dL/dRe - i dL/dIm = 2 conj(a).
  std::vector<float> a = {0.5f, -1.0f, 2.0f, 0.25f};
  std::vector<float> ga(4, 0.0f);
  prod::dotComplexGrad(Cf(1, 0), asCf(a), asCf(a), asCf(ga), asCf(ga), 2);
  // The odd indices are imaginary parts and change sign: the element (0.5, -1) receives (1, 2).
  for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(ga[k], k % 2 ? -2 * a[k] : 2 * a[k]);
}

// ---- scalar products and scalings

TEST(ScalarProducts, GradientsOfEveryMix)
{
  // F x CF with g = (0, 1) and b = (0, 1): the real operand's gradient moves by Re(g b) = -1.
  {
    float ga = 0;
    Cf gb = 0;
    prod::scalarMulGrad(Cf(0, 1), 3.0f, Cf(0, 1), ga, gb);
    EXPECT_EQ(ga, -1);
    EXPECT_EQ(gb, Cf(0, 3));
  }
  // CF x CF with g = (1, 0), a = (0, 1), b = (2, 0): ga grows by (2, 0), gb by (0, 1).
  {
    Cf ga = 0, gb = 0;
    prod::scalarMulGrad(Cf(1, 0), Cf(0, 1), Cf(2, 0), ga, gb);
    EXPECT_EQ(ga, Cf(2, 0));
    EXPECT_EQ(gb, Cf(0, 1));
  }
  // Finite differences for CF x F and CF x CF.
  std::mt19937 rng(4);
  // The four floats are the two complex operands. The mixed case further down reuses the first
  // three as a complex number and a real factor.
  auto x = randFloats(rng, 4), g = randFloats(rng, 2);
  GradCase cc{[](std::vector<float> const &v) {
                Cf r = prod::scalarMul(Cf(v[0], v[1]), Cf(v[2], v[3]));
                return std::vector<float>{r.real(), r.imag()};
              },
              x, complexFlags(2), g, complexFlags(1)};
  Cf ga = 0, gb = 0;
  prod::scalarMulGrad(Cf(g[0], g[1]), Cf(x[0], x[1]), Cf(x[2], x[3]), ga, gb);
  expectGradMatches(cc, {ga.real(), ga.imag(), gb.real(), gb.imag()});

  GradCase cr{[](std::vector<float> const &v) {
                Cf r = prod::scalarMul(Cf(v[0], v[1]), v[2]);
                return std::vector<float>{r.real(), r.imag()};
              },
              {x[0], x[1], x[2]}, complexFlags(1) + realFlags(1), g, complexFlags(1)};
  Cf gc = 0;
  float gf = 0;
  prod::scalarMulGrad(Cf(g[0], g[1]), Cf(x[0], x[1]), x[2], gc, gf);
  expectGradMatches(cr, {gc.real(), gc.imag(), gf});
}

TEST(Scalings, AnySizeGradientsByFiniteDifferences)
{
  std::mt19937 rng(6);
  uint32_t const n = 6;
  // F * mat, F * cmat, CF * cmat, CF * mat on the left; mat * F, cmat * F, cmat * CF on the right.
  struct Mix {
    bool sCx, mCx, right;
  } const mixes[] = {{false, false, false}, {false, true, false}, {true, true, false}, {true, false, false},
                     {false, false, true},  {false, true, true},  {true, true, true}};
  for (auto mx : mixes) {
    SCOPED_TRACE(testing::Message() << "scalar cplx " << mx.sCx << " matrix cplx " << mx.mCx << " right " << mx.right);
    // The scalar comes first, with one or two floats, and the matrix elements follow at offset ns,
    // in the inputs as well as in the gradient.
    size_t ns = mx.sCx ? 2 : 1, nm = n * (mx.mCx ? 2 : 1);
    bool rcx = mx.sCx || mx.mCx;
    auto x = randFloats(rng, ns + nm), g = randFloats(rng, n * (rcx ? 2 : 1));
    auto fwd = [=](std::vector<float> const &v) {
      std::vector<float> r(n * (rcx ? 2 : 1));
      float const *m = v.data() + ns;
      Cf s(v[0], mx.sCx ? v[1] : 0.0f);
      Cf const *mc = reinterpret_cast<Cf const *>(m);
      Cf *rc = reinterpret_cast<Cf *>(r.data());
      if (!mx.sCx && !mx.mCx) {
        // The Right variants take the matrix before the scalar, as the product is written. Their
        // gradient functions exchange the two outputs in the same way.
        if (mx.right) prod::scaleElemsRight(r.data(), m, v[0], n);
        else prod::scaleElems(r.data(), v[0], m, n);
      } else if (!mx.sCx) {
        if (mx.right) prod::scaleElemsRight(rc, mc, v[0], n);
        else prod::scaleElems(rc, v[0], mc, n);
      } else if (mx.mCx) {
        if (mx.right) prod::scaleElemsRight(rc, mc, s, n);
        else prod::scaleElems(rc, s, mc, n);
      } else {
        // A complex scalar with a real matrix occurs in the table only with the scalar on the
        // left, so this branch does not look at right.
        prod::scaleElems(rc, s, m, n);
      }
      return r;
    };
    GradCase c{fwd, x, (mx.sCx ? complexFlags(1) : realFlags(1)) + (mx.mCx ? complexFlags(n) : realFlags(n)), g,
               rcx ? complexFlags(n) : realFlags(n)};
    std::vector<float> an(ns + nm, 0.0f);
    float *gm = an.data() + ns;
    float const *m = x.data() + ns;
    Cf s(x[0], mx.sCx ? x[1] : 0.0f);
    // A complex scalar's gradient is gathered here and copied into the first two floats of an at
    // the end. A real scalar's gradient goes straight into an[0], so the copy is made only when
    // sCx is set.
    Cf gsc = 0;
    auto const *gc = reinterpret_cast<Cf const *>(g.data());
    auto const *mc = reinterpret_cast<Cf const *>(m);
    auto *gmc = reinterpret_cast<Cf *>(gm);
    if (!mx.sCx && !mx.mCx) {
      if (mx.right) prod::scaleElemsRightGrad(g.data(), m, x[0], gm, an[0], n);
      else prod::scaleElemsGrad(g.data(), x[0], m, an[0], gm, n);
    } else if (!mx.sCx) {
      if (mx.right) prod::scaleElemsRightGrad(gc, mc, x[0], gmc, an[0], n);
      else prod::scaleElemsGrad(gc, x[0], mc, an[0], gmc, n);
    } else if (mx.mCx) {
      if (mx.right) prod::scaleElemsRightGrad(gc, mc, s, gmc, gsc, n);
      else prod::scaleElemsGrad(gc, s, mc, gsc, gmc, n);
    } else {
      prod::scaleElemsGrad(gc, s, m, gsc, gm, n);
    }
    if (mx.sCx) an[0] = gsc.real(), an[1] = gsc.imag();
    expectGradMatches(c, an);
  }
}

} // namespace
