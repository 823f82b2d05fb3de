// Every signature row of the element-wise operators, run on hand-made pads: the ordered row lists,
// folds and forward kernels at widths 1, 4 and 8 with partial lanes against numpy float32 bit for bit
// (complex quotients against exact rationals), the lanes and padding bytes they write, and every
// gradient kernel against finite differences.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ops/arith_add.h"
#include "ops/arith_div.h"
#include "ops/arith_kernels.h"
#include "ops/arith_mul.h"
#include "ops/arith_neg.h"
#include "ops/arith_sub.h"
#include "ops/arith_values.h"
#include "runtime/arena.h"
#include "compiler/compiled_sheet.h"
#include "runtime/cpu_state.h"
#include "values/type_layout.h"

namespace {

using namespace arithtest;

constexpr uint8_t canary = 0xA5;

TypeTag const vec1 = typeVec(1), vec5 = typeVec(5), mat2x3 = typeMat(2, 3), cvec1 = typeCVec(1),
              cvec3 = typeCVec(3), cmat2 = typeCMat(2, 2), cmat2x3 = typeCMat(2, 3);

// One row as an operator's table must list it, with the concrete operand types to run it with.
struct RowSpec {
  ValScope scope;
  TypeTag ta, tb; // tb undef for unary rows
  std::vector<std::array<TypeTag, 2>> inst;
};

struct OpSpec {
  char const *name;
  std::span<SigRow const> (*rows)();
  std::vector<RowSpec> spec;
};

constexpr ValScope C = ValScope::constant, P = ValScope::pad;
TypeTag const fixedShapes[] = {typeVec2, typeVec3, typeVec4, typeMat2, typeMat3, typeMat4};

void scalarPairs(std::vector<RowSpec> &v, ValScope s)
{
  for (auto [a, b] : {std::pair{typeF, typeF}, {typeF, typeCF}, {typeCF, typeF}, {typeCF, typeCF}}) v.push_back({s, a, b, {}});
}
void fixedPairs(std::vector<RowSpec> &v, bool withConst, bool overF)
{
  for (TypeTag t : fixedShapes) {
    if (withConst) v.push_back({C, t, overF ? typeF : t, {}});
    v.push_back({P, t, overF ? typeF : t, {}});
  }
}
RowSpec realGeneral()
{
  return {P, typeAnyMat, typeAnyMat, {{vec5, vec5}, {mat2x3, mat2x3}, {vec1, vec1}}};
}
RowSpec complexGeneral()
{
  return {P, typeAnyCMat, typeAnyCMat, {{cvec3, cvec3}, {cmat2, cmat2}, {cvec1, cvec1}}};
}
RowSpec realComplex()
{
  return {P, typeAnyMat, typeAnyCMat, {{typeVec3, cvec3}, {mat2x3, cmat2x3}}};
}
RowSpec complexReal()
{
  return {P, typeAnyCMat, typeAnyMat, {{cvec3, typeVec3}, {cmat2, typeMat2}}};
}

std::vector<OpSpec> const &opSpecs()
{
  static std::vector<OpSpec> const specs = [] {
    std::vector<OpSpec> v;
    {
      std::vector<RowSpec> s;
      scalarPairs(s, C);
      scalarPairs(s, P);
      fixedPairs(s, true, false);
      s.push_back(realGeneral());
      s.push_back(complexGeneral());
      s.push_back(realComplex());
      s.push_back(complexReal());
      s.push_back({C, typeString, typeString, {}});
      s.push_back({P, typeString, typeString, {}});
      v.push_back({"add", addSigRows, s});
    }
    {
      std::vector<RowSpec> s;
      scalarPairs(s, C);
      scalarPairs(s, P);
      fixedPairs(s, true, false);
      s.push_back(realGeneral());
      s.push_back(complexGeneral());
      v.push_back({"compadd", compaddSigRows, s});
    }
    {
      std::vector<RowSpec> s;
      scalarPairs(s, P);
      fixedPairs(s, true, false);
      s.push_back(realGeneral());
      s.push_back(complexGeneral());
      s.push_back(realComplex());
      s.push_back(complexReal());
      v.push_back({"sub", subSigRows, s});
    }
    {
      std::vector<RowSpec> s = {{C, typeF, typeUndef, {}}, {C, typeCF, typeUndef, {}}, {P, typeF, typeUndef, {}},
                                {P, typeCF, typeUndef, {}}};
      for (TypeTag t : fixedShapes) s.push_back({P, t, typeUndef, {}});
      s.push_back({P, typeAnyMat, typeUndef, {{vec5, {}}, {mat2x3, {}}, {vec1, {}}}});
      s.push_back({P, typeAnyCMat, typeUndef, {{cvec3, {}}, {cmat2, {}}}});
      v.push_back({"neg", negSigRows, s});
    }
    {
      std::vector<RowSpec> s = {{C, typeF, typeF, {}}};
      scalarPairs(s, P);
      fixedPairs(s, true, true);
      s.push_back({P, typeAnyMat, typeF, {{vec5, typeF}, {mat2x3, typeF}, {vec1, typeF}}});
      v.push_back({"div", divSigRows, s});
    }
    {
      std::vector<RowSpec> s = {{C, typeF, typeF, {}}, {C, typeAnyMat, typeAnyMat, {{typeVec3, typeVec3}, {vec5, vec5}}}};
      scalarPairs(s, P);
      fixedPairs(s, false, false);
      s.push_back(realGeneral());
      s.push_back(complexGeneral());
      s.push_back(realComplex());
      s.push_back(complexReal());
      v.push_back({"compdiv", compdivSigRows, s});
    }
    {
      std::vector<RowSpec> s;
      scalarPairs(s, C);
      scalarPairs(s, P);
      fixedPairs(s, true, false);
      s.push_back(realGeneral());
      s.push_back(complexGeneral());
      s.push_back(realComplex());
      s.push_back(complexReal());
      v.push_back({"compmul", compmulSigRows, s});
    }
    return v;
  }();
  return specs;
}

// The concrete operand types of a row: its instances, or its own types.
std::vector<std::array<TypeTag, 2>> instances(RowSpec const &s)
{
  if (!s.inst.empty()) return s.inst;
  return {{s.ta, s.tb}};
}

bool isComplex(TypeTag t)
{
  return t.isCF() || t.isCMat();
}
bool isNumeric(TypeTag t)
{
  return t.isF() || t.isCF() || t.isMat() || t.isCMat();
}
uint32_t floatsPerElem(TypeTag t)
{
  return isComplex(t) ? 2 : 1;
}
uint32_t floatCount(TypeTag t)
{
  return arith::elemCount(t) * floatsPerElem(t);
}

// The oracle operation of an operator's row; "cdiv" for the complex quotients.
std::string oracleOp(std::string const &op, TypeTag ta, TypeTag tb)
{
  if (op == "add" || op == "compadd") return "add";
  if (op == "sub") return "sub";
  if (op == "neg") return "neg";
  if (op == "compmul") return "mul";
  if (isComplex(tb)) return "cdiv";
  if (op == "div" && ta.isMat() && ta != typeVec2 && ta != typeVec3 && ta != typeVec4 && ta != typeMat2 &&
      ta != typeMat3 && ta != typeMat4)
    return "recip";
  return "div";
}

// A value of the row's result type for the given operands.
TypeTag resultType(SigRow const &row, std::vector<ValSuite> const &args)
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

float *laneFloats(Pad *p, ValSuite const &v, int bi, int lane)
{
  return reinterpret_cast<float *>(p->data() + v.ofs[bi] + uint32_t(lane) * batchStride(v.type));
}

// Operand data: random values with signed zeros, infinities, NaN and subnormals, or finite values
// with a divisor away from zero for the complex quotients.
std::vector<float> operandData(size_t n, uint32_t seed, bool finite)
{
  if (!finite) return mixedFloats(n, seed);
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

// Runs one pad row's forward kernel at width N with `active` lanes; checks lanes and untouched bytes
// here and queues the computed lanes for the oracle.
template <int N>
void runForward(SigRow const &row, std::string const &opName, TypeTag ta, TypeTag tb, int active, uint32_t seed,
                std::vector<Pending> &pending)
{
  constexpr int bi = N == 1 ? 0 : N == 4 ? 1 : 2;
  bool unary = tb.isUndef();
  CompiledSheet cs;
  Layout L;
  std::vector<ValSuite> args = {L.add(ta)};
  if (!unary) args.push_back(L.add(tb));
  ValSuite r = L.add(resultType(row, args));
  row.fwd(cs, r, args.data());
  Arena arena;
  CpuState st(&cs, &arena, N);
  st.nLanes = active;
  Pad *pad = Pad::mk(arena, L.size[bi]);
  memset(pad->data(), canary, pad->size);
  std::string op = oracleOp(opName, ta, tb);
  bool finite = op == "cdiv";
  std::vector<std::vector<float>> data;
  for (size_t k = 0; k < args.size(); k++) {
    data.push_back(operandData(size_t(N) * floatCount(args[k].type), seed + 17 * uint32_t(k), finite));
    for (int i = 0; i < N; i++)
      memcpy(laneFloats(pad, args[k], bi, i), &data[k][size_t(i) * floatCount(args[k].type)], 4 * floatCount(args[k].type));
  }
  std::vector<uint8_t> before(pad->data(), pad->data() + pad->size);
  cs.lists.fwd<N>().run(st, *pad, BatchDef<N>{});

  bool scalar = !r.type.isSizedKind();
  int computed = scalar ? N : std::clamp(active, 0, N);
  std::ostringstream what;
  what << opName << "(" << typeName(ta) << (unary ? "" : ", " + typeName(tb)) << ") width " << N << " active " << active;
  // Bytes outside the result's elements are as they were; inactive vector lanes hold zeros.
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
  Pending p{what.str(), op, {op, std::string(isComplex(ta) ? "C" : "F") + (unary ? "" : isComplex(tb) ? "C" : "F"), {}, {}}, {}};
  for (int i = 0; i < computed; i++) {
    float const *a = &data[0][size_t(i) * floatCount(ta)];
    p.block.a.insert(p.block.a.end(), a, a + floatCount(ta));
    if (!unary) {
      // A scalar divisor is repeated for every element of the dividend.
      uint32_t reps = tb.isF() && ta.isSizedKind() ? arith::elemCount(ta) : 1;
      float const *b = &data[1][size_t(i) * floatCount(tb)];
      for (uint32_t k = 0; k < reps; k++) p.block.b.insert(p.block.b.end(), b, b + floatCount(tb));
    }
    float const *out = laneFloats(pad, r, bi, i);
    p.got.insert(p.got.end(), out, out + floatCount(r.type));
  }
  if (!p.got.empty()) pending.push_back(std::move(p));
}

// Folds a constant row over the given operand types and queues the result for the oracle.
void runFold(SigRow const &row, std::string const &opName, TypeTag ta, TypeTag tb, uint32_t seed,
             std::vector<Pending> &pending)
{
  bool unary = tb.isUndef();
  CompiledSheet cs;
  auto constVal = [&](TypeTag t) {
    ValSuite v;
    v.type = t;
    v.scope = ValScope::constant;
    v.ofs[0] = uint32_t(cs.constData.size());
    cs.constData.resize(cs.constData.size() + ((allocSize(t) + 15) & ~15u), canary);
    return v;
  };
  std::vector<ValSuite> args = {constVal(ta)};
  if (!unary) args.push_back(constVal(tb));
  ValSuite r = constVal(resultType(row, args));
  std::string op = oracleOp(opName, ta, tb);
  Pending p{opName + " fold (" + typeName(ta) + (unary ? "" : ", " + typeName(tb)) + ")", op,
            {op, std::string(isComplex(ta) ? "C" : "F") + (unary ? "" : isComplex(tb) ? "C" : "F"), {}, {}}, {}};
  for (size_t k = 0; k < args.size(); k++) {
    auto d = operandData(floatCount(args[k].type), seed + uint32_t(k), false);
    memcpy(cs.constPtr(args[k]), d.data(), 4 * d.size());
    if (k == 0) p.block.a = d;
    else {
      uint32_t reps = tb.isF() && ta.isSizedKind() ? arith::elemCount(ta) : 1;
      for (uint32_t j = 0; j < reps; j++) p.block.b.insert(p.block.b.end(), d.begin(), d.end());
    }
  }
  row.fold(cs, r, args.data());
  float const *out = reinterpret_cast<float const *>(cs.constPtr(r));
  p.got.assign(out, out + floatCount(r.type));
  pending.push_back(std::move(p));
}

TEST(ArithRows, EachOperatorListsItsSignaturesInOrder)
{
  for (OpSpec const &op : opSpecs()) {
    auto rows = op.rows();
    ASSERT_EQ(rows.size(), op.spec.size()) << op.name;
    for (size_t i = 0; i < rows.size(); i++) {
      RowSpec const &s = op.spec[i];
      SCOPED_TRACE(std::string(op.name) + " row " + std::to_string(i + 1));
      EXPECT_EQ(rows[i].scope, s.scope);
      ASSERT_EQ(rows[i].nTypes, s.tb.isUndef() ? 1u : 2u);
      EXPECT_EQ(rows[i].types[0], s.ta);
      if (!s.tb.isUndef()) {
        EXPECT_EQ(rows[i].types[1], s.tb);
      }
      // General shapes demand equal sizes; every numeric kernel row has a gradient kernel.
      bool general = (s.ta.isMat() || s.ta.isCMat()) && !s.ta.rows() && !s.tb.isF() && !s.tb.isUndef();
      EXPECT_EQ(rows[i].sizeOk != nullptr, general);
      // The result: a scalar divisor leaves the dividend's type; otherwise complex when either operand
      // is, with the operands' rows and columns.
      for (auto [ta, tb] : instances(s)) {
        std::vector<ValSuite> args(tb.isUndef() ? 1 : 2);
        args[0].type = ta;
        if (!tb.isUndef()) args[1].type = tb;
        bool cplx = isComplex(ta) || isComplex(tb);
        TypeTag want = ta;
        if (ta.isString() || tb.isUndef() || (tb.isF() && ta.isSizedKind())) want = ta;
        else if (!ta.isSizedKind()) want = cplx ? typeCF : typeF;
        else want = TypeTag(cplx ? TK_cmat : TK_mat, ta.rows(), ta.cols());
        EXPECT_EQ(resultType(rows[i], args), want) << typeName(ta) << ", " << typeName(tb);
      }
      if (s.scope == P) {
        EXPECT_TRUE(rows[i].fwd);
        EXPECT_EQ(rows[i].grad != nullptr, isNumeric(s.ta)) << "gradient kernel";
      }
      else {
        EXPECT_TRUE(rows[i].fold);
      }
    }
  }
}

TEST(ArithRows, KernelsAndFoldsMatchNumpyAtEveryWidth)
{
  std::vector<Pending> pending;
  uint32_t seed = 100;
  for (OpSpec const &op : opSpecs()) {
    auto rows = op.rows();
    for (size_t i = 0; i < rows.size(); i++) {
      if (op.spec[i].ta.isString()) continue;
      for (auto [ta, tb] : instances(op.spec[i])) {
        if (rows[i].scope == C) {
          runFold(rows[i], op.name, ta, tb, seed++, pending);
          continue;
        }
        for (int active : {1, 0}) runForward<1>(rows[i], op.name, ta, tb, active, seed++, pending);
        for (int active : {4, 3}) runForward<4>(rows[i], op.name, ta, tb, active, seed++, pending);
        for (int active : {8, 5, 1}) runForward<8>(rows[i], op.name, ta, tb, active, seed++, pending);
      }
    }
  }
  // The complex quotients are checked against exact rationals below; here only their lanes.
  std::erase_if(pending, [](Pending const &p) { return p.op == "cdiv"; });
  std::vector<OracleBlock> blocks;
  for (auto const &p : pending) blocks.push_back(p.block);
  auto want = runArithOracle(blocks);
  for (size_t i = 0; i < pending.size(); i++) firstMismatch(pending[i].got, want[i], pending[i].what);
}

TEST(ArithRows, ComplexQuotientKernelsAgreeWithExactRationals)
{
  std::vector<Pending> pending;
  uint32_t seed = 900;
  for (OpSpec const &op : opSpecs()) {
    auto rows = op.rows();
    for (size_t i = 0; i < rows.size(); i++)
      for (auto [ta, tb] : instances(op.spec[i]))
        if (rows[i].scope == P && oracleOp(op.name, ta, tb) == "cdiv") runForward<8>(rows[i], op.name, ta, tb, 8, seed++, pending);
  }
  ASSERT_GE(pending.size(), 5u);
  std::string in;
  for (auto const &p : pending) in += "cdiv " + p.block.types + "\n" + hexLine(p.block.a) + "\n" + hexLine(p.block.b) + "\n";
  std::istringstream out(runPythonScript(std::string(PK_SOURCE_DIR) + "/tests/ops/arith_oracle.py", "", in));
  for (auto const &p : pending) {
    std::string line;
    ASSERT_TRUE(std::getline(out, line)) << p.what;
    std::istringstream nums(line);
    for (size_t k = 0; k < p.got.size() / 2; k++) {
      double re = 0, im = 0;
      ASSERT_TRUE(nums >> re >> im) << p.what;
      double unit = ulpAt(std::max(std::fabs(re), std::fabs(im)));
      double err = std::max(std::fabs(p.got[2 * k] - re), std::fabs(p.got[2 * k + 1] - im)) / unit;
      EXPECT_LE(err, 8.0) << p.what << " element " << k << ": got (" << p.got[2 * k] << ", " << p.got[2 * k + 1]
                          << ") exact (" << re << ", " << im << ")";
    }
  }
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

// Runs a pad row's gradient kernel and compares each operand float's gradient with central
// differences of the forward kernel. With alias, both operands are the same value (x op x).
template <int N>
void checkRowGradient(SigRow const &row, std::string const &what, TypeTag ta, TypeTag tb, int active, bool alias,
                      uint32_t seed)
{
  constexpr int bi = N == 1 ? 0 : N == 4 ? 1 : 2;
  bool unary = tb.isUndef();
  CompiledSheet cs;
  Layout L;
  std::vector<ValSuite> args = {L.add(ta)};
  if (!unary) args.push_back(alias ? args[0] : L.add(tb));
  ValSuite r = L.add(resultType(row, args));
  row.fwd(cs, r, args.data());
  row.grad(cs, r, args.data());
  Arena arena;
  CpuState st(&cs, &arena, N);
  st.nLanes = active;
  bool scalar = !r.type.isSizedKind();
  int lanes = scalar ? N : std::clamp(active, 0, N);
  Pad *vpad = Pad::mk(arena, L.size[bi]);
  Pad *gpad = Pad::mk(arena, L.size[bi]);
  memset(vpad->data(), canary, vpad->size);
  memset(gpad->data(), canary, gpad->size);
  std::mt19937 eng(seed);
  std::uniform_real_distribution<float> mag(0.5f, 2.0f), unit(-1.0f, 1.0f);
  for (size_t k = 0; k < args.size(); k++)
    for (int i = 0; i < N; i++)
      for (uint32_t j = 0; j < floatCount(args[k].type); j++) {
        laneFloats(vpad, args[k], bi, i)[j] = mag(eng) * (eng() & 1 ? -1.0f : 1.0f);
        // Gradients start at 0.25 where the kernel may add; elsewhere they stay canary.
        if (i < lanes) laneFloats(gpad, args[k], bi, i)[j] = 0.25f;
      }
  std::vector<float> g(static_cast<size_t>(N) * floatCount(r.type));
  for (int i = 0; i < N; i++)
    for (uint32_t j = 0; j < floatCount(r.type); j++) g[i * floatCount(r.type) + j] = laneFloats(gpad, r, bi, i)[j] = unit(eng);
  std::vector<uint8_t> gBefore(gpad->data(), gpad->data() + gpad->size);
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

  size_t distinct = alias ? 1 : args.size();
  for (size_t k = 0; k < distinct; k++) {
    ValSuite const &a = args[k];
    for (int i = 0; i < lanes; i++)
      for (uint32_t j = 0; j < floatCount(a.type); j++) {
        float *x = &laneFloats(vpad, a, bi, i)[j];
        float x0 = *x, h = 1e-3f * std::max(1.0f, std::fabs(x0));
        *x = x0 + h;
        double hi = lossOf<N>(cs, st, vpad, r, g, lanes);
        *x = x0 - h;
        double lo = lossOf<N>(cs, st, vpad, r, g, lanes);
        *x = x0;
        double numeric = (hi - lo) / (double(x0 + h) - double(x0 - h));
        // A complex operand's gradient is d L / d re minus i d L / d im.
        double analytic = double(laneFloats(gpad, a, bi, i)[j]) - 0.25;
        if (isComplex(a.type) && j % 2) analytic = -analytic;
        EXPECT_NEAR(analytic, numeric, 1e-2 * std::max(1.0, std::fabs(numeric)))
          << what << " operand " << k << " lane " << i << " float " << j;
      }
  }
}

TEST(ArithRows, EveryGradientKernelMatchesFiniteDifferences)
{
  uint32_t seed = 5000;
  int checked = 0;
  for (OpSpec const &op : opSpecs()) {
    auto rows = op.rows();
    for (size_t i = 0; i < rows.size(); i++) {
      if (rows[i].scope != P || !rows[i].grad) continue;
      for (auto [ta, tb] : instances(op.spec[i])) {
        std::string what = std::string(op.name) + " row " + std::to_string(i + 1) + " (" + typeName(ta) +
                           (tb.isUndef() ? "" : ", " + typeName(tb)) + ")";
        checkRowGradient<1>(rows[i], what + " width 1", ta, tb, 1, false, seed++);
        // No lane in use: scalar kernels still update lane 0, vector kernels leave it alone.
        checkRowGradient<1>(rows[i], what + " width 1, no lanes", ta, tb, 0, false, seed++);
        checkRowGradient<4>(rows[i], what + " width 4", ta, tb, 3, false, seed++);
        checkRowGradient<8>(rows[i], what + " width 8", ta, tb, 5, false, seed++);
        if (ta == tb) checkRowGradient<8>(rows[i], what + " x op x", ta, tb, 5, true, seed++);
        checked++;
      }
    }
  }
  EXPECT_GT(checked, 80);
}

} // namespace
