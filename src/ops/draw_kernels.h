#pragma once
// Rows of the drawing operations. An element function places one record in an arena from one lane's
// arguments and returns it: `void *operator()(Arena &, A const &...) const`. It runs as a lane element
// of MapKernel (compiler/lane_kernels.h) under the activeZero policy: every active lane gets a record
// in the step arena, the others the null handle; folds call the same function on the compiled sheet's
// arena.
#include <array>
#include <complex>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "compiler/compile_state.h"
#include "compiler/lane_kernels.h"
#include "compiler/sig_table.h"
#include "ops/complex_elem.h"
#include "runtime/arena.h"
#include "runtime/cpu_state.h"
#include "runtime/draw_op_handle.h"

using FVec2 = FMat<2, 1>;
using FVec3 = FMat<3, 1>;
using FVec4 = FMat<4, 1>;
using FMat4 = FMat<4, 4>;
using CFloat = Cf;

// Stores a handle at p.
inline void storeHandle(uint8_t *p, DrawOpHandle const &h) { memcpy(p, static_cast<void const *>(&h), sizeof h); }

// A handle read from p.
inline DrawOpHandle loadHandle(uint8_t const *p)
{
  DrawOpHandle h;
  memcpy(static_cast<void *>(&h), p, sizeof h);
  return h;
}

// Copies the three coordinates of a point into a record field, z = 0 for 2-element points.
inline void setPoint(float *dst, FVec2 const &p)
{
  dst[0] = p[0];
  dst[1] = p[1];
  dst[2] = 0.0f;
}
inline void setPoint(float *dst, FVec3 const &p) { memcpy(dst, p.v, sizeof p.v); }

// A private copy of one lane's matrix in the arena, as a record view.
inline DrawMatView copyMat(Arena &arena, MatLane const &m)
{
  auto *p = static_cast<float *>(arena.alloc(16, size_t(m.size()) * sizeof(float)));
  if (m.size()) memcpy(p, m.p, size_t(m.size()) * sizeof(float));
  return DrawMatView{p, int64_t(m.rows), int64_t(m.cols)};
}

// A drawing element function as a lane element: the record it places in the arena, as a handle.
template <typename Elem>
struct DrawElem {
  static constexpr bool takesArena = true;
  // The element function (may hold values taken while compiling).
  Elem fn;
  template <typename... V>
  DrawOpHandle operator()(Arena &arena, V const &...v) const
  {
    return DrawOpHandle{fn(arena, v...), nullptr};
  }
};

// Places the folded record of constant arguments in the compiled sheet's arena and stores its handle.
template <typename Elem, typename... A>
void foldDraw(CompileState &st, Elem const &fn, ValSuite const &r, ValSuite const *args)
{
  foldElem<DrawElem<Elem>, DrawOpHandle, A...>(st, DrawElem<Elem>{fn}, r, args);
}

// Appends the per-step kernel of fn: a record in the step arena for every active lane, the null handle
// in the others.
template <typename Elem, typename... A>
void emitDraw(CompileState &st, Elem const &fn, ValSuite const &r, ValSuite const *args)
{
  emitMap<LanePolicy::activeZero, DrawOpHandle, A...>(st, DrawElem<Elem>{fn}, r, args);
}

// A folding row of a stateless element function.
template <typename Elem, typename... A>
SigRow drawConstRow(std::initializer_list<TypeTag> types)
{
  SigRow row;
  setSigTypes(row, types);
  row.scope = ValScope::constant;
  row.result = typeDrawOp;
  row.fold = [](CompileState &st, ValSuite const &r, ValSuite const *args) { foldDraw<Elem, A...>(st, Elem{}, r, args); };
  return row;
}

// A per-step row of a stateless element function.
template <typename Elem, typename... A>
SigRow drawPadRow(std::initializer_list<TypeTag> types)
{
  SigRow row;
  setSigTypes(row, types);
  row.scope = ValScope::pad;
  row.result = typeDrawOp;
  row.fwd = [](CompileState &st, ValSuite const &r, ValSuite const *args) { emitDraw<Elem, A...>(st, Elem{}, r, args); };
  return row;
}

// The folding row, then the per-step row.
template <typename Elem, typename... A>
std::array<SigRow, 2> drawRows(std::initializer_list<TypeTag> types)
{
  return {drawConstRow<Elem, A...>(types), drawPadRow<Elem, A...>(types)};
}

// The first positional argument has one of the row counts (tries that need a matrix of those rows).
template <uint32_t... Rows>
bool firstArgRows(std::span<ValSuite const> args)
{
  return !args.empty() && ((args[0].type.rows() == Rows) || ...);
}

// Appends rows to a row list.
template <typename R>
void appendRows(std::vector<SigRow> &rows, R const &more)
{
  for (SigRow const &r : more) rows.push_back(r);
}

// Tries one form whose element function holds values taken while compiling: folds it (constant
// scope) or appends its kernel (pad scope). False when the arguments do not match.
template <typename Elem, typename... A>
bool tryDrawForm(NodeEmitter &ne, Elem const &fn, std::initializer_list<TypeTag> types, ValScope scope, ValSuite &out)
{
  if (!ne.matchArgs(types, false, scope)) return false;
  out = ne.allocResult(typeDrawOp, scope);
  if (out.type.isError()) return true;
  if (scope == ValScope::constant) foldDraw<Elem, A...>(ne.st, fn, out, ne.args.data());
  else emitDraw<Elem, A...>(ne.st, fn, out, ne.args.data());
  return true;
}
