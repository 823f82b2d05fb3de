#pragma once
// Per-lane steps of the operations whose state is their own previous result y1: hysteresis, rounding
// with hysteresis, latches, the integrator and durations. None has a first-step rule: a fresh run
// reads y1 as 0 or false.

// hysteresis: 1 when x + 0.5·y1 ≥ 0, else −1 (a NaN x gives −1).
inline float hysteresisStep(float x, float y1)
{
  return x + 0.5f * y1 >= 0.0f ? 1.0f : -1.0f;
}

// roundhyst: y1 moved one unit towards input when input lies beyond (y1 ± 0.5) ± thresh.
inline float roundhystStep(float input, float thresh, float y1)
{
  float up = (y1 + 0.5f) + thresh;
  float down = (y1 - 0.5f) - thresh;
  if (input > up) return y1 + 1.0f;
  if (input < down) return y1 - 1.0f;
  return y1;
}

// srlatch: (not reset) and (set or y1).
inline bool srlatchStep(bool set, bool reset, bool y1)
{
  return !reset && (set || y1);
}

// latch: a while b is non-zero (NaN counts as non-zero, −0 as zero), else y1.
inline float latchStep(float a, float b, float y1)
{
  return b != 0.0f ? a : y1;
}

// integrate: y1 + x·dt.
inline float integrateStep(float x, float dt, float y1)
{
  return y1 + x * dt;
}

// The clamp of the four-argument integrate: lo when v < lo, else hi when v > hi, else v.
inline float integrateClamp(float v, float lo, float hi)
{
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// Whether the F reset of the vector integrate clears: when reset > 0.5 (NaN does not). A clear sets
// every element to exactly 0, also one whose sum had become infinite or NaN, as the scalar reset does.
inline bool integrateVectorReset(float reset)
{
  return reset > 0.5f;
}

// duration: y1 + dt while a holds, else 0.
inline float durationStep(bool a, float dt, float y1)
{
  return a ? y1 + dt : 0.0f;
}
