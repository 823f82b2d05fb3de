// Each operation's usage text against its signature rows: every row is a listed form, every listed form
// has a row.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "formula/ast_help.h"
#include "ops/arith_add.h"
#include "ops/arith_div.h"
#include "ops/arith_mul.h"
#include "ops/arith_neg.h"
#include "ops/arith_sub.h"
#include "ops/powers.h"
#include "ops/rotations.h"
#include "ops/scales.h"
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
