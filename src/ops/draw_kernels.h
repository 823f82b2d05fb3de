#pragma once
// Kernels of the drawing operations. An element function places one record in an arena from one
// lane's arguments and returns it: `void *operator()(Arena &, A const &...) const`. The per-step
// kernel calls it for every active lane with the step arena and stores the null handle in the other
// lanes; folds call the same function on the compiled sheet's arena.
#include <array>
#include <complex>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "compiler/compiled_sheet.h"
#include "compiler/lane_kernels.h"
#include "compiler/sig_table.h"
#include "runtime/arena.h"
#include "runtime/cpu_state.h"
#include "runtime/draw_op_handle.h"

using FVec2 = FMat<2, 1>;
using FVec3 = FMat<3, 1>;
using FVec4 = FMat<4, 1>;
using FMat4 = FMat<4, 4>;
using CFloat = std::complex<float>;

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

// The per-step kernel of an element function over pad arguments of C++ types A.
template <typename Elem, typename... A>
struct DrawKernel {
  // The element function (may hold values captured while compiling).
  Elem fn;
  // The DrawOp result and the arguments, all pad values.
  ValSuite r;
  std::array<ValSuite, sizeof...(A)> a;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    run<N>(st, pad, std::index_sequence_for<A...>{});
  }

private:
  template <int N, size_t... I>
  void run(CpuState &st, Pad &pad, std::index_sequence<I...>) const
  {
    int n = st.template activeLanes<N>();
    for (int i = 0; i < N; i++) {
      DrawOpHandle h{};
      if (i < n) h.op = fn(*st.arena, LaneIO<A>::load(laneAddr<N, A>(pad, a[I], i), a[I].type)...);
      storeHandle(laneAddr<N, DrawOpHandle>(pad, r, i), h);
    }
  }
};

// Places the folded record of constant arguments in the compiled sheet's arena and stores its handle.
template <typename Elem, typename... A>
void foldDraw(CompiledSheet &cs, Elem const &fn, ValSuite const &r, ValSuite const *args)
{
  [&]<size_t... I>(std::index_sequence<I...>) {
    DrawOpHandle h{fn(cs.arena, LaneIO<A>::load(cs.constPtr(args[I]), args[I].type)...), nullptr};
    storeHandle(cs.constPtr(r), h);
  }(std::index_sequence_for<A...>{});
}

// Appends the per-step kernel of fn.
template <typename Elem, typename... A>
void emitDraw(CompiledSheet &cs, Elem const &fn, ValSuite const &r, ValSuite const *args)
{
  DrawKernel<Elem, A...> k{fn, r, {}};
  for (size_t i = 0; i < sizeof...(A); i++) k.a[i] = args[i];
  cs.evalop(k);
}

// A folding row of a stateless element function.
template <typename Elem, typename... A>
SigRow drawConstRow(std::initializer_list<TypeTag> types)
{
  SigRow row;
  setSigTypes(row, types);
  row.scope = ValScope::constant;
  row.result = typeDrawOp;
  row.fold = [](CompiledSheet &cs, ValSuite const &r, ValSuite const *args) { foldDraw<Elem, A...>(cs, Elem{}, r, args); };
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
  row.fwd = [](CompiledSheet &cs, ValSuite const &r, ValSuite const *args) { emitDraw<Elem, A...>(cs, Elem{}, r, args); };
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
  if (scope == ValScope::constant) foldDraw<Elem, A...>(*ne.cs, fn, out, ne.args.data());
  else emitDraw<Elem, A...>(*ne.cs, fn, out, ne.args.data());
  return true;
}
