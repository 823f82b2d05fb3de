#pragma once
// Flow analysis: the cells whose current values a cell's formula reads.
#include <string>
#include <vector>

struct AstNode;
struct FormulaDoc;

// One analysis of one cell's parse tree; the result is in ok, deps and error.
struct FlowAnalyzer {
  FormulaDoc *sheet;
  unsigned cell;
  AstNode *formula;
  std::vector<unsigned> deps;
  bool ok = true;
  std::string error;

  // Scans the whole tree; deps end up sorted and without repeats.
  FlowAnalyzer(FormulaDoc *sheet, unsigned cell, AstNode *formula);
  ~FlowAnalyzer();
  FlowAnalyzer(FlowAnalyzer const &) = delete;
  FlowAnalyzer &operator=(FlowAnalyzer const &) = delete;

  // Adds the cells read by one subtree.
  void scan(AstNode *node);
  // Records the first error.
  void setError(std::string const &message);
};
