#pragma once
// Typed values in packets: type tags, little-endian value writers and readers, tagged members.
#include <sys/time.h>

#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/packet.h"

namespace packetio {

// Longest string, and most vector elements, the typed layer writes or reads.
constexpr uint32_t max_size = 0x3ffffffe;

// Tag "S8".
inline std::string packet_get_typetag(signed char const &) { return "S8"; }
// Tag "char".
inline std::string packet_get_typetag(char const &) { return "char"; }
// Tag "U8".
inline std::string packet_get_typetag(unsigned char const &) { return "U8"; }
// Tag "S16".
inline std::string packet_get_typetag(short const &) { return "S16"; }
// Tag "U16".
inline std::string packet_get_typetag(unsigned short const &) { return "U16"; }
// Tag "S32".
inline std::string packet_get_typetag(int const &) { return "S32"; }
// Tag "U32".
inline std::string packet_get_typetag(unsigned int const &) { return "U32"; }
// Tag "S64".
inline std::string packet_get_typetag(long long const &) { return "S64"; }
// Tag "U64".
inline std::string packet_get_typetag(unsigned long long const &) { return "U64"; }
// Tag "float".
inline std::string packet_get_typetag(float const &) { return "float"; }
// Tag "double".
inline std::string packet_get_typetag(double const &) { return "double"; }
// Tag "timeval".
inline std::string packet_get_typetag(timeval const &) { return "timeval"; }
// Tag "bool".
inline std::string packet_get_typetag(bool const &) { return "bool"; }
// Tag "string".
inline std::string packet_get_typetag(std::string const &) { return "string"; }
// Tag "cx_double".
inline std::string packet_get_typetag(std::complex<double> const &) { return "cx_double"; }
// Tag "vector:1< string >".
std::string packet_get_typetag(std::vector<std::string> const &);
// Tag "vector:1< double >".
std::string packet_get_typetag(std::vector<double> const &);
// Tag "map:1< string, string >".
std::string packet_get_typetag(std::map<std::string, std::string> const &);

// One byte, two's complement.
inline void packet_wr_value(packet &p, signed char const &v) { p.add_le_uint8(uint8_t(v)); }
// One byte.
inline void packet_wr_value(packet &p, char const &v) { p.add_le_uint8(uint8_t(v)); }
// One byte.
inline void packet_wr_value(packet &p, unsigned char const &v) { p.add_le_uint8(v); }
// Two bytes little-endian.
inline void packet_wr_value(packet &p, short const &v) { p.add_le_uint16(uint16_t(v)); }
// Two bytes little-endian.
inline void packet_wr_value(packet &p, unsigned short const &v) { p.add_le_uint16(v); }
// Four bytes little-endian.
inline void packet_wr_value(packet &p, int const &v) { p.add_le_uint32(uint32_t(v)); }
// Four bytes little-endian.
inline void packet_wr_value(packet &p, unsigned int const &v) { p.add_le_uint32(v); }
// Eight bytes little-endian.
inline void packet_wr_value(packet &p, long long const &v) { p.add_le_uint64(uint64_t(v)); }
// Eight bytes little-endian.
inline void packet_wr_value(packet &p, unsigned long long const &v) { p.add_le_uint64(v); }
// binary32 little-endian.
inline void packet_wr_value(packet &p, float const &v) { p.add_le_float(v); }
// binary64 little-endian.
inline void packet_wr_value(packet &p, double const &v) { p.add_le_double(v); }
// Seconds (8 bytes), microseconds (4 bytes), 4 zero padding bytes.
void packet_wr_value(packet &p, timeval const &v);
// One byte, 0 or 1.
inline void packet_wr_value(packet &p, bool const &v) { p.add_le_uint8(v ? 1 : 0); }
// Length (one byte below 255, else 0xFF and 32 bits), then the bytes.
void packet_wr_value(packet &p, std::string const &v);
// Real, then imaginary part, as binary64.
void packet_wr_value(packet &p, std::complex<double> const &v);
// Count as 32 bits, then each string.
void packet_wr_value(packet &p, std::vector<std::string> const &v);
// Count as 32 bits, then each binary64.
void packet_wr_value(packet &p, std::vector<double> const &v);
// Count as 32 bits, then key and value strings in key order.
void packet_wr_value(packet &p, std::map<std::string, std::string> const &v);
// Count as 32 bits, then the bytes (untagged).
void packet_wr_value(packet &p, std::vector<unsigned char> const &v);
// A C string in the string encoding; null is written as an empty string (untagged).
void packet_wr_value(packet &p, char const *v);

// One byte, two's complement.
inline void packet_rd_value(packet &p, signed char &v) { v = (signed char)p.get_le_int8(); }
// One byte.
inline void packet_rd_value(packet &p, char &v) { v = p.get_char(); }
// One byte.
inline void packet_rd_value(packet &p, unsigned char &v) { v = p.get_le_uint8(); }
// Two bytes little-endian.
inline void packet_rd_value(packet &p, short &v) { v = p.get_le_int16(); }
// Two bytes little-endian.
inline void packet_rd_value(packet &p, unsigned short &v) { v = p.get_le_uint16(); }
// Four bytes little-endian.
inline void packet_rd_value(packet &p, int &v) { v = p.get_le_int32(); }
// Four bytes little-endian.
inline void packet_rd_value(packet &p, unsigned int &v) { v = p.get_le_uint32(); }
// Eight bytes little-endian.
inline void packet_rd_value(packet &p, long long &v) { v = p.get_le_int64(); }
// Eight bytes little-endian.
inline void packet_rd_value(packet &p, unsigned long long &v) { v = p.get_le_uint64(); }
// binary32 little-endian.
inline void packet_rd_value(packet &p, float &v) { v = p.get_le_float(); }
// binary64 little-endian.
inline void packet_rd_value(packet &p, double &v) { v = p.get_le_double(); }
// 16 bytes, checked at once; the padding is ignored.
void packet_rd_value(packet &p, timeval &v);
// One byte; any non-zero byte is true.
inline void packet_rd_value(packet &p, bool &v) { v = p.get_bool(); }
// The string encoding; on an overrun the target is unchanged.
void packet_rd_value(packet &p, std::string &v);
// Two binary64 halves; the target is written only when both were read.
void packet_rd_value(packet &p, std::complex<double> &v);
// Count, then each string; the count must fit in the bytes left.
void packet_rd_value(packet &p, std::vector<std::string> &v);
// Count, then each binary64; the count must fit in the bytes left.
void packet_rd_value(packet &p, std::vector<double> &v);
// Count, then key and value pairs stored into the map (which is not cleared).
void packet_rd_value(packet &p, std::map<std::string, std::string> &v);
// Count, then the bytes (untagged).
void packet_rd_value(packet &p, std::vector<unsigned char> &v);
// A string into a new malloc'd NUL-terminated buffer that the caller frees (untagged).
void packet_rd_value(packet &p, char *&v);

// Reader for T whatever the stored tag.
template <typename T>
std::function<void(packet &, T &)> packet_rd_value_scalar_compat()
{
  return [](packet &p, T &v) { packet_rd_value(p, v); };
}
// Reader of a signed char, for any tag.
inline auto packet_rd_value_compat(signed char const &, std::string const &) { return packet_rd_value_scalar_compat<signed char>(); }
// Reader of a char, for any tag.
inline auto packet_rd_value_compat(char const &, std::string const &) { return packet_rd_value_scalar_compat<char>(); }
// Reader of an unsigned char, for any tag.
inline auto packet_rd_value_compat(unsigned char const &, std::string const &) { return packet_rd_value_scalar_compat<unsigned char>(); }
// Reader of a short, for any tag.
inline auto packet_rd_value_compat(short const &, std::string const &) { return packet_rd_value_scalar_compat<short>(); }
// Reader of an unsigned short, for any tag.
inline auto packet_rd_value_compat(unsigned short const &, std::string const &) { return packet_rd_value_scalar_compat<unsigned short>(); }
// Reader of an int, for any tag.
inline auto packet_rd_value_compat(int const &, std::string const &) { return packet_rd_value_scalar_compat<int>(); }
// Reader of an unsigned int, for any tag.
inline auto packet_rd_value_compat(unsigned int const &, std::string const &) { return packet_rd_value_scalar_compat<unsigned int>(); }
// Reader of a long long, for any tag.
inline auto packet_rd_value_compat(long long const &, std::string const &) { return packet_rd_value_scalar_compat<long long>(); }
// Reader of an unsigned long long, for any tag.
inline auto packet_rd_value_compat(unsigned long long const &, std::string const &) { return packet_rd_value_scalar_compat<unsigned long long>(); }
// Reader of a float, for any tag.
inline auto packet_rd_value_compat(float const &, std::string const &) { return packet_rd_value_scalar_compat<float>(); }
// Reader of a double, for any tag.
inline auto packet_rd_value_compat(double const &, std::string const &) { return packet_rd_value_scalar_compat<double>(); }
// Reader of a timeval, for any tag.
inline auto packet_rd_value_compat(timeval const &, std::string const &) { return packet_rd_value_scalar_compat<timeval>(); }
// Reader of a bool, for any tag.
inline auto packet_rd_value_compat(bool const &, std::string const &) { return packet_rd_value_scalar_compat<bool>(); }
// Reader of a string, for any tag.
inline auto packet_rd_value_compat(std::string const &, std::string const &) { return packet_rd_value_scalar_compat<std::string>(); }
// Reader of a complex double, for any tag.
inline auto packet_rd_value_compat(std::complex<double> const &, std::string const &)
{
  return packet_rd_value_scalar_compat<std::complex<double>>();
}
// Reader of a string vector for its own tag only; empty otherwise.
std::function<void(packet &, std::vector<std::string> &)> packet_rd_value_compat(std::vector<std::string> const &v,
                                                                                 std::string const &tag);
// Reader of a double vector for its own tag only; empty otherwise.
std::function<void(packet &, std::vector<double> &)> packet_rd_value_compat(std::vector<double> const &v,
                                                                            std::string const &tag);
// Reader of a string map for its own tag only; empty otherwise.
std::function<void(packet &, std::map<std::string, std::string> &)> packet_rd_value_compat(
    std::map<std::string, std::string> const &v, std::string const &tag);

}  // namespace packetio

template <typename T>
void packet::add(T const &v)
{
  packetio::packet_wr_value(*this, v);
}

template <typename T>
void packet::add_typetag(T const &v)
{
  add_len8_string(packetio::packet_get_typetag(v));
}

template <typename T>
void packet::add_checked(T const &v)
{
  add_typetag(v);
  add(v);
}

template <typename T>
void packet::get(T &v)
{
  packetio::packet_rd_value(*this, v);
}

template <typename T>
void packet::get_checked(T &v)
{
  std::string want = packetio::packet_get_typetag(v);
  std::string got = get_len8_string();
  if (got != want) throw packet_rd_type_err(want, got);
  get(v);
}

template <typename T>
void packet::get_compat(T &v)
{
  std::string got = get_len8_string();
  auto rd = packetio::packet_rd_value_compat(v, got);
  if (!rd) throw packet_rd_type_err(packetio::packet_get_typetag(v), got);
  rd(*this, v);
}

template <typename T>
auto packet::get_compat_func(T const &v, std::string const &tag)
{
  return packetio::packet_rd_value_compat(v, tag);
}

template <typename T>
T packet::fget()
{
  T v{};
  get(v);
  return v;
}

template <typename T>
T packet::fget_checked()
{
  T v{};
  get_checked(v);
  return v;
}

template <typename T>
T packet::fget_compat()
{
  T v{};
  get_compat(v);
  return v;
}
