#include "runtime/boxed_get.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <cstring>
#include <unordered_map>

namespace {

// A buffer of n elements per type, made on first use and never freed.
template <typename T>
T *zeroBuffer(std::unordered_map<TypeTag, T *> &table, TypeTag t)
{
  size_t n = t.nElem();
  T *&buf = table[t];
  if (!buf) {
    size_t bytes = (std::max<size_t>(n, 1) * sizeof(T) + 15) & ~size_t(15);
    buf = static_cast<T *>(std::aligned_alloc(16, bytes));
    if (!buf) throw std::bad_alloc();
  }
  memset(static_cast<void *>(buf), 0, n * sizeof(T));
  return buf;
}

// The four tables live as long as the process, like their buffers.
template <typename T, int Which>
std::unordered_map<TypeTag, T *> &zeroTable()
{
  static auto *table = new std::unordered_map<TypeTag, T *>();
  return *table;
}

} // namespace

MatRdMap getZeroRd(TypeTag t)
{
  return MatRdMap(zeroBuffer(zeroTable<float, 0>(), t), t.rows(), t.cols());
}

MatMap getZeroUp(TypeTag t)
{
  return MatMap(zeroBuffer(zeroTable<float, 1>(), t), t.rows(), t.cols());
}

CmatRdMap getZeroCRd(TypeTag t)
{
  return CmatRdMap(zeroBuffer(zeroTable<std::complex<float>, 0>(), t), t.rows(), t.cols());
}

CmatMap getZeroCUp(TypeTag t)
{
  return CmatMap(zeroBuffer(zeroTable<std::complex<float>, 1>(), t), t.rows(), t.cols());
}
