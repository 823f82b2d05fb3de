/*
 * Gives the binary product its result type, its emitter and its usage text. The type rule works
 * from the two operand types alone and takes the first test that matches. The emitter offers the
 * node to the parameter path first and otherwise runs one ordered table of forms. A refusal by
 * that path can leave both operands already evaluated in the emitter's args, where the table finds
 * them.
 */
#include "ops/mul.h"

#include "formula/ast_help.h"
#include "ops/mul_param.h"
#include "ops/mul_rows.h"
#include "ops/mul_transform.h"
#include "compiler/cell_emitter.h"
#include "compiler/compiled_sheet.h"
#include "compiler/node_emitter.h"
#include "compiler/sig_table.h"
#include "compiler/type_analyzer.h"

namespace {

// The forms of `*` after the parameter path, in the order they are tried.
std::vector<SigRow> mkMulRows()
{
  std::vector<SigRow> rows;
  mulrows::appendScalarRows(rows);  // 1-4
  mulrows::appendScaleRows(rows);   // 5-23
  mulrows::appendFixedRows(rows);   // 24-32
  appendTransformRows(rows);        // 33-34: transforms of drawings and frames
  mulrows::appendSizedRows(rows);   // 35-38
  mulrows::appendSizedDotRows(rows);  // 39-40
  return rows;
}

// Built on first use and shared by every later product.
std::vector<SigRow> const &mulRows()
{
  static std::vector<SigRow> const rows = mkMulRows();
  return rows;
}

} // namespace

TypeTag CellTypeAnalyzer::eval_mul(AstNode *node)
{
  if (node->nch != 2) return setError();
  TypeTag l = eval(node->ch[0]);
  TypeTag r = eval(node->ch[1]);
  // Booleans count as floats in most of the scalar tests below.
  bool lF = l.isF() || l.isBool(), rF = r.isF() || r.isBool();
  if (lF && rF) return typeF;
  if (lF && r.isCF()) return typeCF;
  if (lF && r.isMat()) return r;
  if (l.isF() && r.isCMat()) return r;
  if (l.isCF() && (rF || r.isCF())) return typeCF;
  if (l.isCF() && r.isCMat()) return r;
  if (l.isMat() && rF) return l;
  if (l.isCMat() && (r.isF() || r.isCF())) return l;
  // Two column vectors of one element are a 1x1 matrix product, as the emitter takes them.
  if (l.isVec() && r.isVec() && l.rows() == r.rows() && l.rows() > 1) return typeF;
  // The dot products are tested before the matrix products because column vectors also pass as
  // matrices: two vec3 give a float here.
  if (l.isCVec() && r.isCVec() && l.rows() == r.rows() && l.rows() > 1) return typeCF;
  if (l.isMat() && r.isMat()) return typeMat(l.rows(), r.cols());
  // Two real matrices have returned above, so at least one side is complex and the result is too.
  if ((l.isMat() || l.isCMat()) && (r.isMat() || r.isCMat())) return typeCMat(l.rows(), r.cols());
  if (l == typeMat4 && (r.isDrawOp() || r.isVideoFrame())) return r;
  return setError();
}

ValSuite NodeEmitter::emit_mul()
{
  ValSuite out;
  // True means that the path has taken the node, even if out holds an allocation error, so the
  // table must not run as well.
  if (emitParamProduct(*this, out)) return out;
  return runSigTable(*this, mulRows());
}

std::string AstHelp::help_mul(AstNode *)
{
  return "Usage:\n"
         "  F|CF * F|CF\n"
         "  F|CF * vec|cvec|mat|cmat\n"
         "  vec|cvec|mat|cmat * F|CF\n"
         "  mat4 * DrawOp -- adds a DrawOpTransform node\n"
         "  mat4 * VideoFrame -- premultiplies the transformation matrix";
}
