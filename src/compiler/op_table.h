#pragma once
// The operations' table: one entry per node kind of formula/ast_types.def, in kind order, with the
// type rule and the emitter that the compiler dispatches to, the usage text, and the API layer's
// hooks that the compiler calls once a sheet is compiled.
//
// The compiler owns this interface; the operations define the one table, `opTable`, in
// ops/op_table.cpp, made from ast_types.def. Every program that parses or compiles sheets links
// the operations library whole (cmake/pk.cmake).
#include <optional>
#include <string>

#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "formula/ast.h"
#include "formula/ast_help.h"

struct CellVals;
struct CompileState;
struct CompiledSheet;

// What the compiler calls for one node kind.
struct OpEntry {
  // The type rule (CellTypeAnalyzer::eval_<name>).
  TypeTag (CellTypeAnalyzer::*eval)(AstNode *node);
  // The emitter (NodeEmitter::emit_<name>).
  ValSuite (NodeEmitter::*emit)();
};

struct OpTable {
  // Usage texts by kind number (AstHelp::help_<name>); the formula layer reads them as opUsageTexts.
  UsageTextFn usage[nAstTypes];
  // Type rules and emitters by kind number.
  OpEntry ops[nAstTypes];
  // Binds the API cells of a freshly compiled sheet from their time-0 values.
  void (*bindSheetApis)(CompileState &st, CellVals *t0);
  // The "daemon_robot_host" option of the first API that sets one.
  std::optional<std::string> (*apiRobotHost)(CompiledSheet const &compiled);
};

// The table, defined by the operations.
extern OpTable const opTable;
