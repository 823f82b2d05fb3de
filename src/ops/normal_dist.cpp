// The normal distribution of mean and std at x: density, log-density and cumulative distribution.
// Per step only, no gradients; inactive lanes get 0.
#include <cmath>
#include <vector>

#include "ops/kernel_shapes.h"
#include "ops/elem_table.h"
#include "ops/normal_dist.h"

using namespace kshape;

namespace {

// sqrt(2 pi) and sqrt(2), rounded to float.
float const kSqrt2Pi = 2.50662827f;
float const kSqrt2 = 1.41421354f;

// One pad row taking three F operands; there is no constant row here.
template <class Op>
std::vector<SigRow> normalRows()
{
  return {elemPadRow<Op, ActiveScalar, false, float, float, float, float>({typeF, typeF, typeF}, typeF)};
}

} // namespace

// At x = mean with std = 1, z is 0 and e is 1, leaving c, about 0.3989.
float NormalPdfOp::f(float x, float mean, float std)
{
  float z = (x - mean) / std;
  float c = 1.0f / (std * kSqrt2Pi);
  float e = expf((z * z) * -0.5f);
  return c * e;
}
// Works on the logarithm directly, since the density underflows far from the mean: at z = 20 with
// std = 1, exp(-200) is 0 in float, but this gives about -200.92.
float NormalLogPdfOp::f(float x, float mean, float std)
{
  float z = (x - mean) / std;
  float l = logf(std * kSqrt2Pi);
  return std::fma(z * z, -0.5f, -l);
}
// At x = mean, erff(0) is 0 and the result is 0.5; one std above, it is about 0.841.
float NormalCdfOp::f(float x, float mean, float std)
{
  float t = (x - mean) / (std * kSqrt2);
  return (erff(t) + 1.0f) * 0.5f;
}

// The rows are built on the first call and kept in a static, so the returned span stays valid
// afterwards.
#define NORMAL_OP(name, Op)                                                                        \
  std::span<SigRow const> name##SigRows()                                                          \
  {                                                                                                \
    static std::vector<SigRow> const rows = normalRows<Op>();                                      \
    return rows;                                                                                   \
  }

NORMAL_OP(normalpdf, NormalPdfOp)
NORMAL_OP(normallogpdf, NormalLogPdfOp)
NORMAL_OP(normalcdf, NormalCdfOp)
#undef NORMAL_OP
