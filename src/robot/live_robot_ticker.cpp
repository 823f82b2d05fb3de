/*
 * Drives one live robot run from a steady timer. startLive() starts the trace and the APIs and
 * arms the first tick; from then on onTick() acts on live.state and re-arms the timer until the
 * run ends. Stop requests only rewrite live.state, so they take effect at the next tick. A
 * finished or failed run goes through stopLive(), which halts the APIs, tells the server, drops
 * the trace and the sheet, and writes the timings collected while running.
 */
#include "robot/live_robot_ticker.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/log.h"
#include "compiler/compiled_sheet.h"
#include "remote/event_loop.h"
#include "robot/sim_robot_server.h"
#include "sim/trace.h"

namespace {

// "[" names separated by one blank "]".
std::string fmtNames(std::vector<std::string> const &v)
{
  std::string s = "[";
  for (size_t i = 0; i < v.size(); i++) s += (i ? " " : "") + v[i];
  return s + "]";
}

// A directory that is ours alone: made 0700 when missing; false when it is a link, not a directory,
// someone else's, or open to others.
bool privateDir(std::string const &dir)
{
  // An existing entry is accepted here and judged below. lstat looks at a link itself, so a link
  // fails the directory test; mode 0755 & 077 leaves 055 and is refused, 0700 leaves 0.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

} // namespace

LiveRobotTicker::LiveRobotTicker(std::shared_ptr<SimRobotServer> server_)
    : LiveRobotTicker(server_ ? server_->compiled : nullptr)
{
  server = std::move(server_);
}

LiveRobotTicker::LiveRobotTicker(std::shared_ptr<CompiledSheet const> compiled_)
    : compiled(std::move(compiled_)), timer(ioContext())
{
  if (!compiled) return;
  trace = std::make_shared<Trace>(compiled, false, false);
  trace->setupInitial();
  trace->startTime = realtime();
  trace->mkReplayBuffer();
}

LiveRobotTicker::~LiveRobotTicker() = default;

LiveRobotState::State LiveRobotTicker::stopRequested(LiveRobotState::State s)
{
  // Repeated requests escalate: running becomes cooldown, a second request makes that emergency,
  // and a third changes nothing.
  switch (s) {
    case LiveRobotState::warmup: return LiveRobotState::done;
    case LiveRobotState::running: return LiveRobotState::cooldown;
    case LiveRobotState::cooldown: return LiveRobotState::emergency;
    default: return s;
  }
}

std::chrono::microseconds LiveRobotTicker::period() const
{
  if (!trace) return std::chrono::microseconds(10000);
  double dt = double(trace->dt);
  // Written as a negated comparison so that NaN is caught too.
  if (!(dt > 0.0) || !std::isfinite(dt)) return std::chrono::microseconds(0);
  // Rounding up keeps an accepted dt at 1 or more: 0.0000005 s is 0.5, giving 1 microsecond, so
  // zero only means refused. The cap of 1e12 (about 11.6 days) keeps the conversion to int64_t in
  // range.
  double us = std::ceil(dt * 1e6);
  if (us > 1e12) us = 1e12;
  return std::chrono::microseconds(int64_t(us));
}

bool LiveRobotTicker::startLive()
{
  if (period().count() <= 0) {
    std::ostringstream why;
    why << name << ": tick period of dt=" << (trace ? trace->dt : 0.0f) << " refused: a live run needs a finite dt above 0";
    if (server) server->txLog(why.str());
    else SyncLogger() << why.str();
    stopLive();
    live.state = LiveRobotState::error;
    return false;
  }
  if (trace) trace->startLive();
  if (compiled) {
    for (auto const &api : compiled->apis) {
      if (!api->startLive()) {
        SyncLogger() << name << ": " << api->apiInstance << ": startLive failed";
        // stopLive() lets go of the sheet this loop walks, so the function must return without
        // another step. The state is set afterwards because stopLive() logs the one it came from.
        stopLive();
        live.state = LiveRobotState::error;
        return false;
      }
    }
  }
  live.state = LiveRobotState::warmup;
  live.startTime = realtime();
  timer.cancel();
  auto now = std::chrono::steady_clock::now();
  auto first = std::chrono::milliseconds(10);
  deadline = now > std::chrono::steady_clock::time_point::max() - first ? std::chrono::steady_clock::time_point::max()
                                                                        : now + first;
  asyncTick();
  return true;
}

void LiveRobotTicker::asyncTick()
{
  timer.cancel();
  // Counting from the previous deadline, not from now, keeps a late tick from shifting the later
  // ones. With a 10 ms period the first tick falls 20 ms after startLive() read the clock.
  deadline += period();
  timer.expires_at(deadline);
  // The handler owns a reference, so the ticker outlives a pending wait even when the server drops
  // it. A shared_ptr must already hold the ticker here.
  auto self = shared_from_this();
  timer.async_wait([self](boost::system::error_code const &ec) { self->onTick(ec); });
}

void LiveRobotTicker::onTick(boost::system::error_code const &ec)
{
  if (ec) {
    if (ec == boost::asio::error::operation_aborted) {
      SyncLogger() << name << ": tick aborted";
      return;
    }
    SyncLogger() << name << ": tick " << ec.message();
    stopLive();
    live.state = LiveRobotState::error;
    return;
  }
  if (server) server->flushLogs();
  auto const *apis = compiled ? &compiled->apis : nullptr;
  switch (live.state) {
    case LiveRobotState::warmup:
      live.elapsed = 0.0;
      live.warmupWaiting.clear();
      if (apis)
        for (auto const &api : *apis) api->txWarmup(live);
      // The APIs were given live itself and may have changed the state, so it is tested again
      // before moving on.
      if (live.state == LiveRobotState::warmup) {
        if (live.warmupWaiting.empty()) {
          live.state = LiveRobotState::running;
          // From here elapsed counts through running and cooldown; the warm-up time is left out.
          live.startTime = realtime();
          live.tickCount = 0;
        }
        else if (++live.warmupWaitCount % 100 == 0) {
          SyncLogger() << name << ": after " << live.warmupWaitCount << " still waiting for "
                       << fmtNames(live.warmupWaiting);
        }
      }
      if (server) server->flushLogs();
      break;
    case LiveRobotState::running: {
      double before = live.elapsed;
      live.elapsed = realtime() - live.startTime;
      auto t0 = std::chrono::steady_clock::now();
      if (trace) trace->stepLive(live);
      auto t1 = std::chrono::steady_clock::now();
      if (server) {
        server->txUpdate();
        server->flushLogs();
      }
      auto t2 = std::chrono::steady_clock::now();
      profileStamps.push_back({float(live.elapsed - before), std::chrono::duration<float>(t1 - t0).count(),
                               std::chrono::duration<float>(t2 - t1).count()});
      break;
    }
    case LiveRobotState::cooldown:
      live.elapsed = realtime() - live.startTime;
      live.cooldownWaiting.clear();
      if (apis)
        for (auto const &api : *apis) api->txCooldown(live);
      if (live.state == LiveRobotState::cooldown) {
        if (live.cooldownWaiting.empty()) {
          stopLive();
          live.state = LiveRobotState::done;
          return;
        }
        if (++live.cooldownWaitCount % 100 == 0) {
          SyncLogger() << name << ": after " << live.cooldownWaitCount << " still waiting for "
                       << fmtNames(live.cooldownWaiting);
        }
      }
      break;
    case LiveRobotState::done:
    // A stop during warm-up arrives here as done. Returning without asyncTick() ends the chain of
    // ticks.
    case LiveRobotState::emergency: stopLive(); return;
    default: SyncLogger() << name << ": tick in state " << live.state; return;
  }
  live.tickCount++;
  asyncTick();
}

void LiveRobotTicker::stopLive()
{
  SyncLogger() << name << ": stopLive from " << live.state;
  if (compiled)
    for (auto const &api : compiled->apis) api->stopLive();
  if (server) {
    // Moving the pointer out first makes a second stopLive() report nothing more and breaks the
    // ownership loop between server and ticker. s keeps the server alive through
    // robotHasStopped(), which drops its reference to this ticker.
    auto s = std::move(server);
    s->flushLogs();
    s->robotHasStopped();
  }
  trace.reset();
  compiled.reset();
  std::string path = timesFile.empty() ? timesPath() : timesFile;
  if (!path.empty() && dumpTimestamps(path, profileStamps)) SyncLogger() << "Wrote " << path;
}

std::string LiveRobotTicker::timesPath()
{
  std::string dir;
  // Only an absolute path counts; otherwise the directory under /tmp is tried.
  if (char const *x = getenv("XDG_RUNTIME_DIR"); x && *x == '/') dir = x;
  if (dir.empty() || !privateDir(dir)) {
    dir = "/tmp/plenvik-" + std::to_string(geteuid());
    if (!privateDir(dir)) return "";
  }
  return dir + "/live_robot.times";
}

bool LiveRobotTicker::dumpTimestamps(std::string const &path, std::vector<LiveRobotProfileStamp> const &stamps)
{
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  FILE *f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    return false;
  }
  fprintf(f, "# interTickTimes stepLiveTimes txUpdateTimes\n");
  for (auto const &s : stamps)
    fprintf(f, "%g %g %g\n", double(s.interTickTime), double(s.stepLiveTime), double(s.txUpdateTime));
  // fclose() writes out what is still buffered, so a full disk may first show here.
  return fclose(f) == 0;
}
