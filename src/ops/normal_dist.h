#pragma once
// Element functions of the normal distribution (x, mean, std), single precision.
#include <span>

#include "compiler/sig_table.h"

// exp(-z^2/2) / (std sqrt(2 pi)), z = (x - mean) / std.
struct NormalPdfOp {
  static float f(float x, float mean, float std);
};
// -z^2/2 - log(std sqrt(2 pi)), the last step fused.
struct NormalLogPdfOp {
  static float f(float x, float mean, float std);
};
// (1 + erf((x - mean) / (std sqrt 2))) / 2.
struct NormalCdfOp {
  static float f(float x, float mean, float std);
};

