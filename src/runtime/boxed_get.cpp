#include "runtime/boxed_get.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace {

// Frees a zero buffer.
struct FreeBuffer {
  void operator()(void *p) const { std::free(p); }
};

// The zero buffers of one thread, one per type; freed when the thread ends. Buffers are per thread
// because the writable maps are handed out to any caller and every call clears the buffer.
using ZeroTable = std::unordered_map<TypeTag, std::unique_ptr<void, FreeBuffer>>;

// A buffer of the type's elements from the thread's table, made on first use, zeroed on every call.
template <typename T>
T *zeroBuffer(ZeroTable &table, TypeTag t)
{
  size_t n = t.nElem();
  auto &slot = table[t];
  if (!slot) {
    size_t bytes = (std::max<size_t>(n, 1) * sizeof(T) + 15) & ~size_t(15);
    void *buf = std::aligned_alloc(16, bytes);
    if (!buf) throw std::bad_alloc();
    slot.reset(buf);
  }
  T *buf = static_cast<T *>(slot.get());
  memset(static_cast<void *>(buf), 0, n * sizeof(T));
  return buf;
}

// The four tables of the calling thread.
template <typename T, int Which>
ZeroTable &zeroTable()
{
  static thread_local ZeroTable table;
  return table;
}

} // namespace

MatRdMap getZeroRd(TypeTag t)
{
  return MatRdMap(zeroBuffer<float>(zeroTable<float, 0>(), t), t.rows(), t.cols());
}

MatMap getZeroUp(TypeTag t)
{
  return MatMap(zeroBuffer<float>(zeroTable<float, 1>(), t), t.rows(), t.cols());
}

CmatRdMap getZeroCRd(TypeTag t)
{
  return CmatRdMap(zeroBuffer<std::complex<float>>(zeroTable<std::complex<float>, 0>(), t), t.rows(), t.cols());
}

CmatMap getZeroCUp(TypeTag t)
{
  return CmatMap(zeroBuffer<std::complex<float>>(zeroTable<std::complex<float>, 1>(), t), t.rows(), t.cols());
}
