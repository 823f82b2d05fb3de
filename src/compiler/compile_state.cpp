// The compile's working state: the type and code passes over a sheet, the per-cell state machine and
// the builder operations.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/log.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "runtime/cell_vals.h"
#include "compiler/op_table.h"
#include "runtime/emit_context.h"
#include "compiler/type_analyzer.h"
#include "values/type_layout.h"
#include "doc/param_suite.h"
#include "doc/sheet_doc.h"

namespace {

// The maximum number of cells in progress before a request is refused.
constexpr size_t recursionLimit = 500;

} // namespace

// The first message wins and later ones for the cell are dropped. Without a node the position is
// left alone. It does not clear out.ok, so callers that mean the compile to fail do that
// themselves.
void CompileState::setError(uint32_t cell, std::string const &msg, AstNode const *node)
{
  if (cell >= out.errorByCell.size()) return;
  if (out.errorByCell[cell].empty()) {
    out.errorByCell[cell] = msg;
    if (node) out.errorPosByCell[cell] = node->substr;
  }
}

// The fit is tested before the layout grows, so a refusal comes back as BoxedRef::none, which
// typeCell turns into an error on the cell.
uint32_t CompileState::allocValue(TypeTag t)
{
  if (!allocIncrFits(out.valueDataSize, t, 1)) return BoxedRef::none;
  return allocIncr(out.valueDataSize, t, 1);
}

BoxedRef CompileState::mkValue(uint32_t cell, TypeTag t)
{
  return BoxedRef(t, cell, allocValue(t));
}

// Accepts only constant column vectors with at least one row; anything else gives no range.
std::optional<FloatRange> CompileState::getConstantRange(ValSuite const &v)
{
  if (v.scope != ValScope::constant || !v.type.isMat() || v.type.cols() != 1 || v.type.rows() == 0) {
    return std::nullopt;
  }
  uint32_t n = v.type.rows();
  // The sum is taken in 64 bits so it cannot wrap. A vector of 3 rows at offset 100 needs
  // constData to hold at least 112 bytes.
  if (v.ofs[0] + 4ull * n > out.constData.size()) return std::nullopt;
  // The range points at a copy in the arena, so it does not depend on constData keeping its buffer
  // in place.
  float *copy = static_cast<float *>(out.arena.alloc(16, 4ull * n));
  memcpy(copy, out.constData.data() + v.ofs[0], 4ull * n);
  return FloatRange{copy, n};
}

// The compiled sheet's list shares ownership, so the returned pointer stays good while the list
// holds the context. doSheet makes the root first, and other code here relies on it being
// contexts[0].
SheetEmitContext *CompileState::mkContext(SheetEmitContext *parent)
{
  uint32_t n = uint32_t(out.cellType.size());
  auto ctx = std::make_shared<SheetEmitContext>(&out, sheet, parent, n);
  if (parent) {
    for (uint32_t c = 0; c < parent->states.size(); c++) {
      // Injected cells carry over with their references, so a nested hypothetical context still
      // sees the outer bindings. Every other cell starts afresh in the new context.
      if (parent->states[c] == CES_injected) {
        ctx->setProgress(c, CES_injected);
        auto it = parent->refByCell.find(c);
        ctx->refByCell[c] = it == parent->refByCell.end() ? BoxedRef() : it->second;
      }
    }
  }
  out.contexts.push_back(ctx);
  return ctx.get();
}

// Marks as owned the injected cells and all that can be reached from them through cellRefs. If a
// is injected, cellRefs of a holds b and that of b holds c, then a, b and c are owned; doCell
// looks for other cells in the parent.
void CompileState::addDeps(SheetEmitContext *ctx)
{
  std::vector<uint32_t> todo;
  for (auto const &[c, ref] : ctx->refByCell) {
    if (ctx->state(c) == CES_injected) todo.push_back(c);
  }
  std::sort(todo.begin(), todo.end());
  while (!todo.empty()) {
    uint32_t c = todo.back();
    todo.pop_back();
    if (c >= ctx->owned.size()) ctx->owned.resize(c + 1, false);
    // Besides saving work, this ends the walk when the references form a loop.
    if (ctx->owned[c]) continue;
    ctx->owned[c] = true;
    if (sheet && c < sheet->cellRefs.size()) {
      for (unsigned d : sheet->cellRefs[c]) todo.push_back(d);
    }
  }
}

// Blames every cell in progress, but keeps an error a cell already has. out.ok is not touched
// here; doSheet clears it at the end if any cycle was recorded.
void CompileState::reportCycle(std::string const &msg)
{
  out.cycles.push_back(LinearizeError{msg, inProgress});
  for (uint32_t c : inProgress) {
    if (c < out.errorByCell.size() && out.errorByCell[c].empty()) out.errorByCell[c] = msg;
  }
}

namespace {

// The name of a cell for log lines.
std::string nameOf(SheetDoc *sheet, uint32_t cell)
{
  return sheet && cell < sheet->cellName.size() ? sheet->cellName[cell] : std::string("null");
}

} // namespace

// Runs whichever pass the cell's state calls for and returns its reference, or an invalid one on
// failure. A type request takes init through typing to placeholder; a code request takes init or
// placeholder through working to done. Emitters come back here for the cells they read, so calls
// nest and inProgress holds the path.
BoxedRef CompileState::doCell(uint32_t cell, SheetEmitContext *ctx, bool typeOnly)
{
  // Tested before the cell is pushed, so a request with 500 cells in progress is still taken and
  // one with 501 is refused. The refused cell keeps its state.
  if (inProgress.size() > recursionLimit) {
    reportCycle("Recursion limit exceeded");
    return BoxedRef();
  }
  OnStack guard(inProgress, cell);
  // Climbs to the nearest context that owns the cell, or to the root. A cell untouched by a
  // hypothetical binding is thus compiled once in an outer context and shared.
  SheetEmitContext *owner = ctx;
  while (owner->parent && !owner->owns(cell)) owner = owner->parent;
  bool verbose = sheet && sheet->verbosity >= 1;

  // One pass of the cell in its owner: its state while the pass runs, then `after`, or err on failure.
  using Pass = BoxedRef (CompileState::*)(uint32_t, SheetEmitContext *);
  auto pass = [&](CellEmitState during, CellEmitState after, Pass run) {
    // Set before the pass runs, so that a nested request for the same cell finds it in progress
    // and can tell a cycle.
    owner->setProgress(cell, during);
    BoxedRef r = (this->*run)(cell, owner);
    if (r.valid()) owner->setProgress(cell, after);
    else {
      out.ok = false;
      owner->setProgress(cell, CES_err);
    }
    return r;
  };
  auto typeOwned = [&] { return pass(CES_typing, CES_placeholder, &CompileState::typeCell); };
  auto emitOwned = [&] { return pass(CES_working, CES_done, &CompileState::emitCell); };

  switch (owner->state(cell)) {
    case CES_init:
      if (typeOnly) {
        BoxedRef r = typeOwned();
        if (r.valid()) return r;
        if (verbose) SyncLogger() << nameOf(sheet, cell) << ": typing failed at " << fmtStack(inProgress) << "\n";
        // Its emission gives the message; code needs dt, which the type pass does not know yet.
        if (codePass) emitCell(cell, owner);
        else typeFailed.push_back(TypeFailed{cell, owner, inProgress});
        return BoxedRef();
      }
      else {
        BoxedRef r = emitOwned();
        if (r.valid()) return r;
        if (verbose) SyncLogger() << nameOf(sheet, cell) << ": emit failed\n";
        return BoxedRef();
      }
    case CES_injected: {
      // The binding supplied the value, so type and code requests get the same answer and no pass
      // runs.
      BoxedRef const &r = owner->refByCell[cell];
      if (!r.valid()) {
        FatalCheck(checkSite::emitSheetFile, __LINE__, "doCell", "an injected cell has a value reference")
            << " cell=" << nameOf(sheet, cell) << " ref=" << r;
      }
      return r;
    }
    case CES_working:
      // Only the type is wanted, so this is no cycle even though the cell's code is unfinished.
      // The reference is used if there is one; otherwise the cell is typed now.
      if (typeOnly) {
        BoxedRef const &r = owner->refByCell[cell];
        if (r.valid()) return r;
        BoxedRef t = typeOwned();
        if (t.valid()) return t;
        if (verbose) {
          SyncLogger() << nameOf(sheet, cell) << ": typing failed while its code was being emitted, at "
                       << fmtStack(inProgress) << "\n";
        }
        return BoxedRef();
      }
      // The cell's value is needed to compute that same value. The state stays as it is, because
      // the outer pass sets it when it returns.
      if (verbose) SyncLogger() << nameOf(sheet, cell) << ": circular value dependency at " << fmtStack(inProgress) << "\n";
      reportCycle("Circular value dependency");
      return BoxedRef();
    case CES_typing:
      // With a = b and b = a, typing a types b, which asks for the type of a while a is still in
      // typing.
      if (cell < out.errorByCell.size() && out.errorByCell[cell].empty()) out.errorByCell[cell] = "Circular type dependency";
      out.ok = false;
      if (verbose) SyncLogger() << nameOf(sheet, cell) << ": circular type dependency at " << fmtStack(inProgress) << "\n";
      reportCycle("Circular type dependency");
      owner->setProgress(cell, CES_err);
      return BoxedRef();
    case CES_placeholder:
      if (typeOnly) {
        BoxedRef const &r = owner->refByCell[cell];
        if (!r.valid()) {
          FatalCheck(checkSite::emitSheetFile, __LINE__, "doCell", "a typed cell has a value reference")
              << " cell=" << nameOf(sheet, cell) << " ref=" << r;
        }
        return r;
      }
      else {
        // The reference made by the type pass already exists, so cells that asked for the type
        // hold the slot this code is to fill.
        BoxedRef r = emitOwned();
        if (r.valid()) return r;
        if (verbose) SyncLogger() << nameOf(sheet, cell) << ": emit failed at " << fmtStack(inProgress) << "\n";
        return BoxedRef();
      }
    case CES_done: {
      auto it = owner->refByCell.find(cell);
      return it == owner->refByCell.end() ? BoxedRef() : it->second;
    }
    // A failed cell is not tried again; its recorded error stands.
    case CES_err: return BoxedRef();
  }
  return BoxedRef();
}

namespace {

// The most rounds of typing a cell that reads its own past.
constexpr int ownPastRounds = 3;

} // namespace

BoxedRef CompileState::typeCell(uint32_t cell, SheetEmitContext *ctx)
{
  // A cell's own past has the cell's type: typed with it taken as F first, then again with the
  // type that came out (or that the failing rule's operands suggest) until the type settles.
  std::optional<CellTypeAnalyzer> ta;
  // A guess that returns means the rounds would go in circles. If F leads to vec2 and vec2 leads
  // back to F, the second round stops unsettled and the cell gets the circular type error.
  std::vector<TypeTag> tried;
  bool settled = false;
  TypeTag guess = typeF;
  for (int round = 0; round < ownPastRounds && !settled; round++) {
    ta.emplace(*this, cell, ctx, guess);
    tried.push_back(guess);
    // The guess played no part, so one round is enough. settled stays false here, which is why the
    // test after the loop also asks for readsOwnPast.
    if (!ta->readsOwnPast) break;
    TypeTag next = ta->ok ? ta->result : ta->retryOwnPast;
    // Settled means that the guess reproduced itself. For a vec2 cell, the first round guesses F
    // and gets vec2, and the second guesses vec2 and gets vec2.
    settled = ta->ok && ta->result == guess;
    // A failed round goes on only with a suggestion not yet tried. Otherwise ta keeps the failed
    // analysis, whose message is reported below.
    if (!ta->ok && (next.isUndef() || std::find(tried.begin(), tried.end(), next) != tried.end())) break;
    if (ta->ok && !settled && std::find(tried.begin(), tried.end(), next) != tried.end()) break;
    guess = next;
  }
  if (ta->ok && ta->readsOwnPast && !settled) {
    out.ok = false;
    ctx->setProgress(cell, CES_err);
    if (cell < out.errorByCell.size()) out.errorByCell[cell] = "Circular type dependency";
    reportCycle("Circular type dependency");
    return BoxedRef();
  }
  if (ta->ok) {
    uint32_t ofs = allocValue(ta->result);
    if (ofs == BoxedRef::none) {
      // The cell-value layout would pass 4 GiB: a cell error, not a failed internal check.
      out.ok = false;
      ctx->setProgress(cell, CES_err);
      if (cell < out.errorByCell.size()) out.errorByCell[cell] = "Value layout too large";
      return BoxedRef();
    }
    BoxedRef ref(ta->result, cell, ofs);
    ctx->refByCell[cell] = ref;
    if (!ref.valid()) {
      FatalCheck(checkSite::emitSheetFile, __LINE__, "typeCell", "the typed cell's new value reference is valid")
          << " cell=" << nameOf(sheet, cell) << " ref=" << ref;
    }
    // Only the root context describes the sheet itself; under a hypothetical binding the same cell
    // may have another type.
    if (ctx == out.contexts[0].get() && cell < out.cellType.size()) out.cellType[cell] = ta->result;
    return ref;
  }
  out.ok = false;
  ctx->setProgress(cell, CES_err);
  if (cell < out.errorByCell.size()) {
    // Replaces an earlier message, unlike setError, and the position with it. The later emission
    // of the failed cell may in turn replace both.
    if (!ta->errorMessage.empty()) {
      out.errorByCell[cell] = ta->errorMessage;
      out.errorPosByCell[cell] = ta->errorPos;
    }
    else if (out.errorByCell[cell].empty()) {
      out.errorByCell[cell] = "Type inference error";
    }
  }
  return BoxedRef();
}

namespace {

// The position of a context in the compiled sheet's list.
size_t contextIndex(CompiledSheet const &cs, SheetEmitContext const *ctx)
{
  // Searched from the newest back. The decrement inside the condition lets the unsigned index
  // reach 0 without wrapping.
  for (size_t i = cs.contexts.size(); i-- > 0;) {
    if (cs.contexts[i].get() == ctx) return i;
  }
  return 0;
}

} // namespace

// Cells are compiled on demand in the middle of others, so the records of one cell need not be
// contiguous. Counting a single list: A begins at 10, asks for B at 14, B ends at 20 and A at 25.
// A then has spans 10 to 14 and 20 to 25, and B has 14 to 20. Each call needs one matching
// endCellCode.
void CompileState::beginCellCode(uint32_t cell, SheetEmitContext *ctx)
{
  SheetOpLists::Marks m = lists.marks();
  if (!ownCode.empty()) ownCode.back().spans.emplace_back(ownCode.back().open, m);
  OwnCode own;
  own.open = m;
  own.debugsBefore = cell < out.debugsByCell.size() ? out.debugsByCell[cell].size() : 0;
  own.contextsBefore = out.contexts.size();
  own.contextIndex = contextIndex(out, ctx);
  ownCode.push_back(std::move(own));
  // A fused store replaces the last record of the list, which at this point belongs to another
  // cell and must not be taken from it.
  forgetFusable();
}

// Closes the innermost open cell, so calls must nest strictly. On failure it takes the cell's
// records out again; in both cases the enclosing cell resumes.
void CompileState::endCellCode(uint32_t cell, bool failed)
{
  OwnCode own = std::move(ownCode.back());
  ownCode.pop_back();
  own.spans.emplace_back(own.open, lists.marks());
  // Cells compiled in the contexts of this cell's hypothetical bindings exist for it alone.
  own.spans.insert(own.spans.end(), own.bindingSpans.begin(), own.bindingSpans.end());
  if (failed) {
    // What a failed cell emitted must not run: its partial code would still write its pads and
    // slots, flag history and, in the gradient lists, add into the cells it read.
    std::sort(own.spans.begin(), own.spans.end());
    size_t stores = lists.stores.size();
    // Cells of outer contexts that were compiled along the way are not in these spans. Their code
    // stays, since other cells may read them.
    lists.eraseSpans(own.spans);
    if (lists.stores.size() != stores) reindexStores();
    out.renewPadStamp();
    if (cell < out.debugsByCell.size() && out.debugsByCell[cell].size() > own.debugsBefore)
      out.debugsByCell[cell].resize(own.debugsBefore);
  }
  if (!ownCode.empty()) {
    OwnCode &outer = ownCode.back();
    // A context at or past contextsBefore was made after the outer cell began, hence for one of
    // its bindings. If the outer cell began with 1 context and this cell ran in context 1, its
    // spans go to the outer cell; in the root, at index 0, they do not. A failed cell has no
    // records left to hand over.
    if (!failed && own.contextIndex >= outer.contextsBefore)
      outer.bindingSpans.insert(outer.bindingSpans.end(), own.spans.begin(), own.spans.end());
    // Taken after the erase, so the outer cell's next span starts at the true end of the lists.
    outer.open = lists.marks();
  }
  forgetFusable();
}

BoxedRef CompileState::emitCell(uint32_t cell, SheetEmitContext *ctx)
{
  // Must precede the constructor below, which does the whole emission; its first record has to
  // fall inside the cell's span.
  beginCellCode(cell, ctx);
  CellEmitter ce(*this, cell, ctx);
  if (ce.ok) {
    auto it = ctx->refByCell.find(cell);
    BoxedRef ref = it == ctx->refByCell.end() ? BoxedRef() : it->second;
    // ok alone is not enough: a cell left without a usable reference takes the failure path too.
    if (!ref.type.isError()) {
      if (cell < out.isPureParam.size()) {
        out.isPureParam[cell] = ce.isPureParam;
        // Any reference to another cell rules this out, even one to a constant: 2 * 3 qualifies
        // and a + 1 does not. Parameters do not count against it, as they do not change with time.
        out.isTimeInvariant[cell] = !(ce.refersToCell || ce.usesPast || ce.usesDt || ce.usesTime || ce.usesRandom);
      }
      endCellCode(cell, false);
      return ref;
    }
    SyncLogger() << "Cell " << nameOf(sheet, cell) << " is " << ref << " despite ce.ok";
  }
  // The partial code goes first, then the emitter's message replaces the one from the type pass.
  // The cell's err state is left to doCell.
  endCellCode(cell, true);
  out.ok = false;
  if (cell < out.errorByCell.size()) {
    if (!ce.error.empty()) {
      out.errorByCell[cell] = ce.error;
      out.errorPosByCell[cell] = ce.errorSpan;
    }
    else if (out.errorByCell[cell].empty()) {
      out.errorByCell[cell] = "Compile error";
    }
  }
  return BoxedRef();
}

namespace {

// A special cell's constant value, or an error on the cell.
std::optional<float> specialConstant(CompileState &st, uint32_t cell, char const *msg)
{
  // A code request made ahead of the others, because the emission is what fills constByCell.
  BoxedRef r = st.doCell(cell, st.out.contexts[0].get(), false);
  std::optional<float> v;
  if (r.valid() && cell < st.out.constByCell.size()) v = st.out.getConstantF(st.out.constByCell[cell]);
  if (!v) {
    st.out.ok = false;
    // If the cell failed for a reason of its own, that message is already there and setError keeps
    // it.
    st.setError(cell, msg);
  }
  return v;
}

} // namespace

// The order matters: types first, then dt and tick_count, then code, which needs them, then the
// commit of the stores, and last the time-0 run, which needs complete lists. The sheet must not be
// null.
void CompileState::doSheet()
{
  SheetEmitContext *root = mkContext(nullptr);
  std::vector<unsigned> live = sheet->liveCells.members;
  for (unsigned c : live) {
    if (c < out.cellType.size()) doCell(c, root, true);
  }

  // The default stands when there is no dt cell or its value is not a constant scalar.
  out.dt = 0.01f;
  unsigned dtCell = sheet->getCell("dt");
  if (dtCell != BoxedRef::none && dtCell < out.cellType.size()) {
    // Any constant: the operations that divide by dt or step by it say what a dt of 0, below 0 or
    // not finite gives.
    if (auto v = specialConstant(*this, dtCell, "dt must be a constant scalar")) out.dt = *v;
  }
  out.tickCount = 1000.0f;
  unsigned tcCell = sheet->getCell("tick_count");
  if (tcCell != BoxedRef::none && tcCell < out.cellType.size()) {
    if (auto v = specialConstant(*this, tcCell, "tick_count must be a constant scalar")) {
      // Zero is accepted. A negative number, an infinity or NaN is an error on the cell, and the
      // default of 1000 remains.
      if (std::isfinite(*v) && *v >= 0.0f) out.tickCount = *v;
      else {
        out.ok = false;
        setError(tcCell, "tick_count must be a non-negative finite number");
      }
    }
  }

  codePass = true;
  deferStores = true;
  for (TypeFailed &f : typeFailed) {
    // Puts back the stack as it was when typing failed, so that a cycle found now is reported with
    // the right path. It is swapped out again afterwards.
    std::swap(inProgress, f.inProgress);
    // Calls emitCell directly, since doCell would return at once for a cell in the err state.
    emitCell(f.cell, f.ctx);
    std::swap(inProgress, f.inProgress);
  }
  typeFailed.clear();
  for (unsigned c : live) {
    // Cells already emitted because another one needed them are done and return at once, so the
    // live order need not follow the dependencies.
    if (c < out.cellType.size()) doCell(c, root, false);
  }
  // Every cell's stores, made by the last record of the forward lists; code emitted from here on
  // stores where it stands.
  deferStores = false;
  storedInto.clear();
  if (joinProgramRuns) joinProgramRuns(out);
  out.commit.set(std::move(lists.stores));
  // A moved-from container has no promised contents, so it is emptied explicitly.
  lists.stores.clear();
  out.commit.plan();
  // The kernel keeps a pointer, so the commit has to live in the compiled sheet. Without stores no
  // record is appended.
  if (!out.commit.empty()) lists.evalop(CommitKernel{&out.commit});

  out.zeroVals = CellVals::mk(&out, out.arena);
  // The time-0 values of the sheet's own parameters, in the compiled sheet's arena: the API handles and
  // vis. drawings below point into what their run made.
  ParamSuite *params = sheet->paramValues;
  CellVals *t0 = out.runTimeZero(params, out.arena);
  out.t0Cache.byHash.max_load_factor(1.0f);
  // Filed under the hash of the parameters these values were computed with, or 0 when the sheet
  // has none.
  out.t0Cache.byHash[params ? params->hashOverall() : 0] = t0;

  opTable.bindSheetApis(*this, t0);

  for (unsigned c : live) {
    if (c >= out.cellType.size()) continue;
    BoxedRef r = out.getValue(c);
    if (!r.valid() || !r.type.isDrawOp()) continue;
    std::string const &name = out.cellNames[c];
    if (name.size() < 4 || name.compare(0, 4, "vis.") != 0) continue;
    // The rest of the name after the prefix must name a type: vis.vec2 is looked up as vec2. Cells
    // whose rest is no known type are passed over.
    TypeTag t = typeByName(std::string_view(name).substr(4));
    if (t.isError()) continue;
    DrawOpHandleBytes h;
    if (uint64_t(r.ofs) + sizeof(h.bytes) <= t0->bufSize) memcpy(h.bytes, t0->data() + r.ofs, sizeof(h.bytes));
    out.visByType.max_load_factor(1.0f);
    // If several cells name the same type, the last in live order stays.
    out.visByType[t] = h;
  }

  if (!out.cycles.empty()) out.ok = false;

  out.forkOrder = sheet->liveForks.members;
  auto forkName = [&](uint32_t f) -> std::string const & {
    // Static because the lambda returns a reference, which must outlive the call when there is no
    // name.
    static std::string const none;
    if (f >= sheet->forkCell.size()) return none;
    uint32_t c = sheet->forkCell[f];
    return c < out.cellNames.size() ? out.cellNames[c] : none;
  };
  std::sort(out.forkOrder.begin(), out.forkOrder.end(), [&](uint32_t a, uint32_t b) {
    int c = forkName(a).compare(forkName(b));
    // Equal names fall back to the fork number, since std::sort does not keep the order of equal
    // elements.
    return c != 0 ? c < 0 : a < b;
  });
}
