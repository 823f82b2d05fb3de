#pragma once
// The run-time arena: per-step data and the matrices operations make, freed all at once.
#include <complex>
#include <cstdint>
#include <string_view>

#include <Eigen/Core>

#include "base/chunky.h"
#include "runtime/boxed.h"
#include "values/smat_view.h"

struct Assoc;

// Writable 16-byte-aligned maps over value memory.
using MatMap = Eigen::Map<Eigen::MatrixXf, Eigen::Aligned16>;
using CmatMap = Eigen::Map<Eigen::MatrixXcf, Eigen::Aligned16>;
using VecMap = Eigen::Map<Eigen::VectorXf, Eigen::Aligned16>;
using CvecMap = Eigen::Map<Eigen::VectorXcf, Eigen::Aligned16>;
// Read-only 16-byte-aligned maps over value memory.
using MatRdMap = Eigen::Map<Eigen::MatrixXf const, Eigen::Aligned16>;
using CmatRdMap = Eigen::Map<Eigen::MatrixXcf const, Eigen::Aligned16>;

// A bump allocator over chunks; starts with no chunk, frees everything when destroyed.
struct Arena : ChunkyAlloc {
  // rows x cols floats, 16-byte aligned, not initialised.
  MatMap mkMat(uint32_t rows, uint32_t cols)
  {
    return MatMap(static_cast<float *>(alloc(16, size_t(rows) * cols * 4)), rows, cols);
  }
  // A copy of a float matrix.
  template <typename Derived>
  MatMap mkMat(Eigen::MatrixBase<Derived> const &m)
  {
    MatMap r = mkMat(uint32_t(m.rows()), uint32_t(m.cols()));
    r = m;
    return r;
  }
  // rows x cols complex floats, 16-byte aligned, not initialised.
  CmatMap mkCmat(uint32_t rows, uint32_t cols)
  {
    return CmatMap(static_cast<std::complex<float> *>(alloc(16, size_t(rows) * cols * 8)), rows, cols);
  }
  // A copy of a complex float matrix.
  template <typename Derived>
  CmatMap mkCmat(Eigen::MatrixBase<Derived> const &m)
  {
    CmatMap r = mkCmat(uint32_t(m.rows()), uint32_t(m.cols()));
    r = m;
    return r;
  }
  // A float column vector of n elements, not initialised.
  VecMap mkVec(uint32_t n) { return VecMap(static_cast<float *>(alloc(16, size_t(n) * 4)), n); }
  // A copy of a float vector.
  template <typename Derived>
  VecMap mkVec(Eigen::MatrixBase<Derived> const &v)
  {
    VecMap r = mkVec(uint32_t(v.size()));
    r = v;
    return r;
  }
  // A complex column vector of n elements, not initialised.
  CvecMap mkCvec(uint32_t n) { return CvecMap(static_cast<std::complex<float> *>(alloc(16, size_t(n) * 8)), n); }
  // A copy of a complex vector.
  template <typename Derived>
  CvecMap mkCvec(Eigen::MatrixBase<Derived> const &v)
  {
    CvecMap r = mkCvec(uint32_t(v.size()));
    r = v;
    return r;
  }
  // A copy of a string matrix's views (the texts are not copied).
  SmatView mkSmat(SmatView const &m);

  // One option-list entry holding next, the key view and the value exactly as given.
  Assoc *mkAssoc(Assoc *next, std::string_view key, BoxedPtr value);
};
