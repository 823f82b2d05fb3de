#pragma once
// A sheet with a hand-laid compiled layout: cells get slots in the root or a child context.
#include <memory>
#include <string>

#include "compiler/compiled_sheet.h"
#include "runtime/boxed.h"
#include "runtime/cell_vals.h"
#include "runtime/emit_context.h"
#include "sheet/sheet.h"
#include "values/type_layout.h"

struct ValueFixture {
  std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
  std::shared_ptr<CompiledSheet> compiled = std::make_shared<CompiledSheet>();
  SheetEmitContext *root = nullptr;

  ValueFixture()
  {
    compiled->sheet = sheet.get();
    root = mkContext(nullptr);
  }

  SheetEmitContext *mkContext(SheetEmitContext *parent)
  {
    compiled->contexts.push_back(std::make_shared<SheetEmitContext>(compiled.get(), sheet.get(), parent));
    return compiled->contexts.back().get();
  }

  // A slot of type t for the named cell (made when new) in ctx (the root by default).
  BoxedRef add(std::string const &name, TypeTag t, SheetEmitContext *ctx = nullptr)
  {
    unsigned cell = sheet->mkCell(name);
    BoxedRef ref(t, cell, allocIncr(compiled->valueDataSize, t, 1));
    (ctx ? ctx : root)->refByCell[cell] = ref;
    return ref;
  }

  // Values for the layout so far.
  CellVals *mkVals() { return CellVals::mk(compiled.get(), compiled->arena); }
};
