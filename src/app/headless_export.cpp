#include "app/headless_export.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include <zip.h>

#include "api/api.h"
#include "base/files.h"
#include "base/log.h"
#include "base/npy.h"
#include "base/task_pool.h"
#include "base/text.h"
#include "base/ui_log.h"
#include "base/zip_file.h"
#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "data/replay_db.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/cell_export.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"

namespace {

// One run to export: its entry-name segment, the trace to fill and the steps it will have.
struct ExportRun {
  std::string segment;
  std::shared_ptr<Trace> trace;
  int expectedSteps = 0;
};

// One entry of the archive, deflated on the pool while the runs go on.
struct DeflatedEntry {
  std::string name;
  ZipDeflated data;
};

// What the completion callbacks share with the waiting thread.
struct ExportState {
  std::mutex mutex;
  zip *za = nullptr;
  std::atomic<int32_t> pending{0};
  std::vector<WriteCellCmd> cmds;
  std::optional<std::string> failure;
  // In the order the callbacks planned them, which is the order they enter the archive; each is
  // filled by its own pool job, read once the pool is idle.
  std::deque<DeflatedEntry> entries;
  TaskPool pool;
};

// Plans the entries of a finished run in order and queues the making and deflating of each; a step
// the run does not hold throws after the entries before it were queued, as writeCells does.
void queueCells(ExportState &state, std::shared_ptr<Trace> const &trace, std::string const &segment)
{
  int n = trace->size();
  for (auto &plan : planCells(*trace, segment, state.cmds)) {
    checkPlannedStep(plan, n);
    if (!plan.written) continue;
    DeflatedEntry &entry = state.entries.emplace_back();
    entry.name = plan.entryName;
    state.pool.submit([&entry, trace, plan = std::move(plan)] {
      try {
        NpyFileBuf buf = cellNpyFile(*trace, plan);
        entry.data = zipDeflate(buf.mem, buf.size);
      } catch (std::bad_alloc const &) {
        entry.data.err = "out of memory";
      }
    });
  }
}

// Adds the deflated entries to the archive in order; the first refusal's text, or none.
std::optional<std::string> addEntries(ExportState &state)
{
  for (auto const &e : state.entries) {
    std::string err;
    if (!zipAddDeflated(state.za, e.name.c_str(), e.name, e.data, err)) return err;
  }
  return std::nullopt;
}

// The first requested step that some run will not hold, as its log text.
std::optional<std::string> checkSteps(std::vector<ExportRun> const &runs, std::vector<WriteCellCmd> const &cmds,
  Sheet const &sheet)
{
  for (auto const &run : runs) {
    for (auto const &cmd : cmds) {
      // The cells the writer will look at: known and holding a value.
      unsigned cell = sheet.getCell(cmd.cellName);
      CompiledSheet const &cs = *run.trace->compiled;
      if (!cmd.step || cell == unsigned(-1) || !cs.getValue(cell).valid() || cs.cellFailed(cell)) continue;
      std::string err = stepRangeError(*cmd.step, run.expectedSteps);
      if (!err.empty()) return err;
    }
  }
  return std::nullopt;
}

// The archive beside the first page file as the user named it (a link to a sheet elsewhere gets its
// archive beside the link): its folder resolved, its name kept, ".dump" for ".pk". `page` is that
// file resolved; its own name serves when no name given resolves to it.
std::string archiveNameFor(std::vector<std::string> const &files, std::string const &page)
{
  std::string given = page;
  for (auto const &f : files) {
    if (endsWith(f, ".pk") && myRealpath(f) == page) {
      std::filesystem::path p(f);
      std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
      given = myRealpath(dir) + "/" + p.filename().string();
      break;
    }
  }
  return given.substr(0, given.size() - 3) + ".dump";
}

// The file being written, removed by a terminating signal before the signal ends the process as it
// would have; the handlers before are back once the object goes.
char const *volatile removeOnStopPath = nullptr;

// The signals whose default action ends the process (with or without a core) and that a user, a
// terminal, a timer or a resource limit sends; SIGKILL and SIGSTOP cannot be caught, and faults such
// as SIGSEGV are left to the sanitizers and the core dump.
constexpr int stopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
                               SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
constexpr size_t nStopSignals = sizeof stopSignals / sizeof stopSignals[0];

void removeOnStop(int sig)
{
  // unlink and raise are async-signal-safe; errno is the interrupted code's.
  int savedErrno = errno;
  if (char const *p = removeOnStopPath) unlink(p);
  // The handler was reset on entry: raised again, the signal ends the process once this returns.
  raise(sig);
  errno = savedErrno;
}

struct RemovedOnStop {
  std::string path;
  struct sigaction was[nStopSignals];

  explicit RemovedOnStop(std::string p) : path(std::move(p))
  {
    removeOnStopPath = path.c_str();
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = removeOnStop;
    sa.sa_flags = SA_RESETHAND;
    // While one runs the others wait: the second would find the default action and leave the file.
    sigemptyset(&sa.sa_mask);
    for (int sig : stopSignals) sigaddset(&sa.sa_mask, sig);
    for (size_t i = 0; i < nStopSignals; i++) {
      // One ignored when the program started (nohup, a shell's trap) stays ignored: it ends nothing.
      sigaction(stopSignals[i], nullptr, &was[i]);
      if (was[i].sa_handler != SIG_IGN) sigaction(stopSignals[i], &sa, nullptr);
    }
  }
  ~RemovedOnStop()
  {
    for (size_t i = 0; i < nStopSignals; i++)
      if (was[i].sa_handler != SIG_IGN) sigaction(stopSignals[i], &was[i], nullptr);
    removeOnStopPath = nullptr;
  }
  RemovedOnStop(RemovedOnStop const &) = delete;
  RemovedOnStop &operator=(RemovedOnStop const &) = delete;
};

} // namespace

int mainWriteTraceNpy(std::vector<std::string> const &files, std::vector<WriteCellCmd> const &cmds, int numSeeds)
{
  auto sheet = std::make_shared<Sheet>();
  if (!sheet->load(files)) return 1;
  sheet->compile(EmitMode::headless);
  for (auto const &e : sheet->errors()) SyncLogger() << e;
  if (!sheet->loadOk || !sheet->compiled) return 1;
  auto compiled = sheet->compiled;

  std::string first = sheet->nPages > 0 ? sheet->pageFile[0] : std::string();
  if (!endsWith(first, ".pk")) {
    Wred() << "Can't form directory from filename " << shellEscape(first);
    return 1;
  }
  std::string archiveName = archiveNameFor(files, first);
  SyncLogger() << "Write " << archiveName;

  RerunSet rerunSet(sheet.get());
  // Exporting reads replays: it opens the database read-only and never makes, fills or upgrades one.
  // One that is there but cannot be read whole fails the export: an archive without its runs would
  // replace the earlier one that has them.
  auto unreadable = [&](std::string const &why) {
    Wred() << "Can't read the replays of " << shellEscape(sheet->replaysFile) << (why.empty() ? "" : ": " + why)
           << "; nothing exported, " << archiveName << " is unchanged";
    return 1;
  };
  std::error_code ec;
  if (!sheet->replaysFile.empty() && std::filesystem::exists(sheet->replaysFile, ec)) {
    bool empty = false;
    sheet->traceDb = openReplayDbReadOnly(sheet->replaysFile, &empty);
    if (sheet->traceDb) {
      if (std::string fault = replayDbFault(*sheet->traceDb); !fault.empty()) return unreadable(fault);
      if (!rerunSet.insertFromDb()) return unreadable("");
    }
    else if (empty) Wred() << "Skipping the replays of " << shellEscape(sheet->replaysFile) << ": it holds none";
    else return unreadable("");
  }
  std::vector<ExportRun> runs;
  for (auto &r : rerunSet.reruns) {
    if (!r || !r->flags.enabled) continue;
    bool pure = r->traceName.empty();
    if (!pure && !r->replayBuffer && !r->loadFailed) rerunSet.load(*r);
    if (!pure && r->dbFailed) return unreadable("");
    if (!pure && (r->loadFailed || !r->replayBuffer)) {
      // Without its records the run would only repeat the pure sheet under the replay's name.
      Wred() << "Skipping replay " << shellEscape(r->traceName) << ": its records could not be loaded";
      continue;
    }
    std::string segment = pure ? "pure" : replayRunSegment(r->traceName);
    for (int s = 0; s < numSeeds; s++) {
      if (pure && s > 0) break;
      auto trace = std::make_shared<Trace>(compiled, false, false);
      trace->setupInitial();
      trace->replayBuffer = r->replayBuffer;
      trace->seed = uint64_t(s);
      int expected = int(traceExpectedSteps(*trace));
      runs.push_back(ExportRun{segment, std::move(trace), expected});
    }
  }

  // Memory is checked before anything runs: a count of steps or seeds must not exhaust the machine.
  // Besides the traces, the export holds a copy of every array (deflated, at most its size) and,
  // while one is made, the array itself and its deflated copy growing beside it, on each worker.
  uint64_t traces = 0, arrays = 0, largest = 0, budget = traceMemoryBudget();
  size_t count = 0;
  for (auto const &run : runs) {
    addRunBytes(traces, traceBytesEstimate(*run.trace, run.expectedSteps));
    ExportArrays a = exportArrays(*run.trace, cmds, run.expectedSteps);
    addRunBytes(arrays, a.bytes);
    largest = std::max(largest, a.largest);
    count += a.count;
  }
  uint64_t making = 0, need = traces;
  addRunBytes(making, largest, std::min<size_t>(usableProcessors(), count));
  addRunBytes(need, arrays);
  addRunBytes(need, making);
  if (need > budget) {
    uint64_t copies = arrays;
    addRunBytes(copies, making);
    Wred() << traceBudgetLine(need, runs.size(), budget) << "; " << (copies >> 20)
           << " MB of it are the export's copies of the cells";
    return 1;
  }

  // A step no run can hold is refused before anything runs or the archive is touched.
  if (auto err = checkSteps(runs, cmds, *sheet)) {
    Wred() << *err;
    Wred() << "single step out of bounds";
    return 1;
  }

  // No more workers than runs: each one started costs a thread and its memory arena.
  int workers = std::min(simWorkerCount(std::thread::hardware_concurrency()), std::max(int(runs.size()), 1));
  simulateStartupWith(workers, nullptr);
  auto state = std::make_shared<ExportState>();
  state->cmds = cmds;
  // Written under a temporary name in the same folder and renamed over the old archive only when it
  // holds entries, so an export that writes nothing or fails leaves the earlier one as it was.
  std::string tempName = archiveName + "." + std::to_string(getpid()) + ".tmp";
  std::string openErr;
  state->za = zipCreateAt(tempName, openErr).release();
  if (!state->za) {
    Wred() << "zip_open " << tempName << " failed: " << openErr;
    simulateShutdown();
    return 1;
  }

  std::vector<SimReq> reqs;
  for (auto const &run : runs) {
    state->pending++;
    SimReq req;
    req.trace = run.trace;
    req.queue = 1;
    req.done = [state, segment = run.segment](SimReq const &done) {
      std::lock_guard lk(state->mutex);
      // A run dropped for want of memory has nothing to write; the archive must not go without it.
      if (!state->failure && done.trace->outOfMemory) state->failure = "The " + segment + " run did not fit in memory";
      if (!state->failure) {
        try {
          queueCells(*state, done.trace, segment);
        } catch (std::exception const &e) {
          state->failure = e.what();
        }
      }
      state->pending--;
    };
    reqs.push_back(std::move(req));
  }
  simulateTracesAsync(reqs);
  simulatePollWait([&state] { return state->pending.load() == 0; });
  simulateShutdown();

  std::lock_guard lk(state->mutex);
  state->pool.wait();
  if (!state->failure) state->failure = addEntries(*state);
  if (state->failure) {
    // Discarding keeps whatever archive was there before, instead of a half-written one.
    zip_discard(state->za);
    state->za = nullptr;
    Wred() << *state->failure;
    return 1;
  }
  if (zip_get_num_entries(state->za, 0) <= 0) {
    zip_discard(state->za);
    state->za = nullptr;
    // No run asked for (no seeds) is an export of nothing; runs that gave no cell at all are a
    // failure a script must be able to tell from a good export.
    if (runs.empty()) {
      SyncLogger() << "Nothing exported; " << archiveName << " is unchanged";
      return 0;
    }
    Wred() << "Nothing exported: " << (cmds.empty() ? "no cell of the sheet" : "none of the cells asked for")
           << " could be written; " << archiveName << " is unchanged";
    return 1;
  }
  // The archive is written to tempName alone, which a stop signal removes before it ends the process.
  RemovedOnStop removeTemp(tempName);
  if (zip_close(state->za) < 0) {
    Wred() << "zip_close " << tempName << " failed: " << zip_strerror(state->za);
    zip_discard(state->za);
    state->za = nullptr;
    std::filesystem::remove(tempName, ec);
    return 1;
  }
  state->za = nullptr;
  std::filesystem::rename(tempName, archiveName, ec);
  if (ec) {
    Wred() << "rename " << tempName << " to " << archiveName << " failed: " << ec.message();
    std::filesystem::remove(tempName, ec);
    return 1;
  }
  return 0;
}
