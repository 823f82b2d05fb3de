/*
 * Builds one static table of signature rows and hands it to both the type rule and the emitter, so
 * the type found for a call and the kernel emitted for it come from the same list. Each vector
 * form contributes a row for constant arguments followed by a per-step row.
 */
#include "ops/dot.h"

#include <span>
#include <vector>

#include "formula/ast_help.h"
#include "ops/kernel_shapes.h"
#include "ops/product_lane_elems.h"
#include "compiler/node_emitter.h"
#include "compiler/sig_table.h"
#include "compiler/type_analyzer.h"

namespace {

using namespace prodlane;

// Indexes both entries without a count check, so it fits only rows that take two arguments.
bool sameLength(std::span<ValSuite const> a)
{
  return a[0].type.rows() == a[1].type.rows();
}

// A form tried with constants first, then in the pad.
template <typename Elem>
void addForm(std::vector<SigRow> &rows, TypeTag a, TypeTag b, TypeTag result, bool (*sizeOk)(std::span<ValSuite const>))
{
  rows.push_back(withSizes(laneConstRow<Elem, 2>({a, b}, result), sizeOk, nullptr));
  rows.push_back(withSizes(lanePadRow<LanePolicy::activeZero, Elem, 2>({a, b}, result), sizeOk, nullptr));
}

std::vector<SigRow> mkDotRows()
{
  std::vector<SigRow> rows;
  addForm<DotFixedElem<2>>(rows, typeVec2, typeVec2, typeF, nullptr);
  addForm<DotFixedElem<3>>(rows, typeVec3, typeVec3, typeF, nullptr);
  addForm<DotFixedElem<4>>(rows, typeVec4, typeVec4, typeF, nullptr);
  // The two wildcards do not tie the lengths together, so sameLength has to refuse pairs such as 5
  // and 6 elements.
  addForm<DotRealDynElem>(rows, typeAnyVec, typeAnyVec, typeF, sameLength);
  addForm<DotComplexDynElem>(rows, typeAnyCVec, typeAnyCVec, typeCF, sameLength);
  return rows;
}

} // namespace

std::span<SigRow const> dotSigRows()
{
  static std::vector<SigRow> const rows = mkDotRows();
  return rows;
}

TypeTag CellTypeAnalyzer::eval_dot(AstNode *node)
{
  return sigTableRule(*this, node, dotSigRows());
}

ValSuite NodeEmitter::emit_dot()
{
  return runSigTable(*this, dotSigRows());
}

std::string AstHelp::help_dot(AstNode *)
{
  return "Usage:\n  dot(a \u220a vec, b \u220a vec)";
}
