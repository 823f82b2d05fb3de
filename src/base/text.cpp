/*
 * Decodes UTF-8, names and quotes bytes, and splits, joins, trims and pads strings. The quoting
 * functions share quoteWith, which picks the escape for each byte from a style, and the splitting
 * functions for a character or a space end up in splitString. Apart from the UTF-8 decoder the
 * code works on bytes, so a multi-byte character counts as several when padding or escaping. The
 * tables of byte names are built on first use and only read afterwards.
 */
#include "base/text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Decodes one character whose first byte p[0] is 0x80 or above. Malformed input gives U+FFFD:
// a stray continuation byte or impossible lead takes one byte; a truncated sequence takes its lead
// and the continuation bytes present; a complete overlong, surrogate or non-BMP sequence takes all.
uint32_t decodeMultibyte(unsigned char const *p, unsigned char const *end, size_t *taken)
{
  unsigned b = p[0];
  size_t need;
  // least is the smallest code point that needs this many bytes, so a smaller result reveals an
  // overlong form: C1 81 decodes to 0x41, below 0x80, and is replaced.
  uint32_t cp, least;
  if (b >= 0xC0 && b < 0xE0) {
    need = 2, cp = b & 0x1F, least = 0x80;
  } else if (b >= 0xE0 && b < 0xF0) {
    need = 3, cp = b & 0x0F, least = 0x800;
  } else if (b >= 0xF0 && b < 0xF8) {
    need = 4, cp = b & 0x07, least = 0x10000;
  } else {
    *taken = 1;
    return kReplacement;
  }
  for (size_t i = 1; i < need; i++) {
    // The bounds test comes before the read. The byte that breaks the sequence is not taken and
    // starts the next character: E2 82 41 gives U+FFFD for two bytes, then 'A'.
    if (p + i >= end || (p[i] & 0xC0) != 0x80) {
      *taken = i;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  *taken = need;
  if (cp < least || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0xFFFF) return kReplacement;
  return cp;
}

// The longest names, such as \x1b or \033, take four characters and a terminator, so eight bytes
// are enough.
struct ByteNames {
  char names[256][8];
};

ByteNames makeByteNames(bool hex)
{
  // Zeroes the table, which is what terminates the names made of a single character below.
  ByteNames t{};
  for (int c = 0; c < 256; c++) {
    char *e = t.names[c];
    if (c == '\t') {
      std::strcpy(e, "\\t");
    } else if (c == '\r') {
      std::strcpy(e, "\\r");
    } else if (c == '\n') {
      std::strcpy(e, "\\n");
    } else if (c >= 0x20 && c <= 0x7e) {
      e[0] = char(c);
    } else if (hex) {
      std::snprintf(e, sizeof t.names[c], "\\x%.2x", unsigned(c));
    } else {
      std::snprintf(e, sizeof t.names[c], "\\%.3o", unsigned(c));
    }
  }
  return t;
}

enum class QuoteStyle { Js, C, Cpp, Shell };

// Writes three digits even for small values, so a digit that follows in the text cannot be read as
// part of the escape. Byte 0x1b becomes \033.
void appendOctal(std::string &out, unsigned char b)
{
  out += '\\';
  out += char('0' + (b >> 6));
  out += char('0' + ((b >> 3) & 7));
  out += char('0' + (b & 7));
}

void appendU00(std::string &out, unsigned char b)
{
  out += "\\u00";
  out += toHexDigit(b >> 4);
  out += toHexDigit(b & 15);
}

std::string quoteWith(std::string_view s, QuoteStyle style)
{
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char ch : s) {
    // char may be signed; without this conversion bytes from 0x80 up could be negative and match
    // the test for control characters.
    auto b = static_cast<unsigned char>(ch);
    if (b == '\n') {
      out += "\\n";
    } else if (b == '\\') {
      out += "\\\\";
    } else if (b == '"') {
      out += "\\\"";
    } else if (b == '\'' && style == QuoteStyle::Shell) {
      out += "\\'";
    } else if (b < 0x20) {
      if (style == QuoteStyle::C || style == QuoteStyle::Shell)
        appendOctal(out, b);
      else
        appendU00(out, b);
    } else if (b == 0x7f) {
      if (style == QuoteStyle::Shell)
        appendOctal(out, b);
      else
        out += ch;
    } else if (b >= 0x80) {
      // Js keeps these bytes as they are, so UTF-8 text passes through unchanged, while C and
      // Shell write each byte in octal.
      if (style == QuoteStyle::Js)
        out += ch;
      else if (style == QuoteStyle::Cpp)
        appendU00(out, b);
      else
        appendOctal(out, b);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

bool isWhite(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

template <typename Sep>
std::string joinWith(std::vector<std::string> const &v, Sep const &sep)
{
  std::string out;
  for (size_t i = 0; i < v.size(); i++) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

}  // namespace

std::vector<std::pair<uint32_t, int32_t>> vbParseUtf8(std::string_view text)
{
  // Offsets are stored as int32_t, so a longer text could not be indexed.
  if (text.size() > size_t(INT32_MAX)) throw std::length_error("vbParseUtf8: text too long");
  std::vector<std::pair<uint32_t, int32_t>> out;
  auto const *begin = reinterpret_cast<unsigned char const *>(text.data());
  auto const *end = begin + text.size();
  auto const *p = begin;
  while (p < end) {
    unsigned char b = *p;
    // A NUL ends the scan early, but the closing entry still carries the full size: the three
    // bytes 'a', NUL, 'b' give (0x61, 0) and (0, 3).
    if (b == 0) break;
    uint32_t cp = b;
    size_t taken = 1;
    if (b >= 0x80) cp = decodeMultibyte(p, end, &taken);
    out.emplace_back(cp, int32_t(p - begin));
    p += taken;
  }
  // The closing entry marks where the last character ends: the two bytes C3 A9 give (0xE9, 0) and
  // (0, 2).
  out.emplace_back(0u, int32_t(text.size()));
  return out;
}

// The result comes from malloc, so the caller must release it with free and not delete. Neither
// argument may be null, since strlen reads both.
char *strcatdup(char const *a, char const *b)
{
  size_t la = std::strlen(a), lb = std::strlen(b);
  auto *out = static_cast<char *>(std::malloc(la + lb + 1));
  if (!out) throw std::bad_alloc();
  std::memcpy(out, a, la);
  // Copies one byte more than lb to bring along the terminator of b.
  std::memcpy(out + la, b, lb + 1);
  return out;
}

char const *charname(int c)
{
  static ByteNames const table = makeByteNames(false);
  // The cast keeps the low byte, so a negative value from a signed char still indexes the table:
  // -1 reads entry 255. The pointer refers to static storage and must not be freed.
  return table.names[static_cast<unsigned char>(c)];
}

char const *charname_hex(int c)
{
  static ByteNames const table = makeByteNames(true);
  return table.names[static_cast<unsigned char>(c)];
}

bool isHexDigit(char c)
{
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A character that is no hex digit gives 0, just as '0' does; use isHexDigit first where the
// difference matters.
int fromHexDigit(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

char toHexDigit(int v)
{
  if (v < 0 || v > 15) return '?';
  return "0123456789abcdef"[v];
}

char toOctalDigit(int v)
{
  if (v < 0 || v > 7) return '?';
  return char('0' + v);
}

std::string quoteStringJs(std::string const &s)
{
  return quoteWith(s, QuoteStyle::Js);
}

std::string quoteStringC(std::string const &s)
{
  return quoteWith(s, QuoteStyle::C);
}

std::string cppEscape(std::string_view const &s)
{
  return quoteWith(s, QuoteStyle::Cpp);
}

bool needsShellEscape(std::string const &s)
{
  // An empty argument has to be quoted, or it would vanish from the command line.
  if (s.empty()) return true;
  for (char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
    if (!plain) return true;
  }
  return false;
}

std::string shellEscape(std::string const &s)
{
  if (!needsShellEscape(s)) return s;
  return quoteWith(s, QuoteStyle::Shell);
}

std::string shellEscape(std::vector<std::string> const &v)
{
  std::string out;
  for (size_t i = 0; i < v.size(); i++) {
    if (i) out += ' ';
    out += shellEscape(v[i]);
  }
  return out;
}

std::string indentString(std::string const &text, std::string const &indent)
{
  std::string out;
  out.reserve(2 * text.size());
  out += indent;
  for (size_t i = 0; i < text.size(); i++) {
    out += text[i];
    // No indent follows a final newline: "a\nb\n" with indent "> " gives "> a\n> b\n". Empty text
    // gives the indent alone.
    if (text[i] == '\n' && i + 1 < text.size()) out += indent;
  }
  return out;
}

void forEachLine(std::string const &text, std::function<void(std::string const &)> const &fn)
{
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    // Only lines that end in a newline reach fn: "a\nb" calls it once, with "a", and the rest is
    // dropped.
    if (nl == std::string::npos) return;
    fn(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::vector<std::string> splitChar(std::string const &s, char sep)
{
  return splitString(s, std::string(1, sep));
}

std::vector<std::string> splitSpaces(std::string const &s)
{
  return splitChar(s, ' ');
}

std::vector<std::string> splitString(std::string const &s, std::string const &sep)
{
  std::vector<std::string> out;
  if (s.empty()) return out;
  // An empty separator would be found at start again and again without moving it on, so the loop
  // below would not end.
  if (sep.empty()) {
    out.push_back(s);
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string::npos) {
      // The rest counts as a piece even when empty: "a,,b" splits at "," into "a", "" and "b", and
      // "a," into "a" and "".
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

// Splits at the n-th dot and drops that dot: "a.b.c" with n = 2 gives "a.b" and "c". With fewer
// than n dots the whole string goes left; with n of 0 or less it goes right.
std::pair<std::string, std::string> splitAtDotNumber(std::string const &s, int n)
{
  if (n <= 0) return {std::string(), s};
  size_t at = s.find('.');
  for (int i = 1; i < n && at != std::string::npos; i++) at = s.find('.', at + 1);
  if (at == std::string::npos) return {s, std::string()};
  return {s.substr(0, at), s.substr(at + 1)};
}

std::string stripWhite(std::string const &s)
{
  return stripTrailingWhite(stripLeadingWhite(s));
}

std::string stripLeadingWhite(std::string const &s)
{
  size_t i = 0;
  while (i < s.size() && isWhite(s[i])) i++;
  return s.substr(i);
}

std::string stripTrailingWhite(std::string const &s)
{
  size_t n = s.size();
  while (n > 0 && isWhite(s[n - 1])) n--;
  return s.substr(0, n);
}

std::string withoutBlankLines(std::string const &text)
{
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    // Looks back in text and not in out, so a run of newlines shrinks to one: "a\n\n\nb" becomes
    // "a\nb". A line holding only spaces is kept.
    if (text[i] == '\n' && (i == 0 || text[i - 1] == '\n')) continue;
    out += text[i];
  }
  return out;
}

std::string joinChar(std::vector<std::string> const &v, char sep)
{
  return joinWith(v, sep);
}

std::string joinString(std::vector<std::string> const &v, std::string const &sep)
{
  return joinWith(v, sep);
}

std::string joinSpaces(std::vector<std::string> const &v)
{
  return joinChar(v, ' ');
}

std::string dotJoin(std::string const &a, std::string const &b)
{
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "." + b;
}

bool startsWith(std::string_view s, std::string_view prefix)
{
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view s, std::string_view suffix)
{
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "a.cpp" with ".cpp" and ".o" gives "a.o". An empty result means the old suffix was not there, or
// that nothing was left after the exchange.
std::string withNewSuffix(std::string const &s, std::string const &oldSuffix, std::string const &newSuffix)
{
  if (!endsWith(s, oldSuffix)) return std::string();
  return s.substr(0, s.size() - oldSuffix.size()) + newSuffix;
}

std::string leftPadTo(std::string const &s, size_t width, char fill)
{
  if (s.size() >= width) return s;
  return std::string(width - s.size(), fill) + s;
}

std::string rightPadTo(std::string const &s, size_t width, char fill)
{
  if (s.size() >= width) return s;
  return s + std::string(width - s.size(), fill);
}

std::ostream &console(std::string const &s)
{
  std::string line = s;
  line += '\n';
  // The write below bypasses the stream, so text already buffered in cerr must go out first to
  // keep the order.
  std::cerr.flush();
  char const *p = line.data();
  size_t left = line.size();
  while (left > 0) {
    // write may take only part of the line, hence the loop. An interrupted call is repeated;
    // another error gives up on the rest of the line without reporting it.
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= size_t(n);
  }
  return std::cerr;
}

std::ostream &operator<<(std::ostream &os, std::vector<bool> const &v)
{
  os << "[";
  for (size_t i = 0; i < v.size(); i++) {
    if (i) os << " ";
    os << bool(v[i]);
  }
  os << "]";
  return os;
}

// Indexing a non-const path past its end grows it with empty strings: index 3 on an empty path
// makes four entries. Growth can invalidate references obtained earlier.
std::string &NavPath::operator[](size_t index)
{
  if (index >= size()) resize(index + 1);
  return std::vector<std::string>::operator[](index);
}

std::string const &NavPath::operator[](size_t index) const
{
  // The const form cannot grow the path, so indexes past the end share this one empty string.
  static std::string const empty;
  if (index >= size()) return empty;
  return std::vector<std::string>::operator[](index);
}

NavPath &NavPath::operator=(std::vector<std::string> const &v)
{
  std::vector<std::string>::operator=(v);
  return *this;
}

std::string NavPath::pop_front()
{
  if (empty()) return std::string();
  std::string first = std::move(front());
  // Moves the remaining entries down by one, so the cost grows with the length of the path.
  erase(begin());
  return first;
}
