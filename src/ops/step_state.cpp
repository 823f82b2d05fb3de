/*
 * Compiles a call to a stateful operation by trying its signature rows in order: the first row
 * that matches gets a pad result, state slots of the result's type and an arena-held overflow
 * flag, and its append then adds the kernel over them.
 */
#include "ops/step_state.h"

#include "compiler/cell_emitter.h"
#include "compiler/compiled_sheet.h"
#include "compiler/node_emitter.h"

ValSuite runStateTable(NodeEmitter &ne, std::span<StateSig const> rows)
{
  for (StateSig const &row : rows) {
    if (!ne.matchArgs(std::span<TypeTag const>(row.types.data(), row.nTypes), false, ValScope::pad)) continue;
    // A non-negative resultArg takes the result type from that argument, so one row can serve
    // several types.
    TypeTag rt = row.resultArg >= 0 ? ne.args[size_t(row.resultArg)].type : row.result;
    ValSuite r = ne.allocResult(rt, ValScope::pad);
    if (r.type.isError()) return r;
    BoxedRef slots[4];
    for (int32_t k = 0; k < row.nSlots && k < 4; k++) {
      slots[k] = ne.mkValue(rt);
      if (!slots[k].valid()) return ne.setError("Couldn't materialize " + typeName(rt));
    }
    SlotOverflowFlag *flag = ne.cs->arena.mk<SlotOverflowFlag>();
    row.append(*ne.cs, r, ne.args.data(), slots, flag);
    ne.ce.usesPast = true;
    return r;
  }
  return ne.setInvalidArgs();
}
