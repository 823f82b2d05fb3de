#pragma once
// Device API of a twelve-joint quadruped reached through its master board over raw Ethernet frames.
#include <Eigen/Core>
#include <array>
#include <boost/asio/generic/raw_protocol.hpp>
#include <memory>
#include <string>
#include <vector>

#include "api/api_ref.h"

enum OdriLinkState : int32_t { odriNone = 0, odriAckWait = 1, odriSensorWait = 2, odriRunning = 3 };

struct OdriJoint {
  SheetApi *owner;
  std::string name;
  int index;
  ApiSection section;
  ApiRef<float, ApiDirection::sensor> pos, vel, torque;
  ApiRef<float, ApiDirection::actuator> goalPos, goalVel, goalTorque, stiffen, dampen;
  OdriJoint(SheetApi *owner, std::string const &name, int index);
};

struct Solo12Api : SheetApi {
  std::vector<std::unique_ptr<OdriJoint>> joints;
  std::array<OdriJoint *, 12> motorJoints{};
  ApiSection imuSection;
  ApiRef<Eigen::Vector3f, ApiDirection::sensor> imuGyro, imuLinearAccel, imuAccel, imuAttitude;
  ApiRef<Eigen::Matrix3f, ApiDirection::sensor> imuOrientation;
  ApiSection globalSection;
  ApiRef<float, ApiDirection::sensor> hwtime;
  ApiRef<float, ApiDirection::actuator> wussify;
  std::vector<double> posScale, velScale, torqueScale, kpScale, kdScale, isat;

  boost::asio::generic::raw_protocol::socket rawSocket;
  boost::asio::generic::raw_protocol::endpoint sender;
  std::string rawInterface = "en0";
  std::array<uint8_t, 1024> rxBuf{};
  std::array<uint8_t, 5> ackRecord{};
  std::array<uint8_t, 208> latestSensor{}, lastLoggedSensor{};
  double ackTime = 0.0;
  double lastSensorTime = 0.0;
  uint16_t sessionId = 0;
  uint16_t commandIndex = 1;
  int32_t linkState = odriNone;

  Solo12Api(CompiledSheet *compiled, ApiSpec const &spec);
  ~Solo12Api() override;

  void setupScales();
  bool startLive() override;
  void stopLive() override;
  void txWarmup(LiveRobotState &state) override;
  void txActuators(CellVals *values, LiveRobotState &state) override;
  void txCooldown(LiveRobotState &state) override;
  void rxSensors(LiveRobotState &state) override;

  // Frames, each exactly its size.
  std::vector<uint8_t> initFrame() const;
  std::vector<uint8_t> commandFrame(CellVals *values, double power);
  std::vector<uint8_t> cooldownFrame();
  void txCommand(CellVals *values, double power);
  void txFrame(std::vector<uint8_t> const &frame);
  // Opens the raw socket on rawInterface; false with a red line when that fails.
  bool openRawSocket();
  void asyncRxRaw();
  // One received frame of n bytes; frames this host sent itself are dropped.
  void rxRawFrame(uint8_t const *frame, size_t n, bool outgoing);
};
