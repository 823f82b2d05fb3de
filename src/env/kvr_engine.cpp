/*
 * Runs one UDP link to a rig controller: it resolves and connects, then receives datagrams in a
 * loop and hands their records to handler tables indexed by a type byte. start() fills the packet
 * handlers before it opens the socket; the update handlers stay empty there and must be set before
 * data arrives. The asynchronous callbacks hold a shared pointer to the engine, so a shared_ptr
 * must own it before start(). Until the connect callback sets ready, outgoing packets are dropped.
 */
#include "env/kvr_engine.h"

#include <boost/asio/connect.hpp>
#include <cmath>

#include "base/clock.h"
#include "base/log.h"
#include "base/repr.h"
#include "remote/event_loop.h"

using boost::asio::ip::udp;

int32_t kvrLocalPortCounter = 10001;

namespace {

udp::resolver &sharedResolver()
{
  static udp::resolver *r = new udp::resolver(ioContext());
  return *r;
}

std::string endpointText(udp::endpoint const &ep)
{
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

} // namespace

KvrNetworkEngine::KvrNetworkEngine(std::string name_, std::string host_, std::string port_)
    : name(std::move(name_)), host(std::move(host_)), port(std::move(port_)), localPort(kvrLocalPortCounter++),
      socket(ioContext())
{
}

KvrNetworkEngine::~KvrNetworkEngine()
{
  boost::system::error_code ign;
  if (socket.is_open()) socket.close(ign);
}

void KvrNetworkEngine::start()
{
  setupHandlers();
  setupSockets();
}

void KvrNetworkEngine::setupHandlers()
{
  auto text = [this](double, packet &pkt, bool &) { SyncLogger() << name << ": msg " << pkt.get_remainder_string(); };
  pktHandlers['!'] = text;
  pktHandlers['m'] = text;
  // An update record is an 8-byte little-endian tick count, then sub-records, each led by a
  // subtype byte, until subtype 0 or the end of the data. No length is sent, so an update handler
  // must consume exactly its own bytes, or the next subtype is read from the wrong place.
  pktHandlers['u'] = [this](double rxTime, packet &pkt, bool &stop) {
    uint64_t pktTicks = pkt.get_le_uint64();
    while (!stop) {
      if (pkt.remaining() <= 0) return;
      uint8_t sub = pkt.get_le_uint8();
      if (sub == 0) {
        if (pkt.remaining() > 0) SyncLogger() << name << ": packet not at end. Remaining=" << pkt.remaining();
        return;
      }
      if (!updateHandlers[sub]) {
        SyncLogger() << name << ": bad update subtype=" << repr_02x(sub) << " from " << endpointText(rxFrom);
        pkt.dump(stderr);
        // Where an unknown sub-record ends can't be told, so stop makes rxPkt drop the rest of the
        // datagram.
        stop = true;
        return;
      }
      updateHandlers[sub](rxTime, pkt, pktTicks, stop);
    }
  };
}

void KvrNetworkEngine::setupSockets()
{
  socket.open(udp::v4());
  socket.bind(udp::endpoint(udp::v4(), uint16_t(localPort)));
  auto self = shared_from_this();
  sharedResolver().async_resolve(host, port, [self](boost::system::error_code ec, udp::resolver::results_type results) {
    if (ec) {
      SyncLogger() << self->name << ": failed to resolve " << self->host << ": " << ec.message();
      return;
    }
    boost::asio::async_connect(self->socket, results, [self](boost::system::error_code ec2, udp::endpoint const &ep) {
      if (ec2) {
        SyncLogger() << self->name << ": failed to connect to " << self->host << ": " << ec2.message();
        return;
      }
      SyncLogger() << self->name << ": connected to " << endpointText(ep);
      self->ready = true;
      self->asyncRx();
    });
  });
}

void KvrNetworkEngine::asyncRx()
{
  // rxBuf and rxFrom are reused by every receive, so the next one is started only after rxPkt has
  // finished with the last datagram.
  rxBuf.assign(2048, '\0');
  auto self = shared_from_this();
  socket.async_receive_from(boost::asio::buffer(rxBuf.data(), rxBuf.size()), rxFrom,
                            [self](boost::system::error_code ec, size_t n) {
                              if (ec) {
                                SyncLogger() << self->name << ": " << ec.message();
                                boost::system::error_code ign;
                                self->socket.close(ign);
                                return;
                              }
                              if (n > 0) {
                                packet pkt(reinterpret_cast<unsigned char const *>(self->rxBuf.data()), long(n));
                                self->rxPkt(pkt);
                              }
                              self->asyncRx();
                            });
}

void KvrNetworkEngine::rxPkt(packet &pkt)
{
  double rxTime = realtime();
  bool stop = false;
  try {
    while (pkt.remaining() > 0) {
      uint8_t type = pkt.get_le_uint8();
      if (!pktHandlers[type]) {
        SyncLogger() << name << ": bad pkt type=" << repr_02x(type);
        pkt.dump(stderr);
        return;
      }
      pktHandlers[type](rxTime, pkt, stop);
      if (stop) return;
    }
  } catch (packet_rd_overrun_err const &ex) {
    // A record cut short by the end of its datagram: the rest is dropped, stored values stay.
    SyncLogger() << name << ": record cut short (" << ex.what() << "), rest of datagram dropped";
  }
}

void KvrNetworkEngine::txPkt(packet &pkt)
{
  if (!ready || pkt.size() == 0) return;
  // async_send returns before the bytes have gone out; the copy held by the callback keeps them
  // alive until then, whatever the caller does with pkt.
  auto buf = std::make_shared<std::string>(reinterpret_cast<char const *>(pkt.begin()), size_t(pkt.size()));
  auto self = shared_from_this();
  socket.async_send(boost::asio::buffer(*buf), [self, buf](boost::system::error_code ec, size_t) {
    if (ec) {
      SyncLogger() << self->name << ": txPkt: " << ec.message();
      boost::system::error_code ign;
      self->socket.close(ign);
      self->ready = false;
    }
  });
}

void KvrNetworkEngine::sendAdminCmd(std::string const &text)
{
  packet p(text);
  txPkt(p);
}

void KvrNetworkEngine::closeSockets()
{
  boost::system::error_code ign;
  if (socket.is_open()) socket.close(ign);
}

double kvrConvTimestamp(KvrNetworkEngine &engine, double rxTime, uint64_t sampleTicks, uint64_t pktTicks)
{
  // The subtraction wraps as unsigned and is then read as signed, so a sample stamped after the
  // packet gives a small negative age, not a huge one. 66000 ticks come to 0.001 s.
  double sampleAge = double(int64_t(pktTicks - sampleTicks)) * 1.5151515151515152e-08;
  if (sampleAge < 0 || sampleAge > 0.01) {
    SyncLogger() << "kvrConvTimestamp: " << engine.name << ": sampleAge=" << repr_0_6f(sampleAge)
                 << " (sampleTicks=" << repr_016x(sampleTicks) << " pktTicks=" << repr_016x(pktTicks) << ")\n";
  }
  // Rounds to a multiple of 2^-20 s, just under a microsecond. An age outside the range is logged
  // above but still used here.
  return std::round((rxTime - sampleAge) * 1048576.0) / 1048576.0;
}
