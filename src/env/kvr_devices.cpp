/*
 * Converts between the controllers' fixed-point words and float cells. Device constructors create
 * slots in the order the words travel, and most receive and send methods walk those lists beside a
 * format string that gives each word's scale. Received values go into the live record at the
 * slot's offset; commands are read from the cell values. Packets carry no field names here, so
 * slot lists, format strings and read order have to change together.
 */
#include "env/kvr_devices.h"

#include <cmath>

#include "base/packet.h"

float kvrRxQ24(int32_t r)
{
  // 16777216 becomes 1.0, and the int32_t range covers -128 up to 128.
  return float(r) * 0x1p-24f;
}

float kvrRxQ16(int32_t r)
{
  return float(r) * 0x1p-16f;
}

int32_t kvrTxQ24(float v)
{
  // NaN is sent as the lower limit; left alone it would fail the x < 125 test and go out as the
  // upper one. The limits keep the product inside int32_t, since 128 × 2^24 no longer fits.
  float x = std::isnan(v) ? -125.0f : std::max(v, -125.0f);
  return x < 125.0f ? int32_t(x * 16777216.0f) : 2097152000;
}

int32_t kvrTxQ16(float v)
{
  float x = std::isnan(v) ? -32500.0f : std::max(v, -32500.0f);
  return x < 32500.0f ? int32_t(x * 65535.0f) : 2129887488;
}

void kvrStore(Blob &live, GenericApiRef const *slot, float const *v, int n)
{
  // Values are dropped when there is no record, when the slot has no offset, or when they would
  // run past the end: three floats at offset 96 need a record of 108 bytes.
  if (!live.data || slot->replayOfs < 0 || uint64_t(slot->replayOfs) + 4 * uint64_t(n) > live.size) return;
  memcpy(live.data + slot->replayOfs, v, 4 * size_t(n));
}

void KvrDevice::section(std::string const &word)
{
  owner->dynamicRefs.push_back(std::make_shared<ApiSection>(owner, name + " " + word));
}

KvrSensor *KvrDevice::sensor(std::string const &slot, std::string comment)
{
  return owner->mkDynamic<float, ApiDirection::sensor>(name + "." + slot, std::move(comment));
}

KvrActuator *KvrDevice::actuator(std::string const &slot, std::string comment)
{
  return owner->mkDynamic<float, ApiDirection::actuator>(name + "." + slot, std::move(comment));
}

namespace {

// Reads n words, each Q24 ('4') or Q16 ('6') as the format says, into the slots.
void rxWords(packet &pkt, Blob &live, std::vector<KvrSensor *> const &slots, char const *fmt)
{
  // fmt needs one character per slot. A word is consumed even if kvrStore drops its value, so
  // later words stay aligned.
  for (size_t i = 0; i < slots.size(); i++) {
    int32_t r = pkt.get_le_int32();
    float v = fmt[i] == '4' ? kvrRxQ24(r) : kvrRxQ16(r);
    kvrStore(live, slots[i], &v, 1);
  }
}

void txWords(packet &pkt, CellVals *values, std::vector<KvrActuator *> const &slots, char const *fmt)
{
  for (size_t i = 0; i < slots.size(); i++) {
    float v = slots[i]->at(values);
    // The cast to uint32_t keeps the two's complement bits of a negative value: -1.0 in Q24 goes
    // out as 0xFF000000.
    pkt.add_le_uint32(uint32_t(fmt[i] == '4' ? kvrTxQ24(v) : kvrTxQ16(v)));
  }
}

// One character per entry of the name lists in the constructors below, by position: the second one
// in servoCommandFmt is '6', so desired_torque is sent as Q16.
char const *const servoStateFmt = "4464444664444644";
char const *const servoCommandFmt = "46444446666664";
char const *const harnessStateFmt = "4446644";
char const *const harnessCommandFmt = "46466444666";

} // namespace

KvrPneuservoApi::KvrPneuservoApi(SheetApi *owner_, std::string name_) : KvrDevice(owner_, std::move(name_))
{
  section("KvrPneuservo");
  for (char const *s : {"ext_pressure", "ret_pressure", "torque", "pos", "vel_prefilter", "vel", "torque_feedback",
                        "pos_feedback", "vel_feedback", "vel_feedforward", "valve_prefilter", "valve",
                        "given_base_valve", "given_desired_torque", "given_desired_pos", "given_desired_vel"}) {
    state.push_back(sensor(s));
  }
  for (char const *s : {"base_valve", "desired_torque", "desired_pos", "desired_vel", "torque_feedback_coeff",
                        "torque_feedback_lim_lo", "torque_feedback_lim_hi", "pos_feedback_coeff", "pos_feedback_lim_lo",
                        "pos_feedback_lim_hi", "vel_feedback_coeff", "vel_feedback_lim_lo", "vel_feedback_lim_hi",
                        "vel_feedforward_coeff"}) {
    command.push_back(actuator(s));
  }
}

void KvrPneuservoApi::rxPneuservoState(packet &pkt, Blob &live)
{
  rxWords(pkt, live, state, servoStateFmt);
}

void KvrPneuservoApi::txPneuservoAct(packet &pkt, CellVals *values)
{
  txWords(pkt, values, command, servoCommandFmt);
}

KvrRegulatorApi::KvrRegulatorApi(SheetApi *owner_, std::string name_) : KvrDevice(owner_, std::move(name_))
{
  section("KvrRegulator");
  supPressure = sensor("sup_pressure");
  exhPressure = sensor("exh_pressure");
  setpoint = actuator("setpoint");
}

KvrFootApi::KvrFootApi(SheetApi *owner_, std::string name_) : KvrDevice(owner_, std::move(name_))
{
  section("KvrFoot");
  // The order matches "66644" in rxFootState: the first three words are Q16, the last two Q24.
  for (char const *s : {"fti", "fto", "fh", "ai", "ao"}) words.push_back(sensor(s));
}

void KvrFootApi::rxFootState(packet &pkt, Blob &live)
{
  rxWords(pkt, live, words, "66644");
}

KvrGyroApi::KvrGyroApi(SheetApi *owner_, std::string name_) : KvrDevice(owner_, std::move(name_))
{
  section("KvrGyro");
  auto v3 = [&](char const *s) { return owner->mkDynamic<Eigen::Vector3f, ApiDirection::sensor>(name + "." + s); };
  gyro = v3("gyro");
  accel = v3("accel");
  deltang = v3("deltang");
  deltvel = v3("deltvel");
  barom = sensor("barom");
  orient = owner->mkDynamic<Eigen::Matrix3f, ApiDirection::sensor>(name + ".orient", "rotation of the unit");
  mag = owner->mkDynamic<Eigen::Vector3f, ApiDirection::sensor>(name + ".mag", "gauss");
  temperature = sensor("temperature", "°C");
  // rxFlags relies on this order: flags 0 to 2 are the raw words, 3 to 12 the single bits.
  for (char const *s : {"sys_e_flag", "diag_sts", "alm_sts"}) flags.push_back(sensor(s, "status word"));
  for (char const *s : {"watchdog_timer", "ekf_divergence", "gyro_sat", "mag_disturb", "linear_accel", "proc_overrun",
                        "inertial_self_test_fail", "sensor_overrange", "spi_comm_error", "alarm"}) {
    flags.push_back(sensor(s, "1 while its bit of sys_e_flag is set"));
  }
}

void KvrGyroApi::rxGyroState(packet &pkt, Blob &live)
{
  auto vec = [&](GenericApiRef const *slot, double scale) {
    float v[3];
    for (float &x : v) x = float(double(pkt.get_le_int32()) * scale);
    kvrStore(live, slot, v, 3);
  };
  // The calls follow the packet, so they cannot be reordered. The method reads 84 bytes in all, 52
  // in 32-bit fields and 32 in 16-bit ones.
  vec(gyro, 5.326322180158477e-09);
  vec(accel, 1.197509765625e-07);
  vec(deltang, 5.8516723170686385e-09);
  vec(deltvel, 9.313225746154785e-08);
  float b = float(double(pkt.get_le_int32()) * 6.103515625e-10);
  kvrStore(live, barom, &b, 1);
  rxOrient(pkt, live);
  float m[3];
  for (float &x : m) x = float(double(pkt.get_le_int16()) * 0.0001);
  kvrStore(live, mag, m, 3);
  // A raw 1000 gives 5.65 + 25 = 30.65 °C.
  float t = float(double(pkt.get_le_int16()) * 0.005650000855209236 + 25.0);
  kvrStore(live, temperature, &t, 1);
  rxFlags(pkt, live);
}

void KvrGyroApi::rxOrient(packet &pkt, Blob &live)
{
  float m[9];
  // 16384 gives 0.5; the largest raw value, 32767, stays just below 1.
  for (float &x : m) x = float(double(pkt.get_le_int16()) * 0x1p-15);
  kvrStore(live, orient, m, 9);
}

void KvrGyroApi::rxFlags(packet &pkt, Blob &live)
{
  uint16_t w[3];
  for (auto &x : w) x = pkt.get_le_uint16();
  for (int i = 0; i < 3; i++) {
    float v = float(w[i]);
    kvrStore(live, flags[size_t(i)], &v, 1);
  }
  // Bit numbers in the order of the names in the constructor. With w[0] = 0x8001, bits 15 and 0
  // are set, so watchdog_timer and alarm read 1 and the other eight 0.
  int const bits[10] = {15, 13, 12, 11, 10, 7, 5, 4, 3, 0};
  for (int i = 0; i < 10; i++) {
    float v = (w[0] >> bits[i]) & 1 ? 1.0f : 0.0f;
    kvrStore(live, flags[size_t(3 + i)], &v, 1);
  }
}

KvrHarnessApi::KvrHarnessApi(SheetApi *owner_, std::string name_) : KvrDevice(owner_, std::move(name_))
{
  section("KvrHarness");
  for (char const *s : {"ext_pressure", "ret_pressure", "pos", "force", "pos_feedback", "force_feedback", "valve"}) {
    state.push_back(sensor(s));
  }
  for (char const *s : {"base_valve", "desired_force", "desired_pos", "ext_pressure_to_force", "ret_pressure_to_force",
                        "force_feedback_coeff", "force_feedback_lim_lo", "force_feedback_lim_hi", "pos_feedback_coeff",
                        "pos_feedback_lim_lo", "pos_feedback_lim_hi"}) {
    command.push_back(actuator(s));
  }
  section("clapper");
  // Kept out of the state list because rxLiftState would otherwise expect a word for each; they
  // arrive in subrecords of their own.
  clapperDigit = sensor("clapperDigit");
  camtrig = sensor("camtrig");
}

void KvrHarnessApi::rxLiftState(packet &pkt, Blob &live)
{
  rxWords(pkt, live, state, harnessStateFmt);
}

void KvrHarnessApi::txLiftAct(packet &pkt, CellVals *values)
{
  txWords(pkt, values, command, harnessCommandFmt);
}
