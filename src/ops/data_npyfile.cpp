// The npyfile operation: a constant matrix from a member of a zip of .npy files, copied into the
// cell every step; and the bare form of a named archived parameter, which only reports its usage.
#include <cstring>
#include <memory>
#include <string>

#include "base/npy.h"
#include "data/cached_resources.h"
#include "doc/sheet_doc.h"
#include "formula/ast_help.h"
#include "ops/kernel_shapes.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "runtime/cpu_state.h"
#include "values/type_layout.h"

namespace {

// Copies the matrix (held column by column, as values are) into every active lane; zeros elsewhere.
// The matrix lives in the archive object that the compiled sheet's arena keeps alive, so a reload
// of the file that drops it from the cache cannot free what these lists still read.
struct NpyFileKernel {
  float const *mat;
  ValSuite r;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    uint32_t bytes = 4 * r.type.nElem();
    kshape::Lanes const rl = kshape::padLanes<N>(pad, r);
    kshape::eachActiveLane<N>(rl, st.template activeLanes<N>(), bytes, [&](int l) { std::memcpy(rl.lane(l), mat, bytes); });
  }
};

} // namespace

TypeTag CellTypeAnalyzer::eval_npyfileMat(AstNode *node) { return node->data.tt; }

ValSuite NodeEmitter::emit_npyfileMat()
{
  TypeTag t = node->data.tt;
  if (!t.isMat() || t.nElem() == 0) return setInvalidArgs();
  evalArgs();
  if (evalFailed || args.size() != 2) return setInvalidArgs();
  auto fn = st.out.getConstantString(args[0]);
  if (!fn || fn->empty()) return setError("filename must be constant string", args[0].node);
  std::string path = ce.sheet ? ce.sheet->resolveFilename(ce.cell, std::string(*fn)) : std::string(*fn);
  auto member = st.out.getConstantString(args[1]);
  if (!member) return setError("member name must be constant string", args[1].node);

  // An archive that loaded once keeps serving after its file went away: its error is not looked at.
  auto [archive, err] = cachedResources.load<MatZipLoad>(path);
  if (!archive) return setError(err.value_or(path + ": failed to load"));
  // Only the member asked for is inflated.
  std::string memberErr;
  Eigen::MatrixXf const *found = archive->matrix(std::string(*member) + ".npy", memberErr);
  if (!memberErr.empty()) return setError(memberErr);
  if (!found || (found->rows() == 0 && found->cols() == 0)) return setError("No such matrix in " + path);
  Eigen::MatrixXf const &m = *found;
  if (uint32_t(m.rows()) != t.rows() || uint32_t(m.cols()) != t.cols()) {
    return setError(path + ":" + std::string(*member) + " is " + std::to_string(m.rows()) + "x" +
                    std::to_string(m.cols()) + "but expected " + typeName(t));
  }
  ValSuite r = allocResult(t, ValScope::pad);
  st.out.arena.keepAlive.push_back(archive);
  st.evalop(NpyFileKernel{m.data(), r});
  return r;
}

std::string AstHelp::help_npyfileMat(AstNode *)
{
  return "Usage:\n  matMxN.npyfile(filename \u220a string, membername \u220a string) -- returns a matrix read from a "
         "zipfile of numpy files";
}

TypeTag CellTypeAnalyzer::eval_paramMat(AstNode *node) { return node->data.tt; }

// With "~" and a range the parser makes the form a parameter; a bare one reaching here is an error.
ValSuite NodeEmitter::emit_paramMat() { return setInvalidArgs(); }

std::string AstHelp::help_paramMat(AstNode *)
{
  return "Usage:\n  matMxN.param(name \u220a string) ~ range -- a named parameter, stored in "
         "$basename.params/param_$name.npy\n    where $basename is from the sheet name";
}
