/*
 * Turns one cell's formula text into a flat token list in a single forward pass that the
 * constructor starts. tokenize looks at the character under p, picks a branch, and that branch
 * appends any tokens and moves p past what it used. Double-quoted strings go through scanString,
 * which stores the unescaped text in the sheet's arena; "..." goes through expandPattern, which
 * turns a name pattern into tokens for the matching cells. The first error clears ok and ends the
 * scan, leaving the earlier tokens in the list.
 */
#include "formula/tokenizer.h"

#include <cstring>

#include "base/text.h"
#include "formula/formula_doc.h"

namespace {

bool isSpace(char c)
{
  // A carriage return is not in the set, so outside strings and comments tokenize reports it as a
  // bad character.
  return c == ' ' || c == '\t' || c == '\n';
}

} // namespace

FormulaTokenizer::FormulaTokenizer(FormulaDoc *sheet_, unsigned cell_, char const *text_)
    : sheet(sheet_), cell(cell_), text(text_)
{
  tokens.reserve(128);
  tokenize();
}

bool FormulaTokenizer::isIdentStart(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool FormulaTokenizer::isIdentCont(char c)
{
  // The dot counts as part of a name, so "a.b" is one token rather than two names around a T_dot.
  return isIdentStart(c) || (c >= '0' && c <= '9') || c == '.';
}

bool FormulaTokenizer::isNum(char c)
{
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

bool FormulaTokenizer::isHex(char c)
{
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool FormulaTokenizer::isMeta(char c)
{
  return c >= 'A' && c <= 'Z';
}

std::string_view FormulaTokenizer::getSubstr(Token const &t) const
{
  // The view points into the formula text. For a double-quoted string it shows the source with
  // quotes and escapes, not the unescaped payload.
  return std::string_view(text + t.substr.begin, t.substr.end - t.substr.begin);
}

void FormulaTokenizer::out(TokenType kind, char const *begin, char const *end)
{
  Token t;
  t.t = kind;
  // Spans are byte offsets from the start of the text with the end excluded: the plus in "a+b"
  // gets begin 1 and end 2.
  t.substr = FormulaSubstr{uint32_t(begin - text), uint32_t(end - text)};
  tokens.push_back(t);
}

void FormulaTokenizer::out(TokenType kind, char const *begin, char const *end, std::string_view payload)
{
  out(kind, begin, end);
  // The view is stored without copying its bytes, so the payload must outlive the token; the
  // string branches pass arena text for that reason.
  tokens.back().text = payload;
}

void FormulaTokenizer::setError(std::string message, char const *at)
{
  error = std::move(message);
  errorLoc = FormulaSubstr{uint32_t(at - text), uint32_t(at - text + 1)};
  ok = false;
}

TokenType FormulaTokenizer::lookupKeyword(char const *begin, char const *end)
{
  // Callers pass the whole identifier run, so "info" is compared as one word and does not split at
  // "in".
  std::string_view s(begin, size_t(end - begin));
  if (s == "im") return T_im;
  if (s == "if") return T_if;
  if (s == "else") return T_else;
  if (s == "for") return T_for;
  if (s == "in") return T_in;
  if (s == "reduce") return T_reduce;
  return T_name;
}

std::vector<unsigned> FormulaTokenizer::namesMatching(char const *pattern) const
{
  std::vector<unsigned> ret;
  if (!sheet) return ret;
  for (unsigned c : sheet->liveCellList()) {
    // The cell's own name is skipped, so a pattern never makes a formula refer to its own cell.
    std::string const *name = c == cell ? nullptr : sheet->findCellName(c);
    if (!name) continue;
    char const *n = name->c_str();
    char const *p = pattern;
    bool match = true;
    while (*p) {
      if (*p == '*') {
        while (*n && isIdentCont(*n)) n++;
        p++;
      }
      else if (*p == *n) {
        p++;
        n++;
      }
      else {
        match = false;
        break;
      }
    }
    // The name must be used up too: pattern "ab" against "abc" leaves "c" over and is rejected.
    if (match && !*n) ret.push_back(c);
  }
  return ret;
}

char const *FormulaTokenizer::scanString(char const *p)
{
  char const *start = p;
  std::string buf;
  p++;
  while (true) {
    // Unsigned, so that bytes from 0x80 up compare as large values in the range check below
    // instead of as negative ones.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == 0) {
      setError("EOF in string", p);
      return nullptr;
    }
    if (c == '"') {
      p++;
      // The span covers both quotes while the payload is unescaped: a source of quote, a,
      // backslash, n, quote spans 5 bytes and carries 2.
      out(T_string, start, p, sheet->formulaArena().strdupview(buf));
      return p;
    }
    if (c == '\\') {
      unsigned char e = static_cast<unsigned char>(p[1]);
      // Text ending right after a backslash must stop here, because the steps of two below would
      // jump over the terminator.
      if (e == 0) {
        setError("EOF in string", p + 1);
        return nullptr;
      }
      switch (e) {
        case 'b': buf += '\b'; p += 2; break;
        case 'f': buf += '\f'; p += 2; break;
        case 'n': buf += '\n'; p += 2; break;
        case 'r': buf += '\r'; p += 2; break;
        case 't': buf += '\t'; p += 2; break;
        case 'u':
          // The tests run left to right and stop at the first non-hex byte, the terminator
          // included, so a short escape is not read past the end.
          if (isHex(p[2]) && isHex(p[3]) && isHex(p[4]) && isHex(p[5])) {
            unsigned cp = 0;
            for (int i = 2; i < 6; i++) cp = cp * 16 + unsigned(fromHexDigit(p[i]));
            // One byte per code point up to 0xff; wider code points have no single-byte form.
            if (cp <= 0xff) buf += char(cp);
            p += 6;
          }
          else {
            buf += 'u';
            p += 2;
          }
          break;
        default:
          // Other escaped characters stand for themselves, which covers the quote and the
          // backslash. The checks below are not reached, so an escaped raw tab or newline is
          // accepted.
          buf += char(e);
          p += 2;
          break;
      }
      continue;
    }
    if (c == '\t') {
      setError("Tab in string", p);
      return nullptr;
    }
    if (c == '\n' || (c == '\r' && p[1] == '\n')) {
      setError("Newline in string", p);
      return nullptr;
    }
    if (c < 0x20 || c >= 0x80) {
      setError("Control character in string", p);
      return nullptr;
    }
    buf += char(c);
    p++;
  }
}

// Needs at least one token before the dots, since that token decides the form. After "(" or "["
// the matches become a comma-separated list: "(...a*" with cells a1 and a2 gives "(a1, a2". After
// any other token, that token is repeated before each match: "x + ...a*" gives "x + a1 + a2".
char const *FormulaTokenizer::expandPattern(char const *p)
{
  while (isSpace(*p)) p++;
  char const *pb = p;
  while (*p == '*' || isIdentCont(*p)) p++;
  std::string pattern(pb, size_t(p - pb));
  std::vector<unsigned> cells = namesMatching(pattern.c_str());
  // A copy, because the pushes and the pop below change the vector that holds the original.
  Token prev = tokens.back();
  FormulaSubstr span{uint32_t(pb - text), uint32_t(p - text)};
  if (prev.t == T_lparen || prev.t == T_lbracket) {
    for (size_t i = 0; i < cells.size(); i++) {
      if (i) {
        Token comma;
        comma.t = T_comma;
        // The comma has no character of its own in the source, so it borrows the bracket's span.
        comma.substr = prev.substr;
        tokens.push_back(comma);
      }
      Token ct;
      ct.t = T_cell;
      ct.substr = span;
      ct.cell = cells[i];
      tokens.push_back(ct);
    }
  }
  else {
    // The preceding token is taken off and put back once per match, so with no match it
    // disappears: "x + ...zz" leaves just "x".
    tokens.pop_back();
    for (unsigned c : cells) {
      tokens.push_back(prev);
      Token ct;
      ct.t = T_cell;
      ct.substr = span;
      ct.cell = c;
      tokens.push_back(ct);
    }
  }
  return p;
}

void FormulaTokenizer::tokenize()
{
  char const *p = text;
  while (*p) {
    // Past this many tokens no formula can parse within the operator limit: stop before holding more.
    if (tokens.size() >= maxFormulaTokens) {
      setError("Formula too long (more than " + std::to_string(maxFormulaTokens) + " tokens)", p);
      tooLong = true;
      return;
    }
    char c = *p;
    if (isSpace(c)) {
      p++;
      continue;
    }
    if (isIdentStart(c)) {
      char const *b = p;
      while (isIdentCont(*p)) p++;
      // "ab.*" with no identifier character after the star becomes a cell token whose span is
      // "ab", without the dot. In "ab.*c" the star stays an operator.
      if (p[-1] == '.' && *p == '*' && !isIdentCont(p[1])) {
        out(T_cell, b, p - 1);
        p++;
        continue;
      }
      out(lookupKeyword(b, p), b, p);
      continue;
    }
    if (c >= '0' && c <= '9') {
      char const *b = p;
      // A sign belongs to the number only right after the exponent letter: "1e-3" is one token,
      // "1-3" is three. The form is not checked, so "1.2.3" is also one token.
      while (true) {
        if ((*p >= '0' && *p <= '9') || *p == '.') {
          p++;
        }
        else if (*p == 'e' || *p == 'E') {
          p++;
          if (*p == '+' || *p == '-') p++;
        }
        else {
          break;
        }
      }
      out(T_number, b, p);
      continue;
    }
    // p[0] is not the terminator here, so p[1] is at worst the terminator itself.
    auto two = [&](char a, char b) { return p[0] == a && p[1] == b; };
    auto op = [&](TokenType t, int len) {
      out(t, p, p + len);
      p += len;
    };
    switch (c) {
      case '"':
        p = scanString(p);
        if (!p) return;
        continue;
      case '\'':
        // Three single quotes open a raw string: no escapes, newlines allowed, and a span that
        // leaves out the quotes. A lone quote starts a symbol, which ends at the first
        // non-identifier character and needs no closing quote.
        if (p[1] == '\'' && p[2] == '\'') {
          char const *b = p + 3;
          char const *q = b;
          while (*q && !(q[0] == '\'' && q[1] == '\'' && q[2] == '\'')) q++;
          if (!*q) {
            setError("EOF in string, expected '''''", q);
            return;
          }
          out(T_string, b, q, sheet->formulaArena().strdupview(std::string_view(b, size_t(q - b))));
          p = q + 3;
        }
        else {
          char const *b = p + 1;
          char const *q = b;
          while (isIdentCont(*q)) q++;
          out(T_symbol, b, q);
          p = q;
        }
        continue;
      case '#': {
        // The run may have any length and ends at the first other character: "#ffg" gives the
        // color "#ff" and the name "g".
        char const *b = p++;
        while (isHex(*p) || *p == '_') p++;
        out(T_color, b, p);
        continue;
      }
      case '/':
        if (p[1] == '/') {
          while (*p && *p != '\n') p++;
          continue;
        }
        if (p[1] == '*') {
          char const *q = p + 2;
          while (*q && !(q[0] == '*' && q[1] == '/')) q++;
          if (!*q) {
            setError("Unclosed comment", p);
            return;
          }
          p = q + 2;
          continue;
        }
        op(T_slash, 1);
        continue;
      case '.':
        // At the very start of a formula there is no token to build on, so "...a" comes out as
        // three T_dot tokens and a name.
        if (p[1] == '.' && p[2] == '.' && !tokens.empty()) {
          p = expandPattern(p + 3);
          continue;
        }
        // Longer operators are tested before their prefixes; otherwise ".>=" would come out as
        // ".>" and "=".
        if (p[1] == '^') op(T_dotpow, 2);
        else if (p[1] == '*') op(T_dotstar, 2);
        else if (p[1] == '/') op(T_dotslash, 2);
        else if (p[1] == '+') op(T_dotplus, 2);
        else if (p[1] == '-') op(T_dotminus, 2);
        else if (p[1] == '=' && p[2] == '=') op(T_doteq, 3);
        else if (p[1] == '!' && p[2] == '=') op(T_dotneq, 3);
        else if (p[1] == '>' && p[2] == '=') op(T_dotge, 3);
        else if (p[1] == '>') op(T_dotgt, 2);
        else if (p[1] == '<' && p[2] == '=') op(T_dotle, 3);
        else if (p[1] == '<') op(T_dotlt, 2);
        else op(T_dot, 1);
        continue;
      case '[': op(T_lbracket, 1); continue;
      case ']': op(T_rbracket, 1); continue;
      case '(': op(T_lparen, 1); continue;
      case ')': op(T_rparen, 1); continue;
      case '{': op(T_lbrace, 1); continue;
      case '}': op(T_rbrace, 1); continue;
      case '&': two('&', '&') ? op(T_andand, 2) : op(T_amp, 1); continue;
      case '*': op(T_star, 1); continue;
      case '@': op(T_at, 1); continue;
      case '+': two('+', '=') ? op(T_plusassign, 2) : op(T_plus, 1); continue;
      case '-':
        if (two('-', '=')) op(T_minusassign, 2);
        else if (two('-', '>')) op(T_arrow, 2);
        else op(T_minus, 1);
        continue;
      case '~':
        if (p[1] == '~' && p[2] == '~') op(T_tilde3, 3);
        else if (p[1] == '~') op(T_tilde2, 2);
        else op(T_tilde, 1);
        continue;
      case '!': two('!', '=') ? op(T_neq, 2) : op(T_bang, 1); continue;
      case '<':
        if (two('<', '<')) op(T_shl, 2);
        else if (two('<', '=')) op(T_le, 2);
        else op(T_lt, 1);
        continue;
      case '>':
        if (two('>', '>')) op(T_shr, 2);
        else if (two('>', '=')) op(T_ge, 2);
        else op(T_gt, 1);
        continue;
      case '=':
        if (two('=', '=')) op(T_eqeq, 2);
        else if (two('=', '>')) op(T_fatarrow, 2);
        else op(T_assign, 1);
        continue;
      case '^': op(T_caret, 1); continue;
      case '|': two('|', '|') ? op(T_oror, 2) : op(T_bar, 1); continue;
      case '?': op(T_question, 1); continue;
      case ':': op(T_colon, 1); continue;
      case ';': op(T_semicolon, 1); continue;
      case ',': op(T_comma, 1); continue;
      default:
        // Just one byte is quoted, so a multi-byte UTF-8 character is reported by its first byte.
        setError("Bad character " + cppEscape(std::string_view(p, 1)), p);
        return;
    }
  }
}
