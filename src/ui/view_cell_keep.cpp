// The sheet pane's cells drawn once and kept, their commands added again while nothing they are
// made from changed.
#include "ui/view_cell_keep.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string_view>

#include <imgui.h>

#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "render/g8.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/draw_info.h"
#include "ui/frame_cache.h"
#include "ui/input_state.h"
#include "ui/layout_frame.h"
#include "ui/layout_sheet.h"
#include "ui/model_data.h"
#include "ui/ui_state.h"
#include "ui/util_view.h"

// One cell's kept drawing.
struct CellKeep {
  std::vector<uint64_t> words; // what it was made from; empty when nothing is kept
  G8Span span;
  // What the drawing left behind.
  SheetLayoutCell layout;
  DrawInfo info;
  bool animated = false; // the drawing moved the displayed range (and asked for a redraw)
};

struct CellKeepStore {
  std::vector<CellKeep> cells;
  std::vector<uint64_t> frameWords; // the frame's words, shared by its cells
  std::vector<uint64_t> words;      // scratch: the words of the cell being drawn
  CellKeepCounts counts;
};

namespace {

struct Words {
  std::vector<uint64_t> &w;
  void operator()(uint64_t v) { w.push_back(v); }
  void f(float v) { w.push_back(std::bit_cast<uint32_t>(v)); }
  void v3(vec3 const &v)
  {
    f(v.x());
    f(v.y());
    f(v.z());
  }
  // The text itself, eight bytes a word: a changed text always changes the words.
  void text(std::string_view s)
  {
    w.push_back(s.size());
    for (size_t i = 0; i < s.size(); i += 8) {
      uint64_t v = 0;
      memcpy(&v, s.data() + i, std::min<size_t>(8, s.size() - i));
      w.push_back(v);
    }
  }
};

// Cells whose drawing reads more than the words below say: edited text, parameter widgets, drawings
// (their records, the pointer, pick lists), video frames, a custom matrix view.
bool keptKind(TypeKind k) { return k != TK_DrawOp && k != TK_VideoFrame; }

// The cell's own words after the frame's; false when the cell is not kept.
bool cellWords(SheetModel const &m, SheetData &d, uint32_t cell, SheetLayoutCell const &layout, Words put)
{
  Sheet const &sheet = *m.sheet;
  UiState const &view = d.view;
  FrameCache &cache = d.cache;
  Trace const *trace = m.activeTrace.get();
  if (view.editItem.isCell(cell) || cell >= sheet.cellName.size() || cell >= sheet.cellFormula.size()) return false;
  if (cell < sheet.cellParams.size() && !sheet.cellParams[cell].empty()) return false;
  TypeTag const type = sheet.getCellType(cell);
  TypeTag const traceType = trace && trace->compiled && cell < trace->compiled->cellType.size() ? trace->compiled->cellType[cell] : TypeTag();
  if (!keptKind(type.kind()) || !keptKind(traceType.kind())) return false;
  if (view.enableVisCustomTypes && trace && trace->compiled && !trace->compiled->visByType.empty() &&
    (type.kind() == TK_mat || traceType.kind() == TK_mat))
    return false;

  put(cell);
  put(type.bits);
  put(traceType.bits);
  put.v3(layout.pos);
  put.f(layout.size.x());
  put.f(layout.size.y());
  put.v3(layout.valuePos);
  put.v3(layout.xAxis);
  put.v3(layout.yAxis);
  put.v3(layout.cursorOffset);
  put.f(layout.textWidth);
  put.f(layout.textHeight);
  put.f(layout.extentWidth);
  put.f(layout.extentHeight);
  put.f(layout.scale);
  put.f(layout.dialRadius);
  put.f(layout.lineWidth);
  put(uint64_t(layout.secondary) | uint64_t(layout.inset) << 1 | uint64_t(layout.exportMode) << 2 | uint64_t(layout.expanded) << 3 |
    uint64_t(layout.hovered) << 4 | uint64_t(layout.labelDrawn) << 5 | uint64_t(layout.cursorDrawn) << 6);
  put(uint64_t(view.selection.has(cell)) | uint64_t(view.pickItem.isCell(cell)) << 1 | uint64_t(view.rewardCells.has(cell)) << 2 |
    uint64_t(trace && trace->flaggedCells.has(cell)) << 3);
  if (view.uiMode == MODE_SEARCH) {
    auto const &matches = view.searchMatches.members;
    bool current = view.searchIndex >= 0 && !matches.empty() && matches[size_t(view.searchIndex) % matches.size()] == cell;
    put(uint64_t(view.searchMatches.has(cell)) | uint64_t(current) << 1);
  }

  put.text(sheet.cellName[cell]);
  put.text(sheet.cellFormula[cell]);
  if (cell < sheet.cellAnnotations.size())
    for (Annotation const &a : sheet.cellAnnotations[cell]) {
      // A parameter's colour follows the dial the pointer is over.
      if (a.t == AstType::param || a.t == AstType::bumpTukey) return false;
      put(uint64_t(a.t) | uint64_t(a.index) << 32);
      put(uint64_t(a.substr.begin) | uint64_t(a.substr.end) << 32);
    }
  put(~uint64_t(0));
  CellErrorView err = sheet.getCellError(cell);
  put.text(err.text);
  put(uint64_t(err.substr.begin) | uint64_t(err.substr.end) << 32);
  if (auto const &cs = sheet.compiled; cs && cell < cs->apiDirByCell.size()) put(cs->apiDirByCell[cell]);
  else put(~uint64_t(0));
  if (auto label = knobLabelOf(d.input, PickItem{PICK_CELL, cell})) put.text(*label);
  else put(~uint64_t(0));

  DrawInfo const &info = cache.drawInfo(cell);
  put(info.rangeSet);
  put.f(info.range);
  put.f(info.targetRange);
  put(info.rangeHash);
  put(info.behSymbols.size());
  for (uint32_t s : info.behSymbols) put(s);
  return true;
}

CellKeepStore &storeOf(FrameCache &cache)
{
  if (!cache.cellKeeps) cache.cellKeeps = std::make_shared<CellKeepStore>();
  return *cache.cellKeeps;
}

} // namespace

std::vector<uint64_t> cellKeepFrameWords(SheetModel const &doc, UiState const &view, Trace const *trace, SheetLayoutGlobal const &global,
  G8DrawList const &list)
{
  std::vector<uint64_t> w;
  Words put{w};
  put(ColorPair::uiLight ? 1 : 0);
  // The camera: line widths are made in pixels.
  for (int i = 0; i < 16; i++) {
    put.f(list.proj.data()[i]);
    put.f(list.view.data()[i]);
  }
  for (int32_t v : list.viewport) put(uint32_t(v));
  for (float v : list.viewportFb) put.f(v);
  put.f(list.drawOrder);
  put(list.autoMaskText);
  // The fonts, and the atlas they are drawn from (its white pixel moves when it is built again).
  ImFont const *font = sheetFont();
  put(uint64_t(reinterpret_cast<uintptr_t>(font)));
  put.f(font ? font->FontSize : 0);
  put(uint64_t(reinterpret_cast<uintptr_t>(uiFonts[4])));
  if (ImGui::GetCurrentContext()) {
    ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    put.f(white.x);
    put.f(white.y);
  }
  put.f(view.fontSize);
  put.f(view.zoomScale);
  put(uint32_t(global.begin));
  put(uint32_t(global.end));
  put(uint32_t(global.cursorIndex));
  put.f(global.cursorFrac);
  for (int64_t v : {view.vecDisplayLimit, view.matRowsDisplayLimit, view.matColsDisplayLimit, view.vecTextLimit, view.matRowsTextLimit,
         view.matColsTextLimit})
    put(uint64_t(v));
  put(uint64_t(view.enableVisCustomTypes) | uint64_t(view.showMultipleValues) << 1 | uint64_t(view.showAllSeeds) << 2);
  put(uint32_t(view.uiMode));
  if (view.uiMode == MODE_SEARCH) put(uint32_t(view.searchIndex));
  Sheet const *sheet = doc.sheet.get();
  put(sheet && sheet->compiled ? sheet->compiled->epoch : 0);
  put(sheet ? sheet->nSymbols : 0);
  if (trace) {
    put(uint32_t(trace->uniqueId));
    put(uint64_t(trace->size()));
    put.f(trace->dt);
    put(trace->compiled ? trace->compiled->epoch : 0);
    // The further traces a value area shows (seeds and forks).
    for (auto const &t : cellTraceList(doc, view, *trace)) {
      put(uint32_t(t->uniqueId));
      put(uint64_t(t->size()));
    }
  }
  else put(~uint64_t(0));
  return w;
}

void setCellKeepFrame(FrameCache &cache, std::vector<uint64_t> frameWords) { storeOf(cache).frameWords = std::move(frameWords); }

void drawCellKept(SheetModel const &doc, SheetData &d, G8DrawList &list, uint32_t cell, SheetLayoutCell &layout, CellParamsDraw const &params)
{
  Sheet const &sheet = *doc.sheet;
  UiState &view = d.view;
  FrameCache &cache = d.cache;
  Trace const *activeTrace = doc.activeTrace.get();
  CellKeepStore &store = storeOf(cache);
  if (store.cells.size() <= cell) store.cells.resize(size_t(cell) + 1);
  CellKeep &keep = store.cells[cell];
  std::vector<uint64_t> &words = store.words;
  words.assign(store.frameWords.begin(), store.frameWords.end());
  bool const kept = cellWords(doc, d, cell, layout, Words{words});

  if (kept && !keep.words.empty() && keep.words == words && list.replaySpan(keep.span)) {
    SheetLayoutGlobal *global = layout.global;
    layout = keep.layout;
    layout.global = global;
    cache.drawInfo(cell) = keep.info;
    if (keep.animated) uiPollLive = true;
    store.counts.kept += 1;
    return;
  }

  // Drawn afresh; nothing stays kept should the drawing fail.
  keep.words.clear();
  store.counts.drawn += 1;
  DrawInfo const before = cell < cache.cellDrawInfo.size() ? cache.cellDrawInfo[cell] : DrawInfo();
  // The text, place or size may have changed since the frame's layout.
  layoutCell(sheet, view, cache, cell);
  G8SpanRecorder rec(list);
  drawCell(doc, d, list, cell, layout, params);
  if (activeTrace) drawCellData(doc, d, list, cell, layout, *activeTrace);
  if (!kept || !rec.take(keep.span)) return;
  keep.words.swap(words);
  keep.layout = layout;
  keep.layout.global = nullptr;
  keep.info = cache.drawInfo(cell);
  keep.animated = keep.info.range != before.range || keep.info.rangeSet != before.rangeSet;
}

CellKeepCounts cellKeepCounts(FrameCache const &cache) { return cache.cellKeeps ? cache.cellKeeps->counts : CellKeepCounts(); }
