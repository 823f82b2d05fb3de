#pragma once
// Colour literals: hexadecimal components, RGB/HSL conversion and the dark/light colour pair.
#include <array>
#include <atomic>
#include <optional>
#include <string_view>

// Red, green, blue, alpha, each 0 to 1.
using RGBA = std::array<float, 4>;
// Hue (0 to 1 for the whole circle), saturation, lightness, alpha.
using HSLA = std::array<float, 4>;

// ColorPair::uiLight: the colour scheme in effect for the window.
#include "base/color_pair.h"

// A colour literal's two colours, one per scheme.
struct ColorLiteral {
  RGBA dark;
  RGBA light;
};

// The value of a run of hexadecimal digits (C strtoul rules) over 255, at most 1.
float parseColorComponent(std::string_view s);
// RGBA to HSLA; inputs are clamped to 0..1 first.
HSLA rgb2hsl(RGBA c);
// HSLA to RGBA; inputs are clamped to 0..1 first.
RGBA hsl2rgb(HSLA c);
// The light-scheme colour derived from a dark-scheme one: lightness L becomes 0.5 - 0.25 L.
RGBA lightFromDark(RGBA dark);
// Both colours of "#RRGGBB", "#RRGGBBAA" or "#RRGGBBAA_RRGGBBAA"; nothing for any other text.
std::optional<ColorLiteral> parseColorLiteral(std::string_view text);
