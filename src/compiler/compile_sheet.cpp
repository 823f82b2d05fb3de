// compileSheet: sizes the result's per-cell tables, runs the passes of the working state over the sheet
// and finishes what a run reads (the gradient lists in run order, sorted debug points, the robot host).
#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>

#include "compiler/compile_state.h"
#include "compiler/op_table.h"
#include "compiler/sheet_compile.h"
#include "doc/sheet_doc.h"
#include "formula/ast.h"

namespace {

std::atomic<uint64_t> epochCounter{0};

// True when the tree holds a param or paramref node.
bool treeHoldsParams(AstNode const *n)
{
  if (!n) return false;
  if (n->t == AstType::param || n->t == AstType::paramref) return true;
  for (int32_t i = 0; i < n->nch; i++) {
    if (treeHoldsParams(n->ch[i])) return true;
  }
  return false;
}

} // namespace

std::shared_ptr<CompiledSheet> compileSheet(SheetDoc *sheet, EmitMode mode)
{
  std::clock_t start = std::clock();
  auto out = std::make_shared<CompiledSheet>();
  out->sheet = sheet;
  out->mode = mode;
  unsigned n = sheet ? sheet->nCells : 0;
  out->debugVals = sheet && sheet->emitDebugs;
  out->epoch = epochCounter++;
  out->apiHandleByCell.assign(n, ApiHandleBytes{});
  out->apiDirByCell.assign(n, 0);
  out->debugsByCell.assign(n, {});
  out->constByCell.assign(n, ValSuite{});
  out->errorByCell.assign(n, {});
  out->errorPosByCell.assign(n, FormulaSubstr{});
  out->cellType.assign(n, TypeTag{});
  out->hasParams.assign(n, false);
  out->isPureParam.assign(n, false);
  out->isTimeInvariant.assign(n, false);
  out->judgedCells.assign(n, false);
  if (sheet) {
    out->cellNames = sheet->cellName;
    out->cellNames.resize(n);
    for (unsigned c : sheet->liveCells.members) {
      if (c < n && c < sheet->cellAst.size()) out->hasParams[c] = treeHoldsParams(sheet->cellAst[c]);
    }
    {
      CompileState st(*out, false);
      st.doSheet();
    }
    // Failed cells left no records, so the lists of the cells that compiled are complete.
    out->lists.reverseGrads();
    out->gradsReady = true;
    if (out->ok && out->debugVals) {
      for (auto &list : out->debugsByCell) sortDebugs(list);
    }
    if (!out->apis.empty()) out->robotHost = opTable.apiRobotHost(*out).value_or("localhost");
    std::sort(out->dataFiles.begin(), out->dataFiles.end());
    out->dataFiles.erase(std::unique(out->dataFiles.begin(), out->dataFiles.end()), out->dataFiles.end());
  }
  std::clock_t end = std::clock();
  out->compileTicks = end >= start ? uint64_t(end - start) : 0;
  return out;
}
