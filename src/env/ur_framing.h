#pragma once
// Stream splitters, text splitters, name tables and the variable decoder shared by the clients of a
// Universal Robots controller.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/packet.h"

namespace YAML {
class Node;
}

// Cuts complete RTDE packets (u16 big-endian size with its 3-byte header, u8 type) from the front of
// buffer and hands each type and payload on; a trailing partial packet stays. A size below 3 cannot be
// framed: the buffer is emptied and false returned, so the caller drops the connection.
bool forEachRtdePacket(std::string &buffer, std::function<void(uint8_t, packet &)> const &cb);
// Cuts complete primary-interface packages (u32 big-endian size with its 4 bytes) and hands on what
// follows the size. A callback's exception is logged with the package and the next one follows. A size
// below 4 or of 10001 and more loses the framing: logged, buffer emptied, false returned.
bool forEachControlPacket(std::string &buffer, std::function<void(packet &)> const &cb);
// Cuts lines ending in a line feed, without it and without one carriage return before it.
void forEachLine(std::string &buffer, std::function<void(std::string const &)> const &cb);

// Pieces between commas, empty pieces dropped.
std::vector<std::string> splitCommas(std::string const &s);
// Pieces between line feeds, empty pieces dropped.
std::vector<std::string> splitNewlines(std::string const &s);

// Name of a primary-interface message source byte ("controller", ..., "message source <n>").
std::string universalMessageSourceName(uint8_t source);
// Name of a report level ("debug", ..., "report level <n>").
std::string universalReportLevelName(uint32_t level);

// One typed value of a global-variable message; the packet moves past it.
YAML::Node parseVariableDump(packet &pkt);
