// The tool windows over the sheet view, stacked down the left edge and drawn once per frame:
// Pages, View, Forks, Undo Log, Help, Debug and API; the file windows first.
#include "ui/win_tools.h"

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
#include "ui/act_keyframes.h"
#include "ui/main_ui.h"
#include "ui/model_data.h"
#include "ui/win_api.h"
#include "ui/win_debug.h"
#include "ui/win_files.h"
#include "ui/win_forks.h"
#include "ui/win_help.h"
#include "ui/win_pages.h"
#include "ui/win_save_as.h"
#include "ui/win_undo.h"
#include "ui/win_view.h"

namespace {

// Takes the smaller width and the smaller height separately, so the result can mix both arguments.
ImVec2 minSize(ImVec2 a, ImVec2 b) { return ImVec2(std::min(a.x, b.x), std::min(a.y, b.y)); }

} // namespace

void drawToolWindows(SheetModel const &m, SheetData &d)
{
  UiState &view = d.view;
  // The file windows only report what was chosen; the work is queued in d.acts, so no file is
  // loaded in the middle of drawing.
  FileWindowsAsk const ask = drawFileWindows(m, d);
  if (ask.load) d.acts.push(LoadFile{*ask.load});
  if (ask.saveAs) d.acts.push(CommitSaveAs{}, ActPhase::Handler);
  // Choosing a keyframe glides to it, or loads its file after the frame.
  if (ask.keyframe && d.keyframes)
    if (std::string file = d.keyframes->advance(view, m.sheet.get(), m.activeTrace.get(), 0); !file.empty()) d.acts.push(LoadFile{file});
  ImVec2 const V = ImGui::GetMainViewport()->Size;
  auto &tw = view.toolWindows;
  // The top of the next stacked window. Each open window moves it down by its own height plus a
  // gap of 4, so a hidden one leaves no hole.
  float y = 4;
  auto stacked = [&](int idx, char const *title, ImGuiWindowFlags flags, bool closable, std::function<void()> const &contents,
                   std::function<void()> const &sizeFirst) {
    if (!tw[size_t(idx)]) return;
    ImGui::SetNextWindowPos(ImVec2(4, y), ImGuiCond_Always, ImVec2(0, 0));
    // Runs before Begin(), because a size set for the next window applies to the window begun
    // next.
    if (sizeFirst) sizeFirst();
    bool open = true;
    // Begin() returns false for a collapsed window: its contents are skipped, but its height still
    // counts and End() is still called.
    if (ImGui::Begin(title, closable ? &open : nullptr, flags)) contents();
    // The height has to be read before End(), while this window is still the current one.
    y += ImGui::GetWindowHeight() + 4;
    ImGui::End();
    // The close button clears `open` during Begin(), so the window is drawn once more and is gone
    // from the next frame on.
    if (!open) tw[size_t(idx)] = false;
  };
  // Pages has no close button; only its flag in toolWindows hides it.
  stacked(TOOL_PAGES, "Pages", ImGuiWindowFlags_AlwaysAutoResize, false, [&] { drawPagesWindowContents(m.sheet.get(), view.pageVisible); }, nullptr);
  if (m.rerunSet) stacked(TOOL_VIEW, "View", ImGuiWindowFlags_AlwaysAutoResize, true, [&] { drawRerunsWindowContents(m, d); }, nullptr);
  stacked(TOOL_FORKS, "Forks", ImGuiWindowFlags_AlwaysAutoResize, true, [&] { drawForkWindowContents(m, d); }, nullptr);
  stacked(TOOL_UNDO_LOG, "Undo Log", 0, true, [&] { drawUndoWindowContents(m.sheet.get()); }, [&] {
    // Ten font sizes by ten text lines, but at most half the viewport each way: with font size 13
    // and a viewport 1200 wide, the width is min(600, 130) = 130. FirstUseEver lets a size chosen
    // by the user stand afterwards.
    ImGui::SetNextWindowSize(minSize(ImVec2(V.x * 0.5f, V.y * 0.5f),
                               ImVec2(10 * ImGui::GetFontSize(), 10 * ImGui::GetTextLineHeightWithSpacing())),
      ImGuiCond_FirstUseEver);
  });
  stacked(TOOL_HELP, "Help", ImGuiWindowFlags_AlwaysAutoResize, true, [&] { drawHelpWindowContents(); }, nullptr);
  // Debug and API bypass `stacked`: no position is forced on them and they don't move `y`, so the
  // user can place them freely.
  if (tw[TOOL_DEBUG]) {
    bool open = true;
    if (ImGui::Begin("Debug", &open, ImGuiWindowFlags_AlwaysAutoResize)) drawDebugWindowContents(m, d, &d.win);
    ImGui::End();
    if (!open) tw[TOOL_DEBUG] = false;
  }
  // When the sheet doesn't qualify, the flag stays set, so the window comes back once it does.
  if (tw[TOOL_API] && m.sheet && m.saveRefusal.empty()) {
    ImGui::SetNextWindowSize(minSize(ImVec2(V.x * 0.5f, V.y * 0.5f),
                               ImVec2(20 * ImGui::GetFontSize(), 40 * ImGui::GetTextLineHeightWithSpacing())),
      ImGuiCond_FirstUseEver);
    bool open = true;
    if (ImGui::Begin("API", &open)) drawApiWindowContents(m.sheet.get());
    ImGui::End();
    if (!open) tw[TOOL_API] = false;
  }
}
