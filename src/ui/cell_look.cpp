// What the drawing of a cell reads of the window, the view and the cell, gathered before it is drawn.
#include "ui/cell_look.h"

#include <limits>

#include <imgui.h>

#include "compiler/compiled_sheet.h"
#include "render/g8.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/input_state.h"
#include "ui/model_data.h"
#include "ui/util_view.h"

// Lists seeds first, then enabled forks in the compiled fork order. Traces made from another
// compiled sheet are left out, as is the given trace itself, which would otherwise be drawn twice.
// The list shares ownership, so its traces live as long as it does.
std::vector<std::shared_ptr<Trace const>> cellTraceList(SheetModel const &m, bool allSeeds, Trace const &trace)
{
  std::vector<std::shared_ptr<Trace const>> out;
  if (!m.rerunSet || !m.rerunSet->pureSheet) return out;
  RerunResult const &pure = *m.rerunSet->pureSheet;
  auto take = [&](std::shared_ptr<Trace const> t) {
    if (t && t.get() != &trace && t->compiled == trace.compiled) out.push_back(std::move(t));
  };
  // Infinity as the time sets no upper limit, which yields the latest trace of each seed.
  if (allSeeds)
    for (int32_t i = 0; i < m.rerunSet->numSeeds; i++) take(pure.getTraceBySeed(i, std::numeric_limits<double>::infinity()));
  if (trace.compiled) {
    for (uint32_t f : trace.compiled->forkOrder) {
      if (!m.rerunSet->isForkEnabled(f)) continue;
      take(pure.getTraceByFork(f));
    }
  }
  return out;
}

// Copies the camera, viewport and scheme by value, so that a later change to the list does not
// alter this look. The trace, the current trace, the fonts and the time axis are plain pointers
// whose targets must stay alive while the look is used.
CellFrameLook cellFrameLook(SheetModel const &m, SheetData const &d, Trace const *trace, SheetLayoutGlobal const &global,
  G8DrawList const &list)
{
  CellFrameLook f;
  f.light = ColorPair::uiLight;
  f.font = sheetFont();
  f.knobFont = uiFonts[4];
  if (ImGui::GetCurrentContext()) {
    // Without a UI context there is no font atlas to ask, and white stays at (0, 0).
    ImVec2 w = ImGui::GetIO().Fonts->TexUvWhitePixel;
    f.white = vec2(w.x, w.y);
  }
  for (int i = 0; i < 16; i++) {
    f.proj[size_t(i)] = list.proj.data()[i];
    f.view[size_t(i)] = list.view.data()[i];
  }
  f.viewport = list.viewport;
  f.viewportFb = list.viewportFb;
  f.drawOrder = list.drawOrder;
  f.autoMaskText = list.autoMaskText;
  f.zoomScale = d.view.zoomScale;
  f.global = &global;
  Sheet const *sheet = m.sheet.get();
  f.epoch = sheet && sheet->compiled ? sheet->compiled->epoch : 0;
  f.symbols = sheet ? sheet->nSymbols : 0;
  f.trace = trace;
  f.current = m.activeTrace.get();
  if (trace) f.further = cellTraceList(m, d.view.showAllSeeds, *trace);
  return f;
}

namespace {

// A drawing, or a matrix with a custom view: values whose drawing follows the pointer.
bool followsPointer(UiState const &view, Trace const *trace, TypeTag type, TypeTag traceType)
{
  if (type.kind() == TK_DrawOp || traceType.kind() == TK_DrawOp) return true;
  return view.enableVisCustomTypes && trace && trace->compiled && !trace->compiled->visByType.empty() &&
    (type.kind() == TK_mat || traceType.kind() == TK_mat);
}

} // namespace

// Needs a sheet in the model and a live cell. The name, formula and annotations are views into the
// sheet or the edit state, so the look must not be used after those change. Fields that do not
// concern the cell keep their defaults, so that a kept drawing is not remade for them.
CellLook cellLook(CellFrameLook const &frame, SheetModel const &m, SheetData const &d, uint32_t cell)
{
  CellLook c;
  c.frame = &frame;
  c.cell = cell;
  Sheet const &sheet = *m.sheet;
  UiState const &view = d.view;
  Trace const *trace = frame.trace;
  c.type = sheet.getCellType(cell);
  // The trace's compiled sheet has its own cell count; a cell beyond it, such as one added since,
  // keeps the default trace type.
  if (trace && trace->compiled && cell < trace->compiled->cellType.size()) c.traceType = trace->compiled->cellType[cell];
  c.edited = view.editItem.isCell(cell);
  if (c.edited) c.name = view.editName;
  else if (cell < sheet.cellName.size()) c.name = sheet.cellName[cell];
  if (cell < sheet.cellFormula.size()) c.formula = sheet.cellFormula[cell];
  if (cell < sheet.cellAnnotations.size()) c.annotations = sheet.cellAnnotations[cell];
  CellErrorView err = sheet.getCellError(cell);
  c.error = err.text;
  c.errorAt = err.substr;
  if (auto const &cs = sheet.compiled; cs && cell < cs->apiDirByCell.size()) c.apiDirection = cs->apiDirByCell[cell];
  c.knobLabel = knobLabelOf(d.input, PickItem{PICK_CELL, cell});
  c.selected = view.selection.has(cell);
  if (c.edited) c.editCursor = view.editCursor;
  // A picked dial reaches only the cells whose formula holds that parameter. Moving the pointer
  // over a dial thus leaves the look of the others unchanged.
  PickItem const &pick = view.pickItem;
  if (pick.isCell(cell)) c.pick = pick;
  else if (pick.kind == PICK_DIAL)
    for (Annotation const &a : c.annotations)
      if ((a.t == AstType::param || a.t == AstType::bumpTukey) && a.index == pick.index) c.pick = pick;
  if (view.uiMode == MODE_SEARCH && view.searchMatches.has(cell)) {
    auto const &matches = view.searchMatches.members;
    c.searched = true;
    // The index wraps round the matches: 7 with three matches marks the second one. The sign is
    // tested before the cast, as -1 would become a huge index, and the empty test avoids a modulo
    // by zero.
    c.searchCurrent = view.searchIndex >= 0 && !matches.empty() && matches[size_t(view.searchIndex) % matches.size()] == cell;
  }
  c.values = valueLook(view, cell);
  // Clears the pointer for values that do not follow it; otherwise each mouse move would change
  // the look of each cell.
  if (!followsPointer(view, trace, c.type, c.traceType)) {
    c.values.hasPointer = false;
    c.values.pointer = vec3(0, 0, 0);
  }
  // Other types keep the defaults, so moving the time cursor does not alter their look through
  // this field.
  if (c.type.kind() == TK_VideoFrame || c.traceType.kind() == TK_VideoFrame) {
    c.videoStep = view.visCursIndex;
    c.live = bool(d.live.client);
  }
  return c;
}
