// The sheet pane's cells drawn once and kept, their commands added again while nothing they are
// made from changed: the key is every field of what their drawing is given, walked by Boost.PFR.
#include "ui/view_cell_keep.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

#include <boost/pfr.hpp>
#include <imgui.h>

#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "render/g8.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/cell_look.h"
#include "ui/draw_info.h"
#include "ui/frame_cache.h"
#include "ui/layout_frame.h"
#include "ui/layout_sheet.h"
#include "ui/model_data.h"
#include "ui/ui_state.h"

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
  // The frame's look and its words, shared by its cells: a cell's words begin with the serial of
  // the frame words, which moves on whenever they change.
  CellFrameLook frame;
  std::vector<uint64_t> frameWords, nextFrameWords;
  uint64_t frameSerial = 0;
  std::vector<uint64_t> words; // scratch: the words of the cell being drawn
  CellKeepCounts counts;
};

namespace {

// The words of what a drawing is given, field by field: a field of a type the key cannot take is a
// compile error, so that nothing the drawing reads is left out of its key.
struct Words {
  std::vector<uint64_t> &w;
};

template <typename T>
void put(Words &out, T const &v);
template <typename T, typename U>
void put(Words &out, std::pair<T, U> const &p);
template <typename T>
void put(Words &out, std::optional<T> const &v);
template <typename T>
void put(Words &out, std::span<T const> s);
template <typename T>
void put(Words &out, std::vector<T> const &v);
template <typename T, size_t N>
void put(Words &out, std::array<T, N> const &a);
template <typename S, int R, int C, int O, int MR, int MC>
void put(Words &out, Eigen::Matrix<S, R, C, O, MR, MC> const &m);

void put(Words &out, uint64_t v) { out.w.push_back(v); }
void put(Words &out, float v) { out.w.push_back(std::bit_cast<uint32_t>(v)); }
// The text itself, eight bytes a word: a changed text always changes the words.
void put(Words &out, std::string_view s)
{
  out.w.push_back(s.size());
  for (size_t i = 0; i < s.size(); i += 8) {
    uint64_t v = 0;
    memcpy(&v, s.data() + i, std::min<size_t>(8, s.size() - i));
    out.w.push_back(v);
  }
}
void put(Words &out, std::string const &s) { put(out, std::string_view(s)); }
void put(Words &out, TypeTag t) { put(out, uint64_t(t.bits)); }
// A font by what it draws: its size, its glyph count and its atlas's size.
void put(Words &out, ImFont const *f)
{
  if (!f) return put(out, ~uint64_t(0));
  put(out, f->FontSize);
  put(out, uint64_t(f->Glyphs.Size));
  put(out, uint64_t(f->ContainerAtlas ? uint32_t(f->ContainerAtlas->TexWidth) | uint64_t(uint32_t(f->ContainerAtlas->TexHeight)) << 32 : 0));
}
// A trace by what it is: its id, steps, step time, compiled sheet and failed checks.
void put(Words &out, Trace const *t)
{
  if (!t) return put(out, ~uint64_t(0));
  put(out, uint64_t(uint32_t(t->uniqueId)));
  put(out, uint64_t(t->size()));
  put(out, t->dt);
  put(out, t->compiled ? t->compiled->epoch : 0);
  put(out, uint64_t(t->flaggedCells.members.size()));
  for (auto c : t->flaggedCells.members) put(out, uint64_t(c));
}
void put(Words &out, std::shared_ptr<Trace const> const &t) { put(out, t.get()); }
// The time axis by value; the frame's look by its own words (made once per frame); a layout's
// pointer to the time axis, which is the frame's, not at all.
void put(Words &out, SheetLayoutGlobal const *g)
{
  if (!g) return put(out, ~uint64_t(0));
  put(out, *g);
}
void put(Words &, CellFrameLook const *) {}
void put(Words &, SheetLayoutGlobal *) {}
template <typename T, typename U>
void put(Words &out, std::pair<T, U> const &p)
{
  put(out, p.first);
  put(out, p.second);
}
template <typename T>
void put(Words &out, std::optional<T> const &v)
{
  put(out, uint64_t(v.has_value()));
  if (v) put(out, *v);
}
template <typename T>
void put(Words &out, std::span<T const> s)
{
  put(out, uint64_t(s.size()));
  for (T const &v : s) put(out, v);
}
template <typename T>
void put(Words &out, std::vector<T> const &v)
{
  put(out, std::span<T const>(v));
}
template <typename T, size_t N>
void put(Words &out, std::array<T, N> const &a)
{
  for (T const &v : a) put(out, v);
}
template <typename S, int R, int C, int O, int MR, int MC>
void put(Words &out, Eigen::Matrix<S, R, C, O, MR, MC> const &m)
{
  for (Eigen::Index i = 0; i < m.size(); i++) put(out, m.data()[i]);
}
template <typename T>
void put(Words &out, T const &v)
{
  if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) put(out, uint64_t(v));
  else if constexpr (std::is_aggregate_v<T>) boost::pfr::for_each_field(v, [&](auto const &f) { put(out, f); });
  else static_assert(std::is_aggregate_v<T>, "a field the key of a kept drawing cannot take");
}

// Cells whose drawing reads more than its look: edited text (the cursor, the editor), parameter
// widgets (dials, terrain maps), drawings (their records, pick lists), video frames (fetched
// frames) and custom matrix views; and those whose colours follow a dial.
bool keptLook(SheetModel const &m, UiState const &view, CellLook const &look)
{
  Sheet const &sheet = *m.sheet;
  uint32_t const cell = look.cell;
  if (look.edited || cell >= sheet.cellName.size() || cell >= sheet.cellFormula.size()) return false;
  if (cell < sheet.cellParams.size() && !sheet.cellParams[cell].empty()) return false;
  for (TypeTag t : {look.type, look.traceType})
    if (t.kind() == TK_DrawOp || t.kind() == TK_VideoFrame) return false;
  Trace const *trace = look.frame->trace;
  if (view.enableVisCustomTypes && trace && trace->compiled && !trace->compiled->visByType.empty() &&
    (look.type.kind() == TK_mat || look.traceType.kind() == TK_mat))
    return false;
  for (Annotation const &a : look.annotations)
    if (a.t == AstType::param || a.t == AstType::bumpTukey) return false;
  return true;
}

CellKeepStore &storeOf(FrameCache &cache)
{
  if (!cache.cellKeeps) cache.cellKeeps = std::make_shared<CellKeepStore>();
  return *cache.cellKeeps;
}

} // namespace

void setCellKeepFrame(FrameCache &cache, CellFrameLook look)
{
  CellKeepStore &store = storeOf(cache);
  store.frame = std::move(look);
  store.nextFrameWords.clear();
  Words out{store.nextFrameWords};
  put(out, store.frame);
  if (store.nextFrameWords != store.frameWords) {
    store.frameWords.swap(store.nextFrameWords);
    store.frameSerial += 1;
  }
}

void drawCellKept(SheetModel const &m, SheetData &d, G8DrawList &list, uint32_t cell, SheetLayoutCell &layout, CellParamsDraw const &params)
{
  Sheet const &sheet = *m.sheet;
  FrameCache &cache = d.cache;
  CellKeepStore &store = storeOf(cache);
  CellFrameLook const &frame = store.frame;
  if (store.cells.size() <= cell) store.cells.resize(size_t(cell) + 1);
  CellKeep &keep = store.cells[cell];
  CellLook look = cellLook(frame, m, d, cell);
  bool const kept = keptLook(m, d.view, look);
  std::vector<uint64_t> &words = store.words;
  words.clear();
  if (kept) {
    Words out{words};
    put(out, store.frameSerial);
    put(out, look);
    put(out, layout);
    put(out, cache.drawInfo(cell));
  }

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
  // The text, place or size may have changed since the frame's layout (which also keeps the edited
  // cell's cursor on a character of its text).
  layoutCell(sheet, d.view, cache, cell);
  if (look.edited) look = cellLook(frame, m, d, cell);
  G8SpanRecorder rec(list);
  drawCell(look, list, layout, params);
  if (frame.trace) {
    CellCanvas canvas{d.win, cache, d.acts, list, d.view.echoPickMenu};
    drawCellData(m, look, canvas, layout);
  }
  if (!kept || !rec.take(keep.span)) return;
  keep.words.swap(words);
  keep.layout = layout;
  keep.layout.global = nullptr;
  keep.info = cache.drawInfo(cell);
  keep.animated = keep.info.range != before.range || keep.info.rangeSet != before.rangeSet;
}

CellKeepCounts cellKeepCounts(FrameCache const &cache) { return cache.cellKeeps ? cache.cellKeeps->counts : CellKeepCounts(); }
