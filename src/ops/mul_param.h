#pragma once
// Per-lane arithmetic of a learnable parameter matrix times an input, read from and differentiated
// into a parameter suite.
#include <cstdint>

#include <Eigen/Core>

#include "doc/param_suite.h"

struct NodeEmitter;
struct ValSuite;

// Emits a parameter literal on the left of `*` times an input through the lanes' parameter suites
// when the node allows it (true, out set); otherwise false, with the left operand emitted in front of
// the right one in the emitter's arguments so that the ordinary forms follow.
bool emitParamProduct(NodeEmitter &ne, ValSuite &out);

namespace paramprod {

// R = P * X for one lane: P is parameter k of the suite (pr x pc), X is pc x xcols in place. A suite
// value of another shape (one never set is empty) counts as zeros, so every result element is written.
inline void forwardLane(ParamSuite const &suite, unsigned k, float *r, float const *x, uint32_t pr, uint32_t pc,
                        uint32_t xcols)
{
  Eigen::MatrixXf const &P = suite.valueByParam(k);
  Eigen::Map<Eigen::MatrixXf const, Eigen::Aligned16> X(x, pc, xcols);
  Eigen::Map<Eigen::MatrixXf, Eigen::Aligned16> R(r, pr, xcols);
  if (P.rows() == pr && P.cols() == pc) R.noalias() = P * X;
  else R.setZero();
}

// Gradient of R = P * X for one lane: gX += P^T * G, then the suite's gradient of P grows by G * X^T
// (of the parameter's shape, pr x pc).
inline void gradLane(ParamSuite &suite, unsigned k, float const *g, float const *x, float *gx, uint32_t pr,
                     uint32_t pc, uint32_t xcols)
{
  Eigen::MatrixXf const &P = suite.valueByParam(k);
  Eigen::Map<Eigen::MatrixXf const, Eigen::Aligned16> G(g, pr, xcols);
  Eigen::Map<Eigen::MatrixXf const, Eigen::Aligned16> X(x, pc, xcols);
  Eigen::Map<Eigen::MatrixXf, Eigen::Aligned16> GX(gx, pc, xcols);
  if (P.rows() == pr && P.cols() == pc) GX.noalias() += P.transpose() * G;
  Eigen::MatrixXf W = G * X.transpose();
  suite.addGradient(k, W);
}

} // namespace paramprod
