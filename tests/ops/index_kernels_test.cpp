/*
 * Runs the indexing kernels directly on hand-built state, with no sheet compiled. A test puts
 * inputs into the pad and into per-lane value blocks, sets the lane count and the previous,
 * current or trace pointers, calls a kernel, and reads each lane's result back from the pad. Some
 * kernels read the step before; the others turn a time offset into a step of the lane's trace. The
 * lane count and pointers must be set before the call, and the state keeps its missing-history
 * flags from one call to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ops/index_kernels.h"
#include "runtime/arena.h"
#include "compiler/compiled_sheet.h"
#include "fake_state.h"

namespace {

// A byte that still holds this value after a kernel ran shows that the kernel did not write there.
uint8_t const kCanary = FakePad::canary;

// Value layouts of 64 bytes; a pad with a few values laid out for widths 1, 4 and 8.
struct IndexFixture : ::testing::Test {
  // Gives every block made by mk() its size, so it has to outlive them.
  CompiledSheet layout;
  // Holds the memory of all blocks from mk(); tests drop or replace the pointers without freeing
  // anything.
  Arena arena;
  FakeCompiled compiled;
  FakeState st;
  FakePad pad;

  // The size is set before the first mk(), so that zeroVals is a full 64-byte block too. The state
  // keeps a pointer to the compiled member, which lives as long as the fixture.
  IndexFixture()
  {
    layout.valueDataSize = 64;
    compiled.zeroVals = mk();
    // Looked up by cell number for log lines: cell 2 appears as z.
    compiled.cellNames = {"x", "y", "z"};
    st.compiled = &compiled;
  }
  // The block starts zero-filled, which the tests rely on for history that was never written.
  CellVals *mk() { return CellVals::mk(&layout, arena); }
  // A pad value whose lanes for every width start at `ofs`.
  static ValSuite padVal(TypeTag t, uint32_t ofs) { return fakePadVal(t, ofs); }
  static void putF(CellVals *v, uint32_t ofs, float x) { std::memcpy(v->data() + ofs, &x, 4); }
  // N must be the width of the batch the kernel ran with, because a lane's place in the pad
  // depends on it.
  template <int N>
  float laneF(ValSuite const &v, int i)
  {
    float x;
    std::memcpy(&x, laneAt<N>(pad, v, i), 4);
    return x;
  }
  // As with laneF, a width other than the kernel's would put the input where the kernel does not
  // read it.
  template <int N>
  void setLaneF(ValSuite const &v, int i, float x)
  {
    std::memcpy(laneAt<N>(pad, v, i), &x, 4);
  }
};

TEST_F(IndexFixture, CellPreviousStepPerLaneWithInactiveLanes)
{
  ValSuite res = padVal(typeF, 0);
  // The last argument is the byte offset in the block, the same 8 that putF writes at.
  BoxedRef src(typeF, 0, 8);
  st.nLanes = 3;
  for (int i = 0; i < 3; i++) {
    st.prev[i] = mk();
    putF(st.prev[i], 8, 10.0f + i);
  }
  IndexCellPrevKernel<4>{res, src}(st, pad, BatchDef<4>());
  EXPECT_EQ(laneF<4>(res, 0), 10.0f);
  EXPECT_EQ(laneF<4>(res, 1), 11.0f);
  EXPECT_EQ(laneF<4>(res, 2), 12.0f);
  EXPECT_EQ(laneF<4>(res, 3), 0.0f);
  // A lane without previous values gets the default too.
  st.prev[1] = nullptr;
  // Runs into the same result, so lane 1 must have its earlier 11 overwritten with 0, not just
  // left unwritten.
  IndexCellPrevKernel<4>{res, src}(st, pad, BatchDef<4>());
  EXPECT_EQ(laneF<4>(res, 1), 0.0f);
}

// A behaviour's default is not all zero bytes: its first four bytes hold the status 1. Zero-filled
// history is real data and must come back as status 0, so the kernel may not treat the two alike.
TEST_F(IndexFixture, BehaviourDefaultIsFailButZeroHistoryIsRunning)
{
  ValSuite res = padVal(typeBeh, 0);
  BoxedRef src(typeBeh, 0, 16);
  st.nLanes = 3;
  for (int i = 0; i < 3; i++) st.prev[i] = mk();  // zero-filled: status running
  IndexCellPrevKernel<24>{res, src}(st, pad, BatchDef<4>());
  auto status = [&](int lane) {
    uint32_t s;
    std::memcpy(&s, laneAt<4>(pad, res, lane), 4);
    return s;
  };
  EXPECT_EQ(status(0), 0u);
  EXPECT_EQ(status(2), 0u);
  // Lane 3 is past the three active lanes and gets the default.
  EXPECT_EQ(status(3), 1u);
  for (int b = 4; b < 24; b++) EXPECT_EQ(laneAt<4>(pad, res, 3)[b], 0) << b;
}

// With the size parameter 0 the byte count comes from the type: 2 × 3 floats make 24 bytes, read
// from bytes 16 to 39 of the block.
TEST_F(IndexFixture, GeneralMatrixCopiesRowsTimesColumns)
{
  TypeTag t = typeMat(2, 3);
  ValSuite res = padVal(t, 0);
  BoxedRef src(t, 0, 16);
  st.nLanes = 1;
  st.prev[0] = mk();
  for (int k = 0; k < 6; k++) putF(st.prev[0], 16 + 4 * k, float(k + 1));
  IndexCellPrevKernel<0>{res, src}(st, pad, BatchDef<1>());
  for (int k = 0; k < 6; k++) EXPECT_EQ(reinterpret_cast<float *>(laneAt<1>(pad, res, 0))[k], float(k + 1));
  // The bytes after the value are not touched.
  EXPECT_EQ(laneAt<1>(pad, res, 0)[24], kCanary);
}

TEST_F(IndexFixture, OverflowIsReportedAndGivesTheDefault)
{
  ValSuite res = padVal(typeMat4, 0);
  BoxedRef src(typeMat4, 0, 32);  // 32 + 64 bytes > 64
  st.nLanes = 1;
  st.prev[0] = mk();
  // Capturing has to start before the kernel runs, since the message goes to stderr during the
  // call.
  testing::internal::CaptureStderr();
  IndexCellPrevKernel<64>{res, src}(st, pad, BatchDef<1>());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("CellVals reference overflow"), std::string::npos) << err;
  // All 64 result bytes must be zero, including those that a partial copy of the 32 bytes in range
  // would have filled.
  for (int b = 0; b < 64; b++) ASSERT_EQ(laneAt<1>(pad, res, 0)[b], 0) << b;
}

// The kernel returns what the slot of the previous block holds and stores the argument in the slot
// of the current one. Lane 1 is given 100, 101, 102, 103 and so returns 0, 100, 101, 102.
TEST_F(IndexFixture, ExpressionPreviousStepStoresThenReadsNextStep)
{
  ValSuite res = padVal(typeF, 0), arg = padVal(typeF, 64);
  BoxedRef slot(typeF, 1, 4);
  st.nLanes = 2;
  std::vector<float> seen[2];
  for (int i = 0; i < 2; i++) st.prev[i] = mk();
  for (int step = 0; step < 4; step++) {
    for (int i = 0; i < 2; i++) {
      // A fresh block for each step, so the value stored on this step cannot overwrite the one
      // being read.
      st.cur[i] = mk();
      setLaneF<4>(arg, i, float(100 * i + step));
    }
    IndexExprPrevKernel<4>{res, arg, slot}(st, pad, BatchDef<4>());
    for (int i = 0; i < 2; i++) {
      seen[i].push_back(laneF<4>(res, i));
      // Hands this step's block on as the next step's history; without it every step would read 0.
      st.prev[i] = st.cur[i];
    }
    EXPECT_EQ(laneF<4>(res, 2), 0.0f);
  }
  EXPECT_EQ(seen[0], (std::vector<float>{0, 0, 1, 2}));
  EXPECT_EQ(seen[1], (std::vector<float>{0, 100, 101, 102}));
  // Without current values the lane gets the default and its slot is left alone.
  CellVals *before = st.prev[0];
  // Lane 0 still has a previous block holding 3, so a result of 0 shows that the missing current
  // block alone is enough to give the default.
  st.cur[0] = nullptr;
  IndexExprPrevKernel<4>{res, arg, slot}(st, pad, BatchDef<4>());
  EXPECT_EQ(laneF<4>(res, 0), 0.0f);
  float kept;
  std::memcpy(&kept, before->data() + 4, 4);
  // 3 is the argument of the last step, stored in what is now the previous block.
  EXPECT_EQ(kept, 3.0f);
}

// A trace of n steps whose cell 0 (offset 0) holds the step number.
struct RelFixture : IndexFixture {
  // The state points at this vector itself, so refilling it does not leave that pointer dangling.
  std::vector<CellVals *> trace;
  // Since each step holds its own index, a value read back tells which step it came from.
  void fill(int n)
  {
    trace.clear();
    for (int k = 0; k < n; k++) {
      trace.push_back(mk());
      putF(trace.back(), 0, float(k));
    }
  }
  // Cell 0 read at `delta` in lane 0 at tick `tick`, from cell 2's formula.
  float readAt(float delta, int tick)
  {
    // The caller must set traceVals[0] first. Flags raised by a call stay in the state and add up
    // over later calls.
    ValSuite res = padVal(typeF, 0), idx = padVal(typeF, 64);
    st.nLanes = 1;
    st.tick[0] = tick;
    setLaneF<1>(idx, 0, delta);
    IndexCellRelKernel<4>{res, idx, 2, BoxedRef(typeF, 0, 0)}(st, pad, BatchDef<1>());
    return laneF<1>(res, 0);
  }
};

// At 0.01 per step the offset is rounded down to whole steps: -0.015 is -1.5 steps, becomes -2,
// and from tick 5 reads step 3; -0.004 becomes -1 and reads step 4. A quotient that misses a whole
// number only by float rounding counts as that number.
TEST_F(RelFixture, ReadsTheStepTheOffsetPointsTo)
{
  fill(60);
  st.traceVals[0] = &trace;
  struct Case {
    float delta;
    int tick;
    float want;
  } cases[] = {
    {-0.02f, 5, 3}, {-0.01f, 5, 4}, {-0.004f, 5, 4}, {-0.015f, 5, 3}, {-0.5f, 55, 5},
    {-0.55f, 60, 5},  // quotient just below -55: must not read 56 steps back
    {-0.02f, 1, 0}, {-1.0f, 5, 0},
  };
  for (auto const &c : cases) EXPECT_EQ(readAt(c.delta, c.tick), c.want) << c.delta << " at " << c.tick;
  EXPECT_EQ(st.incomplete, 0);
  EXPECT_TRUE(st.flaggedCells[0].empty());
  // An infinite offset into the past lands before step 0 and gives the default like any other such
  // offset.
  EXPECT_EQ(readAt(-std::numeric_limits<float>::infinity(), 5), 0.0f);
  EXPECT_EQ(st.incomplete, 0) << "before the start is not missing history";
}

// An offset of 1 is 100 steps, so tick 5 asks for step 105 of a 5-step trace. Offset 0 asks for
// step 5, which is not in the trace yet either.
TEST_F(RelFixture, MissingHistoryFlagsAndLogsOncePerState)
{
  fill(5);
  st.traceVals[0] = &trace;
  testing::internal::CaptureStderr();
  EXPECT_EQ(readAt(1.0f, 5), 0.0f);
  EXPECT_EQ(readAt(0.0f, 5), 0.0f);
  std::string err = testing::internal::GetCapturedStderr();
  // A single line for two failed reads: the first sets incomplete, and the kernel logs only while
  // that is unset.
  EXPECT_EQ(err, "z: Attempt to reference t=105 when nVals=5 delta=1\n");
  EXPECT_EQ(st.incomplete, 1);
  // The reading cell is recorded on each failed read, so the same number can appear twice.
  EXPECT_EQ(st.flaggedCells[0], (std::vector<uint32_t>{2, 2}));
  // An infinite offset is clamped, not undefined: beyond the history.
  EXPECT_EQ(readAt(std::numeric_limits<float>::infinity(), 5), 0.0f);
  EXPECT_EQ(st.flaggedCells[0].size(), 3u);
}

// Three reads fail here, by a NaN offset, an offset past the end and a null trace, and each adds a
// flag while stderr stays empty.
TEST_F(RelFixture, NaNAndNoTraceFlagWithoutLogging)
{
  fill(5);
  st.traceVals[0] = &trace;
  testing::internal::CaptureStderr();
  EXPECT_EQ(readAt(std::nanf(""), 5), 0.0f);
  EXPECT_EQ(st.incomplete, 1);
  // The flag is set, so later missing history is not logged either.
  EXPECT_EQ(readAt(1.0f, 5), 0.0f);
  st.traceVals[0] = nullptr;
  EXPECT_EQ(readAt(-0.02f, 5), 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(st.flaggedCells[0].size(), 3u);
  // An empty trace reads zeros with no flag.
  std::vector<CellVals *> empty;
  // An empty trace is a run that has not finished a step, unlike a null pointer, which means no
  // history at all.
  st.traceVals[0] = &empty;
  EXPECT_EQ(readAt(1.0f, 0), 0.0f);
  EXPECT_EQ(st.flaggedCells[0].size(), 3u);
}

// The argument is step + 1, so step 2 reads the 1 stored at step 0, and step 5 reads the 4 stored
// at step 3. Steps 0 and 1 reach before the start and give 0 without a flag.
TEST_F(RelFixture, ExpressionFormReadsBeforeItWrites)
{
  // Lane 0 runs 6 steps of (step)[-2*dt]; the trace holds completed steps only.
  ValSuite res = padVal(typeF, 0), expr = padVal(typeF, 64), idx = padVal(typeF, 128);
  BoxedRef slot(typeF, 2, 12);
  st.nLanes = 1;
  st.prev[0] = mk();
  trace.clear();
  st.traceVals[0] = &trace;
  std::vector<float> seen;
  for (int step = 0; step < 6; step++) {
    st.tick[0] = step;
    st.cur[0] = mk();
    setLaneF<1>(expr, 0, float(step + 1));
    setLaneF<1>(idx, 0, -0.02f);
    IndexExprRelKernel<4>{res, expr, idx, slot, 2}(st, pad, BatchDef<1>());
    seen.push_back(laneF<1>(res, 0));
    // Appended only after the kernel ran, so during a step the trace ends with the step before.
    trace.push_back(st.cur[0]);
    st.prev[0] = st.cur[0];
  }
  EXPECT_EQ(seen, (std::vector<float>{0, 0, 1, 2, 3, 4}));
  EXPECT_EQ(st.incomplete, 0);
}

TEST_F(RelFixture, EachLaneReadsItsOwnDeltaAndTick)
{
  // Runs of equal deltas, a NaN between them and ticks that differ: every lane reads tick + offset.
  fill(10);
  ValSuite res = padVal(typeF, 0), idx = padVal(typeF, 64);
  float const deltas[8] = {-0.02f, -0.02f, -0.01f, -0.01f, -0.02f, std::nanf(""), -0.03f, -0.03f};
  int const ticks[8] = {5, 5, 5, 6, 7, 5, 5, 8};
  // Lanes 2 and 3 share an offset but not a tick: 5 - 1 = 4 and 6 - 1 = 5. Reusing lane 2's step
  // for lane 3 would give 4.
  float const want[8] = {3, 3, 4, 5, 5, 0, 2, 5};
  st.nLanes = 8;
  for (int i = 0; i < 8; i++) {
    st.traceVals[i] = &trace;
    st.tick[i] = ticks[i];
    setLaneF<8>(idx, i, deltas[i]);
  }
  IndexCellRelKernel<4>{res, idx, 1, BoxedRef(typeF, 0, 0)}(st, pad, BatchDef<8>());
  for (int i = 0; i < 8; i++) EXPECT_EQ(laneF<8>(res, i), want[i]) << "lane " << i;
  // Only lane 5, with the NaN offset, is flagged.
  for (int i = 0; i < 8; i++) EXPECT_EQ(st.flaggedCells[i].size(), i == 5 ? 1u : 0u) << "lane " << i;
}

// Without a trace any look-up leaves a flag, so an empty flag list proves that a lane was skipped.
TEST_F(RelFixture, InactiveLanesLookNothingUp)
{
  fill(3);
  ValSuite res = padVal(typeF, 0), idx = padVal(typeF, 64);
  st.nLanes = 3;
  for (int i = 0; i < 8; i++) {
    st.traceVals[i] = nullptr;  // a look-up would flag
    setLaneF<8>(idx, i, -0.01f);
  }
  IndexCellRelKernel<4>{res, idx, 1, BoxedRef(typeF, 0, 0)}(st, pad, BatchDef<8>());
  for (int i = 3; i < 8; i++) {
    EXPECT_EQ(laneF<8>(res, i), 0.0f);
    EXPECT_TRUE(st.flaggedCells[i].empty());
  }
  // An active lane is flagged, which shows that the look-up does leave its mark in this setup.
  EXPECT_EQ(st.flaggedCells[0].size(), 1u);
}

} // namespace
