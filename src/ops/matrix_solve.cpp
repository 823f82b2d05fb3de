// Least-squares solves A x = b per lane by one of five decompositions.
#include <optional>
#include <string_view>

#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/matrix_solve.h"

namespace {

enum class Method { jacobiSvd, bdcSvd, fullPivLu, householderQr, cod };

// The null test has to come first, because a string_view cannot be built from a null pointer. An
// unknown name gives nullopt, which emit_solve turns into an argument error.
std::optional<Method> methodByName(char const *s)
{
  if (!s) return std::nullopt;
  std::string_view n(s);
  if (n == "jacobi_svd") return Method::jacobiSvd;
  if (n == "bdc_svd") return Method::bdcSvd;
  if (n == "full_piv_lu") return Method::fullPivLu;
  if (n == "householder_qr") return Method::householderQr;
  if (n == "cod") return Method::cod;
  return std::nullopt;
}

} // namespace

// x has one element per column of A: a 5 x 3 matrix gives a vec3.
TypeTag CellTypeAnalyzer::eval_solve(AstNode *node)
{
  TypeTag a = node->nch > 0 ? eval(node->ch[0]) : typeUndef;
  TypeTag b = node->nch > 1 ? eval(node->ch[1]) : typeUndef;
  if (!a.isMat() || !b.isVec()) return setError();
  return typeVec(a.cols());
}

ValSuite NodeEmitter::emit_solve()
{
  // The method is named by the node's own string, not by an argument, and is settled before the
  // arguments are matched.
  std::optional<Method> m = methodByName(node ? node->data.s : nullptr);
  if (!m) return setInvalidArgs();
  if (!matchArgs({typeAnyMat, typeAnyVec}, false, ValScope::pad)) return setInvalidArgs();
  // The solvers copy as many floats from b as A has rows, so a shorter b would be read past its
  // end.
  if (args[0].type.rows() != args[1].type.rows()) return setInvalidArgs();
  ValSuite r = allocResult(typeVec(args[0].type.cols()), ValScope::pad);
  if (r.type.isError()) return r;
  // The result is allocated by now, and each case appends the forward record that fills it.
  switch (*m) {
    case Method::jacobiSvd: appendSolveJacobiSvd(st, r, args.data()); break;
    case Method::bdcSvd: appendSolveBdcSvd(st, r, args.data()); break;
    case Method::fullPivLu: appendSolveFullPivLu(st, r, args.data()); break;
    case Method::householderQr: appendSolveHouseholderQr(st, r, args.data()); break;
    case Method::cod: appendSolveCod(st, r, args.data()); break;
  }
  return r;
}

std::string AstHelp::help_solve(AstNode *)
{
  return "Usage:\n  solve.svd(A \u220a mat, b \u220a vec) -- return x, the least squares solution to Ax = b)\n"
         "  solve.jacobi_svd, solve.bdc_svd, solve.full_piv_lu, solve.householder_qr, solve.cod: other algorithms\n  ";
}
