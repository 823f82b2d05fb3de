/*
 * Pins the usage texts AstHelp::help gives for core operations by comparing whole strings, so a
 * change of one word or space in a text fails here. Help is asked for in two ways: by AstType
 * alone, or by a node made in a ChunkyAlloc whose data, a type tag or a name, selects the text.
 * The tests that build nodes also ask by the bare AstType, to fix what the text says when there is
 * no data to go by.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/chunky.h"
#include "formula/ast_help.h"
#include "values/type_tag.h"

namespace {

// The fixed usage texts of the core operations, exactly.
TEST(CoreUsageTexts, FixedTexts)
{
  struct Case {
    AstType t;
    char const *text;
  } cases[] = {
    {AstType::param, "Usage:\n  value~range"},
    {AstType::assign, "Usage:\n  A = B -- create a binding within this formula"},
    {AstType::assoc, "Usage:\n  {option=value, ...}"},
    {AstType::with, "Usage:\n  expr{option=value, ...}"},
    {AstType::api, "Usage:\n  api.type(){attr=value...}"},
    {AstType::forloop, "Usage:\n  for i in range(N) { expr [; expr]* }"},
    {AstType::reduce, "Usage:\n  reduce op(expr for var in range(...)) -- op is +, -, *, |, etc."},
    {AstType::paramref, "Usage:\n  cellname@index -- eg foo@0"},
    {AstType::left, "Usage:\n  <<"},
    {AstType::right, "Usage:\n  >>"},
    {AstType::null, "Usage:null"},
    {AstType::fence, "Usage:fence"},
    {AstType::badfence, "Usage:badfence"},
  };
  for (auto const &c : cases) EXPECT_EQ(AstHelp::help(c.t), c.text) << astTypeName(c.t);
  // The newline counts as one character: 6 for "Usage:", 1 for the newline, 2 of indent and 19 for
  // the braces make 28. The "expr" in front adds 4, hence 32 below.
  EXPECT_EQ(AstHelp::help(AstType::assoc).size(), 28u);
  EXPECT_EQ(AstHelp::help(AstType::with).size(), 32u);
  EXPECT_EQ(AstHelp::help(AstType::api).size(), 34u);
}

TEST(CoreUsageTexts, TypecastByTarget)
{
  ChunkyAlloc arena;
  // The nodes differ in their target tag alone, so any difference between two texts comes from the
  // tag.
  auto cast = [&](TypeTag t) {
    return AstHelp::help(AstNode::mk(arena, AstType::typecast, {}, {}, astDataTT(t)));
  };
  EXPECT_EQ(AstHelp::help(AstType::typecast), "\n    typecast(othertype");
  EXPECT_EQ(cast(typeVideoFrame), "\n    videoframe() -- empty frame\n    videoframe(videoframe) -- passthru");
  EXPECT_EQ(cast(typeDrawOp), "\n    drawop() -- nothing\n    drawop(drawop) -- passthru");
  EXPECT_EQ(cast(typeVec3), "\n    vec3(F, F, F)\n    vec3() -- all zeros\n    vec3(vec3) -- passthru");
  EXPECT_EQ(cast(typeMat2),
            "\n    mat2(F, F, F, F) -- column major\n    mat2(vec2, vec2) -- column major\n    mat2(CF) -- "
            "corresponding rotation & scale matrix\n    mat2(mat2) -- passthru");
  // Help goes by shape, not by the constant used: 2 by 2 reads as mat2, and 3 rows by 1 column
  // reads as vec3.
  EXPECT_EQ(cast(typeMat(2, 2)), cast(typeMat2));
  EXPECT_EQ(cast(typeMat(3, 1)), cast(typeVec3));
  // A size without a text of its own gets a general one, indented by two spaces instead of four
  // and with no form that lists the elements.
  EXPECT_EQ(cast(typeVec(7)), "\n  " + typeName(typeVec(7)) + "() -- all zeros\n  " + typeName(typeVec(7)) + "(" +
                                typeName(typeVec(7)) + ") -- passthru");
  // These targets fall back to the text of the bare typecast.
  for (TypeTag t : {typeF, typeCF, typeBool, typeString, typeBeh, typeCMat(2, 3)}) {
    EXPECT_EQ(cast(t), "\n    typecast(othertype") << typeName(t);
  }
}

TEST(CoreUsageTexts, ReshapeNamesTheTarget)
{
  ChunkyAlloc arena;
  AstNode *n = AstNode::mk(arena, AstType::reshape, {}, {}, astDataTT(typeMat(2, 3)));
  EXPECT_EQ(AstHelp::help(n), "\n  " + typeName(typeMat(2, 3)) +
                                  "(matrix or vector with same number of elements) -- reshape. Matrices are column-major.");
  // Without a node there is no target type, and its place in the text reads "undef".
  EXPECT_EQ(AstHelp::help(AstType::reshape),
            "\n  undef(matrix or vector with same number of elements) -- reshape. Matrices are column-major.");
}

TEST(CoreUsageTexts, NameGivesTheBuiltinsText)
{
  ChunkyAlloc arena;
  AstNode *sin = AstNode::mk(arena, AstType::name, {}, {}, astDataS("sin"));
  AstNode *none = AstNode::mk(arena, AstType::name, {}, {}, astDataS("no_such_function_here"));
  EXPECT_EQ(AstHelp::help(sin), AstHelp::helpByName("sin").value_or("<none>"));
  EXPECT_EQ(AstHelp::help(none), "");
  EXPECT_EQ(AstHelp::help(AstType::name), "");
}

} // namespace
