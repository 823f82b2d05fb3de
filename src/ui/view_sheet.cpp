// The sheet pane: its camera, what the pointer is over, and one frame of cells, links and the
// rubber band.
#include <exception>

#include <imgui.h>

#include "base/repr.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "sheet/sheet.h"
#include "render/g8.h"
#include "sim/trace.h"
#include "ui/cell_look.h"
#include "ui/frame_cache.h"
#include "ui/layout_sheet.h"
#include "ui/main_ui.h"
#include "ui/model_data.h"
#include "ui/ui_state.h"
#include "ui/util_view.h"
#include "ui/view_cell.h"
#include "ui/view_cell_debug.h"
#include "ui/view_cell_keep.h"
#include "ui/view_links.h"
#include "ui/view_sheet.h"

// Runs the sheet pane: sets its camera, finds what the pointer is over and draws one frame. The
// three functions hand results to each other through the view state and the draw list. The camera
// has to be set before setPickItem can cast a ray with it, and setPickItem leaves the hover point
// and picked item that drawSheetPane uses for the pop-out and the rubber band.
void setProjView(UiWindow const &win, UiState &view, G8DrawList &list)
{
  auto fb = win.framebufferSize();
  SheetCamera cam = sheetCamera(view, fb[0], fb[1]);
  auto &io = ImGui::GetIO();
  // An empty or inverted viewport is replaced by the whole display, at least 1 by 1 so that its
  // sides are never zero.
  if (list.viewport[2] <= list.viewport[0] || list.viewport[3] <= list.viewport[1])
    list.viewport = {0, 0, std::max(1, int32_t(io.DisplaySize.x)), std::max(1, int32_t(io.DisplaySize.y))};
  list.eyepos = cam.eye;
  list.lookat = cam.lookat;
  list.up = cam.up;
  list.fov = cam.fov;
  list.zNear = cam.zNear;
  list.zFar = cam.zFar;
  list.camCheckSanity();
  list.setProjView();
}

// Intersects the pointer's ray with the sheet plane z = 0 and looks up the item there. A miss
// clears the item but leaves hoverPoint, so a rubber band in progress keeps its last corner.
void setPickItem(SheetModel const &doc, SheetData &d, G8DrawList &list)
{
  // While the popup is open the pick must not follow the pointer, or the menu's items would act on
  // something else.
  if (ImGui::IsPopupOpen("pickItem")) return;
  UiState &view = d.view;
  FrameCache const &cache = d.cache;
  vec3 hit;
  float t = 0;
  if (doc.sheet && list.hitTestPlane(vec3(0, 0, 0), vec3(0, 0, 1), hit, t)) {
    view.hoverPoint = hit;
    view.pickItem = findItem(*doc.sheet, view, cache.cellGeom, cache.paramAnchors, hit);
  }
  else {
    view.pickItem = PickItem::none();
  }
}

// Needs doc.sheet to be set, since it is used without a test; the active trace may be null. Links
// come first, then cells, include plates, the pop-out and the rubber band.
void drawSheetPane(SheetModel const &doc, SheetData &d, G8DrawList &list, CellParamsDraw const &params)
{
  UiState &view = d.view;
  FrameCache &cache = d.cache;
  Trace const *activeTrace = doc.activeTrace.get();
  long t0 = paneClockMicros(), t1 = paneClockMicros();
  drawSheetLinks(doc, d, list);
  long t2 = paneClockMicros();
  // Before the first trace the range is empty: the cursor the "#ui" map gave is kept for it.
  int32_t cursorBefore = view.visCursIndex;
  SheetLayoutGlobal global = getLayoutGlobal(view);
  if (!activeTrace) view.visCursIndex = cursorBefore;
  setCellKeepFrame(cache, cellFrameLook(doc, d, activeTrace, global, list));
  for (auto cell : view.visibleCells) {
    uint32_t page = doc.sheet->cellPage.at(cell);
    // A page beyond the end of pageVisible counts as hidden; a selected cell is drawn even then.
    bool shown = page < view.pageVisible.size() && view.pageVisible[page];
    if (!shown && !view.selection.has(cell)) continue;
    auto const &p = doc.sheet->cellPos.at(cell);
    auto const &sz = doc.sheet->cellSize.at(cell);
    SheetLayoutCell layout = getLayoutCell(view, global, cell, vec3(p.x(), p.y(), 0), vec2(sz.x(), sz.y()));
    // A cell whose drawing fails draws nothing more this frame; the others go on.
    try {
      drawCellKept(doc, d, list, cell, layout, params);
    }
    catch (std::exception const &e) {
      logDrawFailure(cache, doc.sheet.get(), cell, e.what());
    }
  }
  // Starts at 1, so page 0 gets no include plate.
  for (uint32_t page = 1; page < doc.sheet->nPages; page++) {
    auto const &o = doc.sheet->pageOrigin.at(page);
    drawIncludePage(doc, d, list, page, vec3(o.x(), o.y(), 0));
  }
  // The hovered cell's pop-out, laid out again expanded and drawn over the cells.
  if (activeTrace && view.pickItem.kind == PICK_CELL && view.visibleCells.has(view.pickItem.index)) {
    uint32_t cell = view.pickItem.index;
    auto const &p = doc.sheet->cellPos.at(cell);
    auto const &sz = doc.sheet->cellSize.at(cell);
    SheetLayoutCell layout = getLayoutCell(view, global, cell, vec3(p.x(), p.y(), 0), vec2(sz.x(), sz.y()), {.expanded = true});
    layout.hovered = true;
    // Held in a named local so that the raised draw order lasts through drawCellDebug and ends
    // with this block.
    auto order = list.withRelDrawOrder(1);
    try {
      drawCellDebug(doc, d, list, cell, layout);
    }
    catch (std::exception const &e) {
      logDrawFailure(cache, doc.sheet.get(), cell, e.what());
    }
  }
  long t3 = paneClockMicros();
  if (view.dragActive) {
    Rgba c = ColorPair::uiLight ? Rgba{0.019395828f, 0.25537908f, 0.69825125f, 0.2f} : Rgba{0.15294118f, 0.4392157f, 0.9764706f, 0.2f};
    vec4 col(c[0], c[1], c[2], c[3]);
    vec3 a = view.dragStart, d = view.hoverPoint;
    // The drag start and hover point are opposite corners; the other two mix their coordinates.
    // From (1, 1) to (3, 2) they are (1, 2) and (3, 1), and dragging in any direction works.
    list.addQuad(a, col, vec3(a.x(), d.y(), d.z()), col, vec3(d.x(), a.y(), d.z()), col, d, col, -0.5f, &litSolidShader);
  }
  long t4 = paneClockMicros();
  // After the first entry, the times cover the links, then cells with plates and pop-out, then the
  // rubber band.
  cache.paneTimes = {t1 - t0, t2 - t1, t3 - t2, t4 - t3};
}
