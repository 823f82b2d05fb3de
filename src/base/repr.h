#pragma once
// Canonical text of values and fixed printf-style number formats.
#include <string>

// The canonical text of a value; each type that has one specialises this.
template <typename T>
std::string repr(T const &x);
// The canonical text behind a pointer; specialised for C strings.
template <typename T>
std::string repr(T const *x);

// The NUL-terminated string itself (empty for null).
template <>
std::string repr<char>(char const *s);
// 1 or 0.
template <>
std::string repr<bool>(bool const &x);
// Decimal.
template <>
std::string repr<int>(int const &x);
// Decimal.
template <>
std::string repr<long>(long const &x);
// Decimal.
template <>
std::string repr<unsigned long>(unsigned long const &x);
// "%.7g" of the value widened to double.
template <>
std::string repr<float>(float const &x);
// "%.15g".
template <>
std::string repr<double>(double const &x);

// "%g".
std::string repr_g(double x);
// "%0.1g".
std::string repr_0_1g(double x);
// "%0.2g".
std::string repr_0_2g(double x);
// "%0.3g".
std::string repr_0_3g(double x);
// "%0.6f".
std::string repr_0_6f(double x);
// "%0.3f".
std::string repr_0_3f(double x);
// "%0.1f".
std::string repr_0_1f(double x);
// "%02x".
std::string repr_02x(unsigned int x);
// "%04x".
std::string repr_04x(unsigned int x);
// "%08x".
std::string repr_08x(unsigned int x);
// "%16llx": lowercase hexadecimal right-aligned in 16 columns with spaces.
std::string repr_016x(unsigned long long x);
// "%p".
std::string repr_ptr(void *x);

// A size in bytes: plain below 4096, else whole k (1024) below 4M, else whole M.
std::string repr_filesize(unsigned long n);
// A duration in clock() ticks (1e6 per second), in ns, us, ms or s.
std::string repr_clock(long ticks);
// A total of clock() ticks over count items: the time per item, " * " and the count.
std::string repr_clockper(long ticks, long count);
// A total of counter ticks over count items: ticks per item, scaled to k or M above 1e4 or 1e7.
std::string repr_tscper(long ticks, long count);
// A duration in seconds, in ps, ns, us, ms or s, at most five integer digits below s.
std::string repr_time(double seconds);
