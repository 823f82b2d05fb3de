#include "base/stack_depth.h"

#include <cstdint>
#include <pthread.h>

namespace {

// The lowest address of the thread's stack the walks may use, or 0 when it is unknown.
uintptr_t stackFloor()
{
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void *addr = nullptr;
  size_t size = 0;
  int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || !addr || size == 0) return 0;
  size_t reserve = size / 4 > 256 * 1024 ? size / 4 : 256 * 1024;
  if (reserve >= size) return 0;
  return uintptr_t(addr) + reserve;
}

} // namespace

bool stackNearlyFull()
{
  thread_local uintptr_t const floor = stackFloor();
  // The real frame: with sanitizers, locals may live on a separate fake stack.
  uintptr_t here = uintptr_t(__builtin_frame_address(0));
  return floor != 0 && here < floor;
}
