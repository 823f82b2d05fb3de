#pragma once
// Tidy numbers for the user interface: steps and ranges of 1, 2 or 5 times a power of ten, plot
// scales of 1, 1.5, 2, 3, 5, 7 times a power of ten, sign-keeping compressions onto a bounded axis,
// and short texts of numbers. Pure functions; powers of ten are made by repeated multiplication or
// division by 10 from 1, so results agree bit for bit with those step sequences.
#include <string>

// The largest 1, 2 or 5 times a power of ten at most x; 1 for x not above 0 or not finite.
double quantizeIntervalDn(double x);
// The smallest of 2a, 5a and 10a at least x, a being the power of ten below x (x itself for 1, 0.1,
// 0.01, ...): 1 gives 2, 0.3 gives 0.5, 10 gives 10. 1 for x not above 0 or not finite; x itself
// when the result would overflow.
double quantizeIntervalUp(double x);
// The smallest of 1, 2, 5, 10, 20, 50, ... at least x; 1 for x up to 1, NaN or infinity.
double quantizeSubsample(double x);
// x rounded up to 1, 1.5, 2, 3, 5 or 7 times its power of ten (or the next power of ten); 0 for 0,
// NaN for negative x.
double tidyScale(double x);
// tidyScale of 1.24 x.
double tidyScaleUp(double x);
// tidyScale of 0.6 x.
double tidyScaleDn(double x);

// A gradient on [-1, 1]: 0.4 (|x| + 0.001)^(1/3) with the sign of x, clamped.
double compressGrad(double x);
// (2.5 |y|)^3 with the sign of y: compressGrad undone but for its offset and clamp.
double expandGrad(double y);
// |x|^(1/p) with the sign of x.
double compressPower(double x, double p);
// |x|^p with the sign of x.
double expandPower(double x, double p);
// x within [-1, 1], else 1 + ln |x| with the sign of x.
double softclamp(double x);
float softclamp(float x);
// The inverse of softclamp: y within [-1, 1], else e^(|y| - 1) with the sign of y.
double softunclamp(double y);
float softunclamp(float y);

// Engineering notation with about `digits` significant digits and a sign: "+12.3e3", "-0.123e-3",
// "+0.500"; "0" for zero, "<err>" for infinity and NaN.
std::string fmteng(double x, int digits);
// About two significant digits without exponent: "123", "1.2", "-0.012", "5.0"; "0" for zero,
// "<err>" for infinity and NaN.
std::string fmta2(double x);
// The same with about three significant digits.
std::string fmta3(double x);
