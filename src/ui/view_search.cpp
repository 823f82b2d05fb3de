// The search-state views of particle, NOMAD and backprop searches, and the write-back of results.
#include "ui/view_search.h"

#include <cmath>
#include <functional>
#include <random>
#include <sstream>

#include <imgui.h>

#include "base/graph_colors.h"
#include "base/repr.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "doc/param_suite.h"
#include "geom/mat_print.h"
#include "runtime/assoc.h"
#include "runtime/assoc_mats.h"
#include "search/backprop_search.h"
#include "search/nomad_server.h"
#include "search/particle_search.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/act_param.h"
#include "ui/act_queue.h"
#include "ui/input_keys.h"
#include "ui/layout_sheet.h"
#include "ui/util_view.h"
#include "ui/view_draw_trace.h"
#include "ui/view_plot.h"
#include "ui/view_terrain.h"

namespace {

ColorPair const scoreGreenCol{{0.6f, 0.8980392f, 0.6f, 1}, {0.12712693f, 0.4984375f, 0.127127f, 1}};
ColorPair const clipRingCol{{1, 0, 0, 1}, {0.75f, 0, 0, 1}};
ColorPair const originMarkerCol{{0, 0, 0, 1}, {1, 1, 1, 1}};
ColorPair const lossHaloCol{{0, 0, 0, 0.5019608f}, {1, 1, 1, 0.5019608f}};

bool noModifier() { return heldChordMods() == 0; }

// The search cells' menu entry that writes a found point back: the row's label and the score.
std::string setParamsLabel(double score)
{
  return std::string(actionRow(ActionId::SetParams).label) + " (score " + repr_0_3g(score) + ")";
}

// A number as standard error prints it with 3 significant digits.
std::string num3(double x)
{
  std::ostringstream s;
  s.precision(3);
  s << x;
  return s.str();
}

vec3 normalise(vec3 const &v)
{
  // A zero vector is returned unchanged, because dividing by its length would give NaN.
  float n = v.norm();
  return n > 0 ? vec3(v / n) : v;
}

// The "Optimize" switch of the popup, bound to the state's running flag.
void optimizeSwitch(GenericSearchState &st)
{
  // ImGui edits a plain bool, so the flag is copied first; start or stop is called only in the
  // frame in which the box is toggled.
  bool on = st.running.load();
  if (ImGui::Checkbox("Optimize", &on)) {
    if (on) st.start();
    else st.stop();
  }
}

// A candidate of a search: its tweaks along the axes, its score, the up direction of its noodles,
// the size and layer of its score's label, and what a click on the label picks.
struct SearchCandidate {
  // Held by reference, so the particle or solution that owns the tweaks must outlive the drawing
  // call; only pick is copied for later use.
  std::vector<Eigen::MatrixXf> const &tweaks;
  float score = 0;
  vec3 refDir{0, 0, 1};
  float labelScale = 0.15f, labelLayer = 0;
  std::function<void()> pick;
};

// The candidate's path through the axes, its score column, sphere and label; a click on the label
// runs `pick`.
void drawCandidate(G8DrawList &dl, DrawTraceCmd const &cmd, G8PickList &pl, std::vector<ParticleSearchAxis> const &axes,
  SearchCandidate const &c)
{
  auto const &[tweaks, score, refDir, labelScale, labelLayer, pick] = c;
  vec3 p(0, 0, 0);
  // The path adds up one segment per tweak, each starting where the previous one ended, so its end
  // shows the combined move. Tweaks and axes are matched by index.
  for (size_t j = 0; j < axes.size() && j < tweaks.size(); j++) {
    float n = tweaks[j].norm();
    // A tweak of zero or non-finite size adds no segment and leaves the path where it is.
    if (n == 0 || !std::isfinite(n)) continue;
    float L = axis_nonlin(tweaks[j]).norm();
    // The horizontal length is compressed by axis_nonlin while the drop follows the plain norm: a
    // scalar tweak of 0.1 has L of about 0.4, moves about 0.2 along its axis of length 0.5, and
    // sinks by 0.01.
    vec3 next = p + vec3(axes[j].dir.x() * L, axes[j].dir.y() * L, -0.1f * n);
    vec3 up = refDir;
    dl.addNoodle(cmd.X(p), axes[j].color, cmd.X(next), axes[j].color, up, 0.035f, 0, &litSolidShader);
    // The threshold lies just under 2, so rounding does not hide the ring of a tweak with norm 2.
    if (n >= 1.999f) {
      vec3 d = cmd.X(next) - cmd.X(p);
      // Both vectors are perpendicular to the segment and to each other, which makes the ring face
      // along the path.
      vec3 e1 = normalise(vec3(0, 0, 1).cross(d)), e2 = normalise(d.cross(e1));
      dl.addCircle(cmd.X(next), 0.1f * e1, 0.1f * e2, col(clipRingCol), 1, &litSolidShader);
    }
    p = next;
  }
  float h = scoreColumnHeight(score);
  // The column ends at a height set by the score alone, not measured from the path's end, so
  // candidates can be compared by their tops.
  vec3 top(p.x(), p.y(), h);
  Color green = col(scoreGreenCol);
  dl.addNoodle(cmd.X(p), green, cmd.X(top), green, 0.035f, 0, &litSolidShader);
  // The sphere's axes come from the transform's columns, so it scales and turns with the drawing.
  mat4 const &T = *cmd.xform;
  dl.addSphere(cmd.X(top), T.col(0).head<3>() * 0.035f, T.col(1).head<3>() * 0.035f, T.col(2).head<3>() * 0.035f, green, 0,
    &litSolidShader);
  if (ImFont const *font = sheetFont())
    pl.addText(cmd.X(vec3(top.x(), top.y(), h + 0.035f)), vec3(labelScale, 0, 0), vec3(0, -labelScale, 0), vec3(0, 0, 1),
      repr_0_3g(score), col(fgPlainCol), font, 0.5f, 0.5f, labelLayer, [pick = pick](vec3) {
        // The pick list delivers clicks without modifier keys: the candidate becomes the one the
        // context menu offers, and the menu opens on it.
        pick();
        ImGui::OpenPopup("pickItem");
      });
}

void statusText(DrawTraceAccum &acc, DrawTraceCmd const &cmd, G8PickList &pl, vec3 const &at, std::string const &text,
  std::function<void(vec3)> click)
{
  // Only the position goes through the command's transform; the text keeps the accumulator's label
  // size. Without a font nothing is added, and neither is the click target.
  if (ImFont const *font = sheetFont())
    pl.addText(cmd.X(at), vec3(acc.labelSize, 0, 0), vec3(0, -acc.labelSize, 0), vec3(0, 0, 1), text, col(fgPlainCol), font, 0.5f,
      0.5f, 1.06f, std::move(click));
}

// The "Change ... from ... to ..." and "Hold ... at ..." lines of a candidate.
void changeLines(Sheet const &sheet, std::span<PolicySearchDim const> dims, std::vector<Eigen::MatrixXf> const &tweaks)
{
  for (size_t j = 0; j < dims.size() && j < tweaks.size(); j++) {
    // Skipped here and in candidateWrite alike, so the lines shown cover the same parameters that
    // would be written.
    if (!paramAlive(sheet, dims[j])) continue;
    // The starting value is what a zero tweak gives, so both sides of the line pass through the
    // same conversion.
    Eigen::MatrixXf from = getParamValue(dims[j], sheet, getParamZero(dims[j])), to = getParamValue(dims[j], sheet, tweaks[j]);
    std::ostringstream line;
    // Tiny tweaks are listed as held, though candidateWrite still writes their values.
    bool change = tweaks[j].norm() > 0.001f;
    if (change) line << "Change " << sheet.getParamDesc(unsigned(dims[j].param)) << " from " << from << " to " << to;
    else line << "Hold " << sheet.getParamDesc(unsigned(dims[j].param)) << " at " << to;
    ImGui::PushStyleColor(ImGuiCol_Text, imcol(change ? fgErrorCol : fgPlainCol));
    // The text is passed as an argument, so a percent sign in a parameter's description is not
    // taken as a format.
    ImGui::BulletText("%s", line.str().c_str());
    ImGui::PopStyleColor();
  }
}

// The values a candidate's tweaks give, as the "Set Params" request that stops and clears the search
// once written.
ParamWriteRequest candidateWrite(Sheet const &sheet, std::span<PolicySearchDim const> dims, std::vector<Eigen::MatrixXf> const &tweaks,
  uint64_t paramHash, uint64_t epoch, std::weak_ptr<GenericSearchState> search)
{
  ParamWriteRequest w;
  for (size_t j = 0; j < dims.size() && j < tweaks.size(); j++) {
    if (!paramAlive(sheet, dims[j])) continue;
    // Parameters and values are pushed in pairs, so equal indices belong together even after a
    // skipped dimension.
    w.params.push_back(unsigned(dims[j].param));
    w.values.push_back(getParamValue(dims[j], sheet, tweaks[j]));
  }
  w.sheet = &sheet;
  w.paramHash = paramHash;
  w.compiledSheetEpoch = epoch;
  w.what = "Set Params";
  // A weak reference, so a queued request does not keep the search alive by itself.
  w.stopAfter = std::move(search);
  return w;
}

// The popup's "Set Params" item for a search's best point, which writes it back and then stops and
// clears the search, and the lines of what it changes.
template <typename State, typename Spec>
void setParamsPopup(DrawTraceAccum &acc, std::shared_ptr<State> const &st, Spec const &spec, std::vector<Eigen::MatrixXf> const &tweaks,
  double score)
{
  if (!beginPickItem(acc.echoPickMenu)) return;
  // The menu item is evaluated before the queue is checked, so it is shown even where there is no
  // queue to push to.
  if (ImGui::MenuItem(setParamsLabel(score).c_str()) && acc.acts)
    acc.acts->push(candidateWrite(*acc.sheet, spec.params, tweaks, spec.paramHash, spec.compiledSheetEpoch, st));
  changeLines(*acc.sheet, spec.params, tweaks);
  ImGui::EndPopup();
}

std::vector<ParticleSearchAxis> axesOf(Sheet const &sheet, std::span<PolicySearchDim const> dims)
{
  // One axis per dimension in the same order, since drawCandidate pairs axes with tweaks by index.
  std::vector<ParticleSearchAxis> axes;
  for (auto const &d : dims) axes.push_back(getParticleSearchAxis(sheet, d.param));
  return axes;
}

} // namespace

ParticleSearchAxis getParticleSearchAxis(Sheet const &sheet, int32_t param)
{
  // Direction and colour derive from the description's hash alone, so a parameter looks the same
  // in each frame and in each of the search views during a run. A negative index asks for the
  // description of 0xFFFFFFFF.
  std::string desc = sheet.getParamDesc(param < 0 ? 0xFFFFFFFFu : unsigned(param));
  size_t h = std::hash<std::string>()(desc);
  std::mt19937 mt(uint32_t(h & 0xFFFFFFFFu));
  // Dividing the 32-bit draw by 2^32 gives a number from 0 up to but not including 1, so the angle
  // stays below a full turn.
  double u = double(mt()) * (1.0 / 4294967296.0);
  double th = 2 * M_PI * u;
  ParticleSearchAxis a;
  a.dir = vec3(float(0.5 * std::cos(th)), float(0.5 * std::sin(th)), 0);
  a.color = col(goodGraphColor(uint64_t(h)));
  return a;
}

Eigen::MatrixXf axis_nonlin(Eigen::MatrixXf const &t)
{
  // The power is taken of the absolute value and the sign put back, because a negative base with a
  // fractional exponent gives NaN. Small tweaks are stretched to stay visible: -0.01 becomes about
  // -0.158, while 1 stays 1.
  return t.unaryExpr([](float x) { return (x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f) * std::pow(std::abs(x), 0.4f); });
}

// Lower scores give taller columns: 0 gives 0.8, and the arctangent keeps even infinite scores
// between about 0.015 and 1.585, so a column never vanishes or runs away.
float scoreColumnHeight(float score) { return (1.6f - std::atan(score)) * 0.5f; }

std::string nomadStatusText(bool running, float base, std::optional<double> best, std::string const &message)
{
  // With a base of 0.5, an idle search reads "Optimize from 0.5" before it has a best and
  // "Optimized from 0.5 to 0.25" after finding 0.25.
  std::string s = best ? std::string(running ? "Optimizing from " : "Optimized from ") + num3(base) + " to " + num3(*best)
                       : std::string(running ? "Optimizing from " : "Optimize from ") + num3(base);
  return message.empty() ? s : s + "\n" + message;
}

std::string backpropStatusText(bool running, std::optional<double> lastLoss, size_t pool, std::string const &message)
{
  // Loss and pool size appear only while running; a question mark stands in until there is a loss.
  std::string s = running
    ? "Optimizing. loss=" + (lastLoss ? repr_0_3g(*lastLoss) : std::string("?")) + " trace_pool_size=" + std::to_string(pool)
    : std::string("Optimize");
  return message.empty() ? s : s + "\n" + message;
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpParticleSearch const *op)
{
  if (!isCurTrace || !sheet || !trace.compiled) return;
  ParticleSearchSpec spec;
  // The span points into the op's own array and copies nothing, so the op must outlive this use of
  // the spec.
  spec.params = std::span<PolicySearchDim const>(op->params.data, size_t(op->params.n));
  spec.rMetric = op->rMetric;
  spec.alg = uint32_t(op->alg);
  spec.paramHash = op->paramHash;
  spec.sampleIndex = op->tick;
  spec.baseValue = op->metricValue;
  spec.compiledSheetEpoch = trace.compiled->epoch;
  spec.replayBuffer = trace.replayBuffer;
  spec.accelTowardsBest = assoc_F(cmd.opts, "accelTowardsBest", 0.01f);
  spec.velCoeff = assoc_F(cmd.opts, "velCoeff", 0.925f);
  spec.initialParamSigma = assoc_F(cmd.opts, "initialParamSigma", 1.5f);
  spec.initialVelSigma = assoc_F(cmd.opts, "initialVelSigma", 0.05f);
  spec.deFAC = assoc_F(cmd.opts, "deFAC", 0.9f);
  spec.deCR = assoc_F(cmd.opts, "deCR", 0.1f);
  spec.populationTarget = int32_t(assoc_F(cmd.opts, "populationTarget", 50.0f));
  auto st = ParticleSearchState::lookup(trace.compiled, spec);
  if (!st) return;
  // Polled before the generation is fetched, so results taken in by the poll can appear in this
  // frame.
  if (st->running) st->poll();
  // The shared pointer holds this generation for the rest of the draw, and the label handlers
  // capture it so that their index i stays valid until a click.
  auto gen = st->currentGeneration();
  {
    G8PickList pl(dl);
    auto axes = axesOf(*sheet, spec.params);
    if (gen && !gen->empty())
      dl.addSphere(cmd.X(vec3(0, 0, 0)), vec3(0.1f, 0, 0), vec3(0, 0.1f, 0), vec3(0, 0, 0.1f), col(originMarkerCol), 0.5f,
        &litSolidShader);
    if (gen) {
      float const n = float(gen->size());
      for (size_t i = 0; i < gen->size(); i++) {
        auto const &pt = (*gen)[i];
        if (!pt.evaluated) continue;
        std::weak_ptr<ParticleSearchState> weak = st;
        // The first particle stands for the best: it gets the larger label and the top layer. With
        // 50 particles the layers run from 1.06 down to 0.08.
        drawCandidate(dl, cmd, pl, axes, {pt.tweaks, pt.score, vec3(0, 0, 1), i == 0 ? 0.2f : 0.15f, 1.06f - float(i) / n,
          [weak, gen, i] {
            if (auto s = weak.lock()) s->setMenuParticle(std::make_shared<ParticleSearchState::Particle const>((*gen)[i]));
          }});
      }
    }
    std::string status = gen && !gen->empty() && gen->front().evaluated
      ? "Optimizing from " + num3(op->metricValue) + " to " + num3(gen->front().score)
      : "Optimize from " + num3(op->metricValue);
    statusText(*this, cmd, pl, vec3(0, 1, 0), status, nullptr);
    pl.finish();
  }
  if (!isHovered || !ImGui::GetCurrentContext()) return;
  // The popup is filled in two begin and end passes: the switch here, the write-back entry in
  // setParamsPopup. The switch therefore remains available when there is no candidate yet.
  if (beginPickItem(echoPickMenu)) {
    optimizeSwitch(*st);
    ImGui::EndPopup();
  }
  // The picked particle, else the best of the generation once it has been measured.
  std::shared_ptr<ParticleSearchState::Particle const> cand = st->menuParticle();
  // This pointer refers to the first particle but shares ownership of the whole generation, so
  // nothing is copied and the particle cannot outlive its storage.
  if (!cand && gen && !gen->empty() && gen->front().evaluated) cand = std::shared_ptr<ParticleSearchState::Particle const>(gen, &gen->front());
  if (!cand) return;
  setParamsPopup(*this, st, spec, cand->tweaks, cand->score);
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpNomadSearch const *op)
{
  if (!isCurTrace || !sheet || !trace.compiled) return;
  NomadSearchSpec spec;
  spec.params = std::span<PolicySearchDim const>(op->params.data, size_t(op->params.n));
  spec.rMetric = op->rMetric;
  spec.paramHash = op->paramHash;
  spec.sampleIndex = op->tick;
  spec.baseValue = op->metricValue;
  spec.compiledSheetEpoch = trace.compiled->epoch;
  spec.numSeeds = seedCount;
  spec.replayBuffer = trace.replayBuffer;
  spec.regularization = assoc_F(cmd.opts, "regularization", 0.1f);
  spec.initial_mesh_size = assoc_F(cmd.opts, "initial_mesh_size", 0.1f);
  spec.min_mesh_size = assoc_F(cmd.opts, "min_mesh_size", 0.001f);
  auto st = NomadSearchState::lookup(trace.compiled, spec);
  if (!st) {
    // Without a state there is nothing to draw, but the popup still says so instead of staying
    // empty.
    if (isHovered && ImGui::GetCurrentContext() && beginPickItem(echoPickMenu)) {
      ImGui::TextUnformatted("(No nomad search state found)");
      ImGui::EndPopup();
    }
    return;
  }
  // Read under the state's mutex with the solutions: the status and the menu use them afterwards.
  std::shared_ptr<PolicySoln> best;
  std::string message;
  {
    G8PickList pl(dl);
    {
      // The lock ends before pl.finish() below. The click handlers take the same mutex, so they
      // must not run while it is held here.
      std::lock_guard lk(st->mutex);
      auto axes = axesOf(*sheet, spec.params);
      std::weak_ptr<NomadSearchState> weak = st;
      // Only the newest 1024 solutions are drawn, which bounds the work per frame in a long
      // search: with 2000 solutions drawing starts at index 976.
      size_t const n = st->solns.size(), first = n > 1024 ? n - 1024 : 0;
      for (size_t k = first; k < n; k++) {
        // The handler keeps its own reference to the solution, so a click works even if the list
        // has changed since.
        std::shared_ptr<PolicySoln> const soln = st->solns[k];
        if (!soln) continue;
        // Later solutions lie on higher layers, and the newest gets the larger label and layer
        // 1.56.
        drawCandidate(dl, cmd, pl, axes, {soln->tweaks, float(soln->fx), vec3(0, 0.707f, 0.707f), k + 1 == n ? 0.2f : 0.15f,
          0.56f + float(k + 1) / float(n), [weak, soln] {
            if (auto s = weak.lock()) {
              std::lock_guard lk2(s->mutex);
              s->menuSoln = soln;
            }
          }});
      }
      best = st->bestSoln;
      message = st->message;
    }
    std::string status =
      nomadStatusText(st->running, op->metricValue, best ? std::optional<double>(best->fx) : std::nullopt, message);
    statusText(*this, cmd, pl, vec3(0, 2, 0), status, nullptr);
    pl.finish();
  }
  if (!isHovered || !ImGui::GetCurrentContext()) return;
  if (beginPickItem(echoPickMenu)) {
    optimizeSwitch(*st);
    ImGui::EndPopup();
  }
  // The picked solution (a label clicked in this frame included), else the best.
  std::shared_ptr<PolicySoln> menu;
  {
    std::lock_guard lk(st->mutex);
    menu = st->menuSoln;
  }
  if (!menu) menu = best;
  if (!menu) return;
  setParamsPopup(*this, st, spec, menu->tweaks, menu->fx);
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpBackpropSearch const *op)
{
  if (!isCurTrace || !sheet || !trace.compiled) return;
  BackpropSearchSpec spec;
  spec.params = std::span<PolicySearchDim const>(op->params.data, size_t(op->params.n));
  spec.rMetric = op->rMetric;
  spec.paramHash = op->paramHash;
  spec.compiledSheetEpoch = trace.compiled->epoch;
  spec.regularization = assoc_F(cmd.opts, "regularization", 0.0f);
  spec.learning_rate = assoc_F(cmd.opts, "learning_rate", 0.003f);
  spec.beta1 = assoc_F(cmd.opts, "beta1", 0.9f);
  spec.beta2 = assoc_F(cmd.opts, "beta2", 0.99f);
  spec.eps = assoc_F(cmd.opts, "eps", 1e-8f);
  spec.minibatch_size = int32_t(assoc_F(cmd.opts, "minibatch_size", 8.0f));
  spec.trace_pool_size = int32_t(assoc_F(cmd.opts, "trace_pool_size", 50.0f));
  auto st = BackpropSearchState::lookup(trace.compiled, spec);
  if (!st) return;
  if (st->running) st->poll();
  // A snapshot of the histories, taken under the lock the step thread appends under.
  std::vector<double> loss, steps;
  std::vector<std::vector<double>> grads;
  size_t pool = 0;
  float lastLoss = 0;
  std::string message;
  {
    std::lock_guard lk(st->mutex);
    loss = st->lossHistory;
    steps = st->stepHistory;
    grads = st->gradRmsHistory;
    pool = st->tracePool.size();
    lastLoss = st->lastLoss;
    message = st->message;
  }
  // The histories are paired by index, so only the length they have in common is plotted.
  size_t const n = std::min(loss.size(), steps.size());
  std::vector<DrawTracePlotPt> lossPts;
  for (size_t i = 0; i < n; i++) lossPts.push_back({float(steps[i]), float(loss[i]), 0, 0});
  std::vector<std::vector<DrawTracePlotPt>> gradPts;
  std::vector<uint32_t> gradParam;
  for (uint32_t p = 0; p < grads.size(); p++) {
    // Series whose length differs from the loss history are left out, which also keeps the index i
    // below in bounds.
    if (grads[p].size() != loss.size() || grads[p].empty()) continue;
    std::vector<DrawTracePlotPt> s;
    for (size_t i = 0; i < n; i++) s.push_back({float(steps[i]), float(grads[p][i]), 0, 0});
    gradPts.push_back(std::move(s));
    // Skipped series shift the positions, so the parameter index is recorded: if series 1 of 0 to
    // 2 is dropped, gradPts[1] belongs to parameter 2.
    gradParam.push_back(p);
  }
  {
    G8PickList pl(dl);
    if (!lossPts.empty()) {
      RangeSpec lr = autoRange(lossPts, cmd);
      std::vector<std::vector<DrawTracePlotPt> const *> series;
      for (auto const &s : gradPts) series.push_back(&s);
      // The gradient series share one range while the loss has its own, so heights compare among
      // gradients but not between a gradient and the loss.
      RangeSpec gr = autoRange(series, cmd);
      auto place = [&](RangeSpec const &r, DrawTracePlotPt const &p) {
        vec3 v = r.map(cmd, vec3(p.x, p.y, p.z));
        // A NaN coordinate leaves the extent unchanged, because std::max keeps its first argument
        // when the comparison fails.
        extent.x() = std::max(extent.x(), v.x() - layout.valuePos.x());
        extent.y() = std::max(extent.y(), -(v.y() - layout.valuePos.y()));
        return v;
      };
      std::vector<vec3> lossV;
      for (auto const &p : lossPts) lossV.push_back(place(lr, p));
      std::vector<std::vector<vec3>> gradV;
      for (auto const &s : gradPts) {
        gradV.emplace_back();
        for (auto const &p : s) gradV.back().push_back(place(gr, p));
      }
      // The placed point nearest the pointer: loss first, then the gradient series.
      int hiSeries = -1;
      // -2 means no point found, -1 the loss, and 0 or more the index of a gradient series.
      int nearSeries = -2;
      size_t nearIdx = 0;
      if (isHovered) {
        float best = 999;
        for (size_t i = 0; i < lossV.size(); i++) {
          float d = (lossV[i] - hoverPoint).squaredNorm();
          // The strict comparison gives ties to the earlier point, so the loss wins over a
          // gradient, and points with a NaN distance are never picked.
          if (d < best) {
            best = d;
            nearSeries = -1;
            nearIdx = i;
          }
        }
        for (size_t k = 0; k < gradV.size(); k++)
          for (size_t i = 0; i < gradV[k].size(); i++) {
            float d = (gradV[k][i] - hoverPoint).squaredNorm();
            if (d < best) {
              best = d;
              nearSeries = int(k);
              nearIdx = i;
            }
          }
        // hiSeries stays -1 both for the loss and for no hit, so the loss curve is the emphasised
        // one unless a gradient is nearest.
        if (nearSeries >= 0) hiSeries = nearSeries;
      }
      std::optional<Color> opt;
      if (auto c = assoc_rgba(cmd.opts, "color")) opt = Color(*c);
      // The negative default marks an absent option; 0 or less falls back to 0.06 for gradients
      // and 0.04 for the loss.
      float const thickOpt = assoc_F(cmd.opts, "thickness", -1.0f);
      for (size_t k = 0; k < gradV.size(); k++) {
        // The offset of 1 keeps gradient indices apart from the loss, which uses the op index
        // itself; a colour option overrides both.
        Color c = opt ? *opt : col(goodGraphColor(uint64_t(cmd.opIndex) + k + 1));
        float f = int(k) == hiSeries ? 1.5f : 1.0f;
        addFiniteCurves(dl, gradV[k], {vec3(0, 0, 1), c, f * (thickOpt > 0 ? thickOpt : 0.06f) * cmd.scale, cmd.layer,
          &glowingTextShader});
      }
      float const lf = hiSeries < 0 ? 1.5f : 1.0f;
      float const lt = thickOpt > 0 ? thickOpt : 0.04f;
      Color lossCol = opt ? *opt : col(goodGraphColor(uint64_t(cmd.opIndex)));
      // The halo is half as wide again as the curve and lies just beneath it: at scale 1 with
      // default thickness and no gradient highlighted, 0.09 under 0.06.
      addFiniteCurves(dl, lossV, {vec3(0, 0, 1), col(lossHaloCol), 1.5f * lf * lt * cmd.scale, cmd.layer, &glowingTextShader});
      addFiniteCurves(dl, lossV, {vec3(0, 0, 1), lossCol, lf * lt * cmd.scale, cmd.layer + 0.01f, &glowingTextShader});
      if (nearSeries >= -1) {
        // Placed and raw points were built in step, so nearIdx addresses both: the placed one
        // positions the marker, the raw one supplies the numbers in its text.
        vec3 at = nearSeries < 0 ? lossV[nearIdx] : gradV[size_t(nearSeries)][nearIdx];
        DrawTracePlotPt const &raw = nearSeries < 0 ? lossPts[nearIdx] : gradPts[size_t(nearSeries)][nearIdx];
        dl.addCircle(at, vec3(0.05f * cmd.scale, 0, 0), vec3(0, 0.05f * cmd.scale, 0), lossCol, cmd.layer, &glowingTextShader);
        dl.addCircle(at, vec3(0.02f * cmd.scale, 0, 0), vec3(0, 0.02f * cmd.scale, 0), col(fgPlainCol), cmd.layer, &glowingTextShader);
        std::string text = "step " + repr<float>(raw.x) + "\n";
        if (nearSeries < 0) text += "loss = " + repr_0_3g(raw.y);
        else text += "\xe2\x88\x87" + sheet->getParamDesc(gradParam[size_t(nearSeries)]) + " = " + repr_0_3g(raw.y);
        if (ImFont const *font = sheetFont())
          dl.addText(at + vec3(0.1f, 0, 0), vec3(labelSize, 0, 0), vec3(0, -labelSize, 0), vec3(0, 0, 1), text, col(fgPlainCol), font,
            0, 0.5f, cmd.layer, &glowingTextShader);
      }
    }
    std::string status =
      backpropStatusText(st->running, loss.empty() ? std::nullopt : std::optional<double>(loss.back()), pool, message);
    // The plot has no candidate labels to click, so the status text itself opens the popup.
    statusText(*this, cmd, pl, vec3(0, 1.5f, 0), status, [](vec3) {
      if (noModifier()) ImGui::OpenPopup("pickItem");
    });
    pl.finish();
  }
  if (!isHovered || !ImGui::GetCurrentContext()) return;
  if (!beginPickItem(echoPickMenu)) return;
  optimizeSwitch(*st);
  ImGui::EndPopup();
  // The popup is entered a second time for the settings and the write-back entry, after the
  // switch's own begin and end.
  if (!beginPickItem(echoPickMenu)) return;
  {
    Textp() << "  regularization: " << spec.regularization;
    Textp() << "  learning_rate: " << spec.learning_rate;
    Textp() << "  beta1: " << spec.beta1;
    Textp() << "  beta2: " << spec.beta2;
    Textp() << "  eps: " << spec.eps;
    Textp() << "  minibatch_size: " << spec.minibatch_size;
    Textp() << "  trace_pool_size: " << spec.trace_pool_size;
  }
  if (ImGui::MenuItem(setParamsLabel(lastLoss).c_str()) && acts) {
    ParamWriteRequest w;
    {
      // The values are read under the lock at the moment of the click, so they can be newer than
      // the loss in the entry's label. The inner scope releases the lock before the request is
      // pushed.
      std::lock_guard lk(st->mutex);
      for (auto const &d : spec.params) {
        if (!paramAlive(*sheet, d) || !st->curParams) continue;
        w.params.push_back(unsigned(d.param));
        w.values.push_back(st->curParams->valueByParam(unsigned(d.param)));
      }
    }
    w.sheet = sheet;
    w.paramHash = spec.paramHash;
    w.compiledSheetEpoch = spec.compiledSheetEpoch;
    w.what = "Set Params";
    w.stopAfter = st;
    acts->push(std::move(w));
  }
  ImGui::EndPopup();
}
