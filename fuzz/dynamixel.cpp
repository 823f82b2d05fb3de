// Bytes of arbitrary content arriving from a Dynamixel bus, read by the protocol layer the arms'
// device API runs: status packets found after any noise, checked by length and CRC and unstuffed,
// one at a time and as a bulk read of four servos. No crash, no read past what arrived, and
// stuffing undone exactly.
// Input: a byte whose low bit picks the read (0: status packets, 1: a bulk read), then the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "env/dxl_protocol.h"

using namespace dynamixel;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 1) return 0;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return 0;
  // The bytes fit the pipe; its end of file is the bus falling silent.
  if (size > 1 && write(p[1], data + 1, size - 1) != ssize_t(size - 1)) abort();
  close(p[1]);
  PortHandler port("fuzz");
  port.fd = p[0];
  port.timeoutMs = 0;
  PacketHandler *ph = PacketHandler::getPacketHandler(2.0f);
  if (data[0] % 2 == 0) {
    for (int i = 0; i < 64; i++) {
      StatusPacket st;
      int r = ph->rxPacket(&port, st);
      if (r != commSuccess) break;
      if (st.params.size() > 1024) __builtin_trap();
      (void)ph->getRxPacketError(st.error);
    }
  } else {
    GroupBulkRead bulk(&port, ph);
    for (uint8_t id = 1; id <= 4; id++) bulk.addParam(id, uint16_t(100 + id), uint16_t(id * 2));
    int r = bulk.rxPacket();
    (void)ph->getTxRxResult(r);
    for (uint8_t id = 1; id <= 4; id++) (void)bulk.getData(id, uint16_t(100 + id), 2);
  }
  // Stuffing is undone exactly, whatever the bytes.
  std::vector<uint8_t> raw(data + 1, data + size);
  if (unstuff(stuff(raw)) != raw) __builtin_trap();
  port.fd = -1;
  close(p[0]);
  return 0;
}
