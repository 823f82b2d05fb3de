#pragma once
// A compiled sheet with one formula-less cell, a cell emitter on it and a run-time state, so that
// conversions, stores, signature tables and kernels can be emitted and run one at a time.
#include <cstring>
#include <memory>
#include <vector>

#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "compiler/compiled_sheet.h"
#include "runtime/arena.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "runtime/emit_context.h"
#include "sheet/sheet.h"
#include "support/sheet_harness.h"
#include "values/type_layout.h"

struct EmitFixture {
  std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
  std::shared_ptr<CompiledSheet> cs;
  // A compile state in its code pass over the finished sheet, which the pieces are emitted through.
  std::unique_ptr<CompileState> st;
  std::unique_ptr<CellEmitter> ce;
  Arena arena;

  EmitFixture()
  {
    sheet->mkCell("x");
    sheet->resizeCellArrays();
    cs = compileSheet(sheet.get(), EmitMode::headless);
    st = std::make_unique<CompileState>(*cs, true);
    ce = std::make_unique<CellEmitter>(*st, 0, cs->contexts[0].get());
    // The cell has no formula, so its own emission failed: start clean for the emitted pieces.
    ce->ok = true;
    ce->error.clear();
    cs->ok = true;
  }

  // A constant of type t holding the given bytes.
  ValSuite constant(TypeTag t, void const *bytes)
  {
    ValSuite v = ce->allocVal(t, ValScope::constant);
    memcpy(st->constPtr(v), bytes, allocSize(t));
    return v;
  }
  // A constant float.
  ValSuite constF(float x) { return constant(typeF, &x); }
  // A pad value of type t.
  ValSuite pad(TypeTag t) { return ce->allocVal(t, ValScope::pad); }

  // A state of `width` lanes with `active` of them active, and its Pad filled with canaries.
  struct Run {
    std::unique_ptr<CpuState> st;
    Pad *pad = nullptr;
    int width = 1;

    // The address of lane i of a pad value.
    uint8_t *lane(ValSuite const &v, int i) const
    {
      return pad->data() + v.ofs[size_t(batchIndex(width))] + uint32_t(i) * batchStride(v.type);
    }
    // Writes a float into lane i.
    void setF(ValSuite const &v, int i, float x) const { memcpy(lane(v, i), &x, 4); }
    // Reads a float of lane i.
    float getF(ValSuite const &v, int i) const
    {
      float x;
      memcpy(&x, lane(v, i), 4);
      return x;
    }
    // The bytes of lane i.
    std::vector<uint8_t> bytes(ValSuite const &v, int i) const
    {
      return std::vector<uint8_t>(lane(v, i), lane(v, i) + allocSize(v.type));
    }
    // Runs the forward list over the Pad.
    void exec() const { st->execSheet(pad); }
  };
  Run mkRun(int width, int active)
  {
    Run r;
    r.width = width;
    r.st = std::make_unique<CpuState>(cs.get(), &arena, width);
    r.st->nLanes = active;
    r.pad = r.st->mkPad();
    if (r.pad->size) memset(r.pad->data(), padCanary, r.pad->size);
    return r;
  }
};
