#pragma once
// What every kernel shape shares: lanes of a value, element loads and stores, the zeros over inactive
// lanes, and the pieces of a signature row.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <type_traits>

#include "compiler/compile_state.h"
#include "compiler/sig_table.h"
#include "ops/complex_elem.h"
#include "runtime/cpu_state.h"
#include "runtime/val_suite.h"
#include "values/type_layout.h"

namespace kshape {

// Element k of a value of n floats per element.
template <class T>
inline T load(float const *p, uint32_t k)
{
  if constexpr (std::is_same_v<T, float>) return p[k];
  else return T{p[2 * k], p[2 * k + 1]};
}
// Writes element k.
inline void store(float *p, uint32_t k, float v)
{
  p[k] = v;
}
inline void store(float *p, uint32_t k, Cf v)
{
  p[2 * k] = v.real();
  p[2 * k + 1] = v.imag();
}
// Address of element k of a value whose elements are T.
template <class T>
inline float *elemPtr(float *p, uint32_t k)
{
  return p + (std::is_same_v<T, float> ? k : 2 * k);
}
// Element k of a value whose elements are T, in place.
template <class T>
inline T &elemAt(float *p, uint32_t k)
{
  return *reinterpret_cast<T *>(elemPtr<T>(p, k));
}

// One value's lanes: lane 0's first float and the bytes from one lane to the next.
struct Lanes {
  char *base = nullptr;
  uint32_t stride = 0;
  // Lane i's first float.
  float *lane(int i) const { return reinterpret_cast<float *>(base + size_t(i) * stride); }
};

// The active count clamped to the width.
template <int N>
constexpr int activeCount(int nActive)
{
  return nActive < 0 ? 0 : nActive > N ? N : nActive;
}

// Writes `bytes` zero bytes at the start of every lane from `active` to the width: the one place where
// an inactive lane's result is written.
template <int N>
inline void zeroInactiveLanes(Lanes r, int active, size_t bytes)
{
  for (int i = activeCount<N>(active); i < N; i++) std::memset(r.lane(i), 0, bytes);
}

// Floats of one element of T.
template <class T>
inline constexpr uint32_t floatsOf = std::is_same_v<T, float> ? 1 : 2;

// How a kernel walks its lanes and elements.
enum class Shape {
  scalar,  // one F or CF per lane, every lane of the batch
  fixed,   // NE elements per lane (vec2 ... mat4), active lanes
  general, // rows x cols of the captured type, active lanes
  bcast,   // a vector or matrix (NE elements, or rows x cols when NE is 0) over one F per lane, active lanes
};

// Elements of a value: rows x cols for vectors and matrices, 1 for scalars.
constexpr uint32_t elemCount(TypeTag t)
{
  return t.isSizedKind() ? t.nElem() : 1;
}

// The lanes of a value in any pad of a batch-N layout.
template <int N, class PadT>
inline Lanes lanesOf(PadT &pad, ValSuite const &v)
{
  return Lanes{reinterpret_cast<char *>(pad.data() + v.template ofsFor<N>()), batchStride(v.type)};
}
// The lanes of a pad value in a batch-N Pad.
template <int N>
inline Lanes padLanes(Pad &pad, ValSuite const &v)
{
  return lanesOf<N>(pad, v);
}
// The first float of a constant value.
inline float *constFloats(CompileState &st, ValSuite const &v)
{
  return reinterpret_cast<float *>(st.constPtr(v));
}

// True when the two arguments have equal rows and equal columns.
inline bool sameSize(std::span<ValSuite const> args)
{
  uint32_t u = args[0].type.bits ^ args[1].type.bits;
  return (u & 0x7ffc0000u) == 0 && (u & 0x3fff0u) == 0;
}
// The first argument's type.
inline TypeTag firstType(std::span<ValSuite const> args)
{
  return args[0].type;
}
// The second argument's type.
inline TypeTag secondType(std::span<ValSuite const> args)
{
  return args[1].type;
}
// The complex type of the first argument's rows and columns.
inline TypeTag complexOfFirst(std::span<ValSuite const> args)
{
  return TypeTag(TK_cmat, args[0].type.rows(), args[0].type.cols());
}

// A row over the given types in one scope, with a fixed result type; kernels and fold still to set.
inline SigRow sigRowOf(std::initializer_list<TypeTag> types, ValScope scope, TypeTag result)
{
  SigRow row;
  setSigTypes(row, types);
  row.scope = scope;
  row.result = result;
  return row;
}

} // namespace kshape

// The type rule and emitter of the operation whose table is name##SigRows(): the rule is the table's
// match. For family files, which include the analyzer's and the emitter's headers.
#define KSHAPE_TABLED_OP(name)                                                                                 \
  TypeTag CellTypeAnalyzer::eval_##name(AstNode *node) { return sigTableRule(*this, node, name##SigRows()); } \
  ValSuite NodeEmitter::emit_##name() { return runSigTable(*this, name##SigRows()); }
