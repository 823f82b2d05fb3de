/*
 * Encodes strings, times, complex numbers, vectors and maps into a packet and decodes them again.
 * Each writer and its reader share one byte layout, so changing one means changing the other.
 * String writers go through wrString and string readers through rdStringLen, while vector and map
 * readers start at rdCount; these helpers test sizes before data is copied or memory is sized. The
 * functions at the end match a stored tag against the container's own and return a reader or
 * nothing.
 */
#include "base/packet_typed.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace packetio {

namespace {

[[noreturn]] void unreasonable(uint64_t n)
{
  throw std::runtime_error("Unreasonable size " + std::to_string(n));
}

void wrString(packet &p, char const *s, size_t len)
{
  if (len > max_size) unreasonable(len);
  // 255 itself needs the long form because a first byte of 0xFF marks it: 254 is stored as FE, 255
  // as FF FF 00 00 00.
  if (len < 255) {
    p.add_le_uint8(uint32_t(len));
  } else {
    p.add_le_uint8(0xFF);
    p.add_le_uint32(uint32_t(len));
  }
  p.add_bytes(s, long(len));
}

// Reads a string length: one byte, or 0xFF and 32 bits.
uint64_t rdStringLen(packet &p)
{
  uint64_t len = p.get_le_uint8();
  if (len == 0xFF) len = p.get_le_uint32();
  if (len > max_size) unreasonable(len);
  // Callers copy len bytes straight from rd_ptr(), so this test must come first. The argument is
  // the number of missing bytes: rd_pos 5, wr_pos 15 and len 12 give 2.
  if (p.remaining() < int64_t(len)) packet::throw_rd_overrun(p.rd_pos + int64_t(len) - p.wr_pos);
  return len;
}

// Reads a vector count and checks that `minBytes` per element are there before anything is sized.
uint64_t rdCount(packet &p, uint64_t minBytes, bool limited)
{
  uint64_t n = p.get_le_uint32();
  if (limited && n > max_size) unreasonable(n);
  // Can't overflow: n comes from 32 bits and minBytes is at most 8.
  int64_t need = int64_t(n * minBytes);
  if (p.remaining() < need) packet::throw_rd_overrun(p.rd_pos + need - p.wr_pos);
  return n;
}

}  // namespace

std::string packet_get_typetag(std::vector<std::string> const &)
{
  // Readers compare tags as exact text, so the spacing matters too.
  return "vector:1< " + packet_get_typetag(std::string()) + " >";
}

std::string packet_get_typetag(std::vector<double> const &)
{
  return "vector:1< " + packet_get_typetag(double()) + " >";
}

std::string packet_get_typetag(std::map<std::string, std::string> const &)
{
  return "map:1< " + packet_get_typetag(std::string()) + ", " + packet_get_typetag(std::string()) + " >";
}

void packet_wr_value(packet &p, timeval const &v)
{
  // Widening through int64_t keeps the sign of times before the epoch.
  p.add_le_uint64(uint64_t(int64_t(v.tv_sec)));
  p.add_le_uint32(uint32_t(int32_t(v.tv_usec)));
  p.add_le_uint32(0);
}

void packet_wr_value(packet &p, std::string const &v)
{
  wrString(p, v.data(), v.size());
}

void packet_wr_value(packet &p, std::complex<double> const &v)
{
  p.add_le_double(v.real());
  p.add_le_double(v.imag());
}

void packet_wr_value(packet &p, std::vector<std::string> const &v)
{
  if (v.size() > max_size) unreasonable(v.size());
  // All sizes are tested before the count is written, so an oversized string throws with the
  // packet still unchanged.
  for (auto const &s : v)
    if (s.size() > max_size) unreasonable(s.size());
  p.add_le_uint32(uint32_t(v.size()));
  for (auto const &s : v) wrString(p, s.data(), s.size());
}

void packet_wr_value(packet &p, std::vector<double> const &v)
{
  if (v.size() > max_size) unreasonable(v.size());
  p.add_le_uint32(uint32_t(v.size()));
  for (double x : v) p.add_le_double(x);
}

void packet_wr_value(packet &p, std::map<std::string, std::string> const &v)
{
  for (auto const &[k, val] : v)
    if (k.size() > max_size || val.size() > max_size) unreasonable(std::max(k.size(), val.size()));
  p.add_le_uint32(uint32_t(v.size()));
  for (auto const &[k, val] : v) {
    wrString(p, k.data(), k.size());
    wrString(p, val.data(), val.size());
  }
}

void packet_wr_value(packet &p, std::vector<unsigned char> const &v)
{
  if (v.size() > max_size) unreasonable(v.size());
  p.add_le_uint32(uint32_t(v.size()));
  p.add_bytes(v.data(), long(v.size()));
}

void packet_wr_value(packet &p, char const *v)
{
  if (!v) {
    p.add_le_uint8(0);
    return;
  }
  wrString(p, v, strlen(v));
}

void packet_rd_value(packet &p, timeval &v)
{
  // Testing all 16 bytes first means a truncated value throws before rd_pos moves.
  if (p.remaining() < 16) packet::throw_rd_overrun(p.rd_pos + 16 - p.wr_pos);
  int64_t sec = p.get_le_int64();
  int32_t usec = p.get_le_int32();
  p.get_skip(4);
  v.tv_sec = time_t(sec);
  v.tv_usec = suseconds_t(usec);
}

void packet_rd_value(packet &p, std::string &v)
{
  uint64_t len = rdStringLen(p);
  v.assign(reinterpret_cast<char const *>(p.rd_ptr()), size_t(len));
  p.rd_pos += int64_t(len);
}

void packet_rd_value(packet &p, std::complex<double> &v)
{
  // Separate statements fix the read order, which constructor arguments would leave unspecified.
  double re = p.get_le_double();
  double im = p.get_le_double();
  v = std::complex<double>(re, im);
}

void packet_rd_value(packet &p, std::vector<std::string> &v)
{
  // An empty string still takes one length byte, so a count of 1000 with 10 bytes left is rejected
  // before the resize.
  uint64_t n = rdCount(p, 1, true);
  v.resize(size_t(n));
  for (auto &s : v) packet_rd_value(p, s);
}

void packet_rd_value(packet &p, std::vector<double> &v)
{
  uint64_t n = rdCount(p, 8, true);
  v.resize(size_t(n));
  for (double &x : v) x = p.get_le_double();
}

void packet_rd_value(packet &p, std::map<std::string, std::string> &v)
{
  uint64_t n = rdCount(p, 2, false);
  for (uint64_t i = 0; i < n; i++) {
    std::string k, val;
    packet_rd_value(p, k);
    packet_rd_value(p, val);
    // A repeated key keeps its last value.
    v[std::move(k)] = std::move(val);
  }
}

void packet_rd_value(packet &p, std::vector<unsigned char> &v)
{
  uint64_t n = rdCount(p, 1, true);
  v.resize(size_t(n));
  p.get_bytes(v.data(), long(n));
}

void packet_rd_value(packet &p, char *&v)
{
  uint64_t len = rdStringLen(p);
  // The extra byte holds the terminator, so length 0 still gets a buffer. Embedded zero bytes are
  // copied as they are.
  auto *buf = static_cast<char *>(malloc(size_t(len) + 1));
  if (!buf) throw std::bad_alloc();
  memcpy(buf, p.rd_ptr(), size_t(len));
  buf[len] = 0;
  p.rd_pos += int64_t(len);
  v = buf;
}

std::function<void(packet &, std::vector<std::string> &)> packet_rd_value_compat(std::vector<std::string> const &v,
                                                                                 std::string const &tag)
{
  // v only selects the overload and tag; get_compat turns the empty result into a type error.
  if (tag != packet_get_typetag(v)) return {};
  return [](packet &p, std::vector<std::string> &x) { packet_rd_value(p, x); };
}

std::function<void(packet &, std::vector<double> &)> packet_rd_value_compat(std::vector<double> const &v,
                                                                            std::string const &tag)
{
  if (tag != packet_get_typetag(v)) return {};
  return [](packet &p, std::vector<double> &x) { packet_rd_value(p, x); };
}

std::function<void(packet &, std::map<std::string, std::string> &)> packet_rd_value_compat(
    std::map<std::string, std::string> const &v, std::string const &tag)
{
  if (tag != packet_get_typetag(v)) return {};
  // Captures nothing, so the reader may outlive v and tag.
  return [](packet &p, std::map<std::string, std::string> &x) { packet_rd_value(p, x); };
}

}  // namespace packetio
