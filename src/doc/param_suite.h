#pragma once
// The values of a sheet's parameters, with accumulated gradients and cached hashes.
#include <complex>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "values/type_tag.h"

struct SheetDoc;

// One value matrix per parameter index of a sheet: F 1x1, CF 2x1 (real, imaginary), a real
// vector or matrix its type's rows x columns. Reads the sheet's parameter count, types and live set.
// Hash requests and addGradient are safe from several threads; changing values is for the owner
// while no run uses the suite.
struct ParamSuite {
  // The sheet whose parameters these are (not owned).
  SheetDoc *sheet = nullptr;
  // One value per parameter index; empty until first set.
  std::vector<Eigen::MatrixXf> values;
  // One accumulated gradient per parameter index.
  std::vector<Eigen::MatrixXf> grads;
  // overallHash holds the hash of the current values.
  mutable bool overallHashValid = false;
  // Cached result of hashOverall.
  mutable uint64_t overallHash = 0;
  // Per parameter: 1 while its paramHashes entry is current.
  mutable std::vector<uint8_t> paramHashValid;
  // Per parameter: cached result of hashByParam.
  mutable std::vector<uint64_t> paramHashes;

  // The suite of `sheet`'s parameters, with no entries yet.
  explicit ParamSuite(SheetDoc *sheet);
  ~ParamSuite();
  // Copies every field, caches included; the copy points to the same sheet.
  ParamSuite(ParamSuite const &o);
  ParamSuite &operator=(ParamSuite const &o);
  // Takes over the other suite's arrays.
  ParamSuite(ParamSuite &&o) noexcept;
  ParamSuite &operator=(ParamSuite &&o) noexcept;

  // Brings values, gradients and per-parameter hash caches to the sheet's parameter count; new
  // values and gradients are empty, surplus ones released. The overall hash is left alone.
  void resizeArrays();
  // p's value for overwriting; an empty one first gets initVal of p's type. Marks the overall hash
  // (even for a bad p) and p's hash stale. std::out_of_range beyond the arrays.
  Eigen::MatrixXf &mutValueByParam(unsigned p);
  // p's value; std::runtime_error for a dead parameter or a type that holds no value.
  Eigen::MatrixXf const &valueByParam(unsigned p) const;
  // The first element of p's value; std::out_of_range when it has none.
  float valueByParam_F(unsigned p) const;
  // The first two elements of p's value as real and imaginary part; std::out_of_range for fewer.
  std::complex<float> valueByParam_CF(unsigned p) const;
  // Zeros of the shape of type t (F 1x1, CF 2x1, real matrix rows x cols); a dead type releases
  // the storage; other types throw std::runtime_error.
  static void initVal(Eigen::MatrixXf &m, TypeTag t);

  // Brings the gradients to the parameter count and zeroes those of live parameters in their shape.
  void clearGrad();
  // Adds g element by element into p's gradient, or makes it a copy of g when empty.
  // std::invalid_argument when both have elements and their counts differ.
  void addGradient(unsigned p, Eigen::MatrixXf const &g);
  // Adds x to the first element of p's gradient, or makes it the 1x1 matrix x when empty.
  void addGradient(unsigned p, float x);
  // Adds every gradient of `o` into this suite's, as addGradient does; lets runs accumulate
  // privately and merge in a fixed order.
  void addGradients(ParamSuite const &o);

  // The matrix digest of p's value, computed once per change; throws like valueByParam.
  uint64_t hashByParam(unsigned p) const;
  // One digest stream over every value in index order, empty and dead entries included.
  uint64_t hashOverall() const;
  // The 8-character base-58 text of a hash's little-endian bytes.
  static std::string hashToString(unsigned long long hash);

private:
  // Guards filling the hash caches and copying them.
  mutable std::mutex cacheMutex;
  // Guards the gradients against concurrent addGradient calls.
  mutable std::mutex gradMutex;
};

// XXH64 (seed 42) of "mat", rows and cols as 64-bit little-endian, then the floats column by column.
uint64_t hashDigest(Eigen::MatrixXf const &m);
// The mean of the squared elements (summed and divided in single precision); 0 when empty.
double meannormsq(Eigen::MatrixXf const &m);
// The square root of meannormsq; 0 when empty.
double rootmeannormsq(Eigen::MatrixXf const &m);
