#pragma once
// Devices of the pneumatic rig: their slots on the owning API and their record blocks.
#include <Eigen/Core>
#include <string>
#include <vector>

#include "api/api_ref.h"

struct packet;

using KvrSensor = ApiRef<float, ApiDirection::sensor>;
using KvrActuator = ApiRef<float, ApiDirection::actuator>;

// Fixed-point words: received Q24 and Q16, and the saturating command encodings.
float kvrRxQ24(int32_t r);
float kvrRxQ16(int32_t r);
int32_t kvrTxQ24(float v);
int32_t kvrTxQ16(float v);

// The common shape: owner, name, a section heading, then the device's slots in order.
struct KvrDevice {
  SheetApi *owner;
  std::string name;
  KvrDevice(SheetApi *owner, std::string name) : owner(owner), name(std::move(name)) {}
  void section(std::string const &word);
  KvrSensor *sensor(std::string const &slot, std::string comment = {});
  KvrActuator *actuator(std::string const &slot, std::string comment = {});
};

struct KvrPneuservoApi : KvrDevice {
  std::vector<KvrSensor *> state;   // 16 state words
  std::vector<KvrActuator *> command; // 14 command words
  KvrPneuservoApi(SheetApi *owner, std::string name);
  void rxPneuservoState(packet &pkt, Blob &live);
  void txPneuservoAct(packet &pkt, CellVals *values);
};

struct KvrRegulatorApi : KvrDevice {
  KvrSensor *supPressure, *exhPressure;
  KvrActuator *setpoint;
  KvrRegulatorApi(SheetApi *owner, std::string name);
};

struct KvrFootApi : KvrDevice {
  std::vector<KvrSensor *> words; // fti, fto, fh, ai, ao
  KvrFootApi(SheetApi *owner, std::string name);
  void rxFootState(packet &pkt, Blob &live);
};

struct KvrGyroApi : KvrDevice {
  ApiRef<Eigen::Vector3f, ApiDirection::sensor> *gyro, *accel, *deltang, *deltvel;
  KvrSensor *barom;
  ApiRef<Eigen::Matrix3f, ApiDirection::sensor> *orient;
  ApiRef<Eigen::Vector3f, ApiDirection::sensor> *mag;
  KvrSensor *temperature;
  std::vector<KvrSensor *> flags; // sys_e_flag, diag_sts, alm_sts, then the ten bit slots
  KvrGyroApi(SheetApi *owner, std::string name);
  void rxGyroState(packet &pkt, Blob &live);
  void rxOrient(packet &pkt, Blob &live);
  void rxFlags(packet &pkt, Blob &live);
};

struct KvrHarnessApi : KvrDevice {
  std::vector<KvrSensor *> state;     // 7 words
  std::vector<KvrActuator *> command; // 11 words
  KvrSensor *clapperDigit, *camtrig;
  KvrHarnessApi(SheetApi *owner, std::string name);
  void rxLiftState(packet &pkt, Blob &live);
  void txLiftAct(packet &pkt, CellVals *values);
};

// Stores v at the slot's place in a live record; nothing when the record is too short.
void kvrStore(Blob &live, GenericApiRef const *slot, float const *v, int n);
