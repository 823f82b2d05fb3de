// Link messages of arbitrary bytes read by every reader of LinkIn in an order the first byte picks:
// no crash, no read past the message, and no allocation for a count the message cannot hold.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <yaml-cpp/yaml.h>

#include "link/link_proto.h"
#include "remote/async_websocket.h"
#include "runtime/assoc.h"
#include "runtime/boxed_value.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 1) return 0;
  RxArchive ar(reinterpret_cast<char const *>(data + 1), size - 1);
  LinkIn in(ar);
  try {
    for (int i = 0; i < 32 && in.remaining() > 0; i++) {
      uint64_t before = in.remaining();
      switch ((data[0] + i) % 16) {
        case 0: in.i32(); break;
        case 1: in.f64(); break;
        case 2: in.string(1'000'000); break;
        case 3: in.stringList(100'000, 1'000'000); break;
        case 4: in.floatList(1'000'000); break;
        case 5: in.textMap(10'000, 4096); break;
        case 6: in.kbd(); break;
        case 7: { Blob b; in.blob(b); if (b.size > before) __builtin_trap(); break; }
        case 8: in.blobRef(); break;
        case 9: in.videoFrame(); break;
        case 10: in.audioFrame(); break;
        case 11: in.yaml(); break;
        case 12: in.options(); break;
        case 13: in.boxedValue(); break;
        case 14: in.cameraConfig(); break;
        default: in.blobRefList(1'000'000); break;
      }
      if (in.remaining() > before) __builtin_trap();
    }
  } catch (std::exception const &) {
    // cereal's short reads, the limits, and YAML's parse errors: the message is refused.
  }
  return 0;
}
