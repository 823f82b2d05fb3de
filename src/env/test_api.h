#pragma once
// A simulated one-dimensional device for exercising live runs without hardware.
#include "api/api_ref.h"

// A position driven by a commanded force with a little noise.
struct TestApi : SheetApi {
  // The force the sheet commands.
  ApiRef<float, ApiDirection::actuator> forceRef{this, "force", "force commanded"};
  // The simulated position reported back.
  ApiRef<float, ApiDirection::sensor> posRef{this, "pos", "position reached, moved by 0.1 force per tick plus noise"};
  // The simulated position; carries over between live runs of one compiled sheet.
  float pos = 0.0f;

  // The test device of one API cell.
  TestApi(CompiledSheet *compiled, ApiSpec const &spec);
  // Releases the API.
  ~TestApi() override;

  // Moves pos by 0.1 times the force plus noise of standard deviation 0.05.
  void txActuators(CellVals *values, LiveRobotState &state) override;
  // Writes pos into the live record.
  void rxSensors(LiveRobotState &state) override;
};
