#include "compiler/compiled_sheet.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "compiler/op_table.h"
#include "doc/param_suite.h"
#include "doc/sheet_doc.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "runtime/emit_context.h"
#include "values/type_layout.h"

namespace {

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

std::atomic<uint64_t> epochCounter{0};

} // namespace

CompiledSheet::CompiledSheet() = default;

CompiledSheet::CompiledSheet(SheetDoc *sheet_, EmitMode mode_) : mode(mode_)
{
  sheet = sheet_;
  unsigned n = sheet ? sheet->nCells : 0;
  debugVals = sheet && sheet->emitDebugs;
  epoch = epochCounter++;
  apiHandleByCell.assign(n, ApiHandleBytes{});
  apiDirByCell.assign(n, 0);
  debugsByCell.assign(n, {});
  constByCell.assign(n, ValSuite{});
  errorByCell.assign(n, {});
  errorPosByCell.assign(n, FormulaSubstr{});
  cellType.assign(n, TypeTag{});
  hasParams.assign(n, false);
  isPureParam.assign(n, false);
  isTimeInvariant.assign(n, false);
  judgedCells.assign(n, false);
  if (!sheet) return;
  cellNames = sheet->cellName;
  cellNames.resize(n);
  for (unsigned c : sheet->liveCells.members) {
    if (c < n && c < sheet->cellAst.size()) hasParams[c] = treeHoldsParams(sheet->cellAst[c]);
  }
  doSheet();
  compiling.reset();
  // Failed cells left no records, so the lists of the cells that compiled are complete.
  lists.reverseGrads();
  gradsReady = true;
  if (ok && debugVals) {
    for (auto &list : debugsByCell) sortDebugs(list);
  }
  setVisibleFeatures();
  std::sort(dataFiles.begin(), dataFiles.end());
  dataFiles.erase(std::unique(dataFiles.begin(), dataFiles.end()), dataFiles.end());
}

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

CellVals *CompiledSheet::getT0Vals(ParamSuite *params)
{
  if (!params) params = sheet ? sheet->paramValues : nullptr;
  uint64_t key = params ? params->hashOverall() : 0;
  std::lock_guard<std::mutex> lock(t0Mutex);
  auto it = t0ValsByHash.find(key);
  if (it != t0ValsByHash.end()) return it->second;
  CellVals *vals = CellVals::mk(this, arena);
  t0ValsByHash.max_load_factor(1.0f);
  t0ValsByHash[key] = vals;
  CpuState st(this, &arena, 1);
  st.bindLane(0, nullptr, nullptr, params, -1, 0);
  st.cur[0] = vals;
  st.prev[0] = zeroVals ? zeroVals : CellVals::mk(this, arena);
  st.tick[0] = 0;
  st.time[0] = 0.0f;
  st.execSheet();
  return vals;
}

void CompiledSheet::setError(uint32_t cell, std::string const &msg, AstNode const *node)
{
  if (cell >= errorByCell.size()) return;
  if (errorByCell[cell].empty()) {
    errorByCell[cell] = msg;
    if (node) errorPosByCell[cell] = node->substr;
  }
}

uint32_t CompiledSheet::allocValue(TypeTag t)
{
  if (!allocIncrFits(valueDataSize, t, 1)) return BoxedRef::none;
  return allocIncr(valueDataSize, t, 1);
}

BoxedRef CompiledSheet::mkValue(uint32_t cell, TypeTag t)
{
  return BoxedRef(t, cell, allocValue(t));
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
  auto f = getConstantF(v);
  if (!f || std::isnan(*f)) return std::nullopt;
  float r = std::round(*f);
  if (r != *f) return std::nullopt;
  if (r >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(r);
}

std::optional<std::string_view> CompiledSheet::getConstantString(ValSuite const &v) const
{
  if (v.scope != ValScope::constant || !v.type.isString() || v.ofs[0] + 16 > constData.size()) return std::nullopt;
  StrView s;
  memcpy(&s, constData.data() + v.ofs[0], 16);
  return s.sv();
}

std::optional<FloatRange> CompiledSheet::getConstantRange(ValSuite const &v) const
{
  if (v.scope != ValScope::constant || !v.type.isMat() || v.type.cols() != 1 || v.type.rows() == 0) {
    return std::nullopt;
  }
  uint32_t n = v.type.rows();
  if (v.ofs[0] + 4ull * n > constData.size()) return std::nullopt;
  float *copy = static_cast<float *>(arena.alloc(16, 4ull * n));
  memcpy(copy, constData.data() + v.ofs[0], 4ull * n);
  return FloatRange{copy, n};
}

void CompiledSheet::setVisibleFeatures()
{
  robotHost.reset();
  if (apis.empty()) return;
  robotHost = "localhost";
  if (auto h = opTable.apiRobotHost(*this)) robotHost = *h;
}
