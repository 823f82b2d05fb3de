/*
 * Checks the Dynamixel protocol 2.0 code in two ways: by comparing packet bytes directly, and by
 * talking to fake servos through a pseudo-terminal. The byte test covers byte stuffing, lengths
 * and checksums without a port. The other two open the fake's path, set the baud rate and then
 * make single or grouped register accesses, so framing, port and reply handling run together.
 * Registers and the log of received packets belong to the fake, which lets a test preset what is
 * read and inspect what was sent.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "env/dxl_protocol.h"
#include "fake_servos.h"

using namespace dynamixel;
using namespace dxlfake;

namespace {

TEST(DxlProtocol, PacketBytes)
{
  // The length field counts instruction, parameters and the two CRC bytes: a ping without
  // parameters gives 3, the read below with four gives 7.
  EXPECT_EQ(makePacket(1, instPing, {}), (Bytes{0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x03, 0x00, 0x01, 0x19, 0x4E}));
  EXPECT_EQ(makePacket(1, instRead, {0x84, 0x00, 0x04, 0x00}),
            (Bytes{0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00, 0x02, 0x84, 0x00, 0x04, 0x00, 0x1D, 0x15}));
  EXPECT_EQ(stuff({0x03, 0xFF, 0xFF, 0xFD, 0x01}), (Bytes{0x03, 0xFF, 0xFF, 0xFD, 0xFD, 0x01}));
  EXPECT_EQ(unstuff({0x03, 0xFF, 0xFF, 0xFD, 0xFD, 0x01}), (Bytes{0x03, 0xFF, 0xFF, 0xFD, 0x01}));
  // Stuffing is undone exactly, a data FD right after the pattern included (it used to be dropped
  // with the stuffed one).
  for (Bytes const &data : {Bytes{0xFF, 0xFF, 0xFD, 0xFD}, Bytes{0xFF, 0xFF, 0xFD, 0xFD, 0xFD, 0x10},
                            Bytes{0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFD}, Bytes{0xFD, 0xFF, 0xFF, 0xFD, 0xFD, 0xFF, 0xFF, 0xFD}}) {
    EXPECT_EQ(unstuff(stuff(data)), data) << stuff(data).size();
  }
  EXPECT_EQ(stuff({0xFF, 0xFF, 0xFD, 0xFD}), (Bytes{0xFF, 0xFF, 0xFD, 0xFD, 0xFD}));
  // The length counts the stuffed bytes; the CRC covers them.
  Bytes p = makePacket(2, instWrite, {0xFF, 0xFF, 0xFD});
  // Three data bytes, one stuffed FD, two CRC bytes and the instruction make 7.
  EXPECT_EQ(p[5], 3 + 1 + 2 + 1);
  EXPECT_EQ(p, withCrc(Bytes{0xFF, 0xFF, 0xFD, 0x00, 0x02, 0x07, 0x00, 0x03, 0xFF, 0xFF, 0xFD, 0xFD}));
}

TEST(DxlProtocol, RegisterAccessAgainstFakeServos)
{
  FakeServos fake;
  ASSERT_FALSE(fake.path.empty()) << "no pseudo-terminal";
  PortHandler *port = PortHandler::getPortHandler(fake.path.c_str());
  ASSERT_TRUE(port->setBaudRate(1000000));
  PacketHandler *ph = PacketHandler::getPacketHandler(2.0f);
  // Starts nonzero so that the 0 expected after the ping shows the call wrote it.
  uint8_t err = 0xaa;
  uint16_t model = 0;
  EXPECT_EQ(ph->ping(port, 1, &model, &err), commSuccess);
  EXPECT_EQ(model, 0x042c);
  EXPECT_EQ(err, 0);
  // Sent low byte first, the value is 10 FF FF FD, which contains the pattern that needs stuffing.
  EXPECT_EQ(ph->write4ByteTxRx(port, 2, 132, 0xFDFFFF10u, &err), commSuccess); // stuffed on the wire
  uint32_t pos = 0;
  EXPECT_EQ(ph->read4ByteTxRx(port, 2, 132, &pos, &err), commSuccess);
  EXPECT_EQ(pos, 0xFDFFFF10u);
  EXPECT_EQ(ph->write1ByteTxRx(port, 1, 64, 1, &err), commSuccess);
  uint8_t torque = 0;
  EXPECT_EQ(ph->read1ByteTxRx(port, 1, 64, &torque, &err), commSuccess);
  EXPECT_EQ(torque, 1);
  EXPECT_EQ(ph->read1ByteTxRx(port, 9, 64, &torque, &err), commRxTimeout); // no such servo

  // Transport result and servo status are separate: mode 3 succeeds with status 0x80 and still
  // delivers the register value.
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
    // Flushing after the wait also discards late bytes, which the next case could otherwise take
    // for its reply.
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
  // Twelve bytes from 124 cover 124 to 135, so one block holds both the 2-byte value at 124 and
  // the 4-byte one at 132.
  EXPECT_TRUE(rd.addParam(1, 124, 12));
  EXPECT_TRUE(rd.addParam(2, 124, 12));
  EXPECT_FALSE(rd.addParam(2, 124, 12));
  EXPECT_FALSE(rd.isAvailable(1, 124, 12));
  EXPECT_EQ(rd.txPacket(), commSuccess);
  EXPECT_EQ(rd.rxPacket(), commSuccess);
  EXPECT_TRUE(rd.isAvailable(1, 124, 12));
  // Eight bytes from 132 would run to 139, past the block's end at 135.
  EXPECT_FALSE(rd.isAvailable(1, 132, 8));
  // The data comes back as unsigned bits; the cast turns 0xfffe into -2.
  EXPECT_EQ(int16_t(rd.getData(1, 124, 2)), -2);
  EXPECT_EQ(int32_t(rd.getData(2, 132, 4)), 2048);

  GroupBulkWrite wr(&port, ph);
  uint8_t goal[4] = {0xff, 0x0f, 0, 0};
  EXPECT_TRUE(wr.addParam(1, 116, 4, goal));
  EXPECT_FALSE(wr.addParam(1, 116, 4, goal));
  EXPECT_EQ(wr.txPacket(), commSuccess);
  Bytes expect = makePacket(0xFE, instBulkWrite, {1, 116, 0, 4, 0, 0xff, 0x0f, 0, 0});
  bool seen = false;
  // A successful send doesn't mean the fake has handled the packet, so its log is polled for about
  // a second, with the lock released during each sleep.
  for (int i = 0; i < 100 && !seen; i++) {
    usleep(10000);
    std::lock_guard<std::mutex> lock(fake.mutex);
    for (auto const &g : fake.got) seen = seen || g == expect;
  }
  EXPECT_TRUE(seen);
  uint16_t v = 0;
  uint8_t err = 0;
  // Reads the low half of the 4-byte goal, 0x0fff.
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
