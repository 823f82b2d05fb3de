#pragma once
// The one complex element type of the operation families, and the element helpers every family shares.
#include <bit>
#include <complex>
#include <cstdint>
#include <type_traits>

// One complex element as it lies in value memory: real part, then imaginary part.
using Cf = std::complex<float>;

// IEEE negation: the sign bit flipped, NaNs and zeros included.
inline float neg(float x)
{
  return std::bit_cast<float>(std::bit_cast<uint32_t>(x) ^ 0x80000000u);
}
// Both parts negated by their sign bits.
inline Cf neg(Cf x)
{
  return {neg(x.real()), neg(x.imag())};
}

// The real part of a value, the value itself when it is real.
inline float realPart(float v)
{
  return v;
}
inline float realPart(Cf v)
{
  return v.real();
}

// The share of a gradient d meant for an argument of type A: its real part for a real argument.
template <class A, class D>
inline A shareFor(D d)
{
  if constexpr (std::is_same_v<A, float>) return realPart(d);
  else return d;
}
