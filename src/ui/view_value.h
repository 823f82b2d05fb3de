#pragma once
// The value at the cursor step as text beside a sparkline: once per layout, none in an export.
#include <vector>

struct BoxedRef;
struct DebugTestPoint;
struct DrawInfo;
struct G8DrawList;
struct SheetLayoutCell;
struct Trace;
struct ValueLook;

// The first value's label for the trace, at the height of its point on the sparkline (info.range).
void drawCellLabel(ValueLook const &look, G8DrawList &list, Trace const &trace, SheetLayoutCell &layout, std::vector<BoxedRef> const &values,
  DrawInfo const &info);
// A computed probe's value at the cursor (a constant gets none); "Bad batch" (std::runtime_error)
// for a trace whose batch width is not 1, 4 or 8.
void drawCellLabel(ValueLook const &look, G8DrawList &list, Trace const &trace, SheetLayoutCell &layout,
  std::vector<DebugTestPoint> const &probes, DrawInfo const &info);
