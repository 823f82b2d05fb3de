#pragma once
// Per-lane values of the clock operations: sub-tick tests, the seed as a number, and the test that
// makes a compile-time number a sub-tick period or phase.
#include <cmath>
#include <cstdint>
#include <optional>

// tick % period == phase with the truncating remainder; a period of 0 leaves the tick itself, so
// subtick(0, phase) holds only at tick == phase. Never traps, whatever the period.
inline bool subtickAt(int32_t tick, int32_t period, int32_t phase)
{
  int32_t rem = period == 0 ? tick : period == -1 ? 0 : tick % period;
  return rem == phase;
}

// The lane's 64-bit seed as the nearest float.
inline float seedAsFloat(uint64_t seed)
{
  return float(seed);
}

// The int a constant number stands for: its value when it is integral (rounding half away from zero
// leaves it unchanged) and within the int range; nothing for fractions, NaN, infinities and integral
// values outside the range.
inline std::optional<int32_t> constantIntOf(float x)
{
  if (!(std::round(x) == x)) return std::nullopt;
  if (!(x >= -2147483648.0f && x < 2147483648.0f)) return std::nullopt;
  return int32_t(x);
}
