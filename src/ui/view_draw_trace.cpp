/*
 * Gathers the drawable leaves of a drawing's record tree over several trace steps into a flat
 * command list, then sorts and draws that list. addRange picks the steps and calls walkStep, which
 * reads the step's root record and hands it to addTree; addTree carries transforms, options and
 * sweep range down to the leaves. Commands and plot points build up in the accumulator, linked by
 * a leaf index that restarts at each step. Commands point into the accumulator's arena, so finish
 * has to run after the walks and while the object is alive. Two free helpers draw the labels and
 * curves that may have gaps.
 */
#include "ui/view_draw_trace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <imgui.h>

#include "base/graph_colors.h"
#include "base/log.h"
#include "ops/draw_ops.h"
#include "runtime/assoc.h"
#include "runtime/cell_vals.h"
#include "sim/trace.h"
#include "ui/layout_sheet.h"
#include "ui/util_view.h"
#include "values/type_tag.h"

namespace {

// Base layers of kinds 5 to 28; kinds 18 and 26 have none.
constexpr float baseLayers[24] = {0.002f, 0.002f, 0.008f, 0.1f, 0.006f, 0.005f, 0.001f, 0.004f, 0.008f, 0.1f, 0.1f, 0.1f,
  0.009f, 0, 0, 0, 0, 0, 0.05f, 0.05f, 0.05f, 0, 0.01f, 0};

// A kind accepted here gets a leaf index in addTree; one that fails is logged there and skipped,
// so a new leaf kind has to lie within this range.
bool isLeaf(int32_t kind) { return (kind >= DK_line && kind <= DK_predvis && kind != DK_reserved26); }

} // namespace

float drawTraceBaseLayer(int32_t kind)
{
  // The check keeps the index within the table's 24 entries: kind 5 reads entry 0 and kind 28
  // reads entry 23.
  if (kind < DK_line || kind > DK_mujocoScene) return 0;
  return baseLayers[kind - DK_line];
}

Color DrawTraceCmd::getColor() const
{
  if (auto f = assoc_F(opts, "color")) return col(goodGraphColor(graphColorIndex(*f)));
  return rgbaOption().value_or(col(fgPlainCol));
}

std::optional<Color> DrawTraceCmd::rgbaOption() const
{
  Assoc const *a = assoc(opts, "color");
  // An option of another type, or one without data, counts as absent, which sends getColor on to
  // the plain foreground colour.
  if (!a || a->value.type != typeVec4 || !a->value.p) return std::nullopt;
  float c[4];
  memcpy(c, a->value.p, sizeof c);
  return Color(c[0], c[1], c[2], c[3]);
}

Color DrawTraceCmd::tint(Color const &c) const
{
  // Without a transform the colour passes through as it is, unclamped.
  if (!colorXform) return c;
  Color out = *colorXform * c;
  // std::clamp hands a NaN back unchanged, so non-finite channels are caught first; an infinite
  // channel therefore becomes 0, not 1.
  for (int i = 0; i < 4; i++) out[i] = std::isfinite(out[i]) ? std::clamp(out[i], 0.0f, 1.0f) : 0.0f;
  return out;
}

vec3 DrawTraceCmd::X(vec3 const &p) const
{
  Eigen::Vector4f q = *xform * Eigen::Vector4f(p.x(), p.y(), p.z(), 1);
  return q.head<3>() / q.w();
}

// The translation is left out and the result is not normalised, so a scale of 2 doubles the
// direction's length.
vec3 DrawTraceCmd::R(vec3 const &d) const { return xform->topLeftCorner<3, 3>() * d; }

// The draw list, trace and layout are held by reference and must outlive the accumulator.
DrawTraceAccum::DrawTraceAccum(G8DrawList &dl_, Trace const &trace_, SheetLayoutCell &layout_, DrawTraceOf const &of)
  : dl(dl_), sheet(of.sheet), trace(trace_), cell(of.cell), isHovered(of.hovered), isCurTrace(of.current), layout(layout_),
    hoverPoint(of.hoverPoint)
{
}

// A stored matrix is not changed afterwards: a record that alters the transform stores a new one,
// so commands already collected keep theirs.
mat4 const *DrawTraceAccum::mkMat(mat4 const &m)
{
  void *p = arena.alloc(16, sizeof(mat4));
  return new (p) mat4(m);
}

bool DrawTraceAccum::walkStep(BoxedRef const &ref, int s, float t, mat4 const *xform, mat4 const *colorXform, bool &cursorOnly)
{
  step = s;
  // Restarting the index gives a leaf the same plotPts key at each step while the tree keeps its
  // shape, so its points join into one series.
  opIndex = 0;
  CellVals const *vals = trace.getVal(s);
  if (!vals) return false;
  // The whole handle must fit in the step's value buffer. The sum is taken in 64 bits, so a large
  // offset cannot wrap round and pass.
  if (!ref.valid() || vals->bufSize < uint64_t(ref.ofs) + sizeof(DrawOpHandle)) {
    vals->reportOverflow(ref);
    return false;
  }
  DrawOpHandle h;
  memcpy(static_cast<void *>(&h), vals->data() + ref.ofs, sizeof h);
  if (!h.op) return false;
  addTree(h, {xform, colorXform, nullptr, t, 0, layout.scale}, cursorOnly);
  return true;
}

// Walks the first visible sample to learn whether the drawing needs more than the cursor step.
// addTree clears cursorOnly when it meets a plot or a sweep; if the flag survives, the remaining
// samples are skipped.
void DrawTraceAccum::addRange(BoxedRef const &ref, float intensity)
{
  mat4 base = mat4::Identity();
  base.col(3).head<3>() = layout.valuePos;
  mat4 cbase = mat4::Identity();
  cbase(3, 3) = intensity;
  mat4 const *xform = mkMat(base), *colorXform = mkMat(cbase);
  if (!layout.global || layout.global->samples.empty()) return;
  auto const &samples = layout.global->samples;
  int const cursor = layout.global->cursorIndex;
  double const dt = std::isfinite(trace.dt) ? double(trace.dt) : 0.0;
  // With dt 0.01 and the cursor at step 100, step 150 gets time 0.5; the cursor itself gets
  // exactly 0, which addTree relies on.
  auto timeOf = [&](int s) { return float(dt * double(s - cursor)); };

  bool cursorOnly = true;
  int const s0 = samples[0].first;
  // A first sample without a record tells nothing about the drawing, so just the cursor step is
  // tried.
  if (!walkStep(ref, s0, timeOf(s0), xform, colorXform, cursorOnly)) {
    walkStep(ref, cursor, 0, xform, colorXform, cursorOnly);
    return;
  }
  if (cursorOnly) {
    if (s0 != cursor) walkStep(ref, cursor, 0, xform, colorXform, cursorOnly);
    return;
  }
  // The cursor step is walked in its place among the samples even when the stride passes it by,
  // so that plots and sweeps always draw their cursor copy.
  bool cursorSeen = s0 == cursor;
  int prev = s0;
  for (size_t i = 1; i < samples.size(); i++) {
    int s = samples[i].first;
    // With samples 0, 10, 20 and the cursor at 15, step 15 is walked between 10 and 20, which
    // keeps the plot points in step order.
    if (!cursorSeen && prev < cursor && cursor < s) {
      walkStep(ref, cursor, 0, xform, colorXform, cursorOnly);
      cursorSeen = true;
    }
    // Walking a repeated sample again would add its plot points and sweep copies twice.
    if (s == prev) continue;
    cursorSeen = cursorSeen || s == cursor;
    walkStep(ref, s, timeOf(s), xform, colorXform, cursorOnly);
    prev = s;
  }
}

// The walk state is passed by value, so what one branch of a union does to transforms and options
// does not reach the other. The leaf index is a member and runs on across branches.
void DrawTraceAccum::addTree(DrawOpHandle h, DrawTreeAt at, bool &cursorOnly)
{
  auto &[xform, colorXform, opts, t, sweep, scale] = at;
  while (h.op) {
    opts = merge(&arena, opts, h.options);
    int32_t const kind = *static_cast<int32_t const *>(h.op);
    switch (kind) {
      case DK_none: return;
      case DK_union: {
        auto const *u = static_cast<DrawOpUnion const *>(h.op);
        // The first branch recurses and the second continues in the loop, so a long chain nested
        // on the second side does not deepen the stack.
        addTree(u->a, at, cursorOnly);
        h = u->b;
        continue;
      }
      case DK_transform: {
        auto const *r = static_cast<DrawOpTransform const *>(h.op);
        // The new matrix goes on the right, so the innermost transform acts on a point first.
        xform = mkMat(*xform * Eigen::Map<mat4 const>(r->m));
        h = r->content;
        continue;
      }
      case DK_colorize: {
        auto const *r = static_cast<DrawOpColorize const *>(h.op);
        colorXform = mkMat(*colorXform * Eigen::Map<mat4 const>(r->m));
        h = r->content;
        continue;
      }
      case DK_sweep: {
        auto const *r = static_cast<DrawOpSweep const *>(h.op);
        float range = r->range;
        // The range also sets the time window: a leaf below makes a command while |t| is at most
        // the range. A nested sweep replaces the range, but the shifts add up.
        sweep = range;
        if (range > 0) {
          cursorOnly = false;
          mat4 x = *xform, c = *colorXform;
          // With range 2 and t 1 the copy moves 0.75 along the outer x axis and its alpha falls to
          // 0.33; at the window's edge the shift is 1.5.
          x(0, 3) += t * 1.5f / range;
          c(3, 3) *= t == 0 ? 1.0f : 0.33f;
          xform = mkMat(x);
          colorXform = mkMat(c);
        }
        h = r->content;
        continue;
      }
      default: break;
    }
    if (!isLeaf(kind)) {
      SyncLogger() << "Unknown drawop. Did you forget to add it in DrawTraceAccum::addTree?";
      return;
    }
    switch (kind) {
      case DK_linePlot: {
        auto const *r = static_cast<DrawOpLinePlot const *>(h.op);
        plotPts[{opIndex, 0}].push_back({r->x, r->y, r->z, step});
        cursorOnly = false;
        break;
      }
      case DK_scatterPlot: {
        auto const *r = static_cast<DrawOpScatterPlot const *>(h.op);
        plotPts[{opIndex, 0}].push_back({r->x, r->y, r->z, step});
        cursorOnly = false;
        break;
      }
      case DK_bandPlot: {
        auto const *r = static_cast<DrawOpBandPlot const *>(h.op);
        plotPts[{opIndex, 0}].push_back({r->x, r->y0, r->z, step});
        plotPts[{opIndex, 1}].push_back({r->x, r->y1, r->z, step});
        cursorOnly = false;
        break;
      }
      case DK_epicycles: {
        auto const *r = static_cast<DrawOpEpicycles const *>(h.op);
        std::complex<float> sum = 0;
        for (int64_t i = 0; i < r->pts.n && r->pts.data; i++) {
          // Each point is the running sum of the terms so far: terms 1 and i give (1, 0) and (1,
          // 1). The term's index is the series key, so each joint gets its own trail over the
          // steps.
          sum += r->pts.data[i];
          plotPts[{opIndex, uint32_t(i)}].push_back({sum.real(), sum.imag(), 0, step});
        }
        cursorOnly = false;
        break;
      }
      default: break;
    }
    if (sweep != 0) cursorOnly = false;
    // Label records take their place among the leaves but make no command.
    if (kind != DK_label && std::abs(t) <= sweep)
      cmds.push_back({xform, colorXform, drawTraceBaseLayer(kind) - std::abs(t) / std::max(sweep, 1.0f), scale, opIndex, opts, h.op});
    // Counted even when no command was made, so that indices agree between the cursor step and
    // steps outside the window.
    opIndex += 1;
    return;
  }
}

void DrawTraceAccum::finish()
{
  step = -999;
  std::vector<DrawTraceCmd *> order;
  // The pointers go into cmds, which must not grow until the drawing loop has ended.
  order.reserve(cmds.size());
  for (auto &c : cmds) {
    // A layer that is not a number would leave the order undefined.
    if (!std::isfinite(c.layer)) c.layer = 0;
    order.push_back(&c);
  }
  // Low layers are drawn first, ties go by leaf index, then by walk order. A sweep copy's layer is
  // lowered by |t| / max(sweep, 1), 0.5 for t 1 in a sweep of 2, so copies come before the
  // cursor's own drawing of that leaf.
  std::stable_sort(order.begin(), order.end(), [](DrawTraceCmd const *a, DrawTraceCmd const *b) {
    return a->layer < b->layer || (!(a->layer > b->layer) && a->opIndex < b->opIndex);
  });
  for (DrawTraceCmd *c : order) {
    void const *op = c->op;
    switch (c->kind()) {
      case DK_line: drawOpFinal(*c, static_cast<DrawOpLine const *>(op)); break;
      case DK_lines: drawOpFinal(*c, static_cast<DrawOpLines const *>(op)); break;
      case DK_spline: drawOpFinal(*c, static_cast<DrawOpSpline const *>(op)); break;
      case DK_arrow: drawOpFinal(*c, static_cast<DrawOpArrow const *>(op)); break;
      case DK_arcArrow: drawOpFinal(*c, static_cast<DrawOpArcArrow const *>(op)); break;
      case DK_disk: drawOpFinal(*c, static_cast<DrawOpDisk const *>(op)); break;
      case DK_rect: drawOpFinal(*c, static_cast<DrawOpRect const *>(op)); break;
      case DK_tube: drawOpFinal(*c, static_cast<DrawOpTube const *>(op)); break;
      case DK_text: drawOpFinal(*c, static_cast<DrawOpText const *>(op)); break;
      case DK_solid: drawOpFinal(*c, static_cast<DrawOpSolid const *>(op)); break;
      case DK_sphere: drawOpFinal(*c, static_cast<DrawOpSphere const *>(op)); break;
      case DK_axisArrows: dl.addArrowTriple(*c->xform, c->layer, &litSolidShader); break;
      case DK_linePlot: drawOpFinal(*c, static_cast<DrawOpLinePlot const *>(op)); break;
      case DK_bandPlot: drawOpFinal(*c, static_cast<DrawOpBandPlot const *>(op)); break;
      case DK_scatterPlot: drawOpFinal(*c, static_cast<DrawOpScatterPlot const *>(op)); break;
      case DK_epicycles: drawOpFinal(*c, static_cast<DrawOpEpicycles const *>(op)); break;
      case DK_mujocoScene: drawOpFinal(*c, static_cast<DrawOpMujocoScene const *>(op)); break;
      case DK_predvis: drawOpFinal(*c, static_cast<DrawOpPredvis const *>(op)); break;
      case DK_dial: drawOpFinal(*c, static_cast<DrawOpDial const *>(op)); break;
      case DK_policyTerrain: drawOpFinal(*c, static_cast<DrawOpPolicyTerrain const *>(op)); break;
      case DK_particleSearch: drawOpFinal(*c, static_cast<DrawOpParticleSearch const *>(op)); break;
      case DK_nomadSearch: drawOpFinal(*c, static_cast<DrawOpNomadSearch const *>(op)); break;
      case DK_backpropSearch: drawOpFinal(*c, static_cast<DrawOpBackpropSearch const *>(op)); break;
      default: SyncLogger() << "Unknown drawop. Did you forget to add it in DrawTraceAccum::finish?"; break;
    }
  }
  drawLabels(dl, labels, hoverPoint, labelSize);
}

void drawLabels(G8DrawList &dl, std::vector<DrawTraceLabel> &labels, vec3 const &p, float size)
{
  ImFont const *font = sheetFont();
  if (!font) return;
  size_t nearest = labels.size();
  float best = 0.5f;
  for (size_t i = 0; i < labels.size(); i++) {
    float d = (labels[i].pos - p).squaredNorm();
    // The strict comparison gives a tie to the earlier label. The limit of 0.5 is squared, a
    // distance of about 0.71.
    if (d < best) {
      best = d;
      nearest = i;
    }
  }
  vec3 const right(size, 0, 0), down(0, -size, 0), normal(0, 0, 1);
  for (size_t i = 0; i < labels.size(); i++) {
    if (i == nearest) continue;
    auto const &l = labels[i];
    dl.addText(l.pos, right, down, normal, l.text, col(l.color), font, l.alignX, l.alignY, l.layer, &glowingTextShader);
  }
  if (nearest == labels.size()) return;
  auto &l = labels[nearest];
  auto [w, h] = dl.sizeText(right, down, l.text, font);
  // Applies the alignment by hand to find the upper left corner: a text 2 wide with alignX 0.5
  // starts 1 left of pos. The text is then drawn with alignment 0 from that corner, so it and its
  // backing coincide.
  vec3 c = l.pos - w * l.alignX - h * l.alignY;
  Color back = ColorPair::uiLight ? Color(1, 1, 1, 0.4f) : Color(0.4f, 0.4f, 0.4f, 0.4f);
  dl.addQuad(c, back, c + w, back, c + h, back, c + w + h, back, -1, &maskShader);
  dl.addText(c, right, down, normal, l.text, col(l.color), font, 0, 0, l.layer - 0.1f, &glowingTextShader);
  if (l.onHover) l.onHover();
}

void addFiniteCurves(G8DrawList &dl, std::vector<vec3> const &points, CurveStyle const &style)
{
  auto const &[normal, col, width, layer, shader] = style;
  auto finite = [](vec3 const &v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); };
  if (std::all_of(points.begin(), points.end(), finite)) {
    dl.addThickCurve(points, normal, col, width, layer, shader);
    return;
  }
  std::vector<vec3> run;
  // Runs one index past the end so that the last run is flushed too. With point 2 of points 0 to 3
  // not finite, 0 and 1 form a curve and the lone point 3 is dropped.
  for (size_t i = 0; i <= points.size(); i++) {
    if (i < points.size() && finite(points[i])) {
      run.push_back(points[i]);
      continue;
    }
    if (run.size() >= 2) dl.addThickCurve(run, normal, col, width, layer, shader);
    run.clear();
  }
}
