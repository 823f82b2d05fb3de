/*
 * Checks the follow example end to end: its sheet and the replay database beside it are copied to
 * a scratch folder and exported, and a Python script recomputes the exported cells with numpy. The
 * database comes from a helper that compiles the sheet headless and steps it live. The disabled
 * test calls that helper to write into the source tree, and the enabled test only reads the
 * result, so the recording must exist before the enabled test can pass.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "api/api.h"
#include "app/headless_export.h"
#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "support/python.h"

namespace {

namespace fs = std::filesystem;

fs::path const examples = fs::path(PK_SOURCE_DIR) / "examples";

// Records a live run of the example's test device for 150 ticks into the replay database named
// after the sheet file; the run's name.
std::string recordFollowRun(fs::path const &sheetFile)
{
  auto sheet = std::make_shared<Sheet>();
  EXPECT_TRUE(sheet->load({sheetFile.string()}));
  auto cs = sheet->compile(EmitMode::headless);
  EXPECT_TRUE(cs && cs->ok && cs->apis.size() == 1);
  // EXPECT does not stop the function, so this guards the apis[0] access below; the empty name
  // then fails the caller's check.
  if (!cs || cs->apis.empty()) return "";
  Trace live(cs, false, false);
  live.tickCount = 150;
  live.mkReplayBuffer();
  live.startLive();
  cs->apis[0]->startLive();
  LiveRobotState state;
  state.state = LiveRobotState::running;
  // One step per tick of tickCount; the export test expects the replay to be exactly this long.
  for (int i = 0; i < 150; i++) live.stepLive(state);
  RerunSet rs(sheet.get());
  return rs.add(live.replayBuffer, {})->traceName;
}

// Records the example's replay database afresh in the source tree; run by hand with
// --gtest_also_run_disabled_tests --gtest_filter=Example.DISABLED_RecordReplay.
TEST(Example, DISABLED_RecordReplay)
{
  // Removing the old database first leaves one recording in it; the export test counts two runs in
  // all, the pure one and this.
  fs::remove(examples / "follow.replays");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(recordFollowRun(examples / "follow.pk").empty());
  testing::internal::GetCapturedStderr();
}

// The example exports its pure run and its recorded replay; numpy recomputes the filters.
TEST(Example, FollowExportsThePureRunAndTheReplay)
{
  // The process id keeps test processes running at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("pk_example_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::copy_file(examples / "follow.pk", dir / "follow.pk");
  ASSERT_TRUE(fs::exists(examples / "follow.replays"));
  fs::copy_file(examples / "follow.replays", dir / "follow.replays");
  testing::internal::CaptureStderr();
  int rc = mainWriteTraceNpy({(dir / "follow.pk").string()},
    {{"t", {}}, {"goal", {}}, {"lag", {}}, {"robot.pos", {}}, {"smooth", {}}, {"err", {}}}, 1);
  // Fetched before the assertion, so that capturing ends even on failure and the message can show
  // the log.
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(rc, 0) << log;
  // The filter starts at 0 and moves a tenth of the way to each input: goals 1 and 0.995 give 0.1,
  // then 0.1 + 0.1 * 0.895 = 0.1895. It is computed in float32 to stay close to the exported
  // values.
  std::string out = runPython(
    "import sys, zipfile, io, numpy as np\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "runs = sorted({n.split('/')[1] for n in z.namelist()})\n"
    "print(len(runs), 'pure' in runs)\n"
    "f = np.float32\n"
    "def get(run, cell): return np.load(io.BytesIO(z.read('/%s/0/%s.npy' % (run, cell))))\n"
    "def smoothed(x):\n"
    "    s, out = f(0), []\n"
    "    for v in x:\n"
    "        s = f(s + f(0.1) * f(v - s)); out.append(s)\n"
    "    return np.array(out, dtype=f)\n"
    "for run in runs:\n"
    "    t, goal, lag = get(run, 't'), get(run, 'goal'), get(run, 'lag')\n"
    "    pos, sm, err = get(run, 'robot.pos'), get(run, 'smooth'), get(run, 'err')\n"
    "    ok = (np.allclose(t, np.arange(len(t)) * f(0.01), atol=1e-6)\n"
    "          and np.allclose(goal, f(1) - f(0.5) * t, atol=1e-6)\n"
    "          and np.allclose(lag, smoothed(goal), atol=1e-5)\n"
    "          and np.allclose(sm, smoothed(pos), atol=1e-5)\n"
    "          and np.allclose(err, goal - sm, atol=1e-6))\n"
    "    moved = float(np.abs(pos).max()) > 0.1\n"
    "    print(run == 'pure', len(t), ok, moved, sm.dtype)\n",
    (dir / "follow.dump").string());
  // Runs print in sorted order, so the replay's name has to sort before "pure". Only the replay
  // sees the robot move.
  EXPECT_EQ(out, "2 True\nFalse 150 True True float32\nTrue 200 True False float32\n");
  fs::remove_all(dir);
}

} // namespace
