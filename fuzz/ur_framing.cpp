// Byte streams of arbitrary bytes from a Universal Robots controller, framed and decoded as the arm's
// device API does: RTDE packets into the monitor (its handshake answers, recipes and the output
// data the API stores), primary-interface packages into the control client (robot state, messages,
// global variables), and the line splitters. No crash; a stream that cannot be framed is dropped.
// Input: a byte whose low two bits pick the stream and whose upper bits the client's state, then
// the stream.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <yaml-cpp/yaml.h>

#include "base/packet.h"
#include "env/univarm_api.h"
#include "env/ur_control.h"
#include "env/ur_framing.h"
#include "env/ur_monitor.h"
#include "probe_api.h"
#include "support.h"

namespace {

FuzzProbeSheet *probe = nullptr;
UnivarmApi *arm = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  probe = new FuzzProbeSheet;
  arm = new UnivarmApi(probe->compiled.get(), ApiSpec{"univarm", "arm", nullptr, BoxedRef::none});
  // The record only: no connection is made.
  if (!arm->SheetApi::startLive()) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 1) return 0;
  std::string stream(reinterpret_cast<char const *>(data + 1), size - 1);
  int32_t state = data[0] >> 2;
  try {
    switch (data[0] & 3) {
      case 0: {
        auto mon = std::make_shared<UniversalRobotMonitor>("127.0.0.1", "30004");
        mon->verbosity = 0;
        mon->state = state % (UniversalRobotMonitor::failed + 1);
        mon->onData = [](uint8_t, packet &pkt, double) {
          arm->rxArmObs(pkt, arm->liveRecord);
          pkt.check_at_end();
        };
        for (char const *o : {"VECTOR6D", "VECTOR6INT32", "INT32"}) mon->addOutput(o, std::string("out_") + o);
        mon->addInput("DOUBLE", "input_double_register_0");
        // As the monitor's reads do: a packet that fails to decode is logged and the next one follows.
        forEachRtdePacket(stream, [&](uint8_t type, packet &pkt) {
          try {
            mon->rxPkt(type, pkt, 1.0);
          } catch (std::exception const &) {
          }
        });
        break;
      }
      case 1: {
        auto ctl = std::make_shared<UniversalRobotControl>("127.0.0.1", "30001");
        ctl->verbosity = 0;
        ctl->state = state % (UniversalRobotControl::failed + 1);
        ctl->onModeData = [](packet &pkt, double) { arm->rxModeData(pkt, arm->liveRecord); };
        ctl->onGlobalVars = [](YAML::Node const &, double) {};
        ctl->varNames = {"a", "b"};
        forEachControlPacket(stream, [&](packet &pkt) { ctl->rxPkt(pkt, 1.0); });
        break;
      }
      case 2:
        forEachLine(stream, [](std::string const &line) {
          (void)splitCommas(line);
          (void)splitNewlines(line);
        });
        break;
      default: {
        packet pkt(data + 1, long(size - 1));
        for (int i = 0; i < 64 && pkt.remaining() > 0; i++) (void)parseVariableDump(pkt);
        break;
      }
    }
  } catch (packet_rd_overrun_err const &) {
  } catch (packet_rd_type_err const &) {
  } catch (std::runtime_error const &) {
  }
  dropWindowLines();
  return 0;
}
