#pragma once
// Byte-string helpers: UTF-8 decoding, byte names, hex digits, quoting, splitting, joining, padding.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Decodes UTF-8 into (code point, byte offset) records, ending with (0, text.size()); stops at NUL.
std::vector<std::pair<uint32_t, int32_t>> vbParseUtf8(std::string_view text);

// A malloc'd NUL-terminated copy of a followed by b; release with free().
char *strcatdup(char const *a, char const *b);
// Printable name of a byte: \t \r \n, the character itself for 0x20..0x7e, else \ooo. Never freed.
char const *charname(int c);
// As charname, but other bytes are named \xhh.
char const *charname_hex(int c);

// True for 0-9, a-f, A-F.
bool isHexDigit(char c);
// Value of a hex digit; 0 for anything else.
int fromHexDigit(char c);
// Lowercase hex digit for 0..15, '?' otherwise.
char toHexDigit(int v);
// Octal digit for 0..7, '?' otherwise.
char toOctalDigit(int v);

// Double-quoted in the JSON manner: control bytes as \u00hh, high bytes as they are.
std::string quoteStringJs(std::string const &s);
// Double-quoted in the C manner: control and high bytes as \ooo.
std::string quoteStringC(std::string const &s);
// Double-quoted literal for formula text: control and high bytes as \u00hh, one per byte.
std::string cppEscape(std::string_view const &s);
// True when s is empty or holds anything but ASCII letters, digits and - . / : _.
bool needsShellEscape(std::string const &s);
// s bare when it needs no quoting, otherwise double-quoted with backslash escapes.
std::string shellEscape(std::string const &s);
// Each word through shellEscape, joined by single spaces.
std::string shellEscape(std::vector<std::string> const &v);

// indent + text, with indent again after every line feed that is not the last byte.
std::string indentString(std::string const &text, std::string const &indent);
// Calls fn with each line that ends in a line feed, without it; a trailing partial line is skipped.
void forEachLine(std::string const &text, std::function<void(std::string const &)> const &fn);
// Pieces between separators, empty ones kept; the empty text gives no pieces.
std::vector<std::string> splitChar(std::string const &s, char sep);
// splitChar at single spaces.
std::vector<std::string> splitSpaces(std::string const &s);
// Pieces between non-overlapping occurrences of sep; an empty sep gives s as the only piece.
std::vector<std::string> splitString(std::string const &s, std::string const &sep);
// (text before the n-th dot, text after it); (empty, s) for n <= 0; (s, empty) when there are fewer dots.
std::pair<std::string, std::string> splitAtDotNumber(std::string const &s, int n);
// s without leading and trailing space, tab, line feed and carriage return.
std::string stripWhite(std::string const &s);
// s without leading white space.
std::string stripLeadingWhite(std::string const &s);
// s without trailing white space.
std::string stripTrailingWhite(std::string const &s);
// text without empty lines: drops line feeds at the start or right after another line feed.
std::string withoutBlankLines(std::string const &text);

// Elements joined by sep; empty for an empty vector.
std::string joinChar(std::vector<std::string> const &v, char sep);
// Elements joined by the string sep.
std::string joinString(std::vector<std::string> const &v, std::string const &sep);
// Elements joined by single spaces.
std::string joinSpaces(std::vector<std::string> const &v);
// a.b, or whichever of a and b is not empty.
std::string dotJoin(std::string const &a, std::string const &b);
// True when s begins with prefix.
bool startsWith(std::string_view s, std::string_view prefix);
// True when s ends with suffix.
bool endsWith(std::string_view s, std::string_view suffix);
// s with oldSuffix replaced by newSuffix; empty when s does not end with oldSuffix.
std::string withNewSuffix(std::string const &s, std::string const &oldSuffix, std::string const &newSuffix);
// s preceded by fill bytes up to width; never shortened.
std::string leftPadTo(std::string const &s, size_t width, char fill);
// s followed by fill bytes up to width; never shortened.
std::string rightPadTo(std::string const &s, size_t width, char fill);

// Writes s and a line feed to standard error in one write, without the log lock; returns the stream.
std::ostream &console(std::string const &s);
// Writes [1 0 1] style: the elements through the stream's bool insertion, space separated.
std::ostream &operator<<(std::ostream &os, std::vector<bool> const &v);

// A navigation path: a vector of components whose indexing grows the list as needed.
struct NavPath : std::vector<std::string> {
  using std::vector<std::string>::vector;
  NavPath() = default;
  NavPath(std::vector<std::string> const &v) : std::vector<std::string>(v) {}

  // The element at index, growing the list with empty components when index is past the end.
  std::string &operator[](size_t index);
  // The element at index, or an empty string when index is past the end.
  std::string const &operator[](size_t index) const;
  // Replaces the components by copies of v's.
  NavPath &operator=(std::vector<std::string> const &v);
  // Removes and returns the first component; the empty string when the list is empty.
  std::string pop_front();
};
