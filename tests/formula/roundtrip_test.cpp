// Every formula that parses, printed back as formula text, parses to the same tree.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/mask_params.h"

#include "base/text.h"
#include "formula/parser.h"
#include "sheet/sheet.h"

namespace {

// Nine significant digits are enough to read any finite float back to the same value.
std::string num(float f)
{
  char buf[40];
  std::snprintf(buf, sizeof(buf), "%.9g", double(f));
  return buf;
}

// Turns the token number in a reduce node back into its operator. The cases cover the operators
// that reduce accepts; the fallback is not one of them, so an unexpected token would make the
// reparse fail.
char const *reduceOp(uint32_t tt)
{
  switch (tt) {
    case T_amp: return "&";
    case T_star: return "*";
    case T_dotstar: return ".*";
    case T_dotslash: return "./";
    case T_dotplus: return ".+";
    case T_dotminus: return ".-";
    case T_plus: return "+";
    case T_minus: return "-";
    case T_slash: return "/";
    case T_bar: return "|";
    case T_andand: return "&&";
    case T_oror: return "||";
    case T_semicolon: return ";";
    default: return "?";
  }
}

// Formula text for a tree, with every operator parenthesised.
struct Unparser {
  // Needed because nodes hold only indexes for cells, symbols and parameters; names and ranges are
  // looked up here.
  Sheet &sheet;

  // Children from the given one onward, separated by commas. Index and element nodes pass 1 to
  // skip the indexed value or the callee, which is child 0.
  std::string list(AstNode *n, int from)
  {
    std::string s;
    for (int i = from; i < n->nch; i++) {
      if (i > from) s += ", ";
      s += go(n->ch[i]);
    }
    return s;
  }

  // Statements of a formula node. It adds no braces, so the root prints bare while branches and
  // loop bodies add their own.
  std::string seq(AstNode *n)
  {
    std::string s;
    for (int i = 0; i < n->nch; i++) {
      if (i) s += "; ";
      s += go(n->ch[i]);
    }
    return s;
  }

  // A braced branch parses to a nested formula node and a plain one does not, so the two must be
  // written differently to give back the same tree.
  std::string branch(AstNode *n) { return n->t == AstType::formula ? "{ " + seq(n) + " }" : "(" + go(n) + ")"; }

  // Parentheses leave no node of their own, so wrapping each operation fixes the grouping without
  // changing the tree: a - b - c becomes ((a - b) - c).
  std::string bin(AstNode *n, char const *op) { return "(" + go(n->ch[0]) + " " + op + " " + go(n->ch[1]) + ")"; }

  // For forms such as mat3.zero(), where the type lives in the node and the suffix follows from
  // the node type.
  std::string typeCall(AstNode *n, char const *suffix)
  {
    return typeName(n->data.tt) + suffix + "(" + list(n, 0) + ")";
  }

  // Recurses over the tree. Each case must write text that parses back to the same node type with
  // the same children, not necessarily the text that was first typed.
  std::string go(AstNode *n)
  {
    switch (n->t) {
      case AstType::formula: return seq(n);
      case AstType::assign: return "(" + go(n->ch[0]) + " = " + go(n->ch[1]) + ")";
      // Left without parentheses, unlike an assignment, because the argument form k = 1 is what
      // yields a kwarg.
      case AstType::kwarg: return go(n->ch[0]) + " = " + go(n->ch[1]);
      case AstType::number: return num(n->data.f);
      case AstType::im: return "im";
      case AstType::constant: {
        uint32_t bits;
        // Compares bits, which also works for NaN; anything that is not pi, e or infinity is taken
        // to be nan.
        std::memcpy(&bits, &n->data.f, 4);
        if (bits == 0x40490fdbu) return "pi";
        if (bits == 0x402df854u) return "e";
        if (bits == 0x7f800000u) return "inf";
        return "nan";
      }
      case AstType::name: return n->data.s;
      case AstType::cellref: return sheet.cellName.at(n->data.i);
      case AstType::string: return cppEscape(n->data.s);
      case AstType::color: return n->data.s;
      case AstType::symbol: return "'" + sheet.symbolName.at(n->data.i);
      case AstType::dt: return "dt";
      case AstType::time: return "time";
      case AstType::seed: return "seed";
      case AstType::initial: return "initial";
      case AstType::failTime: return "fail.time";
      case AstType::failCellCount: return "fail.cellCount";
      // The parser drops a fork's arguments, so there are none to print.
      case AstType::fork: return "fork";
      case AstType::hypobinding: {
        std::string s = go(n->ch[0]) + "{";
        // Child 0 is the target, followed by pairs of bound cell and value. A += was already
        // expanded, so v += 1 comes out as v = (v + 1), which gives the same tree.
        for (int i = 1; i + 1 < n->nch; i += 2) {
          if (i > 1) s += ", ";
          s += go(n->ch[i]) + " = " + go(n->ch[i + 1]);
        }
        return s + "}";
      }
      case AstType::paramref: return go(n->ch[0]) + "@" + std::to_string(n->data.i);
      case AstType::assoc: {
        if (n->nch == 0) return "{}";
        std::vector<AstNode *> entries;
        // Follows the chain from the last entry to the first. A node with two children has the
        // earlier entries in child 0; one with a single child is the first entry and ends the
        // walk. Inserting at the front restores source order, so {a = 1, b = 2} is visited as b, a
        // and stored as a, b.
        for (AstNode *e = n; e; e = e->nch == 2 ? e->ch[0] : nullptr) entries.insert(entries.begin(), e);
        std::string s = "{";
        for (size_t i = 0; i < entries.size(); i++) {
          if (i) s += ", ";
          // The value is the last child whether or not earlier entries come before it.
          s += std::string(entries[i]->data.s) + " = " + go(entries[i]->ch[entries[i]->nch - 1]);
        }
        return s + "}";
      }
      case AstType::with: return "(" + go(n->ch[0]) + ") " + go(n->ch[1]);
      case AstType::vector: return "[" + list(n, 0) + "]";
      case AstType::itervector:
        // Parentheses around the range keep it apart from the closing bracket and, in the loop
        // form below, from the body's opening brace.
        return "[" + go(n->ch[0]) + " for " + go(n->ch[1]) + " in (" + go(n->ch[2]) + ")]";
      case AstType::forloop:
        return "for " + go(n->ch[0]) + " in (" + go(n->ch[1]) + ") { " + seq(n->ch[2]) + " }";
      case AstType::reduce:
        return std::string("reduce ") + reduceOp(n->data.i) + " (" + go(n->ch[0]) + " for " + go(n->ch[1]) + " in (" +
               go(n->ch[2]) + "))";
      case AstType::index: return "(" + go(n->ch[0]) + ")[" + list(n, 1) + "]";
      case AstType::element: {
        AstNode *c = n->ch[0];
        // A plain callee must stay bare to be read as a call by name; other expressions need
        // parentheses before the argument list.
        std::string callee = c->t == AstType::name || c->t == AstType::cellref ? go(c) : "(" + go(c) + ")";
        return callee + "(" + list(n, 1) + ")";
      }
      case AstType::switch_:
        // The ?: form yields the same node type, so it is also written as if and else. The outer
        // parentheses keep an else from attaching to a different if, and a missing third child
        // means there was no else.
        return "(if (" + go(n->ch[0]) + ") " + branch(n->ch[1]) + (n->nch == 3 ? " else " + branch(n->ch[2]) : "") +
               ")";
      case AstType::compare: {
        std::string s = "(" + go(n->ch[0]);
        // Each further child is an operator node holding just its right operand, so the chain is
        // written out as one expression; splitting it would give several compare nodes.
        for (int i = 1; i < n->nch; i++) {
          AstNode *c = n->ch[i];
          char const *op = c->t == AstType::lt ? "<" : c->t == AstType::gt ? ">" : c->t == AstType::le ? "<=" :
                           c->t == AstType::ge ? ">=" : "~~";
          s += std::string(" ") + op + " " + go(c->ch[0]);
        }
        return s + ")";
      }
      case AstType::neg: return "(-(" + go(n->ch[0]) + "))";
      case AstType::not_: return "(!(" + go(n->ch[0]) + "))";
      case AstType::mul: return bin(n, "*");
      case AstType::div: return bin(n, "/");
      case AstType::add: return bin(n, "+");
      case AstType::sub: return bin(n, "-");
      case AstType::left: return bin(n, "<<");
      case AstType::right: return bin(n, ">>");
      case AstType::comppow: return bin(n, ".^");
      case AstType::compmul: return bin(n, ".*");
      case AstType::compdiv: return bin(n, "./");
      case AstType::compadd: return bin(n, ".+");
      case AstType::compsub: return bin(n, ".-");
      case AstType::compeq: return bin(n, ".==");
      case AstType::compneq: return bin(n, ".!=");
      case AstType::compge: return bin(n, ".>=");
      case AstType::compgt: return bin(n, ".>");
      case AstType::comple: return bin(n, ".<=");
      case AstType::complt: return bin(n, ".<");
      case AstType::eq: return bin(n, "==");
      case AstType::neq: return bin(n, "!=");
      case AstType::mbs: return bin(n, "~~~");
      case AstType::and_: return bin(n, "&&");
      case AstType::or_: return bin(n, "||");
      case AstType::implies: return bin(n, "->");
      case AstType::union_: return bin(n, "|");
      case AstType::intersection: return bin(n, "&");
      // With two children ^ and a call come to the same node; other argument counts can only be
      // written as a call.
      case AstType::pow: return n->nch == 2 ? bin(n, "^") : "pow(" + list(n, 0) + ")";
      case AstType::param: {
        float range = sheet.paramRange.at(n->data.i);
        // A distribution such as exponential(1) is written as a plain range, which still gives a
        // param node. After vec3(1, 2, 3) ~ 0.1 each literal gets a ~ of its own.
        return "((" + go(n->ch[0]) + ") ~ " + num(range) + ")";
      }
      case AstType::typecast: {
        // These types are written under their own call names; the others, such as vec3, use
        // typeName().
        switch (n->data.tt.kind()) {
          case TK_F: return "float(" + list(n, 0) + ")";
          case TK_CF: return "complex(" + list(n, 0) + ")";
          case TK_bool: return "bool(" + list(n, 0) + ")";
          case TK_string: return "string(" + list(n, 0) + ")";
          case TK_DrawOp: return "drawop(" + list(n, 0) + ")";
          case TK_Beh: return "beh(" + list(n, 0) + ")";
          case TK_VideoFrame: return "videoframe(" + list(n, 0) + ")";
          default: return typeCall(n, "");
        }
      }
      case AstType::zeroMat: return typeCall(n, ".zero");
      case AstType::onesMat: return typeCall(n, ".ones");
      case AstType::identityMat: return typeCall(n, ".identity");
      case AstType::reshape: return typeCall(n, ".reshape");
      case AstType::bumpTukey: return "bump(" + list(n, 0) + ")";
      // The part after the dot is kept in the node as text, and the same holds for solve.
      case AstType::api: return std::string("api.") + n->data.s + "(" + list(n, 0) + ")";
      case AstType::solve: return std::string("solve.") + n->data.s + "(" + list(n, 0) + ")";
      // Covers functions like sin or max, whose type name is also the name they are called by.
      default: return std::string(astTypeName(n->t)) + "(" + list(n, 0) + ")";
    }
  }
};


// Bracket form with parameter indexes left out, as reparsing makes new ones.
std::string printed(AstNode *n)
{
  std::ostringstream os;
  os << n;
  return maskParams(os.str());
}

TEST(FormulaRoundTrip, PrintedTextParsesToTheSameTree)
{
  Sheet sheet;
  // Several names share a beginning, so that patterns in the corpus such as ...gain* and ...k*
  // have more than one cell to match.
  for (char const *name : {"x", "xs", "y", "v", "c", "gains", "k1", "k2", "gain1", "gain2", "w1", "w2", "r"}) {
    sheet.mkCell(name);
  }
  // Two cells, so that the second parse does not replace the parameters of the first. Neither is
  // named a or b, which therefore stay plain names in the corpus.
  unsigned a = sheet.mkCell("a_cell");
  unsigned b = sheet.mkCell("b_cell");
  char const *const corpus[] = {
    "((a))", "(1 + 2im) ~ 0.5", "(1 - 2im) ~ 0.5", "+3", "+x", "-(3)", "--3", "-0.5 ~ 0.1", "-0", "-2^2", "-2x",
    "-2~1", "-3im", "-3", "-x^2", "-x", "0 < x <= 1", "0.5 ~ 0.1", "1 < x ~~ y", "1.2.3", "1.5e-3x", "1e", "2 x",
    "2 ~ exponential(1)", "2 ~ nonnegative(1)", "2 ~* 1", "2 ~+ 1", "2pi", "3e+", "3im", "[1, 2,]", "[]",
    "[x * 2 for x in xs]", "a & b == c", "a + ...gain*", "a + 1 ~ 0.1", "1 + 2 im", "a - b - c", "1 - 2 im",
    "a .< b", "a = b = c", "a ? b : c ? d : e", "a | b & c", "a || b && c", "a } b", "a.<b", "a;;b", "a;",
    "a<=b<<c", "arm.joint2.angle", "bump(a, 0.8)", "c @ 2.9", "dt", "e2", "e", "f()", "f(a,)",
    "f(x, ...none*)", "f(x, ...w*)", "gains@2", "if (a) b", "if (c) a else b", "if (c) { a; b } else { d }",
    "inf", "nan", "pi", "reduce + (x * x for x in xs)", "reduce .* (x for x in v)", "sum(...k*)", "time",
    "v(2)", "vec3(1, 2, 3) ~ 0.1", "vec3(1, 2, 3)", "vec3.nothing(1)", "mat3.zero()", "x[1,]", "x[]",
    "y{x = 3, v += 1}", "y{x=1,}", "y{}", "{a = 1, b = 2}", "{color = #ff8000, width = 2}", "{}",
    "for i in range(10) { s = s + i }", "for i in xs { s = s + i; t }", "float(1) + bool(2)", "length(x)",
    "solve.svd(a, b)", "api.Foo(1)", "'sym + 'other", "\"a\\tb\\u00e9\\\"\"", "'''raw\nstring'''",
    "x(1) {a = 1, b = [1, 2]}", "fork + fork(2)", "a .+ b .- c .* d ./ e .^ f", "a .== b .!= c .>= d .> e .<= f",
    "!x && !(y || z)", "a -> b -> c", "a ~~~ b", "x << 2 >> 1", "sin(x)^2 + cos(x)^2", "1e-5 * 3.25e7",
    "max(x, y, z = 1)[0]",
  };
  sheet.setFormula(a, "");
  for (char const *text : corpus) {
    sheet.cellFormula[a] = text;
    FormulaParser first(&sheet, a);
    ASSERT_TRUE(first.ok) << text << ": " << first.error;
    // Run before the second parse, while the sheet holds the parameter ranges that the first one
    // set.
    std::string again = Unparser{sheet}.go(first.root);
    sheet.cellFormula[b] = again;
    FormulaParser second(&sheet, b);
    ASSERT_TRUE(second.ok) << text << " -> " << again << ": " << second.error;
    // The bracket form carries no spans, so a text that grew by added parentheses can still match.
    EXPECT_EQ(printed(second.root), printed(first.root)) << text << " -> " << again;
  }
}

} // namespace
