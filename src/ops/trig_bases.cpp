// Fourier and Chebyshev bases: cvecN.fourierbasis(theta) and vecN.chebbasis(x), the result's type
// carried by the node. A matrix-typed prefix fills the first column and zeros the rest.
#include "ops/complex_elem.h"
#include "ops/trig_bases.h"

#include <cmath>
#include <string>

#include "formula/ast_help.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "ops/kernel_shapes.h"

using namespace kshape;

void setFourierBasis(std::span<Cf> v, float theta)
{
  size_t const n = v.size();
  if (n == 0) return;
  v[0] = {1.0f, 0.0f};
  for (size_t k = 1; 2 * k - 1 < n; k++) {
    float phi = theta * float(k);
    float s, c;
    sincosf(phi, &s, &c);
    v[2 * k - 1] = {c, s};
    if (2 * k < n) v[2 * k] = {c, -s};
  }
}

void setChebBasis(std::span<float> v, float x)
{
  size_t const n = v.size();
  if (n == 0) return;
  v[0] = 1.0f;
  if (n < 2) return;
  v[1] = x;
  float const x2 = x + x;
  for (size_t j = 2; j < n; j++) v[j] = std::fma(x2, v[j - 1], -v[j - 2]);
}

namespace {

// One lane: the basis over the rows, zeros over the other columns.
struct FourierLane {
  void fwd(LaneRefs const &L) const
  {
    auto *out = reinterpret_cast<Cf *>(L.r);
    setFourierBasis({out, L.rt.rows()}, L.f(0)[0]);
    for (uint32_t k = L.rt.rows(); k < L.rt.nElem(); k++) out[k] = {0.0f, 0.0f};
  }
};
struct ChebLane {
  void fwd(LaneRefs const &L) const
  {
    float *out = L.rf();
    setChebBasis({out, L.rt.rows()}, L.f(0)[0]);
    for (uint32_t k = L.rt.rows(); k < L.rt.nElem(); k++) out[k] = 0.0f;
  }
};

// The carried type's kind decides: refused for a prefix of the other kind.
ValSuite emitBasis(NodeEmitter &ne, TypeKind wantKind, SigRow (*rowOf)(TypeTag))
{
  TypeTag carried = ne.node->data.tt;
  if (carried.kind() != wantKind) {
    ne.evalArgs();
    return ne.setInvalidArgs();
  }
  SigRow const row = rowOf(carried);
  return runSigTable(ne, std::span<SigRow const>(&row, 1));
}

} // namespace

SigRow fourierBasisRow(TypeTag carried)
{
  return lanePadRow<LanePolicy::activeZero, FourierLane, 1, false>({typeF}, carried);
}
SigRow chebBasisRow(TypeTag carried)
{
  return lanePadRow<LanePolicy::activeZero, ChebLane, 1, false>({typeF}, carried);
}

TypeTag CellTypeAnalyzer::eval_fourierbasis(AstNode *node)
{
  return node->data.tt;
}
TypeTag CellTypeAnalyzer::eval_chebbasis(AstNode *node)
{
  return node->data.tt;
}

ValSuite NodeEmitter::emit_fourierbasis()
{
  return emitBasis(*this, TK_cmat, fourierBasisRow);
}
ValSuite NodeEmitter::emit_chebbasis()
{
  return emitBasis(*this, TK_mat, chebBasisRow);
}

std::string AstHelp::help_fourierbasis(AstNode *)
{
  return "Usage:\n  cvecN.fourierbasis(theta ∊ F)";
}
std::string AstHelp::help_chebbasis(AstNode *)
{
  return "Usage:\n  vecN.chebbasis(x ∊ F)";
}
