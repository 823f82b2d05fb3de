// The tool windows over the sheet view, stacked down the left edge and drawn once per frame:
// Pages, View, Forks, Undo Log, Help, Debug and API, the inset windows and the search line; the
// file windows first.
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
#include "ui/sheet_ui.h"
#include "ui/win_api.h"
#include "ui/win_debug.h"
#include "ui/win_files.h"
#include "ui/win_forks.h"
#include "ui/win_help.h"
#include "ui/win_pages.h"
#include "ui/win_search.h"
#include "ui/win_undo.h"
#include "ui/win_view.h"

namespace {

ImVec2 minSize(ImVec2 a, ImVec2 b) { return ImVec2(std::min(a.x, b.x), std::min(a.y, b.y)); }

} // namespace

void SheetUi::drawMainUi()
{
  FileWindowsAsk const ask = drawFileWindows(doc, view);
  if (ask.load) deferredLoad(*ask.load);
  if (ask.saveAs) commitSaveAs();
  // Choosing a keyframe glides to it.
  if (ask.keyframe && doc.keyframes) doc.keyframes->advance(this, 0);
  ImVec2 const V = ImGui::GetMainViewport()->Size;
  auto &tw = view.toolWindows;
  float y = 4;
  auto stacked = [&](int idx, char const *title, ImGuiWindowFlags flags, bool closable, std::function<void()> const &contents,
                   std::function<void()> const &sizeFirst) {
    if (!tw[size_t(idx)]) return;
    ImGui::SetNextWindowPos(ImVec2(4, y), ImGuiCond_Always, ImVec2(0, 0));
    if (sizeFirst) sizeFirst();
    bool open = true;
    if (ImGui::Begin(title, closable ? &open : nullptr, flags)) contents();
    y += ImGui::GetWindowHeight() + 4;
    ImGui::End();
    if (!open) tw[size_t(idx)] = false;
  };
  stacked(TOOL_PAGES, "Pages", ImGuiWindowFlags_AlwaysAutoResize, false, [&] { drawPagesWindowContents(doc.sheet.get(), view.pageVisible); }, nullptr);
  if (doc.rerunSet) stacked(TOOL_VIEW, "View", ImGuiWindowFlags_AlwaysAutoResize, true, [&] { drawRerunsWindowContents(doc, view, input, acts); }, nullptr);
  stacked(TOOL_FORKS, "Forks", ImGuiWindowFlags_AlwaysAutoResize, true, [&] { drawForkWindowContents(doc.sheet.get(), doc.rerunSet.get()); }, nullptr);
  stacked(TOOL_UNDO_LOG, "Undo Log", 0, true, [&] { drawUndoWindowContents(doc.sheet.get()); }, [&] {
    ImGui::SetNextWindowSize(minSize(ImVec2(V.x * 0.5f, V.y * 0.5f),
                               ImVec2(10 * ImGui::GetFontSize(), 10 * ImGui::GetTextLineHeightWithSpacing())),
      ImGuiCond_FirstUseEver);
  });
  stacked(TOOL_HELP, "Help", ImGuiWindowFlags_AlwaysAutoResize, true, [&] { drawHelpWindowContents(); }, nullptr);
  if (tw[TOOL_DEBUG]) {
    bool open = true;
    if (ImGui::Begin("Debug", &open, ImGuiWindowFlags_AlwaysAutoResize)) drawDebugWindowContents(doc, view, cache, activeTrace.get(), live, &win);
    ImGui::End();
    if (!open) tw[TOOL_DEBUG] = false;
  }
  if (tw[TOOL_API] && doc.sheet && doc.saveRefusal.empty()) {
    ImGui::SetNextWindowSize(minSize(ImVec2(V.x * 0.5f, V.y * 0.5f),
                               ImVec2(20 * ImGui::GetFontSize(), 40 * ImGui::GetTextLineHeightWithSpacing())),
      ImGuiCond_FirstUseEver);
    bool open = true;
    if (ImGui::Begin("API", &open)) drawApiWindowContents(doc.sheet.get());
    ImGui::End();
    if (!open) tw[TOOL_API] = false;
  }
  if (doc.sheet && doc.saveRefusal.empty()) {
    if (activeTrace) drawInsetWindows(win, doc, view, cache, input, acts, live, insets, *activeTrace);
    drawSearchWindow(view);
  }
}
