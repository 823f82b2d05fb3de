/*
 * These tests drive CpuState, the per-lane state of a sheet run, and check lane batching, Pad
 * allocation, reads of past steps, parameter access by lane and gradient runs. Most of them
 * compile a small sheet through SheetHarness, build a CpuState over its compiled form and an
 * Arena, and then bind a trace to a lane with setLane or fill params by hand. Reads of past steps
 * depend on that lane's tick and trace, so both are set before valueAtRelTime is called. Steps
 * that cannot be served and failed checks are collected per lane in flaggedCells, which the tests
 * read back.
 */
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "doc/param_suite.h"
#include "runtime/cpu_state.h"
#include "support/sheet_harness.h"

namespace {

// Lane counts round up to the nearest of 1, 4 and 8, so 5 lanes run 8 wide. Zero and negative
// counts give 1, and anything above 8 throws, from the helper as well as from the constructor.
TEST(CpuState, BatchWidthForLaneCount)
{
  struct Case {
    int lanes, width;
  };
  for (Case c : {Case{-1, 1}, Case{0, 1}, Case{1, 1}, Case{2, 4}, Case{3, 4}, Case{4, 4}, Case{5, 8}, Case{8, 8}}) {
    EXPECT_EQ(compiledBatchSizeForBatchSize(c.lanes), c.width) << c.lanes;
  }
  EXPECT_THROW(compiledBatchSizeForBatchSize(9), std::runtime_error);
  SheetHarness h(SheetDefs{{"a", "1"}});
  Arena arena;
  try {
    CpuState st(h.cs.get(), &arena, 9);
    FAIL() << "9 lanes accepted";
  } catch (std::runtime_error const &e) {
    EXPECT_STREQ(e.what(), "Bad batch");
  }
  CpuState st(h.cs.get(), &arena, 3);
  EXPECT_EQ(st.batchWidth, 4);
  // mkPad checks batchWidth itself. 3 is a valid lane count but not a width the rounding can
  // produce, so it throws.
  st.batchWidth = 3;
  EXPECT_THROW(st.mkPad(), std::runtime_error);
  // A new state's lanes follow no fork and use the sheet's parameters.
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(st.fork[i], -1);
    EXPECT_EQ(st.params[i], &h.sheet->params);
  }
}

// A Pad is a 16-byte header followed by its data, with the data rounded up to a multiple of 16.
// Size 17 takes 16 + 32 = 48 bytes, while size 0 takes the header alone.
TEST(CpuState, PadBlockSizes)
{
  Arena arena;
  struct Case {
    uint32_t size;
    uint64_t block;
  };
  for (Case c : {Case{0, 16}, Case{1, 32}, Case{16, 32}, Case{17, 48}}) {
    // An arena without memory has no earlier level to subtract from, so before stays 0 and the
    // difference check is left out for that pass.
    uint64_t before = arena.total ? arena.avail : 0;
    Pad *p = Pad::mk(arena, c.size);
    EXPECT_EQ(p->size, c.size);
    EXPECT_EQ(p->arena, &arena);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(p->data()) - reinterpret_cast<uint8_t *>(p), 16);
    if (before) {
      EXPECT_EQ(before - arena.avail, c.block) << c.size;
    }
  }
}

// A trace holding some steps.
struct FakeTrace {
  // The steps are plain pointers into the test's arena, so a trace must not be used after that
  // arena is gone. setLane takes the fork index and seed from the trace and writes the lane index
  // and batch width back into it.
  std::vector<CellVals *> vals;
  ParamSuite *params = nullptr;
  int32_t forkIndex = 2;
  uint64_t seed = 77;
  int32_t laneIndex = -1;
  int32_t batchWidth = 0;
};

TEST(CpuState, ValueAtRelTime)
{
  SheetHarness h({{"a", "1"}, {"dt", "0.5"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  ASSERT_EQ(h.cs->dt, 0.5f);
  Arena arena;
  CpuState st(h.cs.get(), &arena, 2);
  FakeTrace tr;
  tr.params = &h.sheet->params;
  for (int i = 0; i < 6; i++) tr.vals.push_back(CellVals::mk(h.cs.get(), arena));
  CellVals *prev = st.setLane(1, &tr, nullptr);
  EXPECT_EQ(st.prev[1], prev);
  EXPECT_EQ(tr.laneIndex, 1);
  EXPECT_EQ(tr.batchWidth, 4);
  EXPECT_EQ(st.fork[1], 2);
  EXPECT_EQ(st.seed[1], 77u);
  CellVals *zeros = h.cs->zeroVals;
  uint32_t cell = h.cell("a");

  // The step read is tick plus the floor of delta / dt, with dt = 0.5. At tick 5, -0.1 gives
  // floor(-0.2) = -1 and so step 4. Steps before the start give zeros without a flag, since no
  // value existed then. Steps at or past the 6 stored ones, such as 3 + 4 = 7, give zeros and flag
  // the cell.
  struct Case {
    int tick;
    double delta;
    int wantStep;  // -1: the zero values
    bool flagged;
  };
  double inf = std::numeric_limits<double>::infinity();
  Case cases[] = {
    {0, -0.5, -1, false}, {5, -0.5, 4, false}, {5, -0.1, 4, false}, {5, 0.0, 5, false},
    {5, -2.5, 0, false},  {5, -3.0, -1, false}, {3, -inf, -1, false}, {3, -1e300, -1, false},
    {3, inf, -1, true},   {3, 1e300, -1, true}, {3, 2.0, -1, true},
  };
  for (Case const &c : cases) {
    st.tick[1] = c.tick;
    // Flags pile up across calls, so they are cleared to make the size check count this case
    // alone.
    st.flaggedCells[1].clear();
    CellVals *got = st.valueAtRelTime(c.delta, 1, cell);
    EXPECT_EQ(got, c.wantStep < 0 ? zeros : tr.vals[size_t(c.wantStep)]) << c.tick << " " << c.delta;
    EXPECT_EQ(st.flaggedCells[1].size(), c.flagged ? 1u : 0u) << c.tick << " " << c.delta;
  }
  // Only the first step that cannot be served is logged.
  CpuState fresh(h.cs.get(), &arena, 1);
  // The log limit is kept per state. The table above has already made st meet unavailable steps,
  // so a new state is needed to see the line.
  fresh.setLane(0, &tr, nullptr);
  fresh.tick[0] = 7;
  testing::internal::CaptureStderr();
  fresh.valueAtRelTime(0.0, 0, cell);
  fresh.valueAtRelTime(0.0, 0, cell);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "a: Attempt to reference t=7 when nVals=6 delta=0\n");
  EXPECT_EQ(fresh.incomplete, 1);
  // Repeated failures of one cell are each recorded, even though only the first is logged.
  EXPECT_EQ(fresh.flaggedCells[0].size(), 2u);
  // No trace, or a NaN offset: zeros, flagged, not logged.
  CpuState none(h.cs.get(), &arena, 1);
  none.setLane(0, nullptr, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(none.valueAtRelTime(-0.5, 0, cell), zeros);
  none.setLane(0, &tr, nullptr);
  EXPECT_EQ(none.valueAtRelTime(std::nan(""), 0, cell), zeros);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(none.flaggedCells[0].size(), 2u);
}

// Offsets that are whole multiples of dt read exactly that many steps back, although the float
// quotient of such offsets can land an ulp past the integer (-0.05f / 0.01f in double is -5.0000002).
TEST(CpuState, ValueAtRelTimeWholeStepsOfDt)
{
  SheetHarness h(SheetDefs{{"a", "1"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  ASSERT_EQ(h.cs->dt, 0.01f);
  Arena arena;
  CpuState st(h.cs.get(), &arena, 1);
  FakeTrace tr;
  tr.params = &h.sheet->params;
  for (int i = 0; i < 20; i++) tr.vals.push_back(CellVals::mk(h.cs.get(), arena));
  st.setLane(0, &tr, nullptr);
  // With 20 stored values, tick 20 is the step being computed: one step back reads index 19 and 18
  // steps back reads index 2.
  st.tick[0] = 20;
  for (int k : {1, 5, 7, 9, 15, 18}) {
    float delta = -float(k) * 0.01f;
    EXPECT_EQ(st.valueAtRelTime(delta, 0, h.cell("a")), tr.vals[size_t(20 - k)]) << k;
  }
  EXPECT_TRUE(st.flaggedCells[0].empty());
  struct Step {
    float delta;
    int64_t want;
  };
  // Offsets are floored, but a quotient just past an integer snaps to it: -0.05f gives -5, not -6,
  // while -0.015f is a true -1.5 and gives -2. Huge offsets are clamped, because 1e30 / 0.01 does
  // not fit in an int64_t.
  for (Step c : {Step{-0.05f, -5}, Step{-0.015f, -2}, Step{-0.005f, -1}, Step{0.0f, 0}, Step{0.025f, 2},
                 Step{-1e30f, -CpuState::maxRelStepOffset}, Step{1e30f, CpuState::maxRelStepOffset}}) {
    EXPECT_EQ(CpuState::relStepOffset(c.delta, 0.01f), c.want) << c.delta;
  }
}

// The per-batch parameter helpers: lanes below the active count with a suite read and add their own;
// inactive lanes and lanes without a suite read 0 and add nothing.
TEST(CpuState, BatchParameterHelpers)
{
  SheetHarness h(SheetDefs{{"p", "0.5~1"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  uint32_t p = h.sheet->cellParams[h.cell("p")].at(0);
  Arena arena;
  CpuState st(h.cs.get(), &arena, 3);
  ASSERT_EQ(st.batchWidth, 4);

  // Each copy has its own values and gradients, so a lane that used the wrong suite would show up.
  ParamSuite a = h.sheet->params, b = h.sheet->params;
  a.mutValueByParam(p)(0) = 1.5f;
  b.mutValueByParam(p)(0) = 2.5f;
  // Every gradient slot is kept but emptied, so the first addition has to give the matrix its
  // size.
  a.grads.assign(a.grads.size(), Eigen::MatrixXf());
  b.grads.assign(b.grads.size(), Eigen::MatrixXf());
  // Three lanes are active in a batch of four. Lane 3 shares suite a with lane 0, so a write from
  // the inactive lane would turn a's gradient from 1 into 5.
  ParamSuite *lanes[4] = {&a, nullptr, &b, &a};
  for (int i = 0; i < 4; i++) st.params[i] = lanes[i];
  EXPECT_EQ(st.rdparam_F_simd<4>(p), (std::array<float, 4>{1.5f, 0.0f, 2.5f, 0.0f}));
  st.addGradient_F_simd<4>(p, std::array<float, 4>{1.0f, 2.0f, 3.0f, 4.0f});
  ASSERT_EQ(a.grads[p].size(), 1);
  EXPECT_EQ(a.grads[p](0), 1.0f);  // lane 3 is inactive: its 4 is not added
  ASSERT_EQ(b.grads[p].size(), 1);
  EXPECT_EQ(b.grads[p](0), 3.0f);

  ParamSuite c = h.sheet->params;
  c.grads.assign(c.grads.size(), Eigen::MatrixXf());
  // A complex parameter is stored as a 2x1 matrix, with the real part first and the imaginary part
  // second.
  c.mutValueByParam(p).resize(2, 1);
  c.mutValueByParam(p) << 0.25f, -0.75f;
  CpuState st8(h.cs.get(), &arena, 2);
  for (int i = 0; i < 8; i++) st8.params[i] = &c;
  std::array<std::complex<float>, 8> v = st8.rdparam_CF_simd<8>(p);
  EXPECT_EQ(v[0], std::complex<float>(0.25f, -0.75f));
  EXPECT_EQ(v[1], std::complex<float>(0.25f, -0.75f));
  EXPECT_EQ(v[2], std::complex<float>(0.0f, 0.0f));
  std::array<std::complex<float>, 8> g{};
  for (int i = 0; i < 8; i++) g[size_t(i)] = {float(i + 1), -float(i + 1)};
  st8.addGradient_CF_simd<8>(p, g);
  ASSERT_EQ(c.grads[p].rows(), 2);
  ASSERT_EQ(c.grads[p].cols(), 1);
  // Both active lanes share suite c, so their gradients add up: 1 + 2 = 3, and -1 - 2 = -3 for the
  // imaginary part.
  EXPECT_EQ(c.grads[p](0), 3.0f);  // lanes 0 and 1 only
  EXPECT_EQ(c.grads[p](1), -3.0f);
}

// A number counts as true from 0.5 upward, and so does NaN. A failed check adds the cell index,
// the last argument, to the flags of the lane given before it.
TEST(CpuState, CheckTrue)
{
  SheetHarness h(SheetDefs{{"a", "1"}});
  Arena arena;
  CpuState st(h.cs.get(), &arena, 1);
  EXPECT_FALSE(st.checktrue(0.49f, 0, 3));
  EXPECT_TRUE(st.checktrue(0.5f, 0, 4));
  EXPECT_TRUE(st.checktrue(std::nanf(""), 0, 5));
  EXPECT_FALSE(st.checktrue(false, 0, 6));
  EXPECT_TRUE(st.checktrue(true, 0, 7));
  EXPECT_EQ(st.flaggedCells[0], (std::vector<uint32_t>{3, 6}));
}

// Gradient runs: the gradient Pad is cleared first, and a sheet that did not compile cleanly
// (gradient lists never reversed) is refused with a log line instead of wrong gradients.
TEST(CpuState, AFailedCellLeavesTheGradientsOfTheOthers)
{
  SheetHarness clean({{"x", "2"}, {"y", "x * x"}});
  ASSERT_TRUE(clean.cs->gradsReady);
  HarnessRun r = clean.run(4, 3, 1, "y");
  EXPECT_TRUE(r.gradsAccepted);
  // y is x * x, so its gradient is 2x = 4 at x = 2.
  for (int l = 0; l < 3; l++) EXPECT_EQ(r.g(l, 0, "x"), 4.0f);

  // The failed cells read x and y; a division by zero in their partial code would add NaN.
  SheetHarness broken({{"x", "2"}, {"y", "x * x"}, {"bad", "normalcdf(1)"}, {"worse", "y / (x - 2) + [x, y] + time"}});
  ASSERT_NE(broken.error("bad"), "");
  ASSERT_NE(broken.error("worse"), "");
  // Failed cells do not block gradient runs for the whole sheet, as long as the lists were still
  // reversed.
  ASSERT_TRUE(broken.cs->gradsReady);
  HarnessRun b = broken.run(4, 3, 1, "y");
  EXPECT_TRUE(b.gradsAccepted);
  for (int l = 0; l < 3; l++) EXPECT_EQ(b.g(l, 0, "x"), 4.0f);
  // Equal counts show that the failed cells left no operations behind in the forward or the
  // gradient list, not even from the parts of "worse" that are valid by themselves.
  EXPECT_EQ(broken.cs->lists.fwd1.count, clean.cs->lists.fwd1.count);
  EXPECT_EQ(broken.cs->lists.grad1.count, clean.cs->lists.grad1.count);
}

TEST(CpuState, GradientRunsNeedReversedLists)
{
  // This sheet is built directly and never compiled, so nothing has reversed its gradient lists.
  CompiledSheet handMade;
  Arena arena;
  CpuState st(&handMade, &arena, 1);
  Pad *pad = st.mkPad();
  testing::internal::CaptureStderr();
  // One Pad can stand for both arguments because the call is expected to refuse the run and return
  // false.
  EXPECT_FALSE(st.execSheetGrads(pad, pad));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("execSheetGrads: refused"), std::string::npos) << log;
}

} // namespace
