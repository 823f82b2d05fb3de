/*
 * The thread in run() gathers bytes from the master end, cuts them into packets by their length
 * field and keeps a copy of each in got. Packets with a matching CRC then read or change regs, and
 * status() frames the answers, spoiling them as misbehave asks. Once the thread runs, mutex guards
 * got and regsMutex guards regs. A test hands path to the driver as its serial device.
 */
#pragma once
// Dynamixel servos behind the master end of a pseudo-terminal pair, answering protocol 2.0
// instructions from per-servo register tables, with misbehaviours on request.
#include <array>
#include <atomic>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "env/dxl_protocol.h"

namespace dxlfake {

using namespace dynamixel;
using Bytes = std::vector<uint8_t>;

// CRC-16/0x8005 by a 256-entry table, kept apart from the code under test.
inline uint16_t tableCrc(Bytes const &d, size_t n)
{
  static uint16_t table[256];
  static bool made = false;
  if (!made) {
    for (int i = 0; i < 256; i++) {
      uint16_t c = uint16_t(i << 8);
      // Shifts the byte out at the top, applying the polynomial whenever a 1 falls out. For i = 1,
      // seven shifts turn 0x0100 into 0x8000 and the eighth gives 0x8005.
      for (int b = 0; b < 8; b++) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x8005) : uint16_t(c << 1);
      table[i] = c;
    }
    made = true;
  }
  uint16_t crc = 0;
  for (size_t i = 0; i < n; i++) crc = uint16_t((crc << 8) ^ table[((crc >> 8) ^ d[i]) & 0xff]);
  return crc;
}

inline Bytes withCrc(Bytes p)
{
  uint16_t c = tableCrc(p, p.size());
  p.push_back(uint8_t(c));
  p.push_back(uint8_t(c >> 8));
  return p;
}

// Servos behind the master end of a pseudo-terminal pair; each answers from its register table.
struct FakeServos {
  // The fake keeps the slave end open itself, so the master does not see a hangup when the driver
  // closes its own descriptor. Both stay -1 if openpty fails, and path stays empty.
  int master = -1, slave = -1;
  std::string path;
  std::thread th;
  std::atomic<bool> stop{false};
  std::map<uint8_t, std::array<uint8_t, 256>> regs;
  std::atomic<int> misbehave{0}; // 0 none, 1 bad CRC, 2 silence, 3 error bit, 4 garbage before status
  std::vector<Bytes> got;
  std::mutex mutex;
  std::mutex regsMutex;

  explicit FakeServos(std::vector<uint8_t> ids = {1, 2})
  {
    char name[128];
    termios tio{};
    cfmakeraw(&tio);
    if (openpty(&master, &slave, name, &tio, nullptr) != 0) return;
    path = name;
    for (uint8_t id : ids) {
      regs[id].fill(0);
      regs[id][0] = 0x2c; // model
      regs[id][1] = 0x04;
    }
    th = std::thread([this] { run(); });
  }
  ~FakeServos()
  {
    // The order matters: run() still uses master until it is joined, and its 20 ms poll bounds how
    // long it takes to notice stop.
    stop = true;
    if (th.joinable()) th.join();
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  // Register a of servo id, read under the lock.
  uint32_t reg(uint8_t id, size_t a, int n = 1)
  {
    std::lock_guard<std::mutex> lock(regsMutex);
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v |= uint32_t(regs[id][a + size_t(i)]) << (8 * i);
    return v;
  }
  void status(uint8_t id, uint8_t err, Bytes const &params)
  {
    Bytes body{0x55, err};
    body.insert(body.end(), params.begin(), params.end());
    // Stuffing comes before the length is taken, because the length counts the stuffed bytes plus
    // two for the CRC. A ping answer has 5 body bytes, so its length is 7 when nothing needs
    // stuffing.
    body = stuff(body);
    size_t len = body.size() + 2;
    Bytes p{0xFF, 0xFF, 0xFD, 0x00, id, uint8_t(len), uint8_t(len >> 8)};
    p.insert(p.end(), body.begin(), body.end());
    p = withCrc(p);
    int m = misbehave;
    if (m == 1) p.back() ^= 1;
    if (m == 2) return;
    // Byte 8 is the error byte, after seven header bytes and 0x55. The CRC is made again after the
    // change, so the reader meets a valid packet that reports an error.
    if (m == 3) p = withCrc(Bytes(p.begin(), p.end() - 2)), p[8] = 0x80, p = withCrc(Bytes(p.begin(), p.end() - 2));
    if (m == 4) p.insert(p.begin(), {0x00, 0xFF, 0x13});
    (void)!write(master, p.data(), p.size());
  }
  void run()
  {
    Bytes buf;
    while (!stop) {
      pollfd pf{master, POLLIN, 0};
      if (poll(&pf, 1, 20) <= 0) continue;
      uint8_t tmp[512];
      ssize_t k = read(master, tmp, sizeof tmp);
      if (k <= 0) continue;
      buf.insert(buf.end(), tmp, tmp + k);
      // Ten bytes is the shortest packet: seven of header, one instruction and two of CRC. No
      // search for a header is made, so the buffer must start on a packet boundary.
      while (buf.size() >= 10) {
        size_t len = buf[5] | buf[6] << 8;
        if (buf.size() < 7 + len) break;
        Bytes pkt(buf.begin(), buf.begin() + long(7 + len));
        buf.erase(buf.begin(), buf.begin() + long(7 + len));
        {
          // Recording comes before the CRC check and the register update, so a test that sees a
          // new register value will also find its packet in got.
          std::lock_guard<std::mutex> lock(mutex);
          got.push_back(pkt);
        }
        if (tableCrc(pkt, pkt.size() - 2) != uint16_t(pkt[pkt.size() - 2] | pkt[pkt.size() - 1] << 8)) continue;
        Bytes body = unstuff(Bytes(pkt.begin() + 7, pkt.end() - 2));
        std::lock_guard<std::mutex> regsLock(regsMutex);
        uint8_t id = pkt[4], inst = body[0];
        auto addr = [&](size_t at) { return size_t(body[at] | body[at + 1] << 8); };
        if (inst == instPing && regs.count(id)) status(id, 0, {regs[id][0], regs[id][1], 0x2d});
        if (inst == instRead && regs.count(id)) {
          size_t a = addr(1), n = addr(3);
          status(id, 0, Bytes(regs[id].begin() + long(a), regs[id].begin() + long(a + n)));
        }
        if (inst == instWrite && regs.count(id)) {
          size_t a = addr(1);
          for (size_t i = 3; i < body.size(); i++) regs[id][a + i - 3] = body[i];
          status(id, 0, {});
        }
        // Each known servo sends its own status, in the order of the request; unknown ids stay
        // silent.
        if (inst == instBulkRead) {
          for (size_t at = 1; at + 5 <= body.size(); at += 5) {
            uint8_t sid = body[at];
            size_t a = addr(at + 1), n = addr(at + 3);
            if (!regs.count(sid)) continue;
            status(sid, 0, Bytes(regs[sid].begin() + long(a), regs[sid].begin() + long(a + n)));
          }
        }
        // Bulk writes get no status. Entries vary in size, so the step is 5 plus the entry's own
        // data length.
        if (inst == instBulkWrite) {
          for (size_t at = 1; at + 5 <= body.size();) {
            uint8_t sid = body[at];
            size_t a = addr(at + 1), n = addr(at + 3);
            for (size_t i = 0; i < n; i++) regs[sid][a + i] = body[at + 5 + i];
            at += 5 + n;
          }
        }
      }
    }
  }
};

} // namespace dxlfake
