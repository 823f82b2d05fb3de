#pragma once
// Window (taper) functions over a position in [0, 1], zero outside it.
#include <functional>
#include <string>

// 1 on [0, 1].
double rectangularWindow(double x);
// Hann: 0 at the ends, 1 at the centre.
double hannWindow(double x);
// Hamming: 0.08 at the ends, 1 at the centre.
double hammingWindow(double x);
// Blackman: three cosine terms, 0 at the ends.
double blackmanWindow(double x);
// Nuttall's four-term window with a continuous first derivative.
double nuttallWindow(double x);
// Tukey (tapered cosine) with taper fraction alpha: 0 is rectangular, 1 is Hann.
double tukeyWindow(double x, double alpha);
// Lanczos: the normalised sinc of 2x - 1.
double lanczosWindow(double x);
// Welch: the parabola 1 - 4 (x - 0.5)^2.
double welchWindow(double x);

// The window of that name ("rectangular", "hann", "hamming", "blackman", "nuttall",
// "tukey0.5", "lanczos", "welch"); throws std::runtime_error("No such window") otherwise.
std::function<double(double)> getNamedWindow(std::string const &name);
