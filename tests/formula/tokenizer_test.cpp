/*
 * Runs the formula tokenizer over literal inputs and compares what it produced. The two tokens
 * helpers flatten a whole result into one string, so a single row checks kinds, byte spans, the
 * error text and its place together. Kinds appear there as plain numbers, so renumbering the token
 * enum breaks these strings even when the behaviour is unchanged. Spans are half-open byte offsets
 * into the input. Later tests look at what that string leaves out: decoded string contents, the
 * cells a name pattern resolves to in the Sheet, and the character tables.
 */
#include "formula/tokenizer.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "sheet/sheet.h"

namespace {

// Tokens as "kind@begin:end" separated by blanks, then " !" and the error with its span.
std::string tokens(Sheet &sheet, unsigned cell, std::string const &text)
{
  // The constructor does the whole scan, so tokens, ok, error and errorLoc can be read straight
  // after it.
  FormulaTokenizer tz(&sheet, cell, text.c_str());
  std::ostringstream os;
  for (size_t i = 0; i < tz.tokens.size(); i++) {
    if (i) os << " ";
    os << tz.tokens[i].t << "@" << tz.tokens[i].substr;
  }
  // Tokens found before the error are still printed. With none, the string starts with the blank:
  // "%" gives " !Bad character ..." and "a $" gives "1@0:1 !Bad character ...".
  if (!tz.ok) os << " !" << tz.error << "@" << tz.errorLoc;
  return os.str();
}

std::string tokens(std::string const &text)
{
  // With an empty sheet no name pattern can match, so these inputs depend on the text alone.
  Sheet sheet;
  return tokens(sheet, 0xFFFFFFFFu, text);
}

// Scanning is greedy, and a dot may continue a name. So "a.<b" is the name "a." followed by a
// plain "<" (41), while "a .< b" yields the single operator ".<" (34). Symbol spans leave out the
// leading quote, which is why the empty symbol in "''x" is 10:10.
TEST(FormulaTokenizer, KindsAndSpans)
{
  struct Case {
    char const *text;
    char const *want;
  } const cases[] = {
    {"", ""},
    {" \t\n ", ""},
    {"a<=b<<c", "1@0:1 43@1:3 1@3:4 62@4:6 1@6:7"},
    {"a.<b", "1@0:2 41@2:3 1@3:4"},
    {"a .< b", "1@0:1 34@2:4 1@5:6"},
    {"x.*", "8@0:1"},
    {"x.*y", "1@0:2 22@2:3 1@3:4"},
    {"2pi", "2@0:1 1@1:3"},
    {"1.5e-3x", "2@0:6 1@6:7"},
    {"1.2.3 1e 3e+", "2@0:5 2@6:8 2@9:12"},
    {".5", "20@0:1 2@1:2"},
    {"arm.joint2.angle", "1@0:16"},
    {"im if else for in reduce ifx in2", "6@0:2 9@3:5 10@6:10 11@11:14 12@15:17 13@18:24 1@25:28 1@29:32"},
    {"[](){}", "14@0:1 15@1:2 16@2:3 17@3:4 18@4:5 19@5:6"},
    {". & * @", "20@0:1 21@2:3 22@4:5 23@6:7"},
    {".^ .* ./ .+ .-", "24@0:2 25@3:5 26@6:8 27@9:11 28@12:14"},
    {" .== .!= .>= .> .<= .<", "29@1:4 30@5:8 31@9:12 32@13:15 33@16:19 34@20:22"},
    {"+ - ~ ! /", "35@0:1 36@2:3 37@4:5 38@6:7 39@8:9"},
    {"< > <= >= == != =>", "41@0:1 42@2:3 43@4:6 44@7:9 45@10:12 46@13:15 47@16:18"},
    {"^ | && ||", "48@0:1 49@2:3 50@4:6 51@7:9"},
    {"? : ;", "52@0:1 53@2:3 54@4:5"},
    {"= += -=", "56@0:1 57@2:4 58@5:7"},
    {"~~ ~~~ , << >> ->", "59@0:2 60@3:6 61@7:8 62@9:11 63@12:14 64@15:17"},
    {".!x", "20@0:1 38@1:2 1@2:3"},
    {"#ff8000 # #a_b", "5@0:7 5@8:9 5@10:14"},
    {"'abc '9x ''x", "4@1:4 4@6:8 4@10:10 4@11:12"},
    {"a // c\nb", "1@0:1 1@7:8"},
    {"a /* x */ b /**/", "1@0:1 1@10:11"},
    {"a / b", "1@0:1 39@2:3 1@4:5"},
    {"...", "20@0:1 20@1:2 20@2:3"},
    {"\"ab\" '''x\ny'''", "3@0:4 3@8:11"},
  };
  for (auto const &c : cases) {
    EXPECT_EQ(tokens(c.text), c.want) << c.text;
  }
}

// Scanning stops at the first error, and each error span here is one byte wide. An unclosed
// comment is reported at its opening slash, but an unclosed string at the end of input, one past
// the last byte: the three bytes of "\"ab" give 3:4. Text is handled by bytes, so a two-byte UTF-8
// letter is reported by its first byte alone.
TEST(FormulaTokenizer, Errors)
{
  struct Case {
    char const *text;
    char const *want;
  } const cases[] = {
    {"a\rb", "1@0:1 !Bad character \"\\u000d\"@1:2"},
    {"a $", "1@0:1 !Bad character \"$\"@2:3"},
    {"%", " !Bad character \"%\"@0:1"},
    {"\\", " !Bad character \"\\\\\"@0:1"},
    {"`", " !Bad character \"`\"@0:1"},
    {"\x01", " !Bad character \"\\u0001\"@0:1"},
    {"x \xc3\xa9", "1@0:1 !Bad character \"\\u00c3\"@2:3"},
    {"\"ab", " !EOF in string@3:4"},
    {"\"ab\\", " !EOF in string@4:5"},
    {"\"a\tb\"", " !Tab in string@2:3"},
    {"\"a\nb\"", " !Newline in string@2:3"},
    {"\"a\r\nb\"", " !Newline in string@2:3"},
    {"\"a\rb\"", " !Control character in string@2:3"},
    {"\"a\x1f\"", " !Control character in string@2:3"},
    {"\"a\xc3\xa9\"", " !Control character in string@2:3"},
    {"'''abc''", " !EOF in string, expected '''''@8:9"},
    {"1 /* a", "2@0:1 !Unclosed comment@2:3"},
    {"/* a", " !Unclosed comment@0:1"},
    {"/*/", " !Unclosed comment@0:1"},
  };
  for (auto const &c : cases) {
    EXPECT_EQ(tokens(c.text), c.want) << c.text;
  }
}

TEST(FormulaTokenizer, StringPayloads)
{
  Sheet sheet;
  struct Case {
    char const *text;
    std::string want;
  } const cases[] = {
    {R"("a\tb")", "a\tb"},
    {R"("\\\b\f\n\r\t")", std::string("\\\b\f\n\r\t")},
    {R"("\q\"")", "q\""},
    {R"("\u0041\u00e9\u00FF")", "A\xe9\xff"},
    {R"("\u12")", "u12"},
    {R"("\u12g4")", "u12g4"},
    {R"("x\u2022y")", "xy"},
    {R"("\u0000z")", std::string("\0z", 2)},
    {"\"\\\xc3\"", "\xc3"},
    {"'''a\nb\x01\\n'''", "a\nb\x01\\n"},
    {"''''''", ""},
  };
  for (auto const &c : cases) {
    FormulaTokenizer tz(&sheet, 0xFFFFFFFFu, c.text);
    // These two checks stop the test before tokens[0] is read from an empty list.
    ASSERT_TRUE(tz.ok) << c.text << ": " << tz.error;
    ASSERT_EQ(tz.tokens.size(), 1u) << c.text;
    EXPECT_EQ(tz.tokens[0].t, T_string);
    EXPECT_EQ(std::string(tz.tokens[0].text), c.want) << c.text;
    // The byte after the contents must be NUL, so code that wants a C string can use the pointer
    // directly.
    EXPECT_EQ(tz.tokens[0].text.data()[tz.tokens[0].text.size()], '\0');
  }
  FormulaTokenizer tz(&sheet, 0xFFFFFFFFu, "\"q\"");
  // getSubstr returns the source text of the span: a string keeps its quotes, a symbol loses its
  // leading one.
  EXPECT_EQ(tz.getSubstr(tz.tokens[0]), "\"q\"");
  FormulaTokenizer sym(&sheet, 0xFFFFFFFFu, "'leg.k2");
  EXPECT_EQ(sym.getSubstr(sym.tokens[0]), "leg.k2");
}

TEST(FormulaTokenizer, NamePatterns)
{
  Sheet sheet;
  unsigned k1 = sheet.mkCell("k1");
  unsigned k2 = sheet.mkCell("k2");
  unsigned knee = sheet.mkCell("leg.knee.angle");
  unsigned other = sheet.mkCell("other");
  (void)other;
  unsigned self = sheet.mkCell("self");

  // After an opening bracket there is no operator to repeat, so a comma (61) goes between the
  // matches and borrows the span of the bracket, 3:4. Both names carry the span of the pattern,
  // 7:9.
  EXPECT_EQ(tokens(sheet, self, "sum(...k*)"), "1@0:3 16@3:4 8@7:9 61@3:4 8@7:9 17@9:10");
  {
    FormulaTokenizer tz(&sheet, self, "sum(...k*)");
    ASSERT_EQ(tz.tokens.size(), 6u);
    // The spans of the two matches are equal, so only the cell field tells them apart.
    EXPECT_EQ(tz.tokens[2].cell, k1);
    EXPECT_EQ(tz.tokens[4].cell, k2);
  }
  // The previous token is repeated before each match, or dropped when nothing matches.
  EXPECT_EQ(tokens(sheet, self, "a + ...k*"), "1@0:1 35@2:3 8@7:9 35@2:3 8@7:9");
  // Here the comma before the pattern goes away with it, leaving f(x) rather than a dangling
  // separator.
  EXPECT_EQ(tokens(sheet, self, "f(x, ...none*)"), "1@0:1 16@1:2 1@2:3 17@13:14");
  // Blanks and newlines may stand between the dots and the pattern.
  EXPECT_EQ(tokens(sheet, self, "[... \n leg.*]"), "14@0:1 8@7:12 15@12:13");
  // A cell's own name never matches; a mismatch after '*' fails.
  EXPECT_EQ(tokens(sheet, k1, "(...k*)"), "16@0:1 8@4:6 17@6:7");
  // The star takes the rest of the name, so the 1 after it has nothing left to match. Unlike a
  // comma, the opening bracket stays when nothing matches.
  EXPECT_EQ(tokens(sheet, self, "(...k*1)"), "16@0:1 17@7:8");
  EXPECT_EQ(tokens(sheet, self, "(...k1)"), "16@0:1 8@4:6 17@6:7");

  FormulaTokenizer tz(&sheet, self, "");
  // The star also runs across dots, so "leg.*" reaches leg.knee.angle.
  EXPECT_EQ(tz.namesMatching("leg.*"), std::vector<unsigned>{knee});
  EXPECT_EQ(tz.namesMatching("*"), (std::vector<unsigned>{k1, k2, knee, other}));
  // A pattern has to cover the whole name; "k" is not a prefix search.
  EXPECT_EQ(tz.namesMatching("k"), std::vector<unsigned>{});
  // There is no backtracking: the leading star uses up the name before ".angle" is compared.
  EXPECT_EQ(tz.namesMatching("*.angle"), std::vector<unsigned>{});
  // The tokenizer was built before this call, so the shorter result shows that names are looked up
  // in the sheet at each request.
  sheet.killCell(k2);
  EXPECT_EQ(tz.namesMatching("k*"), std::vector<unsigned>{k1});
}

// Walks all 256 byte values. Where char is signed, the upper half arrives as negative numbers, so
// a lookup table behind these predicates must be indexed by the unsigned value.
TEST(FormulaTokenizer, CharacterClasses)
{
  for (int i = 0; i < 256; i++) {
    char c = char(i);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    EXPECT_EQ(FormulaTokenizer::isIdentStart(c), letter || c == '_') << i;
    EXPECT_EQ(FormulaTokenizer::isIdentCont(c), letter || digit || c == '_' || c == '.') << i;
    // Signs and the exponent letter count as number characters, which is how "3e+" ends up as one
    // number token.
    EXPECT_EQ(FormulaTokenizer::isNum(c), digit || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E') << i;
    EXPECT_EQ(FormulaTokenizer::isHex(c), digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) << i;
    EXPECT_EQ(FormulaTokenizer::isMeta(c), c >= 'A' && c <= 'Z') << i;
  }
  char const kw[] = "reducer";
  // The keyword is given as a begin and end pointer, not as a C string: the first six letters of
  // "reducer" are a keyword, all seven are a name, and an empty range is a name too.
  EXPECT_EQ(FormulaTokenizer::lookupKeyword(kw, kw + 6), T_reduce);
  EXPECT_EQ(FormulaTokenizer::lookupKeyword(kw, kw + 7), T_name);
  EXPECT_EQ(FormulaTokenizer::lookupKeyword(kw, kw + 0), T_name);
}

// Every prefix of tricky texts tokenizes without reading past its end (checked under the sanitizers).
TEST(FormulaTokenizer, PrefixesAreSafe)
{
  Sheet sheet;
  // Gives the "...k*" part of the text a match, so the expansion runs as well.
  sheet.mkCell("k1");
  std::string const texts[] = {
    "a .== b .!= c ...k* \"x\\u00e9\\\"\" '''r''' 'sym #ff // c\n /* d */ x.* 1.5e-3",
  };
  for (std::string const &t : texts) {
    for (size_t n = 0; n <= t.size(); n++) {
      // A separate string for each length puts the terminating NUL right after the n bytes, so a
      // scan that skips over it leaves the buffer.
      std::string prefix = t.substr(0, n);
      FormulaTokenizer tz(&sheet, 0xFFFFFFFFu, prefix.c_str());
      for (Token const &tok : tz.tokens) {
        EXPECT_LE(tok.substr.begin, tok.substr.end);
        EXPECT_LE(tok.substr.end, prefix.size());
      }
      if (!tz.ok) {
        // Only the start is bounded, since an error at the end of input spans one byte past it.
        EXPECT_LE(tz.errorLoc.begin, prefix.size());
      }
    }
  }
}

} // namespace
