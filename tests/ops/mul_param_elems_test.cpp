// Parameter-matrix product per lane: value, gradients into the input and the suite, and runs on
// several threads sharing one suite.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "ops/grad_check.h"
#include "ops/mul_param.h"
#include "sheet/sheet.h"

namespace {

std::shared_ptr<Sheet> sheetWithMatParam(uint32_t rows, uint32_t cols)
{
  auto s = std::make_shared<Sheet>();
  s->nParams = 1;
  s->paramType = {typeMat(rows, cols)};
  s->liveParams.set(0, true);
  s->params.resizeArrays();
  return s;
}

TEST(ParamProduct, GradientsReachInputAndSuite)
{
  // A 2x3 parameter times a 3x4 input gives 2x4 and a 2x3 parameter gradient.
  auto sh = sheetWithMatParam(2, 3);
  ParamSuite &ps = sh->params;
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> d(-1, 1);
  Eigen::MatrixXf &P = ps.mutValueByParam(0);
  for (Eigen::Index k = 0; k < P.size(); k++) P.data()[k] = d(rng);
  std::vector<float> x(12), g(8);
  for (float &v : x) v = d(rng);
  for (float &v : g) v = d(rng);

  std::vector<float> r(8);
  paramprod::forwardLane(ps, 0, r.data(), x.data(), 2, 3, 4);
  Eigen::MatrixXf want = P * Eigen::Map<Eigen::MatrixXf>(x.data(), 3, 4);
  for (int k = 0; k < 8; k++) EXPECT_FLOAT_EQ(r[k], want.data()[k]);

  ps.clearGrad();
  std::vector<float> gx(12, 0.5f);
  paramprod::gradLane(ps, 0, g.data(), x.data(), gx.data(), 2, 3, 4);
  for (float &v : gx) v -= 0.5f;

  // Finite differences over the input and over the parameter's elements together.
  std::vector<float> in(x);
  in.insert(in.end(), P.data(), P.data() + 6);
  GradCase c{[&](std::vector<float> const &v) {
               Eigen::MatrixXf Pv = Eigen::Map<Eigen::MatrixXf const>(v.data() + 12, 2, 3);
               Eigen::MatrixXf R = Pv * Eigen::Map<Eigen::MatrixXf const>(v.data(), 3, 4);
               return std::vector<float>(R.data(), R.data() + 8);
             },
             in, {}, g, {}};
  std::vector<float> an(gx);
  ASSERT_EQ(ps.grads[0].rows(), 2);
  ASSERT_EQ(ps.grads[0].cols(), 3);
  an.insert(an.end(), ps.grads[0].data(), ps.grads[0].data() + 6);
  expectGradMatches(c, an);

  // A second pass adds to the suite's gradient rather than replacing it.
  Eigen::MatrixXf once = ps.grads[0];
  paramprod::gradLane(ps, 0, g.data(), x.data(), gx.data(), 2, 3, 4);
  EXPECT_TRUE(ps.grads[0].isApprox(2 * once));
}

TEST(ParamProduct, ConcurrentRunsSharingOneSuiteLoseNoGradient)
{
  auto sh = sheetWithMatParam(3, 3);
  ParamSuite &ps = sh->params;
  Eigen::MatrixXf &P = ps.mutValueByParam(0);
  P.setIdentity();
  ps.clearGrad();
  // Small integers keep every sum exact, so any lost update shows.
  alignas(16) float x[4] = {1, 2, 3, 0}, g[4] = {1, -1, 2, 0};
  int const threads = 8, reps = 2000;
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; t++) {
    ts.emplace_back([&] {
      alignas(16) float gx[4] = {0, 0, 0, 0};
      for (int i = 0; i < reps; i++) paramprod::gradLane(ps, 0, g, x, gx, 3, 3, 1);
    });
  }
  for (auto &t : ts) t.join();
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(ps.grads[0](r, c), float(threads * reps) * g[r] * x[c]) << r << c;
}

} // namespace
