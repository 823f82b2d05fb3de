#pragma once
// Shared pieces of the logic family: kernels whose element function needs the run (arena, lane,
// tick, flags), the similarity grade and the distances of ~~ and ~~~.
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <string_view>
#include <utility>

#include "compiler/compile_state.h"
#include "compiler/lane_kernels.h"
#include "compiler/node_emitter.h"
#include "ops/complex_elem.h"
#include "ops/kernel_shapes.h"
#include "ops/lane_values.h"
#include "runtime/logic_values.h"
#include "values/value_layouts.h"

template <>
struct LaneIO<Check const *> {
  static constexpr bool view = false;
  static constexpr uint32_t stride(TypeTag) { return 8; }
  static Check const *load(uint8_t const *p, TypeTag) noexcept
  {
    Check const *c;
    memcpy(static_cast<void *>(&c), p, 8);
    return c;
  }
  static void store(uint8_t *p, TypeTag, Check const *c) noexcept { memcpy(p, static_cast<void const *>(&c), 8); }
};

namespace logic {

// What an element function of a StateKernel is given besides its operands.
struct LaneCtx {
  CpuState &st;
  int lane;
  uint32_t cell;
  Arena *arena() const { return st.arena; }
};

// The lanes of a result read and written as R.
template <int N, typename R>
inline kshape::Lanes resultLanes(Pad &pad, ValSuite const &r)
{
  return kshape::Lanes{reinterpret_cast<char *>(laneAddr<N, R>(pad, r, 0)), LaneIO<R>::stride(r.type)};
}

// The zero bytes of an inactive lane's value of type t (none for a type of unknown size); markInactive
// completes them.
inline size_t inactiveBytes(TypeTag t)
{
  return t.isComplete() ? allocSize(t) : 0;
}

// A forward kernel whose element function is fn(LaneCtx, a...) -> R, over the active lanes; the
// other lanes get the zero value of the result's kind (null, false, 0, empty set, failed Beh).
template <typename Elem, typename R, typename... A>
struct StateKernel {
  Elem fn;
  ValSuite r;
  std::array<ValSuite, sizeof...(A)> a;
  uint32_t cell = 0;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    run<N>(st, pad, std::index_sequence_for<A...>{});
  }

private:
  template <int N, size_t... I>
  void run(CpuState &st, Pad &pad, std::index_sequence<I...>) const
  {
    kshape::Lanes const out = resultLanes<N, R>(pad, r);
    kshape::eachActiveLaneThen<N>(
      out, st.template activeLanes<N>(), inactiveBytes(r.type),
      [&](int i) {
        LaneCtx cx{st, i, cell};
        R v = fn(cx, LaneIO<A>::load(laneAddr<N, A>(pad, a[I], i), a[I].type)...);
        LaneIO<R>::store(laneAddr<N, R>(pad, r, i), r.type, v);
      },
      [&](int i) { markInactive(r.type, reinterpret_cast<uint8_t *>(out.lane(i))); });
  }
};

// Appends a StateKernel over pad values.
template <typename R, typename... A, typename Elem>
void emitState(CompileState &st, Elem const &fn, ValSuite const &r, ValSuite const *args, uint32_t cell = 0)
{
  StateKernel<Elem, R, A...> k{fn, r, {}, cell};
  for (size_t i = 0; i < sizeof...(A); i++) k.a[i] = args[i];
  st.evalop(k);
}

// Lane adaptor: an element function fn(Arena *, a...) as the element function of a StateKernel.
template <typename Fn>
struct InArena {
  template <typename... A>
  auto operator()(LaneCtx const &cx, A const &...a) const
  {
    return Fn{}(cx.arena(), a...);
  }
};

// One row over an arena-taking element function: folded into the constant area (allocating in the
// compiled sheet's arena) when every operand is constant, else a StateKernel per step.
template <typename R, typename Fn, typename... A>
bool tryArenaRow(NodeEmitter &ne, std::initializer_list<TypeTag> types, TypeTag tr, ValSuite &out)
{
  if (ne.matchArgs(types, false, ValScope::constant)) {
    out = ne.allocResult(tr, ValScope::constant);
    if (out.type.isError()) return true;
    R v = [&]<size_t... I>(std::index_sequence<I...>) {
      return Fn{}(&ne.st.out.arena, LaneIO<A>::load(ne.st.constPtr(ne.args[I]), ne.args[I].type)...);
    }(std::index_sequence_for<A...>{});
    LaneIO<R>::store(ne.st.constPtr(out), tr, v);
    return true;
  }
  if (ne.matchArgs(types, false, ValScope::pad)) {
    out = ne.allocResult(tr, ValScope::pad);
    if (out.type.isError()) return true;
    emitState<R, A...>(ne.st, InArena<Fn>{}, out, ne.args.data());
    return true;
  }
  return false;
}

// A behaviour asks for a member of s only while it runs.
struct BehHasAny {
  bool operator()(Arena *arena, Beh const &b, SymbolSet s) const
  {
    return b.status == Beh_running && op_hasany(arena, b.symbols, s);
  }
};

// The negation of a stored bool byte, normalised: any non-zero byte is true.
inline uint8_t notByte(uint8_t b) { return b == 0 ? 1 : 0; }

// clamp(1 - 100 d, 0, 1) with one fused multiply-add; a NaN distance stays NaN.
inline float grade(float d)
{
  float g = std::fma(d, -100.0f, 1.0f);
  if (g > 1.0f) g = 1.0f;
  if (g < 0.0f) g = 0.0f;
  return g;
}

// L1 distances of the fixed sizes, added in their fixed order.
inline float l1(FMat<2, 1> const &a, FMat<2, 1> const &b)
{
  return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]);
}
inline float l1(FMat<3, 1> const &a, FMat<3, 1> const &b)
{
  return (std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1])) + std::fabs(a[2] - b[2]);
}
template <int R, int C>
inline float l1(FMat<R, C> const &a, FMat<R, C> const &b) requires(R * C == 4)
{
  float e[4];
  for (int k = 0; k < 4; k++) e[k] = std::fabs(a[k] - b[k]);
  return (e[0] + e[1]) + (e[2] + e[3]);
}
inline float l1(FMat<3, 3> const &a, FMat<3, 3> const &b)
{
  float e[9];
  for (int k = 0; k < 9; k++) e[k] = std::fabs(a[k] - b[k]);
  return (((e[0] + e[2]) + (e[4] + e[6])) + ((e[1] + e[3]) + (e[5] + e[7]))) + e[8];
}
inline float l1(FMat<4, 4> const &a, FMat<4, 4> const &b)
{
  float e[16];
  for (int k = 0; k < 16; k++) e[k] = std::fabs(a[k] - b[k]);
  float s[4];
  for (int j = 0; j < 4; j++) s[j] = (e[j] + e[4 + j]) + (e[8 + j] + e[12 + j]);
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// Any-size distances; negative (never a real distance) when the shapes differ.
inline float l1(MatLane const &a, MatLane const &b)
{
  if (a.rows != b.rows || a.cols != b.cols) return -1.0f;
  float s = 0.0f;
  for (uint32_t k = 0; k < a.size(); k++) s += std::fabs(a[k] - b[k]);
  return s;
}
inline float l1(CMatLane const &a, CMatLane const &b)
{
  if (a.rows != b.rows || a.cols != b.cols) return -1.0f;
  float s = 0.0f;
  for (uint32_t k = 0; k < a.size(); k++) s += std::hypot(a[k].real() - b[k].real(), a[k].imag() - b[k].imag());
  return s;
}
inline float cdist(Cf a, Cf b)
{
  return std::hypot(a.real() - b.real(), a.imag() - b.imag());
}
inline bool sameBytes(StrView const &a, StrView const &b)
{
  return a.size == b.size && (a.size == 0 || memcmp(a.data, b.data, size_t(a.size)) == 0);
}

// The grade of two values of one kind (strings: 1 or 0; shapes that differ: 0).
struct SimOf {
  float operator()(float a, float b) const { return grade(std::fabs(a - b)); }
  float operator()(Cf a, Cf b) const { return grade(cdist(a, b)); }
  template <int R, int C>
  float operator()(FMat<R, C> const &a, FMat<R, C> const &b) const
  {
    return grade(l1(a, b));
  }
  template <typename M>
  float operator()(M const &a, M const &b) const
    requires(std::is_same_v<M, MatLane> || std::is_same_v<M, CMatLane>)
  {
    float d = l1(a, b);
    return d < 0.0f ? 0.0f : grade(d);
  }
  float operator()(StrView const &a, StrView const &b) const { return sameBytes(a, b) ? 1.0f : 0.0f; }
};

} // namespace logic
