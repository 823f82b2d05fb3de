#pragma once
// Row-by-row checks of an element-wise family's signature tables, run on hand-made pads. A family lists
// each operation's rows as the table must hold them (scope, one to three argument types, concrete
// instances for the run-time sized rows) and names its oracle; every row then gets:
//   - its place in the ordered row list, its scope, types, and fold / forward / gradient kernels;
//   - folds, and forward kernels at widths 1, 4 and 8 with partial lanes, against the oracle bit for bit,
//     with canary bytes around the result (inactive sized lanes must hold zeros, nothing else written);
//   - gradient kernels against central differences of the forward kernel, aliased operands included.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <span>
#include <string>
#include <vector>

#include "compiler/compile_state.h"
#include "compiler/compiled_sheet.h"
#include "compiler/sig_table.h"
#include "runtime/arena.h"
#include "runtime/cpu_state.h"
#include "support/float_values.h"
#include "values/type_layout.h"

namespace rowcheck {

using arithtest::OracleBlock;

inline constexpr uint8_t canary = 0xA5;
inline constexpr ValScope C = ValScope::constant, P = ValScope::pad;
// Shapes the rows are checked at.
inline TypeTag const vec1 = typeVec(1), vec5 = typeVec(5), mat2x3 = typeMat(2, 3);

// What a pad row's gradient kernel must be: there for numeric operands (the default), or as stated.
enum class RowGrad { numeric, none, some };

// One row as an operation's table must list it, with the concrete operand types to run it with.
struct RowSpec {
  ValScope scope;
  TypeTag ta, tb; // tb undef for unary rows
  // Instances of the first two operands of a run-time sized row.
  std::vector<std::array<TypeTag, 2>> inst;
  // The third operand (one concrete type), undef for rows of fewer.
  TypeTag tc = typeUndef;
  RowGrad grad = RowGrad::numeric;
  // Operands (bit k: operand k) that by definition receive no gradient: theirs must stay unchanged
  // in value, where the others are checked against finite differences.
  uint32_t noGrad = 0;
};

// One operation: its name (as the family's oracle knows it), its table and the rows it must hold.
struct OpSpec {
  char const *name;
  std::span<SigRow const> (*rows)();
  std::vector<RowSpec> spec;
  // Scalar rows compute the active lanes only and zero the others (else they compute every lane).
  bool activeScalars = false;
  // Gradients of x op x are checked (an operation whose tie gives each operand the whole gradient
  // leaves them out).
  bool aliasGrad = true;
  // Gradients are checked at positive operands only (logarithms).
  bool positive = false;
  // Gradients are checked at operands of magnitude 1 at most, away from poles (tangent).
  bool small = false;
};

// A family under test: its operations and its oracle.
struct Family {
  std::vector<OpSpec> ops;
  // The oracle's operation for one row's concrete operand types.
  std::function<std::string(std::string const &op, TypeTag ta, TypeTag tb)> oracleOp;
  // The oracle's result floats for each block, in order.
  std::function<std::vector<std::vector<float>>(std::vector<OracleBlock> const &)> oracle;
  // Oracle operations that get finite operands away from zero, and are left out of the bit-for-bit run.
  std::vector<std::string> inexact;
};

// The concrete types of a row's first two operands: its instances, or its own types.
inline std::vector<std::array<TypeTag, 2>> instances(RowSpec const &s)
{
  if (!s.inst.empty()) return s.inst;
  return {{s.ta, s.tb}};
}
// The concrete operand types of each instance of a row, one to three each.
inline std::vector<std::vector<TypeTag>> operandLists(RowSpec const &s)
{
  std::vector<std::vector<TypeTag>> v;
  for (auto [ta, tb] : instances(s)) {
    std::vector<TypeTag> ops;
    for (TypeTag t : {ta, tb, s.tc})
      if (!t.isUndef()) ops.push_back(t);
    v.push_back(ops);
  }
  return v;
}
// The number of operands a row lists.
inline uint32_t operandCount(RowSpec const &s)
{
  return uint32_t(!s.ta.isUndef()) + uint32_t(!s.tb.isUndef()) + uint32_t(!s.tc.isUndef());
}

inline bool isComplex(TypeTag t)
{
  return t.isCF() || t.isCMat();
}
inline bool isNumeric(TypeTag t)
{
  return t.isF() || t.isCF() || t.isMat() || t.isCMat();
}
// Elements of a value: rows x cols for vectors and matrices, 1 for scalars.
inline uint32_t elemsOf(TypeTag t)
{
  return t.isSizedKind() ? t.nElem() : 1;
}
inline uint32_t floatCount(TypeTag t)
{
  return elemsOf(t) * (isComplex(t) ? 2 : 1);
}
// The oracle's type letters of a row: F or C per operand.
inline std::string oracleTypes(std::vector<TypeTag> const &ts)
{
  std::string s;
  for (TypeTag t : ts) s += isComplex(t) ? "C" : "F";
  return s;
}
inline std::string oracleTypes(TypeTag ta, TypeTag tb)
{
  return oracleTypes(tb.isUndef() ? std::vector<TypeTag>{ta} : std::vector<TypeTag>{ta, tb});
}
// "(vec3, F)": a row instance's operand types, for messages.
inline std::string typeList(std::vector<TypeTag> const &ts)
{
  std::string s = "(";
  for (size_t k = 0; k < ts.size(); k++) s += (k ? ", " : "") + typeName(ts[k]);
  return s + ")";
}
// The oracle's operation for a row instance (named by its first two operands).
inline std::string oracleOpOf(Family const &fam, std::string const &op, std::vector<TypeTag> const &ts)
{
  return fam.oracleOp(op, ts[0], ts.size() > 1 ? ts[1] : typeUndef);
}

// A value of the row's result type for the given operands.
inline TypeTag resultType(SigRow const &row, std::vector<ValSuite> const &args)
{
  return row.resultOf ? row.resultOf(std::span<ValSuite const>(args.data(), args.size())) : row.result;
}

// Pad layouts for the three widths.
struct Layout {
  std::array<uint32_t, 3> size{0, 0, 0};
  ValSuite add(TypeTag t)
  {
    ValSuite v;
    v.type = t;
    v.scope = ValScope::pad;
    auto o = allocPadIncr(size, t);
    for (int i = 0; i < 3; i++) v.ofs[i] = o[size_t(i)];
    return v;
  }
};

inline float *laneFloats(Pad *p, ValSuite const &v, int bi, int lane)
{
  return reinterpret_cast<float *>(p->data() + v.ofs[bi] + uint32_t(lane) * batchStride(v.type));
}

// Operand data: random values with signed zeros, infinities, NaN and subnormals, or finite values
// away from zero.
inline std::vector<float> operandData(size_t n, uint32_t seed, bool finite)
{
  if (!finite) return arithtest::mixedFloats(n, seed);
  std::mt19937 eng(seed);
  std::uniform_real_distribution<float> mant(0.5f, 2.0f);
  std::uniform_int_distribution<int> ex(-30, 30);
  std::vector<float> v(n);
  for (auto &x : v) x = std::ldexp(mant(eng), ex(eng)) * (eng() & 1 ? -1.0f : 1.0f);
  return v;
}

// One forward check waiting for the oracle: the operands sent and the floats the kernel wrote.
struct Pending {
  std::string what;
  std::string op;
  OracleBlock block;
  std::vector<float> got;
};

// Appends one lane's operands to an oracle block (a, b, c in turn); a scalar operand after a sized
// first one is repeated for every element.
inline void addOperands(OracleBlock &block, std::vector<TypeTag> const &ts, std::vector<float const *> const &ops)
{
  std::vector<float> *dst[] = {&block.a, &block.b, &block.c};
  for (size_t j = 0; j < ts.size(); j++) {
    uint32_t reps = j > 0 && ts[j].isF() && ts[0].isSizedKind() ? elemsOf(ts[0]) : 1;
    for (uint32_t k = 0; k < reps; k++) dst[j]->insert(dst[j]->end(), ops[j], ops[j] + floatCount(ts[j]));
  }
}

// Lanes a row's kernels compute at width N with `active` lanes: every lane for scalar rows of an
// operation that computes them all.
inline int computedLanes(OpSpec const *op, TypeTag rt, int N, int active)
{
  bool every = !rt.isSizedKind() && !(op && op->activeScalars);
  return every ? N : std::clamp(active, 0, N);
}

// An operation of the family by name, if listed.
inline OpSpec const *findOp(Family const &fam, std::string const &name)
{
  for (OpSpec const &op : fam.ops)
    if (name == op.name) return &op;
  return nullptr;
}

// Runs one pad row's forward kernel at width N with `active` lanes; checks lanes and untouched bytes
// here and queues the computed lanes for the oracle.
template <int N>
void runForward(Family const &fam, SigRow const &row, std::string const &opName, std::vector<TypeTag> const &ts,
                int active, uint32_t seed, std::vector<Pending> &pending)
{
  constexpr int bi = N == 1 ? 0 : N == 4 ? 1 : 2;
  CompiledSheet cs;
  CompileState emit(cs, false);
  Layout L;
  std::vector<ValSuite> args;
  for (TypeTag t : ts) args.push_back(L.add(t));
  ValSuite r = L.add(resultType(row, args));
  row.fwd(emit, r, args.data());
  Arena arena;
  CpuState st(&cs, &arena, N);
  st.nLanes = active;
  Pad *pad = Pad::mk(arena, L.size[bi]);
  memset(pad->data(), canary, pad->size);
  std::string op = oracleOpOf(fam, opName, ts);
  bool finite = std::find(fam.inexact.begin(), fam.inexact.end(), op) != fam.inexact.end();
  std::vector<std::vector<float>> data;
  for (size_t k = 0; k < args.size(); k++) {
    data.push_back(operandData(size_t(N) * floatCount(args[k].type), seed + 17 * uint32_t(k), finite));
    for (int i = 0; i < N; i++)
      memcpy(laneFloats(pad, args[k], bi, i), &data[k][size_t(i) * floatCount(args[k].type)], 4 * floatCount(args[k].type));
  }
  std::vector<uint8_t> before(pad->data(), pad->data() + pad->size);
  cs.lists.fwd<N>().run(st, *pad, BatchDef<N>{});

  int computed = computedLanes(findOp(fam, opName), r.type, N, active);
  std::ostringstream what;
  what << opName << typeList(ts) << " width " << N << " active " << active;
  // Bytes outside the result's elements are as they were; lanes not computed hold zeros.
  uint32_t rBytes = 4 * floatCount(r.type);
  for (uint32_t i = 0; i < pad->size; i++) {
    uint32_t rel = i - r.ofs[bi];
    bool inResult = i >= r.ofs[bi] && rel < uint32_t(N) * batchStride(r.type) && rel % batchStride(r.type) < rBytes;
    if (!inResult) {
      if (pad->data()[i] != before[i]) {
        ADD_FAILURE() << what.str() << ": byte " << i << " outside the result's elements was written";
        break;
      }
    }
    else if (int(rel / batchStride(r.type)) >= computed && pad->data()[i] != 0) {
      ADD_FAILURE() << what.str() << ": inactive lane " << rel / batchStride(r.type) << " not zeroed";
      break;
    }
  }
  Pending p{what.str(), op, {op, oracleTypes(ts), {}, {}, {}}, {}};
  for (int i = 0; i < computed; i++) {
    std::vector<float const *> lane;
    for (size_t k = 0; k < ts.size(); k++) lane.push_back(&data[k][size_t(i) * floatCount(ts[k])]);
    addOperands(p.block, ts, lane);
    float const *out = laneFloats(pad, r, bi, i);
    p.got.insert(p.got.end(), out, out + floatCount(r.type));
  }
  if (!p.got.empty()) pending.push_back(std::move(p));
}
template <int N>
void runForward(Family const &fam, SigRow const &row, std::string const &opName, TypeTag ta, TypeTag tb, int active,
                uint32_t seed, std::vector<Pending> &pending)
{
  runForward<N>(fam, row, opName, tb.isUndef() ? std::vector<TypeTag>{ta} : std::vector<TypeTag>{ta, tb}, active, seed,
                pending);
}

// Folds a constant row over the given operand types and queues the result for the oracle.
inline void runFold(Family const &fam, SigRow const &row, std::string const &opName, std::vector<TypeTag> const &ts,
                    uint32_t seed, std::vector<Pending> &pending)
{
  CompiledSheet cs;
  CompileState emit(cs, false);
  auto constVal = [&](TypeTag t) {
    ValSuite v;
    v.type = t;
    v.scope = ValScope::constant;
    v.ofs[0] = uint32_t(cs.constData.size());
    cs.constData.resize(cs.constData.size() + ((allocSize(t) + 15) & ~15u), canary);
    return v;
  };
  std::vector<ValSuite> args;
  for (TypeTag t : ts) args.push_back(constVal(t));
  ValSuite r = constVal(resultType(row, args));
  std::string op = oracleOpOf(fam, opName, ts);
  Pending p{opName + " fold " + typeList(ts), op, {op, oracleTypes(ts), {}, {}, {}}, {}};
  std::vector<std::vector<float>> d;
  std::vector<float const *> ops;
  for (size_t k = 0; k < args.size(); k++) {
    d.push_back(operandData(floatCount(args[k].type), seed + uint32_t(k), false));
    memcpy(emit.constPtr(args[k]), d[k].data(), 4 * d[k].size());
  }
  for (auto const &x : d) ops.push_back(x.data());
  addOperands(p.block, ts, ops);
  row.fold(emit, r, args.data());
  float const *out = reinterpret_cast<float const *>(cs.constPtr(r));
  p.got.assign(out, out + floatCount(r.type));
  pending.push_back(std::move(p));
}

// Each operation's table holds exactly the listed rows in order, with their scope and types; constant
// rows fold, pad rows have a forward kernel and, for numeric operands, a gradient kernel.
inline void checkRowLists(Family const &fam)
{
  for (OpSpec const &op : fam.ops) {
    auto rows = op.rows();
    ASSERT_EQ(rows.size(), op.spec.size()) << op.name;
    for (size_t i = 0; i < rows.size(); i++) {
      RowSpec const &s = op.spec[i];
      SCOPED_TRACE(std::string(op.name) + " row " + std::to_string(i + 1));
      EXPECT_EQ(rows[i].scope, s.scope);
      ASSERT_EQ(rows[i].nTypes, operandCount(s));
      TypeTag const want[] = {s.ta, s.tb, s.tc};
      for (uint32_t k = 0; k < rows[i].nTypes; k++) EXPECT_EQ(rows[i].types[k], want[k]) << "operand " << k;
      if (s.scope == P) {
        EXPECT_TRUE(rows[i].fwd);
        bool grad = s.grad == RowGrad::numeric ? isNumeric(s.ta) : s.grad == RowGrad::some;
        EXPECT_EQ(rows[i].grad != nullptr, grad) << "gradient kernel";
      }
      else {
        EXPECT_TRUE(rows[i].fold);
      }
    }
  }
}

// Every fold, and every forward kernel at widths 1 (1 and 0 lanes active), 4 (4, 3) and 8 (8, 5, 1),
// against the oracle bit for bit; rows over strings are skipped, inexact operations only have their
// lanes and bytes checked here.
inline void checkKernelsAgainstOracle(Family const &fam, uint32_t seed)
{
  std::vector<Pending> pending;
  for (OpSpec const &op : fam.ops) {
    auto rows = op.rows();
    for (size_t i = 0; i < rows.size(); i++) {
      if (op.spec[i].ta.isString() || op.spec[i].ta.isUndef()) continue;
      for (auto const &ts : operandLists(op.spec[i])) {
        if (rows[i].scope == C) {
          runFold(fam, rows[i], op.name, ts, seed++, pending);
          continue;
        }
        for (int active : {1, 0}) runForward<1>(fam, rows[i], op.name, ts, active, seed++, pending);
        for (int active : {4, 3}) runForward<4>(fam, rows[i], op.name, ts, active, seed++, pending);
        for (int active : {8, 5, 1}) runForward<8>(fam, rows[i], op.name, ts, active, seed++, pending);
      }
    }
  }
  std::erase_if(pending, [&](Pending const &p) {
    return std::find(fam.inexact.begin(), fam.inexact.end(), p.op) != fam.inexact.end();
  });
  std::vector<OracleBlock> blocks;
  for (auto const &p : pending) blocks.push_back(p.block);
  auto want = fam.oracle(blocks);
  for (size_t i = 0; i < pending.size(); i++) arithtest::firstMismatch(pending[i].got, want[i], pending[i].what);
}

// L = sum over computed lanes and elements of Re(g r) (no conjugate), from one forward run.
template <int N>
double lossOf(CompiledSheet &cs, CpuState &st, Pad *pad, ValSuite const &r, std::vector<float> const &g, int lanes)
{
  constexpr int bi = N == 1 ? 0 : N == 4 ? 1 : 2;
  cs.lists.fwd<N>().run(st, *pad, BatchDef<N>{});
  double L = 0;
  uint32_t nf = floatCount(r.type);
  for (int i = 0; i < lanes; i++) {
    float const *out = laneFloats(pad, r, bi, i);
    for (uint32_t k = 0; k < nf; k++) L += (k % 2 && isComplex(r.type) ? -1.0 : 1.0) * double(g[i * nf + k]) * out[k];
  }
  return L;
}

// How far an analytic gradient may lie from its central difference: 1% of it, and an absolute floor
// for the rounding of the float results in the difference. The floor is far below the derivatives the
// rows take at their operands, so that a wrong small derivative (0.02 for 0.01) fails.
inline double gradientTolerance(double numeric)
{
  return 1e-2 * std::fabs(numeric) + 1e-3;
}

// Runs a pad row's gradient kernel and compares each operand float's gradient with central
// differences of the forward kernel. With alias, the first two operands are the same value (x op x);
// operands in noGrad must keep their gradient.
template <int N>
void checkRowGradient(OpSpec const *op, SigRow const &row, std::string const &what, std::vector<TypeTag> const &ts,
                      int active, bool alias, uint32_t noGrad, uint32_t seed)
{
  constexpr int bi = N == 1 ? 0 : N == 4 ? 1 : 2;
  CompiledSheet cs;
  CompileState emit(cs, false);
  Layout L;
  std::vector<ValSuite> args;
  for (size_t k = 0; k < ts.size(); k++) args.push_back(alias && k == 1 ? args[0] : L.add(ts[k]));
  ValSuite r = L.add(resultType(row, args));
  row.fwd(emit, r, args.data());
  row.grad(emit, r, args.data());
  Arena arena;
  CpuState st(&cs, &arena, N);
  st.nLanes = active;
  int lanes = computedLanes(op, r.type, N, active);
  Pad *vpad = Pad::mk(arena, L.size[bi]);
  Pad *gpad = Pad::mk(arena, L.size[bi]);
  memset(vpad->data(), canary, vpad->size);
  memset(gpad->data(), canary, gpad->size);
  std::mt19937 eng(seed);
  std::uniform_real_distribution<float> mag(0.5f, 2.0f), unit(-1.0f, 1.0f);
  for (size_t k = 0; k < args.size(); k++)
    for (int i = 0; i < N; i++)
      for (uint32_t j = 0; j < floatCount(args[k].type); j++) {
        laneFloats(vpad, args[k], bi, i)[j] =
          mag(eng) * ((eng() & 1) && !(op && op->positive) ? -1.0f : 1.0f) * (op && op->small ? 0.5f : 1.0f);
        // Gradients start at 0.25 where the kernel may add; elsewhere they stay canary.
        if (i < lanes) laneFloats(gpad, args[k], bi, i)[j] = 0.25f;
      }
  std::vector<float> g(static_cast<size_t>(N) * floatCount(r.type));
  for (int i = 0; i < N; i++)
    for (uint32_t j = 0; j < floatCount(r.type); j++) g[i * floatCount(r.type) + j] = laneFloats(gpad, r, bi, i)[j] = unit(eng);
  std::vector<uint8_t> gBefore(gpad->data(), gpad->data() + gpad->size);
  // The forward pass first, as in a run: some gradients read the result's value.
  cs.lists.fwd<N>().run(st, *vpad, BatchDef<N>{});
  cs.lists.grad<N>().run(st, *vpad, *gpad, BatchDef<N>{});

  // Nothing outside the operands' updated elements changes in the gradient pad.
  std::vector<bool> mayChange(gpad->size, false);
  for (auto const &a : args)
    for (int i = 0; i < lanes; i++)
      for (uint32_t j = 0; j < 4 * floatCount(a.type); j++)
        mayChange[a.ofs[bi] + uint32_t(i) * batchStride(a.type) + j] = true;
  for (uint32_t i = 0; i < gpad->size; i++)
    if (!mayChange[i] && gpad->data()[i] != gBefore[i]) {
      ADD_FAILURE() << what << ": gradient byte " << i << " outside the updated operand elements was written";
      break;
    }

  for (size_t k = 0; k < args.size(); k++) {
    if (alias && k == 1) continue;
    ValSuite const &a = args[k];
    for (int i = 0; i < lanes; i++)
      for (uint32_t j = 0; j < floatCount(a.type); j++) {
        double analytic = double(laneFloats(gpad, a, bi, i)[j]) - 0.25;
        if ((noGrad >> k) & 1u) {
          EXPECT_EQ(analytic, 0.0) << what << " operand " << k << " lane " << i << " float " << j << " takes no gradient";
          continue;
        }
        float *x = &laneFloats(vpad, a, bi, i)[j];
        float x0 = *x, h = 1e-3f * std::max(1.0f, std::fabs(x0));
        *x = x0 + h;
        double hi = lossOf<N>(cs, st, vpad, r, g, lanes);
        *x = x0 - h;
        double lo = lossOf<N>(cs, st, vpad, r, g, lanes);
        *x = x0;
        double numeric = (hi - lo) / (double(x0 + h) - double(x0 - h));
        // A complex operand's gradient is d L / d re minus i d L / d im.
        if (isComplex(a.type) && j % 2) analytic = -analytic;
        EXPECT_NEAR(analytic, numeric, gradientTolerance(numeric))
          << what << " operand " << k << " lane " << i << " float " << j;
      }
  }
}
template <int N>
void checkRowGradient(SigRow const &row, std::string const &what, TypeTag ta, TypeTag tb, int active, bool alias,
                      uint32_t seed)
{
  checkRowGradient<N>(nullptr, row, what, tb.isUndef() ? std::vector<TypeTag>{ta} : std::vector<TypeTag>{ta, tb},
                      active, alias, 0, seed);
}

// Every gradient kernel of the family at widths 1 (1 and no lanes), 4 (3 lanes) and 8 (5 lanes), and
// x op x where the first two operand types agree and the second takes a gradient; returns the number of
// row instances checked.
inline int checkGradients(Family const &fam, uint32_t seed)
{
  int checked = 0;
  for (OpSpec const &op : fam.ops) {
    auto rows = op.rows();
    for (size_t i = 0; i < rows.size(); i++) {
      if (rows[i].scope != P || !rows[i].grad) continue;
      uint32_t noGrad = op.spec[i].noGrad;
      for (auto const &ts : operandLists(op.spec[i])) {
        std::string what = std::string(op.name) + " row " + std::to_string(i + 1) + " " + typeList(ts);
        checkRowGradient<1>(&op, rows[i], what + " width 1", ts, 1, false, noGrad, seed++);
        // No lane in use: scalar kernels that compute every lane still update lane 0, others leave it.
        checkRowGradient<1>(&op, rows[i], what + " width 1, no lanes", ts, 0, false, noGrad, seed++);
        checkRowGradient<4>(&op, rows[i], what + " width 4", ts, 3, false, noGrad, seed++);
        checkRowGradient<8>(&op, rows[i], what + " width 8", ts, 5, false, noGrad, seed++);
        if (op.aliasGrad && !(noGrad & 0b10u) && ts.size() > 1 && ts[0] == ts[1])
          checkRowGradient<8>(&op, rows[i], what + " x op x", ts, 5, true, noGrad, seed++);
        checked++;
      }
    }
  }
  return checked;
}

} // namespace rowcheck
