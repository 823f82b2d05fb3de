#pragma once
// The forms of `*` after the parameter path, one family per file so that their kernels compile
// apart: mul.cpp appends them in the order they are tried.
#include <initializer_list>
#include <vector>

#include "compiler/sig_table.h"
#include "ops/kernel_shapes.h"

namespace mulrows {

// The policy of every lane-shape row of `*`: inactive lanes are zeroed.
constexpr LanePolicy zeroRest = LanePolicy::activeZero;

// A fixed-size form: its constant row and its pad row.
template <typename Elem>
void addFolded(std::vector<SigRow> &rows, std::initializer_list<TypeTag> types, TypeTag result)
{
  rows.push_back(kshape::laneConstRow<Elem, 2>(types, result));
  rows.push_back(kshape::lanePadRow<zeroRest, Elem, 2>(types, result));
}

// Scalar products, every lane (F and CF in any mix).
void appendScalarRows(std::vector<SigRow> &rows);
// A scalar times a vector or matrix of fixed or any size, and the same the other way round.
void appendScaleRows(std::vector<SigRow> &rows);
// Fixed-size dot, matrix-vector and matrix-matrix products.
void appendFixedRows(std::vector<SigRow> &rows);
// Run-time sized matrix products.
void appendSizedRows(std::vector<SigRow> &rows);
// Run-time sized dot products.
void appendSizedDotRows(std::vector<SigRow> &rows);

} // namespace mulrows
