#pragma once
// The values of a sheet's parameters, with gradients and cached hashes.
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

struct Sheet;

// One value matrix per parameter index of a sheet: F 1x1, CF 2x1 (real, imaginary), a real
// vector or matrix its type's rows x columns. Reads the sheet's parameter count and types.
struct ParamSuite {
  Sheet *sheet = nullptr;
  std::vector<Eigen::MatrixXf> values;
  std::vector<Eigen::MatrixXf> gradients;
  mutable std::vector<uint64_t> hashes;
  mutable std::vector<bool> hashStale;

  // The suite of `sheet`'s parameters, with no entries yet.
  explicit ParamSuite(Sheet *sheet);
  ~ParamSuite();
  ParamSuite(ParamSuite const &) = default;
  ParamSuite &operator=(ParamSuite const &) = default;

  // Brings every per-parameter array to the sheet's parameter count; new values are empty.
  void resizeArrays();
  // p's value for overwriting; an empty one first gets the shape of p's type, zero-filled.
  // Marks p's hash stale. std::out_of_range beyond the arrays.
  Eigen::MatrixXf &mutValueByParam(unsigned p);
  // p's value; std::runtime_error for a dead parameter or a type that holds no value.
  Eigen::MatrixXf const &valueByParam(unsigned p) const;
  // The first element of p's value.
  float valueByParam_F(unsigned p) const;
  // The first two elements of p's value as real and imaginary part.
  std::complex<float> valueByParam_CF(unsigned p) const;
  // XXH64 (seed 42) of "mat", rows and columns as 64-bit little-endian, then the floats
  // column by column; kept until the value is next handed out for writing.
  uint64_t hashByParam(unsigned p) const;
  // The 8-character base-58 text of a hash's bytes in memory order.
  static std::string hashToString(unsigned long long hash);
};
