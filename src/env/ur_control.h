#pragma once
// Client of a Universal Robots controller's primary interface: uploads the control program on the
// version message and hands robot-state sub-packages and global variables to callbacks.
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/packet.h"

namespace YAML {
class Node;
}

struct UniversalRobotControl : std::enable_shared_from_this<UniversalRobotControl> {
  enum State : int32_t {
    idle = 0,
    connected = 1,
    running = 2,
    closed = 3,
    failed = 4,
  };
  using PktCb = std::function<void(packet &, double)>;

  std::string host, port, label;
  boost::asio::ip::tcp::socket socket;
  int32_t verbosity = 2;
  PktCb onKinematicsInfo;
  std::function<void(YAML::Node const &, double)> onGlobalVars;
  PktCb onModeData;
  PktCb onJointData;
  int32_t state = idle;
  std::string script;
  std::string rxBuf;
  int32_t commCount = 0;
  int32_t scriptCount = 0;
  std::vector<std::string> varNames;

  UniversalRobotControl(std::string host, std::string port);
  ~UniversalRobotControl();

  void start();
  // Parses one message (what follows its 4-byte size).
  void rxPkt(packet &msg, double rxTime);
  void txScript(std::string const &text);

private:
  void asyncRx();
  void rxRobotState(packet &msg, double rxTime);
  void rxRobotMessage(packet &msg);
  void rxProgramState(packet &msg, double rxTime);
};
