/*
 * Drives IndexSet through growth, insertion, removal, clearing and copying, and looks directly at
 * its two parallel records: a bit per index and a list of members in insertion order. After most
 * sequences expectConsistent compares the two, since each set call has to update both.
 */
#include "base/index_set.h"

#include <gtest/gtest.h>

using U = unsigned int;
using Members = std::vector<U>;

namespace {

// Checks that bits and members agree: every member's bit set, and no other bit set.
void expectConsistent(IndexSet<U> const &s)
{
  size_t nset = 0;
  for (size_t i = 0; i < s.bits.size(); i++) nset += s.bits[i];
  EXPECT_EQ(nset, s.members.size());
  for (U m : s.members) {
    // ASSERT_LT leaves this helper before the next line could index past the end of bits.
    ASSERT_LT(m, s.bits.size());
    EXPECT_TRUE(s.bits[m]);
  }
}

} // namespace

TEST(IndexSet, GrowthDoublesOrFitsIndex)
{
  // The new length is the larger of twice the old one and index + 1: 5 gives 6, then 7 gives
  // max(12, 8) = 12, then 100 gives max(24, 101) = 101.
  IndexSet<U> s;
  EXPECT_TRUE(s.bits.empty());
  s.set(5, true);
  EXPECT_EQ(s.bits.size(), 6u);
  EXPECT_EQ(s.members, Members({5}));
  s.set(7, true);
  EXPECT_EQ(s.bits.size(), 12u);
  EXPECT_EQ(s.members, Members({5, 7}));
  s.set(100, true);
  EXPECT_EQ(s.bits.size(), 101u);
  s.set(0, true);
  EXPECT_EQ(s.bits.size(), 101u);
  EXPECT_EQ(s.members, Members({5, 7, 100, 0}));
  expectConsistent(s);
}

TEST(IndexSet, AddRemoveSequences)
{
  // Each case: a sequence of (index, on) steps and the members expected afterwards.
  struct Case {
    std::vector<std::pair<U, bool>> steps;
    Members want;
  };
  // Repeats change nothing, removal keeps the order of the rest, and a member added again goes to
  // the end: 4, 1, 9 without 4 is 1, 9, and then 1, 9, 4. U(-1) is refused, as index + 1 would
  // wrap to 0.
  std::vector<Case> cases = {
    {{{3, true}, {3, true}}, {3}},
    {{{4, true}, {1, true}, {4, true}}, {4, 1}},
    {{{4, true}, {1, true}, {9, true}, {1, false}}, {4, 9}},
    {{{4, true}, {1, true}, {9, true}, {4, false}, {4, true}}, {1, 9, 4}},
    {{{2, true}, {8, false}}, {2}},
    {{{2, true}, {1, false}}, {2}},
    {{{U(-1), true}}, {}},
    {{{0, true}, {U(-1), false}}, {0}},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    IndexSet<U> s;
    for (auto [idx, on] : cases[i].steps) s.set(idx, on);
    EXPECT_EQ(s.members, cases[i].want) << "case " << i;
    expectConsistent(s);
  }
}

TEST(IndexSet, RemovingOutsideDoesNotGrow)
{
  IndexSet<U> s;
  s.set(U(-1), true);
  EXPECT_TRUE(s.bits.empty());
  s.set(2, true);
  size_t len = s.bits.size();
  s.set(50, false);
  s.set(1, false);
  s.set(U(-1), false);
  EXPECT_EQ(s.bits.size(), len);
  EXPECT_FALSE(s.has(50));
  EXPECT_FALSE(s.has(U(-1)));
  EXPECT_TRUE(s.has(2));
}

TEST(IndexSet, ClearKeepsLength)
{
  IndexSet<U> s;
  s.set(9, true);
  s.set(4, true);
  // Clearing drops the members but keeps the ten bits, so a later small index needs no growth.
  size_t len = s.bits.size();
  s.clear();
  EXPECT_EQ(s.bits.size(), len);
  EXPECT_TRUE(s.members.empty());
  for (size_t i = 0; i < s.bits.size(); i++) EXPECT_FALSE(s.bits[i]);
  s.set(3, true);
  EXPECT_EQ(s.bits.size(), len);
  EXPECT_EQ(s.members, Members({3}));
  expectConsistent(s);
}

TEST(IndexSet, CopyIsIndependent)
{
  IndexSet<U> a;
  a.set(1, true);
  a.set(6, true);
  IndexSet<U> b(a);
  EXPECT_EQ(b.bits.size(), a.bits.size());
  b.set(1, false);
  b.set(20, true);
  EXPECT_EQ(a.members, Members({1, 6}));
  // Seven comes from max(2 * 2, 6 + 1); growing b for index 20 must not reach a.
  EXPECT_EQ(a.bits.size(), 7u);
  EXPECT_TRUE(a.has(1));
  EXPECT_EQ(b.members, Members({6, 20}));
}
