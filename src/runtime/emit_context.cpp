/*
 * Names compile states, records each cell's state in a context, and formats contexts and cell
 * stacks as text. Labels are built by following parent links up to the root, so a parent must
 * outlive the contexts under it.
 */
#include "runtime/emit_context.h"

#include <ostream>

#include "doc/sheet_doc.h"

std::ostream &operator<<(std::ostream &os, CellEmitState s)
{
  switch (s) {
    case CES_init: return os << "init";
    case CES_injected: return os << "injected";
    case CES_working: return os << "working";
    case CES_typing: return os << "typing";
    case CES_placeholder: return os << "placeholder";
    case CES_done: return os << "done";
    case CES_err: return os << "err";
  }
  return os << "???";
}

SheetEmitContext::SheetEmitContext(SheetProgram *compiled, SheetDoc *sheet, SheetEmitContext *parent, uint32_t nCells)
    : compiled(compiled), sheet(sheet), parent(parent), owned(nCells, false), states(nCells, CES_init)
{
  refByCell.max_load_factor(1.0f);
}

void SheetEmitContext::setProgress(uint32_t cell, CellEmitState s)
{
  // Growing fills the gap with init: with 3 states, setting cell 5 makes 6 entries.
  if (cell >= states.size()) states.resize(cell + 1, CES_init);
  states[cell] = s;
}

std::string SheetEmitContext::ctxLabel() const
{
  // The leading :: is needed because this member hides the free function of the same name.
  return ::ctxLabel(this);
}

std::string ctxLabel(SheetEmitContext const *ctx)
{
  std::string ret;
  for (; ctx; ctx = ctx->parent) {
    for (auto const &b : ctx->bindings) {
      if (!ret.empty()) ret += '.';
      ret += ctx->sheet->getCellName(b.cell) + "@" + std::to_string(b.substr.begin);
    }
  }
  return ret;
}

std::string fmtStack(std::vector<uint32_t> const &stack)
{
  std::string ret = "[";
  for (size_t i = 0; i < stack.size(); i++) {
    if (i) ret += ' ';
    ret += std::to_string(stack[i]);
  }
  return ret + "]";
}
