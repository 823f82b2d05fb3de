#include "compiler/sig_table.h"

ValSuite runSigTable(NodeEmitter &ne, std::span<SigRow const> rows)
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
    else {
      if (row.fwd) row.fwd(*ne.cs, r, ne.args.data());
      if (row.grad) row.grad(*ne.cs, r, ne.args.data());
    }
    return r;
  }
  return ne.setInvalidArgs(nullptr);
}
