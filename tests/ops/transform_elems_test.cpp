// Rotation matrices against hand-written numpy formulas, derivative tables and angle gradients
// against sympy, quaternion special cases.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ops/grad_check.h"
#include "ops/transform_elems.h"
#include "support/python.h"

namespace {

using xform::Axis;

// Reply i is compared with request i, so callers must push to reqs and got in pairs and in the
// same order.
std::vector<std::vector<float>> rotationsOracle(std::vector<std::string> const &reqs)
{
  return runLineOracle(std::string(PK_SOURCE_DIR) + "/tests/ops/rotations_oracle.py", reqs);
}

std::string num(float x)
{
  std::ostringstream s;
  // Nine significant digits bring a float back exactly; the stream's default of six would send the
  // oracle a slightly different angle.
  s.precision(9);
  s << x;
  return s.str();
}

std::string join(float const *v, int n)
{
  std::string s;
  // The space comes before each number, so the result can be appended straight to a request's
  // name, as in "quat 1 0 0 0".
  for (int k = 0; k < n; k++) s += " " + num(v[k]);
  return s;
}

char axisName(Axis a)
{
  return a == Axis::x ? 'x' : a == Axis::y ? 'y' : 'z';
}

void expectWithin(std::vector<float> const &got, std::vector<float> const &want, float tol)
{
  // A failed ASSERT leaves only this helper, not the calling test, but it does keep the loop from
  // reading past a shorter want.
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); k++) EXPECT_NEAR(got[k], want[k], tol) << "element " << k;
}

Axis const kAxes[] = {Axis::x, Axis::y, Axis::z};
float const kAngles[] = {0.0f, 0.3f, -1.2f, 2.5f, 7.0f};

TEST(RotationMatrices, MatchHandWrittenEulerAndQuaternionFormulas)
{
  std::vector<std::string> reqs;
  std::vector<std::vector<float>> got;
  for (float a : kAngles) {
    std::vector<float> r2(4);
    xform::rot2(r2.data(), std::sin(a), std::cos(a));
    got.push_back(r2);
    // The 2x2 rotation has no axis argument and is requested as a turn about z of size 2.
    reqs.push_back("rot z 2 " + num(a));
    for (Axis ax : kAxes)
      for (int n : {3, 4}) {
        std::vector<float> r(n * n);
        xform::rotAxis(r.data(), ax, n, std::sin(a), std::cos(a));
        got.push_back(r);
        reqs.push_back(std::string("rot ") + axisName(ax) + " " + std::to_string(n) + " " + num(a));
      }
  }
  // A fixed seed repeats the same quaternions on each run. They are not unit length, so the
  // scaling inside quatMat is tested too.
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> d(-2, 2);
  for (int i = 0; i < 6; i++) {
    float q[4] = {d(rng), d(rng), d(rng), d(rng)};
    std::vector<float> r(16);
    xform::quatMat(r.data(), q);
    got.push_back(r);
    reqs.push_back("quat" + join(q, 4));
  }
  auto want = rotationsOracle(reqs);
  for (size_t i = 0; i < reqs.size(); i++) {
    SCOPED_TRACE(reqs[i]);
    expectWithin(got[i], want[i], 2e-6f);
  }
}

TEST(RotationMatrices, KnownValues)
{
  float r[16];
  for (Axis ax : kAxes) {
    xform::rotAxis(r, ax, 4, std::sin(0.0f), std::cos(0.0f));
    // In a 4x4 matrix stored by columns the diagonal sits at 0, 5, 10 and 15, the multiples of 5.
    for (int k = 0; k < 16; k++) EXPECT_EQ(r[k], k % 5 == 0 ? 1.0f : 0.0f) << k;
  }
  // A quarter turn in single precision: cos is about -4.4e-8, not 0.
  float a = float(M_PI / 2);
  xform::rot2(r, std::sin(a), std::cos(a));
  EXPECT_NEAR(r[0], -4.371139e-8f, 1e-13f);
  // Element 1 is row 1 of column 0, so the positive sine comes first; storage by rows would swap
  // these two signs.
  EXPECT_EQ(r[1], 1.0f);
  EXPECT_EQ(r[2], -1.0f);
  // The x derivative at 0: 1 at row 2, column 1 (element 6) and -1 at row 1, column 2 (element 9).
  xform::rotAxisDeriv(r, Axis::x, 0.0f, 1.0f);
  for (int k = 0; k < 16; k++) EXPECT_EQ(r[k], k == 6 ? 1.0f : k == 9 ? -1.0f : 0.0f) << k;

  // The first component is the real part: {1, 0, 0, 0} is the identity and {0, 1, 0, 0} a half
  // turn about x with diagonal 1, -1, -1, 1. Length does not matter, as {2, 0, 0, 0} shows, and
  // the zero quaternion gives the identity instead of a division by zero.
  struct QuatCase {
    float q[4];
    float diag[4];
  } const quats[] = {
    {{1, 0, 0, 0}, {1, 1, 1, 1}},   {{0, 1, 0, 0}, {1, -1, -1, 1}}, {{0, 0, 0, 1}, {-1, -1, 1, 1}},
    {{2, 0, 0, 0}, {1, 1, 1, 1}},   {{0, 0, 0, 0}, {1, 1, 1, 1}},
  };
  for (auto const &c : quats) {
    xform::quatMat(r, c.q);
    for (int row = 0; row < 4; row++)
      for (int col = 0; col < 4; col++) EXPECT_EQ(r[col * 4 + row], row == col ? c.diag[row] : 0.0f) << row << col;
  }
  float q[4] = {0.3f, -0.4f, 0.5f, 0.7f}, nq[4] = {-0.3f, 0.4f, -0.5f, -0.7f}, r2[16];
  xform::quatMat(r, q);
  xform::quatMat(r2, nq);
  // A quaternion and its negative are the same rotation. The entries are built from products of
  // two components, where the signs cancel exactly, so no tolerance is needed.
  for (int k = 0; k < 16; k++) EXPECT_EQ(r[k], r2[k]);
}

TEST(RotationMatrices, DerivativesAndGradientsAgreeWithSympy)
{
  std::mt19937 rng(22);
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<std::string> reqs;
  std::vector<std::vector<float>> got;
  for (float a : kAngles) {
    float s = std::sin(a), c = std::cos(a);
    float g[16];
    for (float &x : g) x = d(rng);
    // The braces wrap the scalar gradient in a one-element vector, so that it passes through the
    // same comparison as the matrices.
    got.push_back({xform::rot2Grad(g, s, c)});
    reqs.push_back("rotgrad z 2 " + num(a) + join(g, 4));
    for (Axis ax : kAxes) {
      std::string an(1, axisName(ax));
      std::vector<float> dm(16);
      xform::rotAxisDeriv(dm.data(), ax, s, c);
      got.push_back(dm);
      reqs.push_back("deriv " + an + " " + num(a));
      for (int n : {3, 4}) {
        got.push_back({xform::rotAxisGrad(g, ax, n, s, c)});
        // A size of 3 uses only the first nine weights of g, and the request must send just those.
        reqs.push_back("rotgrad " + an + " " + std::to_string(n) + " " + num(a) + join(g, n * n));
      }
      got.push_back({xform::rotAxisDerivGrad(g, ax, s, c)});
      reqs.push_back("derivgrad " + an + " " + num(a) + join(g, 16));
    }
  }
  for (int i = 0; i < 6; i++) {
    float q[4] = {d(rng), d(rng), d(rng), d(rng)}, g[16];
    for (float &x : g) x = d(rng);
    // quatMatGrad adds to what gq holds. Starting at 0.5 and subtracting it afterwards exposes a
    // version that overwrites instead.
    std::vector<float> gq = {0.5f, 0.5f, 0.5f, 0.5f};
    xform::quatMatGrad(g, q, gq.data());
    for (float &x : gq) x -= 0.5f;
    got.push_back(gq);
    reqs.push_back("quatgrad" + join(q, 4) + join(g, 16));
  }
  auto want = rotationsOracle(reqs);
  for (size_t i = 0; i < reqs.size(); i++) {
    SCOPED_TRACE(reqs[i].substr(0, 30));
    // The tolerance grows with the first wanted value but does not drop below 2e-5. An empty reply
    // must not be indexed here; it fails on the size check instead.
    expectWithin(got[i], want[i], 2e-5f * std::max(1.0f, std::fabs(want[i].empty() ? 0 : want[i][0])));
  }
}

TEST(RotationMatrices, QuaternionGradientByFiniteDifferences)
{
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> d(-1, 1);
  // The squared length is 0.93, so the differences also pass through the scaling to unit length.
  std::vector<float> q = {0.8f, -0.3f, 0.4f, 0.2f}, g(16);
  for (float &x : g) x = d(rng);
  GradCase c{[](std::vector<float> const &x) {
               std::vector<float> r(16);
               xform::quatMat(r.data(), x.data());
               return r;
             },
             q, {}, g, {}};
  std::vector<float> gq(4, 0.0f);
  xform::quatMatGrad(g.data(), q.data(), gq.data());
  expectGradMatches(c, gq, 5e-3, 1e-3);
}

} // namespace
