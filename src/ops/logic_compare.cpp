// Negation, comparison chains (< <= > >= ~~), the check functions, at and the failure counters.
#include <stdexcept>
#include <string>

#include "compiler/cell_emitter.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/complex_elem.h"
#include "ops/logic_kernels.h"

using namespace logic;

namespace {

// Plain IEEE comparison: a NaN on either side makes all four cases false, so the pair fails. An
// operator outside these four also gives false, which is why OrderedCheck handles ~~ before it
// calls this.
bool ordered(AstType op, float a, float b)
{
  switch (op) {
    case AstType::lt: return a < b;
    case AstType::le: return a <= b;
    case AstType::gt: return a > b;
    case AstType::ge: return a >= b;
    default: return false;
  }
}

struct OrderedBool {
  AstType op;
  bool operator()(float a, float b) const { return ordered(op, a, b); }
};

// Turns one F pair into a Check for use in check context. The operator, the verdict and both
// values go to op_check_compare, so the Check is made from more than the bare pass or fail.
struct OrderedCheck {
  AstType op;
  Check const *operator()(LaneCtx const &cx, float a, float b) const
  {
    // ~~ has no order, so it passes when the grade of the distance is at least 0.5; a NaN grade
    // fails that test.
    bool pass = op == AstType::sim ? grade(std::fabs(a - b)) >= 0.5f : ordered(op, a, b);
    return op_check_compare(cx.arena(), op, pass, a, b);
  }
};

// Joins two links of a chain that holds a grade. A non-zero grade counts as true and its size is
// lost: 0.3 joined with 0.8 gives 1.0, and 0.3 joined with 0 gives 0.0.
struct JoinF {
  float operator()(float p, float q) const { return p != 0.0f && q != 0.0f ? 1.0f : 0.0f; }
};
// Joins two ordered links. Both were computed by earlier ops, so the && here saves no comparison
// work.
struct JoinBool {
  bool operator()(bool p, bool q) const { return p && q; }
};
// Joins two links in check context into one Check through op_and, so a chain still yields a single
// Check.
struct JoinCheck {
  Check const *operator()(LaneCtx const &cx, Check const *p, Check const *q) const
  {
    return op_and(cx.arena(), p, q);
  }
};

struct NotCheck {
  Check const *operator()(LaneCtx const &cx, Check const *x) const { return op_not(cx.arena(), x); }
};

// Any non-zero byte is true, so the result is normalised to 0 or 1.
struct NotBool {
  // Walks all N lanes without asking for the active count, reading and writing one byte per lane
  // straight from the pad.
  template <int N>
  void operator()(CpuState &, Pad &pad, BatchDef<N>) const
  {
    uint8_t const *a = pad.data() + x.ofsFor<N>();
    uint8_t *o = pad.data() + r.ofsFor<N>();
    for (int i = 0; i < N; i++) o[i] = notByte(a[i]);
  }
  // emit_not fills these by position, result first and operand second, so swapping them would make
  // the kernel overwrite its operand.
  ValSuite r, x;
};

// Tells which kinds ~~ can grade at all. It looks at one operand; whether two operands go together
// is decided by emitSimPair.
bool isSimShape(TypeTag t)
{
  return t.isCF() || t.isF() || t.isMat() || t.isCMat() || t.isString();
}

// Appends the ~~ pair kernel outside check context; false when the operand kinds do not pair.
bool emitSimPair(CompileState &st, ValSuite const &r, ValSuite const *ab)
{
  TypeTag a = ab[0].type, b = ab[1].type;
  // The arms are tried from narrow to wide. Pairs of one listed size get a kernel with the size
  // fixed at compile time, and the MatLane arm below takes the remaining matrix pairs, so it has
  // to stay after them. An F beside a CF fits no arm and ends in false, with nothing appended.
  if (a.isCF() && b.isCF()) emitMap<LanePolicy::activeZero, float, Cf, Cf>(st, SimOf{}, r, ab);
  else if (a.isF() && b.isF()) emitMap<LanePolicy::activeZero, float, float, float>(st, SimOf{}, r, ab);
  else if (a.isMat() && a == b && a == typeVec2)
    emitMap<LanePolicy::activeZero, float, FMat<2, 1>, FMat<2, 1>>(st, SimOf{}, r, ab);
  else if (a.isMat() && a == b && a == typeVec3)
    emitMap<LanePolicy::activeZero, float, FMat<3, 1>, FMat<3, 1>>(st, SimOf{}, r, ab);
  else if (a.isMat() && a == b && a == typeVec4)
    emitMap<LanePolicy::activeZero, float, FMat<4, 1>, FMat<4, 1>>(st, SimOf{}, r, ab);
  else if (a.isMat() && a == b && a == typeMat2)
    emitMap<LanePolicy::activeZero, float, FMat<2, 2>, FMat<2, 2>>(st, SimOf{}, r, ab);
  else if (a.isMat() && a == b && a == typeMat3)
    emitMap<LanePolicy::activeZero, float, FMat<3, 3>, FMat<3, 3>>(st, SimOf{}, r, ab);
  else if (a.isMat() && a == b && a == typeMat4)
    emitMap<LanePolicy::activeZero, float, FMat<4, 4>, FMat<4, 4>>(st, SimOf{}, r, ab);
  else if (a.isMat() && b.isMat()) emitMap<LanePolicy::activeZero, float, MatLane, MatLane>(st, SimOf{}, r, ab);
  else if (a.isCMat() && b.isCMat()) emitMap<LanePolicy::activeZero, float, CMatLane, CMatLane>(st, SimOf{}, r, ab);
  else if (a.isString() && b.isString()) emitMap<LanePolicy::activeZero, float, StrView, StrView>(st, SimOf{}, r, ab);
  else return false;
  return true;
}

} // namespace

TypeTag CellTypeAnalyzer::eval_not(AstNode *node)
{
  // The operand is walked for its own analysis; its type has no influence on the result.
  if (node->nch >= 1) eval(node->ch[0]);
  return typeBool;
}

// Tries up to three forms in order: a constant Check folded while compiling, a per-step Check,
// then a bool. The Check forms are open only in check context; an operand that fits neither of
// them there can still match as a bool.
ValSuite NodeEmitter::emit_not()
{
  if (!node || node->nch != 1) return setInvalidArgs();
  if (inCheck) {
    if (matchArgs({typeCheck}, false, ValScope::constant)) {
      ValSuite r = allocResult(typeCheck, ValScope::constant);
      Check const *inner = LaneIO<Check const *>::load(st.constPtr(args[0]), typeCheck);
      // The constant holds a pointer, so the negated Check is built in the arena of the compiled
      // output and not in storage local to this call.
      LaneIO<Check const *>::store(st.constPtr(r), typeCheck, op_not(&st.out.arena, inner));
      return r;
    }
    if (matchArgs({typeCheck}, false, ValScope::pad)) {
      ValSuite r = allocResult(typeCheck, ValScope::pad);
      emitState<Check const *, Check const *>(st, NotCheck{}, r, args.data());
      return r;
    }
  }
  if (matchArgs({typeBool}, false, ValScope::pad)) {
    ValSuite r = allocResult(typeBool, ValScope::pad);
    st.evalop(NotBool{r, args[0]});
    return r;
  }
  return setInvalidArgs();
}

std::string AstHelp::help_not(AstNode *)
{
  return "Usage:\n  !F\n  !Check";
}

// A chain keeps its first operand in ch[0]; each later child is an operator node whose own ch[0]
// is the operand to its right. So a < b ~~ c has the children a, lt(b) and sim(c), and its type is
// F because of the sim.
TypeTag CellTypeAnalyzer::eval_compare(AstNode *node)
{
  // Ordered pairs give bools; a grade (~~) makes the chain a number, as the emitter joins it.
  bool graded = false;
  for (int i = 0; i < node->nch; i++) {
    AstNode *c = node->ch[i];
    // An operator child that is null or has no operand is passed over and does not make the chain
    // graded.
    if (i > 0 && c && c->nch >= 1) {
      eval(c->ch[0]);
      graded |= c->t == AstType::sim;
    }
    else if (i == 0) {
      eval(c);
    }
  }
  return graded ? typeF : typeBool;
}

// Works in two passes: first it emits the operands, then it emits one result per operator and
// joins these from left to right. In a < b < c the operand b is emitted once and used by both
// pairs, so a chain does not repeat the work of its middle operands.
ValSuite NodeEmitter::emit_compare()
{
  if (!node || node->nch < 2) return setInvalidArgs();
  // The number of operators, one less than the number of operands: three children mean m = 2 and
  // pairs for j = 1 and 2.
  int m = node->nch - 1;
  std::vector<ValSuite> opnd;
  for (int i = 0; i <= m; i++) {
    AstNode *c = i == 0 ? node->ch[0] : (node->ch[i] && node->ch[i]->nch >= 1 ? node->ch[i]->ch[0] : nullptr);
    if (i > 0 && !node->ch[i]) return setInternalError("unknown compare symbol");
    // Operands are not in check context themselves.
    NodeEmitter sub(ce, c, depth + 1);
    ValSuite v = sub.emit();
    // Converting to the value's own type changes only the scope: a constant becomes a per-step
    // value, which the pair kernels below read. A failure returns a bare error value and adds no
    // usage error for the chain.
    if (v.type.isError() || v.type.isUndef() || !ce.convArg(v.type, ValScope::pad, v)) {
      return ValSuite{typeError, ValScope::pad, {0, 0, 0}, nullptr};
    }
    // opnd feeds the kernels. The copy in args gets the child node of the chain instead, so that
    // it stands for that child in a usage error.
    opnd.push_back(v);
    v.node = i == 0 ? node->ch[0] : node->ch[i];
    args.push_back(v);
  }
  // Marks args as filled by hand. From the second on, the children are operator nodes whose own
  // emit functions throw, so they must not be emitted as ordinary arguments.
  argsEvaluated = true;

  ValSuite acc;
  for (int j = 1; j <= m; j++) {
    AstNode *opNode = node->ch[j];
    AstType op = opNode->t;
    // The result of a pair is allocated through an emitter for its operator node, the joined
    // results through the emitter of the whole chain.
    NodeEmitter opEm(*this, opNode);
    // Link j compares neighbours: for j = 2 these are operands 1 and 2, the second and third as
    // written.
    ValSuite ab[2] = {opnd[size_t(j - 1)], opnd[size_t(j)]};
    TypeTag a = ab[0].type, b = ab[1].type;
    ValSuite pr;
    if (op == AstType::lt || op == AstType::le || op == AstType::gt || op == AstType::ge) {
      // Both sides must be F already; unlike the join below, this step tries no conversion.
      if (!(a.isF() && b.isF())) return setInvalidArgs();
      if (inCheck) {
        pr = opEm.allocResult(typeCheck, ValScope::pad);
        emitState<Check const *, float, float>(st, OrderedCheck{op}, pr, ab);
      }
      else {
        pr = opEm.allocResult(typeBool, ValScope::pad);
        emitMap<LanePolicy::activeZero, bool, float, float>(st, OrderedBool{op}, pr, ab);
      }
    }
    else if (op == AstType::sim) {
      // In check context only an F pair becomes a Check here. Complex, matrix and string pairs
      // still give a numeric grade.
      if (inCheck && a.isF() && b.isF()) {
        pr = opEm.allocResult(typeCheck, ValScope::pad);
        emitState<Check const *, float, float>(st, OrderedCheck{op}, pr, ab);
      }
      else {
        if (!isSimShape(a) || !isSimShape(b)) return setInvalidArgs();
        pr = opEm.allocResult(typeF, ValScope::pad);
        if (!emitSimPair(st, pr, ab)) return setInvalidArgs();
      }
    }
    else {
      return setInternalError("unknown compare symbol");
    }
    // With a single operator the result of the pair is the answer as it stands, so a lone ~~ keeps
    // a grade such as 0.7. Only a join reduces it to 1 or 0.
    if (j == 1) {
      acc = pr;
      continue;
    }
    ValSuite pq[2] = {acc, pr};
    TypeTag p = acc.type, q = pr.type;
    // Neighbouring links share an operand, and a pair needs both sides of one kind, so one F
    // operand makes the whole chain F. Hence a Check never meets a grade here: in check context a
    // chain is made of Checks or of grades throughout.
    if (p.isCheck() && q.isCheck()) {
      acc = allocResult(typeCheck, ValScope::pad);
      emitState<Check const *, Check const *, Check const *>(st, JoinCheck{}, acc, pq);
    }
    else if (p.isBool() && q.isBool()) {
      acc = allocResult(typeBool, ValScope::pad);
      emitMap<LanePolicy::activeZero, bool, bool, bool>(st, JoinBool{}, acc, pq);
    }
    else if ((p.isF() || p.isBool()) && (q.isF() || q.isBool())) {
      // A grade beside an ordered pair: both read as numbers (the bool as 1.0 or 0.0).
      if (!ce.convArg(typeF, ValScope::pad, pq[0]) || !ce.convArg(typeF, ValScope::pad, pq[1])) {
        return setInternalError("unknown compare symbol");
      }
      acc = allocResult(typeF, ValScope::pad);
      emitMap<LanePolicy::activeZero, float, float, float>(st, JoinF{}, acc, pq);
    }
    else {
      return setInternalError("unknown compare symbol");
    }
  }
  return acc;
}

std::string AstHelp::help_compare(AstNode *)
{
  return "Usage:\n  F <= F\n  F >= F\n  F < F\n  F > F\n  T ~~ T";
}

// Operator nodes live under a compare node, where eval_compare and emit_compare go straight to the
// operand below them. Emitting one by itself is therefore a broken tree and throws, while the type
// and help functions still give plain answers.
#define LOGIC_LONE_OP(NAME, TEXT)                                              \
  TypeTag CellTypeAnalyzer::eval_##NAME(AstNode *) { return typeBool; }       \
  ValSuite NodeEmitter::emit_##NAME() { throw std::logic_error("emit_" #NAME); } \
  std::string AstHelp::help_##NAME(AstNode *) { return "Usage:\n  " TEXT; }
LOGIC_LONE_OP(lt, "F < F")
LOGIC_LONE_OP(le, "F <= F")
LOGIC_LONE_OP(gt, "F > F")
LOGIC_LONE_OP(ge, "F >= F")
LOGIC_LONE_OP(sim, "T ~~ T")
#undef LOGIC_LONE_OP

// The check functions.

namespace {

// Wraps the number in a Check first, so that the F and Check forms of check share op_checkalways.
// The kernel needs cx.cell, which is why emit_check hands ce.cell to emitState.
struct CheckAlwaysF {
  Check const *operator()(LaneCtx const &cx, float x) const
  {
    return op_checkalways(cx.st, op_check_bool(cx.arena(), x), cx.lane, cx.cell);
  }
};
struct CheckAlwaysC {
  Check const *operator()(LaneCtx const &cx, Check const *c) const
  {
    // A lane with no check reads as not now: there is nothing to flag.
    if (!c) return nullptr;
    return op_checkalways(cx.st, c, cx.lane, cx.cell);
  }
};
// Passes the time and the Check on untouched; the comparison with the current time is left to
// op_checkat. CheckAtF differs only in building the Check from a number first.
struct CheckAtC {
  Check const *operator()(LaneCtx const &cx, float t, Check const *c) const
  {
    return op_checkat(cx.st, t, c, cx.lane, cx.cell);
  }
};
struct CheckAtF {
  Check const *operator()(LaneCtx const &cx, float t, float x) const
  {
    return op_checkat(cx.st, t, op_check_bool(cx.arena(), x), cx.lane, cx.cell);
  }
};
// Both bounds go unchanged to op_checkbetween, with no test here that t0 is below t1.
struct CheckBetweenC {
  Check const *operator()(LaneCtx const &cx, float t0, float t1, Check const *c) const
  {
    return op_checkbetween(cx.st, t0, t1, c, cx.lane, cx.cell);
  }
};
struct CheckBetweenF {
  Check const *operator()(LaneCtx const &cx, float t0, float t1, float x) const
  {
    return op_checkbetween(cx.st, t0, t1, op_check_bool(cx.arena(), x), cx.lane, cx.cell);
  }
};
// Uses the same op_at test as AtValue, so both forms of at agree on which step counts as the given
// time.
struct AtBool {
  bool operator()(LaneCtx const &cx, float t) const { return op_at(cx.st, t, cx.lane); }
};
// The value operand has been computed on all steps by the time this picks it or 0.
struct AtValue {
  float operator()(LaneCtx const &cx, float t, float v) const { return op_at(cx.st, t, cx.lane) ? v : 0.0f; }
};
// A lane without a trace reads as 0. The count becomes a float, which is exact up to 16777216.
struct FailCount {
  float operator()(LaneCtx const &cx) const { return cx.st.trace[cx.lane] ? float(cx.st.failCellCount[cx.lane]) : 0.0f; }
};
struct FailTime {
  float operator()(LaneCtx const &cx) const { return cx.st.trace[cx.lane] ? cx.st.failTime[cx.lane] : 0.0f; }
};

} // namespace

// Visits all children, however many there are, which lets checkat and checkbetween reuse it.
TypeTag CellTypeAnalyzer::eval_check(AstNode *node)
{
  for (int i = 0; i < node->nch; i++) eval(node->ch[i]);
  return typeCheck;
}
TypeTag CellTypeAnalyzer::eval_checkat(AstNode *node) { return eval_check(node); }
TypeTag CellTypeAnalyzer::eval_checkbetween(AstNode *node) { return eval_check(node); }

// Tries one argument list after another; a failed match leaves the next one free to be tried, and
// the usage error comes when none fits. checkat, checkbetween and at follow the same pattern.
ValSuite NodeEmitter::emit_check()
{
  if (matchArgs({typeF})) {
    ValSuite r = allocResult(typeCheck, ValScope::pad);
    emitState<Check const *, float>(st, CheckAlwaysF{}, r, args.data(), ce.cell);
    return r;
  }
  if (matchArgs({typeCheck})) {
    ValSuite r = allocResult(typeCheck, ValScope::pad);
    emitState<Check const *, Check const *>(st, CheckAlwaysC{}, r, args.data(), ce.cell);
    return r;
  }
  return setInvalidArgs();
}

ValSuite NodeEmitter::emit_checkat()
{
  if (matchArgs({typeF, typeCheck})) {
    ValSuite r = allocResult(typeCheck, ValScope::pad);
    emitState<Check const *, float, Check const *>(st, CheckAtC{}, r, args.data(), ce.cell);
    return r;
  }
  if (matchArgs({typeF, typeF})) {
    ValSuite r = allocResult(typeCheck, ValScope::pad);
    emitState<Check const *, float, float>(st, CheckAtF{}, r, args.data(), ce.cell);
    return r;
  }
  return setInvalidArgs();
}

ValSuite NodeEmitter::emit_checkbetween()
{
  if (matchArgs({typeF, typeF, typeCheck})) {
    ValSuite r = allocResult(typeCheck, ValScope::pad);
    emitState<Check const *, float, float, Check const *>(st, CheckBetweenC{}, r, args.data(), ce.cell);
    return r;
  }
  if (matchArgs({typeF, typeF, typeF})) {
    ValSuite r = allocResult(typeCheck, ValScope::pad);
    emitState<Check const *, float, float, float>(st, CheckBetweenF{}, r, args.data(), ce.cell);
    return r;
  }
  return setInvalidArgs();
}

TypeTag CellTypeAnalyzer::eval_at(AstNode *node)
{
  for (int i = 0; i < node->nch; i++) eval(node->ch[i]);
  // The one-operand form gives a bool, stored in a cell as F like every bool.
  return node->nch == 1 ? typeBool : typeF;
}

// The result types mirror eval_at: bool with one operand, F with two. No cell is passed because
// neither kernel reads cx.cell.
ValSuite NodeEmitter::emit_at()
{
  if (matchArgs({typeF})) {
    ValSuite r = allocResult(typeBool, ValScope::pad);
    emitState<bool, float>(st, AtBool{}, r, args.data());
    return r;
  }
  if (matchArgs({typeF, typeF})) {
    ValSuite r = allocResult(typeF, ValScope::pad);
    emitState<float, float, float>(st, AtValue{}, r, args.data());
    return r;
  }
  return setInvalidArgs();
}

TypeTag CellTypeAnalyzer::eval_failCellCount(AstNode *) { return typeF; }
TypeTag CellTypeAnalyzer::eval_failTime(AstNode *) { return typeF; }

ValSuite NodeEmitter::emit_failCellCount()
{
  ValSuite r = allocResult(typeF, ValScope::pad);
  // The kernel takes no operands, so there is no argument array to pass.
  emitState<float>(st, FailCount{}, r, nullptr);
  return r;
}

ValSuite NodeEmitter::emit_failTime()
{
  ValSuite r = allocResult(typeF, ValScope::pad);
  emitState<float>(st, FailTime{}, r, nullptr);
  return r;
}

std::string AstHelp::help_check(AstNode *)
{
  return "Usage:\n  check(F) -- complain if false\n  check(Check)";
}
std::string AstHelp::help_checkat(AstNode *)
{
  return "Usage:\n  checkat(time ∊ F, F) -- complain if false at the given time\n  checkat(time ∊ F, Check)";
}
std::string AstHelp::help_checkbetween(AstNode *)
{
  return "Usage:\n  checkbetween(t0 ∊ F, t0 ∊ F, F) -- complain if false and t0 <= time <= t1\n"
         "  checkbetween(t0 ∊ F, t1 ∊ F, Check)";
}
std::string AstHelp::help_at(AstNode *)
{
  return "Usage:\n  at(time ∊ F) -- 1 at given time, otherwise 0\n"
         "  at(time ∊ F, value ∊ F) -- value at given time, otherwise 0";
}
std::string AstHelp::help_failCellCount(AstNode *)
{
  return "Usage:\n  fail.cellCount -- number of cells with any failures so far";
}
std::string AstHelp::help_failTime(AstNode *)
{
  return "Usage:\n  fail.time -- total duration of failures";
}

// a ~~~ b: the value is a, unchanged; each active lane whose grade is below 0.5 flags the cell.

namespace {

template <typename A>
struct MatchKernel {
  // The operands as converted for the test. There is no result field: the kernel acts only through
  // st.checktrue, and emit_mbs returns the value by itself.
  ValSuite a, b;
  uint32_t cell;
  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    // Stops at the active count, so an unused lane cannot flag the cell.
    int n = st.template activeLanes<N>();
    for (int i = 0; i < n; i++) {
      float s = SimOf{}(LaneIO<A>::load(laneAddr<N, A>(pad, a, i), a.type), LaneIO<A>::load(laneAddr<N, A>(pad, b, i), b.type));
      // A NaN grade is no match either.
      st.checktrue(s >= 0.5f, i, cell);
    }
  }
};

// Appends the kernel when both operands match t, and otherwise appends nothing, so the caller can
// try the next type.
template <typename A>
bool tryMatch(NodeEmitter &ne, TypeTag t)
{
  if (!ne.matchArgs({t, t}, false, ValScope::pad)) return false;
  ne.st.evalop(MatchKernel<A>{ne.args[0], ne.args[1], ne.ce.cell});
  return true;
}

} // namespace

// The type follows the left operand, since that is the value passed on. The right one's type is
// used only when the left is missing or in error.
TypeTag CellTypeAnalyzer::eval_mbs(AstNode *node)
{
  TypeTag a = node->nch > 0 ? eval(node->ch[0]) : typeError;
  TypeTag b = node->nch > 1 ? eval(node->ch[1]) : typeError;
  if (!a.isError()) return a;
  if (!b.isError()) return b;
  return typeError;
}

ValSuite NodeEmitter::emit_mbs()
{
  // The arguments must be evaluated before args[0] is copied below, because the matching that
  // follows may replace the entries.
  if (evalArgs() != 2) return setInvalidArgs();
  // The value flows on as it was, before any conversion made for the test.
  ValSuite value = args[0];
  // The || chain stops at the first match, so at most one kernel is appended. Fixed sizes stand
  // before the any-size types: two vec3 operands stop at typeVec3 and do not reach the MatLane
  // test.
  bool ok = tryMatch<float>(*this, typeF) || tryMatch<Cf>(*this, typeCF) ||
            tryMatch<FMat<2, 1>>(*this, typeVec2) || tryMatch<FMat<3, 1>>(*this, typeVec3) ||
            tryMatch<FMat<4, 1>>(*this, typeVec4) || tryMatch<FMat<2, 2>>(*this, typeMat2) ||
            tryMatch<FMat<3, 3>>(*this, typeMat3) || tryMatch<FMat<4, 4>>(*this, typeMat4) ||
            tryMatch<MatLane>(*this, typeAnyMat) || tryMatch<CMatLane>(*this, typeAnyCMat) ||
            tryMatch<StrView>(*this, typeString);
  if (!ok) return setInvalidArgs();
  return value;
}

std::string AstHelp::help_mbs(AstNode *)
{
  return "Usage:\n  T ~~~ T";
}
