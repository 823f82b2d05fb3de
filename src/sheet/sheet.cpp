#include "sheet/sheet.h"

#include "compiler/compiled_sheet.h"
#include "doc/sheet_file.h"
#include "sheet/sheet_undo.h"

namespace {

constexpr unsigned noIndex = 0xFFFFFFFFu;

// The live-sheet counter exists from start-up, so that it is listed before the first sheet.
AllocTracker &sheetTracker = AllocTrackingMixin<Sheet>::tracker();

} // namespace

Sheet::Sheet() : params(this)
{
  paramValues = &params;
}

Sheet::~Sheet() = default;

void Sheet::resizeCellArrays()
{
  SheetDoc::resizeCellArrays();
#define PK_RESIZE_KEPT_CELL_FIELD(type, field, initial, setter, saved) field.resize(nCells, initial);
  PK_SHEET_OWN_CELL_FIELDS(PK_RESIZE_KEPT_CELL_FIELD)
#undef PK_RESIZE_KEPT_CELL_FIELD
}

void Sheet::setCellDrawInfo(unsigned cell, DrawInfo info)
{
  cellDrawInfo[cell] = info;
}

bool Sheet::loadTest(std::string const &text, std::string const &fileName)
{
  unsigned page = mkPage(fileName, Eigen::Vector2f(0.0f, 0.0f), noIndex);
  std::string body = text.find("---") != std::string::npos ? text : "# Plenvik2\n" + text;
  // Into the page just made, which is page 0 of an empty sheet.
  bool ok = undumpPage(*this, body, page);
  if (ok) {
    emitDebugs = true;
    compile(EmitMode::interactive);
  }
  return ok;
}

void const *Sheet::compiledHandle() const
{
  return compiled.get();
}

std::vector<bool> const *Sheet::cellsHoldingParams() const
{
  return compiled ? &compiled->hasParams : nullptr;
}

void Sheet::formulaSpansMoved(unsigned cell, std::vector<unsigned> const &map)
{
  // The compiled sheet's debug values and emission error point into the rewritten text too.
  if (!compiled) return;
  if (cell < compiled->debugsByCell.size()) {
    for (DebugTestPoint &d : compiled->debugsByCell[cell]) updateSubstr(d.substr, map);
  }
  if (cell < compiled->errorPosByCell.size()) updateSubstr(compiled->errorPosByCell[cell], map);
}
