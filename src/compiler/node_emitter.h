#pragma once
// The code pass of one parse-tree node: dispatch to the kind's emitter, argument evaluation,
// signature matching, result allocation and error texts.
//
// Every kind has an emitter NodeEmitter::emit_<name>(), defined by its operation family in
// src/ops/<family>.cpp (usually through runSigTable, compiler/sig_table.h); the dispatch reaches it
// through the operations' table (compiler/op_table.h).
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/repr.h"
#include "compiler/op_names.h"
#include "formula/ast.h"
#include "runtime/boxed.h"
#include "runtime/val_suite.h"

struct CellEmitter;
struct CompileState;

// One keyword argument of a call: the keyword and the value of its expression.
struct KeywordArg {
  // The keyword (text of the name node, in the parse-tree storage).
  std::string_view name;
  // The value of the expression.
  ValSuite value;
};

// A keyword that a signature accepts, with the type its value must fit.
struct KeywordSig {
  // The keyword.
  std::string_view name;
  // The type the value must fit.
  TypeTag type;
};

// Emits one node of one cell's formula.
struct NodeEmitter {
  // The emission of the cell that owns the node.
  CellEmitter &ce;
  // The compile it belongs to.
  CompileState &st;
  // The node; may be null.
  AstNode *node = nullptr;
  // Copy of the node's span; cleared by emitters whose result records no debug value.
  FormulaSubstr span;
  // Nesting depth.
  int32_t depth = 0;
  // Set once evalArgs has run.
  bool argsEvaluated = false;
  // Set when evalArgs stopped at an error; no signature matches then.
  bool evalFailed = false;
  // True inside a check, checkat or checkbetween node.
  bool inCheck = false;
  // Positional argument values, in call order.
  std::vector<ValSuite> args;
  // Each evaluated argument's node with its type as evaluated, before any conversion: the types of
  // the "Called as" line.
  std::vector<std::pair<AstNode const *, TypeTag>> argTypes;
  // Keyword arguments, in call order.
  std::vector<KeywordArg> kwargs;

  // The root emitter of a cell's tree.
  NodeEmitter(CellEmitter &ce, AstNode *node, int depth);
  // The emitter of a child node.
  NodeEmitter(NodeEmitter &parent, AstNode *node);

  // Emits the node: dispatches to the kind's emitter and tags the value with the node.
  ValSuite emit();
  // Evaluates the arguments once; the number of positional ones, 0 when evaluation failed.
  size_t evalArgs();
  // Tries one signature; on success args hold the converted values.
  bool matchArgs(std::initializer_list<TypeTag> types, bool variadic = false, ValScope scope = ValScope::pad,
                 std::initializer_list<KeywordSig> keywords = {});
  // The same over a span of wanted types.
  bool matchArgs(std::span<TypeTag const> types, bool variadic, ValScope scope,
                 std::span<KeywordSig const> keywords = {});
  // True when a value of type `have` fits a wanted type (match, or one of the admitted kind changes).
  static bool fits(TypeTag have, ValScope haveScope, TypeTag want, ValScope wantScope);
  // Allocates the node's result and records a debug value.
  ValSuite allocResult(TypeTag t, ValScope scope);
  // A fresh value slot of the current cell among the cell values.
  BoxedRef mkValue(TypeTag t);
  // Reports an error with the usage text and "Called as" line (except on names and cell references).
  ValSuite setError(std::string const &msg, AstNode const *at = nullptr);
  // setError with "Internal compiler error: " before the message.
  ValSuite setInternalError(std::string const &msg, AstNode const *at = nullptr);
  // The usage error: the usage text and the "Called as" line alone.
  ValSuite setInvalidArgs(AstNode const *at = nullptr);
  // Writes "\nCalled as name(types)\n": each child's type as evaluated, "?" for one not evaluated
  // as an argument.
  void fmtCalledAs(std::ostream &os);
  // Emits a child node with a child emitter.
  ValSuite emitChild(AstNode *child);
  // Emits one chosen operand into args and marks the arguments evaluated, so that matchArgs works on
  // the operands gathered so far.
  void evalSpecial(AstNode *operand);

  // One emitter per kind, defined by the operations.
#define AST_TYPE(id, name, num) ValSuite PK_EMIT_FN(id)();
#include "formula/ast_types.def"
};

// The type's name (typeName).
template <>
std::string repr<TypeTag>(TypeTag const &t);
