// The live ticker's period, phases and timing file, with device APIs made for the test.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sys/stat.h>

#include "api/api_ref.h"
#include "runtime/assoc.h"
#include "robot/live_robot_ticker.h"
#include "robot_support.h"

namespace {

std::vector<std::string> calls;

// Records its live hooks; option "wait" holds warm-up that many ticks, "fail" refuses to start.
struct ProbeApi : SheetApi {
  ApiRef<float, ApiDirection::sensor> x{this, "x"};
  int waitTicks = 0;
  bool failStart = false;
  ProbeApi(CompiledSheet *cs, ApiSpec const &spec) : SheetApi(cs, spec, "probe.1")
  {
    recordsLive = true;
    waitTicks = assoc_int(options, "wait", 0);
    failStart = assoc_bool(options, "fail", false);
  }
  bool startLive() override
  {
    calls.push_back("start " + apiInstance);
    if (failStart) {
      logError("cannot start");
      return false;
    }
    return SheetApi::startLive();
  }
  void stopLive() override { calls.push_back("stop " + apiInstance); }
  void txWarmup(LiveRobotState &st) override
  {
    if (waitTicks < 0 || st.warmupWaitCount < waitTicks) st.warmupWaiting.push_back(apiInstance);
  }
  void rxSensors(LiveRobotState &st) override { setLiveF(x, float(st.tickCount)); }
};

ApiRegister probeRegister("probe", [](CompiledSheet *cs, ApiSpec const &spec) -> std::shared_ptr<SheetApi> {
  return std::make_shared<ProbeApi>(cs, spec);
});

std::shared_ptr<LiveRobotTicker> mkTicker(TmpDir const &dir, std::vector<std::pair<std::string, std::string>> cells)
{
  auto sheet = mkLiveSheet(cells, dir.path + "/t.pk");
  auto t = std::make_shared<LiveRobotTicker>(sheet->compiled);
  t->timesFile = dir.path + "/times";
  // The sheet must outlive the run: keep it with the trace's compiled sheet.
  static std::vector<std::shared_ptr<Sheet>> keep;
  keep.push_back(sheet);
  return t;
}

int lineCount(std::string const &path)
{
  std::ifstream f(path);
  std::string l;
  int n = 0;
  while (std::getline(f, l)) n++;
  return n;
}

} // namespace

TEST(LiveTicker, PeriodIsTheStepRoundedUpToMicroseconds)
{
  TmpDir dir;
  struct Case {
    char const *dt;
    int64_t us;
  } cases[] = {{"0.01", 10000}, {"0.0025", 2500}, {"0.001", 1001}, {"0.0100001", 10001}};
  for (auto const &c : cases) {
    auto t = mkTicker(dir, {{"dt", c.dt}, {"p", "api.probe()"}});
    EXPECT_EQ(t->period().count(), c.us) << c.dt;
  }
  EXPECT_EQ(LiveRobotTicker(std::shared_ptr<CompiledSheet>()).period().count(), 10000);

  // A sheet's step of 0, below 0 or not finite gives no period: such a run is refused, nothing is
  // started and the run ends in error.
  for (char const *bad : {"0", "-0.01", "nan", "inf"}) {
    calls.clear();
    auto t = mkTicker(dir, {{"dt", bad}, {"p", "api.probe()"}});
    EXPECT_EQ(t->period().count(), 0) << bad;
    EXPECT_FALSE(t->startLive()) << bad;
    EXPECT_EQ(t->live.state, LiveRobotState::error) << bad;
    EXPECT_EQ(calls, std::vector<std::string>{"stop p"}) << bad;
  }
}

// A failing API stops the start: the ones after it are not started, every one is stopped.
TEST(LiveTicker, FailedStartStopsEveryApi)
{
  TmpDir dir;
  calls.clear();
  auto t = mkTicker(dir, {{"a", "api.probe()"}, {"b", "api.probe(){fail=1}"}, {"c", "api.probe()"}});
  EXPECT_FALSE(t->startLive());
  EXPECT_EQ(t->live.state, LiveRobotState::error);
  std::vector<std::string> want{"start a", "start b", "stop a", "stop b", "stop c"};
  EXPECT_EQ(calls, want);
  EXPECT_FALSE(t->trace);
}

// Warm-up waits for every API, logging every 100 waiting ticks; running records one tick per
// period; a full trace moves to cool-down and then done.
TEST(LiveTicker, PhasesAndTiming)
{
  TmpDir dir;
  calls.clear();
  auto t = mkTicker(dir, {{"dt", "0.001"}, {"tick_count", "20"}, {"p", "api.probe(){wait=250}"}, {"p.x", "0"}});
  auto trace = t->trace;
  testing::internal::CaptureStderr();
  auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(t->startLive());
  EXPECT_EQ(t->live.state, LiveRobotState::warmup);
  // The first tick is due 10 ms plus one period after the start.
  EXPECT_GE(t->deadline - begin, std::chrono::microseconds(11001));
  EXPECT_LE(t->deadline - begin, std::chrono::microseconds(12001));
  ASSERT_TRUE(runUntil([&] { return t->live.state == LiveRobotState::done; }, 20));
  std::string log = testing::internal::GetCapturedStderr();
  size_t waits = 0;
  for (size_t at = log.find("still waiting for [p]"); at != std::string::npos; at = log.find("still waiting for [p]", at + 1))
    waits++;
  EXPECT_EQ(waits, 2u) << log;
  EXPECT_NE(log.find("lrt: after 100 still waiting for [p]"), std::string::npos);
  EXPECT_EQ(t->live.warmupWaitCount, 250);
  EXPECT_EQ(trace->size(), 20);
  // The sensor of step k was read in running tick k + 1 (the count starts at the tick that began running).
  for (int k = 0; k < 20; k++)
    EXPECT_EQ(trace->getVal_F(k, trace->compiled->getValue(trace->sheet->getCell("p.x"))), float(k + 1));
  EXPECT_EQ(calls, (std::vector<std::string>{"start p", "stop p"}));
  // One stamp per running tick, the one that found the trace full included.
  EXPECT_EQ(t->profileStamps.size(), 21u);
  EXPECT_EQ(lineCount(dir.path + "/times"), 22);
  // Ticks keep the mean period: 20 running ticks of 1001 us take about 20 ms.
  double span = 0;
  for (size_t i = 1; i < t->profileStamps.size(); i++) span += t->profileStamps[i].interTickTime;
  EXPECT_NEAR(span, 0.02, 0.01);
}

// A stop during warm-up ends the run without a running phase: the timing file holds its header only.
TEST(LiveTicker, StopDuringWarmupAndStopRequests)
{
  TmpDir dir;
  calls.clear();
  auto t = mkTicker(dir, {{"dt", "0.002"}, {"p", "api.probe(){wait=-1}"}});
  ASSERT_TRUE(t->startLive());
  ASSERT_TRUE(runUntil([&] { return t->live.warmupWaitCount >= 3; }));
  t->live.state = LiveRobotTicker::stopRequested(t->live.state);
  ASSERT_TRUE(runUntil([&] { return !t->trace; }));
  EXPECT_EQ(t->live.state, LiveRobotState::done);
  EXPECT_TRUE(t->profileStamps.empty());
  EXPECT_EQ(lineCount(dir.path + "/times"), 1);

  using S = LiveRobotState;
  EXPECT_EQ(LiveRobotTicker::stopRequested(S::running), S::cooldown);
  EXPECT_EQ(LiveRobotTicker::stopRequested(S::cooldown), S::emergency);
  EXPECT_EQ(LiveRobotTicker::stopRequested(S::idle), S::idle);
}

// The timing file is never written through a symbolic link, and its folder must be ours alone.
TEST(LiveTicker, TimingFileRefusesLinksAndOpenFolders)
{
  TmpDir dir;
  std::string victim = dir.write("victim", "keep me\n");
  std::string link = dir.path + "/times";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_FALSE(LiveRobotTicker::dumpTimestamps(link, {{1, 2, 3}}));
  EXPECT_EQ(lineCount(victim), 1);
  std::ifstream v(victim);
  std::string text;
  std::getline(v, text);
  EXPECT_EQ(text, "keep me");

  ASSERT_TRUE(LiveRobotTicker::dumpTimestamps(dir.path + "/plain", {{0.5f, 0.25f, 0.125f}}));
  std::ifstream p(dir.path + "/plain");
  std::getline(p, text);
  std::getline(p, text);
  EXPECT_EQ(text, "0.5 0.25 0.125");
  struct stat st;
  ASSERT_EQ(stat((dir.path + "/plain").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  char const *old = getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  chmod(dir.path.c_str(), 0755);
  setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
  std::string path = LiveRobotTicker::timesPath();
  EXPECT_EQ(path.rfind(dir.path, 0), std::string::npos) << path;
  chmod(dir.path.c_str(), 0700);
  EXPECT_EQ(LiveRobotTicker::timesPath(), dir.path + "/live_robot.times");
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}
