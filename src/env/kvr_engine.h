#pragma once
// The UDP link to one controller of the pneumatic rig: typed records in, whole datagrams out.
#include <array>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/packet.h"

struct KvrNetworkEngine : std::enable_shared_from_this<KvrNetworkEngine> {
  using PktHandler = std::function<void(double rxTime, packet &pkt, bool &stop)>;
  using UpdateHandler = std::function<void(double rxTime, packet &pkt, uint64_t pktTicks, bool &stop)>;

  std::string name, host, port;
  int32_t localPort = 0;
  boost::asio::ip::udp::socket socket;
  boost::asio::ip::udp::endpoint rxFrom;
  std::string rxBuf;
  double lastUpdateRequest = 0.0;
  bool ready = false;
  std::array<PktHandler, 256> pktHandlers;
  std::array<UpdateHandler, 256> updateHandlers;

  KvrNetworkEngine(std::string name, std::string host, std::string port);
  ~KvrNetworkEngine();

  void start();
  void setupHandlers();
  void setupSockets();
  void asyncRx();
  void rxPkt(packet &pkt);
  void txPkt(packet &pkt);
  void sendAdminCmd(std::string const &text);
  bool isReady() const { return ready; }
  void closeSockets();
};

// Local ports handed to engines in order of construction.
extern int32_t kvrLocalPortCounter;

// The local time of a sample taken at sampleTicks, from the datagram's pktTicks and rxTime;
// warns about samples more than 10 ms old or from the future.
double kvrConvTimestamp(KvrNetworkEngine &engine, double rxTime, uint64_t sampleTicks, uint64_t pktTicks);
