#pragma once
// Kernel templates: forward and gradient kernels for batch widths 1, 4 and 8 generated from one
// per-lane element function, and folds that call the same function on constants.
//
// An element function is a small trivially copyable functor. Forward: R operator()(A const&...)
// for value results, or void operator()(R &out, A const&...) when R is a view type (MatLane,
// CMatLane). Gradient: void operator()(R const &dr, R const &r, A const&... a, A&... da), adding
// into the argument gradients da. Lane values are read and written through LaneIO<T>.
#include <array>
#include <complex>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "compiler/compile_state.h"
#include "runtime/cpu_state.h"
#include "values/type_layout.h"
#include "runtime/val_suite.h"

// A fixed-size real matrix value (R rows, C columns, column-major); vec3 is FMat<3, 1>.
template <int R, int C>
struct FMat {
  // The elements, column-major.
  float v[R * C];
  // Element (row, col).
  float &operator()(int r, int c) { return v[c * R + r]; }
  float operator()(int r, int c) const { return v[c * R + r]; }
  // Element i in storage order.
  float &operator[](int i) { return v[i]; }
  float operator[](int i) const { return v[i]; }
};

// A view of one lane's real matrix of any size, in place (column-major).
struct MatLane {
  // The first element.
  float *p = nullptr;
  // The matrix's size.
  uint32_t rows = 0;
  uint32_t cols = 0;
  // Number of elements.
  uint32_t size() const { return rows * cols; }
  float &operator[](uint32_t i) const { return p[i]; }
};

// A view of one lane's complex matrix of any size, in place.
struct CMatLane {
  // The first element.
  std::complex<float> *p = nullptr;
  // The matrix's size.
  uint32_t rows = 0;
  uint32_t cols = 0;
  // Number of elements.
  uint32_t size() const { return rows * cols; }
  std::complex<float> &operator[](uint32_t i) const { return p[i]; }
};

// How lane values of a C++ type are read from and written to value bytes; the default copies the
// bytes of a trivially copyable record of the value's exact size.
template <typename T>
struct LaneIO {
  static_assert(std::is_trivially_copyable_v<T>, "lane values are plain records");
  // True for view types that the element function writes in place.
  static constexpr bool view = false;
  // The lane stride in a Pad of a value of type t.
  static uint32_t stride(TypeTag t) { return batchStride(t); }
  // The value at p.
  static T load(uint8_t const *p, TypeTag) noexcept
  {
    T v;
    memcpy(static_cast<void *>(&v), p, sizeof(T));
    return v;
  }
  // Writes v at p.
  static void store(uint8_t *p, TypeTag, T const &v) noexcept { memcpy(p, static_cast<void const *>(&v), sizeof(T)); }
};

// Specialisations for the scalar kinds (fixed lane strides) and the matrix views follow; their
// members do what the primary template's do.
template <>
struct LaneIO<float> {
  static constexpr bool view = false;
  static constexpr uint32_t stride(TypeTag) { return 4; }
  static float load(uint8_t const *p, TypeTag) noexcept
  {
    float v;
    memcpy(&v, p, 4);
    return v;
  }
  static void store(uint8_t *p, TypeTag, float v) noexcept { memcpy(p, &v, 4); }
};

template <>
struct LaneIO<std::complex<float>> {
  static constexpr bool view = false;
  static constexpr uint32_t stride(TypeTag) { return 8; }
  static std::complex<float> load(uint8_t const *p, TypeTag) noexcept
  {
    float v[2];
    memcpy(v, p, 8);
    return {v[0], v[1]};
  }
  static void store(uint8_t *p, TypeTag, std::complex<float> const &z) noexcept
  {
    float v[2] = {z.real(), z.imag()};
    memcpy(p, v, 8);
  }
};

template <>
struct LaneIO<bool> {
  static constexpr bool view = false;
  static constexpr uint32_t stride(TypeTag) { return 1; }
  static bool load(uint8_t const *p, TypeTag) noexcept { return *p != 0; }
  static void store(uint8_t *p, TypeTag, bool v) noexcept { *p = v ? 1 : 0; }
};

template <>
struct LaneIO<MatLane> {
  static constexpr bool view = true;
  static uint32_t stride(TypeTag t) { return batchStride(t); }
  static MatLane load(uint8_t const *p, TypeTag t) noexcept
  {
    return MatLane{reinterpret_cast<float *>(const_cast<uint8_t *>(p)), t.rows(), t.cols()};
  }
  static void store(uint8_t *, TypeTag, MatLane const &) noexcept {}
};

template <>
struct LaneIO<CMatLane> {
  static constexpr bool view = true;
  static uint32_t stride(TypeTag t) { return batchStride(t); }
  static CMatLane load(uint8_t const *p, TypeTag t) noexcept
  {
    return CMatLane{reinterpret_cast<std::complex<float> *>(const_cast<uint8_t *>(p)), t.rows(), t.cols()};
  }
  static void store(uint8_t *, TypeTag, CMatLane const &) noexcept {}
};

// Which lanes a forward kernel computes.
enum class LanePolicy {
  every,      // all lanes of the batch, active or not
  activeZero, // active lanes; every other lane gets the zero value of its kind (Beh: status fail)
  activeOnly, // active lanes; the others are left as they were
};

// Writes the zero value of type t at p: zero bytes, except a Beh, whose status is fail.
inline void zeroLaneValue(uint8_t *p, TypeTag t)
{
  uint32_t n = t.isComplete() ? allocSize(t) : 0;
  if (n) memset(p, 0, n);
  if (t.isBeh()) {
    uint32_t fail = 1;
    memcpy(p, &fail, 4);
  }
}

// Element functions that place records in an arena take it first: the step arena in kernels, the
// compiled sheet's arena in folds.
template <typename Elem>
concept TakesArena = Elem::takesArena;

// fn(args...), or fn(arena, args...) for an element that takes the arena.
template <typename Elem, typename... V>
inline decltype(auto) callElem(Elem const &fn, Arena *arena, V &&...v)
{
  if constexpr (TakesArena<Elem>) return fn(*arena, std::forward<V>(v)...);
  else return fn(std::forward<V>(v)...);
}

// The address of lane i of a pad value in a batch-N Pad.
template <int N, typename T>
inline uint8_t *laneAddr(Pad &pad, ValSuite const &v, int i)
{
  return pad.data() + v.ofsFor<N>() + uint32_t(i) * LaneIO<T>::stride(v.type);
}

// A forward kernel: per lane, r = fn(a...) (or fn(r, a...) for view results) under a lane policy.
template <LanePolicy P, typename Elem, typename R, typename... A>
struct MapKernel {
  // The element function.
  [[no_unique_address]] Elem fn;
  // The result and the arguments, all pad values.
  ValSuite r;
  std::array<ValSuite, sizeof...(A)> a;

  // Runs one batch.
  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    run<N>(st, pad, std::index_sequence_for<A...>{});
  }

private:
  template <int N, size_t... I>
  void run(CpuState &st, Pad &pad, std::index_sequence<I...>) const
  {
    int n = P == LanePolicy::every ? N : st.template activeLanes<N>();
    for (int i = 0; i < n; i++) {
      uint8_t *rp = laneAddr<N, R>(pad, r, i);
      if constexpr (LaneIO<R>::view) {
        R out = LaneIO<R>::load(rp, r.type);
        fn(out, LaneIO<A>::load(laneAddr<N, A>(pad, a[I], i), a[I].type)...);
      }
      else {
        LaneIO<R>::store(rp, r.type, callElem(fn, st.arena, LaneIO<A>::load(laneAddr<N, A>(pad, a[I], i), a[I].type)...));
      }
    }
    if constexpr (P == LanePolicy::activeZero) {
      for (int i = n; i < N; i++) zeroLaneValue(laneAddr<N, R>(pad, r, i), r.type);
    }
  }
};

// The starting gradient of one argument lane: the view itself, or zero for value types.
template <typename T>
T gradStart(uint8_t const *p, TypeTag t) noexcept
{
  if constexpr (LaneIO<T>::view) return LaneIO<T>::load(p, t);
  else return T{};
}

// Adds a value-type gradient delta into the lane at p; views were written in place already.
template <typename T>
void gradAdd(uint8_t *p, TypeTag t, T const &d) noexcept
{
  if constexpr (!LaneIO<T>::view) {
    static_assert(sizeof(T) % sizeof(float) == 0, "gradients are made of floats");
    constexpr size_t n = sizeof(T) / sizeof(float);
    float g[n], dd[n];
    memcpy(g, p, sizeof(T));
    memcpy(dd, static_cast<void const *>(&d), sizeof(T));
    for (size_t k = 0; k < n; k++) g[k] += dd[k];
    memcpy(p, g, sizeof(T));
    (void)t;
  }
}

// A gradient kernel: per active lane, fn(dr, r, a..., da...) adds into the argument gradients.
template <typename GElem, typename R, typename... A>
struct GradKernel {
  // The gradient element function.
  [[no_unique_address]] GElem fn;
  // The result and the arguments, all pad values.
  ValSuite r;
  std::array<ValSuite, sizeof...(A)> a;

  // Runs one batch over the value and gradient Pads.
  template <int N>
  void operator()(CpuState &st, Pad &vpad, Pad &gpad, BatchDef<N>) const
  {
    run<N>(st, vpad, gpad, std::index_sequence_for<A...>{});
  }

private:
  template <int N, size_t... I>
  void run(CpuState &st, Pad &vpad, Pad &gpad, std::index_sequence<I...>) const
  {
    int n = st.template activeLanes<N>();
    for (int i = 0; i < n; i++) {
      R dr = LaneIO<R>::load(laneAddr<N, R>(gpad, r, i), r.type);
      R rv = LaneIO<R>::load(laneAddr<N, R>(vpad, r, i), r.type);
      std::tuple<A...> av{LaneIO<A>::load(laneAddr<N, A>(vpad, a[I], i), a[I].type)...};
      // Views add in place; value types collect a delta from zero that is added to memory one
      // argument after the other, so that arguments sharing a slot (x + x) both count.
      std::tuple<A...> dv{gradStart<A>(laneAddr<N, A>(gpad, a[I], i), a[I].type)...};
      fn(dr, rv, std::get<I>(av)..., std::get<I>(dv)...);
      (gradAdd<A>(laneAddr<N, A>(gpad, a[I], i), a[I].type, std::get<I>(dv)), ...);
    }
  }
};

// Computes a constant result from constant arguments with the same element function.
template <typename Elem, typename R, typename... A>
void foldElem(CompileState &st, Elem const &fn, ValSuite const &r, ValSuite const *args)
{
  [&]<size_t... I>(std::index_sequence<I...>) {
    uint8_t *rp = st.constPtr(r);
    if constexpr (LaneIO<R>::view) {
      R out = LaneIO<R>::load(rp, r.type);
      fn(out, LaneIO<A>::load(st.constPtr(args[I]), args[I].type)...);
    }
    else {
      LaneIO<R>::store(rp, r.type, callElem(fn, &st.out.arena, LaneIO<A>::load(st.constPtr(args[I]), args[I].type)...));
    }
  }(std::index_sequence_for<A...>{});
}

// Appends the forward kernel of fn over pad values r = fn(args...).
template <LanePolicy P, typename R, typename... A, typename Elem>
void emitMap(CompileState &st, Elem const &fn, ValSuite const &r, ValSuite const *args)
{
  MapKernel<P, Elem, R, A...> k{fn, r, {}};
  for (size_t i = 0; i < sizeof...(A); i++) k.a[i] = args[i];
  st.evalop(k);
}

// Appends the gradient kernel of gfn over pad values.
template <typename R, typename... A, typename GElem>
void emitGrad(CompileState &st, GElem const &gfn, ValSuite const &r, ValSuite const *args)
{
  GradKernel<GElem, R, A...> k{gfn, r, {}};
  for (size_t i = 0; i < sizeof...(A); i++) k.a[i] = args[i];
  st.gradop(k);
}
