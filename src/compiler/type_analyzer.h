#pragma once
// The type pass of one cell: one type rule per node kind, chosen by the node's kind.
//
// Every kind has a rule CellTypeAnalyzer::eval_<name>(AstNode *), defined by its operation family in
// src/ops/<family>.cpp; the dispatch reaches it through the operations' table (compiler/op_table.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formula/ast.h"
#include "compiler/op_names.h"
#include "values/type_tag.h"

struct CompileState;
struct SheetDoc;
struct SheetEmitContext;

// Computes the type of one cell's value by walking its parse tree; runs in the constructor.
struct CellTypeAnalyzer {
  // The compile it belongs to.
  CompileState &st;
  // Its sheet.
  SheetDoc *sheet = nullptr;
  // The cell being typed.
  uint32_t cell = 0;
  // The cell's parse tree; null when it has none.
  AstNode *root = nullptr;
  // The compile context of this pass.
  SheetEmitContext *ctx = nullptr;
  // The cell's type; error until the analysis has run.
  TypeTag result = typeError;
  // The first error message.
  std::string errorMessage;
  // The span of the node of the first error.
  FormulaSubstr errorPos;
  // True until the first error.
  bool ok = true;
  // Types of formula-local names bound by assignments and loops.
  std::unordered_map<std::string_view, TypeTag> localTypes;
  // The type the cell's own past (its name indexed by a time) takes in this analysis.
  TypeTag ownPast = typeF;
  // Set when the formula indexes the cell's own past.
  bool readsOwnPast = false;
  // When the analysis failed: a value type among the operands of the first rule that failed, the
  // next guess for the cell's own past; undef when none.
  TypeTag retryOwnPast = typeUndef;

  // Types the cell's formula in ctx, its own past taken as ownPast.
  CellTypeAnalyzer(CompileState &st, uint32_t cell, SheetEmitContext *ctx, TypeTag ownPast = typeF);

  // The type of a node's value: dispatches on its kind; undef for null, "Unknown op" for a bad kind.
  TypeTag eval(AstNode *node);
  // Records the first error at node; returns the error type.
  TypeTag setError(std::string const &message, AstNode const *node);
  // Marks the analysis failed without a message; returns the error type.
  TypeTag setError();
  // The type of a node that may be the cell's own past: ownPast for the cell's own name.
  TypeTag evalPast(AstNode *node);

private:
  // eval for a formula that reads the cell's own past: collects guesses for its type.
  TypeTag evalGuessing(AstNode *node);
  // The rule of the node's kind from the operations' table; "Unknown op" for a bad kind.
  TypeTag evalRule(AstNode *node);
  // The types of the children of the node being typed, while guesses are collected; else null.
  std::vector<TypeTag> *operandTypes = nullptr;
  // True when the formula indexes the cell's own past (guesses are collected only then).
  bool collectGuesses = false;

public:
  // One rule per kind, defined by the operations.
#define AST_TYPE(id, name, num) TypeTag PK_EVAL_FN(id)(AstNode * node);
#include "formula/ast_types.def"
};
