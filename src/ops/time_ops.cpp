// The clock of a run: dt, seed, time, subtick and initial.
#include "ops/time_ops.h"

#include <bit>
#include <cstring>
#include <type_traits>
#include <optional>
#include <string>

#include "formula/ast_help.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "compiler/lane_kernels.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "ops/clock_kernels.h"
#include "ops/kernel_shapes.h"
#include "ops/scalar_join.h"
#include "runtime/ref_kernels.h"

namespace {

using clocks::LaneStateKernel;
using clocks::TimeOf;

// The conversion rounds, so different seeds can read as the same number: 16777217 and 16777216
// both give 16777216.0.
struct SeedOf {
  float operator()(CpuState const &st, int i) const { return seedAsFloat(st.seed[i]); }
};
// A float flag, matching the F that eval_initial declares: 1.0 at tick 0, 0.0 at other ticks.
struct InitialOf {
  float operator()(CpuState const &st, int i) const { return st.tick[i] == 0 ? 1.0f : 0.0f; }
};
// Period and phase are compile-time constants, so the kernel carries them by value. The phase is
// not reduced by the period: with period 4, phase 1 holds at ticks 1, 5 and 9, while phase 5 holds
// at none, as the remainder stays within -3..3.
struct SubtickOf {
  int32_t period = 0;
  int32_t phase = 0;
  bool operator()(CpuState const &st, int i) const { return subtickAt(st.tick[i], period, phase); }
};

// Emits a per-step clock value of type R computed by fn, for a call without arguments.
template <typename R, bool Every, typename Fn>
ValSuite emitClock(NodeEmitter &ne, TypeTag t, Fn fn)
{
  if (!ne.matchArgs({}, false, ValScope::pad)) return ne.setInvalidArgs();
  ValSuite r = ne.allocResult(t, ValScope::pad);
  if (r.type.isError()) return r;
  // The time read is a step of a scalar program (ops/scalar_join.h).
  if constexpr (std::is_same_v<Fn, TimeOf> && std::is_same_v<R, float> && Every)
    kshape::appendScalarRead(ne.st, ScalarRead::time, LaneStateKernel<R, Every, Fn>{fn, r}, r);
  else ne.st.evalop(LaneStateKernel<R, Every, Fn>{fn, r});
  return r;
}

// The argument at index i of a subtick call, compiled with a child emitter, as a constant int.
std::optional<int32_t> subtickConstant(NodeEmitter &ne, int32_t i)
{
  ValSuite v = ne.emitChild(ne.node->ch[i]);
  // Pushed before the error test, so args holds the child's value even when it failed.
  ne.args.push_back(v);
  if (v.type.isError()) return std::nullopt;
  std::optional<float> f = ne.st.out.getConstantF(v);
  // A constant 3.0 gives 3; 2.5 gives nothing, just as a non-constant argument does, and the
  // caller turns either into its error.
  return f ? constantIntOf(*f) : std::nullopt;
}

} // namespace

TypeTag CellTypeAnalyzer::eval_dt(AstNode *)
{
  return typeF;
}

TypeTag CellTypeAnalyzer::eval_seed(AstNode *)
{
  return typeF;
}

TypeTag CellTypeAnalyzer::eval_time(AstNode *)
{
  return typeF;
}

TypeTag CellTypeAnalyzer::eval_subtick(AstNode *)
{
  // The type does not depend on the arguments; emit_subtick checks their count and that they are
  // constant.
  return typeBool;
}

TypeTag CellTypeAnalyzer::eval_initial(AstNode *)
{
  return typeF;
}

ValSuite NodeEmitter::emit_dt()
{
  if (!matchArgs({}, false, ValScope::constant)) return setInvalidArgs();
  ValSuite r = allocResult(typeF, ValScope::constant);
  if (r.type.isError()) return r;
  // dt is known while compiling, so its value is written straight into the constant's storage and
  // no kernel is appended.
  float dt = st.out.dt;
  std::memcpy(st.constPtr(r), &dt, sizeof dt);
  // The constant has dt baked in, so the cell must record that it depends on it.
  ce.usesDt = true;
  return r;
}

ValSuite NodeEmitter::emit_seed()
{
  // Seed leaves usesTime alone, unlike time, initial and subtick: it reads the lane's seed and not
  // its clock.
  return emitClock<float, false>(*this, typeF, SeedOf{});
}

ValSuite NodeEmitter::emit_time()
{
  ce.usesTime = true;
  return emitClock<float, true>(*this, typeF, TimeOf{});
}

ValSuite NodeEmitter::emit_initial()
{
  // The value depends on the tick, so it counts as a use of time although the formula does not
  // name time.
  ce.usesTime = true;
  return emitClock<float, false>(*this, typeF, InitialOf{});
}

ValSuite NodeEmitter::emit_subtick()
{
  // A null node counts as no arguments and so ends in the refusal below, before node->ch is read.
  int32_t n = node ? node->nch : 0;
  bool keyword = false;
  // The arguments are read by position, so a keyword argument is refused whatever its name.
  for (int32_t i = 0; i < n; i++) keyword = keyword || (node->ch[i] && node->ch[i]->t == AstType::kwarg);
  if (n < 1 || n > 2 || keyword) {
    evalArgs();
    return setInvalidArgs();
  }
  // subtickConstant fills args child by child in place of evalArgs, so the flag is set by hand
  // here.
  argsEvaluated = true;
  std::optional<int32_t> period = subtickConstant(*this, 0);
  // One message covers a child that failed to compile, one that is not constant and one that is
  // not an int; it is attached to that child's node.
  if (!period) return setError("subtick: period must be constant int", node->ch[0]);
  int32_t phase = 0;
  if (n == 2) {
    std::optional<int32_t> ph = subtickConstant(*this, 1);
    if (!ph) return setError("subtick: phase must be constant int", node->ch[1]);
    phase = *ph;
  }
  ValSuite r = allocResult(typeBool, ValScope::pad);
  if (r.type.isError()) return r;
  ce.usesTime = true;
  // Only the two ints go into the kernel, so the argument values are not read at run time. Without
  // a second argument the phase is 0: subtick(4) holds at ticks 0, 4 and 8.
  st.evalop(LaneStateKernel<bool, false, SubtickOf>{SubtickOf{*period, phase}, r});
  return r;
}

std::string AstHelp::help_dt(AstNode *)
{
  return "Usage:\n"
         "  dt -- interval between successive calculations";
}

std::string AstHelp::help_seed(AstNode *)
{
  return "Usage:\n"
         "  seed -- random seed. Use [ and ] to change seed";
}

std::string AstHelp::help_time(AstNode *)
{
  return "Usage:\n"
         "  time -- real/simulated elapsed time";
}

std::string AstHelp::help_subtick(AstNode *)
{
  return "Usage:\n"
         "  subtick(period) -- true every period ticks\n"
         "  subtick(period, phase) -- true when tick % period == phase";
}

std::string AstHelp::help_initial(AstNode *)
{
  return "Usage:\n"
         "  initial -- true for first recalculation";
}
