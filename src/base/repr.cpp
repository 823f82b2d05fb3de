/*
 * Turns numbers, strings, sizes and durations into text. The floating-point, hexadecimal and
 * pointer formats go through fmt, while plain integers use the standard library's conversions. The
 * duration and tick functions write the minus sign of a negative input themselves and format its
 * magnitude, because the unit is chosen by comparing against positive thresholds.
 */
#include "base/repr.h"

#include <cstdarg>
#include <cstdio>
#include <sstream>

namespace {

// printf into a string: one stack buffer for the usual short result, a second pass for longer ones.
std::string fmt(char const *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(char const *format, ...)
{
  char buf[64];
  va_list ap;
  va_start(ap, format);
  // The return value is the length of the full text without its terminator, even when the buffer
  // cut it short. So 63 characters fit in buf and 64 take the second pass.
  int n = vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof(buf)) return std::string(buf, static_cast<size_t>(n));
  std::string ret(static_cast<size_t>(n), '\0');
  // The first vsnprintf used up the argument list, so it has to be started again.
  va_start(ap, format);
  // The extra byte is for the terminator, which lands on the string's own trailing NUL.
  vsnprintf(ret.data(), ret.size() + 1, format, ap);
  va_end(ap);
  return ret;
}

// Seconds in the units of repr_clock.
std::string clockText(double s)
{
  if (s < 0.000001) return fmt("%0.3f", s * 1e9) + "ns";
  if (s < 0.001) return fmt("%0.3f", s * 1e6) + "us";
  if (s < 1.0) return fmt("%0.3f", s * 1000.0) + "ms";
  // From 1 s up to 10 s the unit stays ms with fewer decimals: 2.5 s reads "2500.0ms", while 12.5
  // s reads "12.500s".
  if (s < 10.0) return fmt("%0.1f", s * 1000.0) + "ms";
  return fmt("%0.3f", s) + "s";
}

// Ticks per item in the units of repr_tscper.
std::string tscText(double x)
{
  if (x > 10000000.0) return fmt("%0.1f", x / 1000000.0) + "M ticks";
  if (x > 10000.0) return fmt("%0.1f", x / 1000.0) + "k ticks";
  return fmt("%0.1f", x) + " ticks";
}

// The magnitude of a negative tick count, exact even for the most negative one.
double magnitude(long ticks)
{
  // Converts before negating, since negating the most negative long would overflow.
  return -static_cast<double>(ticks);
}

}  // namespace

template <>
std::string repr<char>(char const *s)
{
  return s ? std::string(s) : std::string();
}

template <>
std::string repr<bool>(bool const &x)
{
  return x ? "1" : "0";
}

template <>
std::string repr<int>(int const &x)
{
  return std::to_string(x);
}

template <>
std::string repr<long>(long const &x)
{
  std::ostringstream os;
  os << x;
  return os.str();
}

template <>
std::string repr<unsigned long>(unsigned long const &x)
{
  return std::to_string(x);
}

template <>
std::string repr<float>(float const &x)
{
  return fmt("%.7g", static_cast<double>(x));
}

template <>
std::string repr<double>(double const &x)
{
  // Fifteen digits keep 0.1 as "0.1"; seventeen would show 0.10000000000000001.
  return fmt("%.15g", x);
}

std::string repr_g(double x) { return fmt("%g", x); }
std::string repr_0_1g(double x) { return fmt("%0.1g", x); }
std::string repr_0_2g(double x) { return fmt("%0.2g", x); }
std::string repr_0_3g(double x) { return fmt("%0.3g", x); }
std::string repr_0_6f(double x) { return fmt("%0.6f", x); }
std::string repr_0_3f(double x) { return fmt("%0.3f", x); }
std::string repr_0_1f(double x) { return fmt("%0.1f", x); }
std::string repr_02x(unsigned int x) { return fmt("%02x", x); }
std::string repr_04x(unsigned int x) { return fmt("%04x", x); }
std::string repr_08x(unsigned int x) { return fmt("%08x", x); }
std::string repr_016x(unsigned long long x) { return fmt("%16llx", x); }
std::string repr_ptr(void *x) { return fmt("%p", x); }

std::string repr_filesize(unsigned long n)
{
  // The divisions truncate: 5000 gives "4k", 4194303 gives "4095k" and 4194304 gives "4M".
  if (n < 4096) return std::to_string(n);
  if (n < 4194304) return std::to_string(n / 1024) + "k";
  return std::to_string(n / 1048576) + "M";
}

std::string repr_clock(long ticks)
{
  if (ticks < 0) return "-" + clockText(magnitude(ticks) / 1000000.0);
  return clockText(static_cast<double>(ticks) / 1000000.0);
}

std::string repr_clockper(long ticks, long count)
{
  // Dividing in double makes a zero count give an infinity or not-a-number instead of an integer
  // division by zero. 3000 ticks over 2 items read "1.500ms * 2".
  double c = static_cast<double>(count);
  if (ticks < 0) return "-" + clockText(magnitude(ticks) / 1000000.0 / c) + " * " + repr<long>(count);
  return clockText(static_cast<double>(ticks) / 1000000.0 / c) + " * " + repr<long>(count);
}

std::string repr_tscper(long ticks, long count)
{
  double c = static_cast<double>(count);
  if (ticks < 0) return "-" + tscText(magnitude(ticks) / c);
  return tscText(static_cast<double>(ticks) / c);
}

std::string repr_time(double seconds)
{
  // Recurses once at most, as the negated value is positive: -0.002 gives "-2000.0us".
  if (seconds < 0.0) return "-" + repr_time(-seconds);
  // Each unit runs up to 50 of the next one, so 40 ns still reads "40000.0ps".
  if (seconds < 5e-8) return fmt("%0.1f", seconds * 1e12) + "ps";
  if (seconds < 5e-5) return fmt("%0.1f", seconds * 1e9) + "ns";
  if (seconds < 0.05) return fmt("%0.1f", seconds * 1e6) + "us";
  if (seconds < 50.0) return fmt("%0.1f", seconds * 1000.0) + "ms";
  return fmt("%0.3f", seconds) + "s";
}
