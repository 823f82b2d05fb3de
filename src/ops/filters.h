#pragma once
// Per-element steps of the filters that keep the previous step's values: low-pass filters of first and
// second order, slew limits, velocity and lookahead. Kernels apply them to every float component of a
// value (both parts of a complex element alike), with coefficients computed once per lane and step.
#include <cmath>

// The lpfilter1 coefficient a = 1 / (p / d + 1): d is dt floored at 0.00001 (NaN stays NaN), p the
// period with negative and NaN periods taken as 0.
inline float lpfilter1Coef(float period, float dt)
{
  float d = dt < 0.00001f ? 0.00001f : dt;
  float p = period >= 0.0f ? period : 0.0f;
  return 1.0f / (p / d + 1.0f);
}

// One lpfilter1 update: a·x + (1 − a)·y1.
inline float lpfilter1Step(float a, float x, float y1)
{
  return a * x + (1.0f - a) * y1;
}

// One clampslew update: x limited to [y1 + ratelo·dt, y1 + ratehi·dt], the lower bound tested first; a
// NaN x passes through.
inline float clampslewStep(float x, float y1, float ratelo, float ratehi, float dt)
{
  float lo = y1 + ratelo * dt;
  float hi = y1 + ratehi * dt;
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

// The lpfilter2 biquad coefficients, each already divided by a0.
struct Lpfilter2Coefs {
  float b0, b1, b2, a1, a2;
};

// The low-pass biquad for corner w0 = dt / max(period, dt) (a NaN period gives w0 = 1) and quality q
// (q at or below 0.01, or NaN, taken as 0.01).
inline Lpfilter2Coefs lpfilter2Coefs(float period, float q, float dt)
{
  float w0 = dt / (period > dt ? period : dt);
  float s = std::sin(w0);
  float c = std::cos(w0);
  float alpha = q > 0.01f ? s / (2.0f * q) : s / 0.02f;
  float a0 = 1.0f + alpha;
  float b1 = 1.0f - c;
  float b0 = b1 / 2.0f;
  return {b0 / a0, b1 / a0, b0 / a0, (-2.0f * c) / a0, (1.0f - alpha) / a0};
}

// One lpfilter2 output from this step's input x, the inputs x1, x2 and outputs y1, y2 one and two
// steps back.
inline float lpfilter2Step(Lpfilter2Coefs const &k, float x, float x1, float x2, float y1, float y2)
{
  return k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
}

// vel: (x − xPrev) / dt, no guard on dt.
inline float velStep(float x, float xPrev, float dt)
{
  return (x - xPrev) / dt;
}

// lookahead: x + (period · (x − xPrev)) / dt, in that order.
inline float lookaheadStep(float period, float x, float xPrev, float dt)
{
  return x + (period * (x - xPrev)) / dt;
}
