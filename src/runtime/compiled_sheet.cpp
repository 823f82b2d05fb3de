/*
 * Prepares the compiled form of a sheet: every per-cell table gets one default entry per cell, and
 * the formula trees of the live cells are searched for parameters.
 */
#include "runtime/compiled_sheet.h"

#include "runtime/emit_context.h"
#include "sheet/sheet.h"

namespace {

// True when the tree holds a param or paramref node.
bool treeHoldsParams(AstNode const *n)
{
  // Covers a missing formula as well as an empty child slot.
  if (!n) return false;
  if (n->t == AstType::param || n->t == AstType::paramref) return true;
  for (int32_t i = 0; i < n->nch; i++) {
    if (treeHoldsParams(n->ch[i])) return true;
  }
  return false;
}

} // namespace

CompiledSheet::CompiledSheet() = default;

CompiledSheet::CompiledSheet(Sheet *sheet_, EmitMode mode_) : sheet(sheet_), mode(mode_)
{
  // Without a sheet the tables stay empty.
  unsigned n = sheet ? sheet->nCells : 0;
  debugVals = sheet && sheet->emitDebugs;
  apiDirByCell.assign(n, 0);
  debugsByCell.assign(n, {});
  errorByCell.assign(n, {});
  errorPosByCell.assign(n, FormulaSubstr{});
  cellType.assign(n, TypeTag{});
  hasParams.assign(n, false);
  isPureParam.assign(n, false);
  isTimeInvariant.assign(n, false);
  if (!sheet) return;
  // Cells that are not live keep false. The index is checked against both the cell count and the
  // list of trees.
  for (unsigned c : sheet->liveCells.members) {
    if (c < n && c < sheet->cellAst.size()) hasParams[c] = treeHoldsParams(sheet->cellAst[c]);
  }
  if (!cycles.empty()) ok = false;
  if (ok && debugVals) {
    for (auto &list : debugsByCell) sortDebugs(list);
  }
}

CompiledSheet::~CompiledSheet() = default;
