// The compile driver: the type and code passes over a sheet, and the per-cell state machine.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "base/log.h"
#include "compiler/cell_emitter.h"
#include "runtime/cell_vals.h"
#include "compiler/compiled_sheet.h"
#include "compiler/op_table.h"
#include "runtime/emit_context.h"
#include "compiler/type_analyzer.h"
#include "values/type_layout.h"
#include "doc/sheet_doc.h"

namespace {

// The maximum number of cells in progress before a request is refused.
constexpr size_t recursionLimit = 500;

} // namespace

// Makes a context whose injected cells start as copies of the parent's, so a nested binding still
// sees the outer ones. The contexts list shares ownership, and the returned raw pointer lasts as
// long as the list keeps the entry. The first call, from doSheet with a null parent, makes
// contexts[0], which typeCell and specialConstant take as the root.
SheetEmitContext *CompiledSheet::mkContext(SheetEmitContext *parent)
{
  uint32_t n = uint32_t(cellType.size());
  auto ctx = std::make_shared<SheetEmitContext>(this, sheet, parent, n);
  if (parent) {
    for (uint32_t c = 0; c < parent->states.size(); c++) {
      if (parent->states[c] == CES_injected) {
        ctx->setProgress(c, CES_injected);
        auto it = parent->refByCell.find(c);
        ctx->refByCell[c] = it == parent->refByCell.end() ? BoxedRef() : it->second;
      }
    }
  }
  contexts.push_back(ctx);
  return ctx.get();
}

// Marks as owned the injected cells and whatever cellRefs reaches from them. doCell climbs to the
// parent for a cell that is not owned, so this set decides what is worked out anew under the
// binding and what is shared. The injected states must be set before the call, since they are the
// starting points.
void CompiledSheet::addDeps(SheetEmitContext *ctx)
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
    // Expanding a cell once only is what ends the walk when references form a loop.
    if (ctx->owned[c]) continue;
    ctx->owned[c] = true;
    if (sheet && c < sheet->cellRefs.size()) {
      for (unsigned d : sheet->cellRefs[c]) todo.push_back(d);
    }
  }
}

// Records the whole stack of cells in progress and gives each one the message unless it already
// has an error, so the earlier cause stays. It leaves ok alone; doSheet clears ok at its end when
// cycles is not empty.
void CompiledSheet::reportCycle(std::string const &msg)
{
  cycles.push_back(LinearizeError{msg, inProgress});
  for (uint32_t c : inProgress) {
    if (c < errorByCell.size() && errorByCell[c].empty()) errorByCell[c] = msg;
  }
}

namespace {

// The name of a cell for log lines.
std::string nameOf(SheetDoc *sheet, uint32_t cell)
{
  return sheet && cell < sheet->cellName.size() ? sheet->cellName[cell] : std::string("null");
}

} // namespace

// Returns the cell's value reference, working it out on first request. The usual path is init,
// typing, placeholder after the type pass, then working and done after the code pass; injected
// cells skip it and err is final. With typeOnly the caller needs just the type and place of the
// value, which is why a cell may ask for its own while its code is being emitted. An empty
// reference means failure.
BoxedRef CompiledSheet::doCell(uint32_t cell, SheetEmitContext *ctx, bool typeOnly)
{
  // Tested before the cell joins the stack: a request made with 501 cells in progress is refused.
  // The refused cell gets no message here and keeps its state.
  if (inProgress.size() > recursionLimit) {
    reportCycle("Recursion limit exceeded");
    return BoxedRef();
  }
  OnStack guard(inProgress, cell);
  // Climbs to the nearest context that owns the cell, or to the root. A cell the binding does not
  // touch is thus compiled once, outside, and its reference shared.
  SheetEmitContext *owner = ctx;
  while (owner->parent && !owner->owns(cell)) owner = owner->parent;
  bool verbose = sheet && sheet->verbosity >= 1;

  switch (owner->state(cell)) {
    case CES_init:
      if (typeOnly) {
        // Set before typeCell runs, so that a request for this cell from within its own typing
        // lands in the CES_typing case instead of recursing.
        owner->setProgress(cell, CES_typing);
        BoxedRef r = typeCell(cell, owner);
        if (r.valid()) {
          owner->setProgress(cell, CES_placeholder);
          return r;
        }
        ok = false;
        owner->setProgress(cell, CES_err);
        if (verbose) SyncLogger() << nameOf(sheet, cell) << ": typing failed at " << fmtStack(inProgress) << "\n";
        // Its emission gives the message; code needs dt, which the type pass does not know yet.
        CompileState &st = compileState();
        // The state is already CES_err, so the result is dropped and this emission serves for the
        // message alone. In the type pass the stack is copied too, because doSheet replays the
        // emission after this call has unwound.
        if (st.codePass) emitCell(cell, owner);
        else st.typeFailed.push_back(CompileState::TypeFailed{cell, owner, inProgress});
        return BoxedRef();
      }
      else {
        owner->setProgress(cell, CES_working);
        BoxedRef r = emitCell(cell, owner);
        if (r.valid()) {
          owner->setProgress(cell, CES_done);
          return r;
        }
        ok = false;
        owner->setProgress(cell, CES_err);
        if (verbose) SyncLogger() << nameOf(sheet, cell) << ": emit failed\n";
        return BoxedRef();
      }
    case CES_injected: {
      // The binding supplies the value, so both passes return its reference and no code is emitted
      // for the cell.
      BoxedRef const &r = owner->refByCell[cell];
      if (!r.valid()) {
        FatalCheck(checkSite::emitSheetFile, __LINE__, "doCell", "an injected cell has a value reference")
            << " cell=" << nameOf(sheet, cell) << " ref=" << r;
      }
      return r;
    }
    case CES_working:
      if (typeOnly) {
        // A cell typed in the type pass still has its reference here. Without one, the cell went
        // straight from init to emission and is typed now, in the middle of it; the outer doCell
        // call sets the final state when that emission returns.
        BoxedRef const &r = owner->refByCell[cell];
        if (r.valid()) return r;
        owner->setProgress(cell, CES_typing);
        BoxedRef t = typeCell(cell, owner);
        if (t.valid()) {
          owner->setProgress(cell, CES_placeholder);
          return t;
        }
        ok = false;
        owner->setProgress(cell, CES_err);
        if (verbose) {
          SyncLogger() << nameOf(sheet, cell) << ": typing failed while its code was being emitted, at "
                       << fmtStack(inProgress) << "\n";
        }
        return BoxedRef();
      }
      if (verbose) SyncLogger() << nameOf(sheet, cell) << ": circular value dependency at " << fmtStack(inProgress) << "\n";
      // The value is needed while the code that makes it is still being emitted. The state is left
      // to the outer call, which sets it when its emission returns.
      reportCycle("Circular value dependency");
      return BoxedRef();
    case CES_typing:
      if (cell < errorByCell.size() && errorByCell[cell].empty()) errorByCell[cell] = "Circular type dependency";
      ok = false;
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
        owner->setProgress(cell, CES_working);
        BoxedRef r = emitCell(cell, owner);
        if (r.valid()) {
          owner->setProgress(cell, CES_done);
          return r;
        }
        ok = false;
        owner->setProgress(cell, CES_err);
        if (verbose) SyncLogger() << nameOf(sheet, cell) << ": emit failed at " << fmtStack(inProgress) << "\n";
        return BoxedRef();
      }
    case CES_done: {
      // Uses find, not the index operator, so that a lookup adds no empty entry to refByCell.
      auto it = owner->refByCell.find(cell);
      return it == owner->refByCell.end() ? BoxedRef() : it->second;
    }
    // The failure was reported when the state was set, so later users just get an empty reference
    // and the cell is not tried again.
    case CES_err: return BoxedRef();
  }
  return BoxedRef();
}

namespace {

// The most rounds of typing a cell that reads its own past.
constexpr int ownPastRounds = 3;

} // namespace

BoxedRef CompiledSheet::typeCell(uint32_t cell, SheetEmitContext *ctx)
{
  // A cell's own past has the cell's type: typed with it taken as F first, then again with the
  // type that came out (or that the failing rule's operands suggest) until the type settles.
  std::optional<CellTypeAnalyzer> ta;
  // The guesses used so far. A type coming round again, as in F, CF, F, would never settle, so the
  // loop stops there.
  std::vector<TypeTag> tried;
  bool settled = false;
  TypeTag guess = typeF;
  for (int round = 0; round < ownPastRounds && !settled; round++) {
    ta.emplace(this, cell, ctx, guess);
    tried.push_back(guess);
    if (!ta->readsOwnPast) break;
    // Example: with guess F the result is CF, so CF is the next guess; if that round gives CF
    // again, the type is settled. A failed round offers retryOwnPast instead.
    TypeTag next = ta->ok ? ta->result : ta->retryOwnPast;
    settled = ta->ok && ta->result == guess;
    // Breaking here leaves the failed analyzer in ta, so its message and position reach the cell
    // below.
    if (!ta->ok && (next.isUndef() || std::find(tried.begin(), tried.end(), next) != tried.end())) break;
    if (ta->ok && !settled && std::find(tried.begin(), tried.end(), next) != tried.end()) break;
    guess = next;
  }
  // Reached when the last round succeeded with a type other than its guess, either because that
  // type was tried before or because the rounds ran out.
  if (ta->ok && ta->readsOwnPast && !settled) {
    ok = false;
    ctx->setProgress(cell, CES_err);
    if (cell < errorByCell.size()) errorByCell[cell] = "Circular type dependency";
    reportCycle("Circular type dependency");
    return BoxedRef();
  }
  if (ta->ok) {
    // Space is taken only once the type is final, so rejected guesses use none of the layout.
    uint32_t ofs = allocValue(ta->result);
    if (ofs == BoxedRef::none) {
      // The cell-value layout would pass 4 GiB: a cell error, not a failed internal check.
      ok = false;
      ctx->setProgress(cell, CES_err);
      if (cell < errorByCell.size()) errorByCell[cell] = "Value layout too large";
      return BoxedRef();
    }
    BoxedRef ref(ta->result, cell, ofs);
    ctx->refByCell[cell] = ref;
    if (!ref.valid()) {
      FatalCheck(checkSite::emitSheetFile, __LINE__, "typeCell", "the typed cell's new value reference is valid")
          << " cell=" << nameOf(sheet, cell) << " ref=" << ref;
    }
    // Only the root's result goes into cellType; under a binding the same cell may have another
    // type.
    if (ctx == contexts[0].get() && cell < cellType.size()) cellType[cell] = ta->result;
    return ref;
  }
  ok = false;
  ctx->setProgress(cell, CES_err);
  if (cell < errorByCell.size()) {
    // The analyzer's own message replaces an earlier one, while the general text only fills a gap.
    if (!ta->errorMessage.empty()) {
      errorByCell[cell] = ta->errorMessage;
      errorPosByCell[cell] = ta->errorPos;
    }
    else if (errorByCell[cell].empty()) {
      errorByCell[cell] = "Type inference error";
    }
  }
  return BoxedRef();
}

namespace {

// The position of a context in the compiled sheet's list.
size_t contextIndex(CompiledSheet const &cs, SheetEmitContext const *ctx)
{
  // Searches from the newest context back. A context that is not in the list counts as 0, the
  // root's index.
  for (size_t i = cs.contexts.size(); i-- > 0;) {
    if (cs.contexts[i].get() == ctx) return i;
  }
  return 0;
}

} // namespace

// Opens a cell's stretch of emitted records and closes the enclosing cell's at the same mark, so
// that each cell's spans hold just its own code. Taking one list: A opens at 10, B runs from 14 to
// 20, and A ends at 25; A then has 10 to 14 and 20 to 25, and erasing A leaves B's code in place.
void CompiledSheet::beginCellCode(uint32_t cell, SheetEmitContext *ctx)
{
  CompileState &st = compileState();
  SheetOpLists::Marks m = lists.marks();
  if (!st.ownCode.empty()) st.ownCode.back().spans.emplace_back(st.ownCode.back().open, m);
  CompileState::OwnCode own;
  own.open = m;
  own.debugsBefore = cell < debugsByCell.size() ? debugsByCell[cell].size() : 0;
  // Contexts with this index or higher are made while this cell is being emitted; endCellCode
  // tells them apart by that.
  own.contextsBefore = contexts.size();
  own.contextIndex = contextIndex(*this, ctx);
  st.ownCode.push_back(std::move(own));
  st.forgetFusable();
}

// Must be paired with beginCellCode on success and failure alike, since it pops that call's entry
// and reopens the enclosing cell's span.
void CompiledSheet::endCellCode(uint32_t cell, bool failed)
{
  CompileState &st = compileState();
  CompileState::OwnCode own = std::move(st.ownCode.back());
  st.ownCode.pop_back();
  own.spans.emplace_back(own.open, lists.marks());
  // Cells compiled in the contexts of this cell's hypothetical bindings exist for it alone.
  own.spans.insert(own.spans.end(), own.bindingSpans.begin(), own.bindingSpans.end());
  if (failed) {
    // What a failed cell emitted must not run: its partial code would still write its pads and
    // slots, flag history and, in the gradient lists, add into the cells it read.
    std::sort(own.spans.begin(), own.spans.end());
    // A changed count shows that erasing took stores out and moved later ones, so what refers to
    // them by position must be renewed.
    size_t stores = lists.stores.size();
    lists.eraseSpans(own.spans);
    if (lists.stores.size() != stores) st.reindexStores();
    renewPadStamp();
    // Drops only the debug values added since beginCellCode, as the cell may have earlier ones
    // from another context.
    if (cell < debugsByCell.size() && debugsByCell[cell].size() > own.debugsBefore)
      debugsByCell[cell].resize(own.debugsBefore);
  }
  if (!st.ownCode.empty()) {
    CompileState::OwnCode &outer = st.ownCode.back();
    // Example: if the outer cell began with 3 contexts, a cell compiled in context 3 goes with it
    // should it fail, while one in context 0 is shared and stays. A failed cell has nothing to
    // pass on, its spans being erased.
    if (!failed && own.contextIndex >= outer.contextsBefore)
      outer.bindingSpans.insert(outer.bindingSpans.end(), own.spans.begin(), own.spans.end());
    // Read after the erase above, so the outer span resumes at the true end of the lists.
    outer.open = lists.marks();
  }
  st.forgetFusable();
}

// Constructing the CellEmitter does the emission; the rest judges its outcome. Success also needs
// a reference in ctx whose type is not an error, otherwise the code is erased like that of any
// failed cell.
BoxedRef CompiledSheet::emitCell(uint32_t cell, SheetEmitContext *ctx)
{
  beginCellCode(cell, ctx);
  CellEmitter ce(this, cell, ctx);
  if (ce.ok) {
    auto it = ctx->refByCell.find(cell);
    BoxedRef ref = it == ctx->refByCell.end() ? BoxedRef() : it->second;
    if (!ref.type.isError()) {
      // One bounds test serves both arrays, so isPureParam and isTimeInvariant must have the same
      // length.
      if (cell < isPureParam.size()) {
        isPureParam[cell] = ce.isPureParam;
        isTimeInvariant[cell] = !(ce.refersToCell || ce.usesPast || ce.usesDt || ce.usesTime || ce.usesRandom);
      }
      endCellCode(cell, false);
      return ref;
    }
    SyncLogger() << "Cell " << nameOf(sheet, cell) << " is " << ref << " despite ce.ok";
  }
  endCellCode(cell, true);
  ok = false;
  if (cell < errorByCell.size()) {
    // Replaces a message left by typing, which is how a cell that failed there gets the emitter's
    // text and position.
    if (!ce.error.empty()) {
      errorByCell[cell] = ce.error;
      errorPosByCell[cell] = ce.errorSpan;
    }
    else if (errorByCell[cell].empty()) {
      errorByCell[cell] = "Compile error";
    }
  }
  return BoxedRef();
}

namespace {

// A special cell's constant value, or an error on the cell.
std::optional<float> specialConstant(CompiledSheet &cs, uint32_t cell, char const *msg)
{
  // Asks for the cell's code, not just its type, because the constant is looked up through
  // constByCell after emission. A valid cell that is no constant ends in the same error as a
  // failed one.
  BoxedRef r = cs.doCell(cell, cs.contexts[0].get(), false);
  std::optional<float> v;
  if (r.valid() && cell < cs.constByCell.size()) v = cs.getConstantF(cs.constByCell[cell]);
  if (!v) {
    cs.ok = false;
    cs.setError(cell, msg);
  }
  return v;
}

} // namespace

// Runs the compile in a fixed order: types, then dt and tick_count, then code, then the joint
// store record, then the initial values and the tables read from them. Each stage uses what the
// one before left behind.
void CompiledSheet::doSheet()
{
  SheetEmitContext *root = mkContext(nullptr);
  std::vector<unsigned> live = sheet->liveCells.members;
  for (unsigned c : live) {
    if (c < cellType.size()) doCell(c, root, true);
  }

  // Stays 0.01 when there is no dt cell or it is not a constant. It must be settled before the
  // code pass, which uses it.
  dt = 0.01f;
  unsigned dtCell = sheet->getCell("dt");
  if (dtCell != BoxedRef::none && dtCell < cellType.size()) {
    // Any constant: the operations that divide by dt or step by it say what a dt of 0, below 0 or
    // not finite gives.
    if (auto v = specialConstant(*this, dtCell, "dt must be a constant scalar")) dt = *v;
  }
  tickCount = 1000.0f;
  unsigned tcCell = sheet->getCell("tick_count");
  if (tcCell != BoxedRef::none && tcCell < cellType.size()) {
    if (auto v = specialConstant(*this, tcCell, "tick_count must be a constant scalar")) {
      // Zero is accepted; -1, infinity and NaN set an error and leave 1000 in place.
      if (std::isfinite(*v) && *v >= 0.0f) tickCount = *v;
      else {
        ok = false;
        setError(tcCell, "tick_count must be a non-negative finite number");
      }
    }
  }

  CompileState &st = compileState();
  // From here doCell emits a cell that fails typing at once instead of queueing it, so typeFailed
  // cannot grow while the loop below walks it.
  st.codePass = true;
  st.deferStores = true;
  for (CompileState::TypeFailed &f : st.typeFailed) {
    // The recorded stack is swapped in so that errors name the path on which typing failed, and
    // swapped back afterwards. emitCell is called directly because doCell would return at once for
    // a cell in CES_err.
    std::swap(inProgress, f.inProgress);
    emitCell(f.cell, f.ctx);
    std::swap(inProgress, f.inProgress);
  }
  st.typeFailed.clear();
  for (unsigned c : live) {
    if (c < cellType.size()) doCell(c, root, false);
  }
  // Every cell's stores, made by the last record of the forward lists; code emitted from here on
  // stores where it stands.
  st.deferStores = false;
  st.storedInto.clear();
  if (st.joinProgramRuns) st.joinProgramRuns(*this);
  commit.set(std::move(lists.stores));
  // A moved-from vector has unspecified contents, so it is emptied explicitly.
  lists.stores.clear();
  commit.plan();
  // The kernel keeps the address of the commit member, so this object must stay where it is for as
  // long as the lists can run.
  if (!commit.empty()) lists.evalop(CommitKernel{&commit});

  zeroVals = CellVals::mk(this, arena);
  CellVals *t0 = getT0Vals(nullptr);

  opTable.bindSheetApis(*this, t0);

  for (unsigned c : live) {
    if (c >= cellType.size()) continue;
    BoxedRef r = getValue(c);
    if (!r.valid() || !r.type.isDrawOp()) continue;
    std::string const &name = cellNames[c];
    // A draw-op cell named "vis." plus a type name becomes the handle for that type; a name that
    // gives no known type is skipped.
    if (name.size() < 4 || name.compare(0, 4, "vis.") != 0) continue;
    TypeTag t = typeByName(std::string_view(name).substr(4));
    if (t.isError()) continue;
    DrawOpHandleBytes h;
    // The sum is made in 64 bits so that a large offset cannot wrap round and pass the test. When
    // the bytes do not fit, the handle keeps its initial contents.
    if (uint64_t(r.ofs) + sizeof(h.bytes) <= t0->bufSize) memcpy(h.bytes, t0->data() + r.ofs, sizeof(h.bytes));
    visByType.max_load_factor(1.0f);
    visByType[t] = h;
  }

  // reportCycle does not clear ok itself.
  if (!cycles.empty()) ok = false;

  forkOrder = sheet->liveForks.members;
  auto forkName = [&](uint32_t f) -> std::string const & {
    // A static, because the lambda returns a reference that must outlive the call. Forks without a
    // named cell share this empty name and sort first.
    static std::string const none;
    if (f >= sheet->forkCell.size()) return none;
    uint32_t c = sheet->forkCell[f];
    return c < cellNames.size() ? cellNames[c] : none;
  };
  std::sort(forkOrder.begin(), forkOrder.end(), [&](uint32_t a, uint32_t b) {
    int c = forkName(a).compare(forkName(b));
    // Equal names fall back to the fork number, so the order does not depend on how liveForks was
    // filled.
    return c != 0 ? c < 0 : a < b;
  });
}
