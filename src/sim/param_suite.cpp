/*
 * Keeps one matrix per sheet parameter and caches a hash of each. resizeArrays has to run before
 * any access by index and again when the sheet's parameter count grows. Values start without
 * elements: mutValueByParam shapes one from its type on first use and marks its hash stale, and
 * hashByParam recomputes only stale hashes.
 */
#include "sim/param_suite.h"

#include <cstring>
#include <stdexcept>

#include <xxhash.h>

#include "base/hash.h"
#include "sheet/sheet.h"

ParamSuite::ParamSuite(Sheet *sheet) : sheet(sheet) {}

ParamSuite::~ParamSuite() = default;

void ParamSuite::resizeArrays()
{
  size_t n = sheet->nParams;
  values.resize(n);
  gradients.resize(n);
  hashes.resize(n, 0);
  // Only added entries get the fill value: old ones keep their flag, new ones start stale so that
  // their placeholder hash 0 is not returned.
  hashStale.resize(n, true);
}

Eigen::MatrixXf &ParamSuite::mutValueByParam(unsigned p)
{
  Eigen::MatrixXf &v = values.at(p);
  if (v.size() == 0) {
    TypeTag tt = sheet->paramType.at(p);
    Eigen::Index rows = 0, cols = 0;
    switch (tt.kind()) {
      case TK_F:
        rows = cols = 1;
        break;
      case TK_CF:
        rows = 2;
        cols = 1;
        break;
      case TK_mat:
        rows = tt.rows();
        cols = tt.cols();
        break;
      // Other kinds leave 0 x 0, so the value stays empty.
      default:
        break;
    }
    v = Eigen::MatrixXf::Zero(rows, cols);
  }
  // Set when the reference is handed out, not when it is written, so fetch it anew for writes that
  // follow a hashByParam call.
  hashStale.at(p) = true;
  return v;
}

Eigen::MatrixXf const &ParamSuite::valueByParam(unsigned p) const
{
  TypeTag tt = sheet->paramType.at(p);
  Eigen::MatrixXf const &v = values.at(p);
  switch (tt.kind()) {
    case TK_undef:
      throw std::runtime_error("valueByParam: Dead param");
    case TK_F:
    case TK_CF:
    case TK_mat:
      return v;
    default:
      throw std::runtime_error("valueByParam: Unknown param type");
  }
}

float ParamSuite::valueByParam_F(unsigned p) const
{
  Eigen::MatrixXf const &v = valueByParam(p);
  if (v.size() < 1) throw std::out_of_range("valueByParam_F: empty value");
  return v.data()[0];
}

std::complex<float> ParamSuite::valueByParam_CF(unsigned p) const
{
  Eigen::MatrixXf const &v = valueByParam(p);
  if (v.size() < 2) throw std::out_of_range("valueByParam_CF: value too small");
  return {v.data()[0], v.data()[1]};
}

uint64_t ParamSuite::hashByParam(unsigned p) const
{
  Eigen::MatrixXf const &v = values.at(p);
  if (!hashStale.at(p)) return hashes.at(p);
  XXH64_state_t *st = XXH64_createState();
  if (!st) throw std::bad_alloc();
  XXH64_reset(st, 42);
  XXH64_update(st, "mat", 3);
  uint8_t dims[16];
  uint64_t rows = uint64_t(v.rows()), cols = uint64_t(v.cols());
  // 258 columns give dims[8] = 2 and dims[9] = 1. With the shape hashed, 2x3 and 3x2 matrices of
  // equal floats feed different bytes.
  for (int i = 0; i < 8; i++) {
    dims[i] = uint8_t(rows >> (8 * i));
    dims[8 + i] = uint8_t(cols >> (8 * i));
  }
  XXH64_update(st, dims, sizeof(dims));
  if (v.size()) XXH64_update(st, v.data(), size_t(v.size()) * sizeof(float));
  uint64_t h = XXH64_digest(st);
  XXH64_freeState(st);
  hashes[p] = h;
  hashStale[p] = false;
  return h;
}

std::string ParamSuite::hashToString(unsigned long long hash)
{
  unsigned char bytes[sizeof(hash)];
  memcpy(bytes, &hash, sizeof(hash));
  return base58Hash(bytes, sizeof(bytes), 8);
}
