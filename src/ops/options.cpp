#include <cstddef>
#include <cstring>
#include <string_view>

#include "formula/ast_help.h"
#include "ops/option_kernels.h"
#include "api/api.h"
#include "runtime/draw_op_handle.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "runtime/cpu_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"

// The with kernels' handle layouts are those of the drawing and API handles.
static_assert(sizeof(DrawOpHandle) == 16 && offsetof(DrawOpHandle, options) == 8);
static_assert(sizeof(ApiHandle) == 24 && offsetof(ApiHandle, options) == 16);

namespace {

// The option value types in the order they are tried.
TypeTag const optionTypes[] = {typeF, typeString, typeVec2, typeVec4, typeMat4, typeAnyMat, typeAnySMat, typeAssoc};

// The list pointer of a constant Assoc value.
Assoc *constList(CompileState &st, ValSuite const &v)
{
  Assoc *l;
  std::memcpy(&l, st.constPtr(v), sizeof l);
  return l;
}

// A constant Assoc result holding the entry.
ValSuite constEntry(NodeEmitter &ne, Assoc *entry)
{
  ValSuite r = ne.allocResult(typeAssoc, ValScope::constant);
  std::memcpy(ne.st.constPtr(r), &entry, sizeof entry);
  return r;
}

// A constant bool value folds as an F entry (1 or 0): there is no constant bool-to-F conversion.
bool foldConstBool(NodeEmitter &ne, std::string_view key, bool withList, ValSuite &out)
{
  size_t want = withList ? 2 : 1;
  if (ne.args.size() != want || !ne.kwargs.empty()) return false;
  ValSuite const &v = ne.args.back();
  if (!v.type.isBool() || !v.isConstant()) return false;
  if (withList && !(ne.args[0].type.isAssoc() && ne.args[0].isConstant())) return false;
  float f = *ne.st.constPtr(v) ? 1.0f : 0.0f;
  Assoc *next = withList ? constList(ne.st, ne.args[0]) : nullptr;
  out = constEntry(ne, mkOptionEntry(ne.st.out.arena, next, key, typeF, &f));
  return true;
}

// Handle bytes and the offset of the option list inside a DrawOp (16, 8) or Api (24, 16) value.
ValSuite foldWith(NodeEmitter &ne, TypeTag t, uint32_t bytes, uint32_t optsOfs)
{
  ValSuite r = ne.allocResult(t, ValScope::constant);
  uint8_t *dst = ne.st.constPtr(r);
  std::memcpy(dst, ne.st.constPtr(ne.args[0]), bytes);
  Assoc *earlier;
  std::memcpy(&earlier, dst + optsOfs, sizeof earlier);
  Assoc *merged = merge(&ne.st.out.arena, earlier, constList(ne.st, ne.args[1]));
  std::memcpy(dst + optsOfs, &merged, sizeof merged);
  return r;
}

} // namespace

TypeTag CellTypeAnalyzer::eval_assoc(AstNode *)
{
  return typeAssoc;
}

ValSuite NodeEmitter::emit_assoc()
{
  // The key lives in the compiled sheet's arena: parse trees go when the sheet is edited.
  std::string_view key = st.out.arena.strdupview(std::string_view(node->data.s ? node->data.s : ""));
  evalArgs();
  ValSuite folded;
  for (bool withList : {true, false}) {
    if (foldConstBool(*this, key, withList, folded)) return folded;
    for (TypeTag x : optionTypes) {
      if (withList ? matchArgs({typeAssoc, x}, false, ValScope::constant) : matchArgs({x}, false, ValScope::constant)) {
        ValSuite const &v = args.back();
        Assoc *next = withList ? constList(st, args[0]) : nullptr;
        return constEntry(*this, mkOptionEntry(st.out.arena, next, key, v.type, st.constPtr(v)));
      }
      if (withList ? matchArgs({typeAssoc, x}, false, ValScope::pad) : matchArgs({x}, false, ValScope::pad)) {
        ValSuite r = allocResult(typeAssoc, ValScope::pad);
        if (withList) st.evalop(OptionEntryKernel<true>{r, args[0], args[1], key.data(), key.size()});
        else st.evalop(OptionEntryKernel<false>{r, ValSuite{}, args[0], key.data(), key.size()});
        return r;
      }
    }
  }
  return setInvalidArgs();
}

TypeTag CellTypeAnalyzer::eval_with(AstNode *node)
{
  return node && node->nch >= 1 ? eval(node->ch[0]) : typeUndef;
}

ValSuite NodeEmitter::emit_with()
{
  if (matchArgs({typeDrawOp, typeAssoc}, false, ValScope::constant)) {
    return foldWith(*this, typeDrawOp, sizeof(DrawOpHandle), offsetof(DrawOpHandle, options));
  }
  if (matchArgs({typeDrawOp, typeAssoc}, false, ValScope::pad)) {
    ValSuite r = allocResult(typeDrawOp, ValScope::pad);
    st.evalop(WithDrawOpKernel{r, args[0], args[1]});
    return r;
  }
  if (matchArgs({typeApi, typeAssoc}, false, ValScope::constant)) {
    return foldWith(*this, typeApi, sizeof(ApiHandle), offsetof(ApiHandle, options));
  }
  if (matchArgs({typeApi, typeAssoc}, false, ValScope::pad)) {
    ValSuite r = allocResult(typeApi, ValScope::pad);
    st.evalop(WithApiKernel{r, args[0], args[1]});
    return r;
  }
  return setInvalidArgs();
}

TypeTag CellTypeAnalyzer::eval_api(AstNode *)
{
  return typeApi;
}

ValSuite NodeEmitter::emit_api()
{
  if (!matchArgs({}, false, ValScope::constant)) return setInvalidArgs();
  // The kind name is copied with the compiled sheet, like option keys.
  std::string_view kind = st.out.arena.strdupview(std::string_view(node->data.s ? node->data.s : ""));
  ValSuite r = allocResult(typeApi, ValScope::constant);
  ApiHandle handle{StrView{kind.data(), kind.size()}, nullptr};
  std::memcpy(st.constPtr(r), &handle, sizeof handle);
  return r;
}

std::string AstHelp::help_assoc(AstNode *)
{
  return "Usage:\n  {option=value, ...}";
}

std::string AstHelp::help_with(AstNode *)
{
  return "Usage:\n  expr{option=value, ...}";
}

std::string AstHelp::help_api(AstNode *)
{
  return "Usage:\n  api.type(){attr=value...}";
}
