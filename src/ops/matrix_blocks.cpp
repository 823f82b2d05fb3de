// Pieces and joins of real vectors and matrices: heads and tails, column and row blocks,
// concatenation and stacking, column shifts and repetition of a column or a row.
#include <vector>

#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/matrix_kernels.h"

namespace {

using namespace matops;

// The top-left block of the result's size (head, leftcols, toprows).
struct HeadElem {
  // Matrices are stored column by column, so the block starts at float 0 and steps by the
  // argument's row count. For a 2x2 block of a 3x3 argument, result column 1 starts at source
  // float 3.
  void fwd(LaneRefs const &L) const
  {
    uint32_t R = L.rt.rows(), C = L.rt.cols(), Ra = L.at[0].rows();
    copyBlock(L.rf(), R, L.f(0), Ra, R, C);
  }
  // Adds rather than assigns, since the argument may receive gradient from other uses too.
  // Elements outside the block get nothing.
  void grad(GradRefs const &G) const
  {
    uint32_t R = G.rt.rows(), C = G.rt.cols(), Ra = G.at[0].rows();
    for (uint32_t c = 0; c < C; c++) {
      for (uint32_t r = 0; r < R; r++) G.gaf(0)[r + Ra * c] += G.gf()[r + R * c];
    }
  }
};

// The bottom-right block of the result's size (tail, rightcols, botrows).
struct TailElem {
  // The offset skips the leading rows and the leading whole columns. A 2x2 tail of a 3x4 argument
  // starts at (3 - 2) + 3 * (4 - 2) = 7, which is row 1, column 2.
  void fwd(LaneRefs const &L) const
  {
    uint32_t R = L.rt.rows(), C = L.rt.cols(), Ra = L.at[0].rows(), Ca = L.at[0].cols();
    uint32_t ofs = (Ra - R) + Ra * (Ca - C);
    copyBlock(L.rf(), R, L.f(0) + ofs, Ra, R, C);
  }
  // Must use the same offset as fwd, or the gradient would land on elements the result was not
  // read from.
  void grad(GradRefs const &G) const
  {
    uint32_t R = G.rt.rows(), C = G.rt.cols(), Ra = G.at[0].rows(), Ca = G.at[0].cols();
    uint32_t ofs = (Ra - R) + Ra * (Ca - C);
    for (uint32_t c = 0; c < C; c++) {
      for (uint32_t r = 0; r < R; r++) G.gaf(0)[ofs + r + Ra * c] += G.gf()[r + R * c];
    }
  }
};

// Which dimensions may be smaller than the argument's: both for corner, only the columns for cols,
// only the rows for rows. The other dimension has to match exactly.
enum class Fit { corner, cols, rows };

// A block of the named type cut from one real argument. Complex named types are refused: the
// block would fill only half of a complex value.
template <typename Elem>
ValSuite emitBlock(NodeEmitter &ne, Fit fit, bool folds, bool grad)
{
  TypeTag want = ne.node->data.tt;
  if (!want.isMat()) {
    ne.evalArgs();
    return ne.setInvalidArgs();
  }
  // This check also protects the element functions: TailElem subtracts the sizes as unsigned
  // numbers, which would wrap if the block were larger than the argument.
  auto fits = [&](TypeTag a) {
    switch (fit) {
      case Fit::corner: return a.rows() >= want.rows() && a.cols() >= want.cols();
      case Fit::cols: return a.rows() == want.rows() && want.cols() <= a.cols();
      case Fit::rows: return a.cols() == want.cols() && want.rows() <= a.rows();
    }
    return false;
  };
  // With folds off, a constant argument is not folded here and is left to the pad row below.
  if (folds && ne.matchArgs({typeAnyMat}, false, ValScope::constant) && fits(ne.args[0].type)) {
    ValSuite r = ne.allocResult(want, ValScope::constant);
    if (r.type.isError()) return r;
    foldWith(ne.st, Elem{}, r, ne.args.data(), 1);
    return r;
  }
  if (ne.matchArgs({typeAnyMat}, false, ValScope::pad) && fits(ne.args[0].type)) {
    ValSuite r = ne.allocResult(want, ValScope::pad);
    if (r.type.isError()) return r;
    emitFwdWith<LanePolicy::activeZero, Elem, 1>(ne.st, Elem{}, r, ne.args.data());
    if (grad) emitGradWith<Elem, 1>(ne.st, Elem{}, r, ne.args.data());
    return r;
  }
  return ne.setInvalidArgs();
}

// ---- concat, vstack, hstack ---------------------------------------------------------------

struct ConcatElem {
  // Both arguments are single columns, so their floats simply follow each other: a vec2 and a vec3
  // fill floats 0 to 1 and 2 to 4.
  void fwd(LaneRefs const &L) const
  {
    uint32_t m = L.at[0].rows(), n = L.at[1].rows();
    copyFloats(L.rf(), L.f(0), m);
    copyFloats(L.rf() + m, L.f(1), n);
  }
};

// Copies one argument into the result at a row offset (vstack) or column offset (hstack).
struct StackElem {
  // Counted in rows when rows is true, else in columns; it is the sum of the sizes of the
  // arguments placed before this one.
  uint64_t offset = 0;
  bool rows = true;
  void fwd(LaneRefs const &L) const
  {
    // Stacked rows are scattered over the result's columns, so they need a strided copy. Stacked
    // columns are contiguous, because the argument has as many rows as the result, and one plain
    // copy does. With 2 rows and offset 1, that copy starts at float 2.
    uint32_t R = L.rt.rows(), Ra = L.at[0].rows(), Ca = L.at[0].cols();
    if (rows) {
      copyBlock(L.rf() + offset, R, L.f(0), Ra, Ra, Ca);
    }
    else {
      copyFloats(L.rf() + R * offset, L.f(0), Ra * Ca);
    }
  }
};

// The analyzer and the emitter share this, so both reach the same type. The first argument sets
// the dimension that all must share, and the other one is summed. An error type with err empty
// means unfit arguments; with err set, the result would be too large.
TypeTag stackType(std::span<TypeTag const> ts, bool rows, std::string &err)
{
  if (ts.empty() || !ts[0].isMat()) return typeError;
  // Summed in 64 bits, so that the size limit sees the true total before it is narrowed to 32
  // bits.
  uint64_t sum = 0;
  for (TypeTag t : ts) {
    if (!t.isMat() || (rows ? t.cols() != ts[0].cols() : t.rows() != ts[0].rows())) return typeError;
    sum += rows ? t.rows() : t.cols();
  }
  err = rows ? sizeLimitError(sum, ts[0].cols()) : sizeLimitError(ts[0].rows(), sum);
  if (!err.empty()) return typeError;
  return rows ? typeMat(uint32_t(sum), ts[0].cols()) : typeMat(ts[0].rows(), uint32_t(sum));
}

TypeTag evalStack(CellTypeAnalyzer &ta, AstNode *node, bool rows)
{
  std::vector<TypeTag> ts;
  for (int32_t i = 0; i < node->nch; i++) ts.push_back(ta.eval(node->ch[i]));
  std::string err;
  TypeTag t = stackType(ts, rows, err);
  // The size message is tested first, because stackType returns the error type in that case as
  // well and the message would be lost.
  if (!err.empty()) return ta.setError(err, node);
  return t.isError() ? ta.setError() : t;
}

ValSuite emitStack(NodeEmitter &ne, bool rows)
{
  if (!ne.matchArgs({typeAnyMat}, true, ValScope::pad)) return ne.setInvalidArgs();
  std::vector<TypeTag> ts;
  for (ValSuite const &a : ne.args) ts.push_back(a.type);
  std::string err;
  TypeTag t = stackType(ts, rows, err);
  if (!err.empty()) return ne.setError(err);
  if (t.isError()) return ne.setInvalidArgs();
  ValSuite r = ne.allocResult(t, ValScope::pad);
  if (r.type.isError()) return r;
  uint64_t offset = 0;
  // One kernel per argument, all writing into the same r. The blocks do not overlap and together
  // fill it: stacking a 2x2 on a 3x2 uses row offsets 0 and 2 in a result of 5 rows.
  for (ValSuite const &a : ne.args) {
    emitFwdWith<LanePolicy::every, StackElem, 1>(ne.st, StackElem{offset, rows}, r, &a);
    offset += rows ? a.type.rows() : a.type.cols();
  }
  return r;
}

// ---- shiftleft, colwise, rowwise --------------------------------------------------------

struct ShiftElem {
  // Between 0 and the argument's column count, as checked by emit_shiftleft; the narrowing in fwd
  // and the subtraction C - N rely on it.
  int64_t n = 0;
  void fwd(LaneRefs const &L) const
  {
    uint32_t R = L.at[0].rows(), C = L.at[0].cols();
    uint32_t N = uint32_t(n);
    // For a 2x3 argument and a shift of 1, this moves 4 floats from float 2 to the front, and the
    // loop then fills column 2 from the argument's last column. With a shift equal to the column
    // count nothing moves, and every column becomes a copy of the last.
    memmove(L.rf(), L.f(0) + N * R, size_t(R) * (C - N) * 4);
    for (uint32_t j = C - N; j < C; j++) memmove(L.rf() + R * j, L.f(0) + R * (C - 1), R * 4);
  }
};

// Reads as many floats as the result has rows; the shape test passed to emitRepeat guarantees that
// the argument has them.
struct ColwiseElem {
  void fwd(LaneRefs const &L) const
  {
    uint32_t M = L.rt.rows(), N = L.rt.cols();
    for (uint32_t c = 0; c < N; c++) copyFloats(L.rf() + M * c, L.f(0), M);
  }
};

// The argument has one row, so float c is its column c. Two rows made from 5 7 are stored as 5 5 7
// 7.
struct RowwiseElem {
  void fwd(LaneRefs const &L) const
  {
    uint32_t M = L.rt.rows(), N = L.rt.cols();
    for (uint32_t c = 0; c < N; c++) {
      float v = L.f(0)[c];
      for (uint32_t i = 0; i < M; i++) L.rf()[i + M * c] = v;
    }
  }
};

// colwise and rowwise: folded for a constant argument, else one kernel.
template <typename Elem>
ValSuite emitRepeat(NodeEmitter &ne, bool (*ok)(TypeTag want, TypeTag a))
{
  // The result's size comes from the type named in the call, and ok decides whether the argument
  // can fill it. As ok is a plain function pointer, the lambdas passed for it cannot capture
  // anything.
  TypeTag want = ne.node->data.tt;
  if (!want.isMat()) {
    ne.evalArgs();
    return ne.setInvalidArgs();
  }
  for (ValScope s : {ValScope::constant, ValScope::pad}) {
    if (!ne.matchArgs({typeAnyMat}, false, s) || !ok(want, ne.args[0].type)) continue;
    ValSuite r = ne.allocResult(want, s);
    if (r.type.isError()) return r;
    if (s == ValScope::constant) foldWith(ne.st, Elem{}, r, ne.args.data(), 1);
    else emitFwdWith<LanePolicy::activeZero, Elem, 1>(ne.st, Elem{}, r, ne.args.data());
    return r;
  }
  return ne.setInvalidArgs();
}

} // namespace

// These eight forms name their result type, so it is taken from the node without looking at the
// argument. Whether the argument fits is checked only on emission.
TypeTag CellTypeAnalyzer::eval_headMat(AstNode *node) { return node->data.tt; }
TypeTag CellTypeAnalyzer::eval_tailMat(AstNode *node) { return node->data.tt; }
TypeTag CellTypeAnalyzer::eval_leftcols(AstNode *node) { return node->data.tt; }
TypeTag CellTypeAnalyzer::eval_rightcols(AstNode *node) { return node->data.tt; }
TypeTag CellTypeAnalyzer::eval_toprows(AstNode *node) { return node->data.tt; }
TypeTag CellTypeAnalyzer::eval_botrows(AstNode *node) { return node->data.tt; }
TypeTag CellTypeAnalyzer::eval_colwise(AstNode *node) { return node->data.tt; }
TypeTag CellTypeAnalyzer::eval_rowwise(AstNode *node) { return node->data.tt; }

TypeTag CellTypeAnalyzer::eval_concat(AstNode *node)
{
  TypeTag a = node->nch > 0 ? eval(node->ch[0]) : typeUndef;
  TypeTag b = node->nch > 1 ? eval(node->ch[1]) : typeUndef;
  if (!a.isVec() || !b.isVec()) return setError();
  // The first size is widened before the addition, so the sum cannot wrap ahead of the limit
  // check. The emitter repeats the check on the types it actually gets.
  std::string err = sizeLimitError(uint64_t(a.rows()) + b.rows(), 1);
  if (!err.empty()) return setError(err, node);
  return typeVec(a.rows() + b.rows());
}

TypeTag CellTypeAnalyzer::eval_vstack(AstNode *node) { return evalStack(*this, node, true); }
TypeTag CellTypeAnalyzer::eval_hstack(AstNode *node) { return evalStack(*this, node, false); }

// A shift keeps the size, so the matrix's type is the result's type. The count is not examined
// until emission.
TypeTag CellTypeAnalyzer::eval_shiftleft(AstNode *node)
{
  if (node->nch != 2) return setError();
  return eval(node->ch[0]);
}

// head and tail fold a constant argument but emit no gradient kernel here; the four column and row
// forms do the opposite.
ValSuite NodeEmitter::emit_headMat() { return emitBlock<HeadElem>(*this, Fit::corner, true, false); }
ValSuite NodeEmitter::emit_tailMat() { return emitBlock<TailElem>(*this, Fit::corner, true, false); }
ValSuite NodeEmitter::emit_leftcols() { return emitBlock<HeadElem>(*this, Fit::cols, false, true); }
ValSuite NodeEmitter::emit_rightcols() { return emitBlock<TailElem>(*this, Fit::cols, false, true); }
ValSuite NodeEmitter::emit_toprows() { return emitBlock<HeadElem>(*this, Fit::rows, false, true); }
ValSuite NodeEmitter::emit_botrows() { return emitBlock<TailElem>(*this, Fit::rows, false, true); }

ValSuite NodeEmitter::emit_concat()
{
  if (!matchArgs({typeAnyVec, typeAnyVec}, false, ValScope::pad)) return setInvalidArgs();
  std::string err = sizeLimitError(uint64_t(args[0].type.rows()) + args[1].type.rows(), 1);
  if (!err.empty()) return setError(err);
  ValSuite r = allocResult(typeVec(args[0].type.rows() + args[1].type.rows()), ValScope::pad);
  if (r.type.isError()) return r;
  emitFwdWith<LanePolicy::activeZero, ConcatElem, 2>(st, ConcatElem{}, r, args.data());
  return r;
}

ValSuite NodeEmitter::emit_vstack() { return emitStack(*this, true); }
ValSuite NodeEmitter::emit_hstack() { return emitStack(*this, false); }

ValSuite NodeEmitter::emit_shiftleft()
{
  if (!node || node->nch != 2) return setInvalidArgs();
  // Only the matrix goes through argument matching. The count is emitted separately below, since
  // it must end up as a compile-time integer and not as a kernel operand.
  evalSpecial(node->ch[0]);
  if (!matchArgs({typeAnyMat}, false, ValScope::constant) && !matchArgs({typeAnyMat}, false, ValScope::pad)) {
    return setInvalidArgs();
  }
  // Its scope tells which of the two matches succeeded, and that later chooses between folding and
  // a kernel.
  ValSuite a = args[0];
  ValSuite nv = emitChild(node->ch[1]);
  std::optional<int32_t> n = st.out.getConstantInt(nv);
  if (!n) return setError("Dimensions must be constant ints");
  // The negative test comes first, so the unsigned comparison only sees valid counts. A shift by
  // the full column count is allowed.
  if (*n < 0 || uint32_t(*n) > a.type.cols()) return setInvalidArgs();
  ShiftElem e{*n};
  if (a.scope == ValScope::constant) {
    ValSuite r = allocResult(a.type, ValScope::constant);
    if (r.type.isError()) return r;
    foldWith(st, e, r, &a, 1);
    return r;
  }
  ValSuite r = allocResult(a.type, ValScope::pad);
  if (r.type.isError()) return r;
  emitFwdWith<LanePolicy::activeZero, ShiftElem, 1>(st, e, r, &a);
  return r;
}

ValSuite NodeEmitter::emit_colwise()
{
  return emitRepeat<ColwiseElem>(*this, [](TypeTag want, TypeTag a) { return a.cols() == 1 && a.rows() == want.rows(); });
}

ValSuite NodeEmitter::emit_rowwise()
{
  return emitRepeat<RowwiseElem>(*this, [](TypeTag want, TypeTag a) { return a.rows() == 1 && a.cols() == want.cols(); });
}

std::string AstHelp::help_headMat(AstNode *)
{
  return "Usage:\n  vecN.head(vec) -- return first N elements\n  matMxN.head(mat) -- top left corner";
}
std::string AstHelp::help_tailMat(AstNode *)
{
  return "Usage:\n  vecN.tail(vec) -- return last N elements\n  matMxN.tail(mat) -- bottom right corner\n  See also head";
}
std::string AstHelp::help_concat(AstNode *) { return "Usage:\n  concat(vec, vec) -- return a longer vec"; }
std::string AstHelp::help_vstack(AstNode *) { return "Usage:\n  vstack(mat, mat...) -- stack rows vertically"; }
std::string AstHelp::help_hstack(AstNode *) { return "Usage:\n  hstack(mat, mat...) -- stack columns horizontally"; }
std::string AstHelp::help_leftcols(AstNode *) { return "Usage:\n  matMxN.leftcols(a \u220a mat) -- left columns of a"; }
std::string AstHelp::help_rightcols(AstNode *) { return "Usage:\n  matMxN.rightcols(a \u220a mat) -- right columns of a"; }
std::string AstHelp::help_toprows(AstNode *) { return "Usage:\n  matMxN.toprows(a \u220a mat) -- top rows of a"; }
std::string AstHelp::help_botrows(AstNode *) { return "Usage:\n  matMxN.botrows(a \u220a mat) -- bottom rows of a"; }
std::string AstHelp::help_shiftleft(AstNode *)
{
  return "Usage:\n  shiftleft(a \u220a mat, N \u220a int) -- shift columns right by N, replicating rightmost column";
}
std::string AstHelp::help_colwise(AstNode *)
{
  return "Usage:\n  matMxN.colwise(a \u220a vecM) -- duplicate the column-vector a N times to make an MxN matrix";
}
std::string AstHelp::help_rowwise(AstNode *)
{
  return "Usage:\n  matMxN.rowwise(a \u220a mat1xN) -- duplicate the row-vector a M times to make an MxN matrix";
}
