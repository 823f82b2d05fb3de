#pragma once
// A mobile manipulator API whose live hooks do nothing; no kind is registered for it.
#include "api/api_ref.h"

struct HelloStretchApi : SheetApi {
  ApiRef<float, ApiDirection::actuator> baseVel{this, "base.vel", "base speed"};
  ApiRef<float, ApiDirection::actuator> baseTurn{this, "base.turn", "base turn rate"};
  ApiRef<float, ApiDirection::sensor> liftPos{this, "lift.pos", "lift height"};
  ApiRef<float, ApiDirection::sensor> armPos{this, "arm.pos", "arm extension"};

  HelloStretchApi(CompiledSheet *compiled, ApiSpec const &spec);
  ~HelloStretchApi() override;
  void txActuators(CellVals *values, LiveRobotState &state) override;
  void rxSensors(LiveRobotState &state) override;
};
