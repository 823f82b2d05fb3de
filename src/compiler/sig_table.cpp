#include "compiler/sig_table.h"

#include <vector>

#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "compiler/type_analyzer.h"
#include "formula/ast.h"

namespace {

// The arguments as the row's types at `scope` would convert them (each its own type when it matches
// the wanted one, else the wanted type), into `out`; false when the count or a type does not fit.
bool rowConverts(SigRow const &row, ValScope scope, std::span<ValSuite const> have, std::vector<ValSuite> &out)
{
  if (row.variadic ? have.size() < row.nTypes : have.size() != row.nTypes) return false;
  out.assign(have.begin(), have.end());
  for (size_t i = 0; i < have.size(); i++) {
    TypeTag want = i < row.nTypes ? row.types[i] : have[i].type;
    if (!NodeEmitter::fits(have[i].type, have[i].scope, want, scope)) return false;
    out[i].type = have[i].type.match(want) ? have[i].type : want;
    out[i].scope = scope;
  }
  return true;
}

} // namespace

std::optional<ValSuite> trySigTable(NodeEmitter &ne, std::span<SigRow const> rows)
{
  std::vector<ValSuite> conv;
  for (SigRow const &row : rows) {
    // The size test sees the arguments as they would be converted, before anything is: a row it
    // rejects leaves them as they were for the rows after it and for the usage error.
    if (row.sizeOk) {
      ne.evalArgs();
      if (ne.evalFailed || !rowConverts(row, row.scope, ne.args, conv) || !row.sizeOk(conv)) continue;
    }
    std::span<TypeTag const> types(row.types.data(), row.nTypes);
    if (!ne.matchArgs(types, row.variadic, row.scope)) continue;
    std::span<ValSuite const> args(ne.args.data(), ne.args.size());
    TypeTag rt = row.resultOf ? row.resultOf(args) : row.result;
    ValSuite r = ne.allocResult(rt, row.scope);
    if (r.type.isError()) return r;
    if (row.scope == ValScope::constant) {
      if (row.fold) row.fold(ne.st, r, ne.args.data());
    }
    else if (row.fwdState) {
      BoxedRef slots[maxStateSlots];
      for (int32_t k = 0; k < row.nSlots && k < maxStateSlots; k++) {
        slots[k] = ne.mkValue(rt);
        if (!slots[k].valid()) return ne.setError("Couldn't materialize " + typeName(rt));
      }
      row.fwdState(ne.st, r, ne.args.data(), slots, ne.st.out.arena.mk<SlotOverflowFlag>());
      ne.ce.usesPast = true;
    }
    else {
      if (row.fwd) row.fwd(ne.st, r, ne.args.data());
      if (row.grad) row.grad(ne.st, r, ne.args.data());
    }
    return r;
  }
  return std::nullopt;
}

ValSuite runSigTable(NodeEmitter &ne, std::span<SigRow const> rows)
{
  if (auto r = trySigTable(ne, rows)) return *r;
  return ne.setInvalidArgs(nullptr);
}

TypeTag sigTableType(std::span<SigRow const> rows, std::span<TypeTag const> argTypes)
{
  std::vector<ValSuite> have(argTypes.size()), conv;
  for (size_t i = 0; i < argTypes.size(); i++) have[i] = ValSuite{argTypes[i], ValScope::pad, {0, 0, 0}, nullptr};
  for (SigRow const &row : rows) {
    if (!rowConverts(row, ValScope::pad, have, conv)) continue;
    if (row.sizeOk && !row.sizeOk(conv)) continue;
    return row.resultOf ? row.resultOf(conv) : row.result;
  }
  return typeError;
}

TypeTag sigTableRule(CellTypeAnalyzer &ta, AstNode *node, std::span<SigRow const> rows)
{
  std::vector<TypeTag> types;
  for (int i = 0; node && i < node->nch; i++) types.push_back(ta.eval(node->ch[i]));
  TypeTag t = sigTableType(rows, types);
  return t.isError() ? ta.setError() : t;
}
