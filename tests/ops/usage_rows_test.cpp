// Each operation's usage text against its signature rows: every row is a listed form, every listed form
// has a row.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "formula/ast_help.h"
#include "ops/activations.h"
#include "ops/arith_add.h"
#include "ops/arith_div.h"
#include "ops/arith_mul.h"
#include "ops/arith_neg.h"
#include "ops/arith_sub.h"
#include "ops/complex_parts.h"
#include "ops/elem_round.h"
#include "ops/exp_log.h"
#include "ops/interp_easing.h"
#include "ops/normal_dist.h"
#include "ops/powers.h"
#include "ops/rotations.h"
#include "ops/scales.h"
#include "ops/trig.h"
#include "ops/windows.h"
#include "support/usage_rows.h"

namespace {

struct Op {
  AstType t;
  std::span<SigRow const> (*rows)();
};

Op const tabled[] = {
  {AstType::add, addSigRows},         {AstType::compadd, compaddSigRows}, {AstType::sub, subSigRows},
  {AstType::compsub, subSigRows},     {AstType::neg, negSigRows},         {AstType::div, divSigRows},
  {AstType::compdiv, compdivSigRows}, {AstType::compmul, compmulSigRows},
  {AstType::rotMat2, rotMat2SigRows}, {AstType::rotMat3X, rotMat3XSigRows},
  {AstType::rotMat3Y, rotMat3YSigRows}, {AstType::rotMat3Z, rotMat3ZSigRows}, {AstType::rotMat4X, rotMat4XSigRows},
  {AstType::rotMat4Y, rotMat4YSigRows}, {AstType::rotMat4Z, rotMat4ZSigRows}, {AstType::quatMat4, quatMat4SigRows},
  {AstType::rotMat4Xderiv, rotMat4XderivSigRows}, {AstType::rotMat4Yderiv, rotMat4YderivSigRows},
  {AstType::rotMat4Zderiv, rotMat4ZderivSigRows}, {AstType::scaleMat2, scaleMat2SigRows},
  {AstType::scaleMat3, scaleMat3SigRows}, {AstType::scaleMat4, scaleMat4SigRows},
  {AstType::translateMat4, translateMat4SigRows},
  // Square roots, squares, cube roots and cubes.
  {AstType::sqrt, sqrtSigRows},       {AstType::sqr, sqrSigRows},         {AstType::cbrt, cbrtSigRows},
  {AstType::cube, cubeSigRows},
};

TEST(UsageRows, EveryTabledOperationsTextListsItsRows)
{
  for (Op const &op : tabled) {
    auto drift = usagecheck::usageDrift(astTypeName(op.t), AstHelp::help(op.t), op.rows());
    EXPECT_TRUE(drift.empty()) << ::testing::PrintToString(drift);
  }
}

// The element functions; a few texts leave out rows their tables take, and say so in `drift`.
struct ElemOp {
  AstType t;
  std::span<SigRow const> (*rows)();
  std::vector<std::string> drift;
};

std::vector<ElemOp> const &elemOps()
{
  std::string const vec2 = typeName(typeVec2), vec3 = typeName(typeVec3), vec4 = typeName(typeVec4),
                    vec5 = typeName(typeVec(5)), mat3 = typeName(typeMat3), mat23 = typeName(typeMat(2, 3));
  static std::vector<ElemOp> const ops = {
    {AstType::abs, absSigRows, {}},
    {AstType::sign, signSigRows, {}},
    {AstType::floor, floorSigRows, {}},
    {AstType::ceil, ceilSigRows, {}},
    {AstType::round, roundSigRows, {}},
    {AstType::fract, fractSigRows, {}},
    {AstType::max, maxSigRows, {}},
    // Two vectors (matrices) of one size: the text does not say so.
    {AstType::min,
     minSigRows,
     {"min: the usage form (" + vec5 + ", " + vec3 + ") has no row", "min: the usage form (" + vec3 + ", " + vec5 + ") has no row",
      "min: the usage form (" + mat23 + ", " + mat3 + ") has no row",
      "min: the usage form (" + mat3 + ", " + mat23 + ") has no row"}},
    // Element-wise bounds of vec2..vec4 are not in the text.
    {AstType::clamp,
     clampSigRows,
     {"clamp: row 2 (" + vec2 + ", " + vec2 + ", " + vec2 + ") is not in the usage text",
      "clamp: row 3 (" + vec3 + ", " + vec3 + ", " + vec3 + ") is not in the usage text",
      "clamp: row 4 (" + vec4 + ", " + vec4 + ", " + vec4 + ") is not in the usage text"}},
    // The text names the real form only.
    {AstType::exp, expSigRows, {"exp: row 2 (CF) is not in the usage text"}},
    {AstType::log, logSigRows, {}},
    {AstType::log10, log10SigRows, {}},
    {AstType::relu, reluSigRows, {}},
    {AstType::elu, eluSigRows, {}},
    {AstType::lrelu, lreluSigRows, {}},
    {AstType::step, stepSigRows, {}},
    {AstType::smoothstep, smoothstepSigRows, {}},
    {AstType::lerp, lerpSigRows, {}},
    {AstType::easein, easeinSigRows, {}},
    {AstType::easeout, easeoutSigRows, {}},
    {AstType::real, realSigRows, {}},
    {AstType::imag, imagSigRows, {}},
    {AstType::arg, argSigRows, {}},
    {AstType::conj, conjSigRows, {}},
    {AstType::polar, polarSigRows, {}},
    {AstType::im, imSigRows, {}},
    {AstType::sin, sinSigRows, {}},
    {AstType::cos, cosSigRows, {}},
    {AstType::tan, tanSigRows, {}},
    {AstType::sinh, sinhSigRows, {}},
    {AstType::cosh, coshSigRows, {}},
    {AstType::tanh, tanhSigRows, {}},
    {AstType::normangle, normangleSigRows, {}},
    {AstType::normangle2, normangle2SigRows, {}},
    {AstType::atan2, atan2SigRows, {}},
    {AstType::normalpdf, normalpdfSigRows, {}},
    {AstType::normallogpdf, normallogpdfSigRows, {}},
    {AstType::normalcdf, normalcdfSigRows, {}},
    {AstType::lanczosWindow, lanczosWindowSigRows, {}},
    {AstType::rectangularWindow, rectangularWindowSigRows, {}},
    {AstType::nuttallWindow, nuttallWindowSigRows, {}},
    {AstType::tukeyWindow, tukeyWindowSigRows, {}},
  };
  return ops;
}

TEST(UsageRows, EveryElementFunctionsTextListsItsRows)
{
  for (ElemOp const &op : elemOps()) {
    auto drift = usagecheck::usageDrift(astTypeName(op.t), AstHelp::help(op.t), op.rows());
    EXPECT_EQ(drift, op.drift) << astTypeName(op.t);
  }
}

TEST(UsageRows, SameDefaultsAndRemarksReadAsForms)
{
  using usagecheck::usageDrift;
  // "same" pairs equal types: a row of two different types is not the form.
  EXPECT_EQ(usageDrift("lerp", "Usage:\n  lerp(v0 ∊ F|CF|vec|mat, v1 ∊ same, t ∊ F)", lerpSigRows()),
            std::vector<std::string>{});
  EXPECT_EQ(usageDrift("lerp", "Usage:\n  lerp(v0 ∊ F|CF, v1 ∊ same, t ∊ F)", lerpSigRows()).size(), 7u);
  // An argument with a default makes two forms; without it the two-argument rows are not in the text.
  EXPECT_EQ(usageDrift("elu", "Usage:\n  elu(x ∊ F|vec|mat, alpha=1.0)", eluSigRows()), std::vector<std::string>{});
  EXPECT_EQ(usageDrift("elu", "Usage:\n  elu(x ∊ F|vec|mat)", eluSigRows()).size(), 3u);
  // Words after the closing parenthesis are a remark, not arguments.
  EXPECT_EQ(usageDrift("tukeyWindow", "Usage:\n  tukeyWindow(t ∊ F) with alpha = 0.5", tukeyWindowSigRows()).size(), 2u);
}

TEST(UsageRows, TheCheckCatchesATextThatDriftedFromItsRows)
{
  using usagecheck::usageDrift;
  // The rows of unary minus take vectors, matrices and complex ones; a text without them is caught.
  auto neg = usageDrift("neg", "Usage:\n  - F|CF", negSigRows());
  EXPECT_EQ(neg.size(), 8u) << ::testing::PrintToString(neg);
  EXPECT_EQ(neg.at(0), "neg: row 5 (vec2) is not in the usage text");
  // A form no row takes: / has no complex vector over F.
  EXPECT_EQ(usageDrift("div", "Usage:\n  F|CF|vec|mat|cvec / F\n  CF / CF", divSigRows()),
            std::vector<std::string>{"div: the usage form (" + typeName(typeCVec(3)) + ", F) has no row"});
  // An argument count no row has.
  EXPECT_EQ(usageDrift("neg", "Usage:\n  neg(F, F)\n  - F|CF|vec|mat|cvec|cmat", negSigRows()),
            std::vector<std::string>{"neg: the usage form (F, F) has no row"});
}

} // namespace
