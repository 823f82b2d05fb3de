#pragma once
// Formula tokenizer: splits one cell's formula text into tokens in a single pass.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formula/ast.h"

struct FormulaDoc;

// Token kinds; the numbers are fixed (a reduce node stores its operator's number).
enum TokenType : uint32_t {
  T_none = 0,
  T_name = 1,
  T_number = 2,
  T_string = 3,
  T_symbol = 4,
  T_color = 5,
  T_im = 6,
  T_cell = 8,
  T_if = 9,
  T_else = 10,
  T_for = 11,
  T_in = 12,
  T_reduce = 13,
  T_lbracket = 14,
  T_rbracket = 15,
  T_lparen = 16,
  T_rparen = 17,
  T_lbrace = 18,
  T_rbrace = 19,
  T_dot = 20,
  T_amp = 21,
  T_star = 22,
  T_at = 23,
  T_dotpow = 24,
  T_dotstar = 25,
  T_dotslash = 26,
  T_dotplus = 27,
  T_dotminus = 28,
  T_doteq = 29,
  T_dotneq = 30,
  T_dotge = 31,
  T_dotgt = 32,
  T_dotle = 33,
  T_dotlt = 34,
  T_plus = 35,
  T_minus = 36,
  T_tilde = 37,
  T_bang = 38,
  T_slash = 39,
  T_lt = 41,
  T_gt = 42,
  T_le = 43,
  T_ge = 44,
  T_eqeq = 45,
  T_neq = 46,
  T_fatarrow = 47,
  T_caret = 48,
  T_bar = 49,
  T_andand = 50,
  T_oror = 51,
  T_question = 52,
  T_colon = 53,
  T_semicolon = 54,
  T_assign = 56,
  T_plusassign = 57,
  T_minusassign = 58,
  T_tilde2 = 59,
  T_tilde3 = 60,
  T_comma = 61,
  T_shl = 62,
  T_shr = 63,
  T_arrow = 64,
};

// One lexical token: kind, source span and payload (string text or cell index).
struct Token {
  TokenType t = T_none;
  FormulaSubstr substr;
  // Unescaped text of a string token, in the sheet's arena.
  std::string_view text;
  // Cell index of a cell token.
  uint32_t cell = 0;
};

// The most tokens one formula may hold; the scan stops there.
constexpr size_t maxFormulaTokens = 200000;

// Splits a formula into tokens, unescaping strings and expanding "..." name patterns.
struct FormulaTokenizer {
  FormulaDoc *sheet;
  unsigned cell;
  char const *text;
  std::vector<Token> tokens;
  std::string error;
  FormulaSubstr errorLoc;
  bool ok = true;
  // The scan stopped at maxFormulaTokens; the tokens before that point are kept.
  bool tooLong = false;

  // Tokenizes `text` (NUL-terminated, kept alive by the caller) of `cell` at once.
  FormulaTokenizer(FormulaDoc *sheet, unsigned cell, char const *text);

  // Scans the whole text; run only by the constructor.
  void tokenize();
  // The token's source text.
  std::string_view getSubstr(Token const &t) const;
  // Appends a token spanning [begin, end) with an empty payload.
  void out(TokenType kind, char const *begin, char const *end);
  // Appends a token spanning [begin, end) carrying `text`.
  void out(TokenType kind, char const *begin, char const *end, std::string_view text);
  // Records an error at the byte `at`; ends the scan.
  void setError(std::string message, char const *at);
  // Indexes of the live cells other than this one whose names match the pattern.
  std::vector<unsigned> namesMatching(char const *pattern) const;
  // The keyword's kind for exactly "im", "if", "else", "for", "in", "reduce", else T_name.
  static TokenType lookupKeyword(char const *begin, char const *end);

  // A-Z, a-z, _.
  static bool isIdentStart(char c);
  // A-Z, a-z, 0-9, _ and dot.
  static bool isIdentCont(char c);
  // 0-9, +, -, dot, e, E.
  static bool isNum(char c);
  // 0-9, a-f, A-F.
  static bool isHex(char c);
  // A-Z.
  static bool isMeta(char c);

private:
  // The string starting at the double quote `p`; returns where scanning goes on, or null on error.
  char const *scanString(char const *p);
  // The name pattern after "..." at `p`; returns where scanning goes on.
  char const *expandPattern(char const *p);
};
