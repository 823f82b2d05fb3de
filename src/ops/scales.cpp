/*
 * Builds diagonal scale matrices and translation matrices from scalars or a vector, one matrix per
 * lane, and carries gradients back to those inputs. Each element struct pairs a forward step,
 * which writes the matrix, with a gradient step, which reads just the matrix elements that depend
 * on an argument. The signature tables bind these structs to argument types. For each operation
 * the type rule and the emitter consult the same table, so the inferred type and the chosen kernel
 * stay in agreement. The structs hold no state, and the tables are built once and shared.
 */
#include "ops/scales.h"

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

// diag(s, s) or diag(s, s, s) from one factor (N = 2 or 3).
template <int N>
struct UniformScaleElem {
  void fwd(LaneRefs const &L) const
  {
    float s = loadScalar<float>(L.a[0]);
    xform::scaleDiag(L.rf(), N, s, s, s);
  }
  void grad(GradRefs const &G) const
  {
    float const *g = G.gf();
    // Both or all three diagonal elements equal s, so its gradient is the sum of theirs. The
    // diagonal steps by N + 1 floats: 0 and 3 for N = 2, and 0, 4 and 8 for N = 3. With gradients
    // 0.5 and 2 at N = 2, the factor gets 2.5.
    float sum = N == 2 ? g[0] + g[3] : (g[0] + g[4]) + g[8];
    addScalar<float>(G.ga[0], sum);
  }
};

// diag(x, y, z) from three factors.
struct AxisScale3Elem {
  void fwd(LaneRefs const &L) const
  {
    xform::scaleDiag(L.rf(), 3, loadScalar<float>(L.a[0]), loadScalar<float>(L.a[1]), loadScalar<float>(L.a[2]));
  }
  void grad(GradRefs const &G) const
  {
    // Each factor feeds one diagonal element with derivative 1, so that element's gradient passes
    // through unchanged.
    addScalar<float>(G.ga[0], G.gf()[0]);
    addScalar<float>(G.ga[1], G.gf()[4]);
    addScalar<float>(G.ga[2], G.gf()[8]);
  }
};

// diag(x, y, z, 1) from three factors.
struct AxisScale4Elem {
  void fwd(LaneRefs const &L) const
  {
    xform::scale4(L.rf(), loadScalar<float>(L.a[0]), loadScalar<float>(L.a[1]), loadScalar<float>(L.a[2]));
  }
  void grad(GradRefs const &G) const
  {
    // A 4 x 4 diagonal steps by five floats, hence 0, 5 and 10. Element 15 is the constant 1,
    // depends on no factor and passes nothing back.
    addScalar<float>(G.ga[0], G.gf()[0]);
    addScalar<float>(G.ga[1], G.gf()[5]);
    addScalar<float>(G.ga[2], G.gf()[10]);
  }
};

// diag(s, s, s, 1) from one factor.
struct UniformScale4Elem {
  void fwd(LaneRefs const &L) const
  {
    float s = loadScalar<float>(L.a[0]);
    xform::scale4(L.rf(), s, s, s);
  }
  void grad(GradRefs const &G) const { addScalar<float>(G.ga[0], (G.gf()[0] + G.gf()[5]) + G.gf()[10]); }
};

// The translation by three numbers.
struct Translate3Elem {
  void fwd(LaneRefs const &L) const
  {
    xform::translate4(L.rf(), loadScalar<float>(L.a[0]), loadScalar<float>(L.a[1]), loadScalar<float>(L.a[2]));
  }
  void grad(GradRefs const &G) const
  {
    // The offsets sit in floats 12 to 14, so these indices must match the layout xform::translate4
    // writes.
    addScalar<float>(G.ga[0], G.gf()[12]);
    addScalar<float>(G.ga[1], G.gf()[13]);
    addScalar<float>(G.ga[2], G.gf()[14]);
  }
};

// The translation by the first three elements of a vec3 or vec4; a vec4's fourth is ignored.
struct TranslateVecElem {
  void fwd(LaneRefs const &L) const { xform::translate4(L.rf(), L.f(0)[0], L.f(0)[1], L.f(0)[2]); }
  void grad(GradRefs const &G) const
  {
    // Adds instead of assigning, because the vector may feed other operations too.
    for (int k = 0; k < 3; k++) G.gaf(0)[k] += G.gf()[12 + k];
  }
};

constexpr LanePolicy Z = LanePolicy::activeZero;
TypeTag const F = typeF;

} // namespace

std::span<SigRow const> scaleMat2SigRows()
{
  // The constant row stands first so that a constant factor can match it before the pad row is
  // tried. The array is static, so the returned span stays valid after the call.
  static SigRow const rows[] = {laneConstRow<UniformScaleElem<2>, 1>({F}, typeMat2),
                                lanePadRow<Z, UniformScaleElem<2>, 1>({F}, typeMat2)};
  return rows;
}
TypeTag CellTypeAnalyzer::eval_scaleMat2(AstNode *node)
{
  return sigTableRule(*this, node, scaleMat2SigRows());
}
ValSuite NodeEmitter::emit_scaleMat2()
{
  return runSigTable(*this, scaleMat2SigRows());
}

std::span<SigRow const> scaleMat3SigRows()
{
  static SigRow const rows[] = {lanePadRow<Z, AxisScale3Elem, 3>({F, F, F}, typeMat3),
                                lanePadRow<Z, UniformScaleElem<3>, 1>({F}, typeMat3)};
  return rows;
}
TypeTag CellTypeAnalyzer::eval_scaleMat3(AstNode *node)
{
  return sigTableRule(*this, node, scaleMat3SigRows());
}
ValSuite NodeEmitter::emit_scaleMat3()
{
  return runSigTable(*this, scaleMat3SigRows());
}

std::span<SigRow const> scaleMat4SigRows()
{
  // One factor needs its own struct here, since the last diagonal element stays 1 instead of
  // taking s.
  static SigRow const rows[] = {lanePadRow<Z, AxisScale4Elem, 3>({F, F, F}, typeMat4),
                                lanePadRow<Z, UniformScale4Elem, 1>({F}, typeMat4)};
  return rows;
}
TypeTag CellTypeAnalyzer::eval_scaleMat4(AstNode *node)
{
  return sigTableRule(*this, node, scaleMat4SigRows());
}
ValSuite NodeEmitter::emit_scaleMat4()
{
  return runSigTable(*this, scaleMat4SigRows());
}

std::span<SigRow const> translateMat4SigRows()
{
  // The vec3 and vec4 rows can share a kernel because it touches only the first three floats of
  // the lane.
  static SigRow const rows[] = {lanePadRow<Z, Translate3Elem, 3>({F, F, F}, typeMat4),
                                lanePadRow<Z, TranslateVecElem, 1>({typeVec3}, typeMat4),
                                lanePadRow<Z, TranslateVecElem, 1>({typeVec4}, typeMat4)};
  return rows;
}
TypeTag CellTypeAnalyzer::eval_translateMat4(AstNode *node)
{
  return sigTableRule(*this, node, translateMat4SigRows());
}
ValSuite NodeEmitter::emit_translateMat4()
{
  return runSigTable(*this, translateMat4SigRows());
}

std::string AstHelp::help_scaleMat2(AstNode *)
{
  return "Usage:\n  mat2.scale(scale \u220a F)";
}
std::string AstHelp::help_scaleMat3(AstNode *)
{
  return "Usage:\n  mat3.scale(scale \u220a F)\n  mat3.scale(xScale \u220a F, yScale \u220a F, zScale \u220a F)";
}
std::string AstHelp::help_scaleMat4(AstNode *)
{
  return "Usage:\n  mat4.scale(x \u220a F, y \u220a F, z \u220a F)\n  mat4.scale(F)";
}
std::string AstHelp::help_translateMat4(AstNode *)
{
  return "Usage:\n  mat4.translate(x \u220a F, y \u220a F, z \u220a F)\n  mat4.translate(vec3)\n  mat4.translate(vec4)";
}
