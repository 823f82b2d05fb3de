// Raw Ethernet frames of arbitrary bytes from the master board of the Solo-12 quadruped, taken by its
// device API in each state of its link (acknowledgement and sensor frames of a session), then the
// newest sensor frame decoded into the record: no crash, no read past a frame.
// Input: a byte picking the link state, two bytes of the session id, then frames, each a 16-bit
// little-endian length and its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/clock.h"
#include "env/solo12_api.h"
#include "probe_api.h"
#include "support.h"

namespace {

FuzzProbeSheet *probe = nullptr;
// Made once and never destroyed (its socket belongs to the event loop, which goes first at exit).
Solo12Api *solo = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  probe = new FuzzProbeSheet;
  solo = new Solo12Api(probe->compiled.get(), ApiSpec{"solo12", "solo", nullptr, BoxedRef::none});
  // As its start does, short of the raw socket: the record and the scales.
  if (!solo->SheetApi::startLive()) abort();
  solo->setupScales();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 3) return 0;
  solo->linkState = int32_t(data[0] % 4);
  solo->sessionId = uint16_t(data[1] | data[2] << 8);
  size_t at = 3;
  while (at + 2 <= size) {
    size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    if (n > size - at) n = size - at;
    solo->rxRawFrame(data + at, n, false);
    at += n;
  }
  solo->lastSensorTime = realtime();
  LiveRobotState state;
  state.state = LiveRobotState::running;
  solo->rxSensors(state);
  dropWindowLines();
  return 0;
}
