/*
 * Finds the cells a formula reads by walking its parse tree once, inside the constructor. scan
 * appends each cell reference as it meets it, and the constructor then sorts the list and drops
 * repeats. An error ends only the subtree it occurs in, so deps may be incomplete once ok is
 * false.
 */
#include "formula/flow.h"

#include <algorithm>

#include "base/stack_depth.h"
#include "formula/ast.h"

FlowAnalyzer::FlowAnalyzer(FormulaDoc *sheet_, unsigned cell_, AstNode *formula_)
    : sheet(sheet_), cell(cell_), formula(formula_)
{
  scan(formula);
  std::sort(deps.begin(), deps.end());
  // std::unique drops only neighbouring repeats, so the sort must come first.
  deps.erase(std::unique(deps.begin(), deps.end()), deps.end());
}

FlowAnalyzer::~FlowAnalyzer() = default;

void FlowAnalyzer::setError(std::string const &message)
{
  if (!ok) return;
  error = message;
  ok = false;
}

void FlowAnalyzer::scan(AstNode *node)
{
  if (!node) return;
  if (stackNearlyFull()) {
    setError("Formula nested too deeply");
    return;
  }
  switch (node->t) {
    case AstType::null:
    case AstType::name:
    case AstType::paramref:
    case AstType::index:
      return;
    case AstType::cellref:
      deps.push_back(node->data.i);
      return;
    case AstType::hypobinding:
      // Child 0 is the base, followed by pairs of target and value. Targets are overridden rather
      // than read, so only the values are scanned; for b += 1 the parser puts b inside the value
      // as well, so b is counted there.
      if (node->nch >= 1) scan(node->ch[0]);
      for (int32_t i = 1; i < node->nch; i += 2) {
        AstNode *target = node->ch[i];
        if (!target || (target->t != AstType::cellref && target->t != AstType::name)) {
          setError("Expected cell name");
          return;
        }
        if (i + 1 >= node->nch || !node->ch[i + 1]) {
          setError("Expected value");
          return;
        }
        scan(node->ch[i + 1]);
      }
      return;
    // Only children 1 and 3 count as reads here.
    case AstType::policyTerrain:
      scan(node->nch >= 2 ? node->ch[1] : nullptr);
      if (node->nch >= 4) scan(node->ch[3]);
      return;
    default:
      for (int32_t i = 0; i < node->nch; i++) scan(node->ch[i]);
      return;
  }
}
