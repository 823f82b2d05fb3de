/*
 * Runs one connection to a robot controller from connect to loss. After start has connected,
 * asyncRx reads, cuts the stream into packages and gives each to rxPkt, which sorts them by type
 * byte into robot state, robot messages and program state. The first version message that arrives
 * while state is connected uploads script and moves state to running, so script and the callbacks
 * should be set before start. Name messages fill varNames, and value messages look names up in it.
 */
#include "env/ur_control.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <yaml-cpp/yaml.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "base/ui_log.h"
#include "env/ur_framing.h"
#include "env/ur_link.h"
#include "remote/event_loop.h"

using boost::asio::ip::tcp;

UniversalRobotControl::UniversalRobotControl(std::string host_, std::string port_)
    : host(std::move(host_)), port(std::move(port_)), label("urctl(" + host + ":" + port + ")"), socket(ioContext())
{
}

UniversalRobotControl::~UniversalRobotControl() = default;

void UniversalRobotControl::start()
{
  // The handlers hold self, so the object stays alive while an operation is pending. It must
  // already belong to a shared_ptr for shared_from_this to work.
  auto self = shared_from_this();
  // state becomes connected before the first read, because rxRobotMessage uploads the script only
  // in that state.
  urConnect(socket, host, port, label, verbosity, self, [self] { self->state = connected; self->asyncRx(); }, [self] { self->state = failed; });
}

void UniversalRobotControl::asyncRx()
{
  auto self = shared_from_this();
  urReadSome(socket, rxBuf, self, [self](boost::system::error_code ec) {
    if (urReadEnded(ec, self->label, self->state, closed, failed)) return;
    // Taken once per read, so packages that arrive together carry the same time.
    double rxTime = realtime();
    // False means rxBuf was emptied at an impossible size. No package start is known any more, so
    // no further read is queued.
    if (!forEachControlPacket(self->rxBuf, [&](packet &msg) { self->rxPkt(msg, rxTime); })) {
      Wred() << self->label << ": lost the message framing, dropping the connection";
      boost::system::error_code ign;
      self->socket.close(ign);
      self->state = failed;
      return;
    }
    if (self->socket.is_open()) self->asyncRx();
  });
}

// Reads the type byte and leaves msg at the body for the handler. A std::exception thrown below
// here ends this message only: forEachControlPacket logs it and goes on with the next.
void UniversalRobotControl::rxPkt(packet &msg, double rxTime)
{
  uint8_t type = msg.get_be_uint8();
  switch (type) {
  case 0:
    if (verbosity >= 2) SyncLogger() << label << " > robot_mode_data\n";
    break;
  case 1:
    if (verbosity >= 2) SyncLogger() << label << " > joint_data\n";
    break;
  case 5:
    if (msg.remaining() == 4) {
      if (verbosity >= 4) SyncLogger() << label << " > kinematics_info <empty>\n";
    } else {
      if (verbosity >= 2) SyncLogger() << label << " > kinematics_info\n";
      if (onKinematicsInfo) onKinematicsInfo(msg, rxTime);
    }
    break;
  case 16: rxRobotState(msg, rxTime); break;
  case 20: rxRobotMessage(msg); break;
  case 23:
  case 24:
    if (verbosity >= 3) SyncLogger() << label << " > message type " << unsigned(type) << " ignoring pkt=" << msg.dump_hex();
    break;
  case 25: rxProgramState(msg, rxTime); break;
  default:
    if (verbosity >= 2) SyncLogger() << label << " > unknown message " << unsigned(type) << " pkt=" << msg.dump_hex();
    break;
  }
}

// Walks sub-packages laid end to end. A callback gets the whole message, not a slice, so it must
// consume exactly its own body: the next length is read wherever it stopped.
void UniversalRobotControl::rxRobotState(packet &msg, double rxTime)
{
  while (msg.remaining() > 0) {
    uint32_t len = msg.get_be_uint32();
    // len counts its own 4 bytes and the type byte, hence the minimum of 5. Its 4 bytes are
    // already consumed, so they are added back to remaining: with 20 bytes left, len may be at
    // most 24.
    if (len < 5 || len >= 10000 || long(len) > msg.remaining() + 4) {
      // Cannot be parsed: the rest of this message is dropped.
      SyncLogger() << label << " > robot state sub-package length " << len << " does not fit, dropping the rest pkt="
                   << msg.dump_hex();
      msg.get_skip(msg.remaining());
      return;
    }
    uint8_t ptype = msg.get_be_uint8();
    if (ptype == 1) {
      if (verbosity >= 3) SyncLogger() << label << " > joint data\n";
      if (onJointData) {
        onJointData(msg, rxTime);
      } else {
        msg.get_skip(len - 5);
      }
    } else if (ptype == 0) {
      // Mode data has an 8-byte time stamp after the 5 header bytes. Below 13 the unsigned len -
      // 13 further down would wrap around; a len of 50 leaves 37 bytes of body.
      if (len < 13) {
        SyncLogger() << label << " > mode data sub-package of " << len << " bytes, dropping the rest";
        msg.get_skip(msg.remaining());
        return;
      }
      msg.get_be_uint64();
      if (verbosity >= 3) SyncLogger() << label << " > mode data\n";
      if (onModeData) {
        onModeData(msg, rxTime);
      } else {
        msg.get_skip(len - 13);
      }
    } else {
      if (verbosity >= 3) SyncLogger() << label << " > robot state packageType=" << unsigned(ptype) << " len=" << len;
      msg.get_skip(len - 5);
    }
  }
}

void UniversalRobotControl::rxRobotMessage(packet &msg)
{
  msg.get_be_uint64();
  uint8_t source = msg.get_be_uint8();
  uint8_t mtype = msg.get_be_uint8();
  std::string head = label + " > " + universalMessageSourceName(source);
  switch (mtype) {
  case 0: {
    std::string text = msg.get_remainder_string();
    if (verbosity >= 1) SyncLogger() << head << " " << shellEscape(text);
    break;
  }
  case 1: {
    uint32_t id = msg.get_be_uint32();
    std::string text = msg.get_remainder_string();
    if (verbosity >= 1) SyncLogger() << head << " id=" << id << ": " << shellEscape(text);
    break;
  }
  case 3: {
    std::string name = msg.get_len8_string();
    // Declarators are evaluated left to right, so major is read before minor; as arguments of one
    // call their order would be open.
    unsigned major = msg.get_be_uint8(), minor = msg.get_be_uint8();
    uint32_t bugfix = msg.get_be_uint32(), build = msg.get_be_uint32();
    std::string date = msg.get_remainder_string();
    if (verbosity >= 1) {
      SyncLogger() << head << " version: projectName=" << name << " " << major << "." << minor << "." << bugfix << "."
                   << build << " on " << date;
    }
    // Later version messages find state at running and do not upload again. An empty script sends
    // nothing but still moves state to running.
    if (state == connected) {
      if (!script.empty()) txScript(script);
      state = running;
    }
    break;
  }
  case 6: {
    if (verbosity >= 3) SyncLogger() << head << " comm: pkt=" << msg.dump_hex();
    uint32_t code = msg.get_be_uint32(), arg = msg.get_be_uint32(), level = msg.get_be_uint32();
    uint32_t dataType = msg.get_be_uint32();
    std::string text = msg.get_remainder_string();
    commCount++;
    if (verbosity >= 1) {
      SyncLogger() << head << " comm #" << commCount << " code=" << code << " arg=" << arg
                   << " level=" << universalReportLevelName(level) << " dataType=" << dataType
                   << " text=" << shellEscape(text);
    }
    break;
  }
  case 7: {
    uint32_t code = msg.get_be_uint32(), arg = msg.get_be_uint32();
    std::string title = msg.get_len8_string();
    std::string text = msg.get_remainder_string();
    if (verbosity >= 1) {
      SyncLogger() << head << " KeyMessage: code=" << code << " arg=" << arg << " title=" << shellEscape(title) << " "
                   << shellEscape(text);
    }
    if (title == "PROGRAM_XXX_STOPPED") state = failed;
    break;
  }
  case 10: {
    uint32_t line = msg.get_be_uint32(), column = msg.get_be_uint32();
    std::string text = msg.get_remainder_string();
    if (verbosity >= 1) SyncLogger() << head << " runtime_exception at " << line << ":" << column << " " << shellEscape(text);
    break;
  }
  default:
    if (verbosity >= 2) {
      SyncLogger() << head << " unknown message pktType=" << 20 << " robotMessageType=" << unsigned(mtype)
                   << " pkt=" << msg.dump_hex();
    }
    break;
  }
}

// Kind 0 brings names and kind 1 values, both addressed by a start index, so values get their real
// names only if the names came first.
void UniversalRobotControl::rxProgramState(packet &msg, double rxTime)
{
  msg.get_be_uint64();
  uint8_t kind = msg.get_be_uint8();
  if (kind == 0) {
    uint32_t start = msg.get_be_uint16();
    std::string names = msg.get_remainder_string();
    if (verbosity >= 2) SyncLogger() << label << " > global variables setup " << start << " " << shellEscape(names);
    auto pieces = splitNewlines(names);
    // The table only grows, so a later block keeps earlier names outside its range: start 2 with
    // two names needs size 4 and fills slots 2 and 3.
    if (varNames.size() < start + pieces.size()) varNames.resize(start + pieces.size());
    for (size_t i = 0; i < pieces.size(); i++) varNames[start + i] = pieces[i];
  } else if (kind == 1) {
    uint32_t index = msg.get_be_uint16();
    YAML::Node map(YAML::NodeType::Map);
    while (msg.remaining() > 0) {
      YAML::Node value = parseVariableDump(msg);
      // A value beyond the table gets a made-up key: index 7 with 5 known names becomes global7.
      std::string name = index < varNames.size() ? varNames[index] : "global" + std::to_string(index);
      map[name] = value;
      // One byte is skipped between values, and the index moves only when more bytes follow.
      if (msg.remaining() > 0) {
        msg.get_skip(1);
        index++;
      }
    }
    if (verbosity >= 4) SyncLogger() << label << " > global var update pkt=" << msg.dump_hex();
    if (verbosity >= 3) SyncLogger() << label << " > global var update " << YAML::Dump(map);
    if (onGlobalVars) onGlobalVars(map, rxTime);
  } else if (kind == 2) {
    if (verbosity >= 2) SyncLogger() << label << " > variable_update (WRITEME)\n";
  } else {
    if (verbosity >= 2) SyncLogger() << label << " > pktType=" << 25 << " robotMessageType=" << unsigned(kind) << " (WRITEME)\n";
  }
}

// Blocks until the whole text is written or the write fails. A failure is logged and not reported
// to the caller.
void UniversalRobotControl::txScript(std::string const &text)
{
  scriptCount++;
  if (verbosity > 0) SyncLogger() << label << " < script #" << scriptCount << " " << shellEscape(text.substr(0, 50)) << "...";
  if (text.empty()) return;
  boost::system::error_code ec;
  boost::asio::write(socket, boost::asio::buffer(text), ec);
  if (ec) SyncLogger() << label << ": write: " << ec.message();
}
