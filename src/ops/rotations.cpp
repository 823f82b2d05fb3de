/*
 * Builds rotation matrices, and the gradients through them, from an angle or a quaternion. Each
 * element struct holds the arithmetic of one lane: fwd writes the matrix, and grad turns the
 * gradient of that matrix into one for the argument. The row builders pair an element with its
 * argument and result types, and a macro hands the resulting table to both type analysis and
 * emission, so the two work from the same signatures. The elements hold no state, so grad reads
 * the argument again instead of relying on anything fwd computed.
 */
#include "ops/rotations.h"

#include <cmath>
#include <vector>

#include "formula/ast_help.h"
#include "ops/kernel_shapes.h"
#include "ops/product_lane_elems.h"
#include "ops/transform_elems.h"
#include "compiler/node_emitter.h"
#include "compiler/sig_table.h"
#include "compiler/type_analyzer.h"

namespace {

using kshape::GradRefs;
using kshape::laneConstRow;
using kshape::LaneRefs;
using kshape::lanePadRow;
using prodlane::addScalar;
using prodlane::loadScalar;
using xform::Axis;

// The plane rotation by an angle.
struct Rot2Elem {
  void fwd(LaneRefs const &L) const
  {
    // The angle is in radians, as std::sin takes it: 1.5707964 gives a sine of 1 and a cosine of
    // almost 0, a quarter turn.
    float a = loadScalar<float>(L.a[0]);
    xform::rot2(L.rf(), std::sin(a), std::cos(a));
  }
  void grad(GradRefs const &G) const
  {
    float a = loadScalar<float>(G.a[0]);
    // The whole matrix depends on a single angle, so its gradient collapses to one float for the
    // argument.
    addScalar<float>(G.ga[0], xform::rot2Grad(G.gf(), std::sin(a), std::cos(a)));
  }
};

// The N x N rotation about an axis by an angle.
template <Axis X, int N>
struct RotAxisElem {
  void fwd(LaneRefs const &L) const
  {
    float a = loadScalar<float>(L.a[0]);
    // N is passed on as an ordinary argument, so one xform routine serves both the 3x3 and the 4x4
    // forms.
    xform::rotAxis(L.rf(), X, N, std::sin(a), std::cos(a));
  }
  void grad(GradRefs const &G) const
  {
    float a = loadScalar<float>(G.a[0]);
    addScalar<float>(G.ga[0], xform::rotAxisGrad(G.gf(), X, N, std::sin(a), std::cos(a)));
  }
};

// The angle derivative of the 4x4 rotation about an axis.
template <Axis X>
struct RotDerivElem {
  void fwd(LaneRefs const &L) const
  {
    float a = loadScalar<float>(L.a[0]);
    xform::rotAxisDeriv(L.rf(), X, std::sin(a), std::cos(a));
  }
  // The forward value is already a first derivative, so this gradient needs the second: an entry
  // cos(a) of the rotation is -sin(a) in fwd and contributes through -cos(a) here.
  void grad(GradRefs const &G) const
  {
    float a = loadScalar<float>(G.a[0]);
    addScalar<float>(G.ga[0], xform::rotAxisDerivGrad(G.gf(), X, std::sin(a), std::cos(a)));
  }
};

// The homogeneous rotation of a quaternion given scalar first.
struct QuatElem {
  void fwd(LaneRefs const &L) const { xform::quatMat(L.rf(), L.f(0)); }
  // Four components receive a gradient, so it is written through a pointer instead of being
  // returned as one float as for the angles.
  void grad(GradRefs const &G) const { xform::quatMatGrad(G.gf(), G.f(0), G.gaf(0)); }
};

// Shared by the pad rows of both builders below; the constant row takes no policy.
constexpr LanePolicy Z = LanePolicy::activeZero;

// A form folded when its argument is constant, else run in the pad.
template <typename Elem>
std::vector<SigRow> foldedRows(TypeTag arg, TypeTag result)
{
  // Both rows are built from the same Elem, so a constant and a pad argument share one definition
  // of the arithmetic.
  return {laneConstRow<Elem, 1>({arg}, result), lanePadRow<Z, Elem, 1>({arg}, result)};
}

// A form that always runs in the pad.
template <typename Elem>
std::vector<SigRow> padRows(TypeTag arg, TypeTag result)
{
  return {lanePadRow<Z, Elem, 1>({arg}, result)};
}

} // namespace

// Defines the row table of one kind and the three members that serve it. The kind must already be
// declared as eval_, emit_ and help_ members of the three classes, or the definitions do not
// compile. The table is a local static, built on first use and never changed afterwards, so the
// returned span stays valid.
#define PK_ROTATION(kind, usage, rowsExpr)                                   \
  std::span<SigRow const> kind##SigRows()                                    \
  {                                                                          \
    static std::vector<SigRow> const rows = rowsExpr;                        \
    return rows;                                                             \
  }                                                                          \
  TypeTag CellTypeAnalyzer::eval_##kind(AstNode *node)                       \
  {                                                                          \
    return sigTableRule(*this, node, kind##SigRows());                          \
  }                                                                          \
  ValSuite NodeEmitter::emit_##kind() { return runSigTable(*this, kind##SigRows()); } \
  std::string AstHelp::help_##kind(AstNode *)                                \
  {                                                                          \
    return usage;                                                            \
  }

// The parentheses around each rows expression are needed: the preprocessor does not group by angle
// brackets, so the comma in RotAxisElem<Axis::x, 3> would otherwise split it into two macro
// arguments.
PK_ROTATION(rotMat2, "Usage:\n  mat2.rot(angle \u220a F)", (foldedRows<Rot2Elem>(typeF, typeMat2)))
PK_ROTATION(rotMat3X, "Usage:\n  mat3.rotx(angle \u220a F)", (padRows<RotAxisElem<Axis::x, 3>>(typeF, typeMat3)))
PK_ROTATION(rotMat3Y, "Usage:\n  mat3.roty(angle \u220a F)", (padRows<RotAxisElem<Axis::y, 3>>(typeF, typeMat3)))
PK_ROTATION(rotMat3Z, "Usage:\n  mat3.rotz(angle \u220a F)", (padRows<RotAxisElem<Axis::z, 3>>(typeF, typeMat3)))
PK_ROTATION(rotMat4X, "Usage:\n  mat4.rotx(angle \u220a F)", (padRows<RotAxisElem<Axis::x, 4>>(typeF, typeMat4)))
PK_ROTATION(rotMat4Y, "Usage:\n  mat4.roty(angle \u220a F)", (padRows<RotAxisElem<Axis::y, 4>>(typeF, typeMat4)))
PK_ROTATION(rotMat4Z, "Usage:\n  mat4.rotz(angle \u220a F)", (padRows<RotAxisElem<Axis::z, 4>>(typeF, typeMat4)))
PK_ROTATION(quatMat4, "Usage:\n  mat4.quat([x,y,z,w])", (foldedRows<QuatElem>(typeVec4, typeMat4)))
PK_ROTATION(rotMat4Xderiv, "Usage:\n  mat4.rotxderiv(angle \u220a F)",
            (foldedRows<RotDerivElem<Axis::x>>(typeF, typeMat4)))
PK_ROTATION(rotMat4Yderiv, "Usage:\n  mat4.rotyderiv(angle \u220a F)",
            (foldedRows<RotDerivElem<Axis::y>>(typeF, typeMat4)))
PK_ROTATION(rotMat4Zderiv, "Usage:\n  mat4.rotzderiv(angle \u220a F)",
            (foldedRows<RotDerivElem<Axis::z>>(typeF, typeMat4)))
