// Datagrams of arbitrary bytes from the six controllers of the pneumatic rig, decoded by the rig's
// device API into its record (pressures, servo states, feet, IMU, harness): no crash, no write
// outside the record; a record cut short drops the rest of its datagram.
// Input: a byte picking the controller, then the datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/packet.h"
#include "env/kel4_api.h"
#include "env/kvr_engine.h"
#include "probe_api.h"
#include "support.h"

namespace {

FuzzProbeSheet *probe = nullptr;
// Made once and never destroyed: its engines' sockets belong to the event loop, which goes first at exit.
std::shared_ptr<Kel4Api> *rig = nullptr;
KvrNetworkEngine *engines[6] = {};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  probe = new FuzzProbeSheet;
  // Local ports the system picks; the controllers' address is never sent to here.
  kvrLocalPortCounter = 0;
  auto opts = fuzzTextOptions({{"l_leg_host", "127.0.0.1"}, {"r_leg_host", "127.0.0.1"}, {"l_foot_host", "127.0.0.1"},
                               {"r_foot_host", "127.0.0.1"}, {"gyro_host", "127.0.0.1"}, {"harness_host", "127.0.0.1"}});
  rig = new std::shared_ptr<Kel4Api>(
      std::make_shared<Kel4Api>(probe->compiled.get(), ApiSpec{"kel4", "rig", opts, BoxedRef::none}));
  Kel4Api &r = **rig;
  if (!r.startLive()) abort();
  KvrNetworkEngine *all[6] = {r.lLegEngine.get(),  r.rLegEngine.get(), r.lFootEngine.get(),
                              r.rFootEngine.get(), r.gyroEngine.get(), r.harnessEngine.get()};
  for (int i = 0; i < 6; i++) {
    if (!all[i]) abort();
    engines[i] = all[i];
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 1) return 0;
  packet pkt(data + 1, long(size - 1));
  engines[data[0] % 6]->rxPkt(pkt);
  dropWindowLines();
  return 0;
}
