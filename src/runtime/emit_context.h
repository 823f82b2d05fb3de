#pragma once
// Compile contexts: the root and one per hypothetical binding, with each cell's state and reference.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <unordered_map>
#include <vector>

#include "formula/ast.h"
#include "runtime/boxed.h"

struct SheetDoc;
struct SheetProgram;

// The compile state of one cell in one context.
enum CellEmitState : uint32_t {
  CES_init = 0,
  CES_injected = 1,
  CES_working = 2,
  CES_typing = 3,
  CES_placeholder = 4,
  CES_done = 5,
  CES_err = 6,
};

// "init", "injected", "working", "typing", "placeholder", "done", "err", else "???".
std::ostream &operator<<(std::ostream &os, CellEmitState s);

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
  SheetProgram *compiled = nullptr;
  // The compiled sheet's sheet.
  SheetDoc *sheet = nullptr;
  // Null for the root.
  SheetEmitContext *parent = nullptr;
  // The value reference of each cell compiled or injected here.
  std::unordered_map<uint32_t, BoxedRef> refByCell;
  // Cells whose compilation belongs to this context (injected cells and their dependents).
  std::vector<bool> owned;
  // The compile state of each cell in this context.
  std::vector<CellEmitState> states;
  // The bindings that made a hypothetical context; empty in the root.
  std::vector<Binding> bindings;

  // An empty context under parent (null for the root); nCells sizes owned and states.
  SheetEmitContext(SheetProgram *compiled, SheetDoc *sheet, SheetEmitContext *parent, uint32_t nCells = 0);

  // Sets the cell's state.
  void setProgress(uint32_t cell, CellEmitState s);
  // The cell's state; init for a cell beyond the table.
  CellEmitState state(uint32_t cell) const { return cell < states.size() ? states[cell] : CES_init; }
  // True when this context owns the cell.
  bool owns(uint32_t cell) const { return cell < owned.size() && owned[cell]; }
  // The label of this context: see ctxLabel below.
  std::string ctxLabel() const;
};

// "cell@offset" per binding, innermost context first, joined by "."; empty for null and the root.
std::string ctxLabel(SheetEmitContext const *ctx);

// Pushes a cell on the compiled sheet's in-progress stack for its lifetime.
struct OnStack {
  // The compiled sheet's in-progress stack.
  std::vector<uint32_t> &stack;
  // Pushes cell.
  OnStack(std::vector<uint32_t> &stack, uint32_t cell) : stack(stack) { stack.push_back(cell); }
  // Pops it.
  ~OnStack() { stack.pop_back(); }
  OnStack(OnStack const &) = delete;
  OnStack &operator=(OnStack const &) = delete;
};

// "[", the cells in decimal separated by " ", "]".
std::string fmtStack(std::vector<uint32_t> const &stack);
