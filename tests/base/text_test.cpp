/*
 * Pins the behaviour of the text helpers in base/text.h, from lenient UTF-8 decoding through
 * quoting, splitting, stripping and padding to console output and NavPath. Most tests walk a local
 * table of inputs and expected results, and stream the input into the failure message so that a
 * broken row can be found. Expected values are exact, down to end offsets, empty pieces and escape
 * widths, because the edge cases are the point. The tests are independent of each other; the
 * console test redirects file descriptor 2 for a moment and has to put it back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "base/text.h"

namespace {

using Records = std::vector<std::pair<uint32_t, int32_t>>;

// Each record pairs a code point with the byte offset where it starts, and a zero code point
// closes the list. The closing offset is the full input length even when decoding stopped early:
// "a\0b" gives 'a' at 0 and then {0, 3}, not {0, 1}.
TEST(VbParseUtf8, WellFormedAndMalformedInput)
{
  // Rows with an embedded NUL pass an explicit length, because a string built from a bare literal
  // would end at the NUL. Literals such as "\xC0\x80" "a" are split because a hex escape takes in
  // every hex digit after it and would swallow the a.
  struct Case {
    char const *what;
    std::string in;
    Records out;
  } cases[] = {
      {"empty", "", {{0, 0}}},
      {"ascii", "ab", {{'a', 0}, {'b', 1}, {0, 2}}},
      {"stops at NUL, end offset is full length", std::string("a\0b", 3), {{'a', 0}, {0, 3}}},
      {"leading NUL", std::string("\0a", 2), {{0, 2}}},
      {"two-byte", "\xC3\xA9", {{0xE9, 0}, {0, 2}}},
      {"three-byte", "x\xE2\x82\xAC", {{'x', 0}, {0x20AC, 1}, {0, 4}}},
      {"highest BMP", "\xEF\xBF\xBF", {{0xFFFF, 0}, {0, 3}}},
      {"lone 0xFF then text", "\xFF" "ab", {{0xFFFD, 0}, {'a', 1}, {'b', 2}, {0, 3}}},
      {"stray continuation bytes", "\x80\xBF", {{0xFFFD, 0}, {0xFFFD, 1}, {0, 2}}},
      {"invalid leads F8..FE", "\xF8\xFE", {{0xFFFD, 0}, {0xFFFD, 1}, {0, 2}}},
      {"overlong NUL", "\xC0\x80" "a", {{0xFFFD, 0}, {'a', 2}, {0, 3}}},
      {"overlong slash 2 bytes", "\xC1\xAF", {{0xFFFD, 0}, {0, 2}}},
      {"overlong 3 bytes", "\xE0\x80\xAF", {{0xFFFD, 0}, {0, 3}}},
      {"overlong 4 bytes", "\xF0\x80\x80\xAF", {{0xFFFD, 0}, {0, 4}}},
      {"smallest 3-byte is not overlong", "\xE0\xA0\x80", {{0x800, 0}, {0, 3}}},
      {"surrogate high half", "\xED\xA0\x80", {{0xFFFD, 0}, {0, 3}}},
      {"surrogate low half", "\xED\xBF\xBF" "z", {{0xFFFD, 0}, {'z', 3}, {0, 4}}},
      {"above U+FFFF takes all four bytes", "\xF0\x9F\x98\x80" "a", {{0xFFFD, 0}, {'a', 4}, {0, 5}}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {{0xFFFD, 0}, {0, 4}}},
      {"truncated at end", "a\xE2\x82", {{'a', 0}, {0xFFFD, 1}, {0, 3}}},
      {"truncated lead alone", "\xC3", {{0xFFFD, 0}, {0, 1}}},
      {"truncated keeps following ASCII", "\xE2\x82" "ab", {{0xFFFD, 0}, {'a', 2}, {'b', 3}, {0, 4}}},
      {"lead then new lead", "\xC3\xC3\xA9", {{0xFFFD, 0}, {0xE9, 1}, {0, 3}}},
      {"NUL inside a sequence stops", std::string("\xE2\0x", 3), {{0xFFFD, 0}, {0, 3}}},
  };
  // A malformed sequence gives one U+FFFD at the offset of its lead byte and takes along only the
  // continuation bytes that belong to it. In E2 82 'a' 'b' the replacement covers two bytes and
  // 'a' follows at 2, while in C3 C3 A9 the second C3 starts afresh and decodes to 0xE9 at 1.
  for (auto &c : cases) EXPECT_EQ(vbParseUtf8(c.in), c.out) << c.what;
}

TEST(VbParseUtf8, DecodingStopsWithinViewBounds)
{
  // A view that cuts a multi-byte character must not read past its end.
  std::string backing = "ab\xE2\x82\xAC";
  // The view covers four of the five bytes. The missing AC still lies in backing just past the
  // end, so a decoder that ignored the view's size would report 0x20AC at offset 2 instead of
  // U+FFFD.
  EXPECT_EQ(vbParseUtf8(std::string_view(backing.data(), 4)),
            (Records{{'a', 0}, {'b', 1}, {0xFFFD, 2}, {0, 4}}));
}

TEST(ByteNames, NamesAndStablePointers)
{
  // Passing -1 names the same byte as 0xff, which is what a signed char holding that byte becomes
  // when widened to int. Tab, newline and return have short names in both styles; the other
  // unprintable bytes here get three octal or two hex digits, so 0x0b is \013 or \x0b.
  struct Case {
    int c;
    char const *name, *hexName;
  } cases[] = {
      {0x00, "\\000", "\\x00"}, {'\t', "\\t", "\\t"},     {'\n', "\\n", "\\n"},
      {'\r', "\\r", "\\r"},     {0x0b, "\\013", "\\x0b"}, {' ', " ", " "},
      {'A', "A", "A"},          {'~', "~", "~"},          {0x7f, "\\177", "\\x7f"},
      {0x80, "\\200", "\\x80"}, {0xff, "\\377", "\\xff"}, {-1, "\\377", "\\xff"},
  };
  for (auto &c : cases) {
    EXPECT_STREQ(charname(c.c), c.name) << c.c;
    EXPECT_STREQ(charname_hex(c.c), c.hexName) << c.c;
  }
  // This compares addresses, not text: asking twice for the same byte must return the same
  // pointer.
  EXPECT_EQ(charname(0x41), charname(0x41));
  EXPECT_EQ(charname_hex(0x7f), charname_hex(0x7f));
  // The octal and hex names live in separate storage. The casts make the failure message print
  // addresses instead of strings.
  EXPECT_NE(static_cast<void const *>(charname(0x7f)), static_cast<void const *>(charname_hex(0x7f)));
}

TEST(ByteNames, FirstUseFromManyThreads)
{
  // Run under the sanitizers this catches races in building the tables.
  std::vector<char const *> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of a vector sized beforehand, so seen needs no lock. The
  // index is captured by value because the loop goes on changing it while the threads run.
  for (size_t i = 0; i < seen.size(); i++)
    threads.emplace_back([&seen, i] { seen[i] = charname_hex(0x90); });
  for (auto &t : threads) t.join();
  for (auto *p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_STREQ(seen[0], "\\x90");
}

TEST(Digits, HexAndOctal)
{
  for (char c : std::string("0123456789abcdefABCDEF")) EXPECT_TRUE(isHexDigit(c)) << c;
  // G, /, :, @ and ` sit right beside the accepted ranges in ASCII, so a bound that is off by one
  // fails here. The final 0xff is negative where char is signed.
  for (char c : std::string("gG/:@`xz \xff")) EXPECT_FALSE(isHexDigit(c)) << c;
  // A character that is no hex digit converts to 0, just as '0' does, so a caller that must tell
  // them apart has to ask isHexDigit first.
  struct From {
    char c;
    int v;
  } froms[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', 0}, {'/', 0}};
  for (auto &f : froms) EXPECT_EQ(fromHexDigit(f.c), f.v) << f.c;
  // A value that does not fit in one digit of the base gives '?'. 8 is still a hex digit but
  // already too large for octal, and 16 and -1 fit neither.
  struct To {
    int v;
    char hex, oct;
  } tos[] = {{0, '0', '0'}, {7, '7', '7'}, {8, '8', '?'}, {10, 'a', '?'},
             {15, 'f', '?'}, {16, '?', '?'}, {-1, '?', '?'}, {1000, '?', '?'}};
  for (auto &t : tos) {
    EXPECT_EQ(toHexDigit(t.v), t.hex) << t.v;
    EXPECT_EQ(toOctalDigit(t.v), t.oct) << t.v;
  }
}

TEST(Strcatdup, ConcatenatesIntoMallocMemory)
{
  // The caller owns the result and must release it with free, not delete[].
  char *s = strcatdup("foo", "bar");
  EXPECT_STREQ(s, "foobar");
  free(s);
  // Two empty inputs still return an allocated string, holding just the terminator, and it has to
  // be freed too.
  s = strcatdup("", "");
  EXPECT_STREQ(s, "");
  free(s);
}

TEST(Quoting, ByteByByteRules)
{
  struct Case {
    std::string in, js, c, cpp, shell;
  } cases[] = {
      {"", "\"\"", "\"\"", "\"\"", "\"\""},
      {"plain", "\"plain\"", "\"plain\"", "\"plain\"", "plain"},
      {"a b", "\"a b\"", "\"a b\"", "\"a b\"", "\"a b\""},
      {"\n", "\"\\n\"", "\"\\n\"", "\"\\n\"", "\"\\n\""},
      {"\\", "\"\\\\\"", "\"\\\\\"", "\"\\\\\"", "\"\\\\\""},
      {"\"", "\"\\\"\"", "\"\\\"\"", "\"\\\"\"", "\"\\\"\""},
      {"'", "\"'\"", "\"'\"", "\"'\"", "\"\\'\""},
      {"\t", "\"\\u0009\"", "\"\\011\"", "\"\\u0009\"", "\"\\011\""},
      {"\r", "\"\\u000d\"", "\"\\015\"", "\"\\u000d\"", "\"\\015\""},
      {std::string(1, '\0'), "\"\\u0000\"", "\"\\000\"", "\"\\u0000\"", "\"\\000\""},
      {"\x07", "\"\\u0007\"", "\"\\007\"", "\"\\u0007\"", "\"\\007\""},
      {"\x1f", "\"\\u001f\"", "\"\\037\"", "\"\\u001f\"", "\"\\037\""},
      {"\x7f", "\"\x7f\"", "\"\x7f\"", "\"\x7f\"", "\"\\177\""},
      {"\x80", "\"\x80\"", "\"\\200\"", "\"\\u0080\"", "\"\\200\""},
      {"\xff", "\"\xff\"", "\"\\377\"", "\"\\u00ff\"", "\"\\377\""},
      {"\xC3\xA9", "\"\xC3\xA9\"", "\"\\303\\251\"", "\"\\u00c3\\u00a9\"", "\"\\303\\251\""},
      {"$`x", "\"$`x\"", "\"$`x\"", "\"$`x\"", "\"$`x\""},
      // Three octal digits always, so a following digit cannot join the escape.
      {"\x01" "7", "\"\\u00017\"", "\"\\0017\"", "\"\\u00017\"", "\"\\0017\""},
  };
  for (auto &c : cases) {
    EXPECT_EQ(quoteStringJs(c.in), c.js) << c.in;
    EXPECT_EQ(quoteStringC(c.in), c.c) << c.in;
    EXPECT_EQ(cppEscape(c.in), c.cpp) << c.in;
    EXPECT_EQ(shellEscape(c.in), c.shell) << c.in;
  }
}

TEST(Quoting, ShellQuotingDecision)
{
  // Letters, digits and the characters / . _ - : do not call for quotes, and such text comes back
  // unchanged.
  for (std::string bare : {"a", "Z9", "/usr/local/lib-x86_64/file.pk", "host:1234", "-", ".", "_"}) {
    EXPECT_FALSE(needsShellEscape(bare)) << bare;
    EXPECT_EQ(shellEscape(bare), bare);
  }
  // The empty string needs quotes as well, since a bare empty argument would vanish from the
  // command line.
  for (std::string quoted : {"", " ", "a b", "a,b", "a=b", "x\xc3\xa9", "$HOME", "a*", "~", "a+b", "#x"}) {
    EXPECT_TRUE(needsShellEscape(quoted)) << quoted;
    EXPECT_EQ(shellEscape(quoted).front(), '"') << quoted;
  }
  // An empty list gives no text, while an empty element gives a pair of quotes, so the number of
  // arguments survives the joining.
  EXPECT_EQ(shellEscape(std::vector<std::string>{}), "");
  EXPECT_EQ(shellEscape(std::vector<std::string>{"ls", "my file", "", "-l"}), "ls \"my file\" \"\" -l");
}

TEST(Lines, IndentString)
{
  // The prefix goes before every line, blank ones included, but not after a final newline: "a\n"
  // becomes "> a\n" with no dangling prefix. Empty input counts as one line and gives the bare
  // prefix.
  struct Case {
    std::string text, out;
  } cases[] = {
      {"", "> "},
      {"a", "> a"},
      {"a\nb", "> a\n> b"},
      {"a\n", "> a\n"},
      {"a\n\nb\n", "> a\n> \n> b\n"},
      {"\n", "> \n"},
  };
  for (auto &c : cases) EXPECT_EQ(indentString(c.text, "> "), c.out) << c.text;
}

TEST(Lines, ForEachLine)
{
  // Only text closed by a newline is delivered as a line, so "a\nb\ntail" gives a and b and the
  // tail is left out. The newline itself is not passed on.
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"no newline", {}},
      {"a\n\n", {"a", ""}},
      {"a\nb\ntail", {"a", "b"}},
      {"\n", {""}},
  };
  for (auto &c : cases) {
    std::vector<std::string> got;
    forEachLine(c.text, [&](std::string const &l) { got.push_back(l); });
    EXPECT_EQ(got, c.lines) << c.text;
  }
}

TEST(Splitting, SplitCharAndString)
{
  using V = std::vector<std::string>;
  // Input with n separators gives n + 1 pieces, so "a,b," has an empty third one. The exception is
  // empty input, which gives no pieces instead of one empty piece.
  struct Case {
    std::string in;
    V byComma;
  } cases[] = {
      {"", {}},
      {",", {"", ""}},
      {"a,,b", {"a", "", "b"}},
      {"a,b,", {"a", "b", ""}},
      {",a", {"", "a"}},
      {"abc", {"abc"}},
  };
  for (auto &c : cases) {
    EXPECT_EQ(splitChar(c.in, ','), c.byComma) << c.in;
    EXPECT_EQ(splitString(c.in, ","), c.byComma) << c.in;
  }
  // Runs of spaces are not merged; the two spaces enclose an empty piece.
  EXPECT_EQ(splitSpaces("a  b"), (V{"a", "", "b"}));
  EXPECT_EQ(splitString("a\r\nb\r\n", "\r\n"), (V{"a", "b", ""}));
  // Matches are taken from the left without overlap. "aaaa" holds "aa" at 0 and 2, which leaves
  // three empty pieces, while "aaa" matches only at 0 and leaves "a" behind.
  EXPECT_EQ(splitString("aaaa", "aa"), (V{"", "", ""}));
  EXPECT_EQ(splitString("aaa", "aa"), (V{"", "a"}));
  EXPECT_EQ(splitString("x::y", "::"), (V{"x", "y"}));
  // An empty separator matches nowhere, so the input comes back as a single piece.
  EXPECT_EQ(splitString("abc", ""), (V{"abc"}));
  EXPECT_EQ(splitString("", ""), V{});
}

TEST(Splitting, SplitAtDotNumber)
{
  using P = std::pair<std::string, std::string>;
  // n counts dots from the left, starting at 1, and the dot at the split is dropped. With too few
  // dots the whole string goes to the first half, and with n at zero or below it goes to the
  // second. Neighbouring dots count separately: "a..b" split at 2 gives "a." and "b".
  struct Case {
    std::string s;
    int n;
    P out;
  } cases[] = {
      {"a.b.c", 1, {"a", "b.c"}}, {"a.b.c", 2, {"a.b", "c"}}, {"a.b.c", 3, {"a.b.c", ""}},
      {"a.b.c", 0, {"", "a.b.c"}}, {"a.b.c", -2, {"", "a.b.c"}}, {"abc", 1, {"abc", ""}},
      {".a", 1, {"", "a"}},       {"a.", 1, {"a", ""}},       {"a.", 2, {"a.", ""}},
      {"a..b", 2, {"a.", "b"}},   {"", 1, {"", ""}},
  };
  for (auto &c : cases) EXPECT_EQ(splitAtDotNumber(c.s, c.n), c.out) << c.s << " " << c.n;
}

TEST(Stripping, WhiteIsFourBytesOnly)
{
  // Only space, tab, newline and return are stripped. Form feed and vertical tab count as content
  // and also stop the stripping, so " \f " comes down to "\f".
  struct Case {
    std::string in, both, leading, trailing;
  } cases[] = {
      {"", "", "", ""},
      {" \t\n\r", "", "", ""},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\r\nx\t", "x", "x\t", "\r\nx"},
      {"\fa\v", "\fa\v", "\fa\v", "\fa\v"},
      {" \f ", "\f", "\f ", " \f"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(stripWhite(c.in), c.both) << c.in;
    EXPECT_EQ(stripLeadingWhite(c.in), c.leading) << c.in;
    EXPECT_EQ(stripTrailingWhite(c.in), c.trailing) << c.in;
  }
}

TEST(Lines, WithoutBlankLines)
{
  // Only truly empty lines go; a line holding a space or a tab stays. Newlines that end kept lines
  // stay too, so "a\n\n\n" becomes "a\n", while a lone newline disappears.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"\n\na\n", "a\n"},
      {"a\n\n\nb", "a\nb"},
      {"a\n\n\n", "a\n"},
      {"a\n \n\t\nb", "a\n \n\t\nb"},
      {"\n", ""},
  };
  for (auto &c : cases) EXPECT_EQ(withoutBlankLines(c.in), c.out) << c.in;
}

TEST(Joining, JoinAndDotJoin)
{
  using V = std::vector<std::string>;
  EXPECT_EQ(joinChar(V{}, ','), "");
  EXPECT_EQ(joinChar(V{"a"}, ','), "a");
  // An empty element keeps its separators, which is what lets joining undo a split.
  EXPECT_EQ(joinChar(V{"a", "", "b"}, ','), "a,,b");
  EXPECT_EQ(joinString(V{"a", "b"}, ", "), "a, b");
  EXPECT_EQ(joinString(V{}, ", "), "");
  EXPECT_EQ(joinSpaces(V{"x", "y", "z"}), "x y z");
  // Splitting and joining are inverse for any separator.
  for (std::string s : {",", "a,,b,", ",x", "abc"}) EXPECT_EQ(joinChar(splitChar(s, ','), ','), s);

  // The dot appears only between two non-empty halves, so an empty side never leaves a leading or
  // trailing dot.
  struct Dot {
    std::string a, b, out;
  } dots[] = {{"", "", ""}, {"a", "", "a"}, {"", "b", "b"}, {"a", "b", "a.b"}};
  for (auto &d : dots) EXPECT_EQ(dotJoin(d.a, d.b), d.out);
}

TEST(Affixes, StartsEndsAndNewSuffix)
{
  EXPECT_TRUE(startsWith("abc", ""));
  EXPECT_TRUE(startsWith("", ""));
  EXPECT_TRUE(startsWith("abc", "ab"));
  EXPECT_TRUE(startsWith("abc", "abc"));
  EXPECT_FALSE(startsWith("ab", "abc"));
  EXPECT_FALSE(startsWith("abc", "b"));
  EXPECT_TRUE(endsWith("abc", ""));
  EXPECT_TRUE(endsWith("abc", "bc"));
  EXPECT_FALSE(endsWith("bc", "abc"));
  EXPECT_FALSE(endsWith("abc", "ab"));

  // An empty result signals that the old suffix was not there. Replacing the whole of ".pk" with
  // nothing gives the same empty string, so the result alone does not tell the two apart. An empty
  // old suffix matches any string, and the new one is simply appended.
  EXPECT_EQ(withNewSuffix("page.pk", ".pk", ".params"), "page.params");
  EXPECT_EQ(withNewSuffix("page.txt", ".pk", ".params"), "");
  EXPECT_EQ(withNewSuffix(".pk", ".pk", ""), "");
  EXPECT_EQ(withNewSuffix("a", "", "b"), "ab");
}

TEST(Padding, NeverShortens)
{
  // The width is the total length wanted, not the number of fill characters: "ab" to width 5 gets
  // three dots. Text already at or over the width is returned whole.
  struct Case {
    std::string s;
    size_t width;
    std::string left, right;
  } cases[] = {
      {"ab", 5, "...ab", "ab..."},
      {"abc", 3, "abc", "abc"},
      {"abcdef", 3, "abcdef", "abcdef"},
      {"", 2, "..", ".."},
      {"x", 0, "x", "x"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(leftPadTo(c.s, c.width, '.'), c.left);
    EXPECT_EQ(rightPadTo(c.s, c.width, '.'), c.right);
  }
}

TEST(Output, VectorOfBool)
{
  struct Case {
    std::vector<bool> v;
    std::string out;
  } cases[] = {{{}, "[]"}, {{true}, "[1]"}, {{true, false, true}, "[1 0 1]"}};
  for (auto &c : cases) {
    std::ostringstream os;
    os << c.v;
    EXPECT_EQ(os.str(), c.out);
  }
  std::ostringstream words;
  // Flags set on the stream reach the elements, so boolalpha prints words in place of 1 and 0.
  words << std::boolalpha << std::vector<bool>{false, true};
  EXPECT_EQ(words.str(), "[false true]");
}

TEST(Output, ConsoleWritesOneLineToStandardError)
{
  // mkstemp overwrites the six X in place, so this must be a writable array and not a pointer to a
  // literal.
  char path[] = "/tmp/pk_console_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::cerr.flush();
  int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(fd, STDERR_FILENO), 0);
  std::ostream &os = console("hello \"there\"");
  console("");
  // Standard error is restored before the next check. A fatal assertion returns at once, and
  // failing while redirected would leave descriptor 2 on the temporary file for later tests.
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(&os, &std::cerr);

  std::string got(64, '\0');
  // Descriptor 2 was a duplicate of fd and shared its file offset, which now stands after the
  // written text. pread with offset 0 reads from the start regardless.
  ssize_t n = pread(fd, got.data(), got.size(), 0);
  close(fd);
  unlink(path);
  ASSERT_GE(n, 0);
  got.resize(size_t(n));
  // Each call adds one newline, the one with empty text included, and the quotes come through
  // unescaped.
  EXPECT_EQ(got, "hello \"there\"\n\n");
}

TEST(NavPathTest, GrowingIndexAssignAndPopFront)
{
  NavPath p;
  p[0] = "a";
  p[1] = "b";
  ASSERT_EQ(p.size(), 2u);
  // Indexing a non-const path grows it even for a plain read: asking for element 5 of two leaves
  // six, the new ones empty.
  EXPECT_EQ(p[5], "");
  EXPECT_EQ(p.size(), 6u);
  EXPECT_EQ(p[1], "b");

  NavPath const &cp = p;
  // Through a const reference an index past the end gives an empty string and the size stays as it
  // was.
  EXPECT_EQ(cp[10], "");
  EXPECT_EQ(p.size(), 6u);

  std::vector<std::string> v{"x", "y"};
  p = v;
  EXPECT_EQ(std::vector<std::string>(p), v);
  // The source is the path itself seen as a vector, so the assignment must not clear its contents
  // before it has read them.
  p = static_cast<std::vector<std::string> const &>(p);
  EXPECT_EQ(std::vector<std::string>(p), v);

  EXPECT_EQ(p.pop_front(), "x");
  EXPECT_EQ(p.pop_front(), "y");
  EXPECT_TRUE(p.empty());
  // Popping an empty path is allowed and gives an empty string.
  EXPECT_EQ(p.pop_front(), "");
  EXPECT_TRUE(p.empty());
}

}  // namespace
