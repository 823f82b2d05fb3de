/*
 * Computes taper weights for a position x, where 0 to 1 spans the window and positions beyond it
 * weigh zero. Each function is stateless and tests the range first, then evaluates its formula,
 * mostly through fused multiply-adds. getNamedWindow turns a name into one of them as a callable
 * of x alone.
 */
#include "base/window_fn.h"

#include <cmath>
#include <stdexcept>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double k2Pi = 6.283185307179586;
constexpr double k4Pi = 12.566370614359172;

// Outside [0, 1]; a not-a-number position is not outside.
inline bool outside(double x)
{
  return x < 0.0 || x > 1.0;
}

}  // namespace

double rectangularWindow(double x)
{
  if (outside(x)) return 0.0;
  return 1.0;
}

double hannWindow(double x)
{
  if (outside(x)) return 0.0;
  return (1.0 - std::cos(k2Pi * x)) * 0.5;
}

double hammingWindow(double x)
{
  if (outside(x)) return 0.0;
  // This is 0.54 - 0.46 cos(2 pi x): 0.08 at x = 0 and 1 at x = 0.5.
  return std::fma(std::cos(k2Pi * x), -0.46, 0.54);
}

double blackmanWindow(double x)
{
  if (outside(x)) return 0.0;
  return std::fma(std::cos(k4Pi * x), 0.08, std::fma(std::cos(k2Pi * x), -0.5, 0.42));
}

double nuttallWindow(double x)
{
  if (outside(x)) return 0.0;
  double y = kPi * x;
  return std::fma(std::cos(6.0 * y), -0.012604,
                  std::fma(std::cos(4.0 * y), 0.144232, std::fma(std::cos(2.0 * y), -0.487396, 0.355768)));
}

double tukeyWindow(double x, double alpha)
{
  if (outside(x)) return 0.0;
  if (std::isnan(x)) return x;  // the flat middle would otherwise hide it
  // Rising taper: with alpha 0.5, x = 0.125 gives angle -pi/2 and weight 0.5. With alpha 0 neither
  // taper branch is reachable, so alpha never divides as zero.
  if (x < alpha / 2.0) {
    double angle = (2.0 * x / alpha - 1.0) * kPi;
    return (std::cos(angle) + 1.0) * 0.5;
  }
  if (x > std::fma(alpha, -0.5, 1.0)) {
    double angle = (2.0 * (1.0 - x) / alpha - 1.0) * kPi;
    return (std::cos(angle) + 1.0) * 0.5;
  }
  return 1.0;
}

double lanczosWindow(double x)
{
  if (outside(x)) return 0.0;
  double t = (x - 0.5) * k2Pi;
  // At the centre sin(t) / t would be 0 / 0, so its limit is returned instead.
  if (t > -1e-6 && t < 1e-6) return 1.0;
  return std::sin(t) / t;
}

double welchWindow(double x)
{
  if (outside(x)) return 0.0;
  double d = x - 0.5;
  return std::fma(d * d, -4.0, 1.0);
}

std::function<double(double)> getNamedWindow(std::string const &name)
{
  if (name == "rectangular") return rectangularWindow;
  if (name == "hann") return hannWindow;
  if (name == "hamming") return hammingWindow;
  if (name == "blackman") return blackmanWindow;
  if (name == "nuttall") return nuttallWindow;
  // The lambda fixes alpha, since callers pass only x.
  if (name == "tukey0.5") return [](double x) { return tukeyWindow(x, 0.5); };
  if (name == "lanczos") return lanczosWindow;
  if (name == "welch") return welchWindow;
  throw std::runtime_error("No such window");
}
