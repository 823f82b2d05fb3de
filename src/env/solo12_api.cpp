/*
 * Drives a twelve-joint robot by exchanging fixed-layout raw Ethernet frames with its master
 * board, converting between joint units and the board's scaled integers. startLive draws a session
 * id, opens the socket and starts a receive loop; txWarmup then sends init frames until an
 * acknowledgement arrives, and empty command frames from then on. The receive handler keeps the
 * newest sensor payload and its arrival time, and rxSensors decodes that copy into the live
 * record. Commands and sensor values share the per-motor scales, so setupScales must have run
 * before either is converted. linkState records how far the handshake has come.
 */
#include "env/solo12_api.h"

#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstring>
#include <random>

#include "base/clock.h"
#include "base/log.h"
#include "base/repr.h"
#include "base/ui_log.h"
#include "remote/event_loop.h"
#include "runtime/assoc.h"

namespace {

ApiRegister solo12Register("solo12", [](CompiledSheet *compiled, ApiSpec const &spec) -> std::shared_ptr<SheetApi> {
  return std::make_shared<Solo12Api>(compiled, spec);
});

// motorJointIndex points into this order, so the two tables must change together: motor 1 maps to
// index 3, which is fr.haa.
char const *const jointNames[12] = {"fl.haa", "fl.hfe", "fl.k", "fr.haa", "fr.hfe", "fr.k",
                                    "hl.haa", "hl.hfe", "hl.k", "hr.haa", "hr.hfe", "hr.k"};
// Joint index by motor number.
int const motorJointIndex[12] = {0, 3, 2, 1, 5, 4, 6, 9, 8, 7, 11, 10};
// Indexed by motor, not by joint. The sign is folded into the position, velocity and torque
// scales, so multiplying a command and dividing a reading both apply it.
double const motorSign[12] = {+1, -1, -1, -1, +1, +1, +1, -1, -1, -1, +1, +1};
// header() writes the same value byte by byte in network order; change both together, since the
// socket receives this protocol alone.
constexpr uint16_t etherType = 0x88B5;

// Little-endian, low byte first: 0x1234 is stored as 34 12. Higher bits are dropped, so a negative
// value cast to unsigned keeps its 16-bit two's complement form.
void put16(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
  f[at] = uint8_t(v);
  f[at + 1] = uint8_t(v >> 8);
}

void put32(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
  put16(f, at, v & 0xffff);
  put16(f, at + 2, v >> 16);
}

// Clamps before converting, because casting a double outside the int32_t range is undefined.
// Fractions are cut toward zero, so -1.9 gives -1.
int32_t clampTrunc(double x, double lo, double hi)
{
  return int32_t(std::trunc(std::clamp(x, lo, hi)));
}

// Broadcast destination, fixed source, protocol, then the payload length in little-endian order.
// The payload starts at byte 16 and is zeroed, so fields a caller leaves out are sent as 0.
std::vector<uint8_t> header(size_t payload)
{
  std::vector<uint8_t> f(16 + payload, 0);
  for (int i = 0; i < 6; i++) f[size_t(i)] = 0xff;
  uint8_t const src[6] = {0xa0, 0x1d, 0x48, 0x12, 0xa0, 0xc5};
  memcpy(f.data() + 6, src, 6);
  f[12] = 0x88;
  f[13] = 0xB5;
  put16(f, 14, uint32_t(payload));
  return f;
}

// The cast restores the sign: bytes ff ff read as -1. Callers that want a bit mask cast back to
// uint16_t.
int16_t rd16(uint8_t const *p)
{
  return int16_t(p[0] | p[1] << 8);
}

// Each byte is widened to unsigned first, since shifting a top byte of 0x80 or more by 24 would
// not fit in an int.
int32_t rd32(uint8_t const *p)
{
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

} // namespace

OdriJoint::OdriJoint(SheetApi *owner_, std::string const &name_, int index_)
    : owner(owner_), name(name_), index(index_), section(owner_, name_ + " joint"), pos(owner_, name_ + ".pos", "rad"),
      vel(owner_, name_ + ".vel", "rad/s"), torque(owner_, name_ + ".torque", "Nm"),
      goalPos(owner_, name_ + ".goal_pos", "rad"), goalVel(owner_, name_ + ".goal_vel", "rad/s"),
      goalTorque(owner_, name_ + ".goal_torque", "Nm, added to the feedback"),
      stiffen(owner_, name_ + ".stiffen", "log of the position gain"),
      dampen(owner_, name_ + ".dampen", "log of the velocity gain over the position gain")
{
}

namespace {
// Joints are made before the other slots of the API.
std::vector<std::unique_ptr<OdriJoint>> mkJoints(SheetApi *api)
{
  std::vector<std::unique_ptr<OdriJoint>> v;
  for (int i = 0; i < 12; i++) v.push_back(std::make_unique<OdriJoint>(api, jointNames[i], i));
  return v;
}
} // namespace

Solo12Api::Solo12Api(CompiledSheet *compiled_, ApiSpec const &spec)
    : SheetApi(compiled_, spec, "solo12.2"), joints(mkJoints(this)), imuSection(this, "IMU on torso"),
      imuGyro(this, "imu.gyro", "rad/s"), imuLinearAccel(this, "imu.linear_accel", "m/s², gravity removed"),
      imuAccel(this, "imu.accel", "m/s²"), imuAttitude(this, "imu.attitude", "roll, pitch, yaw (rad)"),
      imuOrientation(this, "imu.orientation", "rotation of the torso"), globalSection(this, "Global"),
      hwtime(this, "hwtime", "seconds since the run started"), wussify(this, "wussify", "gain scale, 0 to 2"), rawSocket(ioContext())
{
  // Frames are laid out by motor, so encoding and decoding go through this table. It holds plain
  // pointers into joints, which keeps ownership.
  for (int m = 0; m < 12; m++) motorJoints[size_t(m)] = joints[size_t(motorJointIndex[m])].get();
  recordsLive = true;
}

Solo12Api::~Solo12Api() = default;

// Computes the factors from joint units to motor units. With the defaults (gear ratio 9, constant
// 0.025), one joint radian is 9 / 2π = 1.432 motor turns and 1 Nm is 1 / 0.225 = 4.44 units of
// current.
void Solo12Api::setupScales()
{
  double g = assoc_F(options, "gear_ratio", 9.0f), kt = assoc_F(options, "motor_constant", 0.025f);
  double kps = assoc_F(options, "base_kps", 4.0f), kds = assoc_F(options, "base_kds", 0.1f);
  double is = assoc_F(options, "base_isat", 15.0f);
  posScale.assign(12, 0);
  velScale.assign(12, 0);
  torqueScale.assign(12, 0);
  kpScale.assign(12, 0);
  kdScale.assign(12, 0);
  isat.assign(12, 0);
  for (int m = 0; m < 12; m++) {
    double s = motorSign[m];
    posScale[size_t(m)] = s * g / (2 * M_PI);
    velScale[size_t(m)] = s * g * 60 / (2 * M_PI * 1000);
    torqueScale[size_t(m)] = s / (g * kt);
    // The gains carry no motor sign: it would enter once through the measured error and once
    // through the torque, and cancel. The gear ratio is squared for the same reason.
    kpScale[size_t(m)] = kps * 2 * M_PI / (g * g * kt);
    // 104.7197... is 2π * 1000 / 60, the inverse of the speed conversion in velScale.
    kdScale[size_t(m)] = kds * 104.71975511965977 / (g * g * kt);
    isat[size_t(m)] = is;
  }
  auto vec = [](std::vector<double> const &v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); i++) s += (i ? ", " : "") + repr_0_3g(v[i]);
    return s + "]";
  };
  SyncLogger() << apiInstance << ": Scales: pos=" << vec(posScale) << " vel=" << vec(velScale) << " torque="
               << vec(torqueScale) << " kp=" << vec(kpScale) << " kd=" << vec(kdScale) << " isat=" << vec(isat);
}

// The session id sits at payload offset 2 here, the offset at which the acknowledgement returns
// it; command frames carry it at offset 0.
std::vector<uint8_t> Solo12Api::initFrame() const
{
  auto f = header(4);
  put16(f, 16, 4);
  put16(f, 18, sessionId);
  return f;
}

// Builds 2 bytes of session id, six 28-byte board records of two motors each, and a 2-byte
// counter, 172 in all. Null values give enabled motors with zero targets and gains, which warmup
// uses to keep frames flowing.
std::vector<uint8_t> Solo12Api::commandFrame(CellVals *values, double power)
{
  if (posScale.empty()) setupScales();
  auto f = header(172);
  put16(f, 16, sessionId);
  for (int m = 0; m < 12; m++) {
    int d = m / 2, h = m % 2;
    size_t base = 16 + 2 + 28 * size_t(d);
    // Both motors of a board share this word, so it is read back before adding bits: the first
    // motor makes it 0xc000, the second 0xe000.
    uint16_t mode = uint16_t(f[base] | f[base + 1] << 8);
    mode |= 0x8000 | (h == 0 ? 0x4000 : 0x2000);
    put16(f, base, mode);
    if (!values) continue;
    OdriJoint *j = motorJoints[size_t(m)];
    size_t mi = size_t(m);
    // Fixed point with 24 fraction bits: a goal of 1 rad on motor 0 becomes 1.432 * 2^24, about
    // 24.03 million. The limit is reached near 128 motor turns.
    int32_t posRef = clampTrunc(posScale[mi] * double(j->goalPos.at(values)) * 16777216.0, -2147483647.0, 2147483647.0);
    int32_t velRef = clampTrunc(velScale[mi] * double(j->goalVel.at(values)) * 2048.0, -32767, 32767);
    int32_t curRef = clampTrunc(torqueScale[mi] * (double(j->goalTorque.at(values)) * power) * 1024.0, -32767, 32767);
    // stiffen is a logarithm, so 0 means the base gain. With default options and power 1 that is
    // 12.41 * 2048 = 25418, and the field saturates at 65535.
    int32_t kp = clampTrunc(kpScale[mi] * (std::exp(double(j->stiffen.at(values))) * power) * 2048.0, 0, 65535);
    // dampen is relative to stiffen, hence the sum in the exponent: raising stiffen alone scales
    // both gains equally.
    int32_t kd = clampTrunc(
        kdScale[mi] * (std::exp(double(j->stiffen.at(values)) + double(j->dampen.at(values))) * power) * 1024.0, 0, 65535);
    // Three fraction bits in a single byte: the default 15 at power 1 is sent as 120, at power 2
    // as 240.
    int32_t sat = clampTrunc(isat[mi] * power * 8.0, 0, 255);
    put32(f, base + 2 + 4 * size_t(h), uint32_t(posRef));
    put16(f, base + 10 + 2 * size_t(h), uint32_t(velRef));
    put16(f, base + 14 + 2 * size_t(h), uint32_t(curRef));
    put16(f, base + 18 + 2 * size_t(h), uint32_t(kp));
    put16(f, base + 22 + 2 * size_t(h), uint32_t(kd));
    f[base + 26 + size_t(h)] = uint8_t(sat);
    if (verbose >= 3) {
      SyncLogger() << apiInstance << ": " << j->name << "=motor[" << m << "] pos=" << posRef << "=" << posRef * 0x1p-24
                   << " vel=" << velRef << "=" << velRef * 0x1p-11 << " cur=" << curRef << "=" << curRef * 0x1p-10
                   << " kp=" << kp << "=" << kp * 0x1p-11 << " kd=" << kd << "=" << kd * 0x1p-10 << " i=" << sat << "="
                   << sat * 0.125;
    }
  }
  // Counts command and cooldown frames in one sequence, wrapping from 65535 to 0.
  put16(f, 16 + 170, commandIndex);
  commandIndex = uint16_t(commandIndex + 1);
  return f;
}

// Sends a velocity gain with zero targets and zero position gain, so the joints are braked instead
// of held in place.
std::vector<uint8_t> Solo12Api::cooldownFrame()
{
  if (kdScale.empty()) setupScales();
  auto f = header(172);
  put16(f, 16, sessionId);
  for (int m = 0; m < 12; m++) {
    size_t base = 16 + 2 + 28 * size_t(m / 2);
    put16(f, base, 0xe032);
    // Twice the gain commandFrame sends for stiffen 0, dampen 0 and power 1: by default 5.171 * 2
    // * 1024 gives 10590.
    put16(f, base + 22 + 2 * size_t(m % 2), uint32_t(clampTrunc(kdScale[size_t(m)] * 2 * 1024, 0, 65535)));
  }
  put16(f, 16 + 170, commandIndex);
  commandIndex = uint16_t(commandIndex + 1);
  return f;
}

// A closed socket drops the frame silently, so the tx hooks need no check of their own.
void Solo12Api::txFrame(std::vector<uint8_t> const &frame)
{
  if (!rawSocket.is_open()) return;
  rawSocket.send(boost::asio::buffer(frame));
}

void Solo12Api::txCommand(CellVals *values, double power)
{
  txFrame(commandFrame(values, power));
}

bool Solo12Api::openRawSocket()
{
  unsigned ifindex = if_nametoindex(rawInterface.c_str());
  if (ifindex == 0) {
    Wred() << apiInstance << ": no network interface " << rawInterface;
    return false;
  }
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = htons(etherType);
  sll.sll_ifindex = int(ifindex);
  boost::asio::generic::raw_protocol proto(AF_PACKET, htons(etherType));
  boost::system::error_code ec;
  rawSocket.open(proto, ec);
  // The bind ties the socket to one interface; an unbound packet socket would receive from all of
  // them.
  if (!ec) rawSocket.bind(boost::asio::generic::raw_protocol::endpoint(&sll, sizeof sll), ec);
  if (ec) {
    Wred() << apiInstance << ": raw socket on " << rawInterface << ": " << ec.message();
    boost::system::error_code ign;
    // Closes the socket so that is_open() stays a valid test for txFrame and stopLive after a
    // failed bind.
    rawSocket.close(ign);
    return false;
  }
  return true;
}

bool Solo12Api::startLive()
{
  if (!SheetApi::startLive()) return false;
  rawInterface = std::string(assoc_string_view(options, "raw_sock_interface", "en0"));
  setupScales();
  std::random_device rd;
  // Frames left over from an earlier run carry another id, barring an equal draw, and rxRawFrame
  // rejects them.
  sessionId = uint16_t(rd());
  commandIndex = 1;
  linkState = odriAckWait;
  // Zeroed so that the first packet with a nonzero status is logged again in each run.
  lastLoggedSensor.fill(0);
  if (!openRawSocket()) return false;
  asyncRxRaw();
  return true;
}

void Solo12Api::stopLive()
{
  SheetApi::stopLive();
  // Closing cancels the pending receive, whose handler then returns without starting another and
  // releases its reference to this object.
  if (rawSocket.is_open()) rawSocket.close();
}

void Solo12Api::asyncRxRaw()
{
  // The handler holds a shared pointer, because the kernel may still fill rxBuf and sender after
  // the caller has let go of the API.
  auto self = std::static_pointer_cast<Solo12Api>(shared_from_this());
  rawSocket.async_receive_from(boost::asio::buffer(rxBuf), sender, [self](boost::system::error_code ec, size_t n) {
    if (ec == boost::asio::error::operation_aborted) return;
    // Other errors end the loop as well; no new data is stored then, and rxSensors raises the
    // emergency through its age check.
    if (ec) {
      SyncLogger() << self->apiInstance << ": recv: " << ec.message();
      return;
    }
    auto const *ll = reinterpret_cast<sockaddr_ll const *>(self->sender.data());
    // Packet sockets also deliver frames sent by this host. The size is tested before the address
    // is read through the cast pointer.
    bool outgoing = self->sender.size() >= sizeof(sockaddr_ll) && ll->sll_pkttype == PACKET_OUTGOING;
    self->rxRawFrame(self->rxBuf.data(), n, outgoing);
    // Started again only after the frame is handled, since the next receive reuses the same
    // buffer.
    self->asyncRxRaw();
  });
}

// Accepts payloads of 5 bytes (acknowledgement) and 208 bytes (sensors), told apart by length
// alone. An acknowledgement moves odriAckWait to odriSensorWait and the first sensor frame moves
// that to odriRunning; both must carry the current session id.
void Solo12Api::rxRawFrame(uint8_t const *frame, size_t n, bool outgoing)
{
  if (outgoing) return;
  if (n == 0) {
    if (verbose >= 2) SyncLogger() << apiInstance << ": rx eth empty";
    return;
  }
  if (n < 16) {
    if (verbose >= 2) SyncLogger() << apiInstance << ": rx eth short nr=" << n;
    return;
  }
  size_t len = size_t(frame[14] | frame[15] << 8);
  if (verbose >= 3) SyncLogger() << apiInstance << ": rx eth type=" << (frame[12] | frame[13] << 8) << " len=" << len;
  if (len != 5 && len != 208) {
    SyncLogger() << apiInstance << ": rx raw nr=" << n << " length=" << len << " not " << 5 << " or " << 208;
    return;
  }
  // A longer frame is fine, because Ethernet pads short ones: an acknowledgement needs just 16 + 5
  // = 21 bytes.
  if (16 + len > n) {
    SyncLogger() << apiInstance << ": rx raw nr=" << n << " length=" << len << " longer than the frame";
    return;
  }
  uint8_t const *pl = frame + 16;
  uint16_t sid = uint16_t(pl[0] | pl[1] << 8);
  if (len == 208) {
    if (linkState == odriRunning || linkState == odriSensorWait) {
      if (sid != sessionId) {
        if (verbose >= 1) {
          SyncLogger() << apiInstance << (linkState == odriRunning ? ": rx sensor in running: Wrong session. Got "
                                                                    : ": rx sensor in sensorWait: Wrong session got ")
                       << sid << " expected " << sessionId;
        }
        return;
      }
      if (linkState == odriSensorWait) {
        if (verbose >= 1) SyncLogger() << apiInstance << ": rx sensor in sensorWait: Correct session, now running";
        linkState = odriRunning;
      }
      memcpy(latestSensor.data(), pl, 208);
      lastSensorTime = realtime();
    }
  } else if (linkState == odriAckWait) {
    uint16_t ackSid = uint16_t(pl[2] | pl[3] << 8);
    if (ackSid != sessionId) {
      if (verbose >= 1) SyncLogger() << apiInstance << ": rx ack in ackWait: Wrong session got " << ackSid << " expected " << sessionId;
      return;
    }
    if (verbose >= 1) {
      std::string letters;
      for (int d = 0; d < 6; d++) letters += (pl[4] >> d) & 1 ? 'C' : 'c';
      SyncLogger() << apiInstance << ": rx ack in ackWait: Correct session, spi_connected=" << letters;
    }
    linkState = odriSensorWait;
    memcpy(ackRecord.data(), pl, 5);
    ackTime = realtime();
  }
}

// Called repeatedly during warmup. While the handshake is unfinished it adds a name to
// warmupWaiting; once sensors arrive it adds none.
void Solo12Api::txWarmup(LiveRobotState &state)
{
  switch (linkState) {
  case odriRunning: txCommand(nullptr, 0.0); break;
  case odriSensorWait:
    txCommand(nullptr, 0.0);
    state.warmupWaiting.push_back(apiInstance + " sensors");
    break;
  case odriAckWait:
    if (state.warmupWaitCount > 500) {
      Wred() << apiInstance << ": No ack back from masterboard after 500 ticks";
      if (state.state == LiveRobotState::warmup || state.state == LiveRobotState::running ||
          state.state == LiveRobotState::cooldown) {
        state.state = LiveRobotState::emergency;
      }
    } else {
      txFrame(initFrame());
      state.warmupWaiting.push_back(apiInstance + " masterboard ack");
    }
    break;
  default: break;
  }
}

void Solo12Api::txActuators(CellVals *values, LiveRobotState &state)
{
  // Gains, torque and saturation ramp up over the first 0.4 s: with wussify 1, power is 0.25 after
  // 0.1 s. Position and velocity targets are not scaled.
  double power = std::clamp(double(wussify.at(values)), 0.0, 2.0) * std::min(state.elapsed / 0.4, 1.0);
  txCommand(values, power);
}

void Solo12Api::txCooldown(LiveRobotState &state)
{
  txFrame(cooldownFrame());
  // Asks for more cooldown until the count reaches 500; the braking frame goes out either way.
  if (state.cooldownWaitCount <= 499) state.cooldownWaiting.push_back(apiInstance);
}

void Solo12Api::rxSensors(LiveRobotState &state)
{
  // Data older than 0.1 s is not decoded, so the record keeps its earlier values. The emergency is
  // raised from the three active states alone, leaving other states as they are.
  if (realtime() - lastSensorTime > 0.1) {
    SyncLogger() << apiInstance << ": " << "Sensor packet too old";
    if (state.state == LiveRobotState::warmup || state.state == LiveRobotState::running ||
        state.state == LiveRobotState::cooldown) {
      state.state = LiveRobotState::emergency;
    }
    return;
  }
  uint8_t const *pl = latestSensor.data();
  for (int m = 0; m < 12; m++) {
    OdriJoint *j = motorJoints[size_t(m)];
    // Sensor records have the same 28-byte stride as command records but other offsets: status at
    // 0, positions from 4, velocities from 12, currents from 16.
    uint8_t const *rec = pl + 2 + 28 * (m / 2);
    int h = m % 2;
    setLiveF(j->pos, float(rd32(rec + 4 + 4 * h) * 0x1p-24 / posScale[size_t(m)]));
    setLiveF(j->vel, float(rd16(rec + 12 + 2 * h) * 0x1p-11 / velScale[size_t(m)]));
    setLiveF(j->torque, float(rd16(rec + 16 + 2 * h) * 0x1p-10 / torqueScale[size_t(m)]));
  }
  auto v3 = [&](size_t at, double scale) {
    return Eigen::Vector3f(float(rd16(pl + at) * scale), float(rd16(pl + at + 2) * scale), float(rd16(pl + at + 4) * scale));
  };
  // The IMU block follows the six board records, at 2 + 6 * 28 = 170. A raw 2048 here is 1 g, or
  // 9.80665 m/s².
  imuAccel.inRecord(liveRecord) = v3(170, 9.80665 / 2048);
  imuGyro.inRecord(liveRecord) = v3(176, 1.0 / 2048);
  Eigen::Vector3f att = v3(182, 1.0 / 8192);
  imuAttitude.inRecord(liveRecord) = att;
  imuLinearAccel.inRecord(liveRecord) = v3(188, 1.0 / 2048);
  // Yaw is negated and roll is taken from π, so a zero attitude gives a half turn about x: diag(1,
  // -1, -1).
  Eigen::Matrix3f r = (Eigen::AngleAxisf(-att[2], Eigen::Vector3f::UnitZ()) * Eigen::AngleAxisf(att[1], Eigen::Vector3f::UnitY()) *
                       Eigen::AngleAxisf(float(M_PI) - att[0], Eigen::Vector3f::UnitX()))
                          .toRotationMatrix();
  imuOrientation.inRecord(liveRecord) = r;
  setLiveF(hwtime, float(state.elapsed));

  bool changed = false;
  for (int d = 0; d < 6; d++) {
    uint16_t a = uint16_t(rd16(pl + 2 + 28 * d)), b = uint16_t(rd16(lastLoggedSensor.data() + 2 + 28 * d));
    // The mask covers exactly the bits printed below; changes in other bits do not cause a log
    // line.
    if ((a & 0xd60f) != (b & 0xd60f)) changed = true;
  }
  if (!changed) return;
  std::string line = "Board status:", extra;
  for (int d = 0; d < 6; d++) {
    uint16_t w = uint16_t(rd16(pl + 2 + 28 * d));
    std::string A = motorJoints[size_t(2 * d)]->name, B = motorJoints[size_t(2 * d + 1)]->name;
    // Codes 8 to 15 lie beyond the table and are printed as numbers. A status of 0xd600 on the
    // first board reads "fl.haa=S.ED fr.haa=ED".
    int code = w & 15;
    static char const *const codes[8] = {".", "[ENC1]", "[SPI]", "[TEMP]", "[POS]", "[ROL]", "[ENC2]", "[OTH]"};
    line += " " + A + "=" + ((w & 0x8000) ? "S" : "s") + (code >= 8 ? "[ERR" + std::to_string(code) + "]" : codes[code]) +
            ((w & 0x4000) ? "E" : "e") + ((w & 0x400) ? "D" : "d") + " " + B + "=" + ((w & 0x1000) ? "E" : "e") +
            ((w & 0x200) ? "D" : "d");
    std::string pair = A + "/" + B;
    switch (code) {
    case 1: extra += "\n  " + A + " encoder error"; break;
    case 2: extra += "\n  " + pair + " SPI receive timeout"; break;
    case 3: extra += "\n  " + pair + " critical temperature"; break;
    case 4: extra += "\n  " + pair + " position conversion"; break;
    case 5: extra += "\n  " + pair + " position rollover"; break;
    case 6: extra += "\n  " + B + " encoder error"; break;
    case 7: extra += "\n  " + B + " other error"; break;
    default: break;
    }
  }
  SyncLogger() << apiInstance << ": " << line << extra;
  lastLoggedSensor = latestSensor;
}
