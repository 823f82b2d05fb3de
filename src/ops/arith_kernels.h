#pragma once
// The arithmetic family: its element functions (arith_elem.h) with the kernel templates that carry them.
#include "ops/arith_elem.h"
#include "ops/kernel_shapes.h"

struct AstNode;
struct CellTypeAnalyzer;

// The type rule of + and -: identical types; CF with F or bool; a real and a complex vector or matrix of
// equal rows and columns give the complex type; anything else fails the cell's typing. The operators'
// rules are stricter than their tables (bool + F, F .- CF are refused), so they are written by hand.
TypeTag arithSumType(CellTypeAnalyzer &ta, AstNode *node);
// Child i of a node, or null when it has fewer children.
AstNode *arithChild(AstNode *node, int i);
