// Vectors and matrices of a named size: evenly spaced values, ones, zeros, a constant, the
// identity and unit values.
#include <cmath>
#include <complex>
#include <vector>

#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/complex_elem.h"
#include "ops/matrix_kernels.h"

namespace {

using namespace matops;

// Reads a complex value as two packed floats, real part first. Going through memcpy means p needs
// no particular alignment.
Cf ldc(uint8_t const *p)
{
  float v[2];
  memcpy(v, p, 8);
  return {v[0], v[1]};
}

// Element count of the whole result, in floats.
uint32_t floatsOf(TypeTag t) { return t.nElem() * (t.isCMat() ? 2u : 1u); }

// The first N elements evenly spaced from lo to hi; the other columns zero.
void linspaceReal(float *r, TypeTag t, float lo, float hi)
{
  uint32_t n = t.rows();
  // With one row the general formula would divide by zero. Here span becomes 1, so i = 0 never
  // equals it, and low = hi with a zero step makes the single element hi.
  float span = n == 1 ? 1.0f : float(n - 1);
  float low = n == 1 ? hi : lo;
  float step = n == 1 ? 0.0f : (hi - lo) / float(n - 1);
  // Steps are counted from the end with the smaller magnitude, which keeps rounding error small
  // near it. For lo = -4, hi = 0 and five rows, step is 1 and flip is true, so r[1] = 0 - (4 - 1)
  // * 1 = -3. Both branches give the two ends exactly.
  bool flip = std::fabs(hi) < std::fabs(low);
  for (uint32_t i = 0; i < n; i++) {
    float fi = float(i);
    if (!flip) r[i] = fi == span ? hi : std::fma(fi, step, low);
    else r[i] = i == 0 ? low : std::fma(-(span - fi), step, hi);
  }
  // Storage is column-major, so the first n floats are column 0. For a 2x3 type this clears the
  // remaining 6 - 2 = 4 floats.
  memset(r + n, 0, (floatsOf(t) - n) * 4);
}

// Follows the scheme of linspaceReal on interleaved real and imaginary parts. The end to count
// from is chosen by complex magnitude, so both parts always use the same one. The steps are
// written as a product and a sum instead of fma.
void linspaceComplex(float *r, TypeTag t, Cf lo, Cf hi)
{
  uint32_t n = t.rows();
  float span = n == 1 ? 1.0f : float(n - 1);
  Cf low = n == 1 ? hi : lo;
  Cf step = n == 1 ? Cf(0.0f, 0.0f) : Cf((hi.real() - lo.real()) / float(n - 1), (hi.imag() - lo.imag()) / float(n - 1));
  bool flip = std::hypot(hi.real(), hi.imag()) < std::hypot(low.real(), low.imag());
  for (uint32_t i = 0; i < n; i++) {
    float fi = float(i);
    float re, im;
    if (!flip) {
      if (fi == span) re = hi.real(), im = hi.imag();
      else {
        float pr = fi * step.real(), pi = fi * step.imag();
        re = low.real() + pr;
        im = low.imag() + pi;
      }
    }
    else {
      if (i == 0) re = low.real(), im = low.imag();
      else {
        float k = span - fi;
        float pr = k * step.real(), pi = k * step.imag();
        re = hi.real() - pr;
        im = hi.imag() - pi;
      }
    }
    r[2 * i] = re;
    r[2 * i + 1] = im;
  }
  // The first column holds 2 * n floats here, and the rest of the result is cleared.
  memset(r + 2 * n, 0, (floatsOf(t) - 2 * n) * 4);
}

// Arguments: 0 none (0 .. N - 1), 1 hi, 2 lo and hi.
template <int NA>
struct LinspaceElem {
  void fwd(LaneRefs const &L) const
  {
    // Without arguments a vec4 gets lo = 0 and hi = 3, hence 0, 1, 2, 3. A single argument
    // replaces only hi, so lo stays 0.
    float lo = 0.0f, hi = float(L.rt.rows() - 1);
    if constexpr (NA == 1) hi = ld(L.a[0]);
    if constexpr (NA == 2) lo = ld(L.a[0]), hi = ld(L.a[1]);
    linspaceReal(L.rf(), L.rt, lo, hi);
  }
};

struct CLinspaceElem {
  void fwd(LaneRefs const &L) const { linspaceComplex(L.rf(), L.rt, ldc(L.a[0]), ldc(L.a[1])); }
};

// Every element v (complex types 1 + 0i for ones).
template <int V>
struct FillElem {
  void fwd(LaneRefs const &L) const
  {
    float *r = L.rf();
    bool c = L.rt.isCMat();
    for (uint32_t k = 0; k < L.rt.nElem(); k++) {
      // A complex element takes two floats, so its index is doubled and the imaginary part must be
      // written too.
      if (c) r[2 * k] = float(V), r[2 * k + 1] = 0.0f;
      else r[k] = float(V);
    }
  }
};

struct ConstantElem {
  // The result type decides how many bytes are read from the argument: 8 for complex, 4 for real.
  // The argument therefore has to be of the same kind as the result, which the separate row lists
  // in emit_constantMat ensure.
  void fwd(LaneRefs const &L) const
  {
    float *r = L.rf();
    if (L.rt.isCMat()) {
      Cf v = ldc(L.a[0]);
      for (uint32_t k = 0; k < L.rt.nElem(); k++) r[2 * k] = v.real(), r[2 * k + 1] = v.imag();
    }
    else {
      float v = ld(L.a[0]);
      for (uint32_t k = 0; k < L.rt.nElem(); k++) r[k] = v;
    }
  }
};

struct IdentityElem {
  void fwd(LaneRefs const &L) const
  {
    uint32_t R = L.rt.rows();
    uint32_t fl = L.rt.isCMat() ? 2 : 1;
    float *r = L.rf();
    memset(r, 0, floatsOf(L.rt) * 4);
    // The diagonal of a column-major matrix has stride R + 1: for R = 3 the elements are 0, 4 and
    // 8, or floats 0, 8 and 16 when complex. Only real parts are set.
    for (uint32_t i = 0; i < R && i < L.rt.cols(); i++) r[(i + R * i) * fl] = 1.0f;
  }
};

// A single one at row i (and column j with two indexes) when in range; zero everywhere else.
template <int NA>
struct UnitElem {
  void fwd(LaneRefs const &L) const
  {
    // Signed 64-bit sizes let negative indexes compare correctly below.
    int64_t R = L.rt.rows(), C = L.rt.cols();
    uint32_t fl = L.rt.isCMat() ? 2 : 1;
    float *r = L.rf();
    memset(r, 0, floatsOf(L.rt) * 4);
    // The index is floored, so 1.9 selects row 1 and -0.5 becomes -1, which leaves the result all
    // zero. A NaN index selects 0.
    int64_t k = floorIndex(ld(L.a[0]));
    int64_t m = 0;
    if constexpr (NA == 2) m = floorIndex(ld(L.a[1]));
    // The bounds are tested before the offset is formed, as floorIndex may return the ends of the
    // 64-bit range and R * m could then overflow. In a 3x2 matrix, i = 1 and j = 1 give element 1
    // + 3 * 1 = 4. With one index m stays 0, so the one lands in the first column.
    if (k >= 0 && k < R && m >= 0 && m < C) r[uint64_t(k + R * m) * fl] = 1.0f;
  }
};

// Runs one ordered list of (types, scope, element) attempts against the named type.
struct CtorRow {
  std::vector<TypeTag> types;
  ValScope scope;
  // Exactly one of fold and fwd is set: foldRow fills fold for constant arguments, runRow fills
  // fwd for the pad scope. runCtor relies on this when it calls fwd without a test.
  void (*fold)(CompileState &, ValSuite const &, ValSuite const *);
  void (*fwd)(CompileState &, ValSuite const &, ValSuite const *);
};

// NA must equal the length of types, since it tells the fold how many arguments to read. The
// lambda captures nothing, so that it converts to a plain function pointer, and it builds its own
// Elem.
template <typename Elem, int NA>
CtorRow foldRow(std::vector<TypeTag> types)
{
  return {std::move(types), ValScope::constant, [](CompileState &st, ValSuite const &r, ValSuite const *a) {
            foldWith(st, Elem{}, r, a, NA);
          }, nullptr};
}

template <typename Elem, int NA>
CtorRow runRow(std::vector<TypeTag> types)
{
  return {std::move(types), ValScope::pad, nullptr, [](CompileState &st, ValSuite const &r, ValSuite const *a) {
            emitFwdWith<LanePolicy::activeZero, Elem, NA>(st, Elem{}, r, a);
          }};
}

// Tries the rows in order and emits the first match, so constant rows listed ahead of run rows get
// the first chance. The result type comes from the node, never from the arguments. A failed
// allocation is returned as it is, before anything is emitted.
ValSuite runCtor(NodeEmitter &ne, std::vector<CtorRow> const &rows)
{
  TypeTag want = ne.node->data.tt;
  for (CtorRow const &row : rows) {
    if (!ne.matchArgs(std::span<TypeTag const>(row.types), false, row.scope)) continue;
    ValSuite r = ne.allocResult(want, row.scope);
    if (r.type.isError()) return r;
    if (row.fold) row.fold(ne.st, r, ne.args.data());
    else row.fwd(ne.st, r, ne.args.data());
    return r;
  }
  return ne.setInvalidArgs();
}

// Accepts real and complex matrix types only, and also reports which of the two it is so that
// callers can choose a row list.
bool named(NodeEmitter &ne, bool &complex)
{
  TypeTag t = ne.node->data.tt;
  complex = t.isCMat();
  return t.isMat() || t.isCMat();
}

} // namespace

// The result type is the one named in the node, whatever the arguments are. runCtor allocates from
// the same field, so analysis and emission agree.
TypeTag CellTypeAnalyzer::eval_linspacedMat(AstNode *node) { return node->data.tt; }
TypeTag CellTypeAnalyzer::eval_onesMat(AstNode *node) { return node->data.tt; }
TypeTag CellTypeAnalyzer::eval_zeroMat(AstNode *node) { return node->data.tt; }
TypeTag CellTypeAnalyzer::eval_constantMat(AstNode *node) { return node->data.tt; }
TypeTag CellTypeAnalyzer::eval_identityMat(AstNode *node) { return node->data.tt; }
TypeTag CellTypeAnalyzer::eval_unitMat(AstNode *node) { return node->data.tt; }

ValSuite NodeEmitter::emit_linspacedMat()
{
  static std::vector<CtorRow> const real = {
    foldRow<LinspaceElem<0>, 0>({}),
    foldRow<LinspaceElem<1>, 1>({typeF}),
    foldRow<LinspaceElem<2>, 2>({typeF, typeF}),
    runRow<LinspaceElem<1>, 1>({typeF}),
    runRow<LinspaceElem<2>, 2>({typeF, typeF}),
  };
  // Complex results have only the form with both ends given, and no constant row.
  static std::vector<CtorRow> const complex = {runRow<CLinspaceElem, 2>({typeCF, typeCF})};
  bool c;
  if (!named(*this, c)) return setInvalidArgs();
  return runCtor(*this, c ? complex : real);
}

ValSuite NodeEmitter::emit_onesMat()
{
  // One list serves real and complex types because FillElem takes the kind from the result type.
  static std::vector<CtorRow> const rows = {foldRow<FillElem<1>, 0>({})};
  bool c;
  if (!named(*this, c)) return setInvalidArgs();
  return runCtor(*this, rows);
}

ValSuite NodeEmitter::emit_zeroMat()
{
  static std::vector<CtorRow> const rows = {foldRow<FillElem<0>, 0>({})};
  bool c;
  if (!named(*this, c)) return setInvalidArgs();
  return runCtor(*this, rows);
}

ValSuite NodeEmitter::emit_constantMat()
{
  static std::vector<CtorRow> const real = {foldRow<ConstantElem, 1>({typeF}), runRow<ConstantElem, 1>({typeF})};
  static std::vector<CtorRow> const complex = {foldRow<ConstantElem, 1>({typeCF}), runRow<ConstantElem, 1>({typeCF})};
  bool c;
  if (!named(*this, c)) return setInvalidArgs();
  return runCtor(*this, c ? complex : real);
}

ValSuite NodeEmitter::emit_identityMat()
{
  static std::vector<CtorRow> const rows = {foldRow<IdentityElem, 0>({})};
  bool c;
  // A type such as mat2x3 is refused here, before any row is tried.
  if (!named(*this, c) || node->data.tt.rows() != node->data.tt.cols()) return setInvalidArgs();
  return runCtor(*this, rows);
}

ValSuite NodeEmitter::emit_unitMat()
{
  // The two-index form has a run row only; the one-index form can also be folded.
  static std::vector<CtorRow> const rows = {
    foldRow<UnitElem<1>, 1>({typeF}),
    runRow<UnitElem<1>, 1>({typeF}),
    runRow<UnitElem<2>, 2>({typeF, typeF}),
  };
  bool c;
  if (!named(*this, c)) return setInvalidArgs();
  return runCtor(*this, rows);
}

std::string AstHelp::help_linspacedMat(AstNode *) { return "Usage:\n  vecN.linspaced(lo \u220a F, hi \u220a F)"; }
std::string AstHelp::help_onesMat(AstNode *) { return "Usage:\n  vecN.ones()"; }
std::string AstHelp::help_zeroMat(AstNode *) { return "Usage:\n  vecN.zero()\n  matNxM.zero()"; }
std::string AstHelp::help_constantMat(AstNode *)
{
  return "Usage:\n  vecN.constant(element \u220a F)\n  cvecN.constant(element \u220a CF)\n  matNxM.constant(element \u220a F)\n"
         "  cmatNxM.constant(element \u220a CF)";
}
std::string AstHelp::help_identityMat(AstNode *) { return "Usage:\n  matN.identity()"; }
std::string AstHelp::help_unitMat(AstNode *) { return "Usage:\n  vecN.unit(i \u220a int)\n  matNxM.unit(i \u220a int, j \u220a int)"; }
