#include "compiler/sig_table.h"

#include <vector>

#include "compiler/cell_emitter.h"
#include "compiler/compiled_sheet.h"
#include "compiler/type_analyzer.h"
#include "formula/ast.h"

std::optional<ValSuite> trySigTable(NodeEmitter &ne, std::span<SigRow const> rows)
{
  for (SigRow const &row : rows) {
    std::span<TypeTag const> types(row.types.data(), row.nTypes);
    if (!ne.matchArgs(types, row.variadic, row.scope)) continue;
    std::span<ValSuite const> args(ne.args.data(), ne.args.size());
    if (row.sizeOk && !row.sizeOk(args)) continue;
    TypeTag rt = row.resultOf ? row.resultOf(args) : row.result;
    ValSuite r = ne.allocResult(rt, row.scope);
    if (r.type.isError()) return r;
    if (row.scope == ValScope::constant) {
      if (row.fold) row.fold(*ne.cs, r, ne.args.data());
    }
    else if (row.fwdState) {
      BoxedRef slots[maxStateSlots];
      for (int32_t k = 0; k < row.nSlots && k < maxStateSlots; k++) {
        slots[k] = ne.mkValue(rt);
        if (!slots[k].valid()) return ne.setError("Couldn't materialize " + typeName(rt));
      }
      row.fwdState(*ne.cs, r, ne.args.data(), slots, ne.cs->arena.mk<SlotOverflowFlag>());
      ne.ce.usesPast = true;
    }
    else {
      if (row.fwd) row.fwd(*ne.cs, r, ne.args.data());
      if (row.grad) row.grad(*ne.cs, r, ne.args.data());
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
  std::vector<ValSuite> args(argTypes.size());
  for (SigRow const &row : rows) {
    if (row.variadic ? argTypes.size() < row.nTypes : argTypes.size() != row.nTypes) continue;
    bool fit = true;
    for (size_t i = 0; i < argTypes.size() && fit; i++) {
      TypeTag want = i < row.nTypes ? row.types[i] : argTypes[i];
      fit = NodeEmitter::fits(argTypes[i], ValScope::pad, want, ValScope::pad);
      // The argument as the row converts it: its own type when it matches, else the wanted type.
      args[i].type = argTypes[i].match(want) ? argTypes[i] : want;
    }
    if (!fit) continue;
    std::span<ValSuite const> conv(args.data(), args.size());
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
