#pragma once
// Device API of a six-joint Universal Robots arm with an optional gripper on its flange.
#include <array>
#include <memory>
#include <string>

#include "api/api_ref.h"

struct UniversalRobotMonitor;
struct UniversalRobotControl;
struct UniversalRobotiqGripper;
struct UniversalRobotDashboard;
struct packet;

struct UnivarmApi : SheetApi {
  using Act = ApiRef<float, ApiDirection::actuator>;
  using Sen = ApiRef<float, ApiDirection::sensor>;
  using Six = std::array<Sen *, 6>;

  std::string robotHost;
  std::shared_ptr<UniversalRobotMonitor> monitor;
  std::shared_ptr<UniversalRobotControl> control;
  std::shared_ptr<UniversalRobotiqGripper> gripper;
  std::shared_ptr<UniversalRobotDashboard> dashboard;

  // Slots 0-16: commanded targets, servo settings and the recorded gripper command.
  std::array<Act *, 6> targetPos{}, targetVel{};
  Act *servoGain = nullptr, *lookahead = nullptr;
  std::array<Act *, 3> grip{};
  // Slots 17-111: what the controller reports. The controller's own targets are named
  // "ctrlTargetPos." and "ctrlTargetVel." so that they do not clash with the actuator slots.
  Six ctrlTargetPos{}, ctrlTargetVel{}, targetCurrent{}, targetMoment{}, actualPos{}, actualVel{}, actualVoltage{},
      actualCurrent{}, actualTemperature{}, actualTcpPos{}, actualTcpVel{}, actualTcpForce{}, jointMode{};
  std::array<Sen *, 4> gripStatus{};
  Sen *safetyMode = nullptr;
  // Robot mode data, slots 100-111.
  std::array<Sen *, 12> modeData{};

  UnivarmApi(CompiledSheet *compiled, ApiSpec const &spec);
  ~UnivarmApi() override;

  void txWarmup(LiveRobotState &state) override;
  void txActuators(CellVals *prev, LiveRobotState &state) override;
  void rxSensors(LiveRobotState &state) override;
  bool startLive() override;
  void stopLive() override;

  void startSession();
  void setupMon();
  void setupCtl();
  void setupGripper();
  // Appends the 14 input doubles and the watchdog word.
  void txArmAct(packet &pkt, CellVals *values);
  // Reads one output data package (after its recipe id) into the live record.
  void rxArmObs(packet &pkt, Blob &live);
  // Reads the robot mode data body after its time stamp into the live record.
  void rxModeData(packet &pkt, Blob &live);
};

// The servo program the arm runs while a live run streams targets to it.
std::string univarmServoScript();
