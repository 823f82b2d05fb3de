#pragma once
// Usage texts and display names of node kinds.
//
// Every kind has one usage-text function AstHelp::help_<name>(AstNode *), named by the kind's
// printed name (help_sin, help_not, help_switch, ...). An element-wise operation's text is its row in
// formula/ast_types.def, defined in this layer; the other kinds' texts are defined by their operations'
// family files:
//
//   std::string AstHelp::help_dot(AstNode *) { return "Usage:\n  dot(...)"; }
//
// The dispatch reads them from the usage column of the operations' table (compiler/op_table.h).
#include <optional>
#include <string>
#include <string_view>

#include "formula/ast.h"

struct SheetNames;

// A kind's usage-text function; node may be null.
using UsageTextFn = std::string (*)(AstNode *node);
// The usage-text function of every kind, by kind number: the usage column of the operations' table,
// which the operations define (ops/op_table.cpp).
extern UsageTextFn const (&opUsageTexts)[nAstTypes];

// The usage-text function name of a kind's enumerator: help_<printed name>.
#define PK_AST_HELP_FN(id) PK_AST_HELP_FN_SEL(PK_AST_HELP_RENAMED_##id, help_##id)
#define PK_AST_HELP_FN_SEL(...) PK_AST_HELP_FN_SECOND(__VA_ARGS__, ~)
#define PK_AST_HELP_FN_SECOND(a, b, ...) b
// Enumerators that differ from the printed name (keywords of C++).
#define PK_AST_HELP_RENAMED_not_ ~, help_not
#define PK_AST_HELP_RENAMED_and_ ~, help_and
#define PK_AST_HELP_RENAMED_or_ ~, help_or
#define PK_AST_HELP_RENAMED_union_ ~, help_union
#define PK_AST_HELP_RENAMED_switch_ ~, help_switch

// Usage texts and display names of node kinds; keeps no state.
struct AstHelp {
  // The usage text of the kind whose printed name is `name`, or nothing.
  static std::optional<std::string> helpByName(std::string_view name);
  // The usage text of kind t (node passed on, may be null), or nothing for a value outside the kinds.
  static std::optional<std::string> helpByType(AstType t, AstNode *node);
  // helpByType, or "?" when it gives nothing.
  static std::string help(AstType t, AstNode *node);
  // help(t, null).
  static std::string help(AstType t);
  // help of the node's kind for the node; node must not be null.
  static std::string help(AstNode *node);
  // The name shown for the function or value a node stands for; node and sheet may be null.
  static std::string getFuncName(AstNode const *node, SheetNames const *sheet);

  // The text given to a kind without a usage text.
  static std::string notYetSupported(AstType t);

  // One usage-text function per kind; node may be null.
#define AST_TYPE(id, name, num) static std::string PK_AST_HELP_FN(id)(AstNode * node);
#include "formula/ast_types.def"
};
