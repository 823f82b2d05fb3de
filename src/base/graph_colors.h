#pragma once
// The graph series palette: 37 colour pairs, the member picked by ColorPair::uiLight.
#include <array>
#include <cstdint>

#include "base/color_pair.h"

using Rgba = std::array<float, 4>;

inline constexpr uint64_t graphColorCount = 37;

// Graph series colour n (modulo 37 of the palette), light or dark member by ColorPair::uiLight.
Rgba goodGraphColor(uint64_t n);
// The palette entry n modulo 37.
ColorPair const &graphColorPair(uint64_t n);
