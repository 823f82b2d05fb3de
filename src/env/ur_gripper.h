#pragma once
// Client of the gripper command service on a Universal Robots controller: version check, gripper ids,
// activation and the wait for the activated status.
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct UniversalRobotiqGripper : std::enable_shared_from_this<UniversalRobotiqGripper> {
  enum State : int32_t {
    idle = 0,
    activated = 1,
    activating = 2,
    closed = 3,
    failed = 4,
  };
  // An expected reply length meaning "one line".
  static constexpr uint64_t expectLine = 1000010;
  using ReplyCb = std::function<void(std::string const &)>;
  using DoneCb = std::function<void(std::string const &)>;

  std::string host, port, label;
  boost::asio::ip::tcp::socket socket;
  int32_t verbosity = 2;
  std::string rxBuf;
  bool rxStarted = false;
  std::vector<int64_t> sids;
  std::deque<std::pair<uint64_t, ReplyCb>> pending;
  std::function<void(float, float, float, float)> onStatus;
  int32_t state = idle;

  UniversalRobotiqGripper(std::string host, std::string port);
  ~UniversalRobotiqGripper();

  void start();
  void commStart();
  void txCmd(std::string const &cmd, uint64_t expected, ReplyCb cb);
  void remoteGetSid(DoneCb cb);
  void remoteActivate(DoneCb cb);
  void remoteSet(std::string const &name, int32_t value, DoneCb cb);
  void waitForStatusActivated(DoneCb cb);

private:
  void asyncRx();
};
