// Homogeneous coordinates, poses as position and quaternion, and element access by index.
#include <vector>

#include <Eigen/Geometry>

#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/matrix_kernels.h"
#include "values/value_layouts.h"

namespace {

using namespace matops;

// Appends w = 1 to a position, the form that HNormElem divides back.
struct HomVecElem {
  void fwd(LaneRefs const &L) const
  {
    float const *a = L.f(0);
    float *r = L.rf();
    r[0] = a[0];
    r[1] = a[1];
    r[2] = a[2];
    r[3] = 1.0f;
  }
};

struct HomMatElem {
  void fwd(LaneRefs const &L) const
  {
    float const *a = L.f(0);
    float *r = L.rf();
    // Multiples of 5 are the diagonal of a column-major 4x4 matrix: 0, 5, 10 and 15. This has to
    // run before the copy, which then overwrites the upper-left 3x3 part and leaves the last row
    // and column as in the identity.
    for (int k = 0; k < 16; k++) r[k] = k % 5 == 0 ? 1.0f : 0.0f;
    for (int c = 0; c < 3; c++) {
      // The column strides differ, 3 in the source and 4 in the result: row 2 of column 1 moves
      // from a[5] to r[6].
      for (int i = 0; i < 3; i++) r[i + 4 * c] = a[i + 3 * c];
    }
  }
};

struct HNormElem {
  void fwd(LaneRefs const &L) const
  {
    float const *a = L.f(0);
    float *r = L.rf();
    // Divides by the fourth component, so (2, 4, 6, 2) becomes (1, 2, 3). A zero there is not
    // intercepted and gives infinities or NaN.
    for (int i = 0; i < 3; i++) r[i] = a[i] / a[3];
  }
};

struct PosQuatElem {
  void fwd(LaneRefs const &L) const
  {
    float const *m = L.f(0);
    Eigen::Matrix3f rot;
    for (int c = 0; c < 3; c++) {
      // Takes the upper-left 3x3 block of the column-major 4x4 input. The bottom row of the input
      // is not read at all.
      for (int i = 0; i < 3; i++) rot(i, c) = m[i + 4 * c];
    }
    // Eigen's conversion expects a pure rotation; scale or shear in the block is not removed
    // beforehand.
    Eigen::Quaternionf q(rot);
    float *r = L.rf();
    // Column 3 starts at 4 * 3 = 12 and holds the translation.
    r[0] = m[12];
    r[1] = m[13];
    r[2] = m[14];
    // The quaternion is stored as x, y, z, w. Eigen's four-scalar constructor takes w first, so
    // code that rebuilds one from these floats must reorder them.
    r[3] = q.x();
    r[4] = q.y();
    r[5] = q.z();
    r[6] = q.w();
  }
};

// Registers a constant and a pad row of a one-argument element. Neither has a gradient, as the
// elements here define only fwd.
template <typename Elem>
void addBoth(std::vector<SigRow> &rows, TypeTag arg, TypeTag result)
{
  addConstRow<Elem, 1>(rows, {arg}, result);
  addPadRow<Elem, 1, false>(rows, {arg}, result);
}

std::vector<SigRow> mkHomRows()
{
  std::vector<SigRow> rows;
  addBoth<HomVecElem>(rows, typeVec3, typeVec4);
  addBoth<HomMatElem>(rows, typeMat3, typeMat4);
  return rows;
}

std::vector<SigRow> mkHNormRows()
{
  std::vector<SigRow> rows;
  addBoth<HNormElem>(rows, typeVec4, typeVec3);
  return rows;
}

std::vector<SigRow> mkPosQuatRows()
{
  std::vector<SigRow> rows;
  // The seven floats written by PosQuatElem fix this size, and eval_posquat must name the same
  // type.
  addBoth<PosQuatElem>(rows, typeMat4, typeVec(7));
  return rows;
}

// ---- element access ---------------------------------------------------------------------

// Element size: 4 bytes for reals, 16 for strings.
template <uint32_t B>
struct Elem1 {
  void fwd(LaneRefs const &L) const
  {
    // The index arrives as a float and is floored: 1.9 reads element 1, -0.2 becomes -1 and is out
    // of range, NaN reads element 0.
    int64_t k = floorIndex(ld(L.a[1]));
    // Only rows are checked, so on a matrix a single index stays within the first column. Out of
    // range, all B bytes of the result are cleared.
    if (k >= 0 && k < int64_t(L.at[0].rows())) memcpy(L.r, L.a[0] + uint64_t(k) * B, B);
    else memset(L.r, 0, B);
  }
};

template <uint32_t B>
struct Elem2 {
  void fwd(LaneRefs const &L) const
  {
    int64_t r = floorIndex(ld(L.a[1])), c = floorIndex(ld(L.a[2]));
    int64_t R = L.at[0].rows(), C = L.at[0].cols();
    // Row and column need their own tests: in a 3x2 matrix r = 3, c = 0 would otherwise read
    // element 3, the top of column 1. A valid (2, 1) is element 2 + 3 * 1 = 5, at byte 20 for
    // floats or 80 for strings.
    if (r >= 0 && r < R && c >= 0 && c < C) memcpy(L.r, L.a[0] + uint64_t(r + R * c) * B, B);
    else memset(L.r, 0, B);
  }
};

// The byte size of each element must fit its result type: 4 with typeF, 16 with typeString. Access
// by two indexes has pad rows only.
std::vector<SigRow> mkElementRows()
{
  std::vector<SigRow> rows;
  addConstRow<Elem1<4>, 2>(rows, {typeAnyMat, typeF}, typeF);
  addPadRow<Elem1<4>, 2, false>(rows, {typeAnyMat, typeF}, typeF);
  addConstRow<Elem1<16>, 2>(rows, {typeAnySMat, typeF}, typeString);
  addPadRow<Elem1<16>, 2, false>(rows, {typeAnySMat, typeF}, typeString);
  addPadRow<Elem2<4>, 3, false>(rows, {typeAnyMat, typeF, typeF}, typeF);
  addPadRow<Elem2<16>, 3, false>(rows, {typeAnySMat, typeF, typeF}, typeString);
  return rows;
}

// The string rows copy 16 bytes per element, so a change in the size of StrView must stop the
// build here.
static_assert(sizeof(StrView) == 16);

} // namespace

// Only vec3 and mat3 have a homogeneous form, matching mkHomRows. A missing argument stays
// typeUndef and ends in the error too.
TypeTag CellTypeAnalyzer::eval_homogeneous(AstNode *node)
{
  TypeTag a = node->nch > 0 ? eval(node->ch[0]) : typeUndef;
  if (a == typeVec3) return typeVec4;
  if (a == typeMat3) return typeMat4;
  return setError();
}

TypeTag CellTypeAnalyzer::eval_hnormalized(AstNode *) { return typeVec3; }
TypeTag CellTypeAnalyzer::eval_posquat(AstNode *) { return typeVec(7); }

// The result depends on the kind of the first argument alone; the index arguments are not examined
// here.
TypeTag CellTypeAnalyzer::eval_element(AstNode *node)
{
  TypeTag a = node->nch > 0 ? eval(node->ch[0]) : typeUndef;
  if (a.isMat()) return typeF;
  if (a.isCMat()) return typeCF;
  if (a.isSMat()) return typeString;
  return setError();
}

ValSuite NodeEmitter::emit_homogeneous()
{
  static std::vector<SigRow> const rows = mkHomRows();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_hnormalized()
{
  static std::vector<SigRow> const rows = mkHNormRows();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_posquat()
{
  static std::vector<SigRow> const rows = mkPosQuatRows();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_element()
{
  static std::vector<SigRow> const rows = mkElementRows();
  return runSigTable(*this, rows);
}

std::string AstHelp::help_homogeneous(AstNode *)
{
  return "Usage:\n  homogeneous(vec3) -- add trailing 1\n  homogeneous(mat3) -- add row & col";
}
std::string AstHelp::help_hnormalized(AstNode *) { return "Usage:\n  hnormalized(vec4) -- returns vec3"; }
std::string AstHelp::help_posquat(AstNode *)
{
  return "Usage:\n  posquat(mat4) -- returns vec7 of position (3) and quaternion (4) orientation";
}
std::string AstHelp::help_element(AstNode *)
{
  return "Usage:\n    m(r, c) -- rth row and cth column of matrix m.\n    v(r) -- rth element of vector v\n"
         "    Indexing starts at 0. Returns 0 when out of bounds. Uses floor(a) when not an int.\n"
         "    For fancier slicing see head(), tail(), block(), leftcols(), rightcols(), toprows(), botrows()";
}
