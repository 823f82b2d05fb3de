#include "runtime/emit_context.h"

#include "sheet/sheet.h"

SheetEmitContext::SheetEmitContext(CompiledSheet *compiled, Sheet *sheet, SheetEmitContext *parent)
    : compiled(compiled), sheet(sheet), parent(parent)
{
  refByCell.max_load_factor(1.0f);
}

std::string SheetEmitContext::ctxLabel() const
{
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
