// Parameter literals: the "~" level, binding literals to sheet parameters, and bump pairs.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "formula/parser.h"

namespace {

// Stored by mkBump as the node's data when no parameter was made, so an index and "no index" share
// one field.
constexpr uint32_t noIndex = 0xFFFFFFFFu;

// Elements s * (u - 3), u in [2, 4) built from the low 23 bits of rand(), column by column.
void fillRandomStart(Eigen::MatrixXf &m, float range)
{
  // With range 1 and a 3x3 matrix, s is sqrt(6 / 6) = 1 and the elements lie in [-1, 1). Larger
  // matrices get smaller elements.
  float s = std::sqrt(6.0f * range / float(m.rows() + m.cols()));
  for (Eigen::Index i = 0; i < m.size(); i++) {
    // 0x40000000 is the bit pattern of 2.0f, and the random bits fill only the mantissa, so u
    // stays below 4. Mantissa 0 gives 2.0 and the element -s; 0x400000 gives 3.0 and the element
    // 0.
    uint32_t bits = 0x40000000u | (uint32_t(std::rand()) & 0x7fffffu);
    float u;
    std::memcpy(&u, &bits, sizeof(u));
    m.data()[i] = s * (u - 3.0f);
  }
}

} // namespace

// Expects a node whose first child is a string, which withParams checks before the call. An empty
// string asks for a random start; any other text must be found by findMatParam, or the parse
// fails.
AstNode *FormulaParser::withMatParam(AstNode *node, float range, DistType dist, FormulaSubstr rangeSpan)
{
  TypeTag type = node->data.tt;
  AstNode *str = node->ch[0];
  std::string hashText = str->data.s ? str->data.s : "";
  Eigen::MatrixXf value;
  bool fresh = false;
  if (!hashText.empty()) {
    std::string err = sheet->findMatParam(cell, hashText, type, value);
    if (!err.empty()) {
      setError(err);
      return nullptr;
    }
  }
  else {
    value.resize(type.rows(), type.cols());
    fillRandomStart(value, range);
    fresh = true;
  }
  // Taken only after the lookup succeeded, so a failed one uses up no reusable index.
  unsigned p = mkParam(type, direct);
  sheet->mutParamValue(p) = value;
  if (fresh) {
    // The random values are remembered under their hash text before the rewrite is requested. The
    // value must already be stored in p here, because the hash text is asked for by index.
    sheet->rememberMatParam(sheet->paramHashText(p), value);
    rewrite = true;
  }
  sheet->setParamLiteral(p, range, dist, str->substr, rangeSpan);
  AstNode *n = mkAst(AstType::param, {node}, astDataI(p));
  // mkAst gave the node the span of the last consumed token, which by now belongs to the range
  // after the "~".
  n->substr = node->substr;
  return n;
}

// Without a "~" the operand passes through untouched. Otherwise one range and one distribution are
// read and applied to every literal below the operand that is not yet bound.
AstNode *FormulaParser::parseParam()
{
  AstNode *value = parsePrefixed();
  if (!value) return nullptr;
  if (!consume(T_tilde)) return value;
  // Only the top node decides this default: a matrix inside a larger expression gets linear unless
  // a distribution is written.
  DistType dist = value->t == AstType::paramMat ? xavier : linear;
  std::string_view text;
  if (consume(T_plus)) {
    dist = nonnegative;
  }
  else if (consume(T_star)) {
    dist = exponential;
  }
  else if (consume(T_name, text)) {
    if (text == "nonnegative") dist = nonnegative;
    else if (text == "exponential") dist = exponential;
    else if (text == "xavier") dist = xavier;
    else {
      setError("Expected distribution type");
      return nullptr;
    }
    if (!consume(T_lparen)) {
      setError("Expected '('");
      return nullptr;
    }
    if (!consume(T_number, text)) {
      setError("Expected number");
      return nullptr;
    }
    // Must be read before the closing parenthesis is consumed, since lastSubstr follows the last
    // consumed token.
    FormulaSubstr rangeSpan = lastSubstr();
    if (!consume(T_rparen)) {
      setError("Expected ')'");
      return nullptr;
    }
    return withParams(value, parseLiteralNumber(text), dist, rangeSpan);
  }
  if (!consume(T_number, text)) {
    setError("Expected number");
    return nullptr;
  }
  return withParams(value, parseLiteralNumber(text), dist, lastSubstr());
}

AstNode *FormulaParser::mkBump(AstType t, std::vector<AstNode *> const &args)
{
  // Only plain number nodes qualify; an argument already bound with "~" is a param node and takes
  // the general path below.
  if (args.size() == 2 && args[0] && args[1] && args[0]->t == AstType::number && args[1]->t == AstType::number) {
    unsigned p = mkParam(typeVec2, bumpPair);
    Eigen::MatrixXf &v = sheet->mutParamValue(p);
    // A reused parameter may already have the right shape, and then its storage is kept.
    if (v.rows() != 2 || v.cols() != 1) v.resize(2, 1);
    v(0, 0) = args[0]->data.f;
    v(1, 0) = args[1]->data.f;
    sheet->setParamLiteral(p, 1.0f, linear, FormulaSubstr{args[0]->substr.begin, args[1]->substr.end}, FormulaSubstr{});
    AstNode *n = mkAst(t, {}, astDataI(p));
    n->substr = merge(args[0]->substr, args[1]->substr);
    return n;
  }
  return mkAst(t, args, astDataI(noIndex));
}

float FormulaParser::parseLiteralNumber(std::string_view text)
{
  // strtof needs a terminated text; number tokens are short.
  char buf[64];
  // Up to 63 characters fit with the terminator; a text of 64 or more goes through the string
  // instead.
  size_t n = text.size() < sizeof(buf) - 1 ? text.size() : sizeof(buf) - 1;
  // Declared outside the branch because s may point into it until strtof has run.
  std::string big;
  char const *s = buf;
  if (n < text.size()) {
    big.assign(text);
    s = big.c_str();
  }
  else {
    text.copy(buf, n);
    buf[n] = 0;
  }
  return std::strtof(s, nullptr);
}

AstNode *FormulaParser::mkNumber(float x)
{
  return mkAst(AstType::number, {}, astDataF(x));
}

// A reused parameter still holds its old value, so callers overwrite it. On a mismatch the old
// index stays in the list and is compared again for the next literal.
unsigned FormulaParser::mkParam(TypeTag type, ParamInterp interp)
{
  // The cell's earliest old parameter not yet taken, when it has the same type and interpretation.
  if (!paramsToReuse.empty()) {
    unsigned q = paramsToReuse.back();
    if (sheet->paramTypeOf(q) == type && sheet->paramInterpOf(q) == interp) {
      paramsToReuse.pop_back();
      return q;
    }
    SyncLogger() << "Wanted to reuse param " << q << " but new type " << type << " != old type "
                 << sheet->paramTypeOf(q) << " or new interp " << unsigned(interp) << " != old interp "
                 << unsigned(sheet->paramInterpOf(q));
  }
  return sheet->mkAnonParam(cell, type, interp);
}

// Walks the tree depth first, left to right, so literals take reusable parameters in that order.
// Subtrees without new bindings are returned as the same pointer; a null child or a failed lookup
// makes the whole result null.
AstNode *FormulaParser::withParams(AstNode *node, float range, DistType dist, FormulaSubstr rangeSpan)
{
  if (!node) return nullptr;
  switch (node->t) {
    case AstType::number: {
      unsigned p = mkParam(typeF, direct);
      Eigen::MatrixXf &v = sheet->mutParamValue(p);
      if (v.rows() != 1 || v.cols() != 1) v.resize(1, 1);
      v(0, 0) = node->data.f;
      sheet->setParamLiteral(p, range, dist, node->substr, rangeSpan);
      AstNode *n = mkAst(AstType::param, {node}, astDataI(p));
      n->substr = node->substr;
      return n;
    }
    case AstType::add:
    case AstType::sub: {
      AstNode *re = node->nch == 2 ? node->ch[0] : nullptr;
      AstNode *m = node->nch == 2 ? node->ch[1] : nullptr;
      // Matches a complex literal such as 1 - 2i, parsed as sub(1, mul(2, im)), and binds it as
      // one two-element parameter. The general walk below would make two separate scalars of it.
      if (re && m && re->t == AstType::number && m->t == AstType::mul && m->nch == 2 && m->ch[0] &&
          m->ch[0]->t == AstType::number && m->ch[1] && m->ch[1]->t == AstType::im) {
        unsigned p = mkParam(typeCF, direct);
        Eigen::MatrixXf &v = sheet->mutParamValue(p);
        if (v.rows() != 2 || v.cols() != 1) v.resize(2, 1);
        v(0, 0) = re->data.f;
        // The sign of the operator moves into the imaginary part: 1 - 2i is stored as (1, -2).
        v(1, 0) = node->t == AstType::sub ? -m->ch[0]->data.f : m->ch[0]->data.f;
        FormulaSubstr span = merge(re->substr, m->ch[1]->substr);
        sheet->setParamLiteral(p, range, dist, span, rangeSpan);
        AstNode *n = mkAst(AstType::param, {node}, astDataI(p));
        n->substr = span;
        return n;
      }
      break;
    }
    case AstType::constant:
    // An inner "~" wins: in (1~2 + 3)~4 the 1 keeps range 2 and only the 3 gets range 4.
    case AstType::param:
      return node;
    case AstType::paramMat:
      if (node->nch == 1 && node->ch[0] && node->ch[0]->t == AstType::string) return withMatParam(node, range, dist, rangeSpan);
      break;
    default:
      break;
  }
  if (node->nch <= 0) return node;
  std::vector<AstNode *> ch(size_t(node->nch));
  bool changed = false;
  for (int32_t i = 0; i < node->nch; i++) {
    ch[size_t(i)] = withParams(node->ch[i], range, dist, rangeSpan);
    if (!ch[size_t(i)]) return nullptr;
    changed |= ch[size_t(i)] != node->ch[i];
  }
  if (!changed) return node;
  // Built directly rather than with mkAst, to keep the old node's span. The old node itself is
  // left unmodified.
  return AstNode::mk(*treeArena, node->t, ch, node->substr, node->data);
}
