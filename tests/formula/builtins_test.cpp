/*
 * Checks how a call name in a formula becomes a node kind, and how a kind is turned back into help
 * text and a display name. The lookup tests hold lookupBuiltin against the fixed table, a
 * hand-written list of aliases, and names that carry a size in their digits. The help and display
 * tests walk the kinds by number and compare the answers reached by kind, by name and by node. The
 * last fixture writes text into a sheet cell and runs FormulaParser on it, so lookup, node
 * building and display names are checked together.
 */
#include "formula/builtins.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formula/ast_help.h"
#include "formula/parser.h"
#include "sheet/sheet.h"

namespace {

// Replaces a null name with "?", since building a std::string from a null pointer is undefined.
std::string kindName(AstType t)
{
  char const *n = astTypeName(t);
  return n ? n : "?";
}

// The element-wise operations' rows: name and kind.
struct ElemOpRow {
  char const *name;
  AstType t;
};
// AST_TYPE is defined as nothing so that ordinary kinds drop out and the element-wise rows remain.
// The name is the enumerator as spelt in the list and serves failure messages; comparisons go by
// kind.
ElemOpRow const elemOps[] = {
#define AST_TYPE(id, name, num)
#define AST_ELEM_OP(name, num, family, rule, minArgs, maxArgs, usage) {#name, AstType::name},
#include "formula/ast_types.def"
};

// Selects how OtherNamesAndTheirDataWords compares the payload: as an empty word, a number, a type
// tag, or text by content.
enum class Word { zero, tt, i, s };

// Call names that make a kind of another name.
struct OtherName {
  char const *call;
  char const *kind;
  BuiltinForm form;
  Word word;
  // Holds the expected number for Word::i and the TypeKind number for Word::tt; the other rows
  // leave it at 0.
  uint32_t num;
  // Set in the Word::s rows and null elsewhere.
  char const *text;
};
// The fork row is here although its name equals its kind's, because its form is not plain; without
// it plainEntries would return fork and the plain-form check would fail. Several calls may share
// one kind and differ in the data word, as the three particleSearch rows do with 0, 1 and 2.
OtherName const otherNames[] = {
    {"fork", "fork", BuiltinForm::fork, Word::zero, 0, nullptr},
    {"bump", "bumpTukey", BuiltinForm::bump, Word::zero, 0, nullptr},
    {"arcArrow", "arcArrowZ", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"length", "norm", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"mat2.rot", "rotMat2", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"mat2.scale", "scaleMat2", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"mat3.rotx", "rotMat3X", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"mat3.roty", "rotMat3Y", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"mat3.rotz", "rotMat3Z", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"mat3.scale", "scaleMat3", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"mat4.rotx", "rotMat4X", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"mat4.roty", "rotMat4Y", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"mat4.rotz", "rotMat4Z", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"mat4.quat", "quatMat4", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"mat4.rotxderiv", "rotMat4Xderiv", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"mat4.rotyderiv", "rotMat4Yderiv", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"mat4.rotzderiv", "rotMat4Zderiv", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"mat4.scale", "scaleMat4", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"mat4.translate", "translateMat4", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"minimize.particle", "particleSearch", BuiltinForm::plain, Word::i, 0, nullptr},
    {"minimize.derand1bin", "particleSearch", BuiltinForm::plain, Word::i, 1, nullptr},
    {"minimize.debest2bin", "particleSearch", BuiltinForm::plain, Word::i, 2, nullptr},
    {"minimize.nomad", "nomadSearch", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"minimize.backprop", "backpropSearch", BuiltinForm::plain, Word::zero, 0, nullptr},
    {"solve.svd", "solve", BuiltinForm::plain, Word::s, 0, "jacobi_svd"},
    {"solve.jacobi_svd", "solve", BuiltinForm::plain, Word::s, 0, "jacobi_svd"},
    {"solve.bdc_svd", "solve", BuiltinForm::plain, Word::s, 0, "bdc_svd"},
    {"solve.full_piv_lu", "solve", BuiltinForm::plain, Word::s, 0, "full_piv_lu"},
    {"solve.householder_qr", "solve", BuiltinForm::plain, Word::s, 0, "householder_qr"},
    {"solve.cod", "solve", BuiltinForm::plain, Word::s, 0, "cod"},
    {"float", "typecast", BuiltinForm::plain, Word::tt, 2, nullptr},
    {"scalar", "typecast", BuiltinForm::plain, Word::tt, 2, nullptr},
    {"complex", "typecast", BuiltinForm::plain, Word::tt, 3, nullptr},
    {"bool", "typecast", BuiltinForm::plain, Word::tt, 4, nullptr},
    {"string", "typecast", BuiltinForm::plain, Word::tt, 7, nullptr},
    {"drawop", "typecast", BuiltinForm::plain, Word::tt, 9, nullptr},
    {"beh", "typecast", BuiltinForm::plain, Word::tt, 12, nullptr},
    {"videoframe", "typecast", BuiltinForm::plain, Word::tt, 13, nullptr},
};

} // namespace

namespace {

// The entries named as the kind they make, other than those listed among the other names.
std::vector<BuiltinEntry const *> plainEntries()
{
  // The result points into the table behind fixedBuiltins(), so it is usable as long as that table
  // lives.
  std::vector<BuiltinEntry const *> v;
  for (BuiltinEntry const &e : fixedBuiltins()) {
    bool other = std::any_of(std::begin(otherNames), std::end(otherNames),
                             [&](OtherName const &o) { return e.name == o.call; });
    // Comparing with the kind's printed name drops aliases, whose call name differs from the kind
    // they make.
    if (!other && e.name == kindName(e.t)) v.push_back(&e);
  }
  return v;
}

} // namespace

TEST(Builtins, PlainNamesMakeTheirOwnKind)
{
  std::vector<BuiltinEntry const *> plain = plainEntries();
  // Every element-wise operation's row is a call name of its own kind.
  for (ElemOpRow const &op : elemOps) {
    // Looks for the kind, not the spelling, so an enumerator that differs from its printed name
    // can still match.
    EXPECT_TRUE(std::any_of(plain.begin(), plain.end(), [&](BuiltinEntry const *e) { return e->t == op.t; }))
        << op.name;
  }
  for (BuiltinEntry const *e : plain) {
    std::string name(e->name);
    auto c = lookupBuiltin(name);
    // Stops the test here on a miss, because the lines below dereference the result.
    ASSERT_TRUE(c) << name;
    EXPECT_EQ(kindName(c->t), name);
    EXPECT_EQ(c->form, BuiltinForm::plain) << name;
    if (name == "randomNormal" || name == "randomNormalRun") {
      // The result type rides in the data word.
      EXPECT_EQ(c->data.word, uint64_t(typeF.bits)) << name;
    }
    else {
      EXPECT_EQ(c->data.word, 0u) << name;
    }
  }
}

TEST(Builtins, OtherNamesAndTheirDataWords)
{
  for (OtherName const &o : otherNames) {
    auto c = lookupBuiltin(o.call);
    ASSERT_TRUE(c) << o.call;
    EXPECT_EQ(kindName(c->t), o.kind) << o.call;
    EXPECT_EQ(c->form, o.form) << o.call;
    // Comparing the whole word also catches stray bits left beside a smaller payload.
    switch (o.word) {
      case Word::zero: EXPECT_EQ(c->data.word, 0u) << o.call; break;
      case Word::i: EXPECT_EQ(c->data.word, uint64_t(o.num)) << o.call; break;
      case Word::tt:
        EXPECT_EQ(c->data.word, uint64_t(o.num)) << o.call;
        // A tag built from the kind alone has no size bits, so its word equals the kind number: 3
        // for complex.
        EXPECT_EQ(c->data.tt, TypeTag(TypeKind(o.num))) << o.call;
        break;
      case Word::s:
        ASSERT_NE(c->data.s, nullptr) << o.call;
        EXPECT_STREQ(c->data.s, o.text) << o.call;
        break;
    }
  }
  // Both spellings of the SVD name the same static text.
  EXPECT_EQ(lookupBuiltin("solve.svd")->data.s, lookupBuiltin("solve.jacobi_svd")->data.s);
}

TEST(Builtins, EveryTableNameFindsItsOwnEntry)
{
  // Holds views of the table's own names, not copies.
  std::set<std::string_view> seen;
  for (BuiltinEntry const &e : fixedBuiltins()) {
    EXPECT_TRUE(seen.insert(e.name).second) << "twice: " << e.name;
    EXPECT_LT(uint32_t(e.t), nAstTypes) << e.name;
    auto c = lookupBuiltin(e.name);
    ASSERT_TRUE(c) << e.name;
    EXPECT_EQ(c->t, e.t) << e.name;
    EXPECT_EQ(c->form, e.form) << e.name;
    // Where the word holds a text pointer, this asks for the same pointer and not merely equal
    // text.
    EXPECT_EQ(c->data.word, builtinCallOf(e).data.word) << e.name;
  }
  // The names that differ from their kind's are table names.
  for (OtherName const &o : otherNames) EXPECT_TRUE(seen.count(o.call)) << o.call;
}

TEST(Builtins, NamesThatAreNoBuiltin)
{
  // Sizes fail at 0 and one past the limit: 16382 for rows, 8190 for columns. So mat8191 fails
  // because a square matrix needs 8191 columns, and mat16383x2 fails on its rows. 4294967299 is
  // 2^32 + 3 and would pass as 3 if the digits were read into 32 bits without an overflow check;
  // 4294967298x2 would likewise pass as 2x2. Names such as scaleMat2 and nomadSearch are kinds
  // that are called by another name.
  for (char const *n : {"", "Sin", "sIn", "sin2", "si", "sinx", "scaleMat2", "nomadSearch", "backpropSearch",
                        "api", "ap", "vector", "vec", "cvec", "mat", "cmat", "vec0", "vec16383", "cvec0",
                        "cvec16383", "mat0", "mat8191", "mat16382", "cmat8191", "mat0x3", "mat3x0",
                        "mat16383x2", "mat2x8191", "mat3x", "matx3", "vec99999999999999999999",
                        "mat4294967299", "mat4294967298x2", "typecast", "bumpTukey", "element", "x",
                        "solve", "minimize", "minimize.", "solve.lu", "float2", "Float"}) {
    EXPECT_FALSE(lookupBuiltin(n)) << n;
  }
  // A name is compared whole, not up to a NUL.
  EXPECT_FALSE(lookupBuiltin(std::string_view("sin\0x", 5)));
}

TEST(Builtins, ApiNames)
{
  struct Case {
    char const *call;
    char const *rest;
  };
  // The rest is what follows the first dot, so api.a.b keeps its second dot and "api." gives an
  // empty rest. In api.vec3 the sized name after the dot is left as plain text.
  for (Case c : {Case{"api.ur5", "ur5"}, Case{"api.", ""}, Case{"api.a.b", "a.b"}, Case{"api.vec3", "vec3"}}) {
    auto b = lookupBuiltin(c.call);
    ASSERT_TRUE(b) << c.call;
    EXPECT_EQ(b->form, BuiltinForm::api);
    EXPECT_EQ(b->t, AstType::api);
    EXPECT_EQ(b->rest, c.rest) << c.call;
  }
}

TEST(Builtins, SizedTypeNames)
{
  struct Case {
    char const *call;
    TypeKind kind;
    uint32_t rows, cols;
    char const *rest;
  };
  // A vec name takes one number, so in vec2x3 the size ends at 2 and "x3" is left as the rest. A
  // mat name without a second number is square. Leading zeros are accepted, and whatever follows
  // the size is handed on unread, even a lone dot.
  Case const cases[] = {
      {"vec1", TK_mat, 1, 1, ""},
      {"vec3", TK_mat, 3, 1, ""},
      {"vec16382", TK_mat, 16382, 1, ""},
      {"vec3.ones", TK_mat, 3, 1, ".ones"},
      {"vec03", TK_mat, 3, 1, ""},
      {"vec2x3", TK_mat, 2, 1, "x3"},
      {"cvec2", TK_cmat, 2, 1, ""},
      {"cvec16382.zero", TK_cmat, 16382, 1, ".zero"},
      {"mat1", TK_mat, 1, 1, ""},
      {"mat3", TK_mat, 3, 3, ""},
      {"mat2x3", TK_mat, 2, 3, ""},
      {"mat3x4", TK_mat, 3, 4, ""},
      {"mat8190", TK_mat, 8190, 8190, ""},
      {"mat16382x8190", TK_mat, 16382, 8190, ""},
      {"mat1x8190.zero", TK_mat, 1, 8190, ".zero"},
      {"mat4.identity", TK_mat, 4, 4, ".identity"},
      {"mat2.rotate", TK_mat, 2, 2, ".rotate"},
      {"mat2.", TK_mat, 2, 2, "."},
      {"cmat3", TK_cmat, 3, 3, ""},
      {"cmat2x5", TK_cmat, 2, 5, ""},
      {"cmat8190", TK_cmat, 8190, 8190, ""},
      {"cmat16382x8190.ones", TK_cmat, 16382, 8190, ".ones"},
  };
  for (Case const &c : cases) {
    auto b = lookupBuiltin(c.call);
    ASSERT_TRUE(b) << c.call;
    EXPECT_EQ(b->form, BuiltinForm::typeCall) << c.call;
    EXPECT_EQ(b->tt.kind(), c.kind) << c.call;
    EXPECT_EQ(b->tt.rows(), c.rows) << c.call;
    EXPECT_EQ(b->tt.cols(), c.cols) << c.call;
    // The kind takes the low four bits, the rows start at bit 4 and the columns at bit 18. For
    // mat2x3 that is kind | 32 | 786432. The row limit 16382 stays below 2^14, so rows cannot run
    // into the column bits.
    EXPECT_EQ(b->tt.bits, uint32_t(c.kind) | (c.rows << 4) | (c.cols << 18)) << c.call;
    EXPECT_EQ(b->rest, c.rest) << c.call;
  }
  // A fixed name wins over the size prefix.
  EXPECT_EQ(lookupBuiltin("mat2.rot")->form, BuiltinForm::plain);
  // Without this precedence the name would read as a mat4 type call with the rest ".quat".
  EXPECT_EQ(lookupBuiltin("mat4.quat")->t, AstType::quatMat4);
}

TEST(Builtins, TableIsCaseSensitiveForEveryName)
{
  for (BuiltinEntry const &e : fixedBuiltins()) {
    std::string flipped(e.name);
    // In ASCII the two cases of a letter differ by this bit: 's' is 0x73 and 'S' is 0x53. It works
    // as long as table names begin with a letter.
    flipped[0] = char(flipped[0] ^ 0x20);
    auto c = lookupBuiltin(flipped);
    // Flipping the case of the first letter finds nothing (no table name differs from another so).
    EXPECT_FALSE(c && c->form != BuiltinForm::typeCall) << flipped;
    // A prefix or an extension of a fixed name is not that name.
    std::string longer = std::string(e.name) + "q";
    // Adding a letter to mat2.rot still leaves a valid size prefix, so it is found as a mat2 type
    // call with the rest ".rotq". That is why type calls are let through below.
    auto l = lookupBuiltin(longer);
    EXPECT_FALSE(l && l->form == e.form && l->t == e.t && l->form != BuiltinForm::typeCall) << longer;
  }
}

// Usage texts.

TEST(AstHelp, EveryKindHasAText)
{
  for (uint32_t v = 0; v < nAstTypes; v++) {
    AstType t = AstType(v);
    std::string name = kindName(t);
    auto h = AstHelp::helpByType(t, nullptr);
    // Ends the test on an empty result, since the comparisons that follow dereference it.
    ASSERT_TRUE(h) << name;
    EXPECT_EQ(AstHelp::help(t), *h) << name;
    EXPECT_EQ(AstHelp::help(t, nullptr), *h) << name;
    if (t == AstType::name) {
      // A bare name has no text of its own without a node.
      EXPECT_EQ(*h, "") << name;
      continue;
    }
    // The dispatch gives the text of the kind's entry in the operations' table, never the fallback.
    EXPECT_EQ(*h, opUsageTexts[v](nullptr)) << name;
    EXPECT_NE(*h, AstHelp::notYetSupported(t)) << name;
    if (std::any_of(std::begin(elemOps), std::end(elemOps), [&](ElemOpRow const &op) { return op.t == t; })) {
      // An element-wise operation's own text, whose first form calls it by its name.
      EXPECT_EQ(h->rfind("Usage:\n  " + name + "(", 0), 0u) << name << ": " << *h;
      EXPECT_EQ(h->back() == '\n', false) << name;
    }
  }
}

TEST(AstHelp, FixedTexts)
{
  EXPECT_EQ(AstHelp::help(AstType::cellref), "Usage:");
  // The escapes are the UTF-8 bytes of a single symbol. A hex escape runs on through following hex
  // digits, so the space before F is also what ends the last one.
  EXPECT_EQ(AstHelp::help(AstType::relu), "Usage:\n  relu(x \xe2\x88\x8a F|vec|mat) -- max(0, x), elementwise");
  // A text defined by an operation's own file.
  EXPECT_EQ(AstHelp::help(AstType::epicycles), AstHelp::help_epicycles(nullptr));
  EXPECT_EQ(AstHelp::help(AstType::epicycles).rfind("Usage:\n  epicycles(", 0), 0u);
  EXPECT_EQ(*AstHelp::helpByName("epicycles"), AstHelp::help(AstType::epicycles));
}

// The help functions take the printed name as suffix, without the enumerator's trailing
// underscore: "not" alone is reserved in C++, but help_not is an ordinary identifier.
TEST(AstHelp, FunctionsCarryThePrintedNames)
{
  // The kinds whose enumerators differ from their printed names.
  EXPECT_EQ(AstHelp::help_not(nullptr), AstHelp::help(AstType::not_));
  EXPECT_EQ(AstHelp::help_and(nullptr), AstHelp::help(AstType::and_));
  EXPECT_EQ(AstHelp::help_or(nullptr), AstHelp::help(AstType::or_));
  EXPECT_EQ(AstHelp::help_union(nullptr), AstHelp::help(AstType::union_));
  EXPECT_EQ(AstHelp::help_switch(nullptr), AstHelp::help(AstType::switch_));
}

TEST(AstHelp, OutOfRangeKinds)
{
  // helpByType answers an unknown kind with an empty result, while help turns that into "?". The
  // two largest values straddle the sign bit: read as signed, 0xffffffff would be -1 and slip
  // under an upper bound check.
  for (uint32_t v : {nAstTypes, nAstTypes + 1, 1000u, 0x7fffffffu, 0xffffffffu}) {
    EXPECT_FALSE(AstHelp::helpByType(AstType(v), nullptr)) << v;
    EXPECT_EQ(AstHelp::help(AstType(v)), "?") << v;
    EXPECT_EQ(AstHelp::help(AstType(v), nullptr), "?") << v;
  }
  ChunkyAlloc arena;
  // A node can be allocated with an unlisted kind, so the lookup by node needs the same range
  // check as the lookup by kind.
  AstNode *bad = AstNode::alloc(arena, AstType(500), 0);
  EXPECT_EQ(AstHelp::help(bad), "?");
}

// helpByName accepts printed kind names, not call names. "rotMat2" therefore has a text while
// "mat2.rot" has none, although lookupBuiltin finds the latter, and the enumerator spelling "not_"
// is refused where "not" works.
TEST(AstHelp, ByName)
{
  for (uint32_t v = 0; v < nAstTypes; v++) {
    auto h = AstHelp::helpByName(kindName(AstType(v)));
    ASSERT_TRUE(h) << v;
    EXPECT_EQ(*h, AstHelp::help(AstType(v))) << v;
  }
  // Call names that are no kind names, and names that are nothing.
  for (char const *n : {"mat2.rot", "length", "solve.svd", "minimize.nomad", "float", "vec3", "x", "", "Sin",
                        "not_", "switch_", "?", "sin "}) {
    EXPECT_FALSE(AstHelp::helpByName(n)) << n;
  }
  // "string" is the literal's kind, not the cast.
  EXPECT_EQ(*AstHelp::helpByName("string"), AstHelp::help(AstType::string));
  EXPECT_EQ(*AstHelp::helpByName("not"), AstHelp::help(AstType::not_));
  EXPECT_EQ(*AstHelp::helpByName("relu"), AstHelp::help(AstType::relu));
}

TEST(AstHelp, NameNodeGivesTheTextOfItsName)
{
  ChunkyAlloc arena;
  // Copies the text into the arena, so the node does not depend on the argument staying alive.
  auto nameNode = [&](char const *s) { return AstNode::alloc(arena, AstType::name, 0, {}, astDataS(arena.strdup(s))); };
  // The text is taken from the kind that the node's name spells, not from the name kind itself; a
  // name that spells no kind gives an empty text.
  EXPECT_EQ(AstHelp::help(nameNode("relu")), AstHelp::help(AstType::relu));
  EXPECT_EQ(AstHelp::help(nameNode("cellref")), "Usage:");
  EXPECT_EQ(AstHelp::help(nameNode("mat2.rot")), "");
  EXPECT_EQ(AstHelp::help(nameNode("x")), "");
  EXPECT_EQ(AstHelp::help(nameNode("")), "");
  // A name naming the name kind itself ends without a text.
  EXPECT_EQ(AstHelp::help(nameNode("name")), "");
  // A node of another kind handed to help_name, and a name without text.
  EXPECT_EQ(AstHelp::help_name(AstNode::alloc(arena, AstType::number, 0)), "");
  EXPECT_EQ(AstHelp::help_name(AstNode::alloc(arena, AstType::name, 0)), "");
  EXPECT_EQ(AstHelp::help_name(nullptr), "");
}

// Display names.

class FuncName : public ::testing::Test {
protected:
  // Declared ahead of arena, which is bound to a member of this sheet during construction.
  std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
  ChunkyAlloc &arena = sheet->sheetlife;

  AstNode *leaf(AstType t, AstNode::Data d = {}) { return AstNode::alloc(arena, t, 0, {}, d); }
  // Without a sheet, cell and symbol numbers cannot be turned into names, so passing false
  // exercises the numeric fallbacks.
  std::string fn(AstNode *n, bool withSheet = true)
  {
    return AstHelp::getFuncName(n, withSheet ? sheet.get() : nullptr);
  }
};

TEST_F(FuncName, SpecialKinds)
{
  unsigned c0 = sheet->mkCell("alpha");
  unsigned c1 = sheet->mkCell("beta");
  unsigned bar = sheet->mkSymbol("bar");
  // Two cells with different numbers make sure the lookup uses the node's number and not simply
  // the first cell.
  ASSERT_EQ(c1, c0 + 1);

  struct Case {
    AstNode *node;
    bool withSheet;
    std::string want;
  };
  // Cells and symbols fall back to their number when there is no sheet or the number is outside
  // it, except symbol 0, which is 'nil either way. Numbers show six decimals, and strings are
  // quoted again with inner quotes escaped. Kinds made by a typed call show the type, a dot and
  // the call's suffix, which may differ from the kind name: linspacedMat shows as vec7.linspaced.
  // headMat and randomNormalRun carry a type here too but show the bare kind name. An unsized
  // matrix type prints as "mat".
  std::vector<Case> cases = {
      {nullptr, true, "?"},
      {nullptr, false, "?"},
      {leaf(AstType::number, astDataF(0.5f)), false, "0.500000"},
      {leaf(AstType::number, astDataF(-1234.25f)), false, "-1234.250000"},
      {leaf(AstType::name, astDataS("foo.bar")), false, "foo.bar"},
      {leaf(AstType::color, astDataS("#ff8000")), false, "#ff8000"},
      {leaf(AstType::string, astDataS("a\"b")), false, "\"a\\\"b\""},
      {leaf(AstType::symbol, astDataI(0)), false, "'nil"},
      {leaf(AstType::symbol, astDataI(0)), true, "'nil"},
      {leaf(AstType::symbol, astDataI(bar)), true, "'bar"},
      {leaf(AstType::symbol, astDataI(bar)), false, "symbol(" + std::to_string(bar) + ")"},
      {leaf(AstType::symbol, astDataI(99)), true, "symbol(99)"},
      {leaf(AstType::typecast, astDataTT(typeBool)), false, "bool"},
      {leaf(AstType::typecast, astDataTT(typeF)), false, "F"},
      {leaf(AstType::typecast, astDataTT(typeVec3)), false, "vec3"},
      {leaf(AstType::typecast, astDataTT(typeMat(2, 3))), false, "mat2x3"},
      {leaf(AstType::cellref, astDataI(c1)), true, "beta"},
      {leaf(AstType::cellref, astDataI(c1)), false, "cell(" + std::to_string(c1) + ")"},
      {leaf(AstType::cellref, astDataI(77)), true, "cell(77)"},
      {leaf(AstType::cellref, astDataI(0xffffffffu)), true, "cell(4294967295)"},
      {leaf(AstType::paramref, astDataI(7)), true, "param@7"},
      {leaf(AstType::reshape, astDataTT(typeMat3)), false, "mat3.reshape"},
      {leaf(AstType::randomNormal, astDataTT(typeF)), false, "F.randomNormal"},
      {leaf(AstType::randomNormal, astDataTT(typeVec4)), false, "vec4.randomNormal"},
      {leaf(AstType::onnx, astDataTT(typeVec(10))), false, "vec10.onnx"},
      {leaf(AstType::hdf5, astDataTT(typeMat(3, 5))), false, "mat3x5.hdf5"},
      {leaf(AstType::fourierbasis, astDataTT(typeVec(5))), false, "vec5.fourierbasis"},
      {leaf(AstType::polybasis, astDataTT(typeVec(5))), false, "vec5.polybasis"},
      {leaf(AstType::chebbasis, astDataTT(typeVec(5))), false, "vec5.chebbasis"},
      {leaf(AstType::leftcols, astDataTT(typeMat(3, 2))), false, "mat3x2.leftcols"},
      {leaf(AstType::rightcols, astDataTT(typeMat(3, 2))), false, "mat3x2.rightcols"},
      {leaf(AstType::toprows, astDataTT(typeMat(2, 3))), false, "mat2x3.toprows"},
      {leaf(AstType::botrows, astDataTT(typeMat(2, 3))), false, "mat2x3.botrows"},
      {leaf(AstType::linspacedMat, astDataTT(typeVec(7))), false, "vec7.linspaced"},
      {leaf(AstType::onesMat, astDataTT(typeVec3)), false, "vec3.ones"},
      {leaf(AstType::zeroMat, astDataTT(typeMat3)), false, "mat3.zero"},
      {leaf(AstType::constantMat, astDataTT(typeMat2)), false, "mat2.constant"},
      {leaf(AstType::identityMat, astDataTT(typeMat4)), false, "mat4.identity"},
      {leaf(AstType::unitMat, astDataTT(typeVec2)), false, "vec2.unit"},
      {leaf(AstType::npyfileMat, astDataTT(typeAnyMat)), false, "mat.npyfile"},
      {leaf(AstType::paramMat, astDataTT(typeCMat(2, 2))), false, "cmat2.param"},
      {leaf(AstType::headMat, astDataTT(typeVec3)), false, "headMat"},
      {leaf(AstType::randomNormalRun, astDataTT(typeF)), false, "randomNormalRun"},
      {leaf(AstType::rotMat2), false, "rotMat2"},
      {leaf(AstType::nomadSearch), false, "nomadSearch"},
      {leaf(AstType::not_), false, "not"},
      {leaf(AstType(nAstTypes)), true, "?"},
      {leaf(AstType(0xffffffffu)), true, "?"},
  };
  for (Case &c : cases) EXPECT_EQ(fn(c.node, c.withSheet), c.want) << c.want;
}

TEST_F(FuncName, OtherKindsShowTheirKindName)
{
  // These kinds have a display form of their own, covered by SpecialKinds. A kind that gains one
  // must be added here, or the loop below fails for it.
  std::set<AstType> special = {AstType::number,       AstType::name,      AstType::color,     AstType::string,
                               AstType::symbol,       AstType::typecast,  AstType::cellref,   AstType::paramref,
                               AstType::reshape,      AstType::randomNormal, AstType::onnx,   AstType::hdf5,
                               AstType::fourierbasis, AstType::polybasis, AstType::chebbasis, AstType::leftcols,
                               AstType::rightcols,    AstType::toprows,   AstType::botrows,   AstType::linspacedMat,
                               AstType::onesMat,      AstType::zeroMat,   AstType::constantMat,
                               AstType::identityMat,  AstType::unitMat,   AstType::npyfileMat, AstType::paramMat};
  // A set drops duplicates silently, so the count shows whether a kind was listed twice.
  EXPECT_EQ(special.size(), 27u);
  for (uint32_t v = 0; v < nAstTypes; v++) {
    AstType t = AstType(v);
    if (special.count(t)) continue;
    // A payload that would show if a kind printed it.
    EXPECT_EQ(fn(leaf(t, astDataTT(typeVec3))), kindName(t)) << v;
  }
}

// Calls read end to end by the parser.

class BuiltinParse : public ::testing::Test {
protected:
  // The order of these members matters: the two mkCell calls run during construction and need the
  // sheet built first. They also fix the numbers, so a is cell 0, which the printed trees below
  // rely on.
  Sheet sheet;
  unsigned a = sheet.mkCell("a");
  unsigned cell = sheet.mkCell("t");

  // The single expression of the formula, or null after a parse error.
  AstNode *call(std::string const &text)
  {
    // The parser takes its text from the sheet by cell number, so each call overwrites the formula
    // of the same cell and later calls see the state earlier ones left in the sheet.
    sheet.cellFormula[cell] = text;
    // The parser is destroyed when call returns while the node is still in use, so the nodes have
    // to outlive it.
    FormulaParser fp(&sheet, cell);
    EXPECT_TRUE(fp.ok) << text << ": " << fp.error;
    // The root wraps the expressions of the formula. Anything but exactly one gives null, which
    // callers that dereference the result must not meet.
    if (!fp.ok || !fp.root || fp.root->nch != 1) return nullptr;
    return fp.root->ch[0];
  }
  // A failed parse yields a null node, which prints as "null", so the comparison fails with
  // readable text instead of crashing.
  std::string printed(std::string const &text)
  {
    std::ostringstream os;
    os << call(text);
    return os.str();
  }
};

TEST_F(BuiltinParse, NamesAndAliases)
{
  struct Case {
    char const *text;
    char const *kind;
  };
  // A name that lookup does not know is no parse error: the call becomes an element access on that
  // name. So scaleMat2(a) gives element, since that kind is called as mat2.scale, while scaleMat3
  // works under both spellings. Sizes out of range, such as vec0 and mat8191, take the same route.
  Case const cases[] = {
      {"sin(a)", "sin"},           {"rotMat2(a)", "rotMat2"},        {"mat2.rot(a)", "rotMat2"},
      {"mat2.scale(a)", "scaleMat2"}, {"scaleMat2(a)", "element"},    {"scaleMat3(a)", "scaleMat3"},
      {"mat3.scale(a)", "scaleMat3"}, {"arcArrow(a)", "arcArrowZ"},   {"length(a)", "norm"},
      {"nomadSearch(a)", "element"}, {"backpropSearch(a)", "element"}, {"minimize.nomad(a)", "nomadSearch"},
      {"minimize.backprop(a)", "backpropSearch"}, {"Sin(a)", "element"}, {"vector(a)", "element"},
      {"api(a)", "element"},       {"vec0(a)", "element"},           {"vec16383(a)", "element"},
      {"mat8191(a)", "element"},   {"cmat8191(a)", "element"},       {"mat3x0(a)", "element"},
      {"string(a)", "typecast"},   {"mat4.quat(a)", "quatMat4"},     {"mat4.translate(a)", "translateMat4"},
      {"check(a)", "check"},       {"shiftleft(a, 1)", "shiftleft"},
  };
  for (Case const &c : cases) {
    AstNode *n = call(c.text);
    ASSERT_NE(n, nullptr) << c.text;
    EXPECT_EQ(kindName(n->t), c.kind) << c.text;
  }
  // The arguments become the children in order; the callee's span is the node's.
  EXPECT_EQ(printed("mat2.rot(a, 2)"), "rotMat2[cellref.i=0, number.f=2]");
  // Two leading spaces put the six letters of the callee at 2 to 8, with the end exclusive; the
  // parentheses and the argument are left out.
  EXPECT_EQ(call("  length(a)")->substr, (FormulaSubstr{2, 8}));
  EXPECT_EQ(printed("scaleMat2(a)"), "element[name.s=scaleMat2, cellref.i=0]");
}

TEST_F(BuiltinParse, DataWords)
{
  AstNode *n = call("minimize.debest2bin(a)");
  EXPECT_EQ(n->t, AstType::particleSearch);
  EXPECT_EQ(n->data.i, 2u);
  // The plain kind name gives the same payload as minimize.particle, which is 0.
  EXPECT_EQ(call("particleSearch(a)")->data.i, 0u);
  EXPECT_STREQ(call("solve.svd(a, a)")->data.s, "jacobi_svd");
  EXPECT_STREQ(call("solve.householder_qr(a, a)")->data.s, "householder_qr");
  EXPECT_EQ(call("bool(a)")->data.tt, typeBool);
  EXPECT_EQ(call("videoframe()")->data.tt, typeVideoFrame);
  // The call names no type, so the node takes F from the table entry, and the display name below
  // shows it as a prefix.
  n = call("randomNormal()");
  EXPECT_EQ(n->data.tt, typeF);
  EXPECT_EQ(AstHelp::getFuncName(n, &sheet), "F.randomNormal");
  EXPECT_EQ(AstHelp::getFuncName(call("float(a)"), &sheet), "F");
  EXPECT_EQ(AstHelp::getFuncName(call("mat2.rot(a)"), &sheet), "rotMat2");
  EXPECT_EQ(AstHelp::getFuncName(call("minimize.nomad(a)"), &sheet), "nomadSearch");
}

TEST_F(BuiltinParse, SizedCalls)
{
  struct Case {
    char const *text;
    AstType t;
    TypeTag tt;
  };
  // A size without a suffix makes a typecast. A suffix picks the kind instead, .zero giving
  // zeroMat and .ones giving onesMat, and the size stays behind as the node's type.
  Case const cases[] = {
      {"vec1(a)", AstType::typecast, typeVec(1)},
      {"vec16382.zero()", AstType::zeroMat, typeVec(16382)},
      {"cvec2(a, a)", AstType::typecast, typeCVec(2)},
      {"mat3(a)", AstType::typecast, typeMat3},
      {"mat2x3(a)", AstType::typecast, typeMat(2, 3)},
      {"mat8190.zero()", AstType::zeroMat, typeMat(8190, 8190)},
      {"mat16382x8190.ones()", AstType::onesMat, typeMat(16382, 8190)},
      {"cmat3x4.zero()", AstType::zeroMat, typeCMat(3, 4)},
      {"cmat8190(a)", AstType::typecast, typeCMat(8190, 8190)},
      {"vec3.randomNormal()", AstType::randomNormal, typeVec3},
  };
  for (Case const &c : cases) {
    AstNode *n = call(c.text);
    ASSERT_NE(n, nullptr) << c.text;
    EXPECT_EQ(n->t, c.t) << c.text;
    EXPECT_EQ(n->data.tt, c.tt) << c.text;
    // The largest column count, 8190, is below 2^13. Shifted by 18 it ends at bit 30, so the top
    // bit of the tag stays clear even for mat16382x8190.
    EXPECT_EQ(n->data.tt.bits >> 31, 0u) << c.text;
  }
  // A suffix the typed-call maker does not know leaves an element access.
  EXPECT_EQ(call("mat2.rotate(a)")->t, AstType::element);
  // This reaches the element access by another path: lookup itself finds nothing because no column
  // count follows the x, whereas mat2.rotate is found as a mat2 type call and turned down on its
  // suffix.
  EXPECT_EQ(call("mat3x(a)")->t, AstType::element);
}

TEST_F(BuiltinParse, ApiForkAndBump)
{
  AstNode *n = call("api.ur5(a)");
  ASSERT_EQ(n->t, AstType::api);
  EXPECT_STREQ(n->data.s, "ur5");
  EXPECT_EQ(n->nch, 1);
  // An empty name after the dot is accepted and stored as an empty string, not as a null pointer.
  n = call("api.()");
  ASSERT_EQ(n->t, AstType::api);
  EXPECT_STREQ(n->data.s, "");
  EXPECT_EQ(n->nch, 0);

  n = call("fork(1, 2)");
  ASSERT_EQ(n->t, AstType::fork);
  // The arguments of fork do not become children. The node carries a fork number instead, which
  // must be below the sheet's count.
  EXPECT_EQ(n->nch, 0);
  EXPECT_LT(n->data.i, sheet.nForks);
  // Kept in a variable because the next call parses a new formula into the same cell, and the
  // number must come out the same.
  unsigned first = n->data.i;
  // The cell keeps its fork across parses.
  EXPECT_EQ(call("fork()")->data.i, first);

  n = call("bump(a, 0.8)");
  ASSERT_EQ(n->t, AstType::bumpTukey);
  // Unlike fork, bump keeps its arguments as children. Its number is 0xffffffff here although the
  // table entry carries 0, so it is set while the node is built and does not come from lookup.
  EXPECT_EQ(n->nch, 2);
  EXPECT_EQ(n->data.i, 0xffffffffu);
}

TEST_F(BuiltinParse, DisplayNamesOfParsedLiterals)
{
  // A colour keeps its "#" as written; it is not doubled.
  EXPECT_EQ(AstHelp::getFuncName(call("#ff8000"), &sheet), "#ff8000");
  // The formula text is "q\"r" with its quotes. Parsing removes the escape and the display name
  // puts it back, so the text survives the round trip.
  EXPECT_EQ(AstHelp::getFuncName(call("\"q\\\"r\""), &sheet), "\"q\\\"r\"");
  EXPECT_EQ(AstHelp::getFuncName(call("'gripper"), &sheet), "'gripper");
  EXPECT_EQ(AstHelp::getFuncName(call("a"), &sheet), "a");
  // The same node shows its cell number once the sheet is withheld, because the node stores the
  // number and not the name.
  EXPECT_EQ(AstHelp::getFuncName(call("a"), nullptr), "cell(" + std::to_string(a) + ")");
  EXPECT_EQ(AstHelp::getFuncName(call("2.5"), &sheet), "2.500000");
}
