// fail.cellCount and fail.time over simulated runs: flags of one step reach the counters from the
// next step on, one dt per flag, on every lane of a batch.
#include <gtest/gtest.h>

#include "compiler/compiled_sheet.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/simulate_group.h"
#include "sim/trace.h"

namespace {

TEST(FailCounters, CountCellsAndTimeFromTheNextStep)
{
  auto sheet = std::make_shared<Sheet>();
  ASSERT_TRUE(sheet->loadTest("\n#pos 0 0\ndt = 0.01\n\n#pos 0 1\na = checkbetween(0.03, 0.04, 0)\n"
                              "\n#pos 0 2\nn = fail.cellCount\n\n#pos 0 3\nt = fail.time\n"
                              "\n#pos 0 4\nb = checkat(0.06, 0) && check(0)\n",
                              "fails.pk"));
  auto cs = sheet->compiled;
  ASSERT_TRUE(cs && cs->ok) << "compile";
  for (int lanes : {1, 3, 5}) {
    std::vector<SimReq> group;
    for (int i = 0; i < lanes; i++) {
      SimReq r(cs);
      r.trace->tickCount = 9;
      group.push_back(r);
    }
    simulateGroup(group);
    float dt = 0.01f;
    for (auto &r : group) {
      Trace const &t = *r.trace;
      ASSERT_EQ(t.size(), 9);
      auto n = [&](int s) { return t.getVal_F(s, cs->getValue(sheet->getCell("n"))); };
      auto tm = [&](int s) { return t.getVal_F(s, cs->getValue(sheet->getCell("t"))); };
      // b's check(0) flags at every step (and checkat at step 6 a second time); a at steps 3 and 4.
      float want = 0.0f;
      for (int s = 0; s < 9; s++) {
        EXPECT_EQ(n(s), s == 0 ? 0.0f : s <= 3 ? 1.0f : 2.0f) << "step " << s;
        EXPECT_FLOAT_EQ(tm(s), want) << "step " << s;
        int flags = 1 + (s == 3 || s == 4) + (s == 6);
        for (int k = 0; k < flags; k++) want += dt;
      }
      EXPECT_EQ(t.flaggedCells.size(), 2u);
    }
  }
}

} // namespace
