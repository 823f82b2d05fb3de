/*
 * Drives a short question-and-answer exchange over a text socket that aims at normal and otherwise
 * ends in failed. asyncRx cuts the input into lines, rxLine picks the next command and state from
 * each, and doCallbacks then runs the queue matching the outcome and closes the socket.
 * makeRobotNormal has to be called before the greeting line is handled, as the greeting starts the
 * exchange only when wantNormal is set.
 */
#include "env/ur_dashboard.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include "base/log.h"
#include "base/text.h"
#include "env/ur_link.h"
#include "remote/event_loop.h"

using boost::asio::ip::tcp;

UniversalRobotDashboard::UniversalRobotDashboard(std::string host_, std::string port_)
    : host(std::move(host_)), port(std::move(port_)), label("urdash(" + host + ":" + port + ")"), socket(ioContext())
{
}

UniversalRobotDashboard::~UniversalRobotDashboard() = default;

void UniversalRobotDashboard::start()
{
  auto self = shared_from_this();
  urConnect(socket, host, port, label, verbosity, self, [self] { self->asyncRx(); }, [self] { self->state = failed; });
}

void UniversalRobotDashboard::asyncRx()
{
  auto self = shared_from_this();
  urReadSome(socket, rxBuf, self, [self](boost::system::error_code ec) {
    if (urReadEnded(ec, self->label, self->state, closed, failed)) return;
    size_t pos = 0;
    for (;;) {
      size_t nl = self->rxBuf.find('\n', pos);
      if (nl == std::string::npos) break;
      std::string line = self->rxBuf.substr(pos, nl - pos);
      pos = nl + 1;
      self->rxLine(line);
    }
    // Used lines are removed before the callbacks run; the start of an unfinished line stays for
    // the next read.
    self->rxBuf.erase(0, pos);
    self->doCallbacks();
    // doCallbacks closes the socket once the exchange has ended, which also ends the reading.
    if (self->socket.is_open()) self->asyncRx();
  });
}

// A protective stop takes the full path: greeting, safetymode, robotmode, unlock, then the
// releasing line. With RUNNING and NORMAL the unlock is left out; any other pair of modes fails.
void UniversalRobotDashboard::rxLine(std::string const &line)
{
  if (verbosity > 1) SyncLogger() << label << " > " << shellEscape(line);
  static std::string const safetyPrefix = "Safetymode: ", robotPrefix = "Robotmode: ", greeting = "Connected: ";
  if (startsWith(line, safetyPrefix)) {
    safetyMode = line.substr(safetyPrefix.size());
    if (state == askedSafetyMode) {
      state = askedRobotMode;
      txCmd("robotmode\n");
    } else {
      SyncLogger() << label << ": unexpected Safetymode:\n";
      state = failed;
    }
  } else if (startsWith(line, robotPrefix)) {
    robotMode = line.substr(robotPrefix.size());
    if (state != askedRobotMode) {
      SyncLogger() << label << ": unexpected Robotmode:\n";
      state = failed;
    } else if (robotMode == "RUNNING" && safetyMode == "PROTECTIVE_STOP") {
      state = unlocking;
      txCmd("unlock protective stop\n");
    } else if (robotMode == "RUNNING" && safetyMode == "NORMAL") {
      state = normal;
    } else {
      SyncLogger() << label << ": robotMode=" << robotMode << " safetyMode=" << safetyMode;
      state = failed;
    }
  } else if (line == "Protective stop releasing") {
    state = normal;
  } else if (startsWith(line, greeting)) {
    if (wantNormal == 1 && state == idle) {
      state = askedSafetyMode;
      txCmd("safetymode\n");
    }
  } else {
    SyncLogger() << "Unknown dashboard msg: " << shellEscape(line);
    state = failed;
  }
}

void UniversalRobotDashboard::doCallbacks()
{
  std::deque<std::function<void()>> *q = nullptr;
  if (state == failed || state == closed) q = &failCallbacks;
  if (state == normal) q = &okCallbacks;
  if (!q) return;
  while (!q->empty()) {
    auto cb = std::move(q->front());
    // Removed before it runs, so a callback that calls makeRobotNormal, and so comes back here, is
    // not run twice.
    q->pop_front();
    if (cb) cb();
  }
  boost::system::error_code ign;
  if (socket.is_open()) socket.close(ign);
}

// Sends nothing itself. If the exchange has already ended, the matching callback runs before this
// returns.
void UniversalRobotDashboard::makeRobotNormal(std::function<void()> ok, std::function<void()> fail)
{
  okCallbacks.push_back(std::move(ok));
  failCallbacks.push_back(std::move(fail));
  doCallbacks();
  wantNormal = 1;
}

// cmd has to bring its own line feed. The write blocks, and an error is only logged.
void UniversalRobotDashboard::txCmd(std::string const &cmd)
{
  if (verbosity > 1) SyncLogger() << label << " < " << shellEscape(cmd);
  if (cmd.empty()) return;
  boost::system::error_code ec;
  boost::asio::write(socket, boost::asio::buffer(cmd), ec);
  if (ec) SyncLogger() << label << ": write: " << ec.message();
}
