#pragma once
// Test harness for compiled sheets: compile a formula or a small sheet, run steps at batch widths 1,
// 4 and 8 with some lanes active, read values, pad lanes and gradients per lane, and compare
// gradients with finite differences. Header only; any test suite that links the sheet can use it.
//
//   SheetHarness h({{"a", "2"}, {"b", "a + 1"}});
//   ASSERT_TRUE(h.ok()) << h.errors();
//   HarnessRun r = h.run(8, 5, 3);            // width 8, 5 active lanes, 3 steps
//   EXPECT_EQ(r.f(4, 2, "b"), 3.0f);          // lane 4, step 2
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "compiler/compiled_sheet.h"
#include "compiler/lane_kernels.h"
#include "compiler/sheet_compile.h"
#include "runtime/arena.h"
#include "runtime/boxed.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "runtime/emit_context.h"
#include "runtime/val_suite.h"
#include "sheet/sheet.h"
#include "values/type_layout.h"

// The byte every Pad is filled with before a step, so that untouched lanes can be told apart.
inline constexpr uint8_t padCanary = 0xA5;

// The per-lane trace the harness binds lanes to (what the run-time state reads of a trace).
struct HarnessTrace {
  // Per-step values, step 0 first.
  std::vector<CellVals *> vals;
  // The lane's parameters.
  ParamSuite *params = nullptr;
  // The fork the lane follows; -1 for none.
  int32_t forkIndex = -1;
  // The lane's seed.
  uint64_t seed = 0;
  // Lane and batch width, written by CpuState::setLane.
  int32_t laneIndex = -1;
  int32_t batchWidth = 0;
};

// The result of running a compiled sheet: values per lane and step, the Pad of each step, gradients.
struct HarnessRun {
  // The compiled sheet that ran.
  std::shared_ptr<CompiledSheet const> cs;
  // Owner of every value and Pad of the run.
  std::shared_ptr<Arena> arena;
  // Batch width and number of active lanes.
  int width = 1;
  int active = 1;
  // vals[lane][step]; lanes at or above `active` have none.
  std::vector<std::vector<CellVals *>> vals;
  // grads[lane][step] when run with gradients.
  std::vector<std::vector<CellVals *>> grads;
  // The value Pad of each step.
  std::vector<Pad *> pads;
  // The gradient Pad of each step, when run with gradients.
  std::vector<Pad *> gradPads;
  // Lanes' flagged cells at the end of the run.
  std::vector<std::vector<uint32_t>> flagged;
  // True when every gradient run was accepted.
  bool gradsAccepted = true;

  // The root reference of a named cell.
  BoxedRef ref(std::string const &name) const { return cs->getValue(cs->sheet->getCell(name)); }
  // A float cell's value at a lane and step.
  float f(int lane, int step, std::string const &name) const { return readF(vals.at(lane).at(step), ref(name)); }
  // The gradient reaching a float cell (or element i of a real vector or matrix cell) at a lane and step.
  float g(int lane, int step, std::string const &name, uint32_t i = 0) const
  {
    BoxedRef r = ref(name);
    return readF(grads.at(lane).at(step), BoxedRef(typeF, r.cell, r.ofs + 4 * i));
  }
  // Element i of a real vector or matrix cell.
  float elem(int lane, int step, std::string const &name, uint32_t i) const
  {
    BoxedRef r = ref(name);
    return readF(vals.at(lane).at(step), BoxedRef(typeF, r.cell, r.ofs + 4 * i));
  }
  // The bytes of a cell's value at a lane and step.
  std::vector<uint8_t> bytes(int lane, int step, std::string const &name) const
  {
    BoxedRef r = ref(name);
    CellVals const *cv = vals.at(lane).at(step);
    uint8_t const *p = cv->data() + r.ofs;
    return std::vector<uint8_t>(p, p + allocSize(r.type));
  }
  // The bytes of lane `lane` (any lane of the batch) of a pad value at a step.
  std::vector<uint8_t> padLane(int step, ValSuite const &v, int lane) const
  {
    uint8_t const *p = pads.at(step)->data() + v.ofs[size_t(batchIndex(width))] + uint32_t(lane) * batchStride(v.type);
    return std::vector<uint8_t>(p, p + allocSize(v.type));
  }
  // True when the padding bytes after a pad value's lane (up to the lane stride) are still canary:
  // no kernel may write them.
  bool padTailIntact(int step, ValSuite const &v, int lane) const
  {
    uint8_t const *p = pads.at(step)->data() + v.ofs[size_t(batchIndex(width))] + uint32_t(lane) * batchStride(v.type);
    for (uint32_t k = allocSize(v.type); k < batchStride(v.type); k++) {
      if (p[k] != padCanary) return false;
    }
    return true;
  }
  // The float of lane `lane` of a pad value at a step.
  float padF(int step, ValSuite const &v, int lane) const
  {
    auto b = padLane(step, v, lane);
    float x;
    memcpy(&x, b.data(), 4);
    return x;
  }

  // A float at a reference in some values.
  static float readF(CellVals const *cv, BoxedRef r)
  {
    float x;
    memcpy(&x, cv->data() + r.ofs, 4);
    return x;
  }
};

// The bytes of a lane that no kernel wrote.
inline bool allCanary(std::vector<uint8_t> const &b)
{
  for (uint8_t x : b) {
    if (x != padCanary) return false;
  }
  return true;
}
// All bytes zero.
inline bool allZero(std::vector<uint8_t> const &b)
{
  for (uint8_t x : b) {
    if (x) return false;
  }
  return true;
}

// Cell names and formulas, in the order the cells are made.
using SheetDefs = std::vector<std::pair<std::string, std::string>>;

// Checks the lanes of a pad value at a step against a lane policy: padding bytes after each lane's
// value stay canary; active lanes are written (not all canary); other lanes of the batch are zero
// values (activeZero; a Beh has status fail), untouched canary (activeOnly) or written (every).
// Returns one line per violation, empty when the kernel kept its rule.
inline std::string laneRuleViolations(HarnessRun const &r, int step, ValSuite const &v, LanePolicy policy)
{
  std::string bad;
  for (int lane = 0; lane < r.width; lane++) {
    std::string where = "lane " + std::to_string(lane) + ": ";
    if (!r.padTailIntact(step, v, lane)) bad += where + "padding written\n";
    std::vector<uint8_t> b = r.padLane(step, v, lane);
    bool active = lane < r.active;
    if (active || policy == LanePolicy::every) {
      if (!b.empty() && allCanary(b)) bad += where + "not written\n";
      continue;
    }
    if (policy == LanePolicy::activeOnly) {
      if (!allCanary(b)) bad += where + "inactive lane written\n";
      continue;
    }
    bool isZero = true;
    for (size_t k = 0; k < b.size(); k++) {
      uint8_t want = v.type.isBeh() && k == 0 ? 1 : 0;
      if (b[k] != want) isZero = false;
    }
    if (!isZero) bad += where + "inactive lane not the zero value\n";
  }
  return bad;
}

// The lane widths that runs are checked at, each with a number of steps.
inline constexpr std::pair<int, int> kWidths[] = {{1, 1}, {4, 3}, {8, 5}};

// A sheet with named cells, compiled at construction (debug values on, so that sub-expression
// results can be found by kind with `result`).
struct SheetHarness {
  // The document.
  std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
  // Its compiled form.
  std::shared_ptr<CompiledSheet const> cs;
  // CpuState::keepsPad of the runs: false runs as an export does, its pads then holding only what the
  // forward list itself reads.
  bool keepsPad = true;

  // Cells made in order with their formulas, then compiled.
  explicit SheetHarness(std::vector<std::pair<std::string, std::string>> const &defs, bool debugVals = true)
  {
    sheet->emitDebugs = debugVals;
    for (auto const &[name, formula] : defs) {
      unsigned c = sheet->mkCell(name);
      if (c == BoxedRef::none) throw std::runtime_error("SheetHarness: unusable cell name " + name);
      sheet->setFormula(c, formula);
    }
    cs = sheet->compile(EmitMode::headless);
  }
  // One cell "x" holding the formula.
  static SheetHarness formula(std::string const &text) { return SheetHarness({{"x", text}}); }

  // True when the whole sheet compiled without error.
  bool ok() const { return cs && cs->ok; }
  // Every error of the sheet, one per line.
  std::string errors() const
  {
    std::string ret;
    for (auto const &e : sheet->errors()) ret += e + "\n";
    return ret;
  }
  // The cell's index.
  unsigned cell(std::string const &name) const { return sheet->getCell(name); }
  // The cell's compile error, empty when none.
  std::string error(std::string const &name) const
  {
    unsigned c = cell(name);
    return c < cs->errorByCell.size() ? cs->errorByCell[c] : std::string("no such cell");
  }
  // The cell's type.
  TypeTag type(std::string const &name) const { return cs->cellType.at(cell(name)); }
  // The cell's constant value when the compiler folded it.
  std::optional<float> constantF(std::string const &name) const { return cs->getConstantF(cs->constByCell.at(cell(name))); }
  // The recorded result of the first sub-expression of that kind in the cell (needs debug values).
  std::optional<ValSuite> result(std::string const &name, AstType kind) const
  {
    for (DebugTestPoint const &d : cs->debugsByCell.at(cell(name))) {
      if (d.t == kind) return d.val;
    }
    return std::nullopt;
  }

  // Runs `steps` steps at batch `width` (1, 4, 8) with `active` lanes; with a seed cell, each step
  // also runs the gradient lists after seeding 1 into the gradient of element seedElem of seedCell.
  HarnessRun run(int width, int active, int steps, std::string const &seedCell = "", uint32_t seedElem = 0) const
  {
    return runAfter(nullptr, 0, width, active, steps, seedCell, seedElem);
  }
  // The same, continuing the first `keep` steps of an earlier run of this sheet (as a cached trace
  // prefix is continued): lane l starts from lane l of `prefix`; steps counts the prefix too.
  HarnessRun runAfter(HarnessRun const *prefix, int keep, int width, int active, int steps,
                      std::string const &seedCell = "", uint32_t seedElem = 0) const
  {
    HarnessRun r;
    r.cs = cs;
    r.arena = prefix ? prefix->arena : std::make_shared<Arena>();
    r.width = width;
    r.active = active;
    CpuState st(cs.get(), r.arena.get(), width);
    st.nLanes = active;
    st.keepsPad = keepsPad;
    std::vector<HarnessTrace> traces(static_cast<size_t>(width));
    r.vals.assign(size_t(width), {});
    r.grads.assign(size_t(width), {});
    for (int l = 0; l < active; l++) st.setLane(l, &traces[size_t(l)], &sheet->params);
    BoxedRef seed = seedCell.empty() ? BoxedRef() : cs->getValue(cell(seedCell));
    for (int s = 0; prefix && s < keep; s++) {
      r.pads.push_back(prefix->pads.at(size_t(s)));
      for (int l = 0; l < active; l++) {
        CellVals *v = prefix->vals.at(size_t(l)).at(size_t(s));
        traces[size_t(l)].vals.push_back(v);
        r.vals[size_t(l)].push_back(v);
        st.prev[l] = v;
      }
    }
    for (int s = prefix ? keep : 0; s < steps; s++) {
      for (int l = 0; l < active; l++) {
        st.cur[l] = CellVals::mk(cs.get(), *r.arena);
        st.tick[l] = s;
        st.time[l] = float(s) * cs->dt;
      }
      Pad *pad = st.mkPad();
      if (pad->size) memset(pad->data(), padCanary, pad->size);
      st.execSheet(pad);
      r.pads.push_back(pad);
      if (seed.valid()) {
        for (int l = 0; l < active; l++) {
          st.gradVals[l] = CellVals::mk(cs.get(), *r.arena);
          float one = 1.0f;
          memcpy(st.gradVals[l]->data() + seed.ofs + 4 * seedElem, &one, 4);
          r.grads[size_t(l)].push_back(st.gradVals[l]);
        }
        Pad *gpad = st.mkPad();
        if (gpad->size) memset(gpad->data(), padCanary, gpad->size);
        if (!st.execSheetGrads(pad, gpad)) r.gradsAccepted = false;
        r.gradPads.push_back(gpad);
      }
      for (int l = 0; l < active; l++) {
        traces[size_t(l)].vals.push_back(st.cur[l]);
        r.vals[size_t(l)].push_back(st.cur[l]);
        st.prev[l] = st.cur[l];
      }
    }
    for (int l = 0; l < width; l++) r.flagged.push_back(st.flaggedCells[l]);
    return r;
  }
};

// One gradient compared with central finite differences.
struct GradCheck {
  // From the gradient lists.
  float analytic = 0.0f;
  // From central differences.
  float numeric = 0.0f;
};

// Compares d out[outElem] / d in[k] for every element k of the input cell with central finite
// differences. `inFormula` gives the input cell's formula for its element values (made the first
// cell); the rest of the sheet is `defs`. The analytic gradient is taken on the last active lane of
// a batch of `width`.
inline std::vector<GradCheck> checkGradients(SheetDefs const &defs, std::string const &in,
                                             std::function<std::string(std::vector<float> const &)> const &inFormula,
                                             std::vector<float> const &x0, std::string const &out,
                                             uint32_t outElem = 0, float h = 1e-2f, int width = 1, int active = 1)
{
  auto with = [&](std::vector<float> const &x) {
    SheetDefs d = defs;
    d.insert(d.begin(), {in, inFormula(x)});
    return SheetHarness(d);
  };
  SheetHarness at = with(x0);
  HarnessRun g = at.run(width, active, 1, out, outElem);
  std::vector<GradCheck> ret;
  for (size_t k = 0; k < x0.size(); k++) {
    GradCheck c;
    c.analytic = g.g(active - 1, 0, in, uint32_t(k));
    std::vector<float> hi = x0, lo = x0;
    hi[k] += h;
    lo[k] -= h;
    float fhi = with(hi).run(1, 1, 1).elem(0, 0, out, outElem);
    float flo = with(lo).run(1, 1, 1).elem(0, 0, out, outElem);
    c.numeric = (fhi - flo) / (2.0f * h);
    ret.push_back(c);
  }
  return ret;
}

// The same for a float input cell.
inline GradCheck checkGradient(SheetDefs const &defs, std::string const &in,
                               std::function<std::string(float)> const &inFormula, float x0, std::string const &out,
                               float h = 1e-2f, int width = 1, int active = 1)
{
  auto vf = [&](std::vector<float> const &x) { return inFormula(x[0]); };
  return checkGradients(defs, in, vf, {x0}, out, 0, h, width, active)[0];
}

// Writes a float as a formula literal that parses back to the same float.
inline std::string floatLiteral(float x)
{
  char buf[64];
  snprintf(buf, sizeof(buf), "%.9g", double(x));
  std::string s = buf;
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  if (x < 0) s = "(" + s + ")";
  return s;
}

// The error of a cell, without its final newline.
inline std::string errorOf(SheetHarness const &h, std::string const &cell)
{
  std::string e = h.error(cell);
  if (!e.empty() && e.back() == '\n') e.pop_back();
  return e;
}
