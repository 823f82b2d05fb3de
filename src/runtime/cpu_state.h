#pragma once
// The run-time state that executes a compiled sheet's lists over 1 to 8 lanes, and its scratch Pads.
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "runtime/boxed.h"
#include "runtime/exec_list.h"

struct Arena;
struct CellVals;
struct ParamSuite;
struct SheetDoc;
struct SheetProgram;
struct Trace;

// Scratch memory of one execution of a list: a 16-byte header, then the data (not cleared).
struct alignas(16) Pad {
  // The arena the block came from.
  Arena *arena = nullptr;
  // Bytes of data asked for.
  uint32_t size = 0;
  // The placement mark of the program and width whose placement list last ran on the data; 0 for none.
  uint32_t placed = 0;

  // A Pad of `size` data bytes from the arena, nothing placed; the data is not cleared.
  static Pad *mk(Arena &arena, uint32_t size);
  // The data, 16 bytes after the block start.
  uint8_t *data() { return reinterpret_cast<uint8_t *>(this) + sizeof(Pad); }
  uint8_t const *data() const { return reinterpret_cast<uint8_t const *>(this) + sizeof(Pad); }
};
static_assert(sizeof(Pad) == 16);

// The batch width whose lists run n lanes: 1, 4 or 8; std::runtime_error "Bad batch" above 8.
int compiledBatchSizeForBatchSize(int n);

// One evaluation of a compiled sheet over up to 8 lanes.
struct CpuState {
  // The most lanes a state runs.
  static constexpr int maxLanes = 8;

  // The compiled sheet's sheet.
  SheetDoc *sheet = nullptr;
  // Whose lists run.
  SheetProgram const *compiled = nullptr;
  // Where Pads and new CellVals come from.
  Arena *arena = nullptr;
  // Lanes in use; kernels compute the lanes below it.
  int32_t nLanes = 0;
  // 1, 4 or 8: which lists run.
  int32_t batchWidth = 1;
  // Set when a look-up into the past could not be served.
  int32_t incomplete = 0;
  // True during a live robot run: stores skip sensor and monitor cells.
  bool live = false;
  // True (the default) when something reads the pad after the forward list ran (a kept pad, the
  // gradient list): every value is then written into it. False, a list may leave out the values that
  // only those would read.
  bool keepsPad = true;
  // Per lane: 0 while the conditional runs a branch the lane does not take; every lane starts at 1.
  uint8_t laneGate[maxLanes];
  // Per lane: step index.
  int32_t tick[maxLanes];
  // Per lane: time in seconds.
  float time[maxLanes];
  // Per lane: this step's values.
  CellVals *cur[maxLanes];
  // Per lane: the previous step's values.
  CellVals *prev[maxLanes];
  // Per lane: gradients of cell values during a gradient run; null otherwise.
  CellVals *gradVals[maxLanes];
  // Per lane: cells whose check failed or whose past could not be read.
  std::vector<uint32_t> flaggedCells[maxLanes];
  // Per lane: cells whose value could not be computed this step (also flagged).
  std::vector<uint32_t> failedValues[maxLanes];
  // Per lane: cells of the trace that failed in earlier steps, and the failure time so far (seconds);
  // 0 without a trace.
  uint32_t failCellCount[maxLanes];
  float failTime[maxLanes];
  // Per lane: the parameter values.
  ParamSuite *params[maxLanes];
  // Per lane: hashOverall of those parameters.
  uint64_t paramHash[maxLanes];
  // Per lane: random seed.
  uint64_t seed[maxLanes];
  // Per lane: fork number, -1 for none.
  int32_t fork[maxLanes];
  // Per lane: the trace, null when there is none.
  Trace *trace[maxLanes];
  // Per lane: the trace's stored steps (its vals), null without a trace.
  std::vector<CellVals *> const *traceVals[maxLanes];
  // While execSheet runs the forward list: the fewest value bytes among the active lanes' current and
  // previous values, 0 when an active lane has none; 0 at other times. A kernel reading fewer bytes than
  // that from every lane of a full batch needs no check per lane.
  uint64_t curBytes = 0;
  uint64_t prevBytes = 0;
  // While execSheet runs the forward list: curBytes when every lane of the batch is active and no live
  // run keeps copied-in values (a value stored earlier in the list may then be read where it is
  // stored from); 0 otherwise.
  uint64_t directBytes = 0;
  // The same for a batch with lanes left over: curBytes when no live run keeps copied-in values,
  // however many lanes are active (a value stored earlier in the list is then read where it is
  // stored from in the active lanes, the others set to zero); 0 otherwise.
  uint64_t storedBytes = 0;

  // A state for n lanes; std::runtime_error "Bad batch" above 8.
  CpuState(SheetProgram const *compiled, Arena *arena, int n);
  ~CpuState();
  CpuState(CpuState const &) = delete;
  CpuState &operator=(CpuState const &) = delete;

  // Binds a lane to a trace (any type with vals, params, forkIndex, seed, laneIndex and batchWidth)
  // or to none; gives the lane fresh zero previous values and returns them.
  template <typename TraceT>
  CellVals *setLane(int lane, TraceT *tr, ParamSuite *ps)
  {
    if constexpr (std::is_same_v<TraceT, Trace>) static_assert(sizeof(TraceT) > 0, "include the trace's header");
    if (tr) {
      tr->laneIndex = lane;
      tr->batchWidth = batchWidth;
      ParamSuite *use = ps ? ps : &*tr->params;
      bindLane(lane, reinterpret_cast<Trace *>(tr), &tr->vals, use, int32_t(tr->forkIndex), uint64_t(tr->seed));
      if constexpr (requires { tr->failTime; }) {
        failCellCount[lane] = uint32_t(tr->flaggedCells.size());
        failTime[lane] = tr->failTime;
      }
    }
    else {
      bindLane(lane, nullptr, nullptr, ps, -1, 0);
    }
    return freshPrev(lane);
  }
  // Binds a lane to no trace.
  CellVals *setLane(int lane, std::nullptr_t, ParamSuite *ps)
  {
    bindLane(lane, nullptr, nullptr, ps, -1, 0);
    return freshPrev(lane);
  }

  // Binds the lane's fields directly (what setLane does once the trace is read).
  void bindLane(int lane, Trace *tr, std::vector<CellVals *> const *vals, ParamSuite *ps, int32_t forkNo,
                uint64_t seedNo);
  // Gives the lane a new all-zero previous CellVals.
  CellVals *freshPrev(int lane);

  // A Pad for the state's batch width; "Bad batch" for another width.
  Pad *mkPad();
  // Makes a Pad and runs the forward list over it; returns the Pad.
  Pad *execSheet();
  // Runs the forward list over pad, after the placement list when pad's placement is not the program's.
  void execSheet(Pad *pad);
  // Zeroes gradPad and runs the reversed gradient list; refused (false, with a log line) for a sheet
  // whose gradient lists are not ready (it did not compile cleanly).
  bool execSheetGrads(Pad *valuePad, Pad *gradPad);

  // The lane's values at a time offset from its present step; the zero values when not available.
  CellVals *valueAtRelTime(double delta, int lane, uint32_t cell);
  // floor(delta / dt) in steps, the quotient in single precision; a quotient within 4 ulps of an
  // integer counts as that integer; infinities and huge quotients clamp to +-maxRelStepOffset.
  static int64_t relStepOffset(float delta, float dt);
  // The largest step offset relStepOffset gives.
  static constexpr int64_t maxRelStepOffset = int64_t(1) << 53;
  // Marks the lane's value of the cell as not computed this step: the step is incomplete and the cell
  // flagged.
  void failValue(int lane, uint32_t cell)
  {
    incomplete = 1;
    flaggedCells[lane].push_back(cell);
    failedValues[lane].push_back(cell);
  }
  // The run-time check of a float: below 0.5 flags the cell and gives false.
  bool checktrue(float x, int lane, uint32_t cell);
  // The run-time check of a bool: false flags the cell.
  bool checktrue(bool x, int lane, uint32_t cell);

  // Adds per-lane float gradients into the cell's slot of each active lane's gradient values.
  void incrgrad_F_simd(BoxedRef ref, float const *grads, BatchDef<8>) const;
  // Adds per-lane complex gradients into the cell's slot of each active lane's gradient values.
  void incrgrad_CF_simd(BoxedRef ref, std::complex<float> const *grads, BatchDef<8>) const;

  // Each lane's value of an F parameter; lanes inactive or without a suite give 0.
  template <int N>
  std::array<float, N> rdparam_F_simd(uint32_t index) const;
  // Each lane's value of a CF parameter; lanes inactive or without a suite give 0.
  template <int N>
  std::array<std::complex<float>, N> rdparam_CF_simd(uint32_t index) const;
  // Adds each active lane's gradient of an F parameter into its own suite.
  template <int N>
  void addGradient_F_simd(uint32_t index, std::array<float, N> const &grads) const;
  // Adds each active lane's gradient of a CF parameter into its own suite as (real, imaginary).
  template <int N>
  void addGradient_CF_simd(uint32_t index, std::array<std::complex<float>, N> const &grads) const;

  // Number of lanes a batch-N kernel computes: nLanes clamped to 0..N.
  template <int N>
  int activeLanes() const
  {
    return nLanes < 0 ? 0 : nLanes > N ? N : nLanes;
  }
};
