#pragma once
// The custom view of a matrix cell: when the sheet has a "vis." drawing for the cell's matrix type,
// the matrix at the cursor step as a panel of sparkline bands through the "predvis" shader, one
// text label per row beside it, in place of the sparkline, value label and cursor line of a cell
// or of a sub-expression in the hover pop-out.
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/draw_op_handle.h"
#include "values/smat_view.h"
#include "values/type_tag.h"

struct FrameCache;
struct G8DrawList;
struct SheetLayoutCell;
struct Trace;
struct ValueLook;

// Row i's label: its name from the first column of labels and "=" when labels has the row, then
// the values of columns 0, K, 2K, ... while the column plus K stays below the column count c, then
// always the last column, K = max(1, c / textLimit) (1 for a limit of 0 or less); " . " between
// values when c / textLimit is above 1, else " "; values as "%.3g".
std::string matrixRowText(DrawMatView const &m, int64_t i, std::optional<SmatView> const &labels, int64_t textLimit);

// The "vis." drawing that shows values of `type` as the custom view: when the view's "Visualize
// custom types" is on, the first trace's compiled sheet has a drawing for exactly the type and the
// type is a real vector or matrix. None when the plain sparkline is to be drawn instead.
std::optional<DrawOpHandle> customMatrixVis(ValueLook const &look, Trace const &first, TypeTag type);
// Draws the matrix m (the value at the cursor step) as the custom view with the options of the
// drawing vis, then marks the layout's value label and cursor line as drawn; nothing for an empty m.
// The matrix's upload is counted in cache.predvisUploads.
void drawCustomMatrixView(ValueLook const &look, FrameCache &cache, G8DrawList &list, SheetLayoutCell &layout, DrawOpHandle const &vis,
  DrawMatView const &m);
