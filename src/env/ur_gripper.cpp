/*
 * Speaks a text protocol with a gripper over one socket and tries to bring it to the activated
 * state. A txCmd that expects an answer queues its length and callback in pending, and asyncRx
 * matches incoming bytes to that queue strictly in order. After connecting, commStart checks the
 * version; the id query, the ACT setting and the status poll follow, each sent from the callback
 * of the step before. An empty error string means success.
 */
#include "env/ur_gripper.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>

#include "base/log.h"
#include "base/text.h"
#include "env/ur_link.h"
#include "remote/event_loop.h"

using boost::asio::ip::tcp;

namespace {

// Ids 1 and 2 give [1 2]; no ids give [].
std::string idList(std::vector<int64_t> const &ids)
{
  std::string s = "[";
  for (size_t i = 0; i < ids.size(); i++) s += (i ? " " : "") + std::to_string(ids[i]);
  return s + "]";
}

} // namespace

UniversalRobotiqGripper::UniversalRobotiqGripper(std::string host_, std::string port_)
    : host(std::move(host_)), port(std::move(port_)), label("urgrip(" + host + ":" + port + ")"), socket(ioContext())
{
}

UniversalRobotiqGripper::~UniversalRobotiqGripper() = default;

void UniversalRobotiqGripper::start()
{
  auto self = shared_from_this();
  // commStart goes first, so that its reply is already pending when the first bytes are read.
  urConnect(socket, host, port, label, verbosity, self, [self] { self->commStart(); self->asyncRx(); }, [self] { self->state = failed; });
}

void UniversalRobotiqGripper::asyncRx()
{
  auto self = shared_from_this();
  urReadSome(socket, rxBuf, self, [self](boost::system::error_code ec) {
    if (urReadEnded(ec, self->label, self->state, closed, failed)) return;
    if (!self->rxStarted) {
      self->rxStarted = true;
      if (self->verbosity > 0) SyncLogger() << self->label << ": receiving on control socket";
    }
    // An incomplete reply keeps its place in pending and rxBuf until more bytes come. Nothing
    // behind it may be served first, or replies would reach the wrong callbacks.
    while (!self->pending.empty() && !self->rxBuf.empty()) {
      uint64_t expected = self->pending.front().first;
      if (self->verbosity > 4) SyncLogger() << self->label << ": grp | expect " << expected;
      std::string reply;
      if (expected == expectLine) {
        size_t nl = self->rxBuf.find('\n');
        if (self->verbosity > 4) {
          SyncLogger() << self->label << ": grp | grab " << (nl == std::string::npos ? -1 : long(nl)) << " of "
                       << self->rxBuf.size();
        }
        if (nl == std::string::npos) break;
        reply = self->rxBuf.substr(0, nl);
        self->rxBuf.erase(0, nl + 1);
      } else {
        if (self->rxBuf.size() < expected) break;
        reply = self->rxBuf.substr(0, expected);
        self->rxBuf.erase(0, expected);
      }
      if (self->verbosity > 3) SyncLogger() << self->label << ": grp > raw " << shellEscape(reply);
      // Taken off the queue before the call, because callbacks send further commands and so append
      // to pending.
      ReplyCb cb = std::move(self->pending.front().second);
      self->pending.pop_front();
      if (cb) cb(reply);
    }
    if (self->socket.is_open()) self->asyncRx();
  });
}

// expected is a byte count, or expectLine for a reply ended by a line feed. With 0 nothing is
// queued and cb is never called.
void UniversalRobotiqGripper::txCmd(std::string const &cmd, uint64_t expected, ReplyCb cb)
{
  if (expected != 0) pending.emplace_back(expected, std::move(cb));
  if (verbosity > 1) SyncLogger() << label << ": grp < cmd " << shellEscape(cmd);
  if (cmd.empty()) return;
  boost::system::error_code ec;
  boost::asio::write(socket, boost::asio::buffer(cmd), ec);
  if (ec) SyncLogger() << label << ": write: " << ec.message();
}

void UniversalRobotiqGripper::commStart()
{
  state = activating;
  // Plain this is enough: pending belongs to the object, and its callbacks run inside the read
  // handler, which holds self. A captured shared_ptr would make the object own itself.
  txCmd("GET VER\n", expectLine, [this](std::string const &reply) {
    if (verbosity > 1) SyncLogger() << label << ": grp < " << shellEscape(reply);
    if (reply != "VER DCU-2.0.0") {
      SyncLogger() << label << ": grp < GET VER: " << shellEscape(reply) << " (WRITEME: retry? accept?)\n";
      state = failed;
      return;
    }
    remoteActivate([this](std::string const &err) {
      if (err.empty()) {
        state = activated;
      } else {
        SyncLogger() << label << ": grp > remoteActivate: " << err;
        state = failed;
      }
    });
  });
}

void UniversalRobotiqGripper::remoteActivate(DoneCb cb)
{
  // cb is captured by value, since this call returns before the reply is handled. The first error
  // goes to cb and ends the chain.
  remoteGetSid([this, cb](std::string const &err) {
    if (!err.empty()) {
      cb(err);
      return;
    }
    if (sids.empty()) {
      cb("no grippers. sidList=" + idList(sids));
      return;
    }
    remoteSet("ACT", 1, [this, cb](std::string const &err2) {
      if (!err2.empty()) {
        cb(err2);
        return;
      }
      waitForStatusActivated(cb);
    });
  });
}

void UniversalRobotiqGripper::remoteGetSid(DoneCb cb)
{
  txCmd("GET SID\n", expectLine, [this, cb](std::string const &reply) {
    if (reply.size() >= 6 && startsWith(reply, "SID [") && endsWith(reply, "]")) {
      // 5 characters precede the list and 1 follows it: "SID [1,2]" has 9, so the 3 of "1,2" are
      // taken and give ids 1 and 2.
      std::string inner = reply.substr(5, reply.size() - 6);
      sids.clear();
      for (auto const &piece : splitChar(inner, ',')) sids.push_back(strtoll(piece.c_str(), nullptr, 10));
      if (verbosity > 0) SyncLogger() << label << ": sids=" << idList(sids);
      cb("");
    } else {
      cb("Expected SID, got " + shellEscape(reply));
    }
  });
}

void UniversalRobotiqGripper::remoteSet(std::string const &name, int32_t value, DoneCb cb)
{
  std::string v = std::to_string(value);
  // The reply is taken as 3 bytes, the length of ack, without waiting for a line feed.
  txCmd("SET " + name + " " + v + "\n", 3, [this, name, v, cb](std::string const &reply) {
    if (reply == "ack") {
      if (verbosity > 2) SyncLogger() << label << ": grp Set " << name << "=" << v << ": ack\n";
      if (cb) cb("");
    } else {
      if (verbosity > 0) {
        SyncLogger() << label << ": grp Set " << name << "=" << v << ": " << shellEscape(reply) << " (WRITEME: retry?)\n";
      }
      if (cb) cb("Expected ack, got " + shellEscape(reply));
    }
  });
}

// Asks again as soon as a different status arrives, so the replies set the pace. The stack does
// not grow, because txCmd only queues the callback, sends and returns.
void UniversalRobotiqGripper::waitForStatusActivated(DoneCb cb)
{
  txCmd("GET STA\n", expectLine, [this, cb](std::string const &reply) {
    if (reply == "STA 3") {
      cb("");
    } else if (reply == "STA ?") {
      // This status and STA 1 end the polling, as both call for action at the control panel.
      cb("Expected STA 3, got " + shellEscape(reply) + ". Power up the robot from the control panel.");
    } else if (reply == "STA 1") {
      cb("Expected STA 3, got " + shellEscape(reply) + ". Activate the gripper from the control panel.");
    } else {
      if (verbosity > 1) SyncLogger() << label << " : waiting for STA=3, got " << shellEscape(reply) << "\n";
      waitForStatusActivated(cb);
    }
  });
}
