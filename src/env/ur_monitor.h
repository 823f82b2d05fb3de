#pragma once
// Client of a Universal Robots controller's RTDE interface (protocol version 2): handshake, recipes,
// the output stream and input data packages.
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/packet.h"

struct UniversalRobotMonitor : std::enable_shared_from_this<UniversalRobotMonitor> {
  enum State : int32_t {
    idle = 0,
    versionRequested = 1,
    controlVersionRequested = 2,
    inputsRequested = 3,
    outputsRequested = 4,
    startRequested = 5,
    streaming = 6,
    closed = 7,
    failed = 8,
  };

  std::string host, port;
  boost::asio::ip::tcp::socket socket;
  std::string label;
  // Every output data package: recipe id, the body after it, receive time.
  std::function<void(uint8_t, packet &, double)> onData;
  int32_t state = idle;
  std::string rxBuf;
  bool receiving = false;
  double outputFrequency = 125.0;
  uint8_t inputRecipeId = 0;
  std::vector<std::string> inputNames, inputTypes;
  uint8_t outputRecipeId = 0;
  std::vector<std::string> outputNames, outputTypes;
  int32_t verbosity = 2;

  UniversalRobotMonitor(std::string host, std::string port);
  ~UniversalRobotMonitor();

  void addOutput(std::string const &type, std::string const &name);
  void addInput(std::string const &type, std::string const &name);
  // Resolves and connects; the handshake runs by itself from there.
  void start();
  // Sends one data package: the input recipe id, then what body appends.
  void txDataPackage(std::function<void(packet &)> const &body);

  void txPkt(uint8_t type, packet &pkt);
  void txRequestProtocolVersion(uint16_t version);
  void txGetUrcontrolVersion();
  void txControlPackageSetupInputs();
  void txControlPackageSetupOutputs();
  void txControlPackageStart();
  void asyncRx();
  void rxPkt(uint8_t type, packet &pkt, double rxTime);
  void rxRequestProtocolVersion(bool accepted, double rxTime);
  void rxGetUrcontrolVersion(uint32_t major, uint32_t minor, uint32_t bugfix, uint32_t build, double rxTime);
  void rxControlPackageSetupInputs(uint8_t recipeId, std::vector<std::string> const &types);
  void rxControlPackageSetupOutputs(uint8_t recipeId, std::vector<std::string> const &types);
  void rxControlPackageStart(bool accepted, double rxTime);

private:
  // A packet with the three header placeholder bytes.
  static packet fresh();
  // Ends the stream after input it cannot take: red line, socket closed, failed.
  void dropConnection(std::string const &why);
};
