// What changes a parameter: the commands (each through the sheet's undoable parameter edit), their
// arithmetic, the hot keys over a dial, the Shift+wheel edit, the knob turns and bindings, and the
// writes of search results.
#include "ui/act_param.h"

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
#include "geom/mat_print.h"
#include "link/sim_robot_client.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "search/policy_terrain.h"
#include "search/search_spec.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/input_keys.h"
#include "ui/model_data.h"
#include "ui/util_view.h"

namespace {

// x to q times the nearest integer of x / q, halves away from zero.
float quantize(float x, float q) { return q * std::round(x / q); }

} // namespace

float paramRangeUp(float range)
{
  if (!(std::isfinite(range) && range > 0)) return 1.0f;
  // 1.9 falls just short of the gaps between 1, 2, 5 and 10, so rounding up lands on the very next
  // one: 1 gives 1.9 and then 2, 2 gives 3.8 and then 5, 5 gives 9.5 and then 10.
  float grown = range * 1.9f;
  float r = float(quantizeIntervalUp(double(grown)));
  // A huge range can overflow to infinity when grown; it then becomes maxParamRange.
  return std::clamp(std::isfinite(r) ? r : maxParamRange, minParamRange, maxParamRange);
}

float paramRangeDown(float range)
{
  if (!(std::isfinite(range) && range > 0)) return 1.0f;
  // The same walk downwards: 10 gives 5.26 and then 5, 5 gives 2.63 and then 2, 2 gives 1.05 and
  // then 1.
  float shrunk = range / 1.9f;
  float r = float(quantizeIntervalDn(double(shrunk)));
  return std::clamp(r, minParamRange, maxParamRange);
}

Eigen::MatrixXf quantizeParamValue(Eigen::MatrixXf const &value, float range, float steps)
{
  // Range 2 in 8 steps gives a step of 0.25, so 0.6 becomes 0.5 (2.4 rounds to 2). Zero steps make
  // the step infinite or NaN, which the next line catches.
  float step = range / steps;
  if (!(std::isfinite(step) && step > 0)) return value;
  return value.unaryExpr([step](float x) { return quantize(x, step); });
}

// Interpolation, type and distribution together choose which elements move and how. A combination
// without a rule returns the value unchanged, which wheelParamValue reports as no edit.
Eigen::MatrixXf paramWheelValue(Eigen::MatrixXf const &value, TypeTag type, ParamInterp interp, DistType dist, float range, vec2 turn)
{
  float const H = turn.x(), V = turn.y();
  float const r = range;
  // A turn of H = 2 scales by 0.9. The clamp takes hold at 10 either way and keeps the factor
  // positive, so scaling cannot flip a sign.
  float const factor = std::clamp(1 - 0.05f * H, 0.5f, 1.5f);
  // Results snap to a hundredth of the range; the floor keeps quantize from dividing by zero when
  // the range is 0.
  float const q = std::max(r / 100, 1e-5f);
  auto quantAll = [q](Eigen::MatrixXf &m) {
    for (Eigen::Index i = 0; i < m.size(); i++) m.data()[i] = quantize(m.data()[i], q);
  };
  Eigen::MatrixXf x = value;
  if (x.size() == 0) return x;
  if (interp == direct && type.isF()) {
    float &v = x.data()[0];
    // With range 10 and H = 1, 3.14 moves by -0.2 to 2.94 and then snaps to 2.9.
    if (dist == linear) v += -0.02f * H * r;
    else if (dist == exponential) v *= factor;
    else if (dist == nonnegative) v = std::max(v - 0.02f * H * r, 0.0f);
    else return value;
    quantAll(x);
  }
  else if (interp == direct && type.isCF() && dist == linear) {
    if (x.size() < 2) return value;
    x.data()[0] += -0.02f * H * r;
    // V is added where H is subtracted, so positive turns move the two elements in opposite
    // directions.
    x.data()[1] += 0.02f * V * r;
    quantAll(x);
  }
  else if (interp == direct && type.kind() == TK_mat && dist == linear) {
    // A single column moves only its first element; other shapes move along the diagonal and keep
    // the rest. Neither is snapped to q.
    if (x.cols() == 1) x(0, 0) += -0.02f * H * r;
    else
      for (Eigen::Index i = 0; i < std::min(x.rows(), x.cols()); i++) x(i, i) += -0.02f * H * r;
  }
  else if (interp == direct && type.kind() == TK_mat && dist == xavier) {
    x *= factor;
  }
  else if (interp == bumpPair && type == typeVec2 && x.size() >= 2) {
    x.data()[0] += -0.02f * H * r;
    // The second element of the pair is held at zero or above, while the first may take either
    // sign.
    x.data()[1] = std::max(x.data()[1] + 0.02f * V * r, 0.0f);
    quantAll(x);
  }
  else return value;
  // Matrices are not snapped above, so moving or shrinking them can leave tiny remainders; a norm
  // below a thousandth of the range becomes exactly zero.
  if (x.norm() < 0.001f * r) x.setZero();
  return x;
}

float paramKnobValue(float value, float range, int32_t detents)
{
  float next = value + (float(detents) * 0.02f) * range;
  // From 0.05 with range 1, five detents down give -0.05; the product is negative, so the knob
  // rests at 0. From 0 the product is 0, so the next turn moves off in either direction.
  return value * next < 0 ? 0.0f : next;
}

Eigen::MatrixXf initParamValue(int64_t rows, int64_t cols, float range, std::function<int()> const &rnd)
{
  Eigen::MatrixXf m(rows, cols);
  // rows + cols must be above zero; cmdInitParam sees to that. A 3 x 3 value with range 1 gets k =
  // 1.
  float const k = std::sqrt(6 * range / float(rows + cols));
  for (Eigen::Index i = 0; i < m.size(); i++) {
    // The fixed bits are those of 2.0f and the random ones fill the mantissa: all zero gives 2 and
    // so -1 after the subtraction, 0x400000 gives 3 and so 0. The result lies in [-1, 1) before
    // scaling by k.
    uint32_t bits = 0x40000000u | (uint32_t(rnd()) & 0x7FFFFFu);
    float f;
    std::memcpy(&f, &bits, 4);
    m.data()[i] = k * (f - 3.0f);
  }
  return m;
}

void toggleParamAttachment(std::vector<PickItem> &knobs, uint32_t param)
{
  PickItem const bound{PICK_DIAL, param};
  // The whole list is searched for an existing binding before a free knob is taken, so a second
  // call frees the parameter instead of binding it twice.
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

// ---- commands

void cmdSetParam(SheetModel &m, SheetData &d, uint32_t p, Eigen::MatrixXf const &value)
{
  // The index is checked before the live set is asked; a parameter that is not live is ignored
  // without a log line.
  if (!m.sheet || p >= m.sheet->nParams || !m.sheet->liveParams.has(p)) return;
  if (!value.allFinite()) {
    Wred() << "Not setting " << m.sheet->getParamDesc(p) << " to a value that is not finite";
    return;
  }
  // The undoable edit rewrites the literal in the formula too.
  m.sheet->setParamValueUndoable(p, value);
  // The robot gets the cells' current values, so this has to follow the edit.
  sendParamsToLive(m, d.live, {p});
  uiPollLive = true;
}

void sendParamsToLive(SheetModel const &m, LiveRunState &live, std::vector<unsigned> const &params)
{
  if (!m.sheet || !live.client || !live.client->running()) return;
  std::vector<unsigned> cells;
  for (unsigned p : params) {
    if (p >= m.sheet->paramCell.size()) continue;
    unsigned c = m.sheet->paramCell[p];
    // Several parameters can sit in one cell; two of them in the same cell cause a single update.
    if (std::find(cells.begin(), cells.end(), c) == cells.end()) cells.push_back(c);
  }
  for (unsigned c : cells) live.client->txUpdateCellParams(c);
}

void cmdQuantizeParam(SheetModel &m, SheetData &d, uint32_t p, float steps)
{
  if (!m.sheet || p >= m.sheet->nParams) return;
  // The finite check, the live check and the send to the robot are all left to cmdSetParam.
  cmdSetParam(m, d, p, quantizeParamValue(m.sheet->params.valueByParam(p), m.sheet->paramRange.at(p), steps));
}

void cmdInitParam(SheetModel &m, SheetData &d, uint32_t p)
{
  if (!m.sheet || p >= m.sheet->nParams) return;
  TypeTag t = m.sheet->paramType.at(p);
  // Skipping empty shapes also keeps initParamValue from dividing by rows + cols = 0.
  if (t.kind() != TK_mat || t.rows() == 0 || t.cols() == 0) return;
  cmdSetParam(m, d, p, initParamValue(t.rows(), t.cols(), m.sheet->paramRange.at(p), [] { return std::rand(); }));
}

void cmdIncreaseParamRange(SheetModel &m, uint32_t p)
{
  if (!m.sheet || p >= m.sheet->nParams || !m.sheet->liveParams.has(p)) return;
  m.sheet->setParamRangeUndoable(p, paramRangeUp(m.sheet->paramRange.at(p)));
  uiPollLive = true;
}

void cmdDecreaseParamRange(SheetModel &m, uint32_t p)
{
  if (!m.sheet || p >= m.sheet->nParams || !m.sheet->liveParams.has(p)) return;
  m.sheet->setParamRangeUndoable(p, paramRangeDown(m.sheet->paramRange.at(p)));
  uiPollLive = true;
}

std::optional<Eigen::MatrixXf> wheelParamValue(Sheet const &sheet, uint32_t p, float H, float V)
{
  if (p >= sheet.nParams || !sheet.liveParams.has(p)) return std::nullopt;
  Eigen::MatrixXf const &cur = sheet.params.valueByParam(p);
  Eigen::MatrixXf next =
    paramWheelValue(cur, sheet.paramType.at(p), sheet.paramInterp.at(p), sheet.paramDist.at(p), sheet.paramRange.at(p), vec2(H, V));
  // The shapes are compared first because Eigen's == requires equal sizes. Returning none for an
  // equal value lets the caller skip an edit that changes nothing.
  if (next.rows() == cur.rows() && next.cols() == cur.cols() && next == cur) return std::nullopt;
  return next;
}

// ---- the hot keys and menu entries over a dial

void applyParamAction(SheetModel &m, SheetData &d, uint32_t i, ActionId id)
{
  if (!m.sheet || i >= m.sheet->nParams || !m.sheet->liveParams.has(i)) return;
  TypeTag const t = m.sheet->paramType.at(i);
  switch (id) {
    case ActionId::ParamZero:
    case ActionId::ParamOne: {
      bool one = id == ActionId::ParamOne;
      if (t.kind() == TK_mat) {
        // A matrix can only be zeroed here; ParamOne leaves it as it is.
        if (!one) cmdSetParam(m, d, i, Eigen::MatrixXf::Zero(t.rows(), t.cols()));
      }
      else if (t.isCF()) {
        Eigen::MatrixXf const &cur = m.sheet->params.valueByParam(i);
        Eigen::MatrixXf v = Eigen::MatrixXf::Zero(cur.rows(), cur.cols());
        // One is a 1 in the first element and 0 in the rest, in the shape the value already has.
        if (one && v.size() >= 1) v.data()[0] = 1;
        cmdSetParam(m, d, i, v);
      }
      else if (t.isF()) cmdSetParam(m, d, i, Eigen::MatrixXf::Constant(1, 1, one ? 1.0f : 0.0f));
      break;
    }
    // With range 1 this snaps to multiples of 0.1, and the next case to multiples of 0.125.
    case ActionId::ParamQuantize10: cmdQuantizeParam(m, d, i, 10); break;
    case ActionId::ParamQuantize8: cmdQuantizeParam(m, d, i, 8); break;
    case ActionId::ParamRangeUp: cmdIncreaseParamRange(m, i); break;
    case ActionId::ParamRangeDown: cmdDecreaseParamRange(m, i); break;
    case ActionId::ParamInit: cmdInitParam(m, d, i); break;
    default: break;
  }
}

// ---- knobs

namespace {

// Every API of the compiled sheet edits the records in `rb` by the knob turns, from the cursor step on.
void knobEdit(CompiledSheet const &cs, ReplayBuffer &rb, std::vector<int32_t> const &deltas, int32_t cursor, bool shift)
{
  // Each API gets the whole list of turns, not just one knob's; empty entries are skipped.
  for (auto const &api : cs.apis)
    if (api) api->doInteractive(rb, deltas, cursor, shift);
}

} // namespace

void knobEditRecords(SheetModel &m, SheetData &d, Trace const *shown, std::vector<int32_t> const &deltas, int32_t cursor, bool shift)
{
  // Each edit goes into a new buffer made from the records: runs and traces of the old ones keep
  // them, and the queue's cached traces of the old records are not taken for the new.
  LiveRunState &live = d.live;
  if (live.client) {
    // The live run shows its own records: the client goes on filling the edited buffer, and the
    // run is kept with it.
    auto const &cs = live.client->compiled;
    if (!cs || !live.client->replayBuffer) return;
    auto rb = std::make_shared<ReplayBuffer>(*live.client->replayBuffer);
    knobEdit(*cs, *rb, deltas, cursor, shift);
    live.client->replayBuffer = std::move(rb);
    uiPollLive = true;
    return;
  }
  // The conditional yields a temporary rather than a reference into the sheet; binding it to a
  // const reference keeps it alive to the end of the function.
  auto const &cs = m.sheet ? m.sheet->compiled : nullptr;
  if (!cs || !m.rerunSet) return;
  // Without a shown trace a null buffer is passed, and the choice of records is left to
  // editShownRecords.
  auto edited = m.rerunSet->editShownRecords(shown ? shown->replayBuffer : nullptr,
    [&](ReplayBuffer &rb) { knobEdit(*cs, rb, deltas, cursor, shift); });
  if (edited) uiPollLive = true;
}

void ctlKnobTurns(SheetModel const &m, SheetData &d)
{
  if (!m.sheet) return;
  InputState const &input = d.input;
  bool turned = false;
  // The two lists may differ in length, so only knobs that have both a turn and a binding count.
  for (size_t k = 0; k < input.knobDeltas.size() && k < input.knobBindings.size(); k++) turned = turned || input.knobDeltas[k] != 0;
  if (!turned) return;
  // Without an ImGui context Shift counts as not held.
  bool const shift = ImGui::GetCurrentContext() && ImGui::GetIO().KeyShift;
  // The turns are applied later, so the bindings, cursor and Shift are stored by value and the
  // trace is held by a shared pointer; changes made in between do not affect them.
  d.acts.push(KnobTurns{m.sheet.get(), input.knobDeltas, input.knobBindings, m.activeTrace.shared(), d.view.visCursIndex, shift});
}

void applyKnobTurns(SheetModel &m, SheetData &d, KnobTurns const &a)
{
  if (!m.sheet) return;
  Sheet const &sheet = *m.sheet;
  for (size_t k = 0; k < a.deltas.size() && k < a.bindings.size(); k++) {
    int32_t dk = a.deltas[k];
    PickItem const &b = a.bindings[k];
    if (dk == 0) continue;
    if (b.kind == PICK_CELL) knobEditRecords(m, d, a.trace.get(), a.deltas, a.cursor, a.shift);
    else if (b.kind == PICK_DIAL && b.index < sheet.nParams && sheet.paramType.at(b.index).isF()) {
      uint32_t p = b.index;
      Eigen::MatrixXf v(1, 1);
      v(0, 0) = paramKnobValue(sheet.params.valueByParam_F(p), sheet.paramRange.at(p), dk);
      cmdSetParam(m, d, p, v);
    }
  }
}

std::optional<std::string> getKnobNameByParam(InputState const &input, uint32_t p) { return knobLabelOf(input, PickItem{PICK_DIAL, p}); }

std::optional<std::string> getKnobNameByCell(InputState const &input, uint32_t c) { return knobLabelOf(input, PickItem{PICK_CELL, c}); }

void clearParamAttachment(std::vector<PickItem> &knobs)
{
  // The entries are blanked, not erased, because a knob is known by its position in the list.
  for (auto &k : knobs) k = PickItem::none();
}

void applyParamWrites(SheetModel &m, SheetData &d)
{
  // The writes leave the queue before the first is tried, so a refused one is logged once and not
  // tried again. Only those that succeed go to the robot.
  std::vector<ParamWriteRequest> writes = d.acts.takeWrites();
  for (auto const &w : writes)
    if (m.sheet && applyParamWrite(*m.sheet, w)) {
      sendParamsToLive(m, d.live, w.params);
      uiPollLive = true;
    }
}

// ---- the writes of search results

bool applyParamWrite(Sheet &sheet, ParamWriteRequest const &w)
{
  // Logs the reason and returns false, so that each check below can refuse in one statement.
  auto refuse = [&](std::string const &why) {
    Wred() << w.what << ": " << why << "; no parameter was written";
    return false;
  };
  // The stored pointer is only compared, never followed, since its sheet may be gone.
  if (w.sheet != &sheet) return refuse("the search belongs to a sheet no longer open");
  // The epoch tells of a new compiled sheet and the hash of changed parameter values. Every check
  // runs before the first write, so a request is applied whole or not at all.
  if (!sheet.compiled || sheet.compiled->epoch != w.compiledSheetEpoch || sheet.params.hashOverall() != w.paramHash)
    return refuse("the sheet changed since the search started");
  if (w.params.size() != w.values.size() || w.params.empty()) return refuse("nothing to write");
  for (size_t i = 0; i < w.params.size(); i++) {
    unsigned p = w.params[i];
    if (p >= sheet.nParams || !sheet.liveParams.has(p) || p >= sheet.params.values.size())
      return refuse("a parameter of the search no longer exists");
    // The shape must match exactly: a 2 x 1 value is refused for a 1 x 1 parameter.
    Eigen::MatrixXf const &cur = sheet.params.values[p];
    if (cur.rows() != w.values[i].rows() || cur.cols() != w.values[i].cols() || !w.values[i].allFinite())
      return refuse("a value does not fit " + sheet.getParamDesc(p));
  }
  // One step of its own: not folded into an earlier edit, and no later edit folds into it.
  sheet.finalizeCurrentUndo();
  sheet.setParamValuesUndoable(w.params, w.values);
  sheet.finalizeCurrentUndo();
  {
    auto line = Wgreen();
    line << w.what << ":";
    for (size_t i = 0; i < w.params.size(); i++) line << (i ? ", " : " ") << sheet.getParamDesc(w.params[i]) << " = " << w.values[i];
  }
  // The search is held weakly and may already be gone. A refused write returns earlier and so
  // leaves its search as it was.
  if (auto search = w.stopAfter.lock()) {
    search->stop();
    search->clear();
  }
  return true;
}
