#pragma once
// A colour for each colour scheme, and the flag that picks the scheme in use.
#include <array>
#include <atomic>

struct ColorPair {
  std::array<float, 4> dark, light;
  // Set while the light colour scheme is in effect. Written by the window thread and read by
  // simulation workers (graph colours, colour literals) and drawing, so it is atomic.
  static inline std::atomic<bool> uiLight{false};
  std::array<float, 4> const &cur() const { return uiLight.load(std::memory_order_relaxed) ? light : dark; }
};
static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free);
