// The tool windows over the sheet view: Pages, View, Forks, Undo Log, Help, Debug and API, the two
// inset windows and the search line; placed and drawn once per frame.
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
#include "ui/actions.h"
#include "ui/cell_editor.h"
#include "ui/sheet_ui.h"
#include "ui/tool_windows.h"
#include "ui/view_helpers.h"

namespace {

// Draws the ImGui windows that lie over the sheet and writes what the user changes straight back
// into view, sheet and rerunSet. drawMainUi decides each frame which windows show and where, and
// the draw...Contents methods fill them between its Begin and End. Changes that need more work
// only raise a flag here, such as needsEmit or uiPollLive, or go to a rerunSet method. The inset
// windows differ from the rest: they set up a camera and draw sheet cells into a draw list of
// their own.
ColorPair const apiHeaderCol{{221 / 255.0f, 221 / 255.0f, 1, 1}, {0, 0, 136 / 255.0f, 1}};
ColorPair const apiNameCol{{0.8f, 0.8f, 1, 1}, {0, 0, 0.55f, 1}};
ColorPair const errCol{{1, 221 / 255.0f, 170 / 255.0f, 1}, {0.5833333f, 0.35f, 0, 1}};

// Resolves the pair at the moment of the call, so the colour follows a change of theme from one
// frame to the next.
ImVec4 imcol(ColorPair const &c)
{
  auto const &a = c.cur();
  return ImVec4(a[0], a[1], a[2], a[3]);
}
ImVec4 imcol(Rgba const &a) { return ImVec4(a[0], a[1], a[2], a[3]); }

ImVec2 minSize(ImVec2 a, ImVec2 b) { return ImVec2(std::min(a.x, b.x), std::min(a.y, b.y)); }

// An integer field of a 64-bit setting, written back only when the widget changed it.
void int64Field(char const *label, int64_t &field)
{
  // The widget edits an int, so a larger limit is shown clamped: 5000000000 appears as 2147483647.
  // The field itself keeps its value until the user edits it.
  int v = int(std::clamp<int64_t>(field, INT32_MIN, INT32_MAX));
  if (ImGui::InputInt(label, &v)) field = int64_t(v);
}

} // namespace

// Works on the raw number so that a value without a label gives a question mark. Value 2 is the
// one drawApiWindowContents puts in the left column, and its arrow points left.
char const *apiDirectionLabel(ApiDirection d)
{
  switch (uint32_t(d)) {
    case 0: return ".";
    case 1: return ">";
    case 2: return "<";
    case 3: return ">";
    default: return "?";
  }
}

// Refuses a number out of bounds instead of clamping it: with 4 seeds in use, typing one more than
// maxSeeds gives 4 again. The caller sees a refusal by comparing the result with what was typed.
int32_t seedsFieldValue(int32_t typed, int32_t previous)
{
  return typed >= minSeeds && typed <= maxSeeds ? typed : previous;
}

// Gives indices, newest first. For n = 12 and shown = 10, low is 2 and the result runs from 11
// down to 2; an empty log gives an empty list.
std::vector<size_t> undoLogLines(size_t n, size_t shown)
{
  std::vector<size_t> out;
  size_t low = n >= shown ? n - shown : 0;
  // The test comes before the decrement takes effect in the body, so the unsigned index is never
  // used below low, even when low is 0.
  for (size_t i = n; i-- > low;) out.push_back(i);
  return out;
}

void SheetUi::drawMainUi()
{
  drawFileWindows();
  ImVec2 const V = ImGui::GetMainViewport()->Size;
  auto &tw = view.toolWindows;
  // The top of the next stacked window. Windows that are switched off leave it alone, so those
  // below move up and no gap remains.
  float y = 4;
  auto stacked = [&](int idx, char const *title, ImGuiWindowFlags flags, bool closable, std::function<void()> const &contents,
                   std::function<void()> const &sizeFirst) {
    if (!tw[size_t(idx)]) return;
    // Set every frame, so a stacked window cannot be dragged away and follows the heights of those
    // above it.
    ImGui::SetNextWindowPos(ImVec2(4, y), ImGuiCond_Always, ImVec2(0, 0));
    if (sizeFirst) sizeFirst();
    bool open = true;
    // Begin returns false for a collapsed window: its contents are skipped, but End must be called
    // all the same.
    if (ImGui::Begin(title, closable ? &open : nullptr, flags)) contents();
    // Read before End, while this window is still the current one. A window 100 high at y = 4 puts
    // the next at 108.
    y += ImGui::GetWindowHeight() + 4;
    ImGui::End();
    // Only a window with a close button can get here, since the others never hand open to ImGui.
    if (!open) tw[size_t(idx)] = false;
  };
  stacked(TOOL_PAGES, "Pages", ImGuiWindowFlags_AlwaysAutoResize, false, [&] { drawPagesWindowContents(); }, nullptr);
  // Without a rerunSet the window is hidden but its switch stays on, so it comes back with the
  // set.
  if (rerunSet) stacked(TOOL_VIEW, "View", ImGuiWindowFlags_AlwaysAutoResize, true, [&] { drawRerunsWindowContents(); }, nullptr);
  stacked(TOOL_FORKS, "Forks", ImGuiWindowFlags_AlwaysAutoResize, true, [&] { drawForkWindowContents(); }, nullptr);
  stacked(TOOL_UNDO_LOG, "Undo Log", 0, true, [&] { drawUndoWindowContents(); }, [&] {
    // Half the viewport or ten lines of text, whichever is smaller. It applies on first use only,
    // so a size the user chose later is kept.
    ImGui::SetNextWindowSize(minSize(ImVec2(V.x * 0.5f, V.y * 0.5f),
                               ImVec2(10 * ImGui::GetFontSize(), 10 * ImGui::GetTextLineHeightWithSpacing())),
      ImGuiCond_FirstUseEver);
  });
  stacked(TOOL_HELP, "Help", ImGuiWindowFlags_AlwaysAutoResize, true, [&] { drawHelpWindowContents(); }, nullptr);
  if (tw[TOOL_DEBUG]) {
    bool open = true;
    if (ImGui::Begin("Debug", &open, ImGuiWindowFlags_AlwaysAutoResize)) drawDebugWindowContents();
    ImGui::End();
    if (!open) tw[TOOL_DEBUG] = false;
  }
  // The API window, the insets and the search line are held back while saveRefusal holds a text;
  // the windows above are not.
  if (tw[TOOL_API] && sheet && saveRefusal.empty()) {
    ImGui::SetNextWindowSize(minSize(ImVec2(V.x * 0.5f, V.y * 0.5f),
                               ImVec2(20 * ImGui::GetFontSize(), 40 * ImGui::GetTextLineHeightWithSpacing())),
      ImGuiCond_FirstUseEver);
    bool open = true;
    if (ImGui::Begin("API", &open)) drawApiWindowContents();
    ImGui::End();
    if (!open) tw[TOOL_API] = false;
  }
  if (sheet && saveRefusal.empty()) {
    if (activeTrace) drawInsetWindows(*activeTrace);
    drawSearchWindow();
  }
}

void SheetUi::drawPagesWindowContents()
{
  if (!sheet) return;
  // Grows the list for added pages, which start visible, and leaves the choices already made
  // alone.
  if (view.pageVisible.size() < sheet->nPages) view.pageVisible.resize(sheet->nPages, true);
  for (uint32_t i = 0; i < sheet->nPages; i++) {
    bool on = view.pageVisible[i];
    // ImGui shows the text before ## but takes the whole label as the identity, so two pages with
    // the same name keep separate checkboxes.
    std::string label = (i == 0 ? sheet->pageFile[i] : includePageName(*sheet, i)) + "##page" + std::to_string(i);
    if (ImGui::Checkbox(label.c_str(), &on)) view.pageVisible[i] = on;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Make cells from this page visible");
  }
}

void SheetUi::drawRerunsWindowContents()
{
  if (!rerunSet) return;
  RerunSet &rs = *rerunSet;
  ImGui::PushItemWidth(100);
  int seeds = rs.numSeeds;
  // The step of 0 leaves out the plus and minus buttons, so the number is typed.
  if (ImGui::InputInt("Seeds", &seeds, 0, 100)) {
    int32_t next = seedsFieldValue(seeds, rs.numSeeds);
    // next differs from the typed number only when it was refused, so this reports the refusal
    // while the old count stays in force.
    if (next != seeds) Wred() << "Seeds: " << seeds << " is not a number of seeds from " << minSeeds << " to " << maxSeeds;
    if (next != rs.numSeeds) {
      rs.numSeeds = next;
      // Keeps the selected seed within the new count: going from 8 seeds to 3 with seed 6 selected
      // selects seed 2.
      rs.selectedSeed = std::min(rs.selectedSeed, next - 1);
      uiPollLive = true;
    }
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Show multiple runs with\ndifferent results from random()\n(%d to %d)", minSeeds, maxSeeds);
  ImGui::PopItemWidth();
  if (sheet) {
    bool dbg = sheet->emitDebugs;
    if (ImGui::Checkbox("Enable debugging", &dbg)) {
      sheet->emitDebugs = dbg;
      // The setting changes what is emitted for the sheet, so it has no effect until the sheet is
      // emitted again.
      sheet->needsEmit = true;
    }
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Enable hoverdebugger, at some cost\nin recalculation speed.\nHover over an expression to see its value.");
  }
  ImGui::PushItemWidth(100);
  // These limits bound how much of a matrix or vector is shown, r for rows, c for columns and v
  // for vectors, with separate ones for display and text.
  int64Field("Display limit r", view.matRowsDisplayLimit);
  int64Field("Display limit c", view.matColsDisplayLimit);
  int64Field("Display limit v", view.vecDisplayLimit);
  int64Field("Text limit r", view.matRowsTextLimit);
  int64Field("Text limit c", view.matColsTextLimit);
  int64Field("Text limit v", view.vecTextLimit);
  ImGui::PopItemWidth();
  if (view.visStride >= 2) ImGui::Text("Subsample: %d", view.visStride);
  ImGui::Checkbox("Visualize custom types", &view.enableVisCustomTypes);

  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, 0));
  std::shared_ptr<RerunResult> selectNext;
  // Runs from the last entry to the first, and not at all for an empty list, since the test
  // happens before k is used.
  for (size_t k = rs.reruns.size(); k-- > 0;) {
    // A copy of the pointer rather than a reference into the list, so the entry lives to the end
    // of the pass even if a call below changes the list.
    std::shared_ptr<RerunResult> r = rs.reruns[k];
    if (!r) continue;
    if (selectNext) {
      rs.select(r, 0);
      selectNext.reset();
    }
    std::string label = r->traceName.empty() ? "Pure sheet" : r->traceName;
    // A half-transparent grey marks a seed that has no trace yet; otherwise the colour tells
    // pending and enabled state.
    auto colourOf = [&](int32_t seed) {
      std::shared_ptr<Trace> t = r->getTraceBySeed(seed, 1e30);
      if (!t) return ImVec4(0.5f, 0.5f, 0.5f, 0.5f);
      return imcol(rerunColor(t.get(), r->pending.load() != 0, r->flags.enabled));
    };
    ImVec2 const size(12 * ImGui::GetFontSize(), ImGui::GetTextLineHeightWithSpacing());
    // Named replays always get one row that selects seed 0. Only the pure sheet with several seeds
    // falls to the other branch, which lists a row per seed.
    if (rs.numSeeds == 1 || !r->traceName.empty()) {
      // The address serves as identity, because two replays may carry the same name and every
      // enabled box has the same label.
      ImGui::PushID(r.get());
      ImGui::PushStyleColor(ImGuiCol_Text, colourOf(0));
      if (ImGui::Selectable(label.c_str(), rs.selected == r && rs.selectedSeed == 0, 0, size)) rs.select(r, 0);
      ImGui::PopStyleColor();
      if (!r->traceName.empty()) {
        // A fixed column, so the boxes line up whatever the length of the names. The pure sheet
        // has no box and cannot be switched off here.
        ImGui::SameLine(250);
        bool on = r->flags.enabled;
        if (ImGui::Checkbox("##enabled", &on)) setRerunEnabled(r, on);
      }
      ImGui::PopID();
    }
    else {
      ImGui::TextUnformatted(label.c_str());
      for (int32_t i = 0; i < rs.numSeeds; i++) {
        ImGui::PushID(i);
        ImGui::PushStyleColor(ImGuiCol_Text, colourOf(i));
        if (ImGui::Selectable(std::to_string(i).c_str(), rs.selected == r && rs.selectedSeed == i, 0, size)) rs.select(r, i);
        ImGui::PopStyleColor();
        ImGui::PopID();
      }
    }
    // Backspace over the entry is the RemoveRerun command: it reads the replay hovered this frame.
    if (ImGui::IsItemHovered()) hoveredRerun = r;
  }
  ImGui::PopStyleVar();
}

void SheetUi::drawForkWindowContents()
{
  ImGui::PushItemWidth(200);
  // Holds its own reference to the compiled sheet, so forkOrder stays valid while a checkbox
  // changes the set of enabled forks.
  auto const cs = sheet ? sheet->compiled : nullptr;
  if (cs && rerunSet) {
    if (cs->forkOrder.empty()) ImGui::TextUnformatted("Add a fork by using fork in a formula");
    int n = 0;
    for (uint32_t f : cs->forkOrder) {
      n++;
      // Only the first nine forks carry a number; later ones get spaces in its place. The id at
      // the end keeps forks with equal descriptions apart.
      std::string label = (n <= 9 ? "\xe2\x8c\xa5" + std::to_string(n) + " " : std::string("   ")) + sheet->getForkDesc(f) + "##fork" +
        std::to_string(f);
      bool on = rerunSet->isForkEnabled(f);
      if (ImGui::Checkbox(label.c_str(), &on)) rerunSet->setForkEnabled(f, on);
    }
  }
  ImGui::PopItemWidth();
}

// Prints at most the ten newest records, newest at the top.
void SheetUi::drawUndoWindowContents()
{
  if (!sheet) return;
  size_t const n = sheet->undoLog.size();
  for (size_t i : undoLogLines(n, 10)) {
    auto const &rec = sheet->undoLog[i];
    if (rec) {
      std::ostringstream s;
      rec->print(s, *sheet);
      // The dots mark the newest record while it is not finalized and may still take further
      // changes.
      ImGui::Text("%s%s", s.str().c_str(), i + 1 == n && !rec->finalized ? "..." : "");
    }
    if (i == sheet->undoPos && sheet->undoPos < n) ImGui::Separator();
  }
  if (n > 10) ImGui::Text("...%d more", int(n - 10));
}

// The key table is built from actionRows and editorKeys, so a new command or editor key appears
// here without a change to this method. Only the five opening lines are written by hand.
void SheetUi::drawHelpWindowContents()
{
  ImGui::TextUnformatted("Scroll up/down to zoom around cursor.");
  ImGui::TextUnformatted("Left/right arrows to scrub time. Or shift-2-finger-drag");
  ImGui::TextUnformatted("Hover over a blue knob and shift-2-finger-drag to modify parameters");
  ImGui::TextUnformatted("Click to select a formula. Click again to edit (Emacs keybindings)");
  ImGui::TextUnformatted("Right click for menu");
  ImGui::Separator();
  // Every row's chord, label and help; then the cell editor's keys.
  ImVec2 const V = ImGui::GetMainViewport()->Size;
  float const rowH = ImGui::GetTextLineHeightWithSpacing();
  size_t const n = actionRows().size() + editorKeys().size();
  // The height fits all rows plus the header, up to 40% of the viewport but no less than six rows;
  // beyond that the table scrolls. With 50 keys, rows of 20 and a viewport 1000 high it is 400
  // rather than 1020.
  ImVec2 const size(std::clamp(0.5f * V.x, 400.0f, 900.0f), std::min(float(n + 1) * rowH, std::max(0.4f * V.y, 6 * rowH)));
  auto flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit;
  // EndTable may be called only when BeginTable returned true, hence the return.
  if (!ImGui::BeginTable("keys", 3, flags, size)) return;
  // Keeps the header row in place while the rest scrolls.
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("Keys");
  ImGui::TableSetupColumn("Command");
  ImGui::TableSetupColumn("What it does", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableHeadersRow();
  auto line = [](std::string const &keys, char const *label, char const *help) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    // A command without a chord can still be reached from a menu, and the cell says so instead of
    // staying blank.
    ImGui::TextUnformatted(keys.empty() ? "(menu)" : keys.c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(label);
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(help);
  };
  for (ActionRow const &row : actionRows()) line(chordText(row), row.label, row.help);
  for (EditorKey const &k : editorKeys()) {
    // A temporary row carries just the modifiers and the key, so editor keys are spelled by the
    // same chordText as the commands.
    ActionRow key{};
    key.mods = k.mods;
    key.key = k.key;
    line(chordText(key), "Editing a cell", k.help);
  }
  ImGui::EndTable();
}

// Addresses are printed to be compared: when the compiled address under activeTrace differs from
// the sheet's, the trace belongs to another compiled sheet, and drawInsetWindows then shows no
// values from it.
void SheetUi::drawDebugWindowContents()
{
  if (sheet) {
    {
      Textp t;
      t << "sheet files: [";
      for (size_t i = 0; i < sheet->pageFile.size(); i++) t << (i ? " " : "") << sheet->pageFile[i];
      t << "]";
    }
    Textp() << "  .nParams: " << sheet->nParams;
    Textp() << "  .compiled: " << static_cast<void const *>(sheet->compiled.get());
    if (auto const &cs = sheet->compiled) {
      Textp() << "  .compiled.padSize: " << cs->padSize[0] << "/" << cs->padSize[1] << "/" << cs->padSize[2];
    }
  }
  Textp() << "activeTrace: " << static_cast<void const *>(activeTrace.get());
  if (activeTrace) {
    Textp() << "  .compiled: " << static_cast<void const *>(activeTrace->compiled.get());
    Textp() << "  .nVals: " << activeTrace->size();
  }
  Textp() << "vis: " << view.visBegin << " - " << view.visEnd << " @ " << view.visCursIndex;
  Textp() << "  visibleCells.size=" << view.visibleCells.size();
  Textp() << "  zoomScale=" << view.zoomScale << " screenScale=" << view.screenScale;
  Textp() << "liveClient: " << static_cast<void const *>(liveClient.get());
  if (rerunSet) {
    Textp() << "reruns.size=" << rerunSet->reruns.size();
    Textp t;
    t << "selectedRerun=" << static_cast<void const *>(rerunSet->selected.get()) << " seed=" << rerunSet->selectedSeed << "/"
      << rerunSet->numSeeds;
    if (auto const &r = rerunSet->selected)
      t << " .traceName=" << r->traceName << " .running=" << r->pending.load() << " enabled=" << r->flags.enabled;
  }
  Textp() << "traceBufBuilds=" << traceBufBuilds;
}

// Sorts each API's refs into two lists of matching rows, then prints them side by side. A null
// entry is an empty place in a row.
void SheetUi::drawApiWindowContents()
{
  auto const cs = sheet ? sheet->compiled : nullptr;
  if (!cs) return;
  bool first = true;
  for (auto const &api : cs->apis) {
    if (!api) continue;
    if (!first) ImGui::TextUnformatted("");
    first = false;
    // The font may be absent, and the push and the pop test the same slot so that they stay
    // paired.
    if (uiFonts[3]) ImGui::PushFont(uiFonts[3]);
    ImGui::TextColored(imcol(apiHeaderCol), "API %s type=%s version=%s", api->apiInstance.c_str(), api->apiType.c_str(),
      api->apiVersion.c_str());
    if (uiFonts[3]) ImGui::PopFont();
    for (auto const &m : api->errors) ImGui::TextColored(imcol(fgErrorCol), "%s", m.c_str());
    // Sensors to the left, everything else to the right, section headings across.
    std::vector<GenericApiRef const *> left, right;
    for (GenericApiRef const *s : api->refs) {
      if (!s) continue;
      // Both lists are filled up to equal length first, so the heading gets a row of its own. With
      // three entries on the left and one on the right, the right gets two nulls and the heading
      // lands at index 3.
      if (s->dir == ApiDirection::section) {
        while (left.size() < right.size()) left.push_back(nullptr);
        while (right.size() < left.size()) right.push_back(nullptr);
        left.push_back(s);
        right.push_back(nullptr);
      }
      else if (uint32_t(s->dir) == 2) left.push_back(s);
      else right.push_back(s);
    }
    ImGui::Indent(30);
    ImGui::Columns(2, nullptr, true);
    auto place = [&](GenericApiRef const *s) {
      if (s) {
        std::string slot = s->name;
        // Drops the part up to the first dot, which the API header makes redundant: arm.joint.q is
        // shown as joint.q.
        if (size_t dot = slot.find('.'); dot != std::string::npos) slot = slot.substr(dot + 1);
        // getCell answers 0xFFFFFFFF when no cell has the name; such a slot is drawn in the error
        // colour.
        bool implemented = sheet->getCell(s->name) != 0xFFFFFFFFu;
        ImGui::TextColored(imcol(implemented ? fgPlainCol : errCol), "%s %s \xe2\x88\x8a %s", apiDirectionLabel(s->dir), slot.c_str(),
          typeName(s->ref.type).c_str());
      }
      // Advances for an empty place too, or the entries that follow would slip into the wrong
      // column.
      ImGui::NextColumn();
    };
    for (size_t i = 0; i < std::max(left.size(), right.size()); i++) {
      GenericApiRef const *l = i < left.size() ? left[i] : nullptr;
      if (l && l->dir == ApiDirection::section) {
        // Leaves the two columns so the heading can run across the full width, then opens them
        // again for the rows below.
        ImGui::Columns(1);
        ImGui::Unindent(15);
        std::string name = l->name;
        if (size_t dot = name.find('.'); dot != std::string::npos) name = name.substr(dot + 1);
        if (uiFonts[3]) ImGui::PushFont(uiFonts[3]);
        ImGui::TextColored(imcol(apiNameCol), "%s", name.c_str());
        if (uiFonts[3]) ImGui::PopFont();
        ImGui::Indent(15);
        ImGui::Columns(2, nullptr, true);
        // The right side of a heading row is always null, so there is nothing more to place.
        continue;
      }
      place(l);
      place(i < right.size() ? right[i] : nullptr);
    }
    ImGui::Columns(1);
    ImGui::Unindent(30);
  }
}

// Draws the cells of each open inset from top to bottom. ImGui supplies the frame, the scrollbar
// and the size, while the cells go into the inset's own list.
void SheetUi::drawInsetWindows(Trace &trace)
{
  ImVec2 const VS = ImGui::GetMainViewport()->Size;
  float const W = VS.x, H = VS.y;
  for (auto &inset : insets) {
    if (!inset->open) continue;
    ImGui::SetNextWindowBgAlpha(0);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_NoNav;
    if (inset->name == "R") {
      float h = H - 20;
      // The height limits the width as well: a viewport of 2000 x 1000 gives min(400, 323), so
      // 323, and never less than 150.
      ImGui::SetNextWindowSize(ImVec2(std::max(std::min(0.2f * W, 0.33f * h), 150.0f), h), ImGuiCond_FirstUseEver);
      ImGui::SetNextWindowSizeConstraints(ImVec2(150, 150), ImVec2(0.5f * W, h));
      // The pivot (1, 0) pins the upper right corner, so the window grows to the left when
      // resized. The L inset below pins its lower left corner in the same way.
      ImGui::SetNextWindowPos(ImVec2(W - 4, 0), ImGuiCond_Always, ImVec2(1, 0));
      flags |= ImGuiWindowFlags_NoMove;
    }
    else if (inset->name == "L") {
      ImGui::SetNextWindowSize(ImVec2(std::min(0.2f * W, 500.0f), 0.25f * H), ImGuiCond_FirstUseEver);
      ImGui::SetNextWindowSizeConstraints(ImVec2(150, 150), ImVec2(0.5f * W, H - 20));
      ImGui::SetNextWindowPos(ImVec2(4, H), ImGuiCond_Always, ImVec2(0, 1));
      flags |= ImGuiWindowFlags_NoMove;
    }
    if (ImGui::Begin(inset->name.c_str(), &inset->open, flags)) {
      ImVec2 lo = ImGui::GetWindowContentRegionMin(), hi = ImGui::GetWindowContentRegionMax(), wp = ImGui::GetWindowPos();
      G8DrawList &list = inset->list;
      list.viewport = {int32_t(wp.x + lo.x), int32_t(wp.y + lo.y), int32_t(wp.x + hi.x), int32_t(wp.y + hi.y)};
      // At least one pixel each way, so that scale and the aspect ratio never divide by zero in a
      // window squeezed flat.
      float const innerW = std::max(1.0f, hi.x - lo.x), innerH = std::max(1.0f, hi.y - lo.y);
      // Pixels per sheet unit, taking five units to the inner width. At 400 pixels it is 80, and
      // scrolling by 160 moves the view down 2 units.
      float const scale = innerW / 5;
      float const t = -ImGui::GetScrollY() / scale;
      float const a = innerW / innerH;
      list.lookat = vec3(0, t, 0);
      list.eyepos = list.lookat + vec3(0, 0, 20);
      list.up = vec3(0, 1, 0);
      list.fov = 0.38397244f;
      // Captures a and t by value, because the list keeps the function after these locals are
      // gone. The factor a on the vertical scale keeps units square in a window of any shape.
      list.projViewFunc = [a, t](G8DrawList &l) {
        mat4 P;
        P << 11.111111f, 0, 0, -30, 0, 11.111111f * a, 0, 30, 0, 0, -1, -1, 0, 0, -1, 1;
        mat4 Vm;
        Vm << 1, 0, 0, 0.2f, 0, 1, 0, -t, 0, 0, 1, -30, 0, 0, 0, 1;
        l.proj = P;
        l.view = Vm;
      };
      list.setProjView();
      // Without the clearing, a ray from an earlier frame would go on picking cells after the
      // pointer has left.
      if (ImGui::IsWindowHovered()) list.setPickRay();
      else list.clearPickRay();
      float c = ColorPair::uiLight.load() ? 1.0f : 0.0f;
      Color back(c, c, c, 0.8f);
      list.addQuad(vec3(-2, -22, 0), back, vec3(8, -22, 0), back, vec3(-8, 2, 0), back, vec3(8, 2, 0), back, -1, &maskShader);
      SheetLayoutGlobal global = getLayoutGlobal(view);
      // Values are laid out by the compiled sheet that made the trace. If the sheet has been
      // compiled anew, the offsets need not match, so the cells are drawn without values.
      CellVals *vals = trace.compiled == sheet->compiled ? trace.getVal(global.cursorIndex) : nullptr;
      float y = 0;
      for (uint32_t cell : inset->cells) {
        if (!sheet->liveCells.has(cell)) continue;
        SheetLayoutCell layout = getLayoutCell(view, global, cell, vec3(0, y, 0), sheet->cellSize.at(cell), true, false, false);
        layout.hovered = view.pickItem.isCell(cell);
        // One failing cell is logged and the rest still draw; y moves on in either case, so the
        // layout does not jump.
        try {
          drawCell(list, cell, vals, layout);
          drawCellData(list, cell, vals, layout, trace);
        }
        catch (std::exception const &e) {
          logDrawFailure(cell, e.what());
        }
        y -= layout.extentHeight;
      }
      // Tells ImGui how tall the contents are, which sets the scrollbar's reach. y is negative
      // here: cells 4.5 units high in all at scale 80 give 360 pixels. It must be the same scale
      // that turned the scroll into t.
      ImGui::SetCursorPosY(-y * scale);
    }
    ImGui::End();
  }
}

// A status line only: it takes no mouse input, so clicks go through to the sheet. The pivot (0, 1)
// holds its lower edge 20 pixels above the bottom.
void SheetUi::drawSearchWindow()
{
  if (view.uiMode != MODE_SEARCH) return;
  ImGui::SetNextWindowPos(ImVec2(0, ImGui::GetIO().DisplaySize.y - 20), ImGuiCond_Always, ImVec2(0, 1));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMouseInputs |
    ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("Search", nullptr, flags)) {
    int n = int(view.searchMatches.size());
    // The error colour means that typed text matches nothing; an empty search stays plain.
    ImGui::PushStyleColor(ImGuiCol_Text, imcol(n == 0 && !view.searchText.empty() ? fgErrorCol : fgPlainCol));
    // The remainder wraps an index that has run past the matches: index 7 of 5 shows as 3 / 5. A
    // negative index means no match is chosen, and only the count is shown.
    if (view.searchIndex >= 0 && n > 0)
      ImGui::Text("Search: %s (%d / %d matches)", view.searchText.c_str(), view.searchIndex % n + 1, n);
    else ImGui::Text("Search: %s (%d matches)", view.searchText.c_str(), n);
    ImGui::PopStyleColor();
  }
  ImGui::End();
}
