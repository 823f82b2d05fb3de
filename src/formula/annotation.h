#pragma once
// Coloured spans of a formula for the formula editor.
#include <cstdint>
#include <vector>

#include "formula/ast.h"

// One span of a formula with the node kind it shows and what it stands for: a parameter
// (param, paramref, bumpTukey), a cell (cellref), a nesting depth (fence); 0 otherwise.
struct Annotation {
  AstType t = AstType::null;
  FormulaSubstr substr;
  uint32_t index = 0;
};

// Sorts stably by span begin and keeps the first of each run with the same begin.
void sortAnnotations(std::vector<Annotation> &list);
