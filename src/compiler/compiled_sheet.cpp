/*
 * Looks up what a compile produced: a cell's reference in a context, the sheet's values at time 0,
 * and the contents of constants. References come from each context's refByCell map, and constants
 * are copied out of constData at their width-1 offset. Time-0 values come from a single one-lane
 * run, cached by parameter hash.
 */
#include "compiler/compiled_sheet.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "doc/param_suite.h"
#include "doc/sheet_doc.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "runtime/emit_context.h"
#include "values/type_layout.h"

CompiledSheet::CompiledSheet() = default;

CompiledSheet::~CompiledSheet()
{
  sheet = nullptr;
  zeroVals = nullptr;
}

BoxedRef CompiledSheet::getValue(uint32_t cell) const
{
  return getValue(cell, contexts.empty() ? nullptr : contexts[0].get());
}

BoxedRef CompiledSheet::getValue(uint32_t cell, SheetEmitContext const *ctx) const
{
  if (!ctx) return BoxedRef();
  auto it = ctx->refByCell.find(cell);
  return it == ctx->refByCell.end() ? BoxedRef() : it->second;
}

std::vector<BoxedRef> CompiledSheet::getCellRefs(uint32_t cell) const
{
  std::vector<BoxedRef> ret;
  // Once the sheet holds another compiled handle, the index may denote a different cell, so the
  // names must still match.
  if (sheet && sheet->compiledHandle() != this) {
    if (cell >= cellNames.size() || cell >= sheet->cellName.size() || cellNames[cell] != sheet->cellName[cell]) {
      return ret;
    }
  }
  for (auto const &ctx : contexts) {
    auto it = ctx->refByCell.find(cell);
    if (it != ctx->refByCell.end()) ret.push_back(it->second);
  }
  return ret;
}

CellVals *CompiledSheet::getT0Vals(ParamSuite *params) const
{
  if (!params) params = sheet ? sheet->paramValues : nullptr;
  uint64_t key = params ? params->hashOverall() : 0;
  // Held through the run as well, so a second caller with the same key waits and then finds the
  // cached values; the run also allocates from the guarded arena.
  std::lock_guard<std::mutex> lock(t0Cache.mutex);
  auto it = t0Cache.byHash.find(key);
  if (it != t0Cache.byHash.end()) return it->second;
  CellVals *vals = runTimeZero(params, t0Cache.arena);
  t0Cache.byHash.max_load_factor(1.0f);
  t0Cache.byHash[key] = vals;
  return vals;
}

CellVals *CompiledSheet::runTimeZero(ParamSuite *params, Arena &into) const
{
  CellVals *vals = CellVals::mk(this, into);
  CpuState st(this, &into, 1);
  st.bindLane(0, nullptr, nullptr, params, -1, 0);
  st.cur[0] = vals;
  // The run needs a previous step to read even at tick 0.
  st.prev[0] = zeroVals ? zeroVals : CellVals::mk(this, into);
  st.tick[0] = 0;
  st.time[0] = 0.0f;
  st.execSheet();
  return vals;
}

std::optional<float> CompiledSheet::getConstantF(ValSuite const &v) const
{
  if (v.scope != ValScope::constant || !v.type.isF() || v.ofs[0] + 4 > constData.size()) return std::nullopt;
  float x;
  memcpy(&x, constData.data() + v.ofs[0], 4);
  return x;
}

std::optional<int32_t> CompiledSheet::getConstantInt(ValSuite const &v) const
{
  // Infinity passes the whole-number test and saturates; 2.5 and NaN give nothing.
  auto f = getConstantF(v);
  if (!f || std::isnan(*f)) return std::nullopt;
  float r = std::round(*f);
  if (r != *f) return std::nullopt;
  // Casting an out-of-range float to int32_t is undefined, so limits come first: 3e9 returns
  // 2147483647.
  if (r >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(r);
}

std::optional<std::string_view> CompiledSheet::getConstantString(ValSuite const &v) const
{
  // All 16 bytes of the view must lie inside the constant area.
  if (v.scope != ValScope::constant || !v.type.isString() || v.ofs[0] + 16 > constData.size()) return std::nullopt;
  StrView s;
  memcpy(&s, constData.data() + v.ofs[0], 16);
  return s.sv();
}

