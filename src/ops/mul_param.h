#pragma once
// Per-lane arithmetic of a learnable parameter matrix times an input, read from and differentiated
// into a parameter suite.
#include <cstdint>

#include <Eigen/Core>

#include "sim/param_suite.h"

namespace paramprod {

// R = P * X for one lane: P is parameter k of the suite (rows x inner), X is inner x xcols in place.
inline void forwardLane(ParamSuite const &suite, unsigned k, float *r, float const *x, uint32_t xcols)
{
  Eigen::MatrixXf const &P = suite.valueByParam(k);
  Eigen::Map<Eigen::MatrixXf const, Eigen::Aligned16> X(x, P.cols(), xcols);
  Eigen::Map<Eigen::MatrixXf, Eigen::Aligned16> R(r, P.rows(), xcols);
  R.noalias() = P * X;
}

// Gradient of R = P * X for one lane: gX += P^T * G, then the suite's gradient of P grows by G * X^T.
inline void gradLane(ParamSuite &suite, unsigned k, float const *g, float const *x, float *gx, uint32_t xcols)
{
  Eigen::MatrixXf const &P = suite.valueByParam(k);
  Eigen::Map<Eigen::MatrixXf const, Eigen::Aligned16> G(g, P.rows(), xcols);
  Eigen::Map<Eigen::MatrixXf const, Eigen::Aligned16> X(x, P.cols(), xcols);
  Eigen::Map<Eigen::MatrixXf, Eigen::Aligned16> GX(gx, P.cols(), xcols);
  GX.noalias() += P.transpose() * G;
  Eigen::MatrixXf W = G * X.transpose();
  suite.addGradient(k, W);
}

} // namespace paramprod
