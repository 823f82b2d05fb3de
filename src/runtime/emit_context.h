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
    // The cell whose formula holds the binding.
    uint32_t cell = 0;
    // The span of the binding expression.
    FormulaSubstr substr;
  };

  // The owner.
  CompiledSheet *compiled = nullptr;
  // The compiled sheet's sheet.
  Sheet *sheet = nullptr;
  // Null for the root.
  SheetEmitContext *parent = nullptr;
  // The value reference of each cell compiled or injected here.
  std::unordered_map<uint32_t, BoxedRef> refByCell;
  // The bindings that made a hypothetical context; empty in the root.
  std::vector<Binding> bindings;

  // An empty context under parent (null for the root).
  SheetEmitContext(CompiledSheet *compiled, Sheet *sheet, SheetEmitContext *parent);

  // The label of this context: see ctxLabel below.
  std::string ctxLabel() const;
};

// "cell@offset" per binding, innermost context first, joined by "."; empty for null and the root.
std::string ctxLabel(SheetEmitContext const *ctx);
