// State lives only in the step records: a run continued from stored steps equals one that never
// stopped, whatever the batch widths; runs on several threads at once agree with runs alone; records
// too small for a call site's slots give 0, store nothing and are reported once per call site.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lane_runner.h"

namespace {

// Every stateful operation, fed with values that change from step to step and lane to lane.
Defs const statefulSheet = {
  {"x", "random()"},
  {"n", "randomNormal()"},
  {"lp1", "lpfilter1(0.05, x)"},
  {"cs", "clampslew(x, -2, 3)"},
  {"lp2", "lpfilter2(0.05, 0.7, x)"},
  {"v", "vel(x)"},
  {"la", "lookahead(0.02, x)"},
  {"h", "hysteresis(n)"},
  {"rh", "roundhyst(lookahead(1, n), 0.1)"},
  {"sr", "srlatch(subtick(5, 2), subtick(7))"},
  {"l", "latch(x, subtick(4))"},
  {"i", "integrate(n, subtick(6))"},
  {"ic", "integrate(n, 0, -0.01, 0.02)"},
  {"d", "duration(x)"},
};

std::vector<LaneSpec> seededLanes(int n)
{
  std::vector<LaneSpec> lanes;
  for (int l = 0; l < n; l++) lanes.push_back({uint64_t(1000 + 17 * l), -1, nullptr});
  return lanes;
}

// Compares every cell of every lane at steps [from, to) of two runs.
void expectSameValues(LaneRun const &a, LaneRun const &b, int lanes, int from, int to, std::string const &what)
{
  for (auto const &[name, formula] : statefulSheet) {
    for (int l = 0; l < lanes; l++)
      for (int s = from; s < to; s++) ASSERT_EQ(a.bytes(l, s, name), b.bytes(l, s, name)) << what << ": " << name << " lane " << l << " step " << s;
  }
}

TEST(StateRuns, ContinuedRunEqualsUnbrokenRun)
{
  SheetHarness h(statefulSheet);
  ASSERT_TRUE(h.ok()) << h.errors();
  constexpr int kSteps = 14, kCut = 6;
  for (int active : {1, 3, 8}) {
    std::vector<LaneSpec> lanes = seededLanes(active);
    LaneRun whole = runLanes(h, 8, lanes, kSteps);
    // The values really change over the run, so that equality below means something.
    EXPECT_NE(whole.f(0, 3, "lp2"), whole.f(0, 4, "lp2"));
    EXPECT_NE(whole.f(0, 3, "i"), whole.f(0, 4, "i"));
    for (int w1 : {1, 4, 8}) {
      if (active > w1 && w1 != 8) continue;
      LaneRun head = runLanes(h, w1, lanes, kCut);
      for (int w2 : {1, 4, 8}) {
        if (active > w2) continue;
        LaneRun tail = runLanes(h, w2, lanes, kSteps, &head, kCut);
        expectSameValues(whole, tail, active, 0, kSteps,
                         "widths " + std::to_string(w1) + "/" + std::to_string(w2) + " active " + std::to_string(active));
      }
    }
  }
}

TEST(StateRuns, RunsOnSeveralThreadsAgreeWithRunsAlone)
{
  SheetHarness h(statefulSheet);
  ASSERT_TRUE(h.ok()) << h.errors();
  constexpr int kThreads = 6, kSteps = 40;
  std::vector<LaneRun> alone, together(kThreads);
  for (int t = 0; t < kThreads; t++) alone.push_back(runLanes(h, 8, seededLanes(1 + t), kSteps));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) threads.emplace_back([&, t] { together[size_t(t)] = runLanes(h, 8, seededLanes(1 + t), kSteps); });
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; t++) expectSameValues(alone[size_t(t)], together[size_t(t)], 1 + t, 0, kSteps, "thread " + std::to_string(t));
}

TEST(StateRuns, NoActiveLaneGivesZeroEverywhere)
{
  Defs defs = statefulSheet;
  defs.push_back({"s", "seed"});
  defs.push_back({"k", "subtick(1)"});
  defs.push_back({"t0", "initial"});
  defs.push_back({"f", "fork"});
  defs.push_back({"bp", "bump(0, 1)"});
  SheetHarness h(defs);
  ASSERT_TRUE(h.ok()) << h.errors();
  for (int width : {1, 4, 8}) {
    LaneRun r = runLanes(h, width, {}, 2);
    int checked = 0;
    for (auto const &[name, formula] : defs) {
      AstType kind = h.sheet->cellAst[h.cell(name)]->ch[0]->t;
      auto v = h.result(name, kind);
      ASSERT_TRUE(v) << name;
      for (int l = 0; l < width; l++) {
        for (int s = 0; s < 2; s++) EXPECT_TRUE(allZero(r.padLane(s, *v, l))) << name << " width " << width << " lane " << l;
      }
      checked++;
    }
    EXPECT_EQ(checked, int(defs.size()));
  }
}

TEST(StateRuns, RecordsTooSmallGiveZeroAndStoreNothing)
{
  SheetHarness h({{"x", "seed"},
                  {"lp1", "lpfilter1(0.05, x)"},
                  {"cs", "clampslew(x, -2, 3)"},
                  {"lp2", "lpfilter2(0.05, 0.7, x)"},
                  {"v", "vel(x)"},
                  {"la", "lookahead(0.02, x)"},
                  {"h", "hysteresis(x)"},
                  {"rh", "roundhyst(x)"},
                  {"sr", "srlatch(x)"},
                  {"l", "latch(x, 1)"},
                  {"i", "integrate(x)"},
                  {"d", "duration(x)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  int const kSites = 11;
  // Bytes of the layout that belong to no cell: the state slots (and alignment gaps).
  std::vector<bool> cellByte(h.cs->valueDataSize, false);
  for (auto const &[cell, ref] : h.cs->contexts[0]->refByCell) {
    for (uint32_t b = 0; b < allocSize(ref.type); b++) cellByte.at(ref.ofs + b) = true;
  }
  CompiledSheet older;  // an older layout: a record with no room for any slot
  Arena arena;
  CpuState st(h.cs.get(), &arena, 4);
  st.nLanes = 2;
  HarnessTrace t0, t1;
  t0.seed = 5;
  t1.seed = 6;
  st.setLane(0, &t0, &h.sheet->params);
  st.setLane(1, &t1, &h.sheet->params);
  testing::internal::CaptureStderr();
  for (int step = 1; step <= 3; step++) {
    for (int l = 0; l < 2; l++) {
      st.prev[l] = CellVals::mk(&older, arena);
      st.cur[l] = CellVals::mk(h.cs.get(), arena);
      st.tick[l] = step;
    }
    Pad *pad = st.mkPad();
    std::memset(pad->data(), padCanary, pad->size);
    st.execSheet(pad);
    for (int l = 0; l < 2; l++) {
      EXPECT_EQ(HarnessRun::readF(st.cur[l], h.cs->getValue(h.cell("x"))), float(5 + l));
      for (auto const &[name, formula] : Defs{{"lp1", ""}, {"cs", ""}, {"lp2", ""}, {"v", ""}, {"la", ""}, {"h", ""},
                                               {"rh", ""}, {"i", ""}, {"d", ""}, {"l", ""}})
        EXPECT_EQ(HarnessRun::readF(st.cur[l], h.cs->getValue(h.cell(name))), 0.0f) << name;
      EXPECT_EQ(st.cur[l]->data()[h.cs->getValue(h.cell("sr")).ofs], 0);
      for (uint32_t b = 0; b < h.cs->valueDataSize; b++) {
        if (!cellByte[b]) {
          ASSERT_EQ(st.cur[l]->data()[b], 0) << "slot byte " << b << " written";
        }
      }
    }
  }
  std::string log = testing::internal::GetCapturedStderr();
  int lines = 0;
  for (size_t p = log.find("CellVals reference overflow. Requested "); p != std::string::npos;
       p = log.find("CellVals reference overflow. Requested ", p + 1))
    lines++;
  EXPECT_EQ(lines, kSites) << log;
}

}  // namespace
