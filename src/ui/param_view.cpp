// Parameter cells and knobs: the commands on parameters, the wheel edit, the knobs, the terrain
// maps of the shown parameters and the widgets drawn above each cell.
#include "ui/param_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <imgui.h>

#include "api/api.h"
#include "base/num_display.h"
#include "base/repr.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "doc/param_suite.h"
#include "link/sim_robot_client.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "search/policy_terrain.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/actions.h"
#include "ui/cell_editor.h"
#include "ui/dial_view.h"
#include "ui/draw_trace.h"
#include "ui/search_view.h"
#include "ui/sheet_ui.h"
#include "ui/terrain_view.h"
#include "ui/view_helpers.h"

namespace {

// Turns commands, wheel movement and knob turns into new parameter values and ranges, and draws
// the dials, matrix maps and terrain strips that show them. The free functions compute a result
// without touching the sheet; the SheetUi commands check the parameter, call them and store what
// comes back. Wheel, knob, quantize and init edits all end in cmdSetParam, which writes the value
// undoably and passes the change on. updatePolicyTerrain fills terrainMaps and rewardSpread, which
// drawCellParams only reads, so it has to run first for the strips to match the cursor.
Color col(ColorPair const &c)
{
  auto const &a = c.cur();
  return Color(a[0], a[1], a[2], a[3]);
}

ColorPair const linkFromCol{{0.4f, 0.4f, 0.6666667f, 0.93333334f}, {0.261905f, 0.261905f, 0.471429f, 0.93333334f}};
ColorPair const linkToCol{{0.4f, 0.466667f, 0.6666667f, 0.93333334f}, {0.261905f, 0.314286f, 0.471429f, 0.93333334f}};
ColorPair const ringCol{{1, 1, 1, 0.3764706f}, {0.8125f, 0.8125f, 0.8125f, 0.3764706f}};
ColorPair const matFrameCol{{0.8f, 0.8f, 0.8f, 1}, {0.3f, 0.3f, 0.3f, 1}};

float finiteRange(float r) { return std::isfinite(r) && r > 0 ? r : 1.0f; }

// x to q times the nearest integer of x / q, halves away from zero.
float quantize(float x, float q) { return q * std::round(x / q); }

// The uniform block handed to matparamShader beside the matrix data: the value limits first, then
// the matrix size. The zero words fill each group up to four words, so the order and size of the
// fields must not change without the shader.
struct MatparamWords {
  float lo, hi, absMax;
  uint32_t zero0;
  uint32_t rows, cols;
  uint32_t zero1, zero2;
};
// Eight four-byte fields without padding; a field added or widened stops the build here.
static_assert(sizeof(MatparamWords) == 32);

} // namespace

// The factor stays a little under 2 so that the product falls short of the next round number and
// the rounding lands on it: 1 gives 1.9 and then 2, 2 gives 3.8 and then 5, 5 gives 9.5 and then
// 10.
float paramRangeUp(float range)
{
  if (!(std::isfinite(range) && range > 0)) return 1.0f;
  float grown = range * 1.9f;
  float r = float(quantizeIntervalUp(double(grown)));
  // A very large range can overflow to infinity in the product, so a result that is not finite
  // becomes the upper limit instead of reaching the clamp.
  return std::clamp(std::isfinite(r) ? r : maxParamRange, minParamRange, maxParamRange);
}

// The mirror of paramRangeUp: 10 gives 5.26 and then 5, 5 gives 2.63 and then 2, 2 gives 1.05 and
// then 1. Division cannot overflow, so the clamp alone bounds the result.
float paramRangeDown(float range)
{
  if (!(std::isfinite(range) && range > 0)) return 1.0f;
  float shrunk = range / 1.9f;
  float r = float(quantizeIntervalDn(double(shrunk)));
  return std::clamp(r, minParamRange, maxParamRange);
}

Eigen::MatrixXf quantizeParamValue(Eigen::MatrixXf const &value, float range, float steps)
{
  float step = range / steps;
  // Zero steps give an infinite or NaN step, and dividing by it would spoil every element. With
  // range 1 and 10 steps the step is 0.1 and 0.27 becomes 0.3.
  if (!(std::isfinite(step) && step > 0)) return value;
  return value.unaryExpr([step](float x) { return quantize(x, step); });
}

// Picks the edit by interpolation, type and distribution, working on a copy. A combination without
// an edit returns the value as it came, which cmdWheelParam recognises as no change. H is
// subtracted and V added, each unit moving an additive value by 2% of the range.
Eigen::MatrixXf paramWheelValue(Eigen::MatrixXf const &value, TypeTag type, ParamInterp interp, DistType dist, float range, float H,
  float V)
{
  float const r = range;
  // The limits keep the factor positive, so a fast wheel turn can at most halve a value or grow it
  // by half, and never flips its sign: H = 4 gives 0.8, H = 30 gives 0.5.
  float const factor = std::clamp(1 - 0.05f * H, 0.5f, 1.5f);
  // Edited values snap to a hundredth of the range, which keeps their literals short; the floor
  // keeps the divisor in quantize away from zero for tiny ranges.
  float const q = std::max(r / 100, 1e-5f);
  auto quantAll = [q](Eigen::MatrixXf &m) {
    for (Eigen::Index i = 0; i < m.size(); i++) m.data()[i] = quantize(m.data()[i], q);
  };
  Eigen::MatrixXf x = value;
  if (x.size() == 0) return x;
  if (interp == direct && type.isF()) {
    float &v = x.data()[0];
    if (dist == linear) v += -0.02f * H * r;
    else if (dist == exponential) v *= factor;
    else if (dist == nonnegative) v = std::max(v - 0.02f * H * r, 0.0f);
    else return value;
    // Runs after the edit, so a movement under half of q is rounded away: with range 1, H = 0.2
    // moves 0.5 by 0.004 and the result is 0.5 again.
    quantAll(x);
  }
  else if (interp == direct && type.isCF() && dist == linear) {
    if (x.size() < 2) return value;
    x.data()[0] += -0.02f * H * r;
    x.data()[1] += 0.02f * V * r;
    quantAll(x);
  }
  else if (interp == direct && type.kind() == TK_mat && dist == linear) {
    // A column vector moves only its first element. Any other matrix moves along its diagonal, as
    // if a multiple of the identity were added, and the shorter side bounds the loop. Neither is
    // quantized.
    if (x.cols() == 1) x(0, 0) += -0.02f * H * r;
    else
      for (Eigen::Index i = 0; i < std::min(x.rows(), x.cols()); i++) x(i, i) += -0.02f * H * r;
  }
  else if (interp == direct && type.kind() == TK_mat && dist == xavier) {
    // Scaling keeps the proportions between the elements, where an added offset would shift the
    // mean of the whole matrix.
    x *= factor;
  }
  else if (interp == bumpPair && type == typeVec2 && x.size() >= 2) {
    x.data()[0] += -0.02f * H * r;
    // The second element is held at zero or above, so turning down past zero stops there.
    x.data()[1] = std::max(x.data()[1] + 0.02f * V * r, 0.0f);
    quantAll(x);
  }
  else return value;
  // Snaps a remainder to exact zero once its norm is below a thousandth of the range. This matters
  // for the matrix edits, which skip the quantizing and could otherwise leave rounding dust such
  // as 1e-8.
  if (x.norm() < 0.001f * r) x.setZero();
  return x;
}

// With range 1 and value 0.01, one detent down would give -0.01; the product is negative, so the
// result stops at 0. From 0 the product is 0, not negative, and the next detent moves on to -0.02.
// Zero is thus easy to hit but does not hold the knob.
float paramKnobValue(float value, float range, int32_t detents)
{
  float next = value + (float(detents) * 0.02f) * range;
  return value * next < 0 ? 0.0f : next;
}

// rows + cols must not be zero, since it is a divisor; cmdInitParam turns empty matrices away
// before calling. For a 2 x 4 matrix with range 1 the scale k is sqrt(6 / 6) = 1.
Eigen::MatrixXf initParamValue(int64_t rows, int64_t cols, float range, std::function<int()> const &rnd)
{
  Eigen::MatrixXf m(rows, cols);
  float const k = std::sqrt(6 * range / float(rows + cols));
  for (Eigen::Index i = 0; i < m.size(); i++) {
    // The fixed top bits give the sign and exponent of a float from 2 up to 4, and the random bits
    // fill its mantissa. Low bits of 0 give 2 and so -k, 0x400000 gives 3 and so 0; +k itself is
    // never reached.
    uint32_t bits = 0x40000000u | (uint32_t(rnd()) & 0x7FFFFFu);
    float f;
    std::memcpy(&f, &bits, 4);
    m.data()[i] = k * (f - 3.0f);
  }
  return m;
}

// Returns one position per anchor in the same order, which drawCellParams relies on when it
// indexes the row by parameter. With pos.x 0, r 0.3 and anchors 0.1, 0.5 and 4 the dials stand at
// 0.3, 1.02 and 4.
std::vector<vec3> paramDialRow(vec3 const &pos, float r, std::vector<float> const &anchorX)
{
  std::vector<vec3> out;
  float x = pos.x() + r, y = pos.y() + r;
  for (float ax : anchorX) {
    float xi = std::max(x, ax);
    out.emplace_back(xi, y, pos.z());
    x = xi + 0.72f;
  }
  // x already includes the gap after the last dial. With anchors 0.1, 0.5 and 4.5 it ends at 5.22,
  // so the row is repacked to 0.3, 1.02 and 1.74. Packing does not wrap: a long enough row still
  // runs past 5.
  if (!out.empty() && x - pos.x() >= 5)
    for (size_t i = 0; i < out.size(); i++) out[i] = vec3(pos.x() + r + 0.72f * float(i), y, pos.z());
  return out;
}

// The search for an existing binding covers all knobs before a free one is taken. In a single
// pass, a free knob ahead of the bound one would be bound to the same parameter a second time.
void toggleParamAttachment(std::vector<PickItem> &knobs, uint32_t param)
{
  PickItem const bound{PICK_DIAL, param};
  for (auto &k : knobs)
    if (k == bound) {
      k = PickItem::none();
      return;
    }
  for (auto &k : knobs)
    if (k.kind == PICK_NONE) {
      k = bound;
      return;
    }
}

// Four strips of width t lie outside the rectangle: below, above, left and right. Each reaches
// over the corners, so no notch is left there and the inside stays uncovered. The corners must be
// given in the stated order, or the strips cross the picture.
void addFrame(G8DrawList &list, vec3 const &a, vec3 const &b, vec3 const &c, vec3 const &d, Color const &cl,
  G8ShaderGeneric const *shader, float t, float layer)
{
  auto off = [](vec3 const &p, float dx, float dy) { return vec3(p.x() + dx, p.y() + dy, p.z()); };
  list.addQuad(off(a, -t, -t), cl, off(b, t, -t), cl, off(a, -t, 0), cl, off(b, t, 0), cl, layer, shader);
  list.addQuad(off(c, -t, 0), cl, off(d, t, 0), cl, off(c, -t, t), cl, off(d, t, t), cl, layer, shader);
  list.addQuad(off(a, 0, -t), cl, off(c, 0, t), cl, off(a, -t, -t), cl, off(c, -t, t), cl, layer, shader);
  list.addQuad(off(b, t, -t), cl, off(d, t, t), cl, off(b, 0, -t), cl, off(d, 0, t), cl, layer, shader);
}

// ---- commands

void SheetUi::cmdSetParam(uint32_t p, Eigen::MatrixXf const &value)
{
  // Callers may pass an index kept from an earlier sheet; one that is out of range or deleted is
  // ignored without a message.
  if (!sheet || p >= sheet->nParams || !sheet->liveParams.has(p)) return;
  if (!value.allFinite()) {
    Wred() << "Not setting " << sheet->getParamDesc(p) << " to a value that is not finite";
    return;
  }
  // The value is stored first, because the propagation and the message to the live client both
  // concern the parameter as it now stands.
  sheet->setParamValueUndoable(p, value);
  sheet->propagateParamUpdate(p);
  if (liveClient && liveClient->running()) liveClient->txUpdateCellParams(sheet->paramCell.at(p));
  uiPollLive = true;
}

// Leaves the liveness and finiteness checks to cmdSetParam; only the index is checked here, since
// the value and range are read before that call.
void SheetUi::cmdQuantizeParam(uint32_t p, float steps)
{
  if (!sheet || p >= sheet->nParams) return;
  cmdSetParam(p, quantizeParamValue(sheet->params.valueByParam(p), sheet->paramRange.at(p), steps));
}

void SheetUi::cmdInitParam(uint32_t p)
{
  if (!sheet || p >= sheet->nParams) return;
  TypeTag t = sheet->paramType.at(p);
  // Other types have no row and column count to scale by, and an empty matrix has nothing to fill.
  if (t.kind() != TK_mat || t.rows() == 0 || t.cols() == 0) return;
  cmdSetParam(p, initParamValue(t.rows(), t.cols(), sheet->paramRange.at(p), [] { return std::rand(); }));
}

void SheetUi::cmdIncreaseParamRange(uint32_t p)
{
  if (!sheet || p >= sheet->nParams || !sheet->liveParams.has(p)) return;
  sheet->setParamRangeUndoable(p, paramRangeUp(sheet->paramRange.at(p)));
  uiPollLive = true;
}

void SheetUi::cmdDecreaseParamRange(uint32_t p)
{
  if (!sheet || p >= sheet->nParams || !sheet->liveParams.has(p)) return;
  sheet->setParamRangeUndoable(p, paramRangeDown(sheet->paramRange.at(p)));
  uiPollLive = true;
}

void SheetUi::cmdWheelParam(uint32_t p, float H, float V)
{
  if (!sheet || p >= sheet->nParams || !sheet->liveParams.has(p)) return;
  Eigen::MatrixXf const &cur = sheet->params.valueByParam(p);
  Eigen::MatrixXf next =
    paramWheelValue(cur, sheet->paramType.at(p), sheet->paramInterp.at(p), sheet->paramDist.at(p), sheet->paramRange.at(p), H, V);
  // Stops before cmdSetParam so that a wheel event without effect adds no undo step. The sizes are
  // compared first because Eigen's == expects equal dimensions.
  if (next.rows() == cur.rows() && next.cols() == cur.cols() && next == cur) return;
  cmdSetParam(p, next);
}

// Pairs turn counts with bindings by index, and the shorter list ends the loop. A knob bound to a
// cell edits replay records, one bound to an F parameter sets its value, and other bindings are
// ignored.
void SheetUi::applyKnobTurns()
{
  if (!sheet) return;
  for (size_t k = 0; k < knobDeltas.size() && k < knobBindings.size(); k++) {
    int32_t d = knobDeltas[k];
    PickItem const &b = knobBindings[k];
    if (d == 0) continue;
    if (b.kind == PICK_CELL) {
      // The turn edits a copy of the records on show (on the pure sheet, of its own values), which
      // the re-run set then simulates as an edited replay.
      auto const &cs = sheet->compiled;
      if (cs && rerunSet && activeTrace && activeTrace->replayBuffer) {
        auto copy = std::make_shared<ReplayBuffer>(*activeTrace->replayBuffer);
        for (auto &api : cs->apis)
          if (api) api->doInteractive(*copy, knobDeltas, view.visCursIndex, ImGui::GetIO().KeyShift);
        rerunSet->addEditedCopy(std::move(copy));
      }
    }
    else if (b.kind == PICK_DIAL && b.index < sheet->nParams && sheet->paramType.at(b.index).isF()) {
      uint32_t p = b.index;
      float v = sheet->params.valueByParam_F(p);
      Eigen::MatrixXf m(1, 1);
      m(0, 0) = paramKnobValue(v, sheet->paramRange.at(p), d);
      cmdSetParam(p, m);
    }
  }
}

// An empty result has two meanings: no knob is bound to the parameter, or the bound knob has no
// label. Callers cannot tell them apart.
std::optional<std::string> SheetUi::getKnobNameByParam(uint32_t p) const
{
  for (size_t k = 0; k < knobBindings.size(); k++)
    if (knobBindings[k] == PickItem{PICK_DIAL, p}) {
      if (k < knobLabels.size()) return knobLabels[k];
      return std::nullopt;
    }
  return std::nullopt;
}

std::optional<std::string> SheetUi::getKnobNameByCell(uint32_t c) const
{
  for (size_t k = 0; k < knobBindings.size(); k++)
    if (knobBindings[k] == PickItem{PICK_CELL, c}) {
      if (k < knobLabels.size()) return knobLabels[k];
      return std::nullopt;
    }
  return std::nullopt;
}

void SheetUi::toggleParamAttachment(uint32_t p) { ::toggleParamAttachment(knobBindings, p); }

void SheetUi::clearParamAttachment()
{
  for (auto &k : knobBindings) k = PickItem::none();
}

void SheetUi::applyParamWrites()
{
  std::vector<ParamWriteRequest> writes;
  // The queue is emptied before any request runs, so one queued meanwhile waits for the next call
  // and cannot disturb this loop. Without a sheet the taken requests are dropped.
  writes.swap(paramWrites);
  for (auto const &w : writes)
    if (sheet && applyParamWrite(*sheet, w)) uiPollLive = true;
}

// ---- terrain maps

std::pair<PolicyTerrainMap *, bool> SheetUi::getPolicyTerrainMapByParam(uint32_t p) const
{
  // The pointer is borrowed from terrainMaps, which updatePolicyTerrain replaces, so callers
  // should not keep it beyond the frame. It is null where no map was obtained.
  if (p >= terrainMaps.size()) return {nullptr, false};
  return {terrainMaps[p].get(), p < terrainMapDone.size() && terrainMapDone[p]};
}

// Rebuilds everything from nothing on each call, so an early return leaves empty maps rather than
// those of an older cursor or sheet. It collects the reward cells' values at the cursor, then asks
// for one map per F parameter of the visible cells.
void SheetUi::updatePolicyTerrain()
{
  uint32_t const P = sheet ? sheet->nParams : 0;
  terrainMaps.assign(P, nullptr);
  terrainMapDone.assign(P, false);
  // Cleared before the arena is reset, because rewardSpread was allocated in that arena and would
  // otherwise dangle.
  rewardSpread = nullptr;
  rewardArena.reset();
  auto const &cs = sheet ? sheet->compiled : nullptr;
  if (!cs || !activeTrace || view.rewardCells.empty()) return;
  rewardArena = std::make_unique<Arena>();
  rewardSpread = CellVals::mk(cs.get(), *rewardArena);
  if (!rewardSpread) return;
  std::vector<BoxedRef> metrics;
  std::vector<float> bases;
  for (uint32_t c : view.rewardCells) {
    if (!sheet->liveCells.has(c)) continue;
    auto refs = sheet->refsByCell(c);
    if (refs.empty() || !refs[0].valid()) continue;
    // Both lists grow together, so one index k names the metric, its base value and, further down,
    // its grid in the map.
    metrics.push_back(refs[0]);
    bases.push_back(activeTrace->getVal_F(view.visCursIndex, refs[0]));
  }
  if (metrics.empty()) return;
  uint64_t const hash = sheet->params.hashOverall();
  for (uint32_t c : view.visibleCells) {
    if (c >= sheet->cellParams.size()) continue;
    for (uint32_t p : sheet->cellParams[c]) {
      if (p >= P || !sheet->paramType.at(p).isF()) continue;
      PolicyTerrainSpec spec;
      spec.xVar = PolicySearchDim{int32_t(p), typeF, 0.25f};
      spec.rMetrics = metrics;
      spec.baseValues = bases;
      spec.paramHash = hash;
      spec.compiledSheetEpoch = cs->epoch;
      spec.sampleIndex = view.visCursIndex;
      spec.replayBuffer = activeTrace->replayBuffer;
      spec.numSeeds = 1;
      auto [map, done] = getPolicyTerrain(cs, spec);
      if (!map) continue;
      terrainMaps[p] = map;
      terrainMapDone[p] = done;
      // Held while the grids are read, since they are shared data guarded by this mutex and a map
      // may not be done yet.
      std::lock_guard lk(map->gridMutex);
      for (size_t k = 0; k < spec.rMetrics.size() && k < map->grids.size(); k++) {
        BoxedRef const &ref = spec.rMetrics[k];
        // The sum is taken in 64 bits so that a large offset cannot wrap around and pass the test.
        if (!ref.type.isF() || uint64_t(ref.ofs) + 4 > rewardSpread->bufSize) continue;
        float cur;
        std::memcpy(&cur, rewardSpread->data() + ref.ofs, 4);
        // Keeps the larger value per metric, so all strips can be drawn to one scale: a slot at
        // 0.5 becomes 2 after a deviation of 2, and a later 1 leaves it at 2.
        float next = std::max(cur, map->grids[k].maxDeviation);
        std::memcpy(rewardSpread->data() + ref.ofs, &next, 4);
      }
    }
  }
}

// ---- widgets

void SheetUi::drawCellParams(G8DrawList &list, uint32_t c, CellVals *vals, SheetLayoutCell &L, std::vector<vec3> const &charPositions,
  CellEditableContents &contents)
{
  (void)vals;
  if (L.inset || L.exportMode || !sheet || c >= sheet->cellParams.size()) return;
  auto const &params = sheet->cellParams[c];
  if (params.empty() || charPositions.empty()) return;
  uint32_t const P = sheet->nParams;
  if (paramAnchors.size() != P) paramAnchors.resize(P, vec3(0, 0, 0));
  if (paramDialPositions.size() < sheet->nCells) paramDialPositions.resize(sheet->nCells);
  size_t const last = charPositions.size() - 1;
  // Clamps to the last known character, so a literal range reaching past the laid-out text still
  // gives a position.
  auto charAt = [&](size_t i) { return charPositions[std::min(i, last)]; };
  std::vector<vec3> anchors;
  std::vector<float> anchorX;
  for (uint32_t p : params) {
    FormulaSubstr s = p < sheet->paramSubstr.size() ? sheet->paramSubstr[p] : FormulaSubstr{};
    vec3 a = L.pos + (charAt(contents.formulaStart + s.begin) + charAt(contents.formulaStart + s.end)) / 2;
    // Every parameter adds an anchor, even one skipped below, so that params, anchors and row
    // share the index i.
    anchors.push_back(a);
    anchorX.push_back(a.x());
  }
  float const r = L.dialRadius;
  bool const shiftAlone = ImGui::GetCurrentContext() && heldChordMods() == MOD_SHIFT;
  auto &row = paramDialPositions[c];
  // Holding Shift alone freezes the row. A Shift+wheel edit changes the literal's text and so its
  // anchor, and the dial would otherwise slide from under the pointer. A changed number of
  // parameters still forces a new row, as row[i] would not fit.
  if (!shiftAlone || row.size() != params.size()) row = paramDialRow(L.pos, r, anchorX);
  mat4 const I = mat4::Identity();
  for (size_t i = 0; i < params.size(); i++) {
    uint32_t const p = params[i];
    if (p >= P || p >= sheet->paramSubstr.size()) continue;
    FormulaSubstr const s = sheet->paramSubstr[p];
    // An empty range at the start means there is no literal to hang a dial on.
    if (s.begin == 0 && s.end == 0) continue;
    vec3 const dial = row[i];
    paramAnchors[p] = dial;
    vec3 const P0 = dial - vec3(0, 0, 0.01f), U(r, 0, 0), V(0, r, 0);
    bool const hovered = view.pickItem == PickItem{PICK_DIAL, p} || view.pickItem == PickItem{PICK_TERRAIN, p};
    TypeTag const type = sheet->paramType.at(p);
    ParamInterp const interp = sheet->paramInterp.at(p);
    DistType const dist = sheet->paramDist.at(p);
    float const range = sheet->paramRange.at(p);
    Eigen::MatrixXf const &value = sheet->params.valueByParam(p);
    if (interp == bumpPair && type == typeVec2 && value.size() >= 2) {
      // The interval is drawn against the length of the trace in time: 500 records at dt 0.01 span
      // 5. Without a trace the span is 1.
      float span = activeTrace ? activeTrace->dt * float(activeTrace->size()) : 1.0f;
      drawDialInterval(list, P0, U, V, I, vec2(value.data()[0], value.data()[1]), span, hovered);
    }
    else if (interp == direct && type.kind() == TK_mat && value.size() > 0) {
      float lo = value.minCoeff(), hi = value.maxCoeff();
      float rms = float(rootmeannormsq(value));
      if (view.pickItem == PickItem{PICK_DIAL, p}) {
        list.addAnnulus(P0, U, V, 0.95f, 1.05f, 0, float(2 * M_PI), col(ringCol), 0.3f, &unshinySolidShader);
        uint32_t R = uint32_t(value.rows()), C = uint32_t(value.cols());
        // The side of one element: at most 0.05, and small enough that the longer side of the map
        // stays within 4 units. A 40 x 20 matrix is 2 units high, one with 200 rows gets 0.02 per
        // element and is 4 high.
        float a = std::min(4.0f / float(std::max(R, C)), 0.05f);
        vec3 O(P0.x() + 1.5f * V.x(), P0.y() + 1.5f * V.y() + 0.2f, P0.z() + 1.5f * V.z());
        vec3 Oc = O + vec3(C * a, 0, 0), Or = O + vec3(0, R * a, 0), Ocr = O + vec3(C * a, R * a, 0);
        try {
          GpuBufferResources &buf = mkParamBuf(p);
          if (buf.buffers[0]) {
            MatparamWords w{lo, hi, std::max(std::abs(lo), std::abs(hi)), 0, R, C, 0, 0};
            auto g0 = list.withMatparamData(buf.buffers[0], &matparamShader);
            auto g1 = list.withMatparamUniforms(w, &matparamShader);
            list.addQuad(O, vec2(0, float(R)), Oc, vec2(float(C), float(R)), Or, vec2(0, 0), Ocr, vec2(float(C), 0), 0, &matparamShader);
          }
        }
        catch (std::exception const &e) {
          // A failed upload or draw costs only the map: the frame, the text and the dial below are
          // still drawn.
          logDrawFailure(c, e.what());
        }
        addFrame(list, O, Oc, Or, Ocr, col(matFrameCol), &litSolidShader, 0.02f, 0.01f);
        if (ImFont const *font = uiFonts[4] ? uiFonts[4] : drawTraceFont())
          list.addText(O + vec3(0, -0.05f, 0), vec3(0.65f * r, 0, 0), vec3(0, -0.65f * r, 0), vec3(0, 0, 1),
            typeName(type) + " lo " + repr_0_3g(lo) + " hi " + repr_0_3g(hi) + " rms " + repr_0_3g(rms), col(fgPlainCol), font, 0, 0,
            0, &glowingTextShader);
      }
      drawDialStd(list, dial, U, V, I, rms, range, dist, false, nullptr);
    }
    else if (interp == direct && type.isCF() && value.size() >= 2) {
      drawDialStd(list, P0, U, V, I, std::complex<float>(value.data()[0], value.data()[1]), range, dist, hovered);
    }
    else if (interp == direct && type.isF() && value.size() >= 1) {
      auto [map, done] = getPolicyTerrainMapByParam(p);
      if (map) {
        drawSquiggle(list, *sheet, dial + vec3(0, 0.26f, 0), map, done, rewardSpread);
        // Only the picked strip is enlarged. Holding the Option modifier withholds the common
        // spread from the enlarged one.
        if (view.pickItem == PickItem{PICK_TERRAIN, p})
          drawBlownupSquiggle(list, *sheet, dial + vec3(0, 0.51f, 0), map, done, ImGui::IsModOption() ? nullptr : rewardSpread);
      }
      if (auto label = getKnobNameByParam(p))
        if (ImFont const *font = uiFonts[4] ? uiFonts[4] : drawTraceFont())
          list.addText(dial + vec3(0, 0.33f, 0), vec3(0.2f, 0, 0), vec3(0, -0.2f, 0), vec3(0, 0, 1), *label, col(fgPlainCol), font, 0.5f,
            1.0f, 0, &glowingTextShader);
      drawDialStd(list, P0, U, V, I, value.data()[0], range, dist, hovered, map);
    }
    else continue;
    if (hovered)
      list.addCatenary(anchors[i] + vec3(0, -0.08f, -0.01f), col(linkFromCol), dial + vec3(0, 0, -0.01f), col(linkToCol), vec3(0, 0, 1),
        0.25f, 1.5f, 0.3f, 0, &litSolidShader);
  }
}

// ---- the parameter menu's title: the value, its type and the distribution

void SheetUi::drawParamMenuTitle(uint32_t p)
{
  if (!sheet || p >= sheet->nParams || !sheet->liveParams.has(p)) return;
  unsigned c = sheet->paramCell.at(p);
  if (c >= sheet->nCells) return;
  auto const &list = sheet->cellParams.at(c);
  // The number shown after @ is the parameter's zero-based place in its cell, so the third one of
  // a cell named gain reads gain@2.
  int i = int(std::find(list.begin(), list.end(), p) - list.begin());
  TypeTag t = sheet->paramType.at(p);
  Eigen::MatrixXf const &v = sheet->params.valueByParam(p);
  float r = sheet->paramRange.at(p);
  std::string const &name = sheet->cellName.at(c);
  if (t.isF() && v.size() >= 1)
    ImGui::Text("Param %s@%d %s \xe2\x88\x8a %s", name.c_str(), i, fmtVal(v.data()[0]).c_str(), typeName(t).c_str());
  else if (t.kind() == TK_mat)
    ImGui::Text("Param %s@%d rms=%s \xe2\x88\x8a %s", name.c_str(), i, fmtVal(float(rootmeannormsq(v))).c_str(), typeName(t).c_str());
  else if (t.isCF() && v.size() >= 2)
    ImGui::Text("Param %s@%d %s \xe2\x88\x8a %s", name.c_str(), i, fmtVal(std::complex<float>(v.data()[0], v.data()[1])).c_str(),
      typeName(t).c_str());
  switch (sheet->paramDist.at(p)) {
    case linear: ImGui::Text("Linear in [%s, %s]", repr_0_2g(-r).c_str(), repr_0_2g(r).c_str()); break;
    case exponential: ImGui::Text("Exponential around %s", repr_0_2g(r).c_str()); break;
    case nonnegative: ImGui::Text("Linear in [0, %s]", repr_0_2g(r).c_str()); break;
    case xavier: ImGui::Text("Xavier init with gain %s", repr_0_2g(r).c_str()); break;
  }
}
