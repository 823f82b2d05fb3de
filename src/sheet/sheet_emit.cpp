// Building the sheet's compiled form (Sheet::compile, Sheet::emitAll) and reading it back per cell.
#include "compiler/sheet_compile.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "compiler/compile_state.h"
#include "compiler/compiled_sheet.h"
#include "runtime/boxed.h"
#include "runtime/emit_context.h"
#include "sheet/sheet.h"

namespace {

constexpr unsigned noIndex = 0xFFFFFFFFu;

// The live compiled-sheet counter exists from start-up, like the sheet's.
AllocTracker &compiledSheetTracker = AllocTrackingMixin<CompiledSheet>::tracker();

} // namespace

// The compiled sheet is fetched before annotateAll runs, so the caller gets exactly what this
// emission step returned.
std::shared_ptr<CompiledSheet const> Sheet::compile(EmitMode mode)
{
  parseAll();
  flowAll();
  std::shared_ptr<CompiledSheet const> ret = emitAll(mode);
  annotateAll();
  return ret;
}

std::shared_ptr<CompiledSheet const> Sheet::emitAll(EmitMode mode)
{
  // The mode counts only when something is built: without needsEmit, an existing compiled sheet
  // comes back whatever mode it was made with.
  if (needsEmit || !compiled) {
    // Cleared before compiling, so that a request raised during the compile stays set for the next
    // call.
    needsEmit = false;
    auto cs = compileSheet(this, mode);
    // A weak link, because the sheet owns its compiled form and a strong one back would keep both
    // alive for good. It is empty when no shared_ptr owns the sheet.
    cs->docLife = weak_from_this();
    compiled = std::move(cs);
    // The new compile read the formulas as they are now, so offsets gathered for the previous one
    // must not be applied to its spans.
    compiledSpanMaps.clear();
    spanMapsOf.reset();
  }
  return compiled;
}

CellErrorView Sheet::getCellError(unsigned cell) const
{
  if (cell == noIndex) return {};
  // A parse or flow error hides the compiled sheet's error for the same cell.
  if (cell < cellError.size() && !cellError[cell].empty()) return {cellError[cell], cellErrorLoc[cell]};
  if (compiled && cell < compiled->errorByCell.size() && !compiled->errorByCell[cell].empty()) {
    FormulaSubstr at = cell < compiled->errorPosByCell.size() ? compiled->errorPosByCell[cell] : FormulaSubstr{};
    return {compiled->errorByCell[cell], compiledSpan(compiled.get(), cell, at)};
  }
  return {};
}

std::vector<std::string> Sheet::errors() const
{
  constexpr size_t echoWindow = 80;
  std::vector<std::string> ret;
  for (unsigned c : liveCells.members) {
    if (c >= cellName.size()) continue;
    std::string prefix;
    std::string_view text;
    FormulaSubstr at;
    if (c < cellError.size() && !cellError[c].empty()) {
      prefix = "Parse error: ";
      text = cellError[c];
      at = cellErrorLoc[c];
    }
    else if (compiled && c < compiled->errorByCell.size() && !compiled->errorByCell[c].empty()) {
      prefix = "Emit error: ";
      text = compiled->errorByCell[c];
      at = compiledSpan(compiled.get(), c, c < compiled->errorPosByCell.size() ? compiled->errorPosByCell[c] : FormulaSubstr{});
    }
    else {
      continue;
    }
    // A long name or formula is echoed only around the caret, so that one error stays a few lines.
    std::string const &name = cellName[c];
    std::string head = prefix + (name.size() > echoWindow ? name.substr(0, echoWindow) + "..." : name) + " = ";
    std::string const &formula = cellFormula[c];
    // Clamped because the position may lie past the end of the formula; the caret then stands just
    // behind the last character.
    size_t caret = std::min<size_t>(at.begin, formula.size());
    size_t from = caret > echoWindow ? caret - echoWindow : 0;
    size_t to = std::min(formula.size(), caret + echoWindow);
    std::string shown = (from > 0 ? "..." : "") + formula.substr(from, to - from) + (to < formula.size() ? "..." : "");
    std::string entry = head + shown + "\n";
    // Pads the second line so that the caret falls under the error. For cell "a" with formula
    // "b+?" and an error at 2, the head "Parse error: a = " has 17 characters, so 19 spaces come
    // first. In a 300-character formula with an error at 200, the echo runs from 120 to 280, and
    // the padding is the head plus 3 for the leading dots plus 80.
    entry.append(head.size() + (from > 0 ? 3 : 0) + caret - from, ' ');
    entry += "^ ";
    entry += text;
    ret.push_back(std::move(entry));
  }
  if (compiled) {
    for (LinearizeError const &e : compiled->cycles) {
      std::string entry = "Error in linearize:";
      for (uint32_t c : e.cells) {
        entry += ' ';
        entry += c < cellName.size() ? cellName[c] : std::string("null");
      }
      entry += ": ";
      entry += e.message;
      ret.push_back(std::move(entry));
    }
  }
  return ret;
}

TypeTag Sheet::getCellType(unsigned cell) const
{
  if (!compiled || cell >= compiled->cellType.size()) return TypeTag{};
  return compiled->cellType[cell];
}

bool Sheet::getCellIsInput(unsigned cell) const
{
  if (!compiled || cell >= compiled->apiDirByCell.size()) return false;
  uint32_t dir = compiled->apiDirByCell[cell];
  return dir == 1 || dir == 3;
}

bool Sheet::getCellIsPureParam(unsigned cell) const
{
  if (!compiled || cell >= compiled->isPureParam.size()) return false;
  return compiled->isPureParam[cell];
}

bool Sheet::getCellIsTimeInvariant(unsigned cell) const
{
  if (!compiled || cell >= compiled->isTimeInvariant.size()) return false;
  return compiled->isTimeInvariant[cell];
}

std::vector<BoxedRef> Sheet::refsByCell(unsigned cell) const
{
  std::vector<BoxedRef> ret;
  if (!compiled) return ret;
  // Contexts that are null or lack the cell add nothing, so a position in the result does not tell
  // which context it came from.
  for (auto const &ctx : compiled->contexts) {
    if (!ctx) continue;
    auto it = ctx->refByCell.find(cell);
    if (it != ctx->refByCell.end()) ret.push_back(it->second);
  }
  return ret;
}
