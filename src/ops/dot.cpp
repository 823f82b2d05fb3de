#include "ops/dot.h"

#include <span>
#include <vector>

#include "formula/ast_help.h"
#include "ops/lane_ptr_kernels.h"
#include "ops/product_lane_elems.h"
#include "compiler/node_emitter.h"
#include "compiler/sig_table.h"
#include "compiler/type_analyzer.h"

namespace {

using namespace prodlane;

bool sameLength(std::span<ValSuite const> a)
{
  return a[0].type.rows() == a[1].type.rows();
}

// A form tried with constants first, then in the pad.
template <typename Elem>
void addForm(std::vector<SigRow> &rows, TypeTag a, TypeTag b, TypeTag result, bool (*sizeOk)(std::span<ValSuite const>))
{
  rows.push_back(withSizes(ptrConstRow<Elem, 2>({a, b}, result), sizeOk, nullptr));
  rows.push_back(withSizes(ptrPadRow<LanePolicy::activeZero, Elem, 2>({a, b}, result), sizeOk, nullptr));
}

std::vector<SigRow> mkDotRows()
{
  std::vector<SigRow> rows;
  addForm<DotFixedElem<2>>(rows, typeVec2, typeVec2, typeF, nullptr);
  addForm<DotFixedElem<3>>(rows, typeVec3, typeVec3, typeF, nullptr);
  addForm<DotFixedElem<4>>(rows, typeVec4, typeVec4, typeF, nullptr);
  addForm<DotRealDynElem>(rows, typeAnyVec, typeAnyVec, typeF, sameLength);
  addForm<DotComplexDynElem>(rows, typeAnyCVec, typeAnyCVec, typeCF, sameLength);
  return rows;
}

} // namespace

TypeTag CellTypeAnalyzer::eval_dot(AstNode *node)
{
  TypeTag t[2];
  for (int32_t i = 0; i < node->nch; i++) {
    TypeTag ti = eval(node->ch[i]);
    if (i < 2) t[i] = ti;
  }
  if (node->nch == 2 && t[0].isCVec() && t[1].isCVec()) return typeCF;
  return typeF;
}

ValSuite NodeEmitter::emit_dot()
{
  static std::vector<SigRow> const rows = mkDotRows();
  return runSigTable(*this, rows);
}

std::string AstHelp::help_dot(AstNode *)
{
  return "Usage:\n  dot(a \u220a vec, b \u220a vec)";
}
