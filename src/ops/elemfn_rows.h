#pragma once
// Signature rows of the element functions (rounding, min/max, trigonometry, exponentials, ...):
// one per-element function, wrapped for F, fixed vectors and matrices (FMat) and any-size real
// matrices (MatLane), folded with the same wrapper the kernels use.
//
// An element operation is a struct with static functions:
//   f(a...) -> r                   the value of one element
//   g(dr, r, a..., da&...)         adds the element's gradient share (scalar forms only)
#include <complex>
#include <cstdint>
#include <cstring>
#include <span>
#include <tuple>
#include <utility>

#include "compiler/lane_kernels.h"
#include "compiler/sig_table.h"

namespace elemfn {

using Cf = std::complex<float>;

// ---- wrappers of one element operation for each lane type ----

// Applies Op::f to every element of fixed-size values of one shape (any arity).
template <class Op>
struct Each {
  template <class... T>
  auto operator()(T const &...a) const
  {
    if constexpr ((std::is_same_v<T, float> && ...)) {
      return Op::f(a...);
    }
    else {
      using M = std::tuple_element_t<0, std::tuple<T...>>;
      M r;
      for (size_t k = 0; k < sizeof(M) / sizeof(float); k++) r[k] = Op::f(pick(a, k)...);
      return r;
    }
  }
  // Element k of a fixed value, or the scalar itself (a bound shared by every element).
  template <class T>
  static float pick(T const &v, size_t k)
  {
    if constexpr (std::is_same_v<T, float>) return v;
    else return v[k];
  }
};

// Applies Op::f to every element of any-size matrices in place; F arguments are shared.
template <class Op>
struct EachMat {
  template <class... T>
  void operator()(MatLane &out, T const &...a) const
  {
    uint32_t n = out.size();
    for (uint32_t k = 0; k < n; k++) out[k] = Op::f(pick(a, k)...);
  }
  template <class T>
  static float pick(T const &v, uint32_t k)
  {
    if constexpr (std::is_same_v<T, float>) return v;
    else return v[k];
  }
};

// Calls Op::f on scalars of any lane type (F, CF).
template <class Op>
struct Call {
  template <class... T>
  auto operator()(T const &...a) const
  {
    return Op::f(a...);
  }
};

// Calls Op::g on one lane's scalars.
template <class Op>
struct CallGrad {
  template <class... T>
  void operator()(T &&...a) const
  {
    Op::g(std::forward<T>(a)...);
  }
};

// The first argument's type, for any-size rows.
inline TypeTag firstArgType(std::span<ValSuite const> args)
{
  return args[0].type;
}
// True when the first two arguments have one type (kind, rows and columns).
inline bool sameArgTypes(std::span<ValSuite const> args)
{
  return args[0].type == args[1].type;
}

// ---- rows ----

// A constant row folding Elem over lane types R, A... .
template <class Elem, class R, class... A>
SigRow cRow(std::initializer_list<TypeTag> types, TypeTag result)
{
  SigRow row = constRow<Elem, R, A...>(types, result);
  if (result == typeUndef) row.resultOf = firstArgType;
  return row;
}

// A pad row: the forward kernel under P and, unless G is NoGrad, the gradient kernel of G.
template <LanePolicy P, class Elem, class G, class R, class... A>
SigRow pRow(std::initializer_list<TypeTag> types, TypeTag result)
{
  SigRow row = padRow<P, Elem, G, R, A...>(types, result);
  if (result == typeUndef) row.resultOf = firstArgType;
  return row;
}

// Fixed-size lane types.
template <int N>
using V = FMat<N, 1>;
template <int N>
using M = FMat<N, N>;

// Appends, for vec2..vec4 (and mat2..mat4 when Mats), a constant row (when Const) and a pad row of
// the unary element-wise Op.
template <class Op, bool Const, bool Mats, class Out>
void addFixedUnary(Out &rows)
{
  auto one = [&]<class T>(TypeTag t) {
    if constexpr (Const) rows.push_back(cRow<Each<Op>, T, T>({t}, t));
    rows.push_back(pRow<LanePolicy::activeZero, Each<Op>, NoGrad, T, T>({t}, t));
  };
  one.template operator()<V<2>>(typeVec2);
  one.template operator()<V<3>>(typeVec3);
  one.template operator()<V<4>>(typeVec4);
  if constexpr (Mats) {
    one.template operator()<M<2>>(typeMat2);
    one.template operator()<M<3>>(typeMat3);
    one.template operator()<M<4>>(typeMat4);
  }
}

// The any-size unary rows of Op: constant (when Const) then pad, no gradient.
template <class Op, bool Const, class Out>
void addAnyUnary(Out &rows)
{
  if constexpr (Const) rows.push_back(cRow<EachMat<Op>, MatLane, MatLane>({typeAnyMat}, typeUndef));
  rows.push_back(pRow<LanePolicy::activeZero, EachMat<Op>, NoGrad, MatLane, MatLane>({typeAnyMat}, typeUndef));
}

} // namespace elemfn

namespace elemfn {

// The gradient of Each/EachMat over any-size matrices: Op::g per element, an F argument (a
// parameter such as alpha) shared by every element.
template <class Op>
struct EachMatGrad {
  void operator()(MatLane const &dr, MatLane const &r, MatLane const &x, MatLane &dx) const
  {
    for (uint32_t k = 0; k < dx.size(); k++) Op::g(dr[k], r[k], x[k], dx[k]);
  }
  void operator()(MatLane const &dr, MatLane const &r, MatLane const &x, float a, MatLane &dx, float &da) const
  {
    for (uint32_t k = 0; k < dx.size(); k++) Op::g(dr[k], r[k], x[k], a, dx[k], da);
  }
};

// A unary element function of F (every lane, with Op::g) and of any-size matrices (constant when
// MatConst, then pad, active lanes, no gradient): the shape of sin, cos, tanh and their kin.
template <class Op, bool MatConst, class Out>
void addRealUnary(Out &rows)
{
  rows.push_back(pRow<LanePolicy::every, Call<Op>, CallGrad<Op>, float, float>({typeF}, typeF));
  addAnyUnary<Op, MatConst>(rows);
}

} // namespace elemfn
