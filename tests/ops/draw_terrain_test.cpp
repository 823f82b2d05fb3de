// policyTerrain records and metric slots on a small sheet worked out by hand; predvis tokens and copies.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "doc/param_suite.h"
#include "ops/draw_harness.h"
#include "runtime/cell_vals.h"

namespace {

// a = 0.5 and b = 2 are parameters; the metric is a * b + time, 1 at step 0.
SheetDefs const terrainSheet = {{"a", "0.5 ~ 1"},
                                {"b", "2 ~ 1"},
                                {"c2", "(0.25 ~ 1) + (4 ~ 1)"},
                                {"m", "a * b + time"},
                                {"pt", "policyTerrain(m, a, b)"},
                                {"p5", "policyTerrain(m, a, 0.5, b, 0.1)"},
                                {"pc", "policyTerrain(m * 2, c2@1, c2)"}};

TEST(PolicyTerrain, RecordsAndMetricSlotsEveryStep)
{
  // a, b and c2 are looked up as parameter indices because the records name parameters, not cells.
  // The sum in c2 draws two parameters, so its list has two entries.
  SheetHarness h(terrainSheet);
  ASSERT_TRUE(h.ok()) << h.errors();
  uint32_t pa = h.sheet->cellParams[h.cell("a")][0], pb = h.sheet->cellParams[h.cell("b")][0];
  auto const &c2 = h.sheet->cellParams[h.cell("c2")];
  ASSERT_EQ(c2.size(), 2u);
  // The batch is four lanes wide with three active, and the loops below visit just those three
  // lanes at each of the three steps.
  HarnessRun r = h.run(4, 3, 3);
  EXPECT_EQ(r.f(0, 0, "m"), 1.0f);
  for (int s = 0; s < 3; s++) {
    for (int l = 0; l < 3; l++) {
      float m = r.f(l, s, "m");
      // With a * b exactly 1, the metric is 1 plus the elapsed time, so step 2 gives 1 + 2 * dt
      // and exact float equality holds.
      EXPECT_EQ(m, 1.0f + float(s) * h.cs->dt);
      auto const *pt = cellRecord<DrawOpPolicyTerrain>(r, l, s, "pt");
      auto const *p5 = cellRecord<DrawOpPolicyTerrain>(r, l, s, "p5");
      auto const *pc = cellRecord<DrawOpPolicyTerrain>(r, l, s, "pc");
      ASSERT_TRUE(pt && p5 && pc);
      EXPECT_EQ(pt->kind, DK_policyTerrain);
      EXPECT_EQ(pt->tick, s);
      EXPECT_EQ(pt->metricValue, m);
      EXPECT_EQ(pt->xVar.param, int32_t(pa));
      EXPECT_EQ(pt->yVar.param, int32_t(pb));
      EXPECT_EQ(pt->xVar.type, typeF);
      // The pt call names no ranges and both axes come out as 0.25, while p5 gives its own 0.5 and
      // 0.1.
      EXPECT_EQ(pt->xVar.range, 0.25f);
      EXPECT_EQ(pt->yVar.range, 0.25f);
      EXPECT_EQ(p5->xVar.range, 0.5f);
      EXPECT_EQ(p5->yVar.range, 0.1f);
      // c2@1 selects the second of the two parameters in c2, and a bare c2 stands for the first.
      EXPECT_EQ(pc->xVar.param, int32_t(c2[1]));
      EXPECT_EQ(pc->yVar.param, int32_t(c2[0]));
      EXPECT_EQ(pc->metricValue, 2 * m);
      EXPECT_EQ(pt->paramHash, h.sheet->params.hashOverall());
      // The slot named by the record holds the metric in this step's values.
      EXPECT_EQ(pt->rMetric.type, typeF);
      // The slot belongs to the calling cell pt, not to m, whose value it repeats.
      EXPECT_EQ(pt->rMetric.cell, h.cell("pt"));
      EXPECT_EQ(HarnessRun::readF(r.vals[size_t(l)][size_t(s)], pt->rMetric), m);
      EXPECT_EQ(HarnessRun::readF(r.vals[size_t(l)][size_t(s)], pc->rMetric), 2 * m);
      // pt and p5 plot the same metric, yet each call site needs its own slot, or one would
      // overwrite the other.
      EXPECT_NE(pt->rMetric.ofs, p5->rMetric.ofs);
    }
  }
}

TEST(PolicyTerrain, OnlyLanesOfSeedZeroWithValuesGetRecords)
{
  SheetHarness h(terrainSheet);
  ASSERT_TRUE(h.ok()) << h.errors();
  ValSuite v = *h.result("pt", AstType::policyTerrain);
  Arena arena;
  CpuState st(h.cs.get(), &arena, 4);
  st.nLanes = 4;
  std::vector<HarnessTrace> traces(4);
  // Lanes 0 and 3 share seed 0 and lanes 1 and 2 do not, so the check cannot pass by looking at
  // the lane number alone.
  uint64_t const seeds[4] = {0, 1, 2, 0};
  for (int l = 0; l < 4; l++) {
    traces[size_t(l)].seed = seeds[l];
    st.setLane(l, &traces[size_t(l)], &h.sheet->params);
    // Each lane starts with a fresh value record. The final loop relies on an unwritten slot
    // reading 0, which tells it apart from the metric's 1.
    st.cur[l] = CellVals::mk(h.cs.get(), arena);
    st.tick[l] = 0;
    st.time[l] = 0;
  }
  Pad *pad = st.mkPad();
  st.execSheet(pad);
  BoxedRef slot;
  for (int l = 0; l < 4; l++) {
    DrawOpHandle d;
    // The cell's result holds one handle per lane, 16 bytes apart, from the offset for batch width
    // 4. Lane 3's handle therefore lies 48 bytes past lane 0's.
    memcpy(static_cast<void *>(&d), pad->data() + v.ofs[size_t(batchIndex(4))] + uint32_t(l) * 16, sizeof d);
    EXPECT_EQ(d.op != nullptr, seeds[l] == 0) << "lane " << l;
    // The slot is a place in the sheet's value layout, so the one taken from a drawn lane also
    // locates the metric in lanes that drew nothing.
    if (d.op) slot = static_cast<DrawOpPolicyTerrain const *>(d.op)->rMetric;
  }
  ASSERT_TRUE(slot.valid());
  for (int l = 0; l < 4; l++) {
    float m;
    memcpy(&m, st.cur[l]->data() + slot.ofs, 4);
    EXPECT_EQ(m, seeds[l] == 0 ? 1.0f : 0.0f) << "lane " << l;
  }
}

TEST(PolicyTerrain, LanesPastTheActiveCountTouchNoRecord)
{
  // A group run that has dropped its finished lanes leaves their last records behind in cur: those
  // records belong to finished traces and keep their values.
  SheetHarness h(terrainSheet);
  ASSERT_TRUE(h.ok()) << h.errors();
  ValSuite v = *h.result("pt", AstType::policyTerrain);
  // An ordinary run finds the slot's offset first, because the marker value must be in place
  // before the sheet executes.
  HarnessRun ok = h.run(1, 1, 1);
  BoxedRef slot = cellRecord<DrawOpPolicyTerrain>(ok, 0, 0, "pt")->rMetric;
  Arena arena;
  CpuState st(h.cs.get(), &arena, 4);
  std::vector<HarnessTrace> traces(4);
  // 7 differs from both the metric's 1 and a fresh record's 0, so any write to an idle lane shows
  // up.
  float const kept = 7.0f;
  for (int l = 0; l < 4; l++) {
    st.setLane(l, &traces[size_t(l)], &h.sheet->params);
    st.cur[l] = CellVals::mk(h.cs.get(), arena);
    memcpy(st.cur[l]->data() + slot.ofs, &kept, 4);
  }
  // All four lanes keep a valid cur pointer, and only the active count drops to two. A kernel that
  // tested the pointer instead of the count would still write lanes 2 and 3.
  st.nLanes = 2;
  Pad *pad = st.mkPad();
  st.execSheet(pad);
  for (int l = 0; l < 4; l++) {
    DrawOpHandle d;
    memcpy(static_cast<void *>(&d), pad->data() + v.ofs[size_t(batchIndex(4))] + uint32_t(l) * 16, sizeof d);
    EXPECT_EQ(d.op != nullptr, l < 2) << "lane " << l;
    float m;
    memcpy(&m, st.cur[l]->data() + slot.ofs, 4);
    EXPECT_EQ(m, l < 2 ? 1.0f : kept) << "lane " << l;
  }
}

TEST(PolicyTerrain, AShortValueRecordIsReportedOncePerCallSite)
{
  SheetHarness h(terrainSheet);
  ASSERT_TRUE(h.ok()) << h.errors();
  Arena arena;
  CpuState st(h.cs.get(), &arena, 4);
  st.nLanes = 4;
  std::vector<HarnessTrace> traces(4);
  for (int l = 0; l < 4; l++) st.setLane(l, &traces[size_t(l)], &h.sheet->params);
  // This run comes before the capture starts, so whatever it prints stays out of the counted log.
  HarnessRun ok = h.run(1, 1, 1);
  BoxedRef slot = cellRecord<DrawOpPolicyTerrain>(ok, 0, 0, "pt")->rMetric;
  // The expected text is built with the slot's own stream output, so it follows the real layout
  // instead of a fixed offset.
  std::ostringstream want;
  want << "Requested " << slot << " ";
  testing::internal::CaptureStderr();
  for (int step = 0; step < 3; step++) {
    for (int l = 0; l < 4; l++) {
      st.cur[l] = CellVals::mk(h.cs.get(), arena);
      // The stated size now ends exactly where the slot begins, so the four-byte store no longer
      // fits. The allocation itself is unchanged, which lets the test still read the bytes there.
      st.cur[l]->bufSize = slot.ofs;
      st.tick[l] = step;
    }
    st.execSheet(st.mkPad());
    for (int l = 0; l < 4; l++) {
      float m;
      memcpy(&m, st.cur[l]->data() + slot.ofs, 4);
      EXPECT_EQ(m, 0.0f) << "nothing stored beyond the record";
    }
  }
  std::string log = testing::internal::GetCapturedStderr();
  size_t n = 0;
  // Three steps of four lanes make twelve refused stores, which must leave a single message in the
  // log.
  for (size_t at = log.find(want.str()); at != std::string::npos; at = log.find(want.str(), at + 1)) n++;
  EXPECT_EQ(n, 1u) << log;
}

TEST(PolicyTerrain, Errors)
{
  // Each error is the text the message must begin with. The call with both a literal 3 as
  // parameter and time as range expects "Bad param", so the parameter is judged before the range.
  // c2@2 fails because c2 has just the indices 0 and 1.
  struct Case {
    std::string formula, error;
  } const cases[] = {
    {"policyTerrain(m, 3, b)", "Bad param"},
    {"policyTerrain(m, a, time, b, 0.1)", "Range must be constant"},
    {"policyTerrain(m, a, 0.5, b, [1, 2])", "Range must be constant"},
    {"policyTerrain(m, 3, time, b, 0.1)", "Bad param"},
    {"policyTerrain(m, a, m)", "Bad param"},
    {"policyTerrain(m, c2@2, b)", "Bad param"},
    {"policyTerrain(m, a, b, 1)", "Usage:"},
    {"policyTerrain([1, 2], a, b)", "Usage:"},
    {"policyTerrain(m, a, b, x=1)", "Usage:"},
  };
  for (Case const &c : cases) {
    // Only a, b, c2 and m are copied, so the formula under test is the sheet's one policyTerrain
    // call.
    SheetDefs defs(terrainSheet.begin(), terrainSheet.begin() + 4);
    defs.push_back({"x", c.formula});
    SheetHarness h(defs);
    std::string e = h.error("x");
    EXPECT_EQ(e.find(c.error), 0u) << c.formula << "\n" << e;
    EXPECT_NE(e.find("Usage:\n  policyTerrain(rMetric ∊ F, xParam ∊ param, yParam ∊ param)\n"), std::string::npos)
      << c.formula;
  }
}

TEST(Predvis, TokensPerCallSiteAndOwnCopies)
{
  SheetHarness h({{"m", "[[time, 1, 2], [3, 4, 5]]"},
                  {"a", "predvis(m)"},
                  {"b", "predvis(m)"},
                  {"pe", "predvis()"},
                  {"v", "predvis([1, 2, 3])"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(4, 2, 3);
  // One set per call site gathers tokens over all steps and lanes. A size of 1 afterwards means
  // the token never changed.
  std::set<void const *> tokens[2];
  for (int s = 0; s < 3; s++) {
    for (int l = 0; l < 2; l++) {
      auto const *a = cellRecord<DrawOpPredvis>(r, l, s, "a");
      auto const *b = cellRecord<DrawOpPredvis>(r, l, s, "b");
      tokens[0].insert(a->token);
      tokens[1].insert(b->token);
      ASSERT_TRUE(a->hasM);
      TypeTag t = h.type("m");
      EXPECT_EQ(a->m.rows, int64_t(t.rows()));
      EXPECT_EQ(a->m.cols, int64_t(t.cols()));
      for (uint32_t k = 0; k < 6; k++) EXPECT_EQ(a->m.data[k], r.elem(l, s, "m", k));
      auto const *p = reinterpret_cast<uint8_t const *>(a->m.data);
      Pad const *pad = r.pads[size_t(s)];
      // The record must own its matrix, since a pointer into the pad would change as soon as the
      // pad is written again.
      EXPECT_FALSE(p >= pad->data() && p < pad->data() + pad->size) << "the view must not designate the pad";
    }
  }
  EXPECT_EQ(tokens[0].size(), 1u);
  EXPECT_EQ(tokens[1].size(), 1u);
  // a and b have identical formulas, so the token must come from the call site and not from the
  // argument.
  EXPECT_NE(*tokens[0].begin(), *tokens[1].begin());
  // The pad is reused by runs that keep no pad per step: an earlier record still shows its own step.
  for (Pad *pad : r.pads) memset(pad->data(), 0x5a, pad->size);
  // Element 0 is time, which is 0 at step 0. A view into the overwritten pad would show a float
  // made of 0x5a bytes instead.
  EXPECT_EQ(cellRecord<DrawOpPredvis>(r, 1, 0, "a")->m.data[0], r.elem(1, 0, "m", 0));
  auto const *e = cellRecord<DrawOpPredvis>(r, 0, 0, "pe");
  EXPECT_FALSE(e->hasM);
  EXPECT_NE(e->token, nullptr);
  // A vector is recorded as a single column, three rows by one.
  auto const *v = cellRecord<DrawOpPredvis>(r, 0, 0, "v");
  EXPECT_EQ(v->m.rows, 3);
  EXPECT_EQ(v->m.cols, 1);
  EXPECT_EQ(v->m.data[2], 3.0f);
  for (char const *f : {"predvis(1)", "predvis([1, 2], [1, 2])", "predvis([1, 2], range=1)"}) {
    SheetHarness bad(SheetDefs{{"x", f}});
    EXPECT_EQ(bad.error("x").find("Usage:\n  predvis(){options...}\n  predvis(m ∊ mat){options...}\n"), 0u) << f;
  }
}

} // namespace
