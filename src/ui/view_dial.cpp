// Dials: the uniforms, the one quad and the value text; the row of parameter dials above a cell,
// where they stand, what the pointer is over, and the title of the parameter menu.
#include "ui/view_dial.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <imgui.h>

#include "base/num_display.h"
#include "base/repr.h"
#include "compiler/compiled_sheet.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "search/policy_terrain.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/act_param.h"
#include "ui/frame_cache.h"
#include "ui/input_editor.h"
#include "ui/input_state.h"
#include "ui/layout_frame.h"
#include "ui/model_data.h"
#include "ui/ui_state.h"
#include "ui/util_view.h"
#include "ui/view_draw_trace.h"
#include "ui/view_terrain.h"
#include "ui/view_trace.h"

namespace {

ColorPair const linkFromCol{{0.4f, 0.4f, 0.6666667f, 0.93333334f}, {0.261905f, 0.261905f, 0.471429f, 0.93333334f}};
ColorPair const linkToCol{{0.4f, 0.466667f, 0.6666667f, 0.93333334f}, {0.261905f, 0.314286f, 0.471429f, 0.93333334f}};
ColorPair const ringCol{{1, 1, 1, 0.3764706f}, {0.8125f, 0.8125f, 0.8125f, 0.3764706f}};
ColorPair const matFrameCol{{0.8f, 0.8f, 0.8f, 1}, {0.3f, 0.3f, 0.3f, 1}};

// Handed as one block to withMatparamUniforms, so order and size matter: the zero words fill it up
// to two rows of 16 bytes, with rows and cols opening the second. The assert below catches a
// change of size, but not a change of order.
struct MatparamWords {
  float lo, hi, absMax;
  uint32_t zero0;
  uint32_t rows, cols;
  uint32_t zero1, zero2;
};
static_assert(sizeof(MatparamWords) == 32);

ColorPair const dialBelowCol{{1.0f, 0.6392157f, 0.18431373f, 1}, {0.7039216f, 0.3925717f, 0.0f, 1}};
ColorPair const dialAboveCol{{0.24705882f, 0.9529412f, 1.0f, 1}, {0.0f, 0.6452206f, 0.6882353f, 1}};

float normalised(float value, float range, DistType dist)
{
  // The exponential case is 0 at value == range and reaches 1 at e squared times the range: 0.739
  // with range 0.1 gives about 0.5 * ln 7.39 = 1. It needs value / range above zero for a finite
  // result. The other distributions divide, and nothing is clamped here.
  return dist == exponential ? 0.5f * std::log(value / range) : value / range;
}

// The quad of the dial with its uniforms in force; false (reported) when the shader's setup is not pul.
bool dialQuad(G8DrawList &dl, vec3 const &P, vec3 const &U, vec3 const &V, DialUniforms const &u)
{
  G8ShaderSetup &setup = dl.getSetup(&dialShader);
  // The quad below passes vec2 coordinates at its corners, which calls for this vertex type. On
  // false the callers skip the value text as well, so no number floats without its dial.
  if (setup.vertexType != G8VT_pul) {
    dl.badShader(&dialShader, "drawDialStd (pul)", {G8VT_pul});
    return false;
  }
  // Must stay a named local: it has to live past the addQuad call for the uniforms to apply to
  // this quad.
  auto block = dl.withDialUniforms(u, &dialShader);
  // The quad reaches 1.1 radii each way and its coordinates run to the same 1.1, so length 1 in
  // the shader's coordinates is one dial radius, with a margin of a tenth around it.
  dl.addQuad(P - 1.1f * U - 1.1f * V, vec2(-1.1f, -1.1f), P + 1.1f * U - 1.1f * V, vec2(1.1f, -1.1f), P - 1.1f * U + 1.1f * V,
    vec2(-1.1f, 1.1f), P + 1.1f * U + 1.1f * V, vec2(1.1f, 1.1f), 0.1f, &dialShader);
  return true;
}

void dialText(G8DrawList &dl, vec3 const &P, vec3 const &V, float a, std::string const &text, Color const &c)
{
  ImFont const *font = sheetFont();
  if (!font) return;
  // The text's right direction is the dial's up vector turned a quarter clockwise, so text turns
  // and scales with the dial. For V = (0, 0.3, 0) and a = 0.65, right is (0.195, 0, 0) and down is
  // (0, -0.195, 0).
  vec3 right(a * V.y(), -a * V.x(), 0), down = -a * V;
  dl.addText(P, right, down, vec3(0, 0, 1), text, c, font, 0.5f, 0.5f, 0, &glowingTextShader);
}

} // namespace

DialUniforms dialUniformsReal(float value, float range, DistType dist, bool hovered, PolicyTerrainMap const *map)
{
  DialUniforms u;
  u.dialMode = 0;
  u.dialValue = normalised(value, range, dist);
  u.hovered = hovered ? 1 : 0;
  // Without a map, or with one whose dimension isn't valid, the marks keep their defaults. In the
  // linear case a base of 0.5 with range 1 and a map reach of 0.25 puts them at 0.25 and 0.75.
  if (map && dimValid(map->spec.xVar)) {
    float m = map->xBase / range;
    if (dist == exponential) m = std::log(m);
    u.markLo = m - map->spec.xVar.range;
    u.markHi = m + map->spec.xVar.range;
  }
  return u;
}

DialUniforms dialUniformsComplex(std::complex<float> value, float range, bool hovered)
{
  DialUniforms u;
  u.dialMode = 1;
  // Both parts are divided by the one range, which keeps their proportion: 3 + 4i with range 5
  // gives 0.6 and 0.8.
  u.dialValue = value.real() / range;
  u.dialValue2 = value.imag() / range;
  u.hovered = hovered ? 1 : 0;
  return u;
}

DialUniforms dialUniformsInterval(float lo, float hi, float range, bool hovered)
{
  DialUniforms u;
  u.dialMode = 2;
  // The ends are fractions of the range. In drawCellParams that range is the trace's duration, so
  // 1 and 2 in a trace of length 4 become 0.25 and 0.5.
  u.dialValue = lo / range;
  u.dialValue2 = hi / range;
  u.hovered = hovered ? 1 : 0;
  return u;
}

// Follows the sign of normalised: an exponential dial is neutral at its range, the others at zero.
// The neutral value itself counts as above.
bool dialValueBelow(float value, float range, DistType dist) { return value < (dist == exponential ? range : 0.0f); }

float dialAngle(float value, float range, DistType dist) { return normalised(value, range, dist); }

void drawDialStd(G8DrawList &dl, DialPlace const &at, DialReading const &v, bool hovered, PolicyTerrainMap const *map)
{
  if (!dialQuad(dl, at.centre, at.right, at.up, dialUniformsReal(v.value, v.range, v.dist, hovered, map))) return;
  // A single number is set at 0.65 of the radius; the complex and interval dials use 0.45 because
  // they fit two numbers in the same circle.
  dialText(dl, at.centre, at.up, 0.65f, repr_0_3g(v.value), col(dialValueBelow(v.value, v.range, v.dist) ? dialBelowCol : dialAboveCol));
}

void drawDialStd(G8DrawList &dl, DialPlace const &at, std::complex<float> value, float range, bool hovered)
{
  if (!dialQuad(dl, at.centre, at.right, at.up, dialUniformsComplex(value, range, hovered))) return;
  dialText(dl, at.centre, at.up, 0.45f, fmtVal(value), col(dialAboveCol));
}

void drawDialInterval(G8DrawList &dl, DialPlace const &at, vec2 const &interval, float range, bool hovered)
{
  if (!dialQuad(dl, at.centre, at.right, at.up, dialUniformsInterval(interval.x(), interval.y(), range, hovered))) return;
  dialText(dl, at.centre, at.up, 0.45f, fmtVal(interval.x()) + " " + fmtVal(interval.y()), col(dialAboveCol));
}

void DrawTraceAccum::drawOpFinal(DrawTraceCmd &cmd, DrawOpDial const *op)
{
  vec3 c(op->center[0], op->center[1], op->center[2]);
  // A dial inside a drawing is always linear, is never shown as hovered and carries no map, so it
  // has no marks.
  drawDialStd(dl, {cmd.X(c), cmd.R(vec3(op->radius, 0, 0)), cmd.R(vec3(0, op->radius, 0))}, {op->value, op->range, linear}, false,
    nullptr);
}

std::vector<vec3> paramDialRow(vec3 const &pos, float r, std::vector<float> const &anchorX)
{
  std::vector<vec3> out;
  float x = pos.x() + r, y = pos.y() + r;
  for (float ax : anchorX) {
    // Each dial stands over its anchor unless that is closer than 0.72 to the previous dial, which
    // then pushes it right. With pos.x 0, r 0.3 and anchors 0.1, 0.5 and 3, the dials land at 0.3,
    // 1.02 and 3.
    float xi = std::max(x, ax);
    out.emplace_back(xi, y, pos.z());
    x = xi + 0.72f;
  }
  // Here x is already one step past the last dial, so the row is repacked once that dial stands
  // 4.28 or more from the left. Packing drops the anchors and spaces the dials evenly from the
  // left edge; a long enough row can still pass 5.
  if (!out.empty() && x - pos.x() >= 5)
    for (size_t i = 0; i < out.size(); i++) out[i] = vec3(pos.x() + r + 0.72f * float(i), y, pos.z());
  return out;
}

DialHits dialHitTest(vec3 const &anchor, vec3 const &point)
{
  float const x = point.x(), y = point.y(), px = anchor.x(), py = anchor.y();
  auto sq = [](float v) { return v * v; };
  // The box is 0.75 wide while neighbouring dials may stand 0.72 apart, and the dial and terrain
  // boxes overlap in height between 0.25 and 0.3. More than one can therefore be hit at once, and
  // the distances tell which is nearer.
  bool const inX = px - 0.375f <= x && x <= px + 0.375f;
  DialHits h;
  h.dial = inX && py - 0.22f <= y && y <= py + 0.3f;
  // Sideways offsets are halved before squaring, so 0.2 to the side counts 0.01 and 0.2 up counts
  // 0.04. The distances are filled in even when the boxes are missed.
  h.dialDist = sq(py - y) + sq((px - x) / 2);
  h.terrain = inX && py + 0.25f <= y && y <= py + 0.47f;
  h.terrainDist = sq(py + 0.26f - y) + sq((px - x) / 2);
  return h;
}

void addFrame(G8DrawList &list, std::array<vec3, 4> const &corners, Color const &cl, G8ShaderGeneric const *shader, float t, float layer)
{
  // Corners come as lower left, lower right, upper left, upper right, of an upright rectangle,
  // since the offsets run along x and y. The four strips lie outside it, each t thick, and overlap
  // at the corners so that no notch is left.
  auto const &[a, b, c, d] = corners;
  auto off = [](vec3 const &p, float dx, float dy) { return vec3(p.x() + dx, p.y() + dy, p.z()); };
  list.addQuad(off(a, -t, -t), cl, off(b, t, -t), cl, off(a, -t, 0), cl, off(b, t, 0), cl, layer, shader);
  list.addQuad(off(c, -t, 0), cl, off(d, t, 0), cl, off(c, -t, t), cl, off(d, t, t), cl, layer, shader);
  list.addQuad(off(a, 0, -t), cl, off(c, 0, t), cl, off(a, -t, -t), cl, off(c, -t, t), cl, layer, shader);
  list.addQuad(off(b, t, -t), cl, off(d, t, t), cl, off(b, 0, -t), cl, off(d, 0, t), cl, layer, shader);
}

// ---- the terrain maps of the shown scalar parameters, drawn as squiggles above their dials

std::pair<PolicyTerrainMap *, bool> getPolicyTerrainMapByParam(FrameCache const &cache, uint32_t p)
{
  if (p >= cache.terrainMaps.size()) return {nullptr, false};
  // The pointer is borrowed from the cache's entry, which updatePolicyTerrain replaces, so fetch
  // it anew for each drawing. A missing done flag reads as not done.
  return {cache.terrainMaps[p].get(), p < cache.terrainMapDone.size() && cache.terrainMapDone[p]};
}

void updatePolicyTerrain(Sheet const &sheet, UiState const &view, Trace const *activeTrace, FrameCache &cache)
{
  uint32_t const P = sheet.nParams;
  // Everything is cleared before the first early return, so a sheet without a trace or reward
  // cells shows no maps from an earlier call. The spread is dropped before the arena it was made
  // in.
  cache.terrainMaps.assign(P, nullptr);
  cache.terrainMapDone.assign(P, false);
  cache.rewardSpread = nullptr;
  cache.rewardArena.reset();
  auto const &cs = sheet.compiled;
  if (!cs || !activeTrace || view.rewardCells.empty()) return;
  cache.rewardArena = std::make_unique<Arena>();
  cache.rewardSpread = CellVals::mk(cs.get(), *cache.rewardArena);
  if (!cache.rewardSpread) return;
  std::vector<BoxedRef> metrics;
  std::vector<float> bases;
  for (uint32_t c : view.rewardCells) {
    if (!sheet.liveCells.has(c)) continue;
    auto refs = sheet.refsByCell(c);
    if (refs.empty() || !refs[0].valid()) continue;
    metrics.push_back(refs[0]);
    // Pushed together with its metric: bases[i] must remain the value of metrics[i] at the
    // cursor's sample, since the spec passes them as parallel lists.
    bases.push_back(activeTrace->getVal_F(view.visCursIndex, refs[0]));
  }
  if (metrics.empty()) return;
  uint64_t const hash = sheet.params.hashOverall();
  for (uint32_t c : view.visibleCells) {
    if (c >= sheet.cellParams.size()) continue;
    for (uint32_t p : sheet.cellParams[c]) {
      // Only single float parameters get a map; the others keep the null entry set above.
      if (p >= P || !sheet.paramType.at(p).isF()) continue;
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
      cache.terrainMaps[p] = map;
      cache.terrainMapDone[p] = done;
      // Held to the end of this parameter's turn, as the grids are read throughout the loop below.
      std::lock_guard lk(map->gridMutex);
      for (size_t k = 0; k < spec.rMetrics.size() && k < map->grids.size(); k++) {
        BoxedRef const &ref = spec.rMetrics[k];
        // The sum is taken in 64 bits so that an offset near the 32-bit limit can't wrap and pass
        // the bounds check. The value is then copied with memcpy, because the buffer is plain
        // bytes.
        if (!ref.type.isF() || uint64_t(ref.ofs) + 4 > cache.rewardSpread->bufSize) continue;
        float cur;
        std::memcpy(&cur, cache.rewardSpread->data() + ref.ofs, 4);
        // Keeps the largest deviation of each metric over all the shown parameters, so the
        // squiggles share one scale and can be compared. Deviations of 0.2, 0.5 and 0.3 would
        // leave 0.5, if the slot held no more before.
        float next = std::max(cur, map->grids[k].maxDeviation);
        std::memcpy(cache.rewardSpread->data() + ref.ofs, &next, 4);
      }
    }
  }
}

// ---- widgets

void drawCellParams(SheetModel const &m, SheetData &d, G8DrawList &list, uint32_t c, SheetLayoutCell const &L, CellTextAt const &text)
{
  if (!m.sheet) return;
  Sheet const &sheet = *m.sheet;
  UiState const &view = d.view;
  FrameCache &cache = d.cache;
  Trace const *activeTrace = m.activeTrace.get();
  if (L.inset || L.exportMode || c >= sheet.cellParams.size()) return;
  auto const &params = sheet.cellParams[c];
  if (params.empty() || text.charPositions.empty()) return;
  uint32_t const P = sheet.nParams;
  // A row of another length belongs to a different parameter list, and indexing it by i would pair
  // dials with the wrong parameters, so nothing is drawn.
  float const r = L.dialRadius;
  // The dials where the layout placed them, each linked to its literal in the text drawn.
  if (c >= cache.paramDialPositions.size() || cache.paramDialPositions[c].size() != params.size()) return;
  auto const &row = cache.paramDialPositions[c];
  std::vector<vec3> const anchors = literalMiddles(sheet, c, text);
  for (size_t i = 0; i < params.size(); i++) {
    uint32_t const p = params[i];
    if (p >= P || p >= sheet.paramSubstr.size()) continue;
    FormulaSubstr const s = sheet.paramSubstr[p];
    // An empty range at 0 means there is no literal to link to. The dial is skipped, but i still
    // advances, so the later ones keep their places in the row.
    if (s.begin == 0 && s.end == 0) continue;
    vec3 const dial = row[i];
    vec3 const P0 = dial - vec3(0, 0, 0.01f), U(r, 0, 0), V(0, r, 0);
    DialPlace const at{P0, U, V};
    // Pointing at the squiggle also lights the dial and draws the link to the literal.
    bool const hovered = view.pickItem == PickItem{PICK_DIAL, p} || view.pickItem == PickItem{PICK_TERRAIN, p};
    TypeTag const type = sheet.paramType.at(p);
    ParamInterp const interp = sheet.paramInterp.at(p);
    DistType const dist = sheet.paramDist.at(p);
    float const range = sheet.paramRange.at(p);
    Eigen::MatrixXf const &value = sheet.params.valueByParam(p);
    if (interp == bumpPair && type == typeVec2 && value.size() >= 2) {
      // The interval is measured against the trace's whole duration: a dt of 0.01 over 500 steps
      // gives 5. Without a trace the values are taken as they are.
      float span = activeTrace ? activeTrace->dt * float(activeTrace->size()) : 1.0f;
      drawDialInterval(list, at, vec2(value.data()[0], value.data()[1]), span, hovered);
    }
    else if (interp == direct && type.kind() == TK_mat && value.size() > 0) {
      float lo = value.minCoeff(), hi = value.maxCoeff();
      float rms = float(rootmeannormsq(value));
      if (view.pickItem == PickItem{PICK_DIAL, p}) {
        list.addAnnulus(P0, U, V, 0.95f, 1.05f, 0, float(2 * M_PI), col(ringCol), 0.3f, &unshinySolidShader);
        uint32_t R = uint32_t(value.rows()), C = uint32_t(value.cols());
        // The side of one matrix entry: 0.05 up to 80 rows or columns, and beyond that shrunk so
        // that the longer side stays 4. A 10 x 200 matrix gets 0.02 and is drawn 4 wide and 0.2
        // high.
        float a = std::min(4.0f / float(std::max(R, C)), 0.05f);
        vec3 O(P0.x() + 1.5f * V.x(), P0.y() + 1.5f * V.y() + 0.2f, P0.z() + 1.5f * V.z());
        vec3 Oc = O + vec3(C * a, 0, 0), Or = O + vec3(0, R * a, 0), Ocr = O + vec3(C * a, R * a, 0);
        // A failure to make the buffer is logged against the cell and costs only the picture of
        // the entries; the frame, the figures and the dial are still drawn.
        try {
          GpuBufferResources &buf = mkParamBuf(list.window, sheet, p);
          if (buf.buffers[0]) {
            MatparamWords w{lo, hi, std::max(std::abs(lo), std::abs(hi)), 0, R, C, 0, 0};
            auto g0 = list.withMatparamData(buf.buffers[0], &matparamShader);
            auto g1 = list.withMatparamUniforms(w, &matparamShader);
            // The second coordinate runs from the row count at the bottom to 0 at the top, so the
            // first row is shown uppermost.
            list.addQuad(O, vec2(0, float(R)), Oc, vec2(float(C), float(R)), Or, vec2(0, 0), Ocr, vec2(float(C), 0), 0, &matparamShader);
          }
        }
        catch (std::exception const &e) {
          logDrawFailure(cache, &sheet, c, e.what());
        }
        addFrame(list, {O, Oc, Or, Ocr}, col(matFrameCol), &litSolidShader, 0.02f, 0.01f);
        if (ImFont const *font = uiFonts[4] ? uiFonts[4] : sheetFont())
          list.addText(O + vec3(0, -0.05f, 0), vec3(0.65f * r, 0, 0), vec3(0, -0.65f * r, 0), vec3(0, 0, 1),
            typeName(type) + " lo " + repr_0_3g(lo) + " hi " + repr_0_3g(hi) + " rms " + repr_0_3g(rms), col(fgPlainCol), font, 0, 0,
            0, &glowingTextShader);
      }
      // A matrix has no single value, so its dial shows the root mean square. The hover flag stays
      // false because the ring above already marks the pointed dial.
      drawDialStd(list, {dial, U, V}, {rms, range, dist}, false, nullptr);
    }
    else if (interp == direct && type.isCF() && value.size() >= 2) {
      drawDialStd(list, at, std::complex<float>(value.data()[0], value.data()[1]), range, hovered);
    }
    else if (interp == direct && type.isF() && value.size() >= 1) {
      auto [map, done] = getPolicyTerrainMapByParam(cache, p);
      if (map) {
        // A stale map is met again every frame: its failure is logged once.
        std::string why = drawSquiggle(list, sheet, dial + vec3(0, 0.26f, 0), map, done, cache.rewardSpread);
        if (view.pickItem == PickItem{PICK_TERRAIN, p}) {
          std::string big =
            drawBlownupSquiggle(list, sheet, dial + vec3(0, 0.51f, 0), map, done, ImGui::IsModOption() ? nullptr : cache.rewardSpread);
          // The small squiggle's message takes precedence, so a map that fails in both drawings is
          // reported once.
          if (why.empty()) why = std::move(big);
        }
        if (!why.empty()) logLineOnce(&cache, why);
      }
      if (auto label = getKnobNameByParam(d.input, p))
        if (ImFont const *font = uiFonts[4] ? uiFonts[4] : sheetFont())
          list.addText(dial + vec3(0, 0.33f, 0), vec3(0.2f, 0, 0), vec3(0, -0.2f, 0), vec3(0, 0, 1), *label, col(fgPlainCol), font, 0.5f,
            1.0f, 0, &glowingTextShader);
      drawDialStd(list, at, {value.data()[0], range, dist}, hovered, map);
    }
    else continue;
    // Reads anchors by the same i as params, so literalMiddles has to give one entry per
    // parameter, including those skipped above.
    if (hovered)
      list.addCatenary(anchors[i] + vec3(0, -0.08f, -0.01f), col(linkFromCol), dial + vec3(0, 0, -0.01f), col(linkToCol), vec3(0, 0, 1),
        0.25f, 1.5f, 0.3f, 0, &litSolidShader);
  }
}

// ---- the parameter menu's title: the value, its type and the distribution

void drawParamMenuTitle(Sheet const &sheet, uint32_t p)
{
  // The menu may name a parameter that has since gone from the sheet, and its cell may be gone
  // too; the title is then left out.
  if (p >= sheet.nParams || !sheet.liveParams.has(p)) return;
  unsigned c = sheet.paramCell.at(p);
  if (c >= sheet.nCells) return;
  auto const &list = sheet.cellParams.at(c);
  // The number after the @ is the parameter's place within its own cell, counted from 0, and not
  // its index p in the sheet.
  int i = int(std::find(list.begin(), list.end(), p) - list.begin());
  TypeTag t = sheet.paramType.at(p);
  Eigen::MatrixXf const &v = sheet.params.valueByParam(p);
  float r = sheet.paramRange.at(p);
  std::string const &name = sheet.cellName.at(c);
  if (t.isF() && v.size() >= 1)
    ImGui::Text("Param %s@%d %s \xe2\x88\x8a %s", name.c_str(), i, fmtVal(v.data()[0]).c_str(), typeName(t).c_str());
  else if (t.kind() == TK_mat)
    ImGui::Text("Param %s@%d rms=%s \xe2\x88\x8a %s", name.c_str(), i, fmtVal(float(rootmeannormsq(v))).c_str(), typeName(t).c_str());
  else if (t.isCF() && v.size() >= 2)
    ImGui::Text("Param %s@%d %s \xe2\x88\x8a %s", name.c_str(), i, fmtVal(std::complex<float>(v.data()[0], v.data()[1])).c_str(),
      typeName(t).c_str());
  // These lines read the range as normalised does: for linear, r is the distance from zero to
  // either end, so 2 shows [-2, 2], and for exponential it is the neutral value in the middle.
  switch (sheet.paramDist.at(p)) {
    case linear: ImGui::Text("Linear in [%s, %s]", repr_0_2g(-r).c_str(), repr_0_2g(r).c_str()); break;
    case exponential: ImGui::Text("Exponential around %s", repr_0_2g(r).c_str()); break;
    case nonnegative: ImGui::Text("Linear in [0, %s]", repr_0_2g(r).c_str()); break;
    case xavier: ImGui::Text("Xavier init with gain %s", repr_0_2g(r).c_str()); break;
  }
}
