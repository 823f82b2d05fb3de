#include "compiler/type_analyzer.h"

#include "base/stack_depth.h"
#include "compiler/compile_state.h"
#include "compiler/op_table.h"
#include "doc/sheet_doc.h"

namespace {

// True when the node is a reference to the cell itself.
bool isOwnName(AstNode const *node, uint32_t cell)
{
  return node && node->t == AstType::cellref && node->data.i == cell;
}

// True when the tree indexes the cell's own name.
bool indexesOwnName(AstNode const *node, uint32_t cell)
{
  if (!node) return false;
  if (node->t == AstType::index && node->nch >= 1 && isOwnName(node->ch[0], cell)) return true;
  for (int32_t i = 0; i < node->nch; i++) {
    if (indexesOwnName(node->ch[i], cell)) return true;
  }
  return false;
}

// A value type worth guessing for a cell's own past.
bool isValueGuess(TypeTag t)
{
  return t.isCF() || ((t.isMat() || t.isCMat()) && t.isComplete());
}

} // namespace

CellTypeAnalyzer::CellTypeAnalyzer(CompileState &st_, uint32_t cell_, SheetEmitContext *ctx_, TypeTag ownPast_)
    : st(st_), sheet(st_.sheet), cell(cell_), ctx(ctx_), ownPast(ownPast_)
{
  localTypes.max_load_factor(1.0f);
  if (sheet && cell < sheet->cellAst.size()) root = sheet->cellAst[cell];
  collectGuesses = indexesOwnName(root, cell);
  result = eval(root);
  if (result.isBool()) result = typeF;
  if (result.isError()) ok = false;
}

TypeTag CellTypeAnalyzer::eval(AstNode *node)
{
  if (!node) return typeUndef;
  if (stackNearlyFull()) return setError("Formula nested too deeply", node);
  // Kept apart so that this frame stays small: chains of references recurse through it.
  if (collectGuesses) return evalGuessing(node);
  return evalRule(node);
}

TypeTag CellTypeAnalyzer::evalRule(AstNode *node)
{
  uint32_t k = uint32_t(node->t);
  if (k >= nAstTypes) return setError("Unknown op", node);
  auto rule = opTable.ops[k].eval;
  if (!rule) return setError(std::string("Unsupported operation ") + astTypeName(node->t), node);
  return (this->*rule)(node);
}

__attribute__((noinline)) TypeTag CellTypeAnalyzer::evalGuessing(AstNode *node)
{
  // Each node reports its type to its parent; the first rule that fails offers its operands'
  // value types as the next guess for the cell's own past.
  std::vector<TypeTag> operands;
  std::vector<TypeTag> *parent = operandTypes;
  operandTypes = &operands;
  TypeTag t = typeUndef;
  t = evalRule(node);
  operandTypes = parent;
  if (parent) parent->push_back(t);
  if (t.isError() && retryOwnPast.isUndef()) {
    for (TypeTag o : operands) {
      if (isValueGuess(o) && !(o == ownPast)) {
        retryOwnPast = o;
        break;
      }
    }
  }
  return t;
}

TypeTag CellTypeAnalyzer::evalPast(AstNode *node)
{
  if (!isOwnName(node, cell)) return eval(node);
  readsOwnPast = true;
  if (operandTypes) operandTypes->push_back(ownPast);
  return ownPast;
}

TypeTag CellTypeAnalyzer::setError(std::string const &message, AstNode const *node)
{
  if (ok) {
    errorMessage = message;
    errorPos = node ? node->substr : FormulaSubstr{};
    ok = false;
  }
  return typeError;
}

TypeTag CellTypeAnalyzer::setError()
{
  if (ok) {
    errorMessage.clear();
    errorPos = FormulaSubstr{};
    ok = false;
  }
  return typeError;
}
