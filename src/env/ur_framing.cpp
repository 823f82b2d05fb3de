/*
 * Turns the byte streams of a robot controller into packets, lines and decoded values. The three
 * stream splitters share one pattern: they walk the buffer with pos, move pos past a unit before
 * handing it on, and erase the used front in one go, so a partial unit waits for more bytes. A
 * callback must therefore leave the buffer alone, or pos no longer fits it.
 */
#include "env/ur_framing.h"

#include <yaml-cpp/yaml.h>

#include "base/log.h"

namespace {

// The uint8_t casts matter where char is signed: byte 0xFF would otherwise widen to 0xFFFFFFFF and
// swamp the other bits. The caller must make sure that both bytes exist.
uint32_t be16(std::string const &b, size_t at)
{
  return uint32_t(uint8_t(b[at])) << 8 | uint8_t(b[at + 1]);
}

uint32_t be32(std::string const &b, size_t at)
{
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}

packet unitPacket(std::string const &b, size_t at, size_t n)
{
  return packet(reinterpret_cast<unsigned char const *>(b.data()) + at, long(n));
}

// With a comma as separator, "a,,b," gives a and b; an empty string gives no pieces.
std::vector<std::string> splitDropEmpty(std::string const &s, char sep)
{
  std::vector<std::string> ret;
  size_t start = 0;
  while (start <= s.size()) {
    size_t e = s.find(sep, start);
    if (e == std::string::npos) e = s.size();
    if (e > start) ret.push_back(s.substr(start, e - start));
    start = e + 1;
  }
  return ret;
}

} // namespace

bool forEachRtdePacket(std::string &buffer, std::function<void(uint8_t, packet &)> const &cb)
{
  size_t pos = 0;
  while (buffer.size() - pos >= 3) {
    uint32_t size = be16(buffer, pos);
    if (size < 3) {
      SyncLogger() << "forEachRtdePacket: packet size " << size << " below its header, probable sync loss";
      buffer.clear();
      return false;
    }
    // Size bytes 00 05 announce 5 bytes in all, so 2 of payload after the type; with only 4
    // buffered the packet waits.
    if (buffer.size() - pos < size) break;
    uint8_t type = uint8_t(buffer[pos + 2]);
    packet payload = unitPacket(buffer, pos + 3, size - 3);
    pos += size;
    try {
      cb(type, payload);
    } catch (...) {
      // The packet whose callback threw is removed too, so the next call starts after it instead
      // of repeating it.
      buffer.erase(0, pos);
      throw;
    }
  }
  buffer.erase(0, pos);
  return true;
}

bool forEachControlPacket(std::string &buffer, std::function<void(packet &)> const &cb)
{
  size_t pos = 0;
  while (buffer.size() - pos >= 4) {
    uint32_t size = be32(buffer, pos);
    if (size >= 10001 || size < 4) {
      SyncLogger() << "forEachControlPacket: silly packet size " << size << ", probable sync loss";
      buffer.clear();
      return false;
    }
    if (buffer.size() - pos < size) break;
    packet pkg = unitPacket(buffer, pos + 4, size - 4);
    pos += size;
    try {
      cb(pkg);
    } catch (std::exception const &ex) {
      // Unlike in forEachRtdePacket, the loop goes on: pos already stands at the next package, so
      // the framing is intact.
      SyncLogger() << "forEachControlPacket: caught exception in onPacket: " << ex.what() << " pkt=" << pkg.dump_hex();
    }
  }
  buffer.erase(0, pos);
  return true;
}

void forEachLine(std::string &buffer, std::function<void(std::string const &)> const &cb)
{
  size_t pos = 0;
  try {
    while (pos < buffer.size()) {
      size_t nl = buffer.find('\n', pos);
      if (nl == std::string::npos) break;
      size_t end = nl;
      // The test end > pos keeps an empty line from looking at the byte before it, which belongs
      // to the previous line.
      if (end > pos && buffer[end - 1] == '\r') end--;
      std::string line = buffer.substr(pos, end - pos);
      pos = nl + 1;
      cb(line);
    }
  } catch (...) {
    buffer.erase(0, pos);
    throw;
  }
  buffer.erase(0, pos);
}

std::vector<std::string> splitCommas(std::string const &s)
{
  return splitDropEmpty(s, ',');
}

std::vector<std::string> splitNewlines(std::string const &s)
{
  return splitDropEmpty(s, '\n');
}

std::string universalMessageSourceName(uint8_t source)
{
  switch (source) {
  case 7: return "controller";
  case 8: return "rtde";
  case 116: return "tool_a";
  case 126: return "tool_b";
  case 251: return "gui";
  case 252: return "simulated_robot";
  case 253: return "rtmachine";
  case 254: return "robot_interface";
  case 255: return "undefined";
  default: return "message source " + std::to_string(unsigned(source));
  }
}

std::string universalReportLevelName(uint32_t level)
{
  // The devel levels are the plain ones plus 128: 131 is 128 + 3, a violation.
  switch (level) {
  case 0: return "debug";
  case 1: return "info";
  case 2: return "warning";
  case 3: return "violation";
  case 4: return "fault";
  case 128: return "devel_debug";
  case 129: return "devel_info";
  case 130: return "devel_warning";
  case 131: return "devel_violation";
  case 132: return "devel_fault";
  default: return "report level " + std::to_string(level);
  }
}

// Calls itself for lists, whose elements each carry their own tag, so lists can nest.
YAML::Node parseVariableDump(packet &pkt)
{
  uint8_t tag = pkt.get_be_uint8();
  switch (tag) {
  case 0: return YAML::Node();
  case 3:
  case 4: return YAML::Node(pkt.get_lenbe16_string());
  case 5: {
    uint32_t n = pkt.get_be_uint16();
    YAML::Node seq(YAML::NodeType::Sequence);
    for (uint32_t i = 0; i < n; i++) seq.push_back(parseVariableDump(pkt));
    return seq;
  }
  case 10: {
    YAML::Node seq(YAML::NodeType::Sequence);
    // The six floats follow one another directly, without a count or tags.
    for (int i = 0; i < 6; i++) seq.push_back(pkt.get_be_float());
    return seq;
  }
  case 12: return YAML::Node(pkt.get_be_uint8() != 0);
  case 13:
  case 15: return YAML::Node(pkt.get_be_float());
  // The cast restores the sign: 0xFFFFFFFF becomes -1.
  case 14: return YAML::Node(int32_t(pkt.get_be_uint32()));
  default: return YAML::Node("Unknown type tag " + std::to_string(unsigned(tag)));
  }
}
