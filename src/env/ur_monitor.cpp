/*
 * Runs the RTDE handshake as a chain of replies and then passes the data stream to a callback.
 * Each read is split into packets, rxPkt decodes them by type, and the matching rx method checks
 * that its reply is the awaited one, sends the next request and advances state. The order is
 * protocol version, controller version, input recipe, output recipe, start. Variables have to be
 * added before the recipes are sent. Reads are asynchronous and keep the object alive through a
 * shared pointer, while writes block.
 */
#include "env/ur_monitor.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include "base/clock.h"
#include "base/log.h"
#include "base/repr.h"
#include "base/text.h"
#include "base/ui_log.h"
#include "env/ur_framing.h"
#include "env/ur_link.h"
#include "remote/event_loop.h"

using boost::asio::ip::tcp;

namespace {

std::string bracketList(std::vector<std::string> const &v)
{
  return "[" + joinSpaces(v) + "]";
}

} // namespace

// The label is built from the members, not from the moved-from parameters; this works because host
// and port are declared before label.
UniversalRobotMonitor::UniversalRobotMonitor(std::string host_, std::string port_)
    : host(std::move(host_)), port(std::move(port_)), socket(ioContext()), label("urmon(" + host + ":" + port + ")")
{
}

UniversalRobotMonitor::~UniversalRobotMonitor() = default;

// Names and types are parallel lists. The names go out in the setup request and the types are
// compared with the reply, so the order of the calls fixes the layout of the recipe.
void UniversalRobotMonitor::addOutput(std::string const &type, std::string const &name)
{
  outputNames.push_back(name);
  outputTypes.push_back(type);
}

void UniversalRobotMonitor::addInput(std::string const &type, std::string const &name)
{
  inputNames.push_back(name);
  inputTypes.push_back(type);
}

void UniversalRobotMonitor::start()
{
  auto self = shared_from_this();
  // The object must already be owned by a shared_ptr, or shared_from_this throws. State is set
  // before the first request goes out, because rxRequestProtocolVersion ignores a reply in any
  // other state.
  urConnect(socket, host, port, label, verbosity, self, [self] { self->state = versionRequested; self->txRequestProtocolVersion(2); self->asyncRx(); }, [self] { self->state = failed; });
}

void UniversalRobotMonitor::asyncRx()
{
  auto self = shared_from_this();
  urReadSome(socket, rxBuf, self, [self](boost::system::error_code ec) {
                           if (urReadEnded(ec, self->label, self->state, closed, failed, " > EOF\n")) return;
                           // Taken once per read, so packets that arrive together share one
                           // receive time.
                           double rxTime = realtime();
                           if (!self->receiving) {
                             self->receiving = true;
                             if (self->verbosity > 0) SyncLogger() << self->label << ": receiving on monitor socket\n";
                           }
                           // Exceptions are caught per packet, including those thrown by onData: a
                           // body that is too short or malformed is logged and the packets after
                           // it are still handled.
                           bool framed = forEachRtdePacket(self->rxBuf, [&](uint8_t type, packet &payload) {
                             try {
                               self->rxPkt(type, payload, rxTime);
                             } catch (std::exception const &ex) {
                               SyncLogger() << self->label << " > pkt type=" << charname_hex(type) << ": " << ex.what()
                                            << " payload=" << payload.dump_hex();
                             }
                           });
                           // Without packet boundaries nothing later in the stream can be
                           // interpreted, so the connection ends here instead of skipping ahead.
                           if (!framed) {
                             self->dropConnection("lost the packet framing");
                             return;
                           }
                           // A reply handler or onData may have ended the session during the loop
                           // above. Not reading again also gives up the reference to self that the
                           // pending read would hold.
                           if (self->state == closed || self->state == failed || !self->socket.is_open()) return;
                           self->asyncRx();
                         });
}

void UniversalRobotMonitor::dropConnection(std::string const &why)
{
  Wred() << label << ": " << why << ", dropping the connection";
  boost::system::error_code ign;
  socket.close(ign);
  state = failed;
}

// The getters consume the payload from the front, so fields must be read in wire order, and before
// any logging that shows them.
void UniversalRobotMonitor::rxPkt(uint8_t type, packet &pkt, double rxTime)
{
  if (verbosity > 3) {
    SyncLogger() << label << " > pkt type=" << charname_hex(type) << " payload=" << pkt.dump_hex();
  }
  switch (type) {
  case 'I':
  case 'O': {
    uint8_t id = pkt.get_be_uint8();
    std::string types = pkt.get_remainder_string();
    char const *what = type == 'I' ? " > controlPackageSetupInputs id=" : " > controlPackageSetupOutputs id=";
    if (verbosity > 1) SyncLogger() << label << what << unsigned(id) << " types=" << shellEscape(types);
    if (type == 'I') {
      rxControlPackageSetupInputs(id, splitCommas(types));
    } else {
      rxControlPackageSetupOutputs(id, splitCommas(types));
    }
    break;
  }
  case 'M': {
    std::string message = pkt.get_len8_string();
    std::string source = pkt.get_len8_string();
    uint8_t level = pkt.get_be_uint8();
    if (verbosity > 1) {
      SyncLogger() << label << " > textMessage " << shellEscape(message) << " from " << shellEscape(source) << " level "
                   << unsigned(level);
    }
    break;
  }
  case 'P': {
    bool ok = pkt.get_be_uint8() != 0;
    if (verbosity > 1) SyncLogger() << label << " > controlPackagePause " << (ok ? "ok" : "fail");
    break;
  }
  case 'S': {
    bool ok = pkt.get_be_uint8() != 0;
    if (verbosity > 1) SyncLogger() << label << " > controlPackageStart " << (ok ? "ok" : "fail");
    rxControlPackageStart(ok, rxTime);
    break;
  }
  case 'U': {
    uint8_t id = pkt.get_be_uint8();
    // The recipe id is already consumed, so the callback starts at the first output value. It has
    // to read the values in the order of the addOutput calls.
    if (onData) onData(id, pkt, rxTime);
    break;
  }
  case 'V':
    if (pkt.remaining() == 1) {
      bool ok = pkt.get_be_uint8() != 0;
      if (verbosity > 1) SyncLogger() << label << " > requestProtocolVersion " << (ok ? "ok" : "fail");
      rxRequestProtocolVersion(ok, rxTime);
    } else {
      SyncLogger() << label << " > RTDE_REQUEST_PROTOCOL_VERSION: bad length " << pkt.remaining();
    }
    break;
  case 'v':
    if (pkt.remaining() == 16) {
      // Four 32-bit words make up the 16 bytes checked above. Declarators in one declaration are
      // initialised left to right, which keeps the reads in wire order.
      uint32_t major = pkt.get_be_uint32(), minor = pkt.get_be_uint32();
      uint32_t bugfix = pkt.get_be_uint32(), build = pkt.get_be_uint32();
      if (verbosity > 1) {
        SyncLogger() << label << " > getUrcontrolVersion " << major << "." << minor << "." << bugfix << "." << build;
      }
      rxGetUrcontrolVersion(major, minor, bugfix, build, rxTime);
    } else {
      SyncLogger() << label << " > RTDE_GET_URCONTROL_VERSION: bad length " << pkt.remaining();
    }
    break;
  default: SyncLogger() << label << " > Unknown packet type " << repr_02x(type); break;
  }
}

void UniversalRobotMonitor::rxRequestProtocolVersion(bool accepted, double)
{
  // A late or repeated reply is ignored, so it cannot restart or skip a step of the handshake.
  if (state != versionRequested) return;
  if (accepted) {
    // Setting state after the send is in time: the write finishes here, and the reply can be
    // handled only after this handler has returned to the read loop.
    txGetUrcontrolVersion();
    state = controlVersionRequested;
  } else {
    SyncLogger() << label << " > requestProtocolVersion: failed to negotiate protocol version\n";
    state = failed;
  }
}

void UniversalRobotMonitor::rxGetUrcontrolVersion(uint32_t major, uint32_t minor, uint32_t bugfix, uint32_t, double)
{
  if (state != controlVersionRequested) return;
  if (major == 3 && minor <= 2 && bugfix <= 19170) {
    SyncLogger() << label << " > rxGetUrcontrolVersion: robot version too old\n";
    state = failed;
    return;
  }
  txControlPackageSetupInputs();
  state = inputsRequested;
}

void UniversalRobotMonitor::rxControlPackageSetupInputs(uint8_t recipeId, std::vector<std::string> const &types)
{
  // The lists must agree in length, order and spelling. For example, expecting DOUBLE,INT32 and
  // getting INT32,DOUBLE fails, since values would otherwise be packed under the wrong types.
  if (types != inputTypes) {
    SyncLogger() << label << " > controlPackageSetupInputs: type mismatch. Expected " << bracketList(inputTypes)
                 << ", got " << bracketList(types);
    state = failed;
    return;
  }
  inputRecipeId = recipeId;
  // The id is stored in any state, but only the awaited reply moves the handshake on to the
  // outputs.
  if (state == inputsRequested) {
    txControlPackageSetupOutputs();
    state = outputsRequested;
  }
}

void UniversalRobotMonitor::rxControlPackageSetupOutputs(uint8_t recipeId, std::vector<std::string> const &types)
{
  if (types != outputTypes) {
    SyncLogger() << label << " > controlPackageSetupOutputs: type mismatch. Expected " << bracketList(outputTypes)
                 << " got " << bracketList(types);
    state = failed;
    return;
  }
  outputRecipeId = recipeId;
  if (state == outputsRequested) {
    txControlPackageStart();
    state = startRequested;
  }
}

void UniversalRobotMonitor::rxControlPackageStart(bool accepted, double)
{
  // Streaming is entered only from here, after both recipes have been accepted.
  if (state != startRequested) return;
  if (accepted) {
    state = streaming;
  } else {
    SyncLogger() << label << ": rxControlPackageStart: starting failed\n";
    state = failed;
  }
}

packet UniversalRobotMonitor::fresh()
{
  // Two bytes for the length and one for the type. They are reserved first so that the body can be
  // appended before its size is known; txPkt fills them in.
  packet p;
  p.add_be_uint16(0);
  p.add_be_uint8(0);
  return p;
}

void UniversalRobotMonitor::txPkt(uint8_t type, packet &pkt)
{
  pkt.make_mutable();
  // The length is big-endian and counts the three header bytes. A version request has a two-byte
  // body, so its header is 0, 5, 'V'; a packet of 300 bytes starts with 1, 44.
  pkt[0] = uint8_t(pkt.size() >> 8);
  pkt[1] = uint8_t(pkt.size());
  pkt[2] = type;
  if (verbosity > 2) SyncLogger() << label << " < cmd=" << charname_hex(type) << " pkt=" << pkt.dump_hex();
  long done = 0;
  // Each write returns only when its chunk of at most 65536 bytes is sent or an error occurs, so
  // the calling thread is blocked meanwhile.
  while (done < pkt.size()) {
    boost::system::error_code ec;
    size_t n = boost::asio::write(socket, boost::asio::buffer(pkt.begin() + done, size_t(std::min<long>(pkt.size() - done, 65536))), ec);
    if (ec) {
      SyncLogger() << label << ": write: " << ec.message();
      return;
    }
    done += long(n);
  }
}

void UniversalRobotMonitor::txRequestProtocolVersion(uint16_t version)
{
  if (verbosity > 1) SyncLogger() << label << " < requestProtocolVersion " << version;
  packet p = fresh();
  p.add_be_uint16(version);
  txPkt('V', p);
}

void UniversalRobotMonitor::txGetUrcontrolVersion()
{
  if (verbosity > 1) SyncLogger() << label << " < getUrcontrolVersion\n";
  packet p = fresh();
  txPkt('v', p);
}

void UniversalRobotMonitor::txControlPackageSetupInputs()
{
  std::string names = joinChar(inputNames, ',');
  if (verbosity > 1) SyncLogger() << label << " < controlPackageSetupInputs variables=" << names;
  packet p = fresh();
  p.add_remainder_string(names);
  txPkt('I', p);
}

void UniversalRobotMonitor::txControlPackageSetupOutputs()
{
  std::string names = joinChar(outputNames, ',');
  if (verbosity > 1) {
    SyncLogger() << label << " < controlPackageSetupOutputs speed=" << repr_0_3g(outputFrequency)
                 << " variables=" << names;
  }
  packet p = fresh();
  // The output request carries the wanted rate as a double ahead of the names; the input request
  // has names only.
  p.add_be_double(outputFrequency);
  p.add_remainder_string(names);
  txPkt('O', p);
}

void UniversalRobotMonitor::txControlPackageStart()
{
  if (verbosity > 1) SyncLogger() << label << " < controlPackageStart\n";
  packet p = fresh();
  txPkt('S', p);
}

void UniversalRobotMonitor::txDataPackage(std::function<void(packet &)> const &body)
{
  packet p = fresh();
  // The id comes from the controller's reply to the input setup and is 0 until then, so wait for
  // streaming before sending. The body must append its values in the order of the addInput calls.
  p.add_be_uint8(inputRecipeId);
  body(p);
  txPkt('U', p);
}
