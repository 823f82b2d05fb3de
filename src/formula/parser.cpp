/*
 * Builds the parse tree of one cell's formula by recursive descent, all inside the constructor.
 * Each precedence level is a method that calls the next tighter one, from parseExpr down to
 * parseAtom, and nodes are allocated in the sheet's arena. A parse method that fails records the
 * error and returns null, which its callers pass up. Parameters and forks from the cell's last
 * parse wait in lists for reuse, and those left over are killed at the end. parseWithRewrites
 * repeats the parse for as long as it asks for the formula to be rewritten.
 */
#include "formula/parser.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/log.h"
#include "base/stack_depth.h"
#include "formula/ast_help.h"


namespace {

// Means no cell when getCell returns it, and also marks a parameter index too large to hold.
constexpr uint32_t noIndex = 0xFFFFFFFFu;

// Leaves the nesting level entered for one parse function.
struct NestingExit {
  // Made only after enter() has succeeded, since a refused enter() has not raised the count. As a
  // destructor it lowers the count on every return path.
  int &n;
  ~NestingExit() { n--; }
};

// fbits matters only for constants: it is the float's bit pattern, stored in the data word as an
// integer.
struct SpecialName {
  char const *name;
  AstType t;
  uint32_t fbits;
};

// resolveName searches these before the cells, so a cell named "e" or "time" is not reached by its
// bare name.
SpecialName const specialNames[] = {
  {"dt", AstType::dt, 0},
  {"time", AstType::time, 0},
  {"seed", AstType::seed, 0},
  {"initial", AstType::initial, 0},
  {"fail.time", AstType::failTime, 0},
  {"fail.cellCount", AstType::failCellCount, 0},
  {"fork", AstType::fork, 0},
  {"pi", AstType::constant, 0x40490fdbu},
  {"e", AstType::constant, 0x402df854u},
  {"inf", AstType::constant, 0x7f800000u},
  {"nan", AstType::constant, 0x7fc00000u},
};

// The suffix is the text after the size in a typed call. The empty one is a plain cast, so
// vec3(...) becomes a typecast and vec3.zero(...) a zeroMat.
struct TypeSuffix {
  char const *suffix;
  AstType t;
};

TypeSuffix const typeSuffixes[] = {
  {"", AstType::typecast},
  {".ones", AstType::onesMat},
  {".zero", AstType::zeroMat},
  {".unit", AstType::unitMat},
  {".identity", AstType::identityMat},
  {".constant", AstType::constantMat},
  {".linspaced", AstType::linspacedMat},
  {".param", AstType::paramMat},
  {".npyfile", AstType::npyfileMat},
  {".reshape", AstType::reshape},
  {".head", AstType::headMat},
  {".tail", AstType::tailMat},
  {".leftcols", AstType::leftcols},
  {".rightcols", AstType::rightcols},
  {".toprows", AstType::toprows},
  {".botrows", AstType::botrows},
  {".rowwise", AstType::rowwise},
  {".colwise", AstType::colwise},
  {".onnx", AstType::onnx},
  {".hdf5", AstType::hdf5},
  {".polybasis", AstType::polybasis},
  {".chebbasis", AstType::chebbasis},
  {".fourierbasis", AstType::fourierbasis},
  {".randomNormal", AstType::randomNormal},
  {".randomNormalRun", AstType::randomNormalRun},
};

} // namespace

FormulaParser::FormulaParser(FormulaDoc *sheet_, unsigned cell_)
    : sheet(sheet_), cell(cell_), tokenizer(sheet_, cell_, sheet_->formulaOf(cell_).c_str())
{
  treeArena = &sheet->formulaArena();
  // A formula cut at the token limit is still parsed, so that nesting past its limit is named as such.
  if (!tokenizer.ok && !tokenizer.tooLong) {
    // Returns before the reuse lists are filled, so nothing is killed: after a tokenizer error the
    // cell keeps its parameters and forks.
    setError(tokenizer.error);
    errorLoc = tokenizer.errorLoc;
    return;
  }
  // Runs before the parse, so the fence annotations are there even when the parse fails.
  matchFences();
  auto const &cp = sheet->paramsOfCell(cell);
  // Stored in reverse, because entries are taken from the back: forks 4, 7, 9 are kept as 9, 7, 4
  // and mkFork hands out 4 first.
  paramsToReuse.assign(cp.rbegin(), cp.rend());
  auto const &cf = sheet->forksOfCell(cell);
  forksToReuse.assign(cf.rbegin(), cf.rend());
  // These point into the token vector, which must not grow or move from here on.
  cur = tokenizer.tokens.data();
  tokEnd = cur + tokenizer.tokens.size();
  ok = true;
  root = parseFormula();
  // The cut text may fail merely because its end is missing, so the token limit's own message
  // replaces that error. A nesting error is kept.
  if (tokenizer.tooLong && !tooDeep) {
    error = tokenizer.error;
    errorLoc = tokenizer.errorLoc;
    ok = false;
  }
  // Makes the two results agree: either there is a tree and ok is true, or root is null and ok is
  // false.
  if (!root || !ok) {
    root = nullptr;
    ok = false;
  }
  // Whatever the parse did not take back is no longer in the formula. This runs after a failed
  // parse too. The list is moved out first, so the member is already empty when the first
  // killParam is called.
  std::vector<unsigned> leftParams = std::move(paramsToReuse);
  paramsToReuse.clear();
  for (unsigned p : leftParams) sheet->killParam(p);
  std::vector<unsigned> leftForks = std::move(forksToReuse);
  forksToReuse.clear();
  for (unsigned f : leftForks) sheet->killFork(f);
}

FormulaParser::~FormulaParser() = default;

// A later error replaces an earlier one, which lets an outer form put its own message over that of
// its failed part. With helpFor, that node's usage text follows the message.
void FormulaParser::setError(std::string message, AstNode *at, AstNode *helpFor)
{
  // Forms that replace the error of a failed part keep this one.
  if (tooDeep) return;
  error = std::move(message);
  if (helpFor) {
    error += "\n";
    error += AstHelp::help(helpFor);
  }
  // Without a node the error is placed at the last token consumed, not at the one that did not
  // fit.
  errorLoc = at ? at->substr : lastSubstr();
  ok = false;
  if (sheet && sheet->parseVerbosity() > 0) {
    SyncLogger() << sheet->getCellName(cell) << ": " << error;
  }
}

// Pairs parentheses and braces with a stack of open ones and annotates each as matched or bad. It
// looks only at tokens, independently of the parse.
void FormulaParser::matchFences()
{
  std::vector<Token const *> stack;
  // depth is the number of fences still open around the pair: in ((a)) the outer pair has 0 and
  // the inner pair 1.
  auto mk = [this](AstType t, Token const *tok, uint32_t depth) {
    annotations.push_back(Annotation{t, tok->substr, depth});
  };
  for (Token const &tok : tokenizer.tokens) {
    switch (tok.t) {
      case T_lparen:
      case T_lbrace:
        stack.push_back(&tok);
        break;
      case T_rparen:
      case T_rbrace: {
        TokenType opener = tok.t == T_rparen ? T_lparen : T_lbrace;
        // A closer that does not fit the innermost opener is marked bad and leaves the stack
        // alone, so that opener can still meet its own closer.
        if (!stack.empty() && stack.back()->t == opener) {
          Token const *o = stack.back();
          stack.pop_back();
          mk(AstType::fence, o, uint32_t(stack.size()));
          mk(AstType::fence, &tok, uint32_t(stack.size()));
        }
        else {
          mk(AstType::badfence, &tok, 0);
        }
        break;
      }
      case T_semicolon:
        // A semicolon ends a statement, so parentheses still open before it are bad; an open brace
        // may hold several statements and stops the loop. In (a; b) the opener is marked here and
        // the closer then finds an empty stack.
        while (!stack.empty() && stack.back()->t == T_lparen) {
          mk(AstType::badfence, stack.back(), 0);
          stack.pop_back();
        }
        break;
      default:
        break;
    }
  }
  // Openers still on the stack at the end of the text never met a closer.
  while (!stack.empty()) {
    mk(AstType::badfence, stack.back(), 0);
    stack.pop_back();
  }
}

// On a mismatch nothing moves and text keeps its old value, so a caller can try one kind after
// another.
bool FormulaParser::consume(TokenType kind, std::string_view &text)
{
  if (curType() != kind) return false;
  // Read before cur moves on. The text is a view, which is why names are copied into the arena
  // before they go into a node.
  text = tokenizer.getSubstr(*cur);
  last = cur++;
  consumed = true;
  return true;
}

bool FormulaParser::consume(TokenType kind)
{
  if (curType() != kind) return false;
  last = cur++;
  consumed = true;
  return true;
}

FormulaSubstr FormulaParser::lastSubstr() const
{
  // last is meaningful only once a token has been consumed; before that the span is empty.
  return consumed ? last->substr : FormulaSubstr{};
}

// The node's span is the last consumed token. After operands have been parsed that is the end of
// the right side, so callers save the operator's span beforehand and set it on the node.
AstNode *FormulaParser::mkAst(AstType t, std::vector<AstNode *> const &children, AstNode::Data data)
{
  return AstNode::mk(*treeArena, t, children, lastSubstr(), data);
}

AstNode *FormulaParser::mkAst(AstType t, std::initializer_list<AstNode *> children, AstNode::Data data)
{
  return AstNode::mk(*treeArena, t, children, lastSubstr(), data);
}

// Parses operand (op operand)* into a tree that leans left: a - b - c becomes sub(sub(a, b), c).
// With once set it stops after one operator and leaves a second one unconsumed for the callers.
AstNode *FormulaParser::parseLeft(AstNode *(FormulaParser::*operand)(), BinOp const *ops, size_t nops, bool once)
{
  AstNode *lhs = (this->*operand)();
  if (!lhs) return nullptr;
  while (true) {
    TokenType tt = curType();
    BinOp const *op = nullptr;
    for (size_t i = 0; i < nops; i++) {
      if (ops[i].tok == tt) op = &ops[i];
    }
    if (!op) return lhs;
    // A left chain deepens the tree without any recursion in the parser, so nesting does not see
    // it. This count bounds the depth that recursive walks such as FlowAnalyzer::scan will meet.
    if (++chainOps > maxFormulaOperators) {
      // The error must be set before tooDeep, because setError ignores messages once tooDeep is
      // true.
      setError("Formula nested too deeply");
      tooDeep = true;
      return nullptr;
    }
    consume(tt);
    FormulaSubstr opSpan = lastSubstr();
    AstNode *rhs = (this->*operand)();
    if (!rhs) return nullptr;
    lhs = mkAst(op->t, {lhs, rhs});
    lhs->substr = opSpan;
    if (once) return lhs;
  }
}

// Parses statements separated by semicolons, both for the whole formula and for the braced bodies
// of if and for. Empty text gives a formula node without children.
AstNode *FormulaParser::parseFormula()
{
  std::vector<AstNode *> exprs;
  while (true) {
    // Skips one extra semicolon, so ;a and a;;b are accepted.
    consume(T_semicolon);
    if (curType() == T_none) break;
    AstNode *e = parseExpr();
    if (!e) return nullptr;
    exprs.push_back(e);
    if (curType() == T_none) break;
    if (consume(T_semicolon)) continue;
    // The brace is left for the caller, which consumes it as the end of its body.
    if (curType() == T_rbrace) break;
    setError("Expected ';', '}', or eof");
    return nullptr;
  }
  return mkAst(AstType::formula, exprs);
}

// Assignment is the loosest level and groups to the right through its own recursion: a = b = c
// becomes assign(a, assign(b, c)).
AstNode *FormulaParser::parseExpr()
{
  if (!enter()) return nullptr;
  NestingExit exit{nesting};
  AstNode *lhs = parseSwitch();
  if (!lhs) return nullptr;
  if (!consume(T_assign)) return lhs;
  FormulaSubstr opSpan = lastSubstr();
  AstNode *rhs = parseExpr();
  if (!rhs) return nullptr;
  AstNode *n = mkAst(AstType::assign, {lhs, rhs});
  n->substr = opSpan;
  return n;
}

bool FormulaParser::enter()
{
  // The fixed limit bounds the nesting, and the stack check covers a parse that starts with little
  // stack left. The count rises only on success, matching NestingExit.
  if (nesting >= maxFormulaNesting || stackNearlyFull()) {
    setError("Formula nested too deeply");
    tooDeep = true;
    return false;
  }
  nesting++;
  return true;
}

// The last branch recurses, so p ? x : q ? y : z becomes switch_(p, x, switch_(q, y, z)). The
// middle branch is parsed one level tighter, so a conditional there needs parentheses.
AstNode *FormulaParser::parseSwitch()
{
  if (!enter()) return nullptr;
  NestingExit exit{nesting};
  AstNode *c = parseImplies();
  if (!c) return nullptr;
  if (!consume(T_question)) return c;
  FormulaSubstr opSpan = lastSubstr();
  AstNode *a = parseImplies();
  if (!a) return nullptr;
  if (!consume(T_colon)) {
    setError("Expected ':' to match '?'");
    return nullptr;
  }
  AstNode *b = parseSwitch();
  if (!b) return nullptr;
  AstNode *n = mkAst(AstType::switch_, {c, a, b});
  n->substr = opSpan;
  return n;
}

AstNode *FormulaParser::parseImplies()
{
  static BinOp const ops[] = {{T_arrow, AstType::implies}};
  return parseLeft(&FormulaParser::parseOr, ops, 1, false);
}

AstNode *FormulaParser::parseOr()
{
  static BinOp const ops[] = {{T_oror, AstType::or_}};
  return parseLeft(&FormulaParser::parseAnd, ops, 1, false);
}

AstNode *FormulaParser::parseAnd()
{
  static BinOp const ops[] = {{T_andand, AstType::and_}};
  return parseLeft(&FormulaParser::parseUnion, ops, 1, false);
}

AstNode *FormulaParser::parseUnion()
{
  static BinOp const ops[] = {{T_bar, AstType::union_}};
  return parseLeft(&FormulaParser::parseIntersection, ops, 1, false);
}

AstNode *FormulaParser::parseIntersection()
{
  static BinOp const ops[] = {{T_amp, AstType::intersection}};
  return parseLeft(&FormulaParser::parseEquals, ops, 1, false);
}

AstNode *FormulaParser::parseEquals()
{
  static BinOp const ops[] = {{T_eqeq, AstType::eq}, {T_neq, AstType::neq}};
  // With once set, a == b == c is not taken as a chain; (a == b) == c is accepted.
  return parseLeft(&FormulaParser::parseSimilar, ops, 2, true);
}

AstNode *FormulaParser::parseSimilar()
{
  static BinOp const ops[] = {{T_tilde3, AstType::mbs}};
  return parseLeft(&FormulaParser::parseCompare, ops, 1, true);
}

// Collects a whole chain of comparisons in one node: a < b <= c becomes compare(a, lt(b), le(c)).
// Each operator node holds only its right side, and its left side is the operand before it in the
// list.
AstNode *FormulaParser::parseCompare()
{
  static BinOp const ops[] = {
    {T_lt, AstType::lt}, {T_gt, AstType::gt}, {T_le, AstType::le}, {T_ge, AstType::ge}, {T_tilde2, AstType::sim},
  };
  auto find = [&](TokenType tt) -> BinOp const * {
    for (BinOp const &op : ops) {
      if (op.tok == tt) return &op;
    }
    return nullptr;
  };
  AstNode *first = parseDotCompare();
  if (!first) return nullptr;
  // Without a comparison operator the operand is passed up unwrapped.
  if (!find(curType())) return first;
  std::vector<AstNode *> ch{first};
  // Starts as the first operator's span and grows to the last one's, so the compare node covers
  // all its operators.
  FormulaSubstr span = cur->substr;
  while (BinOp const *op = find(curType())) {
    consume(op->tok);
    FormulaSubstr opSpan = lastSubstr();
    span = merge(span, opSpan);
    AstNode *rhs = parseDotCompare();
    if (!rhs) return nullptr;
    AstNode *n = mkAst(op->t, {rhs});
    n->substr = opSpan;
    ch.push_back(n);
  }
  AstNode *n = mkAst(AstType::compare, ch);
  n->substr = span;
  return n;
}

AstNode *FormulaParser::parseDotCompare()
{
  static BinOp const ops[] = {
    {T_doteq, AstType::compeq}, {T_dotneq, AstType::compneq}, {T_dotge, AstType::compge},
    {T_dotgt, AstType::compgt}, {T_dotle, AstType::comple},   {T_dotlt, AstType::complt},
  };
  return parseLeft(&FormulaParser::parseShift, ops, 6, false);
}

AstNode *FormulaParser::parseShift()
{
  static BinOp const ops[] = {{T_shl, AstType::left}, {T_shr, AstType::right}};
  return parseLeft(&FormulaParser::parseSum, ops, 2, false);
}

AstNode *FormulaParser::parseSum()
{
  static BinOp const ops[] = {
    {T_plus, AstType::add}, {T_minus, AstType::sub}, {T_dotplus, AstType::compadd}, {T_dotminus, AstType::compsub},
  };
  return parseLeft(&FormulaParser::parseProduct, ops, 4, false);
}

AstNode *FormulaParser::parseProduct()
{
  static BinOp const ops[] = {
    {T_star, AstType::mul}, {T_slash, AstType::div}, {T_dotstar, AstType::compmul}, {T_dotslash, AstType::compdiv},
  };
  return parseLeft(&FormulaParser::parsePower, ops, 4, false);
}

AstNode *FormulaParser::parsePower()
{
  static BinOp const ops[] = {{T_caret, AstType::pow}, {T_dotpow, AstType::comppow}};
  // Only one power is taken, so a ^ b ^ c needs parentheses to say which way it groups.
  return parseLeft(&FormulaParser::parseParam, ops, 2, true);
}

AstNode *FormulaParser::parsePrefixed()
{
  TokenType tt = curType();
  // Tested before enter(), so an operand without a prefix does not use up a nesting level here.
  // Prefixes recurse, so each one does.
  if (tt != T_plus && tt != T_bang && tt != T_minus) return parseSuffixed(true);
  if (!enter()) return nullptr;
  NestingExit exit{nesting};
  if (consume(T_plus)) {
    FormulaSubstr opSpan = lastSubstr();
    AstNode *e = parsePrefixed();
    if (!e) return nullptr;
    // A plus sign leaves no node of its own. Before a number, the node is remade so that its span
    // includes the sign.
    if (e->t != AstType::number) return e;
    AstNode *n = mkAst(AstType::number, {}, e->data);
    n->substr = merge(opSpan, e->substr);
    return n;
  }
  if (consume(T_bang)) {
    FormulaSubstr opSpan = lastSubstr();
    AstNode *e = parsePrefixed();
    if (!e) return nullptr;
    AstNode *n = mkAst(AstType::not_, {e});
    n->substr = opSpan;
    return n;
  }
  if (consume(T_minus)) {
    FormulaSubstr opSpan = lastSubstr();
    AstNode *e = parsePrefixed();
    if (!e) return nullptr;
    // The sign is folded into the literal: -2 is the number -2, not neg(2), and --2 is 2 again.
    if (e->t == AstType::number) {
      AstNode *n = mkAst(AstType::number, {}, astDataF(-e->data.f));
      n->substr = merge(opSpan, e->substr);
      return n;
    }
    // An imaginary literal such as 3i arrives as mul(3, im). Negating its factor gives mul(-3,
    // im), which keeps the form of a literal.
    if (e->t == AstType::mul && e->nch == 2 && e->ch[0] && e->ch[0]->t == AstType::number && e->ch[1] &&
        e->ch[1]->t == AstType::im) {
      AstNode *n = mkAst(AstType::mul, {mkNumber(-e->ch[0]->data.f), e->ch[1]});
      n->substr = merge(opSpan, e->substr);
      return n;
    }
    AstNode *n = mkAst(AstType::neg, {e});
    n->substr = opSpan;
    return n;
  }
  return parseSuffixed(true);
}

// Applies index, call and brace suffixes from left to right, each wrapping the node so far.
// allowWith is false for the range of a for clause, where an open brace begins the loop body.
AstNode *FormulaParser::parseSuffixed(bool allowWith)
{
  // parseAtom reads this flag after a name to decide whether a brace belongs to it. It goes back
  // to true at once, so that atoms parsed later are not affected.
  atomTakesBinding = allowWith;
  AstNode *node = parseAtom();
  atomTakesBinding = true;
  if (!node) return nullptr;
  while (true) {
    // Suffixes nest their node like binary operators and count against the same limit.
    TokenType tt = curType();
    if ((tt == T_lbracket || tt == T_lparen || (allowWith && tt == T_lbrace)) && ++chainOps > maxFormulaOperators) {
      setError("Formula nested too deeply");
      tooDeep = true;
      return nullptr;
    }
    if (consume(T_lbracket)) {
      FormulaSubstr span = lastSubstr();
      // A name stays unresolved until its use is known, because mkCall must see the callee as
      // written. Here it is the thing indexed, so it becomes a cell or special value now.
      std::vector<AstNode *> ch{resolveName(node)};
      // Testing for the closer at the top of the loop accepts an empty list and a trailing comma.
      while (!consume(T_rbracket)) {
        AstNode *e = parseSwitch();
        if (!e) return nullptr;
        ch.push_back(e);
        if (consume(T_comma)) continue;
        if (curType() != T_rbracket) {
          setError("Expected ',' or ']'");
          return nullptr;
        }
      }
      node = mkAst(AstType::index, ch);
      node->substr = span;
    }
    else if (consume(T_lparen)) {
      std::vector<AstNode *> args;
      while (!consume(T_rparen)) {
        if (curType() == T_none) {
          // Passing the callee puts its usage text under the error of an unfinished call.
          setError("Expected value", nullptr, node);
          return nullptr;
        }
        AstNode *a = parseArg();
        if (!a) return nullptr;
        args.push_back(a);
        if (consume(T_comma)) continue;
        if (curType() != T_rparen) {
          setError("Expected ',' or ')'", nullptr, node);
          return nullptr;
        }
      }
      FormulaSubstr calleeSpan = node->substr;
      // A null result means the parentheses pick an element instead of making a call: m(1, 2)
      // becomes element(m, 1, 2).
      AstNode *call = mkCall(node, args);
      if (call) {
        // A bump node keeps its own span, widened by the callee's; another call is marked at its
        // callee.
        call->substr = call->t == AstType::bumpTukey ? merge(call->substr, calleeSpan) : calleeSpan;
        node = call;
      }
      else {
        std::vector<AstNode *> ch{resolveName(node)};
        ch.insert(ch.end(), args.begin(), args.end());
        node = mkAst(AstType::element, ch);
        node->substr = calleeSpan;
      }
    }
    else if (allowWith && curType() == T_lbrace) {
      AstNode *opts = parseAssoc();
      if (!opts) return nullptr;
      node = mkAst(AstType::with, {resolveName(node), opts});
    }
    else {
      break;
    }
  }
  return resolveName(node);
}

// Parses one operand without suffixes. A bare name comes back unresolved so that parseSuffixed can
// still use it as a callee. This is where bracketed forms recurse, so each atom counts as a
// nesting level.
AstNode *FormulaParser::parseAtom()
{
  if (!enter()) return nullptr;
  NestingExit exit{nesting};
  std::string_view text;
  switch (curType()) {
    case T_name: {
      consume(T_name, text);
      AstNode *node = mkAst(AstType::name, {}, astDataS(treeArena->strdup(text)));
      // A binding reads a cell as if other cells had different values: a{b = 1, c += 2} becomes
      // hypobinding(a, b, 1, c, add(c, 2)). FlowAnalyzer::scan relies on this order of base, then
      // pairs.
      if (atomTakesBinding && consume(T_lbrace)) {
        FormulaSubstr braceSpan = lastSubstr();
        AstNode *target = resolveName(node);
        if (target->t != AstType::cellref) {
          setError("Expected cellref");
          return nullptr;
        }
        std::vector<AstNode *> ch{target};
        while (!consume(T_rbrace)) {
          AstNode *bound = parseCellName();
          if (!bound) return nullptr;
          TokenType op = curType();
          if (op != T_assign && op != T_plusassign && op != T_minusassign) {
            setError("Expected '=', '+=', '-='");
            return nullptr;
          }
          consume(op);
          AstNode *value = parseExpr();
          if (!value) return nullptr;
          bound = resolveName(bound);
          // The same bound node becomes both the target and the left operand, so the tree shares
          // it between two parents.
          if (op == T_plusassign) value = mkAst(AstType::add, {bound, value});
          if (op == T_minusassign) value = mkAst(AstType::sub, {bound, value});
          ch.push_back(bound);
          ch.push_back(value);
          if (consume(T_comma)) continue;
          if (curType() != T_rbrace) {
            setError("Expected ',' or '}'");
            return nullptr;
          }
        }
        node = mkAst(AstType::hypobinding, ch);
        node->substr = braceSpan;
      }
      if (consume(T_at)) {
        if (!consume(T_number, text)) {
          setError("Expected number");
          return nullptr;
        }
        float v = parseLiteralNumber(text);
        // 4294967296 is two to the 32nd, the first value a uint32_t cannot hold. Converting such a
        // float would be undefined, so it becomes noIndex, as does a NaN, which fails the
        // comparison.
        uint32_t idx = v < 4294967296.0f ? uint32_t(v) : noIndex;
        node = mkAst(AstType::paramref, {resolveName(node)}, astDataI(idx));
      }
      return node;
    }
    case T_number: {
      consume(T_number, text);
      AstNode *num = mkAst(AstType::number, {}, astDataF(parseLiteralNumber(text)));
      // A number directly before a name or the imaginary unit multiplies it: 2x becomes mul(2, x).
      if (curType() == T_im || curType() == T_name) {
        AstNode *a = parseAtom();
        if (!a) return nullptr;
        return mkAst(AstType::mul, {num, resolveName(a)});
      }
      return num;
    }
    case T_string: {
      // Kept because consume moves cur on. The string comes from the token's own text, not from
      // the span in the formula.
      Token const *t = cur;
      consume(T_string);
      return mkAst(AstType::string, {}, astDataS(treeArena->strdup(t->text)));
    }
    case T_color:
      consume(T_color, text);
      return mkAst(AstType::color, {}, astDataS(treeArena->strdup(text)));
    case T_im:
      consume(T_im);
      return mkAst(AstType::im, {});
    case T_if: {
      consume(T_if);
      if (!consume(T_lparen)) {
        setError("Expected '('");
        return nullptr;
      }
      AstNode *c = parseExpr();
      if (!c) return nullptr;
      if (!consume(T_rparen)) {
        setError("Expected closing ')'");
        return nullptr;
      }
      // A braced branch may hold several statements and becomes a formula node; otherwise the
      // branch is one expression. That expression may be another if, which is how else if works.
      auto branch = [this]() -> AstNode * {
        if (!consume(T_lbrace)) return parseExpr();
        AstNode *b = parseFormula();
        if (!b) return nullptr;
        if (!consume(T_rbrace)) {
          setError("Expected '}'");
          return nullptr;
        }
        return b;
      };
      AstNode *a = branch();
      if (!a) return nullptr;
      // Without an else the node has two children instead of three.
      if (!consume(T_else)) return mkAst(AstType::switch_, {c, a});
      AstNode *b = branch();
      if (!b) return nullptr;
      return mkAst(AstType::switch_, {c, a, b});
    }
    case T_for: {
      consume(T_for);
      FormulaSubstr forSpan = lastSubstr();
      AstNode *var = nullptr, *range = nullptr;
      if (!parseIterClause(var, range)) return nullptr;
      if (!consume(T_lbrace)) {
        setError("Expected '{'");
        return nullptr;
      }
      AstNode *body = parseFormula();
      if (!body) {
        // Replaces the message from inside the body, unless the formula was nested too deeply.
        setError("Expected body");
        return nullptr;
      }
      if (!consume(T_rbrace)) {
        setError("Expected '}'");
        return nullptr;
      }
      AstNode *n = mkAst(AstType::forloop, {var, range, body});
      n->substr = forSpan;
      return n;
    }
    case T_lbracket: {
      consume(T_lbracket);
      FormulaSubstr span = lastSubstr();
      std::vector<AstNode *> elems;
      while (!consume(T_rbracket)) {
        AstNode *e = parseExpr();
        if (!e) return nullptr;
        elems.push_back(e);
        if (consume(T_comma)) continue;
        // Goes back to the loop condition, which consumes the bracket and ends the list.
        if (curType() == T_rbracket) continue;
        if (curType() == T_for) {
          // The for form takes exactly one expression: [x * 2 for x in xs] becomes
          // itervector(mul(x, 2), x, xs), while [a, b for x in xs] is an error.
          if (elems.size() != 1) {
            setError("[expr for index] must have a single expr");
            return nullptr;
          }
          consume(T_for);
          AstNode *var = nullptr, *range = nullptr;
          if (!parseIterClause(var, range)) return nullptr;
          if (!consume(T_rbracket)) {
            setError("Expected ']'");
            return nullptr;
          }
          AstNode *n = mkAst(AstType::itervector, {elems[0], var, range});
          n->substr = span;
          return n;
        }
        setError("Expected ',' or ']'");
        return nullptr;
      }
      AstNode *n = mkAst(AstType::vector, elems);
      n->substr = span;
      return n;
    }
    case T_lparen: {
      consume(T_lparen);
      AstNode *e = parseExpr();
      if (!e) return nullptr;
      if (!consume(T_rparen)) {
        setError("Expected closing ')'");
        return nullptr;
      }
      // Parentheses leave no node; grouping shows only in the shape of the tree.
      return e;
    }
    case T_symbol:
      consume(T_symbol, text);
      // A new symbol is made in the sheet right away, even if the parse fails later.
      return mkAst(AstType::symbol, {}, astDataI(sheet->mkSymbol(std::string(text))));
    case T_lbrace:
      return parseAssoc();
    case T_reduce:
      return parseReduce();
    case T_cell: {
      // Read before consume, which moves cur to the next token.
      uint32_t c = cur->cell;
      consume(T_cell);
      return mkAst(AstType::cellref, {}, astDataI(c));
    }
    default:
      setError("Expected identifier");
      return nullptr;
  }
}

AstNode *FormulaParser::parseArg()
{
  // parseSwitch stops before '=', which parseExpr would turn into an assignment. So f(x, n = 3)
  // gets kwarg(n, 3) as its second argument.
  AstNode *a = parseSwitch();
  if (!a) return nullptr;
  if (!consume(T_assign)) return a;
  FormulaSubstr opSpan = lastSubstr();
  AstNode *v = parseExpr();
  if (!v) return nullptr;
  AstNode *n = mkAst(AstType::kwarg, {a, v});
  n->substr = opSpan;
  return n;
}

// Turns a name used as a value into a special value or a cell reference. Other nodes come back
// unchanged, so resolving twice does no harm.
AstNode *FormulaParser::resolveName(AstNode *node)
{
  if (!node || node->t != AstType::name) return node;
  std::string_view name(node->data.s ? node->data.s : "");
  for (SpecialName const &sn : specialNames) {
    if (name != sn.name) continue;
    AstNode::Data d;
    // Resolving "fork" takes a fork index, so it must happen once for each use in the text and in
    // text order.
    if (sn.t == AstType::fork) d = astDataI(mkFork());
    if (sn.t == AstType::constant) d = astDataI(sn.fbits);
    AstNode *n = mkAst(sn.t, {}, d);
    n->substr = node->substr;
    return n;
  }
  unsigned c = sheet->getCell(std::string(name));
  // An unknown name is no error here; it stays a name node, as loop variables need.
  if (c == noIndex) return node;
  AstNode *n = mkAst(AstType::cellref, {}, astDataI(c));
  n->substr = node->substr;
  return n;
}

AstNode *FormulaParser::parseCellName()
{
  std::string_view text;
  if (!consume(T_name, text)) {
    setError("Expected cell name");
    return nullptr;
  }
  return mkAst(AstType::name, {}, astDataS(treeArena->strdup(text)));
}

// Builds a chain with the last entry outermost, each node holding its key in the data word: {a =
// 1, b = 2} gives an assoc for b whose children are the assoc for a and the value 2.
AstNode *FormulaParser::parseAssoc()
{
  if (!consume(T_lbrace)) {
    setError("Expected '{'");
    return nullptr;
  }
  if (curType() == T_none) {
    setError("Expected name = value");
    return nullptr;
  }
  // Empty braces give an assoc without children, the only such node made here.
  if (consume(T_rbrace)) return mkAst(AstType::assoc, {}, astDataS(treeArena->strdup("")));
  AstNode *prev = nullptr;
  while (true) {
    std::string_view key;
    if (!consume(T_name, key)) {
      setError("Expected name = value");
      return nullptr;
    }
    if (!consume(T_assign)) {
      setError("Expected '='");
      return nullptr;
    }
    AstNode *v = parseSwitch();
    if (!v) return nullptr;
    AstNode::Data d = astDataS(treeArena->strdup(key));
    prev = prev ? mkAst(AstType::assoc, {prev, v}, d) : mkAst(AstType::assoc, {v}, d);
    if (consume(T_comma)) {
      // Accepts a comma before the closing brace.
      if (consume(T_rbrace)) return prev;
      continue;
    }
    if (consume(T_rbrace)) return prev;
    setError("Expected ',' or '}'");
    return nullptr;
  }
}

// Parses "name in range" for loops, vectors and reduce. var stays an unresolved name. On failure
// var may already be set, so callers must go by the result.
bool FormulaParser::parseIterClause(AstNode *&var, AstNode *&range)
{
  var = parseCellName();
  if (!var) {
    setError("Expected variable");
    return false;
  }
  if (!consume(T_in)) {
    setError("Expected 'in'");
    return false;
  }
  // The range is read without binary operators, so a sum needs parentheses: x in (a + b).
  range = parseSuffixed(false);
  if (!range) {
    setError("Expected range");
    return false;
  }
  return true;
}

// Parses reduce, an operator, and (expr for name in range). The operator is stored in the data
// word as its token number, so renumbering TokenType changes what these nodes hold.
AstNode *FormulaParser::parseReduce()
{
  if (!consume(T_reduce)) {
    setError("Expected 'reduce'");
    return nullptr;
  }
  FormulaSubstr span = lastSubstr();
  TokenType op = curType();
  switch (op) {
    case T_amp:
    case T_star:
    case T_dotstar:
    case T_dotslash:
    case T_dotplus:
    case T_dotminus:
    case T_plus:
    case T_minus:
    case T_slash:
    case T_bar:
    case T_andand:
    case T_oror:
    case T_semicolon:
      consume(op);
      break;
    default:
      setError("Expected operator");
      return nullptr;
  }
  if (!consume(T_lparen)) {
    setError("Expected '('");
    return nullptr;
  }
  std::vector<AstNode *> exprs;
  while (true) {
    if (curType() == T_rparen) {
      setError("reduce with fixed args not handled yet");
      return nullptr;
    }
    AstNode *e = parseExpr();
    if (!e) return nullptr;
    exprs.push_back(e);
    if (consume(T_comma)) continue;
    if (curType() == T_rparen) {
      setError("reduce with fixed args not handled yet");
      return nullptr;
    }
    if (curType() == T_for) break;
    setError("Expected ',' or ')'");
    return nullptr;
  }
  // Several expressions before the for are read first and refused only here.
  if (exprs.size() != 1) {
    setError("reduce op (expr for index) must have a single expr");
    return nullptr;
  }
  consume(T_for);
  AstNode *var = nullptr, *range = nullptr;
  if (!parseIterClause(var, range)) return nullptr;
  if (!consume(T_rparen)) {
    setError("Expected ')'");
    return nullptr;
  }
  AstNode *n = mkAst(AstType::reduce, {exprs[0], var, range}, astDataI(uint32_t(op)));
  n->substr = span;
  return n;
}

// The suffix must match a list entry whole. An unknown one gives null without setting an error, so
// the caller has to deal with it.
AstNode *FormulaParser::mkTypeCall(TypeTag tt, std::string_view suffix, std::vector<AstNode *> const &args)
{
  for (TypeSuffix const &ts : typeSuffixes) {
    if (suffix == ts.suffix) return mkAst(ts.t, args, astDataTT(tt));
  }
  return nullptr;
}

unsigned FormulaParser::mkFork()
{
  // Reuse goes by position, not by identity: if the cell held forks 4 and 7 and a new fork is
  // written in front, the new one gets 4, the next gets 7 and the last gets a fresh index.
  if (!forksToReuse.empty()) {
    unsigned f = forksToReuse.back();
    forksToReuse.pop_back();
    return f;
  }
  return sheet->mkAnonFork(cell);
}

// Parses, and while the parser asks for a rewrite, applies it and parses again from the start. The
// result is the last parser made, with its error set if the limit was reached or rewrite refused.
std::unique_ptr<FormulaParser> parseWithRewrites(std::function<std::unique_ptr<FormulaParser>()> const &parse,
                                                 std::function<bool()> const &rewrite)
{
  std::unique_ptr<FormulaParser> fp = parse();
  for (int tries = 0; fp->rewrite; tries++) {
    // tries counts the rewrites already done. With a limit of 2 there would be at most two
    // rewrites and three parses.
    if (tries >= maxFormulaRewrites || !rewrite()) {
      fp->root = nullptr;
      fp->setError(stringprintf("Formula still asks to be rewritten after %d rewrites", maxFormulaRewrites));
      // The message concerns the whole formula, so the token position that setError recorded is
      // cleared.
      fp->errorLoc = FormulaSubstr{};
      break;
    }
    // Destroys the old parser before the next one is built; a plain assignment would keep both
    // alive during the new parse.
    fp.reset();
    fp = parse();
  }
  return fp;
}
