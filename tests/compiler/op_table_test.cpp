// The operations' table as the compiler and the formula layer read it.
#include "compiler/op_table.h"

#include <gtest/gtest.h>

#include "formula/ast_help.h"

TEST(OpTable, EveryKindHasATypeRuleEmitterAndUsageText)
{
  for (uint32_t k = 0; k < nAstTypes; k++) {
    char const *name = astTypeName(AstType(k));
    EXPECT_NE(opTable.ops[k].eval, nullptr) << name;
    EXPECT_NE(opTable.ops[k].emit, nullptr) << name;
    EXPECT_NE(opTable.usage[k], nullptr) << name;
    // The formula layer's dispatch reads the same column.
    EXPECT_EQ(opUsageTexts[k], opTable.usage[k]) << name;
  }
  EXPECT_NE(opTable.bindSheetApis, nullptr);
  EXPECT_NE(opTable.apiRobotHost, nullptr);
}
