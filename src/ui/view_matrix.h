#pragma once
// The custom view of a matrix cell: when the sheet has a "vis." drawing for the cell's matrix type,
// the matrix at the cursor step as a panel of sparkline bands through the "predvis" shader, one
// text label per row beside it, in place of the cell's sparkline, value label and cursor line.
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/boxed.h"
#include "runtime/draw_op_handle.h"
#include "values/smat_view.h"

struct G8DrawList;
struct SheetLayoutCell;
struct Trace;
struct UiState;

// Row i's label: its name from the first column of labels and "=" when labels has the row, then
// the values of columns 0, K, 2K, ... while the column plus K stays below the column count c, then
// always the last column, K = max(1, c / textLimit) (1 for a limit of 0 or less); " . " between
// values when c / textLimit is above 1, else " "; values as "%.3g".
std::string matrixRowText(DrawMatView const &m, int64_t i, std::optional<SmatView> const &labels, int64_t textLimit);

// Draws the custom view of the cell's value `ref` in the first trace when the view's "Visualize
// custom types" is on and the trace's compiled sheet has a drawing for exactly the value's type (a
// real vector or matrix); then marks the layout's value label and cursor line as drawn and returns
// true. False, drawing nothing, when the plain sparkline is to be drawn instead.
bool drawCustomMatrixView(UiState const &view, G8DrawList &list, Trace const &first, SheetLayoutCell &layout, BoxedRef const &ref);
