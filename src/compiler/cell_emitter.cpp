/*
 * Generates the code for one cell's formula and stores the result in the cell's slot for one
 * evaluation context. The constructor does the whole job: it emits the syntax tree through
 * NodeEmitter, converts the value to pad scope, checks its type against the typing pass and writes
 * it to the slot. The other methods serve the node emitters during that run, allocating storage,
 * resolving references to other cells and collecting debug values. Failures travel as error-typed
 * values, while ok, error and errorSpan keep the outcome.
 */
#include "compiler/cell_emitter.h"

#include <stdexcept>

#include "base/log.h"
#include "compiler/compile_state.h"
#include "compiler/node_emitter.h"
#include "doc/sheet_doc.h"
#include "runtime/emit_context.h"
#include "values/type_layout.h"

// The scope and offsets are only filler; callers recognise a failure by type.isError().
ValSuite errorVal()
{
  return ValSuite{typeError, ValScope::pad, {0, 0, 0}, nullptr};
}

CellEmitter::CellEmitter(CompileState &st_, uint32_t cell_, SheetEmitContext *ctx_)
    : st(st_), sheet(st_.sheet), cell(cell_), ctx(ctx_)
{
  localBindings.max_load_factor(1.0f);
  // recordsEmitted() subtracts recordsAtStart, so this captures the raw total only while the field
  // still holds zero.
  recordsAtStart = recordsEmitted();
  if (sheet && cell < sheet->cellAst.size()) ast = sheet->cellAst[cell];
  // Points into the vector's storage, so debugsByCell must not be resized while this emitter is in
  // use.
  if (cell < st.out.debugsByCell.size()) debugPoints = &st.out.debugsByCell[cell];
  // A cell without a tree fails without any message, so callers have to test ok rather than look
  // for error text.
  if (!ast) {
    ok = false;
    return;
  }
  ValSuite v = emitCell(ast);
  if (v.type.isError()) {
    // Takes effect only when nothing deeper has reported yet, because setError keeps the first
    // message.
    setError("Can't determine type", nullptr);
    return;
  }
  // The constant has to be recorded before convArg, which overwrites v with its pad version.
  if (v.scope == ValScope::constant && cell < st.out.constByCell.size()) st.out.constByCell[cell] = v;
  ValSuite before = v;
  if (!convArg(v.type, ValScope::pad, v)) {
    setError("Can't convert type " + typeName(before.type) + "." + scopeName(before.scope) + " to " +
                 typeName(before.type) + ".pad",
             nullptr);
    return;
  }
  TypeTag t0 = cell < st.out.cellType.size() ? st.out.cellType[cell] : typeUndef;
  // An undefined t0 means no type was recorded earlier and any result is accepted; otherwise both
  // passes must agree exactly, as slots may already be laid out for t0.
  if (!t0.isUndef() && !(t0 == v.type)) {
    setError("Type confusion: typing pass gave " + typeName(t0) + " but codegen pass gave " + typeName(v.type),
             nullptr);
    return;
  }
  if (cell < st.out.cellType.size()) st.out.cellType[cell] = v.type;

  BoxedRef &dstValue = ctx->refByCell[cell];
  // Only a working, placeholder or err cell may be emitted. A working cell gets its slot here on
  // first need, whereas a placeholder must already have one.
  switch (ctx->state(cell)) {
    case CES_working:
      if (!dstValue.valid()) {
        dstValue = st.mkValue(cell, v.type);
        if (!dstValue.valid()) {
          setError("Couldn't materialize " + typeName(v.type), nullptr);
          return;
        }
      }
      break;
    case CES_placeholder:
      if (!dstValue.valid()) FatalCheck(checkSite::emitWithoutSlot, "CellEmitter", "dstValue.valid()") << " dstValue=" << dstValue;
      break;
    case CES_err:
      if (dstValue.cell == BoxedRef::none) {
        setError("Type mismatch", nullptr);
        return;
      }
      break;
    case CES_init:
      FatalCheck(checkSite::emitInInit, "CellEmitter", nullptr) << "Unexpected CES_init sh->nameByCell[cell]="
                                                          << sheet->getCellName(cell);
    case CES_injected:
      FatalCheck(checkSite::emitInInjected, "CellEmitter", nullptr) << "Unexpected CES_injected sh->nameByCell[cell]="
                                                          << sheet->getCellName(cell);
    case CES_typing:
      FatalCheck(checkSite::emitInTyping, "CellEmitter", nullptr) << "Unexpected CES_typing sh->nameByCell[cell]="
                                                          << sheet->getCellName(cell);
    case CES_done:
      FatalCheck(checkSite::emitInDone, "CellEmitter", nullptr) << "Unexpected CES_done sh->nameByCell[cell]="
                                                          << sheet->getCellName(cell);
  }
  // A reference can name a cell yet have no storage offset, and then there is nowhere to write the
  // value.
  if (dstValue.ofs == BoxedRef::none) {
    setError("Type mismatch", nullptr);
    return;
  }
  setValue(dstValue, v);
}

ValSuite CellEmitter::emitCell(AstNode *tree)
{
  if (tree->t != AstType::formula) {
    return setError("Unknown cell type " + repr(tree->t), nullptr);
  }
  // True when the formula consists of a single parameter: its first child is a param and the
  // second is absent or null.
  isPureParam = tree->nch >= 1 && tree->ch[0] && tree->ch[0]->t == AstType::param &&
                (tree->nch == 1 || !tree->ch[1]);
  NodeEmitter root(*this, tree, 0);
  return root.emit();
}

uint64_t CellEmitter::recordsEmitted() const { return st.lists.fwd1.count + st.lists.grad1.count - recordsAtStart; }

// Logs every failure when verbosity allows but stores only the first, so the innermost cause
// survives the follow-up errors of its callers. Returns the error value so that callers can fail
// in one statement.
ValSuite CellEmitter::setError(std::string const &msg, AstNode const *at)
{
  if (sheet && sheet->verbosity >= 1) {
    SyncLogger() << sheet->getCellName(cell) << ": " << msg;
    if (sheet->verbosity >= 2) SyncLogger() << " AST: " << withSheet(ast, static_cast<SheetDoc const *>(sheet));
  }
  if (ok) {
    error = msg;
    errorSpan = at ? at->substr : FormulaSubstr{};
    ok = false;
  }
  return errorVal();
}

ValSuite CellEmitter::allocVal(TypeTag t, ValScope scope)
{
  if ((t.isMat() || t.isCMat()) && (t.rows() == 0 || t.cols() == 0)) return setError("Allocating unsized matrix", nullptr);
  if (t.isUndef()) return setError("Allocating undef", nullptr);
  if (t.isError()) return setError("Allocating error", nullptr);
  ValSuite r;
  r.type = t;
  r.scope = scope;
  if (scope == ValScope::pad) {
    // The value gets an offset in each of three pad layouts. The check comes before the first
    // allocIncr, so a refused value leaves all three sizes unchanged.
    if (!allocIncrFits(st.out.padSize[2], t, 8)) return setError("Pad layout too large", nullptr);
    r.ofs[0] = allocIncr(st.out.padSize[0], t, 1);
    r.ofs[1] = allocIncr(st.out.padSize[1], t, 4);
    r.ofs[2] = allocIncr(st.out.padSize[2], t, 8);
  }
  else if (scope == ValScope::constant) {
    if (!allocIncrFits(st.constSize, t, 1)) return setError("Constant area too large", nullptr);
    r.ofs[0] = allocIncr(st.constSize, t, 1);
    // Growing the area can move it, so pointers into constData do not survive another constant
    // allocation; keep offsets instead.
    st.out.constData.resize(st.constSize, 0);
  }
  else {
    throw std::runtime_error("allocVal: invalid scope");
  }
  return r;
}

// A plain cell reference resolves in the current context. A hypobinding resolves its first child
// in a new child context, where the bound cells already hold substitute values.
BoxedRef CellEmitter::resolveName(AstNode *node, bool typeOnly)
{
  if (!node) return BoxedRef();
  if (node->t == AstType::cellref) {
    if (node->data.i == BoxedRef::none) return BoxedRef();
    return resolveScopedName(node->data.i, ctx, typeOnly);
  }
  if (node->t != AstType::hypobinding || node->nch < 1) return BoxedRef();
  SheetEmitContext *child = st.mkContext(ctx);
  child->bindings.push_back(SheetEmitContext::Binding{cell, node->substr});
  // Children after the target come in pairs of cell and value: with nch 5 the pairs are (1, 2) and
  // (3, 4). A last child without a partner is ignored.
  for (int32_t i = 1; i + 1 < node->nch; i += 2) {
    AstNode *bound = node->ch[i];
    if (!bound || bound->t != AstType::cellref || bound->data.i == BoxedRef::none) return BoxedRef();
    // The value is emitted through this emitter, whose ctx is still the outer context rather than
    // child.
    NodeEmitter ne(*this, node->ch[i + 1], 0);
    ValSuite v = ne.emit();
    if (v.type.isError()) return BoxedRef();
    BoxedRef slot = st.mkValue(cell, v.type);
    // An injected cell must have a valid slot; a full layout fails the binding instead.
    if (!slot.valid()) return BoxedRef();
    setValue(slot, v);
    // Marks the cell as already supplied in child; constructing a CellEmitter for a cell in this
    // state is a fatal check.
    child->setProgress(bound->data.i, CES_injected);
    child->refByCell[bound->data.i] = slot;
  }
  // Runs after all bindings are in place and before the target is resolved in child.
  st.addDeps(child);
  AstNode *target = node->ch[0];
  if (!target || target->t != AstType::cellref || target->data.i == BoxedRef::none) return BoxedRef();
  return resolveScopedName(target->data.i, child, typeOnly);
}

BoxedRef CellEmitter::resolveScopedName(uint32_t ref, SheetEmitContext *inCtx, bool typeOnly)
{
  BoxedRef r = st.doCell(ref, inCtx, typeOnly);
  if (!r.valid() && sheet && sheet->verbosity >= 1) {
    SyncLogger() << sheet->getCellName(ref) << ": resolveScopedName failed";
  }
  return r;
}

// Maps a node to a parameter index, or BoxedRef::none. If the referenced cell's parameter list is
// {7, 9}, a paramref with number 1 gives 9, number 2 gives none, and a plain cellref gives the
// first, 7. References are resolved for type only.
uint32_t CellEmitter::getParamIndex(AstNode *node)
{
  if (!node) return BoxedRef::none;
  if (node->t == AstType::param) return node->data.i;
  if (node->t == AstType::paramref) {
    if (node->nch < 1) return BoxedRef::none;
    BoxedRef r = resolveName(node->ch[0], true);
    if (!r.valid() || r.cell >= sheet->cellParams.size()) return BoxedRef::none;
    auto const &list = sheet->cellParams[r.cell];
    uint32_t n = node->data.i;
    return n < list.size() ? list[n] : BoxedRef::none;
  }
  if (node->t == AstType::cellref) {
    BoxedRef r = resolveName(node, true);
    if (!r.valid() || r.cell >= sheet->cellParams.size()) return BoxedRef::none;
    auto const &list = sheet->cellParams[r.cell];
    return list.empty() ? BoxedRef::none : list[0];
  }
  return BoxedRef::none;
}

void CellEmitter::setDebugVal(AstType t, FormulaSubstr span, ValSuite const &v)
{
  // Without a debug list for this cell, or with an undefined type, the value is dropped silently.
  if (v.type.isUndef() || !debugPoints) return;
  debugPoints->push_back(DebugTestPoint{v, t, span});
}
