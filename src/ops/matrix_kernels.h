#pragma once
// Shared pieces of the matrix operations: index conversion, size limits of results, and signature
// rows over whole-lane elements that carry state of their own (a named type, an offset, a shift).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>

#include "compiler/node_emitter.h"
#include "compiler/sig_table.h"
#include "ops/kernel_shapes.h"

using kshape::GradRefs;
using kshape::LaneRefs;

namespace matops {

// floor(x) as a signed 64-bit index: saturates at the ends of the range, NaN gives 0.
inline int64_t floorIndex(float x)
{
  if (std::isnan(x)) return 0;
  double f = std::floor(double(x));
  if (f >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (f <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return int64_t(f);
}

// An error text when a result of rows x cols does not fit a TypeTag, else empty.
inline std::string sizeLimitError(uint64_t rows, uint64_t cols)
{
  if (rows > TypeTag::maxRows) return "Too many rows (at most " + std::to_string(TypeTag::maxRows) + ")";
  if (cols > TypeTag::maxCols) return "Too many columns (at most " + std::to_string(TypeTag::maxCols) + ")";
  return {};
}

// Folds and kernels of an element instance (which may carry state): the whole-lane shape's.
template <typename Elem>
void foldWith(CompileState &st, Elem const &fn, ValSuite const &r, ValSuite const *args, int na)
{
  kshape::foldLaneWith(st, fn, r, args, na);
}

template <LanePolicy P, typename Elem, int NA>
void emitFwdWith(CompileState &st, Elem const &fn, ValSuite const &r, ValSuite const *args)
{
  kshape::emitLaneFwdWith<P, Elem, NA>(st, fn, r, args);
}

// The gradient kernel runs over active lanes.
template <typename Elem, int NA>
void emitGradWith(CompileState &st, Elem const &fn, ValSuite const &r, ValSuite const *args)
{
  kshape::emitLaneGradWith<LanePolicy::activeOnly, Elem, NA>(st, fn, r, args);
}

// A constant row and a pad row (forward under activeZero, with or without gradient) of Elem.
template <typename Elem, int NA>
void addConstRow(std::vector<SigRow> &rows, std::initializer_list<TypeTag> types, TypeTag result,
                 bool (*sizeOk)(std::span<ValSuite const>) = nullptr,
                 TypeTag (*resultOf)(std::span<ValSuite const>) = nullptr)
{
  rows.push_back(withSizes(kshape::laneConstRow<Elem, NA>(types, result), sizeOk, resultOf));
}

template <typename Elem, int NA, bool Grad>
void addPadRow(std::vector<SigRow> &rows, std::initializer_list<TypeTag> types, TypeTag result,
               bool (*sizeOk)(std::span<ValSuite const>) = nullptr,
               TypeTag (*resultOf)(std::span<ValSuite const>) = nullptr)
{
  rows.push_back(withSizes(kshape::lanePadRow<LanePolicy::activeZero, Elem, NA, Grad>(types, result), sizeOk, resultOf));
}

// The same type for every argument (kind, rows and columns).
inline bool sameTypes(std::span<ValSuite const> a)
{
  for (ValSuite const &v : a) {
    if (!(v.type == a[0].type)) return false;
  }
  return true;
}

// The first argument's type.
inline TypeTag firstType(std::span<ValSuite const> a) { return a[0].type; }

// Real matrix element stores and loads.
inline float ld(uint8_t const *p) { float v; memcpy(&v, p, 4); return v; }
inline void st(uint8_t *p, float v) { memcpy(p, &v, 4); }

// gcc turns copy loops into library calls unless told not to; clang has no such attribute.
#if defined(__clang__)
#define PK_NO_LOOP_TO_CALL
#else
#define PK_NO_LOOP_TO_CALL [[gnu::optimize("no-tree-loop-distribute-patterns")]]
#endif

// Copies n floats bit for bit, inline: the blocks are small and a library call per column costs more
// than the copy (so the loop is not turned into one).
PK_NO_LOOP_TO_CALL inline void copyFloats(float *__restrict d, float const *__restrict s, uint32_t n)
{
  uint32_t k = 0;
  for (; k + 4 <= n; k += 4) memcpy(d + k, s + k, 16);
  for (; k < n; k++) memcpy(d + k, s + k, 4);
}

// Copies a rows x cols block between column-major matrices of dRows and sRows rows; one run when
// both are whole columns.
inline void copyBlock(float *d, uint32_t dRows, float const *s, uint32_t sRows, uint32_t rows, uint32_t cols)
{
  if (rows == dRows && rows == sRows) {
    copyFloats(d, s, rows * cols);
    return;
  }
  for (uint32_t c = 0; c < cols; c++) copyFloats(d + dRows * c, s + sRows * c, rows);
}

} // namespace matops
