#include "sheet/sheet.h"

#include <algorithm>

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
  // The compiled sheet's debug values and emission errors point into the text it was made from; the
  // maps take them on into the rewritten one.
  if (!compiled || map.empty()) return;
  bool const current = !spanMapsOf.owner_before(compiled) && !compiled.owner_before(spanMapsOf) && !spanMapsOf.expired();
  if (!current) {
    compiledSpanMaps.clear();
    spanMapsOf = compiled;
  }
  if (compiledSpanMaps.size() <= cell) compiledSpanMaps.resize(size_t(cell) + 1);
  std::vector<unsigned> &m = compiledSpanMaps[cell];
  if (m.empty()) {
    m = map;
    return;
  }
  size_t const last = map.size() - 1;
  for (unsigned &o : m) o = map[std::min<size_t>(o, last)];
}

FormulaSubstr Sheet::compiledSpan(CompiledSheet const *cs, unsigned cell, FormulaSubstr span) const
{
  if (!cs || cs != compiled.get() || cell >= compiledSpanMaps.size()) return span;
  if (spanMapsOf.owner_before(compiled) || compiled.owner_before(spanMapsOf)) return span;
  updateSubstr(span, compiledSpanMaps[cell]);
  return span;
}

std::vector<DebugTestPoint> Sheet::debugsNow(CompiledSheet const *cs, unsigned cell) const
{
  if (!cs || cell >= cs->debugsByCell.size()) return {};
  std::vector<DebugTestPoint> ret = cs->debugsByCell[cell];
  for (DebugTestPoint &d : ret) d.substr = compiledSpan(cs, cell, d.substr);
  return ret;
}
