// Malformed and extreme formulas end in an error, never a crash or a hang.
#include <cstdint>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "formula/flow.h"
#include "formula/parser.h"
#include "sheet/sheet.h"

namespace {

std::string repeat(std::string const &s, int n)
{
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

struct Deep {
  char const *name;
  // Takes the repeat count. The lambdas below convert to this plain pointer because they capture
  // nothing.
  std::string (*make)(int n);
};

// Each entry repeats one construct n times: with n = 2, "parens" gives ((a)) and "assignments"
// gives a = a = a.
Deep const deepForms[] = {
  {"parens", [](int n) { return repeat("(", n) + "a" + repeat(")", n); }},
  {"vectors", [](int n) { return repeat("[", n) + "a" + repeat("]", n); }},
  {"calls", [](int n) { return repeat("sin(", n) + "a" + repeat(")", n); }},
  {"negations", [](int n) { return repeat("-", n) + "a"; }},
  {"nots", [](int n) { return repeat("!", n) + "a"; }},
  {"assignments", [](int n) { return repeat("a = ", n) + "a"; }},
  {"conditionals", [](int n) { return repeat("a ? a : ", n) + "a"; }},
  {"options", [](int n) { return repeat("{k = ", n) + "a" + repeat("}", n); }},
  {"loops", [](int n) { return repeat("for i in ", n) + "a" + repeat(" {1}", n); }},
  {"ifs", [](int n) { return repeat("if (a) ", n) + "a"; }},
  {"products", [](int n) { return "a" + repeat(" * a", n); }},
};

TEST(FormulaLimits, DeepFormulasFailCleanly)
{
  for (Deep const &d : deepForms) {
    Sheet sheet;
    sheet.mkCell("a");
    unsigned c = sheet.mkCell("t");
    // 150 levels must still parse and pass flow analysis.
    sheet.cellFormula[c] = d.make(150);
    {
      FormulaParser fp(&sheet, c);
      EXPECT_TRUE(fp.ok) << d.name << ": " << fp.error;
      FlowAnalyzer fa(&sheet, c, fp.root);
      EXPECT_TRUE(fa.ok) << d.name;
    }
    // Just below and past the bound: whatever the outcome, the stack holds.
    for (int n : {190, 199, 201, 260}) {
      sheet.cellFormula[c] = d.make(n);
      FormulaParser near(&sheet, c);
      EXPECT_TRUE(near.ok || !near.error.empty()) << d.name << " " << n;
    }
    // Far past the bound, so the parser has to stop with its own message before recursion uses up
    // the stack.
    sheet.cellFormula[c] = d.make(100000);
    FormulaParser fp(&sheet, c);
    EXPECT_FALSE(fp.ok) << d.name;
    EXPECT_EQ(fp.error, "Formula nested too deeply") << d.name;
  }
}

TEST(FormulaLimits, LongSumsParse)
{
  Sheet sheet;
  sheet.mkCell("a");
  unsigned c = sheet.mkCell("t");
  // The left-associative sum makes a tree about 9000 levels deep on its left side, wrapped in 150
  // products. The outer parentheses put the whole group before ~, so each of the 9000 literal 1s
  // becomes a parameter. The only cell read is a, made first and therefore number 0.
  sheet.cellFormula[c] = "(" + repeat("(", 150) + "a" + repeat(" + 1", 9000) + ")" + repeat(" * a)", 150) + " ~ 1";
  FormulaParser fp(&sheet, c);
  ASSERT_TRUE(fp.ok) << fp.error;
  EXPECT_EQ(sheet.cellParams[c].size(), 9000u);
  FlowAnalyzer fa(&sheet, c, fp.root);
  EXPECT_EQ(fa.deps, std::vector<unsigned>{0});
  std::ostringstream os;
  os << fp.root;
  EXPECT_GT(os.str().size(), 9000u * 10);
}

// Token soup: every formula either parses or fails with a message and a span inside the text.
TEST(FormulaLimits, RandomTextNeverCrashes)
{
  static char const *const pieces[] = {
    "a", "x", "1", "2.5e", "-", "+", "!", "*", "/", "^", "(", ")", "[", "]", "{", "}", ",", ";", "=", "==", "?",
    ":", "<", "<=", "~", "~~", "@", "if", "else", "for", "in", "reduce", "im", "\"s\"", "'q", "#f0", ".", "...",
    "x*", "sin", "bump", "fork", "vec3", ".zero", "mat2.param", "&&", "|", "->", ".*", "=>", "+=", " ", "\n",
  };
  Sheet sheet;
  sheet.mkCell("x");
  sheet.mkCell("x1");
  unsigned c = sheet.mkCell("t");
  // A fixed start gives the same 20000 formulas on each run. It must not be zero, as the shift and
  // xor steps would then yield zero forever.
  uint64_t s = 0x9E3779B97F4A7C15ull;
  auto rnd = [&](unsigned n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return unsigned(s % n);
  };
  int parsed = 0;
  for (int i = 0; i < 20000; i++) {
    std::string f;
    int len = 1 + int(rnd(12));
    for (int j = 0; j < len; j++) f += pieces[rnd(sizeof(pieces) / sizeof(pieces[0]))];
    sheet.cellFormula[c] = f;
    FormulaParser fp(&sheet, c);
    if (fp.ok) {
      parsed++;
      ASSERT_NE(fp.root, nullptr) << f;
      // The outcome is not checked: a formula that parses may still be rejected here.
      FlowAnalyzer fa(&sheet, c, fp.root);
    }
    else {
      ASSERT_FALSE(fp.error.empty()) << f;
      // The end may lie one past the text: an unclosed string of 4 characters, "abc, reports 4:5.
      ASSERT_LE(fp.errorLoc.end, f.size() + 1) << f;
    }
  }
  // Guards against a mix of pieces that hardly ever parses, which would leave the success branch
  // untested.
  EXPECT_GT(parsed, 100);
}

} // namespace
