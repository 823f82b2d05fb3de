// Typed packet reads and the UTF-8 decoder over arbitrary bytes: no crash, no over-read.
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/packet.h"
#include "base/packet_typed.h"
#include "base/text.h"

// Runs the whole input through the UTF-8 decoder, then treats the bytes after the first as one
// packet that eight kinds of read consume in turn, until it is empty, a read throws or 64 reads
// are done.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  vbParseUtf8(std::string_view(reinterpret_cast<char const *>(data), size));
  // Empty input still reaches the decoder above, but has no selector byte to read below.
  if (size < 1) return 0;
  packet p(data + 1, long(size - 1));
  try {
    for (int i = 0; i < 64 && p.remaining() > 0; i++) {
      // A first byte of 6 starts with a sub-packet, then a length-prefixed string, then wraps to
      // the double.
      switch ((data[0] + i) % 8) {
        case 0: { double v; p.get_checked(v); break; }
        case 1: { std::string v; p.get_checked(v); break; }
        case 2: { std::vector<double> v; p.get_checked(v); break; }
        case 3: { std::vector<std::string> v; p.get_checked(v); break; }
        case 4: { std::map<std::string, std::string> v; p.get_checked(v); break; }
        case 5: { std::string v; p.get_compat(v); break; }
        case 6: { packet sub = p.get_pkt(); (void)sub.as_string(); break; }
        default: { (void)p.get_lenbe32_string(); break; }
      }
    }
  } catch (packet_rd_overrun_err const &) {
  } catch (packet_rd_type_err const &) {
  } catch (std::runtime_error const &) {
  }
  return 0;
}
