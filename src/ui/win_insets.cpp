// The inset windows "R" and "L": a few cells drawn in a small window of their own.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

#include <imgui.h>

#include "api/api.h"
#include "base/color_pair.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sheet/sheet_undo.h"
#include "sim/trace.h"
#include "ui/cell_look.h"
#include "ui/frame_cache.h"
#include "ui/layout_sheet.h"
#include "ui/main_ui.h"
#include "ui/model_data.h"
#include "ui/ui_state.h"
#include "ui/view_cell.h"
#include "ui/win_insets.h"

// Keeps small windows that show chosen cells of the sheet in a column of their own. toggleCell
// changes the set of cells and whether the window is open; drawInsetWindows then draws each open
// window every frame while there are a sheet and a trace. ImGui supplies the frame and the scroll
// bar, while the cells go into the window's own draw list with its own camera. The scroll position
// moves that camera, and the height the cells took is handed back to ImGui as the content height.
InsetWindow::InsetWindow(UiWindow &window, std::string name_, IndexSet<unsigned int> cells_)
  : name(std::move(name_)), cells(std::move(cells_)), list(window)
{
}

void InsetWindow::toggleCell(unsigned cell)
{
  // Removal needs the window to be open: a cell in a hidden window is brought back into view by
  // the next branch instead.
  if (cells.has(cell) && open) {
    cells.set(cell, false);
    if (cells.empty()) open = false;
  }
  else if (cells.has(cell)) open = true;
  else {
    open = true;
    cells.set(cell, true);
    refit = true;
  }
}

void drawInsetWindows(SheetModel const &m, SheetData &d)
{
  if (!m.sheet || !m.activeTrace) return;
  Trace const &trace = *m.activeTrace;
  UiState &view = d.view;
  ImVec2 const VS = ImGui::GetMainViewport()->Size;
  float const W = VS.x, H = VS.y;
  for (auto &inset : d.insets) {
    if (!inset->open) continue;
    // ImGui's own background is left out; the quad added below serves as the backdrop.
    ImGui::SetNextWindowBgAlpha(0);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_NoNav;
    if (inset->name == "R") {
      float h = H - 20;
      ImGui::SetNextWindowSize(ImVec2(std::max(std::min(0.2f * W, 0.33f * h), 150.0f), h), ImGuiCond_FirstUseEver);
      ImGui::SetNextWindowSizeConstraints(ImVec2(150, 150), ImVec2(0.5f * W, h));
      // Pinned by its top right corner every frame, while the size is only set on first use, so
      // the user can still resize it. On a 1600x1000 viewport it starts min(320, 323.4) = 320
      // wide.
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
      float const innerW = std::max(1.0f, hi.x - lo.x), innerH = std::max(1.0f, hi.y - lo.y);
      float const scale = innerW / 5;
      // Scrolling in sheet units, with five units to the width: at 400 pixels the scale is 80, so
      // scrolling by 160 gives t = -2.
      float const t = -ImGui::GetScrollY() / scale;
      float const a = innerW / innerH;
      list.lookat = vec3(0, t, 0);
      list.eyepos = list.lookat + vec3(0, 0, 20);
      list.up = vec3(0, 1, 0);
      list.fov = 0.38397244f;
      // a and t are captured by value because the list keeps the function beyond this pass of the
      // loop. At z = 0 the clip w is 31: x = 2.5 gives (11.111 * 2.7 - 30) / 31 = 0, the centre,
      // and y = t gives 30 / 31, just under the top edge.
      list.projViewFunc = [a, t](G8DrawList &l) {
        mat4 P;
        P << 11.111111f, 0, 0, -30, 0, 11.111111f * a, 0, 30, 0, 0, -1, -1, 0, 0, -1, 1;
        mat4 Vm;
        Vm << 1, 0, 0, 0.2f, 0, 1, 0, -t, 0, 0, 1, -30, 0, 0, 0, 1;
        l.proj = P;
        l.view = Vm;
      };
      list.setProjView();
      if (ImGui::IsWindowHovered()) list.setPickRay();
      else list.clearPickRay();
      float c = ColorPair::uiLight.load() ? 1.0f : 0.0f;
      Color back(c, c, c, 0.8f);
      list.addQuad(vec3(-2, -22, 0), back, vec3(8, -22, 0), back, vec3(-8, 2, 0), back, vec3(8, 2, 0), back, -1, &maskShader);
      SheetLayoutGlobal global = getLayoutGlobal(view);
      CellFrameLook const frame = cellFrameLook(m, d, &trace, global, list);
      CellCanvas canvas{d.win, d.cache, d.acts, list, d.view.echoPickMenu};
      float y = 0;
      for (uint32_t cell : inset->cells) {
        // A cell that is no longer live is passed over and takes no room, but stays in the set.
        if (!m.sheet->liveCells.has(cell)) continue;
        SheetLayoutCell layout = getLayoutCell(view, global, cell, vec3(0, y, 0), m.sheet->cellSize.at(cell), {.inset = true});
        layout.hovered = view.pickItem.isCell(cell);
        // Caught per cell, so one that fails is logged while the others are still drawn and End is
        // still reached.
        try {
          CellLook const look = cellLook(frame, m, d, cell);
          drawCell(look, list, layout);
          drawCellData(m, look, canvas, layout);
        }
        catch (std::exception const &e) {
          logDrawFailure(d.cache, m.sheet.get(), cell, e.what());
        }
        // Read after drawing, because drawing can enlarge the extent.
        y -= layout.extentHeight;
      }
      // Moves ImGui's cursor to the end of the column, which sets the scroll range: y = -12 at
      // scale 80 gives 960 pixels.
      ImGui::SetCursorPosY(-y * scale);
    }
    ImGui::End();
  }
}
