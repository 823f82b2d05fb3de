/*
 * Tests the KVR fixed-point and timestamp conversions, then Kel4Api's slot layout and gyro
 * decoding, and last the network engines against UDP sockets on loopback addresses. The live tests
 * use no second thread of their own: runUntil and runFor turn the event loop, and the fake
 * controller looks for datagrams from inside that loop. A controller learns where to send from the
 * datagram it received last, so each must receive before it can send.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "device_sheet.h"
#include "env/kel4_api.h"
#include "fake_peer.h"
#include "remote/net_harness.h"

namespace {

// A controller of the rig: a UDP socket on addr:port that the test reads and writes.
struct FakeController {
  int fd = -1;
  sockaddr_in peer{};
  bool havePeer = false;

  FakeController(std::string const &addr, uint16_t port)
  {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    sa.sin_port = htons(port);
    // A non-fatal check, since gtest's fatal assertions cannot be used in a constructor.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0) << addr << ":" << port;
  }
  ~FakeController() { ::close(fd); }
  // The next datagram from the engine, running the event loop meanwhile; empty after the time.
  std::string recv(double seconds = 3.0)
  {
    std::string got;
    runUntil(
        [&] {
          pollfd p{fd, POLLIN, 0};
          // A zero timeout keeps this check from blocking the event loop, which the engine needs
          // in order to send anything.
          if (poll(&p, 1, 0) <= 0) return false;
          char buf[4096];
          socklen_t len = sizeof peer;
          ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&peer), &len);
          havePeer = true;
          got.assign(buf, size_t(std::max<ssize_t>(n, 0)));
          return true;
        },
        seconds);
    return got;
  }
  // Takes the full time when nothing comes. A datagram that does arrive is consumed, and an empty
  // one counts as silence, because recv returns an empty string for both.
  bool quiet(double seconds)
  {
    return recv(seconds).empty();
  }
  void send(std::string const &d)
  {
    ASSERT_TRUE(havePeer);
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
  }
};

std::string le(uint64_t v, int n)
{
  std::string s;
  // Low byte first: le(1000, 8) gives e8 03 and six zero bytes.
  for (int i = 0; i < n; i++) s.push_back(char((v >> (8 * i)) & 255));
  return s;
}

// Local ports by process, so that parallel test programs do not bind the same one.
void freshLocalPorts()
{
  // Sixteen ports for each process, between 20000 and 51999. Processes share a range only if their
  // ids are equal modulo 2000.
  kvrLocalPortCounter = 20000 + int32_t(getpid() % 2000) * 16;
}

TEST(KvrCodec, FixedPointWords)
{
  // Receiving Q16 divides by 65536 while sending multiplies by 65535, so 1.0 is sent as 65535 but
  // 65536 is what reads back as exactly 1.0.
  EXPECT_EQ(kvrRxQ24(16777216), 1.0f);
  EXPECT_EQ(kvrRxQ24(-1), -0x1p-24f);
  EXPECT_EQ(kvrRxQ16(65536), 1.0f);
  // Q24: the value times 2^24 in single precision, truncated, from -125 (NaN too) up to below 125, else
  // 125 * 2^24. Q16: times 65535 the same way from -32500 up to below 32500, else 32500 * 65535 rounded
  // to single precision.
  int32_t const q24Max = 125 << 24;
  // The exact product is 2129887500; floats of this size are 128 apart, so it becomes 2129887488,
  // still within int32_t.
  int32_t const q16Max = int32_t(32500.0f * 65535.0f);
  struct {
    float v;
    int32_t q24, q16;
  } cases[] = {
      {1.5f, int32_t(1.5f * 0x1p24f), int32_t(1.5f * 65535.0f)},
      {1.0f, 1 << 24, 65535},
      {0.1f, int32_t(0.1f * 0x1p24f), int32_t(0.1f * 65535.0f)},
      {125.0f, q24Max, 125 * 65535},
      {-125.0f, -q24Max, -125 * 65535},
      {-400.0f, -q24Max, -400 * 65535},
      {40000.0f, q24Max, q16Max},
      {NAN, -q24Max, -q16Max},
  };
  // The limits differ by format: -400 is clamped in Q24 but passes in Q16, while 40000 is clamped
  // in both. NaN ends at the negative limit.
  for (auto const &c : cases) {
    EXPECT_EQ(kvrTxQ24(c.v), c.q24) << c.v;
    EXPECT_EQ(kvrTxQ16(c.v), c.q16) << c.v;
  }
}

TEST(KvrCodec, TimestampAgeAndRounding)
{
  KvrNetworkEngine e("gyro", "127.0.0.1", "1");
  double rx = 1000.123456;
  // The stamp is 660000 ticks old at 66 MHz, so 0.01 s is taken off the receive time, and the
  // result is rounded to steps of 2^-20 s.
  EXPECT_DOUBLE_EQ(kvrConvTimestamp(e, rx, 1000000 - 660000, 1000000), std::round((rx - 0.01) * 1048576.0) / 1048576.0);
  // A stamp one tick ahead has an age of -1 tick: it adds about 15 ns instead of wrapping round to
  // a huge age.
  double future = kvrConvTimestamp(e, rx, 1000001, 1000000);
  EXPECT_DOUBLE_EQ(future, std::round((rx + 1.0 / 66e6) * 1048576.0) / 1048576.0);
}

TEST(Kel4Api, SlotOrderAndGyroDecode)
{
  DeviceSheet t;
  auto api = std::dynamic_pointer_cast<Kel4Api>(t.mk("kel4", "rig"));
  ASSERT_TRUE(api);
  EXPECT_EQ(api->apiVersion, "kel4.3");
  // 14 servos of 31, regulator 4, feet 6 each, IMU 22, harness 22, the section and the mode slot.
  ASSERT_EQ(api->refs.size(), size_t(14 * 31 + 4 + 12 + 22 + 22 + 2));
  EXPECT_EQ(api->refs[0]->name, "rig.lht KvrPneuservo");
  EXPECT_EQ(api->refs[1]->name, "rig.lht.ext_pressure");
  EXPECT_EQ(api->refs[30]->name, "rig.lht.vel_feedforward_coeff");
  EXPECT_EQ(api->refs[31]->name, "rig.lhf KvrPneuservo");
  EXPECT_EQ(api->refs.back()->name, "rig.valveOpenMode");
  EXPECT_EQ(api->refs[api->refs.size() - 2]->dir, ApiDirection::section);
  EXPECT_TRUE(api->ok());

  // The qualified name bypasses virtual dispatch and runs the base version only, as the packet is
  // handed to the decoder directly and no controller is involved.
  ASSERT_TRUE(api->SheetApi::startLive());
  packet p;
  for (int i = 0; i < 12; i++) p.add_le_uint32(uint32_t(i == 0 ? 3276800 : 0));
  p.add_le_uint32(0);
  // Indices 0, 4 and 8 are the diagonal of a 3 by 3 matrix; 32767 / 32768 gives the 0.99996948
  // expected below.
  for (int i = 0; i < 9; i++) p.add_le_uint16(i % 4 == 0 ? 32767 : 0);
  for (int i = 0; i < 3; i++) p.add_le_uint16(10000);
  p.add_le_uint16(100);
  p.add_le_uint16(0x8001);
  p.add_le_uint16(7);
  p.add_le_uint16(0);
  ASSERT_EQ(p.size(), 84);
  api->imu.rxGyroState(p, api->liveRecord);
  EXPECT_EQ(p.remaining(), 0);
  auto f = [&](GenericApiRef const *slot, int k = 0) {
    float x;
    memcpy(&x, api->liveRecord.data + slot->replayOfs + 4 * k, 4);
    return x;
  };
  EXPECT_FLOAT_EQ(f(api->imu.gyro), float(M_PI / 180));
  EXPECT_EQ(f(api->imu.orient, 0), 0.999969482421875f);
  EXPECT_EQ(f(api->imu.orient, 4), 0.999969482421875f);
  EXPECT_EQ(f(api->imu.orient, 1), 0.0f);
  EXPECT_FLOAT_EQ(f(api->imu.mag, 2), 1.0f);
  EXPECT_FLOAT_EQ(f(api->imu.temperature), 25.565f);
  // The first three values are whole status words, with 0x8001 read unsigned as 32769. Of the ten
  // single flags after them only the first and last are set, matching the lowest and highest bits
  // of 0x8001.
  float flags[13] = {32769, 7, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 13; i++) EXPECT_EQ(f(api->imu.flags[size_t(i)]), flags[i]) << i;
}

TEST(Kel4Api, NoHostsNamesEveryControllerAndSendsNothing)
{
  DeviceSheet t;
  auto api = t.mk("kel4", "rig");
  EXPECT_TRUE(api->startLive());
  LiveRobotState st;
  st.state = LiveRobotState::warmup;
  api->txWarmup(st);
  EXPECT_EQ(st.warmupWaiting, (std::vector<std::string>{"l_leg(null)", "r_leg(null)", "l_foot(null)", "r_foot(null)",
                                                        "gyro(null)", "harness(null)"}));
  CellVals *vals = t.mkVals();
  api->txActuators(vals, st);
  api->stopLive();
}

TEST(Kel4Api, LiveAgainstFakeControllers)
{
  // Must come before the engines are made, since each takes its local port from the counter.
  freshLocalPorts();
  DeviceSheet t;
  t.cell("rig.valveOpenMode", typeF);
  t.cell("rig.lhs.desired_pos", typeF);
  auto opts = t.text("l_leg_host", "127.0.0.51", t.text("gyro_host", "127.0.0.52", t.text("harness_host", "127.0.0.53")));
  auto api = std::dynamic_pointer_cast<Kel4Api>(t.mk("kel4", "rig", opts));
  FakeController leg("127.0.0.51", 10000), gyro("127.0.0.52", 10000), harness("127.0.0.53", 10000);
  ASSERT_TRUE(api->startLive());
  ASSERT_TRUE(runUntil([&] {
    return api->lLegEngine->isReady() && api->gyroEngine->isReady() && api->harnessEngine->isReady();
  }));
  LiveRobotState st;
  st.state = LiveRobotState::warmup;
  api->txWarmup(st);
  // Besides checking the request, these calls store each engine's address, which the sends further
  // down need.
  EXPECT_EQ(gyro.recv(), "U");
  EXPECT_EQ(leg.recv(), "U");
  EXPECT_EQ(harness.recv(), "U");
  // Not yet heard from; the missing controllers by their null names.
  EXPECT_EQ(st.warmupWaiting, (std::vector<std::string>{"l_leg", "r_leg(null)", "l_foot(null)", "r_foot(null)",
                                                        "gyro", "harness"}));
  st.warmupWaiting.clear();
  api->txWarmup(st);
  EXPECT_TRUE(gyro.quiet(0.05)); // the next request waits 0.2 s

  CellVals *vals = t.mkVals();
  api->valveOpenMode.at(vals) = 0.51f;
  api->lhs.command[2]->at(vals) = 1.5f;
  api->txActuators(vals, st);
  std::string cmd = leg.recv();
  // Two mode bytes, a 4-byte regulator setpoint and 392 bytes for the servos. The third word of
  // lhs starts at 6 + 8 = 14 and holds 1.5 * 2^24 = 25165824; the rest from byte 18 is zero.
  ASSERT_EQ(cmd.size(), 398u);
  EXPECT_EQ(cmd.substr(0, 2), "VO");
  EXPECT_EQ(cmd.substr(2, 4), le(0, 4)); // regulator setpoint
  EXPECT_EQ(cmd.substr(6 + 8, 4), le(25165824, 4)); // lhs desired_pos, word 3
  EXPECT_EQ(cmd.substr(18), std::string(380, '\0'));
  std::string h = harness.recv();
  ASSERT_EQ(h.size(), 46u);
  EXPECT_EQ(h[0], 'V');
  EXPECT_EQ(h.back(), '\0');
  // The mode letter changes only above one half: 0.51 gave O, while exactly 0.5 gives a dot.
  api->valveOpenMode.at(vals) = 0.5f;
  api->txActuators(vals, st);
  EXPECT_EQ(leg.recv().substr(0, 2), "V.");

  // A left-leg state record: two regulator words and seven servo blocks; then a harness clapper byte.
  std::string state = "u" + le(1000, 8) + "l" + le(0, 8) + le(16777216, 4) + le(2 * 16777216, 4);
  // Each servo block is 64 bytes, and its first word is s + 1 in Q24. The blocks thus read 1.0 to
  // 7.0, which shows where each one landed.
  for (int s = 0; s < 7; s++) state += le(uint32_t(s + 1) << 24, 4) + std::string(60, '\0');
  state += bytesOf({0});
  leg.send(state);
  harness.send("u" + le(1000, 8) + "c" + le(0, 8) + bytesOf({7, 0}));
  ASSERT_TRUE(runUntil([&] { return api->lLegSeen; }));
  ASSERT_TRUE(runUntil([&] { return liveF(*api, *api->harness.clapperDigit) == 7.0f; }));
  // A clapper record is stored but does not count as having heard the harness state.
  EXPECT_FALSE(api->harnessSeen);
  EXPECT_EQ(liveF(*api, *api->reg0.supPressure), 1.0f);
  EXPECT_EQ(liveF(*api, *api->reg0.exhPressure), 2.0f);
  EXPECT_EQ(liveF(*api, *api->lhs.state[0]), 1.0f); // lhs comes first
  EXPECT_EQ(liveF(*api, *api->lao.state[0]), 7.0f);

  // Misbehaving datagrams: each leaves the engine receiving and the stored values in place.
  std::string bad[] = {
      "",                                                 // empty
      "m" + std::string("log\0text", 8),                  // log text with a zero byte
      "Z123",                                             // unknown record type
      "u" + le(1, 8) + "q",                               // unknown subtype
      "u" + le(1, 8) + "l" + le(0, 8) + le(5, 4),         // record cut short
      "u" + le(1, 8) + bytesOf({0}) + "m" + "after",      // bytes after the update record
      std::string(3000, '!'),                             // oversized: cut to 2048 bytes
  };
  // The record cut short carries 5 / 2^24 as supply pressure, so the 1.0 still found afterwards
  // shows that an incomplete record stores nothing. The good record that follows then proves that
  // the engine still receives.
  for (auto const &d : bad) leg.send(d);
  runFor(0.1);
  EXPECT_EQ(liveF(*api, *api->reg0.supPressure), 1.0f);
  std::string again = "u" + le(1000, 8) + "l" + le(0, 8) + le(3 * 16777216, 4) + le(0, 4) + std::string(7 * 64, '\0');
  leg.send(again);
  EXPECT_TRUE(runUntil([&] { return liveF(*api, *api->reg0.supPressure) == 3.0f; }));

  api->stopLive();
  EXPECT_FALSE(api->lLegEngine);
  // Turns the event loop once more with the engines released, so that handlers still pending run
  // inside this test.
  runFor(0.05);
}

TEST(KvrEngine, SendsOnlyWhenReadyAndNotEmpty)
{
  freshLocalPorts();
  // Starts halfway into the process's range, clear of the ports the live test took from its
  // beginning.
  kvrLocalPortCounter += 8;
  int32_t first = kvrLocalPortCounter;
  auto e = std::make_shared<KvrNetworkEngine>("gyro", "127.0.0.54", "10000");
  auto e2 = std::make_shared<KvrNetworkEngine>("harness", "127.0.0.54", "10000");
  EXPECT_EQ(e->localPort, first);
  EXPECT_EQ(e2->localPort, first + 1);
  FakeController c("127.0.0.54", 10000);
  packet p;
  p.add_le_uint8('U');
  e->txPkt(p); // not connected yet
  e->start();
  ASSERT_TRUE(runUntil([&] { return e->isReady(); }));
  packet empty;
  e->txPkt(empty);
  e->sendAdminCmd("reboot");
  // The first datagram to arrive is the admin command, so neither the packet sent before start nor
  // the empty one went out.
  EXPECT_EQ(c.recv(), "reboot");
  EXPECT_TRUE(c.quiet(0.05));
  e->closeSockets();
  runFor(0.02);
}

} // namespace
