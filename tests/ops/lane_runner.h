#pragma once
// Runs a compiled sheet over lanes bound to traces of their own (seed, fork, parameters), optionally
// continuing stored steps, the way the simulation hands each step's values on to the next.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/sheet_harness.h"

// Cells of a test sheet in order: name, formula.
using Defs = std::vector<std::pair<std::string, std::string>>;

// What one lane's trace carries.
struct LaneSpec {
  uint64_t seed = 0;
  int32_t fork = -1;
  // Null: the sheet's own parameters.
  ParamSuite *params = nullptr;
};

// Values per lane and step (stored steps first), and the Pad of each step run here.
struct LaneRun {
  std::shared_ptr<Arena> arena = std::make_shared<Arena>();
  std::shared_ptr<CompiledSheet const> cs;
  int width = 1;
  std::vector<std::vector<CellVals *>> vals;
  std::vector<Pad *> pads;

  BoxedRef ref(std::string const &name) const { return cs->getValue(cs->sheet->getCell(name)); }
  // Element i (float) of a cell at a lane and step.
  float f(int lane, int step, std::string const &name, uint32_t i = 0) const
  {
    float x;
    std::memcpy(&x, vals.at(size_t(lane)).at(size_t(step))->data() + ref(name).ofs + 4 * i, 4);
    return x;
  }
  // A bool cell at a lane and step.
  bool b(int lane, int step, std::string const &name) const
  {
    return vals.at(size_t(lane)).at(size_t(step))->data()[ref(name).ofs] != 0;
  }
  // The bytes of a cell at a lane and step.
  std::vector<uint8_t> bytes(int lane, int step, std::string const &name) const
  {
    uint8_t const *p = vals.at(size_t(lane)).at(size_t(step))->data() + ref(name).ofs;
    return std::vector<uint8_t>(p, p + allocSize(ref(name).type));
  }
  // The bytes of any lane of a pad value at step (counted among the steps run here).
  std::vector<uint8_t> padLane(int step, ValSuite const &v, int lane) const
  {
    uint8_t const *p = pads.at(size_t(step))->data() + v.ofs[size_t(batchIndex(width))] + uint32_t(lane) * batchStride(v.type);
    return std::vector<uint8_t>(p, p + allocSize(v.type));
  }
};

// Runs steps `from` .. `to` - 1 at batch `width` with one active lane per spec. With `stored` (the
// values of an earlier run of the same compiled sheet), each lane continues from its step from - 1.
inline LaneRun runLanes(SheetHarness const &h, int width, std::vector<LaneSpec> const &lanes, int to,
                        LaneRun const *stored = nullptr, int from = 0)
{
  LaneRun r;
  r.cs = h.cs;
  r.width = width;
  if (stored) r.arena = stored->arena;
  int active = int(lanes.size());
  CpuState st(h.cs.get(), r.arena.get(), width);
  st.nLanes = active;
  std::vector<HarnessTrace> traces(static_cast<size_t>(width));
  r.vals.assign(size_t(width), {});
  for (int l = 0; l < active; l++) {
    HarnessTrace &t = traces[size_t(l)];
    t.seed = lanes[size_t(l)].seed;
    t.forkIndex = lanes[size_t(l)].fork;
    t.params = lanes[size_t(l)].params ? lanes[size_t(l)].params : &h.sheet->params;
    st.setLane(l, &t, nullptr);
    if (stored && from > 0) {
      t.vals.assign(stored->vals.at(size_t(l)).begin(), stored->vals.at(size_t(l)).begin() + from);
      r.vals[size_t(l)] = t.vals;
      st.prev[l] = t.vals.back();
    }
  }
  for (int s = from; s < to; s++) {
    for (int l = 0; l < active; l++) {
      st.cur[l] = CellVals::mk(h.cs.get(), *r.arena);
      st.tick[l] = s;
      st.time[l] = float(s) * h.cs->dt;
    }
    for (int l = active; l < width; l++) st.time[l] = float(s) * h.cs->dt;
    Pad *pad = st.mkPad();
    if (pad->size) std::memset(pad->data(), padCanary, pad->size);
    st.execSheet(pad);
    r.pads.push_back(pad);
    for (int l = 0; l < active; l++) {
      traces[size_t(l)].vals.push_back(st.cur[l]);
      r.vals[size_t(l)].push_back(st.cur[l]);
      st.prev[l] = st.cur[l];
    }
  }
  return r;
}

// The pad values of every sub-expression of that kind in the cell, in formula order.
inline std::vector<ValSuite> results(SheetHarness const &h, std::string const &cell, AstType kind)
{
  std::vector<ValSuite> ret;
  for (DebugTestPoint const &d : h.cs->debugsByCell.at(h.cell(cell))) {
    if (d.t == kind) ret.push_back(d.val);
  }
  return ret;
}

// Lane `lane` of an F pad value at a step run here.
inline float padF(LaneRun const &r, int step, ValSuite const &v, int lane)
{
  float x;
  std::memcpy(&x, r.padLane(step, v, lane).data(), 4);
  return x;
}

// A call that must fail: parts of its usage text and of its "Called as" line.
struct UsageCase {
  char const *formula, *usage, *called;
};

// Compiles each formula as cell "a" and checks that its error holds both parts.
template <size_t N>
void expectUsageErrors(UsageCase const (&cases)[N])
{
  for (UsageCase const &c : cases) {
    SheetHarness h(Defs{{"a", c.formula}});
    std::string e = h.error("a");
    EXPECT_NE(e.find(c.usage), std::string::npos) << c.formula << ": " << e;
    EXPECT_NE(e.find(c.called), std::string::npos) << c.formula << ": " << e;
  }
}
