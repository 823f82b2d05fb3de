#pragma once
// Infinity and NaN of float, for the operations tests' tables of values.
#include <limits>

inline constexpr float kInf = std::numeric_limits<float>::infinity();
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
