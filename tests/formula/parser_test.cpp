/*
 * Pins down what the parser produces: tree shapes, source spans, error texts, and the parameters
 * and forks a parse leaves in the sheet. Many tests go through the fixture, where parse() returns
 * the printed tree or the error and tree() returns the nodes for closer checks. Cells are numbered
 * in the order the fixture makes them, so x, y and v print as cellref 0, 1 and 2, while an
 * identifier without a cell prints as name. Both helpers work on cell t unless told otherwise, so
 * its parameters and forks carry over from one parse to the next within a test.
 */
#include "formula/parser.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/mask_params.h"

#include "base/text.h"
#include "formula/ast_help.h"
#include "sheet/sheet.h"

namespace {

// A sheet with a few cells and one cell "t" whose formula the tests set.
struct ParseFixture : ::testing::Test {
  Sheet sheet;
  unsigned x = sheet.mkCell("x");
  unsigned y = sheet.mkCell("y");
  unsigned v = sheet.mkCell("v");
  // Gives the keyword dt a cell of the same name to compete with.
  unsigned dtCell = sheet.mkCell("dt");
  unsigned t = sheet.mkCell("t");

  // The printed tree, or "!" with the error and its span.
  std::string parse(std::string const &text, unsigned cell = 0xFFFFFFFFu)
  {
    // The all-ones value stands for cell t, because a default argument cannot name a non-static
    // member.
    if (cell == 0xFFFFFFFFu) cell = t;
    sheet.cellFormula[cell] = text;
    FormulaParser fp(&sheet, cell);
    std::ostringstream os;
    if (fp.ok) {
      os << fp.root;
    }
    else {
      // A failed parse must hand out no tree at all, not a partial one.
      EXPECT_EQ(fp.root, nullptr);
      os << "!" << fp.error << "@" << fp.errorLoc;
    }
    return os.str();
  }

  // The returned nodes are used after the FormulaParser is destroyed, so they must not belong to
  // it. A failed parse is reported without stopping the test, and the caller then gets null.
  AstNode *tree(std::string const &text)
  {
    sheet.cellFormula[t] = text;
    FormulaParser fp(&sheet, t);
    EXPECT_TRUE(fp.ok) << text << ": " << fp.error;
    return fp.root;
  }
};


// One table row: the formula and the exact string that parse() must return for it.
struct Case {
  char const *text;
  char const *want;
};

TEST_F(ParseFixture, OperatorLevels)
{
  // Nesting in the wanted string shows precedence and associativity: a - b - c groups to the left,
  // a = b = c to the right. A chain such as 0 < x <= 1 becomes one compare node holding the first
  // operand and then one node per operator with its right operand. The letter e is the constant
  // 2.71828, not a name. Minus folds into a number literal before ^ applies, so -2^2 is pow of -2
  // and 2, yet -2x is the negation of a product. A stray closing brace ends the formula, so a } b
  // yields just a.
  Case const cases[] = {
    {"", "formula"},
    {"// only\n/* comments */", "formula"},
    {"a;", "formula[name.s=a]"},
    {";a", "formula[name.s=a]"},
    {"a;;b", "formula[name.s=a, name.s=b]"},
    {"a;;", "formula[name.s=a]"},
    {"a } b", "formula[name.s=a]"},
    {"a = b = c", "formula[assign[name.s=a, assign[name.s=b, name.s=c]]]"},
    {"a ? b : c ? d : e", "formula[switch[name.s=a, name.s=b, switch[name.s=c, name.s=d, constant.f=2.71828]]]"},
    {"a -> b -> c", "formula[implies[implies[name.s=a, name.s=b], name.s=c]]"},
    {"a | b & c", "formula[union[name.s=a, intersection[name.s=b, name.s=c]]]"},
    {"a || b && c", "formula[or[name.s=a, and[name.s=b, name.s=c]]]"},
    {"a & b == c", "formula[intersection[name.s=a, eq[name.s=b, name.s=c]]]"},
    {"a != b", "formula[neq[name.s=a, name.s=b]]"},
    {"a ~~~ b", "formula[mbs[name.s=a, name.s=b]]"},
    {"0 < x <= 1", "formula[compare[number.f=0, lt[cellref.i=0], le[number.f=1]]]"},
    {"1 < x ~~ y", "formula[compare[number.f=1, lt[cellref.i=0], sim[cellref.i=1]]]"},
    {"a > b", "formula[compare[name.s=a, gt[name.s=b]]]"},
    {"a >= b .< c", "formula[compare[name.s=a, ge[complt[name.s=b, name.s=c]]]]"},
    {"a .== b .!= c", "formula[compneq[compeq[name.s=a, name.s=b], name.s=c]]"},
    {"a .>= b .> c .<= d", "formula[comple[compgt[compge[name.s=a, name.s=b], name.s=c], name.s=d]]"},
    {"a << b >> c", "formula[right[left[name.s=a, name.s=b], name.s=c]]"},
    {"a - b - c", "formula[sub[sub[name.s=a, name.s=b], name.s=c]]"},
    {"a .+ b .- c + d", "formula[add[compsub[compadd[name.s=a, name.s=b], name.s=c], name.s=d]]"},
    {"a * b / c .* d ./ g", "formula[compdiv[compmul[div[mul[name.s=a, name.s=b], name.s=c], name.s=d], name.s=g]]"},
    {"a ^ b", "formula[pow[name.s=a, name.s=b]]"},
    {"a .^ b", "formula[comppow[name.s=a, name.s=b]]"},
    {"+x", "formula[cellref.i=0]"},
    {"+3", "formula[number.f=3]"},
    {"-3", "formula[number.f=-3]"},
    {"--3", "formula[number.f=3]"},
    {"-(3)", "formula[number.f=-3]"},
    {"-x", "formula[neg[cellref.i=0]]"},
    {"!x", "formula[not[cellref.i=0]]"},
    {"!!x", "formula[not[not[cellref.i=0]]]"},
    {"-3im", "formula[mul[number.f=-3, im]]"},
    {"-2x", "formula[neg[mul[number.f=2, cellref.i=0]]]"},
    {"-2^2", "formula[pow[number.f=-2, number.f=2]]"},
    {"-x^2", "formula[pow[neg[cellref.i=0], number.f=2]]"},
    {"x[1,]", "formula[index[cellref.i=0, number.f=1]]"},
    {"x[]", "formula[index[cellref.i=0]]"},
    {"x[1][2, 3]", "formula[index[index[cellref.i=0, number.f=1], number.f=2, number.f=3]]"},
    {"v(2)", "formula[element[cellref.i=2, number.f=2]]"},
    {"nosuch(2, 3)", "formula[element[name.s=nosuch, number.f=2, number.f=3]]"},
    {"f()", "formula[element[name.s=f]]"},
    {"f(a,)", "formula[element[name.s=f, name.s=a]]"},
    {"f(k = 1)", "formula[element[name.s=f, kwarg[name.s=k, number.f=1]]]"},
    {"f(x = 1)", "formula[element[name.s=f, kwarg[cellref.i=0, number.f=1]]]"},
    {"x {a = 1}", "formula[hypobinding[cellref.i=0, name.s=a, number.f=1]]"},
    {"x(1) {a = 1}", "formula[with[element[cellref.i=0, number.f=1], assoc[number.f=1]]]"},
  };
  for (Case const &c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;
}

TEST_F(ParseFixture, Atoms)
{
  // Made before the parse, so that 'foo has to find this symbol; 'bar below has to create its own.
  unsigned sym = sheet.mkSymbol("foo");
  // A number directly before a name multiplies it, so 2pi and 2 x are products. The shorthand v +=
  // 1 is stored as a binding of v to v + 1. An assoc nests with its last entry outermost: {a = 1,
  // b = 2} is the node for b, whose first child is the node for a. A loop variable prints as name
  // even when a cell has that name, while its uses in the body print as the cell.
  Case const cases[] = {
    {"x", "formula[cellref.i=0]"},
    {"nosuch", "formula[name.s=nosuch]"},
    {"time", "formula[time]"},
    {"dt", "formula[dt]"},
    {"seed; initial; fail.time; fail.cellCount", "formula[seed, initial, failTime, failCellCount]"},
    {"pi", "formula[constant.f=3.14159]"},
    {"e", "formula[constant.f=2.71828]"},
    {"e2", "formula[name.s=e2]"},
    {"inf", "formula[constant.f=inf]"},
    {"2pi", "formula[mul[number.f=2, constant.f=3.14159]]"},
    {"3im", "formula[mul[number.f=3, im]]"},
    {"2 x", "formula[mul[number.f=2, cellref.i=0]]"},
    {"1.2.3", "formula[number.f=1.2]"},
    {"1e", "formula[number.f=1]"},
    {"\"a\\tb\"", "formula[string.s=a\tb]"},
    {"#ff8000", "formula[color]"},
    {"im", "formula[im]"},
    {"'foo", "formula[symbol]"},
    {"y{}", "formula[hypobinding[cellref.i=1]]"},
    {"y{x=1,}", "formula[hypobinding[cellref.i=1, cellref.i=0, number.f=1]]"},
    {"y{x = 3, v += 1, q -= 2}",
     "formula[hypobinding[cellref.i=1, cellref.i=0, number.f=3, cellref.i=2, add[cellref.i=2, number.f=1], name.s=q, "
     "sub[name.s=q, number.f=2]]]"},
    {"x@2", "formula[paramref[cellref.i=0]]"},
    {"if (a) b", "formula[switch[name.s=a, name.s=b]]"},
    {"if (c) a else b", "formula[switch[name.s=c, name.s=a, name.s=b]]"},
    {"if (c) { a; b } else { d }", "formula[switch[name.s=c, formula[name.s=a, name.s=b], formula[name.s=d]]]"},
    {"for i in range(10) { s = s + i }",
     "formula[forloop[name.s=i, element[name.s=range, number.f=10], formula[assign[name.s=s, add[name.s=s, name.s=i]]]]]"},
    {"[]", "formula[vector]"},
    {"[1, 2,]", "formula[vector[number.f=1, number.f=2]]"},
    {"[x * 2 for x in v]", "formula[itervector[mul[cellref.i=0, number.f=2], name.s=x, cellref.i=2]]"},
    {"(a)", "formula[name.s=a]"},
    {"{}", "formula[assoc]"},
    {"{a = 1, b = 2}", "formula[assoc[assoc[number.f=1], number.f=2]]"},
    {"reduce + (x * x for x in v)", "formula[reduce[mul[cellref.i=0, cellref.i=0], name.s=x, cellref.i=2]]"},
    {"x.*", "formula[cellref.i=0]"},
  };
  for (Case const &c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;

  EXPECT_EQ(tree("'foo")->ch[0]->data.i, sym);
  unsigned barSym = tree("'bar")->ch[0]->data.i;
  EXPECT_EQ(barSym, sheet.symbolByName.at("bar"));
  EXPECT_STREQ(tree("#ff8000")->ch[0]->data.s, "#ff8000");
  // The index after @ is cut to a whole number, so 2.9 gives 2, and a value too large for 32 bits
  // is held at the maximum, as the next line shows.
  EXPECT_EQ(tree("c @ 2.9")->ch[0]->data.i, 2u);
  EXPECT_EQ(tree("c @ 1e20")->ch[0]->data.i, 4294967295u);
  EXPECT_STREQ(tree("{a.b = 1}")->ch[0]->data.s, "a.b");
  EXPECT_STREQ(tree("{}")->ch[0]->data.s, "");
  // The special names win over a cell of the same name.
  EXPECT_EQ(tree("dt")->ch[0]->t, AstType::dt);
  // A plain cell reference carries the index that mkCell returned.
  EXPECT_EQ(tree("x")->ch[0]->data.i, x);

  uint32_t bits;
  float f = tree("nan")->ch[0]->data.f;
  // The bits are compared because a NaN is unequal to itself.
  std::memcpy(&bits, &f, 4);
  EXPECT_EQ(bits, 0x7fc00000u);
  f = tree("pi")->ch[0]->data.f;
  std::memcpy(&bits, &f, 4);
  EXPECT_EQ(bits, 0x40490fdbu);
  // Negative zero equals zero under ==, so only the sign bit shows that the minus was folded into
  // the literal.
  f = tree("-0")->ch[0]->data.f;
  std::memcpy(&bits, &f, 4);
  EXPECT_EQ(bits, 0x80000000u);

  // Pairs each operator that reduce accepts with its token number. The numbers are written out, so
  // renumbering the tokens fails here.
  struct Reduction {
    char const *op;
    uint32_t tt;
  } const reductions[] = {{"&", 21}, {"*", 22}, {".*", 25}, {"./", 26}, {".+", 27}, {".-", 28}, {"+", 35},
                          {"-", 36}, {"/", 39}, {"|", 49}, {"&&", 50}, {"||", 51}, {";", 54}};
  for (Reduction const &r : reductions) {
    // The source and the loop variable stay the same; only the operator changes from one round to
    // the next.
    AstNode *n = tree(std::string("reduce ") + r.op + " (x for x in v)");
    ASSERT_NE(n, nullptr) << r.op;
    EXPECT_EQ(n->ch[0]->t, AstType::reduce);
    // A reduce node keeps its operator as the token number in data.i.
    EXPECT_EQ(n->ch[0]->data.i, r.tt) << r.op;
  }
}

TEST_F(ParseFixture, Spans)
{
  // Prints a node's span as begin:end, counted from 0 with the end excluded.
  auto span = [](AstNode *n) {
    std::ostringstream os;
    os << n->substr;
    return os.str();
  };
  // A binary node is marked by its operator alone, not by its operands: the outer minus is at 6,
  // the inner one at 2.
  AstNode *f = tree("a - b - c");
  EXPECT_EQ(span(f->ch[0]), "6:7");
  EXPECT_EQ(span(f->ch[0]->ch[0]), "2:3");
  // A comparison chain runs from its first operator to its last, here from < at 2 to the end of ~~
  // at 8.
  EXPECT_EQ(span(tree("1 < x ~~ y")->ch[0]), "2:8");
  // A sign folded into a literal belongs to the span, so -3 covers both characters, whereas -x
  // below is marked by the minus only.
  EXPECT_EQ(span(tree(" -3")->ch[0]), "1:3");
  EXPECT_EQ(span(tree("+ 3")->ch[0]), "0:3");
  EXPECT_EQ(span(tree("-3im")->ch[0]), "0:4");
  EXPECT_EQ(span(tree("-x")->ch[0]), "0:1");
  // Calls are marked by the callee's name, without the argument list.
  EXPECT_EQ(span(tree("foo(1, 2)")->ch[0]), "0:3");
  EXPECT_EQ(span(tree("sin(1)")->ch[0]), "0:3");
  // Indexing, vectors and bindings are marked by their opening bracket.
  EXPECT_EQ(span(tree("x [1]")->ch[0]), "2:3");
  EXPECT_EQ(span(tree("[1, 2]")->ch[0]), "0:1");
  EXPECT_EQ(span(tree("y{x=1}")->ch[0]), "1:2");
  EXPECT_EQ(span(tree("x @ 2")->ch[0]), "4:5");
  EXPECT_EQ(span(tree("x")->ch[0]), "0:1");
  EXPECT_EQ(span(tree("for i in v {1}")->ch[0]), "0:3");
  EXPECT_EQ(span(tree("a ? b : c")->ch[0]), "2:3");
  EXPECT_EQ(span(tree("a = b")->ch[0]), "2:3");
  EXPECT_EQ(span(tree("f(k = 1)")->ch[0]->ch[1]), "4:5");
  // A filled assoc takes the span of its last value, x at 12; an empty one takes the closing
  // brace.
  EXPECT_EQ(span(tree("{a = 1, b = x}")->ch[0]), "12:13");
  EXPECT_EQ(span(tree("{ }")->ch[0]), "2:3");
  // The root takes the span of its last statement, or 0:0 for an empty text.
  EXPECT_EQ(span(tree("a; b")), "3:4");
  EXPECT_EQ(span(tree("")), "0:0");
  EXPECT_EQ(span(tree("  reduce + (x for x in v)")->ch[0]), "2:8");
}

TEST_F(ParseFixture, Errors)
{
  // The span after @ is usually the last token taken before the problem, not the unexpected one:
  // in a b it is a at 0:1, and for a lone ) it is 0:0 because nothing was taken. A bad character
  // is itself marked. The operators ^, == and ~~~ do not chain, so in 2^3^2 the second ^ is left
  // over after 3. Argument errors in calls end with a newline, after which the callee's usage text
  // would follow; f has none.
  Case const cases[] = {
    {"2^3^2", "!Expected ';', '}', or eof@2:3"},
    {"a == b == c", "!Expected ';', '}', or eof@5:6"},
    {"a ~~~ b ~~~ c", "!Expected ';', '}', or eof@6:7"},
    {"a ? b ? c : d : e", "!Expected ':' to match '?'@4:5"},
    {";;a", "!Expected identifier@0:1"},
    {"a;;;b", "!Expected identifier@2:3"},
    {"a b", "!Expected ';', '}', or eof@0:1"},
    {"2 3", "!Expected ';', '}', or eof@0:1"},
    {"a .b", "!Expected ';', '}', or eof@0:1"},
    {"a => b", "!Expected ';', '}', or eof@0:1"},
    {")", "!Expected identifier@0:0"},
    {"a +", "!Expected identifier@2:3"},
    {"x[1 2]", "!Expected ',' or ']'@2:3"},
    {"x[1", "!Expected ',' or ']'@2:3"},
    {"f(", "!Expected value\n@1:2"},
    {"f(1 2)", "!Expected ',' or ')'\n@2:3"},
    {"f(1,", "!Expected value\n@3:4"},
    {"(a; b)", "!Expected closing ')'@1:2"},
    {"(a", "!Expected closing ')'@1:2"},
    {"nosuch{x=1}", "!Expected cellref@6:7"},
    {"y{x 1}", "!Expected '=', '+=', '-='@2:3"},
    {"y{x", "!Expected '=', '+=', '-='@2:3"},
    {"y{1 = 2}", "!Expected cell name@1:2"},
    {"y{x = 1 2}", "!Expected ',' or '}'@6:7"},
    {"c@-1", "!Expected number@1:2"},
    {"if a", "!Expected '('@0:2"},
    {"if (a b", "!Expected closing ')'@4:5"},
    {"if (a) {b", "!Expected '}'@8:9"},
    {"for 1 in v {1}", "!Expected variable@0:3"},
    {"for i on v {1}", "!Expected 'in'@4:5"},
    {"for i in ) {1}", "!Expected range@6:8"},
    {"for i in v 1", "!Expected '{'@9:10"},
    {"for i in r {}", "!Expected body@11:12"},
    {"for i in r {1", "!Expected '}'@12:13"},
    {"[a, b for i in r]", "![expr for index] must have a single expr@4:5"},
    {"[a for i in r", "!Expected ']'@12:13"},
    {"[a for 1 in r]", "!Expected variable@3:6"},
    {"[a for i in ]", "!Expected range@9:11"},
    {"[a b]", "!Expected ',' or ']'@1:2"},
    {"{a = 1 2}", "!Expected ',' or '}'@5:6"},
    {"{a 1}", "!Expected '='@1:2"},
    {"{1 = 1}", "!Expected name = value@0:1"},
    {"{", "!Expected name = value@0:1"},
    {"{a = 1,", "!Expected name = value@6:7"},
    {"reduce max (x for x in v)", "!Expected operator@0:6"},
    {"reduce + ()", "!reduce with fixed args not handled yet@9:10"},
    {"reduce + (a, b)", "!reduce with fixed args not handled yet@13:14"},
    {"reduce + (a, b for x in v)", "!reduce op (expr for index) must have a single expr@13:14"},
    {"reduce + x", "!Expected '('@7:8"},
    {"reduce + (a b)", "!Expected ',' or ')'@10:11"},
    {"reduce + (a for x in v", "!Expected ')'@21:22"},
    {"reduce + (a for x on v)", "!Expected 'in'@16:17"},
    {"reduce + (a for x in )", "!Expected range@18:20"},
    {"a $", "!Bad character \"$\"@2:3"},
    {"\"abc", "!EOF in string@4:5"},
  };
  for (Case const &c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;

  // With a verbosity above 0 the error is logged with the cell's name; at 0 nothing is written.
  ::testing::internal::CaptureStderr();
  // Run with the sheet's starting verbosity, so the error must stay in the parser and not reach
  // stderr.
  parse("1 +");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  sheet.verbosity = 1;
  ::testing::internal::CaptureStderr();
  parse("1 +");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "t: Expected identifier\n");
  // Put back so that the parse below stays quiet.
  sheet.verbosity = 0;

  // A call's error carries the callee's usage text.
  std::string err = parse("sin(");
  // The usage text sits between the message and the span that parse() appends.
  EXPECT_EQ(err, "!Expected value\n" + AstHelp::help(AstType::sin) + "@3:4");
}

TEST_F(ParseFixture, Calls)
{
  // bump(a, 0.8) keeps its arguments as children since a is not a number; the all-ones index then
  // says that it has no parameter. A suffix the type does not know, as in vec3.nothing(1), falls
  // back to an ordinary call of the dotted name.
  Case const cases[] = {
    {"sin(x)", "formula[sin[cellref.i=0]]"},
    {"vec3(1, 2, 3)", "formula[typecast.tt=vec3[number.f=1, number.f=2, number.f=3]]"},
    {"mat3.zero()", "formula[zeroMat]"},
    {"vec3.nothing(1)", "formula[element[name.s=vec3.nothing, number.f=1]]"},
    {"bump(a, 0.8)", "formula[bumpTukey.i=4294967295[name.s=a, number.f=0.8]]"},
    {"max(x, y)[0]", "formula[index[max[cellref.i=0, cellref.i=1], number.f=0]]"},
  };
  for (Case const &c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;
  // The type before the dot is kept in the node, as the printed form zeroMat does not show it.
  EXPECT_EQ(tree("mat3.zero()")->ch[0]->data.tt, typeMat3);
  // One row per call suffix with the node type it must select.
  struct Suffix {
    char const *text;
    AstType t;
  } const suffixes[] = {
    {"vec3.ones()", AstType::onesMat},          {"vec3.unit(1)", AstType::unitMat},
    {"mat3.identity()", AstType::identityMat},  {"vec3.constant(1)", AstType::constantMat},
    {"vec3.linspaced(0, 1)", AstType::linspacedMat}, {"mat3.param(\"\")", AstType::paramMat},
    {"mat3.npyfile(\"a\")", AstType::npyfileMat}, {"mat2.reshape(x)", AstType::reshape},
    {"vec2.head(x)", AstType::headMat},          {"vec2.tail(x)", AstType::tailMat},
    {"mat2.leftcols(x)", AstType::leftcols},     {"mat2.rightcols(x)", AstType::rightcols},
    {"mat2.toprows(x)", AstType::toprows},       {"mat2.botrows(x)", AstType::botrows},
    {"vec2.rowwise(x)", AstType::rowwise},       {"vec2.colwise(x)", AstType::colwise},
    {"vec2.onnx(\"m\")", AstType::onnx},         {"vec2.hdf5(\"m\")", AstType::hdf5},
    {"vec2.polybasis(x)", AstType::polybasis},   {"vec2.chebbasis(x)", AstType::chebbasis},
    {"vec2.fourierbasis(x)", AstType::fourierbasis}, {"vec2.randomNormal()", AstType::randomNormal},
    {"vec2.randomNormalRun()", AstType::randomNormalRun},
  };
  for (Suffix const &s : suffixes) {
    AstNode *n = tree(s.text);
    ASSERT_NE(n, nullptr) << s.text;
    EXPECT_EQ(n->ch[0]->t, s.t) << s.text;
    // The span starts at the type name, not at the suffix.
    EXPECT_EQ(n->ch[0]->substr.begin, 0u) << s.text;
  }
}

TEST_F(ParseFixture, BumpAndForksKeepTheirIndexes)
{
  // With two number literals bump becomes a single parameter and keeps no children.
  AstNode *n = tree("bump(0.2, 0.8)")->ch[0];
  EXPECT_EQ(n->t, AstType::bumpTukey);
  EXPECT_EQ(n->nch, 0);
  unsigned p = n->data.i;
  ASSERT_LT(p, sheet.nParams);
  // Both limits share one two-row parameter, 0.2 in row 0 and 0.8 in row 1.
  EXPECT_EQ(sheet.paramType[p], typeVec2);
  EXPECT_EQ(sheet.params.valueByParam(p).rows(), 2);
  EXPECT_FLOAT_EQ(sheet.params.valueByParam(p)(0, 0), 0.2f);
  EXPECT_FLOAT_EQ(sheet.params.valueByParam(p)(1, 0), 0.8f);
  EXPECT_FLOAT_EQ(sheet.paramRange[p], 1.0f);
  // Runs from the start of 0.2 at 5 to the end of 0.8 at 13, taking in the comma; the node's own
  // span reaches back to the name.
  EXPECT_EQ(sheet.paramSubstr[p], (FormulaSubstr{5, 13}));
  EXPECT_EQ(n->substr, (FormulaSubstr{0, 13}));
  EXPECT_EQ(sheet.cellParams[t], std::vector<unsigned>{p});

  // Arguments to fork are dropped, so both forms give a childless node, each with an index of its
  // own.
  AstNode *f = tree("fork + fork(1, 2)")->ch[0];
  unsigned f0 = f->ch[0]->data.i;
  unsigned f1 = f->ch[1]->data.i;
  EXPECT_EQ(f->ch[0]->t, AstType::fork);
  EXPECT_EQ(f->ch[1]->t, AstType::fork);
  EXPECT_EQ(f->ch[1]->nch, 0);
  EXPECT_NE(f0, f1);
  // The parameter of the earlier formula is gone with it.
  EXPECT_FALSE(sheet.liveParams.has(p));
  EXPECT_TRUE(sheet.cellParams[t].empty());
  // Forks are matched by their position in the formula, so the first and second keep their indexes
  // although the text around them changed.
  AstNode *g = tree("fork(3) * fork")->ch[0];
  EXPECT_EQ(g->ch[0]->data.i, f0);
  EXPECT_EQ(g->ch[1]->data.i, f1);
  // One fork is left: the first position keeps f0, and f1 is released.
  tree("fork");
  EXPECT_TRUE(sheet.liveForks.has(f0));
  EXPECT_FALSE(sheet.liveForks.has(f1));
  EXPECT_EQ(sheet.cellForks[t], std::vector<unsigned>{f0});
}

TEST_F(ParseFixture, ParameterLiterals)
{
  // The literal, sign included, becomes the parameter's value, and the number after ~ becomes its
  // range; each has its own span, 0:4 and 7:10.
  AstNode *n = tree("-0.5 ~ 0.1")->ch[0];
  ASSERT_EQ(n->t, AstType::param);
  unsigned p = n->data.i;
  EXPECT_EQ(sheet.paramType[p], typeF);
  EXPECT_FLOAT_EQ(sheet.params.valueByParam(p)(0, 0), -0.5f);
  EXPECT_FLOAT_EQ(sheet.paramRange[p], 0.1f);
  EXPECT_EQ(sheet.paramSubstr[p], (FormulaSubstr{0, 4}));
  EXPECT_EQ(sheet.paramRangeSubstr[p], (FormulaSubstr{7, 10}));

  // A sum of a real and an imaginary literal becomes one complex parameter, with the real part in
  // row 0 and the imaginary part in row 1. The span 1:8 leaves out the parentheses.
  n = tree("(1 - 2im) ~ 0.5")->ch[0];
  ASSERT_EQ(n->t, AstType::param);
  p = n->data.i;
  EXPECT_EQ(sheet.paramType[p], typeCF);
  EXPECT_FLOAT_EQ(sheet.params.valueByParam(p)(0, 0), 1.0f);
  EXPECT_FLOAT_EQ(sheet.params.valueByParam(p)(1, 0), -2.0f);
  EXPECT_EQ(sheet.paramSubstr[p], (FormulaSubstr{1, 8}));

  // The ~ reaches into the call and turns each number literal into a parameter, but a named
  // constant such as pi stays as it is, hence two parameters and not three.
  n = tree("vec3(1, 2, pi) ~ nonnegative(2)")->ch[0];
  EXPECT_EQ(n->t, AstType::typecast);
  EXPECT_EQ(n->ch[0]->t, AstType::param);
  EXPECT_EQ(n->ch[1]->t, AstType::param);
  EXPECT_EQ(n->ch[2]->t, AstType::constant);
  // The range span is the number inside the parentheses, not the distribution's name.
  EXPECT_EQ(sheet.paramRangeSubstr[n->ch[1]->data.i], (FormulaSubstr{29, 30}));
  EXPECT_EQ(sheet.cellParams[t].size(), 2u);

  // The ~ binds tighter than +, so in a + 1 ~ 0.1 only the 1 becomes a parameter. The range must
  // be an unsigned number literal, and a second ~ is left over as an error.
  Case const cases[] = {
    {"a + 1 ~ 0.1", "formula[add[name.s=a, param[number.f=1]]]"},
    {"2 ~+ 1", "formula[param[number.f=2]]"},
    {"2 ~* 1", "formula[param[number.f=2]]"},
    {"2 ~ exponential(1)", "formula[param[number.f=2]]"},
    {"2 ~ gaussian(1)", "!Expected distribution type@4:12"},
    {"2 ~ xavier 1", "!Expected '('@4:10"},
    {"2 ~ xavier(1", "!Expected ')'@11:12"},
    {"2 ~ xavier(x)", "!Expected number@10:11"},
    {"2 ~", "!Expected number@2:3"},
    {"x ~ -1", "!Expected number@2:3"},
    {"1 ~ 1 ~ 1", "!Expected ';', '}', or eof@4:5"},
  };
  for (Case const &c : cases) {
    // Parameter indexes depend on what was parsed before, so they are masked before the
    // comparison.
    std::string got = maskParams(parse(c.text));
    EXPECT_EQ(got, c.want) << c.text;
  }
  // A parse that fails after its first literal leaves no parameter of the cell behind it.
  tree("1 ~ 1; 2 ~ 1; 3 ~ 1");
  ASSERT_EQ(sheet.cellParams[t].size(), 3u);
  // The bad character leaves the three parameters of the previous formula in place. Running out of
  // text after ~, as below, instead leaves one, for the 1 ~ 1 that was read before the failure.
  EXPECT_EQ(parse("1 ~ 1; 2 ~ $"), "!Bad character \"$\"@11:12");
  EXPECT_EQ(sheet.cellParams[t].size(), 3u);
  parse("1 ~ 1; 2 ~");
  EXPECT_EQ(sheet.cellParams[t].size(), 1u);
  // The cell's list must not name a released parameter.
  for (unsigned q : sheet.cellParams[t]) EXPECT_TRUE(sheet.liveParams.has(q));
}

TEST_F(ParseFixture, Fences)
{
  // Lists the annotations in the order they were made, each as type@span/depth.
  auto fences = [&](std::string const &text) {
    sheet.cellFormula[t] = text;
    FormulaParser fp(&sheet, t);
    std::ostringstream os;
    for (Annotation const &a : fp.annotations) os << a.t << "@" << a.substr << "/" << a.index << " ";
    return os.str();
  };
  // A pair is recorded when it closes, so the inner one comes first; the number after the slash is
  // the nesting depth, 0 for the outermost.
  EXPECT_EQ(fences("((a))"), "fence@1:2/1 fence@3:4/1 fence@0:1/0 fence@4:5/0 ");
  // The } does not match the open (, so the closer is marked bad and then each opener still
  // waiting, innermost first.
  EXPECT_EQ(fences("{(}"), "badfence@2:3/0 badfence@1:2/0 badfence@0:1/0 ");
  // A semicolon may not stand directly inside parentheses, which spoils that pair; braces around
  // it, as in the next line, stay good.
  EXPECT_EQ(fences("(a; b)"), "badfence@0:1/0 badfence@5:6/0 ");
  EXPECT_EQ(fences("{(a; b)}"), "badfence@1:2/0 badfence@6:7/0 fence@0:1/0 fence@7:8/0 ");
  EXPECT_EQ(fences("[a]"), "");
  EXPECT_EQ(fences("\"x"), "");
}

TEST_F(ParseFixture, ParseAllKeepsFailedCellsMarked)
{
  // Written straight into the sheet, so the mark for parseAll() has to be set by hand;
  // setFormula() on the next lines needs no such step.
  sheet.cellFormula[x] = "1 +";
  sheet.needsParse.set(x, true);
  sheet.setFormula(y, "x + 1");
  // Text after the stray brace is ignored, so this counts as parsed and loses its mark.
  sheet.setFormula(v, "a } b");
  sheet.parseAll();
  EXPECT_TRUE(sheet.needsParse.has(x));
  EXPECT_FALSE(sheet.needsParse.has(y));
  EXPECT_FALSE(sheet.needsParse.has(v));
  EXPECT_EQ(sheet.cellAst[x], nullptr);
  EXPECT_EQ(sheet.cellError[x], "Expected identifier");
  EXPECT_EQ(sheet.cellErrorLoc[x], (FormulaSubstr{2, 3}));
  // Only cells with a fresh tree are passed on to flow analysis.
  EXPECT_TRUE(sheet.needsFlow.has(y));
  EXPECT_FALSE(sheet.needsFlow.has(x));
  EXPECT_TRUE(sheet.needsEmit);
  std::ostringstream os;
  os << sheet.cellAst[y];
  EXPECT_EQ(os.str(), "formula[add[cellref.i=0, number.f=1]]");
  EXPECT_TRUE(sheet.cellError[y].empty());

  // A formula that parses must clear the old error and its span as well as the mark.
  sheet.setFormula(x, "2");
  sheet.parseAll();
  EXPECT_TRUE(sheet.needsParse.empty());
  EXPECT_TRUE(sheet.cellError[x].empty());
  EXPECT_EQ(sheet.cellErrorLoc[x], FormulaSubstr{});
}

TEST_F(ParseFixture, RewriteLoopIsBounded)
{
  sheet.cellFormula[t] = "1";
  int parses = 0;
  int rewrites = 0;
  // This parse asks for a rewrite each time and the second callback always agrees, so only the
  // limit can end the loop.
  auto p = parseWithRewrites(
    [&]() {
      parses++;
      auto fp = std::make_unique<FormulaParser>(&sheet, t);
      fp->rewrite = true;
      return fp;
    },
    [&]() {
      rewrites++;
      return true;
    });
  EXPECT_EQ(rewrites, maxFormulaRewrites);
  // One parse comes before the first rewrite and one follows each rewrite: 8 rewrites make 9
  // parses.
  EXPECT_EQ(parses, maxFormulaRewrites + 1);
  EXPECT_FALSE(p->ok);
  // Each parse of "1" succeeded by itself, but giving up must still turn the result into a failure
  // without a tree.
  EXPECT_EQ(p->root, nullptr);
  EXPECT_EQ(p->error, "Formula still asks to be rewritten after 8 rewrites");

  // A rewrite that settles gives the settled parse.
  parses = 0;
  p = parseWithRewrites(
    [&]() {
      auto fp = std::make_unique<FormulaParser>(&sheet, t);
      // The counter is read before it is raised, so the parses that see 0 and 1 ask for a rewrite
      // and the third, seeing 2, does not.
      fp->rewrite = parses++ < 2;
      return fp;
    },
    []() { return true; });
  EXPECT_TRUE(p->ok);
  EXPECT_EQ(parses, 3);
}

} // namespace
