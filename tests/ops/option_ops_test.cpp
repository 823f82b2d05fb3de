/*
 * Compiles small sheets that build option lists and attach them to drawings and API declarations,
 * then reads the resulting linked entries straight from memory. Constant entries are expected once
 * in the compiled sheet, while run-time entries are made anew for each lane and step and placed in
 * front of them. A lookup starts at the head of a list, so the order of the links decides which of
 * two equal keys wins. The helpers return raw pointers into memory kept by the compiled sheet and
 * the run's arena, so those must outlive any use of a list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.h"
#include "runtime/assoc.h"
#include "runtime/assoc_mats.h"
#include "support/sheet_harness.h"

namespace {

// The option list a cell holds at a lane and step.
Assoc *listOf(HarnessRun const &r, int lane, int step, std::string const &cell)
{
  // The cell's bytes are just the address of the first entry, copied out with memcpy because the
  // buffer is untyped. A null result is the empty list.
  Assoc *l;
  std::memcpy(&l, r.bytes(lane, step, cell).data(), sizeof l);
  return l;
}

// The drawing or API handle's option list (at byte ofs of the cell's value).
Assoc *handleOpts(HarnessRun const &r, int lane, int step, std::string const &cell, size_t ofs)
{
  // A handle keeps its list pointer after another member, so the caller supplies the byte offset;
  // the drawing checks below use 8.
  Assoc *l;
  std::memcpy(&l, r.bytes(lane, step, cell).data() + ofs, sizeof l);
  return l;
}

// The last recorded result of a node of that kind in the cell (the outermost of nested ones).
std::optional<ValSuite> lastResult(SheetHarness const &h, std::string const &cell, AstType kind)
{
  // Each match overwrites the one before, so the last recorded node wins, and the result stays
  // empty if the cell has no node of that kind.
  std::optional<ValSuite> ret;
  for (DebugTestPoint const &d : h.cs->debugsByCell.at(h.cell(cell))) {
    if (d.t == kind) ret = d.val;
  }
  return ret;
}

// Later options go in front of earlier ones. {a=1, b=2} is therefore linked as b, then a, and in
// {a=1, a=2} a lookup of "a" meets 2 first.
TEST(OptionLists, ConstantEntriesFoldNewestFirst)
{
  SheetHarness h({{"l", "{a=1, b=2}"}, {"rep", "{a=1, a=2}"}, {"s", "{name=\"hi\"}"}, {"v3", "{v=vec3(1, 2, 3)}"},
                  {"v2", "{v=vec2(1, 2)}"}, {"n", "{style={width=2}}"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  auto res = h.result("l", AstType::assoc);
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->isConstant());
  EXPECT_EQ(h.cs->lists.fwd1.count, h.cs->lists.fwd4.count);
  HarnessRun r = h.run(1, 1, 1);
  Assoc *l = listOf(r, 0, 0, "l");
  ASSERT_TRUE(l && l->next);
  EXPECT_EQ(l->key, "b");
  EXPECT_EQ(l->next->key, "a");
  EXPECT_EQ(l->next->next, nullptr);
  EXPECT_EQ(assoc_F(listOf(r, 0, 0, "rep"), "a"), 2.0f);
  EXPECT_EQ(assoc_string_view(listOf(r, 0, 0, "s"), "name"), "hi");
  Assoc const *v3 = assoc(listOf(r, 0, 0, "v3"), "v");
  // The entry itself is fetched here because its type tag matters: a folded vec3 keeps typeVec3,
  // and its value points at three consecutive floats.
  ASSERT_TRUE(v3);
  EXPECT_EQ(v3->value.type, typeVec3);
  EXPECT_EQ(static_cast<float const *>(v3->value.p)[2], 3.0f);
  EXPECT_EQ(assoc(listOf(r, 0, 0, "v2"), "v")->value.type, typeVec2);
  EXPECT_EQ(assoc_F(assoc_assoc(listOf(r, 0, 0, "n"), "style"), "width"), 2.0f);
}

// Only "gain" depends on a run-time value. The entry for "a" is folded once and shared as the tail
// of every lane's list, so a new entry must link to it without changing it.
TEST(OptionLists, RunTimeEntriesPerLaneInFrontOfFoldedOnes)
{
  SheetHarness h({{"p", "0.5~1"}, {"l", "{a=1, gain=p}"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(4, 3, 2);
  Assoc *l0 = listOf(r, 0, 1, "l"), *l2 = listOf(r, 2, 1, "l");
  ASSERT_TRUE(l0 && l2);
  EXPECT_NE(l0, l2) << "every lane makes its own entry";
  EXPECT_NE(l0, listOf(r, 0, 0, "l")) << "every step makes new entries";
  EXPECT_EQ(assoc_F(l2, "gain"), 0.5f);
  EXPECT_EQ(l0->next, l2->next) << "both link to the one folded entry";
  EXPECT_EQ(assoc_F(l0, "a"), 1.0f);
}

// The error names the types of the values given, which is why the empty list reads "assoc()" with
// nothing between the brackets.
TEST(OptionLists, RefusedValuesAndTheEmptyList)
{
  SheetHarness h({{"em", "{}"}, {"c", "{a=complex(2)}"}, {"d", "{a=drawop()}"}});
  EXPECT_EQ(errorOf(h, "em"), "Usage:\n  {option=value, ...}\nCalled as assoc()");
  EXPECT_EQ(errorOf(h, "c"), "Usage:\n  {option=value, ...}\nCalled as assoc(CF)");
  EXPECT_EQ(errorOf(h, "d"), "Usage:\n  {option=value, ...}\nCalled as assoc(DrawOp)");
}

// Keys and kind names must outlive the parse trees they were written in.
TEST(OptionLists, KeysLiveWithTheCompiledSheet)
{
  // These are declared outside the block so that the compiled sheet and the arena survive it while
  // the harness, and with it the sheet, is destroyed. The raw list pointer and the API handle are
  // then read with only those two owners left.
  std::shared_ptr<CompiledSheet const> cs;
  std::shared_ptr<Arena> arena;
  Assoc *l = nullptr;
  ApiHandle api;
  {
    SheetHarness h({{"l", "{alpha=1, beta=2}"}, {"k", "api.kbd()"}});
    ASSERT_TRUE(h.ok()) << h.errors();
    HarnessRun r = h.run(1, 1, 1);
    l = listOf(r, 0, 0, "l");
    std::memcpy(&api, r.bytes(0, 0, "k").data(), sizeof api);
    cs = r.cs;
    arena = r.arena;
    // The sheet's parse trees are dropped when the sheet goes.
  }
  ASSERT_TRUE(l && l->next);
  EXPECT_EQ(std::string(l->key), "beta");
  EXPECT_EQ(std::string(l->next->key), "alpha");
  EXPECT_EQ(std::string(api.apiType.sv()), "kbd");
}

// An API declaration and its options are both known at compile time, so the handles can be read
// from the constants without running the sheet.
TEST(With, ApiDeclarationsFoldTheirOptions)
{
  // "n" is there to be refused: options cannot be attached to a number. Its type is still that of
  // the expression, because typing and emitting are separate stages.
  SheetHarness h({{"k", "api.kbd()"}, {"ko", "api.kbd(){verbose=2}"}, {"n", "3{a=1}"}});
  EXPECT_EQ(h.type("k"), typeApi);
  EXPECT_EQ(h.type("n"), typeF) << "typed as its expression";
  EXPECT_EQ(errorOf(h, "n"), "Usage:\n  expr{option=value, ...}\nCalled as with(F, Assoc)");
  // The two cells are looked up by different node kinds, since with options the outermost node is
  // the with node and not the api one.
  auto k = h.result("k", AstType::api), ko = h.result("ko", AstType::with);
  ASSERT_TRUE(k && ko);
  EXPECT_TRUE(k->isConstant());
  EXPECT_TRUE(ko->isConstant());
  ApiHandle hk, hko;
  std::memcpy(&hk, h.cs->constPtr(*k), sizeof hk);
  std::memcpy(&hko, h.cs->constPtr(*ko), sizeof hko);
  EXPECT_EQ(hk.apiType.sv(), "kbd");
  EXPECT_EQ(hk.options, nullptr);
  EXPECT_EQ(hko.apiType.sv(), "kbd");
  EXPECT_EQ(assoc_F(hko.options, "verbose"), 2.0f);
}

// Attaching options to a drawing that already has some must keep both lists reachable, with the
// later one searched first.
TEST(With, DrawingOptionsMergeLaterFirst)
{
  // The cells go from one constant list to two, then a run-time list alone, and finally a run-time
  // list on top of a constant one.
  SheetHarness h({{"p", "0.5~1"}, {"d1", "drawop(){a=1}"}, {"d2", "drawop(){a=1}{a=2}"}, {"dp", "drawop(){gain=p}"},
                  {"dpp", "drawop(){a=1}{gain=p}"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(4, 3, 1);
  Assoc *o1 = handleOpts(r, 0, 0, "d1", 8);
  ASSERT_TRUE(o1);
  EXPECT_EQ(o1->key, "a") << "the list itself, no join entry";
  // The head is a join entry with an empty key. A lookup goes through the newer list first and
  // finds 2, while the join's next pointer leads to the older list, where "a" is still 1.
  Assoc *o2 = handleOpts(r, 0, 0, "d2", 8);
  EXPECT_EQ(assoc_F(o2, "a"), 2.0f);
  ASSERT_TRUE(o2);
  EXPECT_TRUE(o2->key.empty()) << "a join in front of the first list";
  EXPECT_EQ(assoc_F(o2->next, "a"), 1.0f);
  EXPECT_EQ(assoc_F(handleOpts(r, 2, 0, "dp", 8), "gain"), 0.5f);
  Assoc *opp = handleOpts(r, 1, 0, "dpp", 8);
  EXPECT_EQ(assoc_F(opp, "gain"), 0.5f);
  EXPECT_EQ(assoc_F(opp, "a"), 1.0f);
  // This cell has two with nodes. The last one recorded is the outer, run-time one, so its result
  // lies in the pad and has a lane 3 to inspect, beyond the 3 lanes in use.
  auto res = lastResult(h, "dpp", AstType::with);
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->isPad());
  EXPECT_TRUE(allZero(r.padLane(0, *res, 3))) << "inactive lane: all-zero handle";
}

} // namespace

namespace {

TEST(OptionLists, RunTimeBoolBecomesAnFEntry)
{
  // The input is 0.5, so an entry of 1 shows that the conversion to bool took place; copying the
  // number through would leave 0.5.
  SheetHarness h({{"p", "0.5~1"}, {"l", "{on=bool(p)}"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(1, 1, 1);
  Assoc const *e = assoc(listOf(r, 0, 0, "l"), "on");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->value.type, typeF);
  EXPECT_EQ(*static_cast<float const *>(e->value.p), 1.0f);
}

} // namespace

namespace {

// Run-time values take the row of their own type: each lane's entry holds its own copy, strings
// with their own terminated text, vec2 and vec4 under their tags, other sizes as a general matrix,
// nested lists through their first-entry pointer.
TEST(OptionLists, RunTimeValuesOfEveryRow)
{
  SheetHarness h({{"p", "0.5~1"},
                  {"s", "\"hi\""},
                  {"l", "{name=s, v2=vec2(p, 1), v4=vec4(p, 1, 2, 3), m=vec3(p, 2, 3), sub={w=p}}"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  // Falling back to a default value makes a missing node fail the check instead of reading an
  // empty optional.
  ASSERT_TRUE(lastResult(h, "l", AstType::assoc).value_or(ValSuite{}).isPad());
  HarnessRun r = h.run(4, 3, 2);
  // The source string is taken from lane 2 at step 1. Comparing its address with each entry's text
  // shows whether the entry merely points back at the cell's string.
  StrView src;
  std::memcpy(&src, r.bytes(2, 1, "s").data(), sizeof src);
  std::vector<Assoc const *> seen;
  for (int lane = 0; lane < 3; lane++) {
    Assoc *l = listOf(r, lane, 1, "l");
    ASSERT_TRUE(l);
    Assoc const *name = assoc(l, "name");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->value.type, typeString);
    auto text = assoc_string_view(l, "name");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "hi");
    EXPECT_NE(text->data(), src.sv().data()) << "the entry holds its own copy";
    // The view is two characters long, so this reads the byte just past it, which must be the
    // terminator that the copy adds.
    EXPECT_EQ(text->data()[2], '\0');
    EXPECT_EQ(assoc(l, "v2")->value.type, typeVec2);
    auto v2 = assoc_vec2(l, "v2");
    ASSERT_TRUE(v2);
    EXPECT_EQ(*v2, Eigen::Vector2f(0.5f, 1));
    EXPECT_EQ(assoc(l, "v4")->value.type, typeVec4);
    auto v4 = assoc_vec4(l, "v4");
    ASSERT_TRUE(v4);
    EXPECT_EQ(*v4, Eigen::Vector4f(0.5f, 1, 2, 3));
    // Unlike a folded vec3, one built at run time is tagged as a general matrix. The vec2 lookup
    // must therefore refuse it by size and not return its first two elements.
    Assoc const *m = assoc(l, "m");
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->value.type.isMat());
    EXPECT_FALSE(assoc_vec2(l, "m")) << "a vec3 is no vec2";
    float const *e = static_cast<float const *>(m->value.p);
    EXPECT_EQ((std::vector<float>{e[0], e[1], e[2]}), (std::vector<float>{0.5f, 2, 3}));
    EXPECT_EQ(assoc_F(assoc_assoc(l, "sub"), "w"), 0.5f);
    // Each lane's head is compared with those of all earlier lanes, so sharing between any two of
    // the three is caught.
    for (Assoc const *o : seen) EXPECT_NE(o, l) << "every lane makes its own entries";
    seen.push_back(l);
  }
  EXPECT_EQ(listOf(r, 0, 0, "l") == listOf(r, 0, 1, "l"), false) << "every step makes new entries";
  ValSuite v = lastResult(h, "l", AstType::assoc).value_or(ValSuite{});
  // Zero bytes in the lane's slot are a null list pointer, so a reader of the unused lane sees no
  // entries.
  EXPECT_TRUE(allZero(r.padLane(1, v, 3))) << "inactive lane holds the empty list";
}

} // namespace
