#pragma once
// Client of a Universal Robots controller's dashboard server: brings the arm to normal running state.
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

struct UniversalRobotDashboard : std::enable_shared_from_this<UniversalRobotDashboard> {
  enum State : int32_t {
    idle = 0,
    failed = 1,
    closed = 2,
    askedSafetyMode = 3,
    askedRobotMode = 4,
    unlocking = 5,
    normal = 6,
  };

  std::string host, port, label;
  boost::asio::ip::tcp::socket socket;
  std::string rxBuf;
  int32_t verbosity = 2;
  std::string safetyMode, robotMode;
  std::deque<std::function<void()>> okCallbacks, failCallbacks;
  int32_t state = idle;
  int32_t wantNormal = 0;

  UniversalRobotDashboard(std::string host, std::string port);
  ~UniversalRobotDashboard();

  void start();
  // Queues both callbacks, runs those of a finished exchange, then asks for normal mode.
  void makeRobotNormal(std::function<void()> ok, std::function<void()> fail);
  void doCallbacks();
  void txCmd(std::string const &cmd);

private:
  void asyncRx();
  void rxLine(std::string const &line);
};
