#pragma once
// Checked typed access to cell values through BoxedRef::get, and the shared zero matrices.
#include <complex>
#include <cstdint>

#include <Eigen/Core>

#include "runtime/arena.h"
#include "runtime/boxed.h"
#include "runtime/cell_vals.h"

// A zeroed real matrix of t's rows x cols, one buffer per type and thread, read-only map.
MatRdMap getZeroRd(TypeTag t);
// The same buffer as a writable map; cleared on every call.
MatMap getZeroUp(TypeTag t);
// A zeroed complex matrix of t's rows x cols, read-only map.
CmatRdMap getZeroCRd(TypeTag t);
// The same buffer as a writable map; cleared on every call.
CmatMap getZeroCUp(TypeTag t);

// Access traits of a fixed-size value type held in place as T. A value type defined elsewhere is made
// readable by specialising BoxedAccess<T> on this, with `name` and `accepts(TypeTag)`.
template <typename T>
struct BoxedFixedAccess {
  // The read and update results: the value in place.
  using rd_t = T const &;
  using up_t = T &;
  static_assert(sizeof(T) <= 128, "fixed-size values fit the zero scratch");
  // Bytes of the value.
  static uint32_t size(TypeTag) { return sizeof(T); }
  // The value at p.
  static up_t up(uint8_t *p, TypeTag) { return *reinterpret_cast<T *>(p); }
  static rd_t rd(uint8_t const *p, TypeTag) { return *reinterpret_cast<T const *>(p); }
  // The all-zero value handed out instead of memory past the end.
  static up_t zeroUp(TypeTag) { return *static_cast<T *>(boxedZeroScratch(sizeof(T))); }
  static rd_t zeroRd(TypeTag) { return *static_cast<T const *>(boxedZeroScratch(sizeof(T))); }
};

// A fixed-size real vector or matrix: exactly the type whose word is Bits.
template <typename T, uint32_t Bits>
struct BoxedExactAccess : BoxedFixedAccess<T> {
  // True for exactly that type (bit 31 ignored).
  static bool accepts(TypeTag t) { return t == TypeTag::fromBits(Bits); }
};

template <>
struct BoxedAccess<float> : BoxedFixedAccess<float> {
  static constexpr char const *name = "F";
  static bool accepts(TypeTag t) { return t.isF(); }
};
template <>
struct BoxedAccess<std::complex<float>> : BoxedFixedAccess<std::complex<float>> {
  static constexpr char const *name = "CF";
  static bool accepts(TypeTag t) { return t.isCF(); }
};
template <>
struct BoxedAccess<Eigen::Vector2f> : BoxedExactAccess<Eigen::Vector2f, typeVec2.bits> {
  static constexpr char const *name = "vec2";
};
template <>
struct BoxedAccess<Eigen::Vector3f> : BoxedExactAccess<Eigen::Vector3f, typeVec3.bits> {
  static constexpr char const *name = "vec3";
};
template <>
struct BoxedAccess<Eigen::Vector4f> : BoxedExactAccess<Eigen::Vector4f, typeVec4.bits> {
  static constexpr char const *name = "vec4";
};
template <>
struct BoxedAccess<Eigen::Matrix2f> : BoxedExactAccess<Eigen::Matrix2f, typeMat2.bits> {
  static constexpr char const *name = "mat2";
};
template <>
struct BoxedAccess<Eigen::Matrix3f> : BoxedExactAccess<Eigen::Matrix3f, typeMat3.bits> {
  static constexpr char const *name = "mat3";
};
template <>
struct BoxedAccess<Eigen::Matrix4f> : BoxedExactAccess<Eigen::Matrix4f, typeMat4.bits> {
  static constexpr char const *name = "mat4";
};

// Any real vector or matrix, as a map of the type's rows x cols.
template <>
struct BoxedAccess<Eigen::MatrixXf> {
  static constexpr char const *name = "mat";
  // Maps over the value in place.
  using rd_t = MatRdMap;
  using up_t = MatMap;
  static bool accepts(TypeTag t) { return t.isMat(); }
  static uint32_t size(TypeTag t) { return 4 * t.nElem(); }
  static up_t up(uint8_t *p, TypeTag t) { return MatMap(reinterpret_cast<float *>(p), t.rows(), t.cols()); }
  static rd_t rd(uint8_t const *p, TypeTag t)
  {
    return MatRdMap(reinterpret_cast<float const *>(p), t.rows(), t.cols());
  }
  static up_t zeroUp(TypeTag t) { return getZeroUp(t); }
  static rd_t zeroRd(TypeTag t) { return getZeroRd(t); }
};

// Any complex vector or matrix, as a map of the type's rows x cols.
template <>
struct BoxedAccess<Eigen::MatrixXcf> {
  static constexpr char const *name = "cmat";
  // Maps over the value in place.
  using rd_t = CmatRdMap;
  using up_t = CmatMap;
  static bool accepts(TypeTag t) { return t.isCMat(); }
  static uint32_t size(TypeTag t) { return 8 * t.nElem(); }
  static up_t up(uint8_t *p, TypeTag t)
  {
    return CmatMap(reinterpret_cast<std::complex<float> *>(p), t.rows(), t.cols());
  }
  static rd_t rd(uint8_t const *p, TypeTag t)
  {
    return CmatRdMap(reinterpret_cast<std::complex<float> const *>(p), t.rows(), t.cols());
  }
  static up_t zeroUp(TypeTag t) { return getZeroCUp(t); }
  static rd_t zeroRd(TypeTag t) { return getZeroCRd(t); }
};

template <typename T>
typename BoxedAccess<T>::up_t BoxedRef::get(CellVals *vals) const
{
  using A = BoxedAccess<T>;
  if (!(A::accepts(type) && valid())) boxedGetFailed(A::name, *this);
  if (vals->bufSize < uint64_t(ofs) + A::size(type)) {
    vals->reportOverflow(*this);
    return A::zeroUp(type);
  }
  return A::up(vals->data() + ofs, type);
}

template <typename T>
typename BoxedAccess<T>::rd_t BoxedRef::get(CellVals const *vals) const
{
  using A = BoxedAccess<T>;
  if (!(A::accepts(type) && valid())) boxedGetFailed(A::name, *this);
  if (vals->bufSize < uint64_t(ofs) + A::size(type)) {
    vals->reportOverflow(*this);
    return A::zeroRd(type);
  }
  return A::rd(vals->data() + ofs, type);
}
