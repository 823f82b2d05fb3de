#pragma once
// One run of a compiled sheet: every cell's values at every step, and what makes it reproducible.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/chunky.h"
#include "base/index_set.h"

struct Arena;
struct BoxedRef;
struct CellVals;
struct CompiledSheet;
struct LiveRobotState;
struct Pad;
struct ParamSuite;
struct ReplayBuffer;
struct SheetDoc;

// One arena a trace keeps alive and the older ones before it; released without recursion, so
// that long chains of runs continued from each other cannot exhaust the stack.
struct TraceLife {
  // The arena of this link.
  std::shared_ptr<Arena> arena;
  // The link before it, or null.
  std::shared_ptr<TraceLife> older;

  TraceLife(std::shared_ptr<Arena> arena, std::shared_ptr<TraceLife> older);
  ~TraceLife();
  TraceLife(TraceLife const &) = delete;
  TraceLife &operator=(TraceLife const &) = delete;
};

// A run of a compiled sheet, filled by one simulation worker and read-only once complete.
struct Trace : AllocTrackingMixin<Trace> {
  // Keeps the compiled sheet's document alive while the trace is (declared first, released last).
  std::shared_ptr<SheetDoc> sheetLife;
  // The compiled sheet's document.
  SheetDoc *sheet = nullptr;
  // The compiled sheet that produced the run.
  std::shared_ptr<CompiledSheet const> compiled;
  // Process-wide number, 1 for the first trace.
  int32_t uniqueId = 0;
  // Steps to run; lowered to a replay's recorded length by the worker.
  int32_t tickCount = 0;
  // Seconds per step.
  float dt = 0.0f;
  // Each step also runs the gradient lists into gradVals.
  bool withGrads = false;
  // Each step keeps its Pad in pads.
  bool keepPads = false;
  // Set by a device API whose simulation failed; never cleared.
  bool aborted = false;
  // Set by a device API that met a non-finite simulated value; never cleared.
  bool simFailed = false;
  // Not run, or its steps dropped, for want of memory (the budget or the allocator); never cleared.
  bool outOfMemory = false;
  // Lane of the batch that computed the run; -1 until bound.
  int32_t laneIndex = -1;
  // Width of that batch; -1 until bound.
  int32_t batchWidth = -1;
  // Wall-clock seconds at the start of the run (the recording's start for a replay).
  double startTime = 0.0;
  // Random seed of the run.
  uint64_t seed = 0;
  // One per step, in step order.
  std::vector<CellVals *> vals;
  // One per step when withGrads.
  std::vector<CellVals *> gradVals;
  // One per step when keepPads.
  std::vector<Pad *> pads;
  // Cells flagged at some step.
  IndexSet<unsigned int> flaggedCells;
  // Cells whose value could not be computed at some step.
  IndexSet<unsigned int> failedValues;
  // dt for every flag of every step so far (seconds).
  float failTime = 0.0f;
  // Arena of the latest simulation.
  std::shared_ptr<Arena> arena;
  // Every arena holding one of the trace's steps, arena first.
  std::shared_ptr<TraceLife> life;
  // Parameter values of the run.
  std::shared_ptr<ParamSuite> params;
  // Fork the run follows; -1 for none.
  int32_t forkIndex = -1;
  // Recorded device data replayed (or recorded by a live run); null for a pure simulation.
  std::shared_ptr<ReplayBuffer> replayBuffer;
  // Per-run state of device APIs by instance name.
  std::unordered_map<std::string, std::shared_ptr<void>> apiStates;

  // A run of compiled: tickCount and dt from its "tick_count" (truncated) and "dt", a copy of the
  // sheet's parameters, a fresh arena; keepPads only when compiled collects debug points.
  Trace(std::shared_ptr<CompiledSheet const> compiled, bool withGrads, bool keepPads);
  ~Trace();
  Trace(Trace const &) = delete;
  Trace &operator=(Trace const &) = delete;

  // Makes a new arena current, keeping the current one alive when it holds anything.
  void pushTraceLife(std::shared_ptr<Arena> const &newArena);
  // Takes over a prefix trace's arenas (with all the older ones it keeps) in place of this trace's
  // own, for a trace about to be refilled from the prefix's steps.
  void adoptPrefixLife(Trace const &prefix);
  // Forgets every computed step and the arenas holding them, as if the run had never started.
  void dropSteps();
  // Called by makers of simulated traces before queuing; nothing to prepare.
  void setupInitial() {}
  // Marks the start of a live run (also of its recording when that has no start yet).
  void startLive();
  // The step at time t: floor(t / dt), clamped to 0 and to the number of computed steps.
  int findTime(float t) const;
  // The step's values, or null for a negative step or one not computed.
  CellVals *getVal(int step) const;
  // The step's pad, or null.
  Pad *getPad(int step) const;
  // The float value of ref at step; NaN for a bad step, a non-float ref or an unset one.
  float getVal_F(int step, BoxedRef const &ref) const;
  // Makes an empty replay buffer starting at startTime unless there is one.
  void mkReplayBuffer();
  // Lets every API record every computed step into the replay buffer (made when missing).
  std::shared_ptr<ReplayBuffer> extractReplayBuffer();
  // One tick of a live run: sends actuators, receives sensors and monitors, records them and
  // computes the step; at tickCount steps logs the exit and moves the phase on instead.
  void stepLive(LiveRobotState &live);
  // The number of computed steps.
  int size() const { return int(vals.size()); }
};

// The bytes a run of `steps` steps of the trace's sheet holds: values, gradients and pads per step.
uint64_t traceBytesEstimate(Trace const &trace, int64_t steps);
// The same for a run of compiled with or without gradients and pads; UINT64_MAX past what it counts.
uint64_t runBytesEstimate(CompiledSheet const &compiled, bool withGrads, bool keepPads, int64_t steps);
// The bytes all traces together may hold: PK_TRACE_MEMORY_MB when set to a positive number, else
// half the machine's physical memory.
uint64_t traceMemoryBudget();
// Adds `count` runs of `bytes` each to `total`, which stays at UINT64_MAX instead of wrapping.
void addRunBytes(uint64_t &total, uint64_t bytes, uint64_t count = 1);
// The steps a queued run of the trace will compute: its tickCount, no more than its replay holds.
int64_t traceExpectedSteps(Trace const &trace);
// The refusal of runs needing `need` bytes: "The runs need about N MB of trace memory (k runs), more
// than the B MB allowed (PK_TRACE_MEMORY_MB)".
std::string traceBudgetLine(uint64_t need, size_t runs, uint64_t budget);
// Adds the lane's flags and failed values of the step just run to the trace (one dt of failure time
// per flag), empties the lane's lists and hands the totals back to the state for the next step.
struct CpuState;
void mergeStepFlags(Trace &t, CpuState &st, int lane);

// The uniqueId the next trace gets.
extern std::atomic<int32_t> traceUniqueId;
