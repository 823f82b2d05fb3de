// The shared checked accessor of state slots: every slot is tested against both records, a record too
// small is reported once per call site, and nothing outside a record is read or written.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ops/step_state.h"
#include "runtime/arena.h"
#include "compiler/compiled_sheet.h"
#include "values/type_layout.h"

namespace {

int countOf(std::string const &text, std::string const &what)
{
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

TEST(StepState, EverySlotIsCheckedAgainstBothRecords)
{
  // A newer layout with two slots, and an older record that holds only the first.
  CompiledSheet wide, narrow;
  BoxedRef f(typeF, 0, allocIncr(wide.valueDataSize, typeF, 1));
  narrow.valueDataSize = wide.valueDataSize;
  BoxedRef v(typeVec3, 0, allocIncr(wide.valueDataSize, typeVec3, 1));
  Arena arena;
  CellVals *big1 = CellVals::mk(&wide, arena);
  CellVals *big2 = CellVals::mk(&wide, arena);
  CellVals *small = CellVals::mk(&narrow, arena);
  SlotOverflowFlag flag;
  StateSlots<2> slots = mkStateSlots<2>({f, v}, &flag);
  EXPECT_EQ(slots.end, uint64_t(v.ofs) + 12);
  EXPECT_TRUE(slots.fit(big1, big2));
  // Missing records are not live lanes: no report.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(slots.fit(nullptr, big2));
  EXPECT_FALSE(slots.fit(big1, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Too small on either side: refused, reported once, naming the slot that lies beyond.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(slots.fit(small, big2));
  EXPECT_FALSE(slots.fit(big1, small));
  EXPECT_FALSE(slots.fit(small, small));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(log, "CellVals reference overflow. Requested "), 1) << log;
  EXPECT_NE(log.find("vec3(cell=0 v=" + std::to_string(v.ofs) + ")"), std::string::npos) << log;
  // Another call site reports for itself.
  SlotOverflowFlag other;
  StateSlots<1> one = mkStateSlots<1>({v}, &other);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(one.fit(small, big1));
  EXPECT_EQ(countOf(testing::internal::GetCapturedStderr(), "CellVals reference overflow"), 1);
  // A slot that fits the small record alone is fine there.
  StateSlots<1> first = mkStateSlots<1>({f}, &other);
  EXPECT_TRUE(first.fit(small, big1));
  *first.at<float>(small, 0) = 3.5f;
  EXPECT_EQ(*first.at<float>(static_cast<CellVals const *>(small), 0), 3.5f);
}

}  // namespace
