/*
 * Declares the rig's API object, which owns one engine per controller and the devices whose slots
 * are filled from and sent to them.
 */
#pragma once
// Device API of the pneumatic biped rig: six UDP controllers, nineteen devices.
#include <memory>

#include "env/kvr_devices.h"
#include "env/kvr_engine.h"

struct Kel4Api : SheetApi {
  std::shared_ptr<KvrNetworkEngine> lLegEngine, rLegEngine, lFootEngine, rFootEngine, gyroEngine, harnessEngine;
  bool lLegSeen = false, rLegSeen = false, lFootSeen = false, rFootSeen = false, gyroSeen = false, harnessSeen = false;
  // C++ builds members in declaration order, whatever the constructor's list says, so moving a
  // device here changes the order in which slots are created.
  KvrPneuservoApi lht, lhf, lhs, lki, lko, lai, lao;
  KvrPneuservoApi rht, rhf, rhs, rki, rko, rai, rao;
  KvrRegulatorApi reg0;
  KvrFootApi lf, rf;
  KvrGyroApi imu;
  KvrHarnessApi harness;
  ApiSection overall;
  ApiRef<float, ApiDirection::actuator> valveOpenMode;

  Kel4Api(CompiledSheet *compiled, ApiSpec const &spec);
  ~Kel4Api() override;

  bool startLive() override;
  void setupEngines();
  void stopLive() override;
  void txUpdate(double now, packet &pkt, KvrNetworkEngine *engine);
  void txWarmup(LiveRobotState &state) override;
  void txActuators(CellVals *values, LiveRobotState &state) override;
};
