#pragma once
// A colour for each colour scheme, and the flag that picks the scheme in use.
#include <array>
#include <atomic>

struct ColorPair {
  std::array<float, 4> dark, light;
  // Set while the light colour scheme is in effect (read by drawing and by colour literals).
  static inline std::atomic<bool> uiLight{false};
  std::array<float, 4> const &cur() const { return uiLight.load() ? light : dark; }
};
