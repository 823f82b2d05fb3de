#pragma once
// Compile modes, debug points, cell error views and the sorting of debug points.
#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "formula/annotation.h"
#include "formula/ast.h"
#include "runtime/val_suite.h"

// Who compiles: the headless trace export, the robot server or the window.
enum class EmitMode : uint32_t {
  headless = 0,
  robot = 1,
  interactive = 2,
};

// One recorded sub-expression value of a compiled cell.
struct DebugTestPoint {
  ValSuite val;
  AstType t = AstType::null;
  FormulaSubstr substr;
};

// A cell's error: text (empty when none) and its span in the formula.
struct CellErrorView {
  std::string_view text;
  FormulaSubstr substr;
};

// Sorts by span begin, enclosing span first, and keeps the first of equal spans.
void sortDebugs(std::vector<DebugTestPoint> &list);
// Kind name, "@", span, "=" and the value.
std::ostream &operator<<(std::ostream &os, DebugTestPoint const &p);
