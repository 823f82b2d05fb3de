#pragma once
// Formula parser: recursive descent from tokens to a parse tree in the sheet's arena.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formula/annotation.h"
#include "formula/ast.h"
#include "formula/formula_doc.h"
#include "formula/tokenizer.h"
#include "values/type_tag.h"

// One parse of one cell's formula: tokens, tree or first error, and bracket annotations.
struct FormulaParser {
  FormulaDoc *sheet;
  unsigned cell;
  FormulaTokenizer tokenizer;
  Token const *cur = nullptr;
  Token const *tokEnd = nullptr;
  Token const *last = nullptr;
  std::vector<unsigned> paramsToReuse;
  std::vector<unsigned> forksToReuse;
  AstNode *root = nullptr;
  std::string error;
  FormulaSubstr errorLoc;
  bool ok = false;
  bool consumed = false;
  bool rewrite = false;
  std::vector<Annotation> annotations;

  // Tokenizes and parses the cell's formula at once.
  FormulaParser(FormulaDoc *sheet, unsigned cell);
  ~FormulaParser();
  FormulaParser(FormulaParser const &) = delete;
  FormulaParser &operator=(FormulaParser const &) = delete;

  // Records the error: message (plus helpFor's usage text), span of `at` or of the last token.
  void setError(std::string message, AstNode *at = nullptr, AstNode *helpFor = nullptr);
  // Fills the annotations with fence and badfence records for the brackets.
  void matchFences();
  // The current token's kind, T_none at the end.
  TokenType curType() const { return cur < tokEnd ? cur->t : T_none; }
  // Consumes the current token when it has kind `kind`, storing its source text.
  bool consume(TokenType kind, std::string_view &text);
  // Consumes the current token when it has kind `kind`.
  bool consume(TokenType kind);
  // The span of the last consumed token, 0:0 before any.
  FormulaSubstr lastSubstr() const;
  // A node in the arena with the span of the last consumed token.
  AstNode *mkAst(AstType t, std::vector<AstNode *> const &children, AstNode::Data data = {});
  AstNode *mkAst(AstType t, std::initializer_list<AstNode *> children, AstNode::Data data = {});

  // Precedence levels, loosest first; each returns null after an error.
  AstNode *parseFormula();
  AstNode *parseExpr();
  AstNode *parseSwitch();
  AstNode *parseImplies();
  AstNode *parseOr();
  AstNode *parseAnd();
  AstNode *parseUnion();
  AstNode *parseIntersection();
  AstNode *parseEquals();
  AstNode *parseSimilar();
  AstNode *parseCompare();
  AstNode *parseDotCompare();
  AstNode *parseShift();
  AstNode *parseSum();
  AstNode *parseProduct();
  AstNode *parsePower();
  AstNode *parseParam();
  AstNode *parsePrefixed();
  AstNode *parseSuffixed(bool allowWith);
  AstNode *parseAtom();

  // One call argument, with an optional "name =" keyword.
  AstNode *parseArg();
  // A name node turned into a special node or a cell reference; other nodes unchanged.
  AstNode *resolveName(AstNode *node);
  // A name token as an unresolved name node.
  AstNode *parseCellName();
  // An option list in braces.
  AstNode *parseAssoc();
  // A reduction, from the "reduce" keyword.
  AstNode *parseReduce();
  // The "name in range" of a loop, comprehension or reduction, after its "for"; false after an error.
  bool parseIterClause(AstNode *&var, AstNode *&range);

  // The node of a built-in call, or null when the callee is no built-in name.
  AstNode *mkCall(AstNode *callee, std::vector<AstNode *> const &args);
  // The node of a "bump" call: a parameter pair for two numbers, else the arguments.
  AstNode *mkBump(AstType t, std::vector<AstNode *> const &args);
  // The node of a call of a type name with a suffix such as ".zero"; null for unknown suffixes.
  AstNode *mkTypeCall(TypeTag tt, std::string_view suffix, std::vector<AstNode *> const &args);
  // A fork index for the formula, reused or new.
  unsigned mkFork();

  // The longest numeric prefix of `text` as a float.
  static float parseLiteralNumber(std::string_view text);
  // The value tree with every literal bound to a parameter, or null after an error.
  AstNode *withParams(AstNode *value, float range, DistType dist, FormulaSubstr rangeSpan);
  // The parameter node of a named matrix T.param("hash"): from the cache, the archive or a random start.
  AstNode *withMatParam(AstNode *node, float range, DistType dist, FormulaSubstr rangeSpan);
  // A number node with the span of the last consumed token.
  AstNode *mkNumber(float x);
  // A parameter index for the next literal, reused or new.
  unsigned mkParam(TypeTag type, ParamInterp interp);

private:
  // The document's arena, where trees and their strings go.
  ChunkyAlloc *treeArena = nullptr;
  // Nesting of open sub-expressions and prefixes, bounded by maxFormulaNesting.
  int nesting = 0;
  // Binary operators read so far, each one level deeper in its left-nested chain.
  int chainOps = 0;
  // Set once a bound was passed; that error then stays.
  bool tooDeep = false;
  // Enters one nesting level; false, with the error set, past the bound.
  bool enter();
  // False while a loop range is read, so that a name there does not take the body's "{".
  bool atomTakesBinding = true;
  // One operator of a binary level.
  struct BinOp {
    TokenType tok;
    AstType t;
  };
  // A binary level: left-nested runs of its operators, or at most one when `once`.
  AstNode *parseLeft(AstNode *(FormulaParser::*operand)(), BinOp const *ops, size_t nops, bool once);
};

// The deepest recursion of sub-expressions, atoms and prefixes that a formula may need.
constexpr int maxFormulaNesting = 600;
// The most binary operators one formula may hold, which bounds the depth of its tree.
constexpr int maxFormulaOperators = 10000;

// How often one parse may ask for its formula text to be rewritten before it counts as failed.
constexpr int maxFormulaRewrites = 8;

// Runs `parse` again after each `rewrite` for as long as the parse asks for a rewrite, at most
// maxFormulaRewrites times; past that, or when `rewrite` cannot rewrite, the parse fails.
std::unique_ptr<FormulaParser> parseWithRewrites(std::function<std::unique_ptr<FormulaParser>()> const &parse,
                                                 std::function<bool()> const &rewrite);
