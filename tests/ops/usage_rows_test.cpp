// Each operation's usage text against its signature rows: every row is a listed form, every listed form
// has a row.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formula/ast_help.h"
#include "ops/arith_add.h"
#include "ops/arith_div.h"
#include "ops/arith_mul.h"
#include "ops/arith_neg.h"
#include "ops/arith_sub.h"
#include "ops/complex_parts.h"
#include "ops/rotations.h"
#include "ops/scales.h"
#include "support/elem_ops.h"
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
};

TEST(UsageRows, EveryTabledOperationsTextListsItsRows)
{
  for (Op const &op : tabled) {
    auto drift = usagecheck::usageDrift(astTypeName(op.t), AstHelp::help(op.t), op.rows());
    EXPECT_TRUE(drift.empty()) << ::testing::PrintToString(drift);
  }
}

// Texts that leave out rows their tables take, or forms their tables do not take, say so here.
std::map<std::string_view, std::vector<std::string>> const &knownDrift()
{
  std::string const vec2 = typeName(typeVec2), vec3 = typeName(typeVec3), vec4 = typeName(typeVec4),
                    vec5 = typeName(typeVec(5)), mat3 = typeName(typeMat3), mat23 = typeName(typeMat(2, 3));
  static std::map<std::string_view, std::vector<std::string>> const drift = {
    // Two vectors (matrices) of one size: the text does not say so.
    {"min",
     {"min: the usage form (" + vec5 + ", " + vec3 + ") has no row", "min: the usage form (" + vec3 + ", " + vec5 + ") has no row",
      "min: the usage form (" + mat23 + ", " + mat3 + ") has no row",
      "min: the usage form (" + mat3 + ", " + mat23 + ") has no row"}},
    // Element-wise bounds of vec2..vec4 are not in the text.
    {"clamp",
     {"clamp: row 2 (" + vec2 + ", " + vec2 + ", " + vec2 + ") is not in the usage text",
      "clamp: row 3 (" + vec3 + ", " + vec3 + ", " + vec3 + ") is not in the usage text",
      "clamp: row 4 (" + vec4 + ", " + vec4 + ", " + vec4 + ") is not in the usage text"}},
    // The text names the real form only.
    {"exp", {"exp: row 2 (CF) is not in the usage text"}},
  };
  return drift;
}

// The element-wise operations of the table, then the unit im.
TEST(UsageRows, EveryElementFunctionsTextListsItsRows)
{
  auto check = [](AstType t, std::span<SigRow const> rows) {
    std::string_view name = astTypeName(t);
    auto known = knownDrift().find(name);
    auto drift = usagecheck::usageDrift(std::string(name), AstHelp::help(t), rows);
    EXPECT_EQ(drift, known == knownDrift().end() ? std::vector<std::string>{} : known->second) << name;
  };
  for (elemops::ElemOp const &op : elemops::table) {
    // The general power's text lists the ^ forms, which take no row of pow's own.
    if (op.t != AstType::pow) check(op.t, op.rows());
  }
  check(AstType::im, imSigRows());
}

// Every row of an operation takes a number of arguments its table row allows, and every number the table
// row allows is taken by some row.
TEST(UsageRows, EveryElementFunctionsRowsTakeTheArgumentCountsOfItsTableRow)
{
  for (elemops::ElemOp const &op : elemops::table) {
    std::set<uint32_t> counts;
    for (SigRow const &row : op.rows()) counts.insert(row.nTypes);
    std::set<uint32_t> allowed;
    for (uint32_t n = op.minArgs; n <= op.maxArgs; n++) allowed.insert(n);
    EXPECT_EQ(counts, allowed) << op.name;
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
