#pragma once
// Shared pieces of the matrix operations: index conversion, size limits of results, and signature
// rows over pointer elements that carry state of their own (a named type, an offset, a shift).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>

#include "compiler/node_emitter.h"
#include "compiler/sig_table.h"
#include "ops/lane_ptr_kernels.h"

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

// Folds an element (an instance, which may carry state) over constant arguments.
template <typename Elem>
void foldWith(CompiledSheet &cs, Elem const &fn, ValSuite const &r, ValSuite const *args, int na)
{
  LaneRefs L;
  L.r = cs.constPtr(r);
  L.rt = r.type;
  for (int k = 0; k < na; k++) {
    L.a[size_t(k)] = cs.constPtr(args[k]);
    L.at[size_t(k)] = args[k].type;
  }
  fn.fwd(L);
}

// Appends the forward kernel of an element instance.
template <LanePolicy P, typename Elem, int NA>
void emitFwdWith(CompiledSheet &cs, Elem const &fn, ValSuite const &r, ValSuite const *args)
{
  PtrFwdKernel<P, Elem, NA> k{fn, r, {}};
  for (int i = 0; i < NA; i++) k.a[size_t(i)] = args[i];
  cs.evalop(k);
}

// Appends the gradient kernel (active lanes) of an element instance.
template <typename Elem, int NA>
void emitGradWith(CompiledSheet &cs, Elem const &fn, ValSuite const &r, ValSuite const *args)
{
  PtrGradKernel<LanePolicy::activeOnly, Elem, NA> k{fn, r, {}};
  for (int i = 0; i < NA; i++) k.a[size_t(i)] = args[i];
  cs.gradop(k);
}

// A constant row and a pad row (forward under activeZero, with or without gradient) of Elem.
template <typename Elem, int NA>
void addConstRow(std::vector<SigRow> &rows, std::initializer_list<TypeTag> types, TypeTag result,
                 bool (*sizeOk)(std::span<ValSuite const>) = nullptr,
                 TypeTag (*resultOf)(std::span<ValSuite const>) = nullptr)
{
  rows.push_back(withSizes(ptrConstRow<Elem, NA>(types, result), sizeOk, resultOf));
}

template <typename Elem, int NA, bool Grad>
void addPadRow(std::vector<SigRow> &rows, std::initializer_list<TypeTag> types, TypeTag result,
               bool (*sizeOk)(std::span<ValSuite const>) = nullptr,
               TypeTag (*resultOf)(std::span<ValSuite const>) = nullptr)
{
  rows.push_back(withSizes(ptrPadRow<LanePolicy::activeZero, Elem, NA, Grad>(types, result), sizeOk, resultOf));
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

} // namespace matops
