/*
 * Checks how a Trace looks up steps and times, and how long it keeps the arenas behind its step
 * values. The fixture wires a bare Sheet and CompiledSheet together, and most tests build traces
 * on that pair, either empty or through filled(). Lifetimes are watched through weak pointers, so
 * the tests themselves never hold an arena they expect to be freed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "compiler/compiled_sheet.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "sheet/sheet.h"
#include "sim/trace.h"

namespace {

struct TraceFixture : testing::Test {
  std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
  std::shared_ptr<CompiledSheet> cs = std::make_shared<CompiledSheet>();

  void SetUp() override
  {
    // A raw pointer: the fixture's own shared_ptr keeps the sheet alive for as long as cs uses it.
    cs->sheet = sheet.get();
    cs->valueDataSize = 16;
  }
  // A trace of n steps whose float at offset 4 is 10 x step.
  std::shared_ptr<Trace> filled(int n, float dt)
  {
    auto t = std::make_shared<Trace>(cs, false, false);
    t->dt = dt;
    t->tickCount = n;
    for (int s = 0; s < n; s++) {
      // The step's values come from the trace's arena, so the pointers in vals are good only while
      // that arena lives.
      CellVals *v = CellVals::mk(cs.get(), *t->arena);
      float x = 10.0f * s;
      memcpy(v->data() + 4, &x, 4);
      t->vals.push_back(v);
    }
    return t;
  }
};

TEST_F(TraceFixture, StepLookupsNeverThrowForBadSteps)
{
  auto t = filled(5, 0.1f);
  // Only f is readable. With 16 bytes of values, a 4-byte float at offset 14 would end at 18.
  BoxedRef f(TypeTag(TK_F), 0, 4), vec(TypeTag(TK_mat, 3, 1), 0, 0), unset(TypeTag(TK_F), BoxedRef::none, 4),
    past(TypeTag(TK_F), 0, 14);
  EXPECT_EQ(t->getVal(-1), nullptr);
  EXPECT_EQ(t->getVal(5), nullptr);
  EXPECT_EQ(t->getVal(4), t->vals[4]);
  EXPECT_EQ(t->getPad(0), nullptr);
  EXPECT_EQ(t->getVal_F(3, f), 30.0f);
  testing::internal::CaptureStderr();
  for (auto [step, ref] : {std::pair{-1, f}, {5, f}, {2, vec}, {2, unset}, {2, past}})
    EXPECT_TRUE(std::isnan(t->getVal_F(step, ref))) << step;
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(log.empty()) << "the offset past the values is reported";

  // At dt 0.1, 0.25 falls in step 2. Times past the end give 5, the tick count, for which getVal
  // returns null; negative times and NaN give 0.
  std::pair<float, int> times[] = {{-1.0f, 0}, {0.0f, 0}, {0.25f, 2}, {0.45f, 4}, {0.5f, 5}, {100.0f, 5}, {NAN, 0}};
  for (auto [time, step] : times) EXPECT_EQ(t->findTime(time), step) << time;
}

TEST_F(TraceFixture, PushTraceLifeKeepsOnlyArenasThatHoldSomething)
{
  auto fresh = std::make_shared<Trace>(cs, false, false);
  std::weak_ptr<Arena> freshArena = fresh->arena;
  fresh->pushTraceLife(std::make_shared<Arena>());
  EXPECT_TRUE(freshArena.expired()) << "an empty arena is not kept alive";

  auto used = filled(3, 0.1f);
  std::weak_ptr<Arena> oldArena = used->arena;
  used->pushTraceLife(std::make_shared<Arena>());
  EXPECT_FALSE(oldArena.expired());
  // Step 2 still reads 10 x 2 = 20 from the old arena after the new one took its place.
  EXPECT_EQ(used->getVal_F(2, BoxedRef(TypeTag(TK_F), 0, 4)), 20.0f);
  used.reset();
  EXPECT_TRUE(oldArena.expired()) << "released with the trace";
}

TEST_F(TraceFixture, LongChainsOfContinuedRunsAreReleasedWithoutRecursion)
{
  // Each run continues the previous one and adds an arena of its own; the last holds them all.
  auto first = filled(1, 0.1f);
  std::weak_ptr<Arena> firstArena = first->arena;
  std::shared_ptr<Trace> last = first;
  // Leaves last as the sole owner, so each later assignment to it frees the previous trace.
  first.reset();
  for (int i = 0; i < 300000; i++) {
    auto next = std::make_shared<Trace>(cs, false, false);
    next->adoptPrefixLife(*last);
    auto a = std::make_shared<Arena>();
    // Gives the arena something to hold, since an empty one is not kept.
    a->keepAlive.push_back(std::make_shared<int>(i));
    next->pushTraceLife(a);
    last = next;
  }
  EXPECT_FALSE(firstArena.expired()) << "the first run's steps are still held";
  // Drops the whole chain at once; a destructor call nested per run could exhaust the stack at
  // this length.
  last.reset();
  EXPECT_TRUE(firstArena.expired());
}

TEST_F(TraceFixture, NewTracesCountUpAndCopyTheSheetsParameters)
{
  auto a = std::make_shared<Trace>(cs, false, true);
  auto b = std::make_shared<Trace>(cs, true, false);
  EXPECT_EQ(b->uniqueId, a->uniqueId + 1);
  EXPECT_FALSE(a->keepPads) << "only a compiled sheet with debug points keeps pads";
  EXPECT_TRUE(b->withGrads);
  EXPECT_EQ(a->laneIndex, -1);
  EXPECT_EQ(a->forkIndex, -1);
  ASSERT_TRUE(a->params);
  // The parameters are the trace's own copy, yet still point back to the original sheet.
  EXPECT_NE(a->params.get(), &sheet->params);
  EXPECT_EQ(a->params->sheet, sheet.get());
  cs->debugVals = true;
  // Same arguments as a, so debugVals alone makes the difference.
  EXPECT_TRUE(Trace(cs, false, true).keepPads);
}

} // namespace
