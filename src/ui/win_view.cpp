// The View window: the live run's button, the replays and seeds, the display limits and the value
// switches.
#include "ui/win_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

#include <imgui.h>

#include "api/api.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sheet/sheet_undo.h"
#include "sim/trace.h"
#include "ui/model_data.h"
#include "ui/util_view.h"

namespace {

// An integer field of a 64-bit setting, written back only when the widget changed it.
void int64Field(char const *label, int64_t &field)
{
  // A setting beyond the int range is shown as the nearest limit, yet keeps its stored value until
  // the user edits the field.
  int v = int(std::clamp<int64_t>(field, INT32_MIN, INT32_MAX));
  if (ImGui::InputInt(label, &v)) field = int64_t(v);
}

} // namespace

Rgba rerunColor(Trace const *trace, bool dim, bool highlight)
{
  // The checks go from strongest to weakest: a missing trace ignores both flags, and a replay that
  // is switched off stays grey even if cells were flagged.
  if (!trace) return {0.5f, 0.5f, 0.5f, 0.5f};
  float a = dim ? 0.5f : 1.0f;
  if (!highlight) return {0.5f, 0.5f, 0.5f, a};
  if (trace->flaggedCells.empty()) return {0.7f, 1.0f, 0.7f, a};
  return {1.0f, 0.0f, 0.0f, a};
}

int32_t seedsFieldValue(int32_t typed, int32_t previous)
{
  return typed >= minSeeds && typed <= maxSeeds ? typed : previous;
}

void drawRerunsWindowContents(SheetModel const &m, SheetData &d)
{
  if (!m.rerunSet) return;
  RerunSet const &rs = *m.rerunSet;
  UiState &view = d.view;
  // The sheet and the replays are not changed while drawing; changes to them are queued through
  // this helper. The display settings further down are edited directly in `view`.
  auto ask = [&](Action a) { d.acts.push(std::move(a), ActPhase::Handler); };
  // The live run, for a sheet with an API that can drive a robot: started or stopped after the frame.
  if (auto const cs = m.sheet ? m.sheet->compiled : nullptr; cs && hasLiveApis(cs->apis)) {
    if (ImGui::Button("Live")) {
      // Showing no replay is queued before the live toggle is requested.
      ask(ShowRerun{nullptr, 0});
      d.acts.request(ActRequest::LiveToggle);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Start live run on %s", cs->robotHost ? cs->robotHost->c_str() : "undefined");
  }
  ImGui::PushItemWidth(100);
  int seeds = rs.numSeeds;
  // A step of 0 leaves out the plus and minus buttons.
  if (ImGui::InputInt("Seeds", &seeds, 0, 100)) {
    // With 10 seeds set, typing 5000 gives next = 10: the input is logged and nothing is queued.
    // Typing 20 gives next = 20, which is queued without a message.
    int32_t next = seedsFieldValue(seeds, rs.numSeeds);
    if (next != seeds) Wred() << "Seeds: " << seeds << " is not a number of seeds from " << minSeeds << " to " << maxSeeds;
    if (next != rs.numSeeds) ask(SetSeeds{next});
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Show multiple runs with\ndifferent results from random()\n(%d to %d)", minSeeds, maxSeeds);
  ImGui::PopItemWidth();
  if (m.sheet) {
    bool dbg = m.sheet->emitDebugs;
    // The checkbox changes a local copy; the sheet's own flag is read afresh each frame.
    if (ImGui::Checkbox("Enable debugging", &dbg)) ask(SetDebugging{dbg});
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Enable hoverdebugger, at some cost\nin recalculation speed.\nHover over an expression to see its value.");
  }
  ImGui::PushItemWidth(100);
  int64Field("Display limit r", view.matRowsDisplayLimit);
  int64Field("Display limit c", view.matColsDisplayLimit);
  int64Field("Display limit v", view.vecDisplayLimit);
  int64Field("Text limit r", view.matRowsTextLimit);
  int64Field("Text limit c", view.matColsTextLimit);
  int64Field("Text limit v", view.vecTextLimit);
  ImGui::PopItemWidth();
  if (view.visStride >= 2) ImGui::Text("Subsample: %d", view.visStride);
  ImGui::Checkbox("Visualize custom types", &view.enableVisCustomTypes);

  // Without vertical frame padding, the checkboxes are no taller than the text and fit the replay
  // rows.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, 0));
  // Runs from the last replay to the first; testing before decrementing lets the unsigned index
  // stop at 0.
  for (size_t k = rs.reruns.size(); k-- > 0;) {
    // Holding the shared pointer keeps the replay alive for the whole row and for the actions
    // queued with it.
    std::shared_ptr<RerunResult const> const r = rs.reruns[k].shared();
    if (!r) continue;
    std::string label = r->traceName.empty() ? "Pure sheet" : r->traceName;
    auto colourOf = [&](int32_t seed) {
      std::shared_ptr<Trace const> t = r->getTraceBySeed(seed, 1e30);
      if (!t) return ImVec4(0.5f, 0.5f, 0.5f, 0.5f);
      // Any pending run dims the colour; a replay that is switched off is grey.
      return imcol(rerunColor(t.get(), r->pending.load() != 0, r->flags.enabled));
    };
    // A limited width leaves room for the checkbox: at font size 13 the entry is 156 wide, and the
    // checkbox starts at 250.
    ImVec2 const size(12 * ImGui::GetFontSize(), ImGui::GetTextLineHeightWithSpacing());
    // A replay with a trace name gets a single row for seed 0 whatever the seed count. A "Pure
    // sheet" with three seeds gets its label followed by the rows 0, 1 and 2.
    if (rs.numSeeds == 1 || !r->traceName.empty()) {
      // The replay's address serves as the ID, so two replays with equal names remain separate
      // widgets.
      ImGui::PushID(r.get());
      ImGui::PushStyleColor(ImGuiCol_Text, colourOf(0));
      // The row is marked only when both the replay and the seed match the selection.
      if (ImGui::Selectable(label.c_str(), rs.selected == r && rs.selectedSeed == 0, 0, size)) ask(ShowRerun{r, 0});
      ImGui::PopStyleColor();
      if (!r->traceName.empty()) {
        ImGui::SameLine(250);
        bool on = r->flags.enabled;
        if (ImGui::Checkbox("##enabled", &on)) ask(SwitchRerun{r, on});
      }
      ImGui::PopID();
    }
    else {
      ImGui::TextUnformatted(label.c_str());
      for (int32_t i = 0; i < rs.numSeeds; i++) {
        ImGui::PushID(i);
        ImGui::PushStyleColor(ImGuiCol_Text, colourOf(i));
        if (ImGui::Selectable(std::to_string(i).c_str(), rs.selected == r && rs.selectedSeed == i, 0, size)) ask(ShowRerun{r, i});
        ImGui::PopStyleColor();
        ImGui::PopID();
      }
    }
    // Backspace over the entry is the RemoveRerun command: it reads the replay hovered this frame.
    if (ImGui::IsItemHovered()) d.input.hoveredRerun = r;
  }
  ImGui::PopStyleVar();
}
