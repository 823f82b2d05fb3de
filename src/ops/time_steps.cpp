#include "ops/time_steps.h"

#include <cmath>

bool isPrevStepIndex(float c, float dt)
{
  float q = c / dt;
  return std::round(q) == -1.0f;
}

int64_t relTimeStepOffset(float delta, float dt)
{
  float q = delta / dt;
  if (std::isnan(q)) return maxStepOffset;
  if (!(std::fabs(q) < float(maxStepOffset))) return q < 0.0f ? -maxStepOffset : maxStepOffset;
  float r = std::nearbyint(q);
  // Quotients of exact multiples may land an ulp or two off the integer; 4 ulps of slack.
  if (r != q && std::fabs(q - r) <= 4.0f * std::fabs(std::nextafter(r, 0.0f) - r)) q = r;
  return int64_t(std::floor(q));
}
