// Norms, normalisation and distances of real vectors and matrices.
#include <cmath>
#include <vector>

#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/matrix_kernels.h"

namespace {

using namespace matops;

// Chooses at compile time what ReduceElem makes of the sum of squares.
enum class Red { norm, normsq, meannormsq };

// Element count: N fixed, or rows x cols of the type when N is 0.
template <int N>
inline uint32_t count(TypeTag t)
{
  // A fixed N gives the loops a constant bound and ignores the type, so a row must pair it with a
  // type of exactly N elements. N = 0 reads the count at run time.
  if constexpr (N > 0) return uint32_t(N);
  else return t.nElem();
}

// Adds in storage order in single precision. Squares can overflow: an element of 1e20 already
// makes the sum infinite.
template <int N>
inline float sumSquares(float const *a, uint32_t n)
{
  float s = 0.0f;
  for (uint32_t k = 0; k < n; k++) s += a[k] * a[k];
  return s;
}

// The mean of s over n elements, as the fixed sizes write it.
template <int N>
inline float meanOf(float s, uint32_t n)
{
  // Halves and quarters are exact factors, while 1/3 has no exact float, so size 3 divides. The
  // argument n matters only for other sizes.
  if constexpr (N == 2) return s * 0.5f;
  else if constexpr (N == 3) return s / 3.0f;
  else if constexpr (N == 4) return s * 0.25f;
  else return s / float(n);
}

template <Red K, int N>
struct ReduceElem {
  void fwd(LaneRefs const &L) const
  {
    uint32_t n = count<N>(L.at[0]);
    float s = sumSquares<N>(L.f(0), n);
    // For (3, 4) the sum is 25, so norm gives 5, normsq 25 and meannormsq 12.5.
    float r = K == Red::norm ? std::sqrt(s) : K == Red::normsq ? s : meanOf<N>(s, n);
    st(L.r, r);
  }
  // Adds to the argument's gradient instead of overwriting it, so contributions from other uses
  // survive. The norm case reads the forward result from G.r, which must be computed by then.
  void grad(GradRefs const &G) const
  {
    uint32_t n = count<N>(G.at[0]);
    float g = ld(G.gr);
    float const *a = G.f(0);
    float *ga = G.gaf(0);
    if constexpr (K == Red::norm) {
      float d = ld(G.r);
      // The derivative is a / norm. The lower bound avoids dividing by zero, so a zero vector gets
      // a zero gradient; norms under 0.001 get a reduced one. For (3, 4) with g = 1 the additions
      // are 0.6 and 0.8.
      if (d < 0.001f) d = 0.001f;
      float c = g / d;
      for (uint32_t k = 0; k < n; k++) ga[k] += a[k] * c;
    }
    else if constexpr (K == Red::normsq) {
      for (uint32_t k = 0; k < n; k++) ga[k] += a[k] * (2.0f * g);
    }
    else {
      // The same derivative as normsq, scaled by the mean: (3, 4) with g = 1 adds 3 and 4.
      for (uint32_t k = 0; k < n; k++) ga[k] += meanOf<N>(a[k] * (2.0f * g), n);
    }
  }
};

template <int N>
struct NormalizeElem {
  void fwd(LaneRefs const &L) const
  {
    uint32_t n = count<N>(L.at[0]);
    float const *a = L.f(0);
    float *r = L.rf();
    float s = sumSquares<N>(a, n);
    // False for a zero vector, for squares that all underflow to zero and for a NaN sum. The input
    // is then copied unchanged, so no division by zero happens; (3, 4) takes the other branch and
    // gives (0.6, 0.8).
    if (s > 0.0f) {
      float d = std::sqrt(s);
      for (uint32_t k = 0; k < n; k++) r[k] = a[k] / d;
    }
    else {
      memmove(r, a, n * 4);
    }
  }
};

template <int N>
struct DistanceElem {
  void fwd(LaneRefs const &L) const
  {
    // One count drives the loop over both arguments, so the rows must only admit pairs with equal
    // element counts.
    uint32_t n = count<N>(L.at[1]);
    float const *a = L.f(0), *b = L.f(1);
    float s = 0.0f;
    for (uint32_t k = 0; k < n; k++) {
      float d = a[k] - b[k];
      s += d * d;
    }
    st(L.r, std::sqrt(s));
  }
  void grad(GradRefs const &G) const
  {
    // Bounded below like the norm gradient, which matters when a and b coincide. With a - b = (3,
    // 4) and g = 1, c is 0.2, so a receives (0.6, 0.8) and b the negated values.
    float c = ld(G.gr) / std::fmax(ld(G.r), 0.001f);
    float const *a = G.f(0), *b = G.f(1);
    uint32_t na = count<N>(G.at[0]), nb = count<N>(G.at[1]);
    float *ga = G.gaf(0);
    for (uint32_t k = 0; k < na; k++) ga[k] += c * (a[k] - b[k]);
    float *gb = G.gaf(1);
    for (uint32_t k = 0; k < nb; k++) gb[k] += c * (b[k] - a[k]);
  }
};

// All reductions share these rows: fixed sizes first, then a general one that counts at run time.
// They are pad rows with a gradient; there is no constant row.
template <Red K>
std::vector<SigRow> mkReduceRows()
{
  std::vector<SigRow> rows;
  addPadRow<ReduceElem<K, 2>, 1, true>(rows, {typeVec2}, typeF);
  addPadRow<ReduceElem<K, 3>, 1, true>(rows, {typeVec3}, typeF);
  addPadRow<ReduceElem<K, 4>, 1, true>(rows, {typeVec4}, typeF);
  addPadRow<ReduceElem<K, 0>, 1, true>(rows, {typeAnyMat}, typeF);
  return rows;
}

// The result takes its type from the actual argument through firstType, which the typeAnyMat row
// needs because its size is not fixed. Grad is false, as NormalizeElem has no grad method.
template <int N>
void addNormalize(std::vector<SigRow> &rows, TypeTag t)
{
  addConstRow<NormalizeElem<N>, 1>(rows, {t}, t, nullptr, firstType);
  addPadRow<NormalizeElem<N>, 1, false>(rows, {t}, t, nullptr, firstType);
}

std::vector<SigRow> mkNormalizeRows()
{
  std::vector<SigRow> rows;
  addNormalize<2>(rows, typeVec2);
  addNormalize<3>(rows, typeVec3);
  addNormalize<4>(rows, typeVec4);
  addNormalize<0>(rows, typeAnyMat);
  return rows;
}

template <int N>
void addDistance(std::vector<SigRow> &rows, TypeTag t)
{
  addConstRow<DistanceElem<N>, 2>(rows, {t, t}, typeF);
  addPadRow<DistanceElem<N>, 2, true>(rows, {t, t}, typeF);
}

std::vector<SigRow> mkDistanceRows()
{
  std::vector<SigRow> rows;
  addDistance<2>(rows, typeVec2);
  addDistance<3>(rows, typeVec3);
  addDistance<4>(rows, typeVec4);
  // The elements see flat arrays, so a mat2 can share the four-element code of vec4; mat3 and mat4
  // likewise have 9 and 16 elements.
  addDistance<4>(rows, typeMat2);
  addDistance<9>(rows, typeMat3);
  addDistance<16>(rows, typeMat4);
  // sameTypes compares rows and columns, so 2x3 against 3x2 is refused although both have six
  // elements.
  addPadRow<DistanceElem<0>, 2, true>(rows, {typeAnyMat, typeAnyMat}, typeF, sameTypes);
  return rows;
}

} // namespace

TypeTag CellTypeAnalyzer::eval_norm(AstNode *) { return typeF; }
TypeTag CellTypeAnalyzer::eval_normsq(AstNode *) { return typeF; }
TypeTag CellTypeAnalyzer::eval_meannormsq(AstNode *) { return typeF; }

TypeTag CellTypeAnalyzer::eval_normalize(AstNode *node)
{
  // Without an argument there is no type to pass on. Otherwise the result has the argument's type,
  // as in the emitted rows.
  if (node->nch < 1) return typeUndef;
  return eval(node->ch[0]);
}

TypeTag CellTypeAnalyzer::eval_distance(AstNode *) { return typeF; }

ValSuite NodeEmitter::emit_norm()
{
  static std::vector<SigRow> const rows = mkReduceRows<Red::norm>();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_normsq()
{
  static std::vector<SigRow> const rows = mkReduceRows<Red::normsq>();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_meannormsq()
{
  static std::vector<SigRow> const rows = mkReduceRows<Red::meannormsq>();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_normalize()
{
  static std::vector<SigRow> const rows = mkNormalizeRows();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_distance()
{
  static std::vector<SigRow> const rows = mkDistanceRows();
  return runSigTable(*this, rows);
}

std::string AstHelp::help_norm(AstNode *) { return "Usage:\n  norm(a \u220a vec|mat) -- L2 norm"; }
std::string AstHelp::help_normsq(AstNode *) { return "Usage:\n  normsq(a \u220a vec) -- squared L2 norm"; }
std::string AstHelp::help_meannormsq(AstNode *) { return "Usage:\n  meannormsq(a \u220a vec) -- mean squared L2 norm"; }
std::string AstHelp::help_normalize(AstNode *)
{
  return "Usage:\n  normalize(a \u220a vec|mat) -- scale so that L2 norm is 1";
}
std::string AstHelp::help_distance(AstNode *)
{
  return "Usage:\n  distance(a \u220a vec, b \u220a vec) -- L2 norm of a-b";
}
