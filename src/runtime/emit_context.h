#pragma once
// Compile contexts: the root and one per hypothetical binding, with each cell's value reference.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "formula/ast.h"
#include "runtime/boxed.h"

struct CompiledSheet;
struct Sheet;

// One compile context of a compiled sheet.
struct SheetEmitContext {
  // The cell whose formula made a hypothetical context, and the span of the binding.
  struct Binding {
    uint32_t cell = 0;
    FormulaSubstr substr;
  };

  CompiledSheet *compiled = nullptr;
  Sheet *sheet = nullptr;
  SheetEmitContext *parent = nullptr;
  std::unordered_map<uint32_t, BoxedRef> refByCell;
  std::vector<Binding> bindings;

  // An empty context under parent (null for the root).
  SheetEmitContext(CompiledSheet *compiled, Sheet *sheet, SheetEmitContext *parent);

  // The label of this context: see ctxLabel below.
  std::string ctxLabel() const;
};

// "cell@offset" per binding, innermost context first, joined by "."; empty for null and the root.
std::string ctxLabel(SheetEmitContext const *ctx);
