#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "env/dxl_protocol.h"

using namespace dynamixel;

namespace {

using Bytes = std::vector<uint8_t>;

// CRC-16/0x8005 by a 256-entry table, kept apart from the code under test.
uint16_t tableCrc(Bytes const &d, size_t n)
{
  static uint16_t table[256];
  static bool made = false;
  if (!made) {
    for (int i = 0; i < 256; i++) {
      uint16_t c = uint16_t(i << 8);
      for (int b = 0; b < 8; b++) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x8005) : uint16_t(c << 1);
      table[i] = c;
    }
    made = true;
  }
  uint16_t crc = 0;
  for (size_t i = 0; i < n; i++) crc = uint16_t((crc << 8) ^ table[((crc >> 8) ^ d[i]) & 0xff]);
  return crc;
}

Bytes withCrc(Bytes p)
{
  uint16_t c = tableCrc(p, p.size());
  p.push_back(uint8_t(c));
  p.push_back(uint8_t(c >> 8));
  return p;
}

TEST(DxlProtocol, PacketBytes)
{
  EXPECT_EQ(makePacket(1, instPing, {}), (Bytes{0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x03, 0x00, 0x01, 0x19, 0x4E}));
  EXPECT_EQ(makePacket(1, instRead, {0x84, 0x00, 0x04, 0x00}),
            (Bytes{0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00, 0x02, 0x84, 0x00, 0x04, 0x00, 0x1D, 0x15}));
  EXPECT_EQ(stuff({0x03, 0xFF, 0xFF, 0xFD, 0x01}), (Bytes{0x03, 0xFF, 0xFF, 0xFD, 0xFD, 0x01}));
  EXPECT_EQ(unstuff({0x03, 0xFF, 0xFF, 0xFD, 0xFD, 0x01}), (Bytes{0x03, 0xFF, 0xFF, 0xFD, 0x01}));
  // The length counts the stuffed bytes; the CRC covers them.
  Bytes p = makePacket(2, instWrite, {0xFF, 0xFF, 0xFD});
  EXPECT_EQ(p[5], 3 + 1 + 2 + 1);
  EXPECT_EQ(p, withCrc(Bytes{0xFF, 0xFF, 0xFD, 0x00, 0x02, 0x07, 0x00, 0x03, 0xFF, 0xFF, 0xFD, 0xFD}));
}

// Servos behind the master end of a pseudo-terminal pair; each answers from its register table.
struct FakeServos {
  int master = -1, slave = -1;
  std::string path;
  std::thread th;
  std::atomic<bool> stop{false};
  std::map<uint8_t, std::array<uint8_t, 256>> regs;
  std::atomic<int> misbehave{0}; // 0 none, 1 bad CRC, 2 silence, 3 error bit, 4 garbage before status
  std::vector<Bytes> got;
  std::mutex mutex;

  FakeServos()
  {
    char name[128];
    termios tio{};
    cfmakeraw(&tio);
    if (openpty(&master, &slave, name, &tio, nullptr) != 0) return;
    path = name;
    for (uint8_t id : {1, 2}) {
      regs[id].fill(0);
      regs[id][0] = 0x2c; // model
      regs[id][1] = 0x04;
    }
    th = std::thread([this] { run(); });
  }
  ~FakeServos()
  {
    stop = true;
    if (th.joinable()) th.join();
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  void status(uint8_t id, uint8_t err, Bytes const &params)
  {
    Bytes body{0x55, err};
    body.insert(body.end(), params.begin(), params.end());
    body = stuff(body);
    size_t len = body.size() + 2;
    Bytes p{0xFF, 0xFF, 0xFD, 0x00, id, uint8_t(len), uint8_t(len >> 8)};
    p.insert(p.end(), body.begin(), body.end());
    p = withCrc(p);
    int m = misbehave;
    if (m == 1) p.back() ^= 1;
    if (m == 2) return;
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
      while (buf.size() >= 10) {
        size_t len = buf[5] | buf[6] << 8;
        if (buf.size() < 7 + len) break;
        Bytes pkt(buf.begin(), buf.begin() + long(7 + len));
        buf.erase(buf.begin(), buf.begin() + long(7 + len));
        {
          std::lock_guard<std::mutex> lock(mutex);
          got.push_back(pkt);
        }
        if (tableCrc(pkt, pkt.size() - 2) != uint16_t(pkt[pkt.size() - 2] | pkt[pkt.size() - 1] << 8)) continue;
        Bytes body = unstuff(Bytes(pkt.begin() + 7, pkt.end() - 2));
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
        if (inst == instBulkRead) {
          for (size_t at = 1; at + 5 <= body.size(); at += 5) {
            uint8_t sid = body[at];
            size_t a = addr(at + 1), n = addr(at + 3);
            if (!regs.count(sid)) continue;
            status(sid, 0, Bytes(regs[sid].begin() + long(a), regs[sid].begin() + long(a + n)));
          }
        }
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

TEST(DxlProtocol, RegisterAccessAgainstFakeServos)
{
  FakeServos fake;
  ASSERT_FALSE(fake.path.empty()) << "no pseudo-terminal";
  PortHandler *port = PortHandler::getPortHandler(fake.path.c_str());
  ASSERT_TRUE(port->setBaudRate(1000000));
  PacketHandler *ph = PacketHandler::getPacketHandler(2.0f);
  uint8_t err = 0xaa;
  uint16_t model = 0;
  EXPECT_EQ(ph->ping(port, 1, &model, &err), commSuccess);
  EXPECT_EQ(model, 0x042c);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(ph->write4ByteTxRx(port, 2, 132, 0xFDFFFF10u, &err), commSuccess); // stuffed on the wire
  uint32_t pos = 0;
  EXPECT_EQ(ph->read4ByteTxRx(port, 2, 132, &pos, &err), commSuccess);
  EXPECT_EQ(pos, 0xFDFFFF10u);
  EXPECT_EQ(ph->write1ByteTxRx(port, 1, 64, 1, &err), commSuccess);
  uint8_t torque = 0;
  EXPECT_EQ(ph->read1ByteTxRx(port, 1, 64, &torque, &err), commSuccess);
  EXPECT_EQ(torque, 1);
  EXPECT_EQ(ph->read1ByteTxRx(port, 9, 64, &torque, &err), commRxTimeout); // no such servo

  struct {
    int mode;
    int result;
    uint8_t error;
  } faults[] = {{1, commRxCorrupt, 0}, {2, commRxTimeout, 0}, {3, commSuccess, 0x80}, {4, commSuccess, 0}};
  for (auto const &f : faults) {
    fake.misbehave = f.mode;
    uint16_t v = 0;
    err = 0;
    EXPECT_EQ(ph->read2ByteTxRx(port, 1, 0, &v, &err), f.result) << f.mode;
    EXPECT_EQ(err, f.error) << f.mode;
    if (f.result == commSuccess) EXPECT_EQ(v, 0x042c) << f.mode;
    fake.misbehave = 0;
    usleep(60000); // let stray bytes of the fault drain
    tcflush(port->fd, TCIFLUSH);
  }
  delete port;
}

TEST(DxlProtocol, BulkReadAndWrite)
{
  FakeServos fake;
  ASSERT_FALSE(fake.path.empty()) << "no pseudo-terminal";
  fake.regs[1][124] = 0xfe;
  fake.regs[1][125] = 0xff; // pwm -2
  fake.regs[2][132] = 0x00;
  fake.regs[2][133] = 0x08; // position 2048
  PortHandler port(fake.path);
  ASSERT_TRUE(port.setBaudRate(1000000));
  PacketHandler *ph = PacketHandler::getPacketHandler(2.0f);
  GroupBulkRead rd(&port, ph);
  EXPECT_TRUE(rd.addParam(1, 124, 12));
  EXPECT_TRUE(rd.addParam(2, 124, 12));
  EXPECT_FALSE(rd.addParam(2, 124, 12));
  EXPECT_FALSE(rd.isAvailable(1, 124, 12));
  EXPECT_EQ(rd.txPacket(), commSuccess);
  EXPECT_EQ(rd.rxPacket(), commSuccess);
  EXPECT_TRUE(rd.isAvailable(1, 124, 12));
  EXPECT_FALSE(rd.isAvailable(1, 132, 8));
  EXPECT_EQ(int16_t(rd.getData(1, 124, 2)), -2);
  EXPECT_EQ(int32_t(rd.getData(2, 132, 4)), 2048);

  GroupBulkWrite wr(&port, ph);
  uint8_t goal[4] = {0xff, 0x0f, 0, 0};
  EXPECT_TRUE(wr.addParam(1, 116, 4, goal));
  EXPECT_FALSE(wr.addParam(1, 116, 4, goal));
  EXPECT_EQ(wr.txPacket(), commSuccess);
  Bytes expect = makePacket(0xFE, instBulkWrite, {1, 116, 0, 4, 0, 0xff, 0x0f, 0, 0});
  bool seen = false;
  for (int i = 0; i < 100 && !seen; i++) {
    usleep(10000);
    std::lock_guard<std::mutex> lock(fake.mutex);
    for (auto const &g : fake.got) seen = seen || g == expect;
  }
  EXPECT_TRUE(seen);
  uint16_t v = 0;
  uint8_t err = 0;
  EXPECT_EQ(ph->read2ByteTxRx(&port, 1, 116, &v, &err), commSuccess);
  EXPECT_EQ(v, 4095);

  // A servo that stays silent in a bulk read fails the read and leaves its data unavailable.
  GroupBulkRead missing(&port, ph);
  missing.addParam(1, 124, 12);
  missing.addParam(7, 124, 12);
  EXPECT_EQ(missing.txPacket(), commSuccess);
  EXPECT_NE(missing.rxPacket(), commSuccess);
  EXPECT_FALSE(missing.isAvailable(7, 124, 12));
}

} // namespace
