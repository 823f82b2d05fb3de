// Behaviour values: the leaves run, success, failure and cond, the status tests isrunning, issuccess
// and isfailure, and the composites fallback, seq, par and piggyback.
#include <cstring>
#include <string>

#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/logic_kernels.h"
#include "ops/step_state.h"
#include "runtime/cpu_state.h"

using namespace logic;

namespace {

// Leaves and status tests, as element functions over one lane.
struct RunSet {
  Beh operator()(Arena *, SymbolSet s) const { return Beh{Beh_running, 0, s}; }
};
struct CondOf {
  Beh operator()(Arena *arena, bool c) const { return op_cond(arena, c); }
};
struct IsRunning {
  bool operator()(Arena *, Beh const &b) const { return b.status == Beh_running; }
};
struct IsSuccess {
  float operator()(Arena *, Beh const &b) const { return b.status == Beh_success ? 1.0f : 0.0f; }
};
struct IsFailure {
  float operator()(Arena *, Beh const &b) const { return b.status == Beh_fail ? 1.0f : 0.0f; }
};

// isrunning(b, set, duration): the time b has run asking for a member of set, kept in a slot of the
// cell's step values; 1 once it reaches duration.
struct HeldKernel {
  ValSuite r, b, s, d;
  StateSlots<1> slot;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    float dt = st.compiled->dt;
    kshape::Lanes const res = resultLanes<N, float>(pad, r);
    kshape::eachActiveLane<N>(res, st.template activeLanes<N>(), sizeof(float), [&](int i) {
      if (!slot.fit(st.prev[i], st.cur[i])) {
        kshape::zeroLane(res, i, sizeof(float));
        return;
      }
      Beh bv = LaneIO<Beh>::load(laneAddr<N, Beh>(pad, b, i), b.type);
      SymbolSet sv = LaneIO<SymbolSet>::load(laneAddr<N, SymbolSet>(pad, s, i), s.type);
      float held = 0.0f;
      if (bv.status == Beh_running && op_hasany(st.arena, bv.symbols, sv)) {
        float before;
        memcpy(&before, slot.at<float>(static_cast<CellVals const *>(st.prev[i]), 0), 4);
        held = before + dt;
      }
      memcpy(slot.at<float>(st.cur[i], 0), &held, 4);
      float dur = LaneIO<float>::load(laneAddr<N, float>(pad, d, i), d.type);
      *res.lane(i) = held >= dur ? 1.0f : 0.0f;
    });
  }
};

// Composites. Every kernel runs over the whole batch; a lane at or above the active count reads each
// child as the inactive value (fail, empty set) instead of whatever bytes an unwritten lane holds.
template <int N>
Beh childAt(CpuState &st, Pad &pad, ValSuite const &v, int i)
{
  if (i >= st.template activeLanes<N>()) return behInactive;
  return LaneIO<Beh>::load(laneAddr<N, Beh>(pad, v, i), v.type);
}
template <int N>
Beh *behAt(Pad &pad, ValSuite const &v, int i)
{
  return reinterpret_cast<Beh *>(laneAddr<N, Beh>(pad, v, i));
}

// fallback and seq: the result starts as `start` with the searching flag set; the first child whose
// status is one of the two `take` statuses is taken and clears the flag.
struct PickInit {
  ValSuite r, flag;
  BehStatus start;
  template <int N>
  void operator()(CpuState &, Pad &pad, BatchDef<N>) const
  {
    for (int i = 0; i < N; i++) {
      Beh v{start, 0, {}};
      memcpy(static_cast<void *>(behAt<N>(pad, r, i)), &v, sizeof v);
      *laneAddr<N, bool>(pad, flag, i) = 1;
    }
  }
};
struct PickChild {
  ValSuite r, child, flag;
  BehStatus skip;
  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    for (int i = 0; i < N; i++) {
      uint8_t *f = laneAddr<N, bool>(pad, flag, i);
      if (!*f) continue;
      Beh c = childAt<N>(st, pad, child, i);
      if (c.status == skip) continue;
      Beh *res = behAt<N>(pad, r, i);
      Beh v{c.status, 0, op_union(st.arena, res->symbols, c.symbols)};
      memcpy(static_cast<void *>(res), &v, sizeof v);
      *f = 0;
    }
  }
};

// par: the union of every child's set, the counts of successes and failures, then the threshold.
struct ParInit {
  ValSuite r, succ, fail;
  template <int N>
  void operator()(CpuState &, Pad &pad, BatchDef<N>) const
  {
    for (int i = 0; i < N; i++) {
      Beh v{Beh_running, 0, {}};
      memcpy(static_cast<void *>(behAt<N>(pad, r, i)), &v, sizeof v);
      LaneIO<float>::store(laneAddr<N, float>(pad, succ, i), succ.type, 0.0f);
      LaneIO<float>::store(laneAddr<N, float>(pad, fail, i), fail.type, 0.0f);
    }
  }
};
struct ParChild {
  ValSuite r, child, succ, fail;
  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    for (int i = 0; i < N; i++) {
      Beh c = childAt<N>(st, pad, child, i);
      Beh *res = behAt<N>(pad, r, i);
      Beh v{Beh_running, 0, op_union(st.arena, res->symbols, c.symbols)};
      memcpy(static_cast<void *>(res), &v, sizeof v);
      ValSuite const *count = c.status == Beh_success ? &succ : c.status == Beh_fail ? &fail : nullptr;
      if (count) {
        uint8_t *p = laneAddr<N, float>(pad, *count, i);
        LaneIO<float>::store(p, count->type, LaneIO<float>::load(p, count->type) + 1.0f);
      }
    }
  }
};
struct ParFinal {
  ValSuite r, succ, fail, thresh;
  uint64_t n;
  template <int N>
  void operator()(CpuState &, Pad &pad, BatchDef<N>) const
  {
    for (int i = 0; i < N; i++) {
      float s = LaneIO<float>::load(laneAddr<N, float>(pad, succ, i), succ.type);
      float f = LaneIO<float>::load(laneAddr<N, float>(pad, fail, i), fail.type);
      float t = LaneIO<float>::load(laneAddr<N, float>(pad, thresh, i), thresh.type);
      Beh *res = behAt<N>(pad, r, i);
      if (s >= t) res->status = Beh_success;
      else if (f > float(n) - t) res->status = Beh_fail;
    }
  }
};

// piggyback: main's status and set, with the others' sets added while main runs.
struct PiggyInit {
  ValSuite r, main;
  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    for (int i = 0; i < N; i++) {
      Beh m = childAt<N>(st, pad, main, i);
      memcpy(static_cast<void *>(behAt<N>(pad, r, i)), &m, sizeof m);
    }
  }
};
struct PiggyOther {
  ValSuite r, other;
  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    for (int i = 0; i < N; i++) {
      Beh *res = behAt<N>(pad, r, i);
      if (res->status != Beh_running) continue;
      Beh o = childAt<N>(st, pad, other, i);
      res->symbols = op_union(st.arena, res->symbols, o.symbols);
    }
  }
};

// True when the arguments from `from` on are all behaviours (tested before any is converted, so that a
// usage error names the types as written).
bool behArgs(NodeEmitter &ne, size_t from)
{
  ne.evalArgs();
  if (ne.evalFailed || ne.args.size() < from) return false;
  for (size_t k = from; k < ne.args.size(); k++)
    if (!ne.args[k].type.isBeh()) return false;
  return true;
}

// fallback and seq: every argument is a behaviour, constants brought to per-step values. fallback
// checks the arguments before it converts any; seq converts each in turn, so that an argument of
// another kind fails in its conversion, which logs it.
ValSuite emitPick(NodeEmitter &ne, BehStatus start, BehStatus skip, bool checkFirst)
{
  if (checkFirst ? !behArgs(ne, 0) : (ne.evalArgs(), ne.evalFailed)) return ne.setInvalidArgs();
  ValSuite r = ne.allocResult(typeBeh, ValScope::pad);
  ValSuite flag = ne.ce.allocVal(typeBool, ValScope::pad);
  if (r.type.isError() || flag.type.isError()) return r.type.isError() ? r : flag;
  ne.st.evalop(PickInit{r, flag, start});
  for (ValSuite &a : ne.args) {
    // The converted value stands for the same argument in a usage error.
    auto const *at = a.node;
    bool converted = ne.ce.convArg(typeBeh, ValScope::pad, a);
    a.node = at;
    if (!converted) return ne.setInvalidArgs();
    ne.st.evalop(PickChild{r, a, flag, skip});
  }
  return r;
}

// An operation of one row over an arena-taking element function: its fold or kernel, else the usage
// error.
template <typename R, typename Fn, typename... A>
ValSuite oneRow(NodeEmitter &ne, std::initializer_list<TypeTag> types, TypeTag tr)
{
  ValSuite r;
  if (tryArenaRow<R, Fn, A...>(ne, types, tr, r)) return r;
  return ne.setInvalidArgs();
}

// success() and failure(): constants with the empty set, no argument taken.
ValSuite finished(NodeEmitter &ne, BehStatus status)
{
  if (!ne.matchArgs({}, false, ValScope::constant)) return ne.setInvalidArgs();
  ValSuite r = ne.allocResult(typeBeh, ValScope::constant);
  if (!r.type.isError()) LaneIO<Beh>::store(ne.st.constPtr(r), typeBeh, Beh{status, 0, {}});
  return r;
}

} // namespace

TypeTag CellTypeAnalyzer::eval_run(AstNode *) { return typeBeh; }
TypeTag CellTypeAnalyzer::eval_success(AstNode *) { return typeBeh; }
TypeTag CellTypeAnalyzer::eval_failure(AstNode *) { return typeBeh; }
TypeTag CellTypeAnalyzer::eval_cond(AstNode *) { return typeBeh; }
TypeTag CellTypeAnalyzer::eval_isrunning(AstNode *node)
{
  // The three-argument form yields the F its kernel writes (1 or 0).
  return node && node->nch == 3 ? typeF : typeBool;
}
TypeTag CellTypeAnalyzer::eval_issuccess(AstNode *) { return typeF; }
TypeTag CellTypeAnalyzer::eval_isfailure(AstNode *) { return typeF; }
TypeTag CellTypeAnalyzer::eval_fallback(AstNode *) { return typeBeh; }
TypeTag CellTypeAnalyzer::eval_seq(AstNode *) { return typeBeh; }
TypeTag CellTypeAnalyzer::eval_par(AstNode *) { return typeBeh; }
TypeTag CellTypeAnalyzer::eval_piggyback(AstNode *) { return typeBeh; }

ValSuite NodeEmitter::emit_run() { return oneRow<Beh, RunSet, SymbolSet>(*this, {typeSymbolSet}, typeBeh); }

ValSuite NodeEmitter::emit_success() { return finished(*this, Beh_success); }

ValSuite NodeEmitter::emit_failure() { return finished(*this, Beh_fail); }

ValSuite NodeEmitter::emit_cond() { return oneRow<Beh, CondOf, bool>(*this, {typeBool}, typeBeh); }

ValSuite NodeEmitter::emit_isrunning()
{
  ValSuite r;
  if (tryArenaRow<bool, IsRunning, Beh>(*this, {typeBeh}, typeBool, r)) return r;
  if (tryArenaRow<bool, BehHasAny, Beh, SymbolSet>(*this, {typeBeh, typeSymbolSet}, typeBool, r)) return r;
  if (!matchArgs({typeBeh, typeSymbolSet, typeF}, false, ValScope::pad)) return setInvalidArgs();
  r = allocResult(typeF, ValScope::pad);
  if (r.type.isError()) return r;
  BoxedRef held = mkValue(typeF);
  if (!held.valid()) return setError("Couldn't materialize F");
  ce.usesPast = true;
  st.evalop(HeldKernel{r, args[0], args[1], args[2], mkStateSlots<1>({held}, st.out.arena.mk<SlotOverflowFlag>())});
  return r;
}

ValSuite NodeEmitter::emit_issuccess() { return oneRow<float, IsSuccess, Beh>(*this, {typeBeh}, typeF); }

ValSuite NodeEmitter::emit_isfailure() { return oneRow<float, IsFailure, Beh>(*this, {typeBeh}, typeF); }

ValSuite NodeEmitter::emit_fallback() { return emitPick(*this, Beh_fail, Beh_fail, true); }
ValSuite NodeEmitter::emit_seq() { return emitPick(*this, Beh_success, Beh_success, false); }

ValSuite NodeEmitter::emit_par()
{
  if (!behArgs(*this, 1) || !matchArgs({typeF}, true, ValScope::pad)) return setInvalidArgs();
  ValSuite r = allocResult(typeBeh, ValScope::pad);
  ValSuite succ = ce.allocVal(typeF, ValScope::pad);
  ValSuite fail = ce.allocVal(typeF, ValScope::pad);
  for (ValSuite const *v : {&r, &succ, &fail})
    if (v->type.isError()) return *v;
  st.evalop(ParInit{r, succ, fail});
  for (size_t k = 1; k < args.size(); k++) st.evalop(ParChild{r, args[k], succ, fail});
  st.evalop(ParFinal{r, succ, fail, args[0], uint64_t(args.size() - 1)});
  return r;
}

ValSuite NodeEmitter::emit_piggyback()
{
  if (!behArgs(*this, 1) || !matchArgs({typeBeh}, true, ValScope::pad)) return setInvalidArgs();
  ValSuite r = allocResult(typeBeh, ValScope::pad);
  if (r.type.isError()) return r;
  st.evalop(PiggyInit{r, args[0]});
  for (size_t k = 1; k < args.size(); k++) st.evalop(PiggyOther{r, args[k]});
  return r;
}

std::string AstHelp::help_run(AstNode *) { return "Usage:\n  run(symbols)"; }
std::string AstHelp::help_success(AstNode *) { return "Usage:\n  success()"; }
std::string AstHelp::help_failure(AstNode *) { return "Usage:\n  failure()"; }
std::string AstHelp::help_cond(AstNode *) { return "Usage:\n  cond(F)"; }
std::string AstHelp::help_isrunning(AstNode *)
{
  return "Usage:\n  isrunning(Beh)\n  isrunning(Beh, SymbolSet)\n  isrunning(Beh, SymbolSet, duration ∊ F)";
}
std::string AstHelp::help_issuccess(AstNode *) { return "Usage:\n  issuccess(Beh)"; }
std::string AstHelp::help_isfailure(AstNode *) { return "Usage:\n  isfailure(Beh)"; }
std::string AstHelp::help_fallback(AstNode *)
{
  return "Usage:\n  fallback(Beh...) -- tries arguments until one runs or succeeds";
}
std::string AstHelp::help_seq(AstNode *) { return "Usage:\n  seq(Beh...) -- tries arguments until one runs or fails"; }
std::string AstHelp::help_par(AstNode *)
{
  return "Usage:\n  par(thresh ∊ F, Beh...) -- runs all behaviors, returns success if at least thresh succeed";
}
std::string AstHelp::help_piggyback(AstNode *)
{
  return "Usage:\n  piggyback(main ∊ Beh, Beh...) -- if main succeeds, also run the other args";
}
