/*
 * Checks the packed type tag and the text forms built on it: the bit fields for kind, rows and
 * columns, then predicates, names, parsing, pattern matching, order and hash. Printing and parsing
 * are tested apart against tables and then together, by turning types into names and back. The
 * parsers for one size and for a pair of sizes get tables of their own, which show what they leave
 * unread. The tests share no state and can run in any order; a last short one covers the printing
 * of index lists.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <unordered_set>

#include "base/index_list_print.h"
#include "values/type_tag.h"

namespace {

TEST(TypeTag, BitLayout)
{
  // Kind takes the low four bits, rows the 14 bits from bit 4 and columns the 13 bits from bit 18.
  // A 3x1 matrix is thus 5 + 48 + 262144 = 262197.
  EXPECT_EQ(TypeTag(TK_mat, 3, 1).bits, 5u | (3u << 4) | (1u << 18));
  // 15 is the largest kind four bits can hold, and a kind without sizes leaves both size fields
  // zero.
  EXPECT_EQ(TypeTag(TK_Api).bits, 15u);
  EXPECT_EQ(TypeTag().bits, 0u);

  // The widest sizes the fields hold survive without touching the neighbours.
  TypeTag wide(TK_cmat, 16383, 8191);
  EXPECT_EQ(wide.kind(), TK_cmat);
  EXPECT_EQ(wide.rows(), 16383u);
  EXPECT_EQ(wide.cols(), 8191u);
  // Rows and columns are all ones here and kind is 6, yet bit 31 stays clear because no field
  // reaches it.
  EXPECT_EQ(wide.bits, 0x7ffffff6u);
  EXPECT_TRUE(TypeTag::sizeFits(16383, 8191));
  EXPECT_FALSE(TypeTag::sizeFits(16384, 1));
  EXPECT_FALSE(TypeTag::sizeFits(1, 8192));

  // The sizes come from 0x12 << 4 = 0x120 and 5 << 18 = 0x140000.
  TypeTag raw = TypeTag::fromBits(0x00140126);  // kind 6, rows 0x12, cols 5
  EXPECT_EQ(raw.kind(), TK_cmat);
  EXPECT_EQ(raw.rows(), 0x12u);
  EXPECT_EQ(raw.cols(), 5u);
}

TEST(TypeTag, Bit31IsIgnored)
{
  TypeTag plain = typeVec3;
  // Equality, order, matching, name and hash must all disregard the bit together. If the hash
  // alone saw it, two equal tags could miss each other in an unordered container.
  TypeTag marked = TypeTag::fromBits(typeVec3.bits | 0x80000000u);
  EXPECT_EQ(plain, marked);
  EXPECT_EQ(plain <=> marked, std::strong_ordering::equal);
  EXPECT_TRUE(marked.match(typeAnyVec));
  EXPECT_TRUE(plain.match(marked));
  EXPECT_EQ(typeName(marked), "vec3");
  EXPECT_EQ(std::hash<TypeTag>()(plain), std::hash<TypeTag>()(marked));
}

TEST(TypeTag, Predicates)
{
  EXPECT_TRUE(typeVec3.isVec());
  // A vector is a matrix with one column, so it answers to both predicates; a square matrix
  // answers only to the matrix one.
  EXPECT_TRUE(typeVec3.isMat());
  EXPECT_FALSE(typeMat3.isVec());
  EXPECT_TRUE(typeCVec(2).isCVec());
  EXPECT_TRUE(typeSVec(2).isSVec());
  EXPECT_FALSE(typeSMat(2, 2).isSVec());
  EXPECT_TRUE(typeF.isComplete());
  EXPECT_TRUE(typeVec3.isComplete());
  // A size of zero means unsized, and one such size in either place makes a matrix type
  // incomplete. Scalars have no sizes to fill in and count as complete.
  EXPECT_FALSE(typeAnyVec.isComplete());
  EXPECT_FALSE(typeMat(0, 3).isComplete());
  EXPECT_FALSE(typeSMat(2, 0).isComplete());
  EXPECT_TRUE(typeBeh.isBeh());
  EXPECT_EQ(typeMat(3, 2).withSize(4, 4), typeMat4);
  EXPECT_EQ(typeMat(3, 2).nElem(), 6u);
}

TEST(TypeTag, Names)
{
  // A single column prints as a vector, even for 1x1, and equal sizes shrink to one number. Zero
  // sizes are printed too, as in mat0x3, although the name parser turns that spelling down.
  struct Case {
    TypeTag t;
    char const *name;
  } cases[] = {
      {typeUndef, "undef"},
      {typeError, "error"},
      {typeF, "F"},
      {typeCF, "CF"},
      {typeBool, "bool"},
      {typeString, "string"},
      {typeDrawOp, "DrawOp"},
      {typeCheck, "Checkp"},
      {typeSymbolSet, "SymbolSet"},
      {typeBeh, "Beh"},
      {typeVideoFrame, "VideoFrame"},
      {typeAssoc, "Assoc"},
      {typeApi, "Api"},
      {typeVec(2), "vec2"},
      {typeVec(3), "vec3"},
      {typeVec(4), "vec4"},
      {typeMat(2, 2), "mat2"},
      {typeMat(3, 3), "mat3"},
      {typeMat(4, 4), "mat4"},
      {typeVec(1), "vec1"},
      {typeVec(5), "vec5"},
      {typeMat(1, 1), "vec1"},
      {typeMat(6, 6), "mat6"},
      {typeMat(3, 2), "mat3x2"},
      {typeMat(1, 4), "mat1x4"},
      {typeMat(0, 3), "mat0x3"},
      {typeAnyVec, "vec"},
      {typeAnyMat, "mat"},
      {typeCVec(3), "cvec3"},
      {typeCMat(2, 2), "cmat2"},
      {typeCMat(0, 4), "cmat0x4"},
      {typeAnyCVec, "cvec"},
      {typeAnyCMat, "cmat"},
      {typeSMat(2, 3), "smat2x3"},
      {typeSMat(2, 2), "smat2"},
      {typeSVec(7), "svec7"},
      {typeAnySVec, "svec"},
      {typeAnySMat, "smat"},
      // Rows fixed but cols unsized is neither a vector nor a square.
      {typeMat(3, 0), "mat3x0"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(typeName(c.t), c.name) << "bits " << c.t.bits;
    std::ostringstream os;
    os << c.t;
    EXPECT_EQ(os.str(), c.name);
  }
}

TEST(TypeTag, ByName)
{
  // Sizes stop at 16382 rows and 8190 columns, one below what the bit fields hold. Leading zeros
  // are accepted, but the whole string must be used up, so a trailing space or a third size gives
  // the error type. The name "error" yields that same tag, so the result alone doesn't tell it
  // from a failed parse.
  struct Case {
    char const *name;
    TypeTag t;
  } cases[] = {
      {"undef", typeUndef},
      {"F", typeF},
      {"float", typeF},
      {"CF", typeCF},
      {"complex", typeCF},
      {"vec", typeAnyVec},
      {"vec3", typeVec3},
      {"vec03", typeVec3},
      {"vec16382", typeVec(16382)},
      {"mat", typeAnyMat},
      {"mat2x3", typeMat(2, 3)},
      {"mat3", typeMat3},
      {"mat3x8190", typeMat(3, 8190)},
      {"mat16382x1", typeMat(16382, 1)},
      {"cvec", typeAnyCVec},
      {"cvec4", typeCVec(4)},
      {"cmat", typeAnyCMat},
      {"cmat2x5", typeCMat(2, 5)},
      {"svec3", typeSVec(3)},
      {"smat", typeAnySMat},
      {"smat2", typeSMat(2, 2)},
      {"smat2x3", typeSMat(2, 3)},
      {"string", typeString},
      {"DrawOp", typeDrawOp},
      {"Check", typeCheck},
      {"SymbolSet", typeSymbolSet},
      {"Beh", typeBeh},
      {"VideoFrame", typeVideoFrame},
      {"Assoc", typeAssoc},
      {"Api", typeApi},
      // Everything below is the error type.
      {"", typeError},
      {"error", typeError},
      {"bool", typeError},
      {"Checkp", typeError},
      {"svec", typeError},
      {"f", typeError},
      {" F", typeError},
      {"F ", typeError},
      {"vec3 ", typeError},
      {"vec3x", typeError},
      {"vec3x1", typeError},
      {"vec0", typeError},
      {"vec 3", typeError},
      {"vec16383", typeError},
      {"mat16383x1", typeError},
      {"mat3x8191", typeError},
      {"mat3x4x5", typeError},
      {"mat3x", typeError},
      {"matx3", typeError},
      {"mat0x3", typeError},
      {"Vec3", typeError},
      {"vec99999999999999999999", typeError},
  };
  for (auto &c : cases) {
    TypeTag got = typeByName(c.name);
    // Comparing the raw bits is stricter than ==, which would let a stray bit 31 pass.
    EXPECT_EQ(got.bits, c.t.bits) << "[" << c.name << "] gave " << got;
  }
}

TEST(TypeTag, NameRoundTrip)
{
  // Bool, check and the unsized sparse vector are left out because their printed names parse to
  // the error type.
  std::vector<TypeTag> types = {typeUndef, typeError, typeF, typeCF, typeString, typeDrawOp, typeSymbolSet, typeBeh,
                                typeVideoFrame, typeAssoc, typeApi, typeAnyVec, typeAnyMat, typeAnyCVec, typeAnyCMat,
                                typeAnySMat};
  // The sizes mix single columns, squares and oblong shapes, so the vector, one-number and
  // two-number spellings are all exercised.
  for (uint32_t r : {1u, 2u, 3u, 4u, 7u, 100u, 8190u}) {
    for (uint32_t c : {1u, 2u, 3u, 4u, 9u, 8190u}) {
      types.push_back(typeMat(r, c));
      types.push_back(typeCMat(r, c));
      types.push_back(typeSMat(r, c));
    }
  }
  // 16382 fits only as a row count, so it is tried apart from the loops, which use their largest
  // size for columns as well.
  types.push_back(typeVec(16382));
  types.push_back(typeCVec(16382));
  types.push_back(typeMat(16382, 8190));
  for (TypeTag t : types) {
    EXPECT_EQ(typeByName(typeName(t)).bits, t.bits) << typeName(t);
  }
}

TEST(TypeTag, ParseSize)
{
  // Reading stops at the first character that isn't a digit and hands back the remainder.
  // 4294967297 is 2^32 + 1, which would wrap to a valid 1 in 32-bit arithmetic, so overflow has to
  // be caught rather than cut off.
  struct Case {
    char const *in;
    bool ok;
    uint32_t n;
    char const *rest;
  } cases[] = {
      {"0", false, 0, ""},
      {"1", true, 1, ""},
      {"16382", true, 16382, ""},
      {"16383", false, 0, ""},
      {"", false, 0, ""},
      {"x3", false, 0, ""},
      {"007abc", true, 7, "abc"},
      {"3x4", true, 3, "x4"},
      {"000", false, 0, ""},
      {"4294967297", false, 0, ""},
      {"99999999999999999999999", false, 0, ""},
  };
  for (auto &c : cases) {
    auto p = parseSize(c.in);
    ASSERT_EQ(p.has_value(), c.ok) << c.in;
    // After a refusal there is no value to read, and the table's remaining columns are mere
    // filler.
    if (c.ok) {
      EXPECT_EQ(p->n, c.n) << c.in;
      EXPECT_EQ(p->rest, c.rest) << c.in;
    }
  }
}

TEST(TypeTag, ParseSize2)
{
  // One number stands for a square, so it must meet the tighter column limit: 8191 fails alone
  // though it would do as a row count. Once an x follows the first number a valid second one is
  // required; "3x" fails instead of giving 3x3 with "x" left over.
  struct Case {
    char const *in;
    bool ok;
    uint32_t rows, cols;
    char const *rest;
  } cases[] = {
      {"0", false, 0, 0, ""},
      {"1", true, 1, 1, ""},
      {"3", true, 3, 3, ""},
      {"8190", true, 8190, 8190, ""},
      // A square size above the column limit cannot be held by a type.
      {"8191", false, 0, 0, ""},
      {"16382", false, 0, 0, ""},
      {"1x1", true, 1, 1, ""},
      {"16382x1", true, 16382, 1, ""},
      {"16383x1", false, 0, 0, ""},
      {"3x8190", true, 3, 8190, ""},
      {"3x8191", false, 0, 0, ""},
      {"0x3", false, 0, 0, ""},
      {"3x0", false, 0, 0, ""},
      {"3x", false, 0, 0, ""},
      {"x3", false, 0, 0, ""},
      {"", false, 0, 0, ""},
      {"3x4x5", true, 3, 4, "x5"},
      {"2x3.reshape", true, 2, 3, ".reshape"},
      {"4 ", true, 4, 4, " "},
      {"3x99999999999999999999", false, 0, 0, ""},
  };
  for (auto &c : cases) {
    auto p = parseSize2(c.in);
    ASSERT_EQ(p.has_value(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(p->rows, c.rows) << c.in;
      EXPECT_EQ(p->cols, c.cols) << c.in;
      EXPECT_EQ(p->rest, c.rest) << c.in;
    }
  }
}

TEST(TypeTag, Match)
{
  // The argument is the pattern. Kinds must be equal, and a zero size in the pattern accepts any
  // size in that place, while the vector pattern still insists on one column.
  EXPECT_TRUE(typeVec3.match(typeAnyMat));
  EXPECT_TRUE(typeMat3.match(typeAnyMat));
  EXPECT_TRUE(typeVec3.match(typeAnyVec));
  EXPECT_FALSE(typeMat3.match(typeAnyVec));
  EXPECT_FALSE(typeCVec(3).match(typeAnyVec));
  EXPECT_FALSE(typeF.match(typeCF));
  EXPECT_TRUE(typeMat(3, 5).match(typeMat(3, 0)));
  EXPECT_FALSE(typeMat(4, 5).match(typeMat(3, 0)));
  EXPECT_FALSE(typeAnyMat.match(typeMat3));  // an unsized value does not fit a sized pattern
  EXPECT_TRUE(typeF.match(typeF));
}

TEST(TypeTag, Ordering)
{
  // Kind decides first, then rows, then columns. Raw bits would sort differently, since columns
  // lie highest: mat3 is 786485 and vec4 is 262213, yet mat3 comes first here because it has fewer
  // rows.
  std::vector<TypeTag> ascending = {typeUndef, typeF, typeCF, typeBool, typeAnyMat, typeVec(1),
                                    typeVec3, typeMat3, typeVec4, typeMat(4, 2), typeCVec(1), typeApi};
  // Every pair is tried both ways and against itself, so the order must also be strict.
  for (size_t i = 0; i < ascending.size(); i++) {
    for (size_t j = 0; j < ascending.size(); j++) {
      EXPECT_EQ(ascending[i] < ascending[j], i < j) << typeName(ascending[i]) << " vs " << typeName(ascending[j]);
    }
  }
  std::map<TypeTag, int> m{{typeVec4, 3}, {typeMat3, 2}, {typeVec3, 1}};
  EXPECT_EQ(m.begin()->first, typeVec3);
  EXPECT_EQ(m.rbegin()->first, typeVec4);
}

TEST(TypeTag, Hash)
{
  // Reference values of the mixing chain, computed independently in arbitrary-precision arithmetic.
  EXPECT_EQ(uint64_t(typeTagHash(typeF)), 0x4270231c9cbf4810ull);
  // Fixed values mean that any change to the mixing shows up here, even one that still spreads the
  // tags well.
  EXPECT_EQ(uint64_t(typeTagHash(typeVec3)), 0xac3100c826fbeb8full);
  EXPECT_EQ(uint64_t(typeTagHash(typeCMat(2, 3))), 0x4d2944a0b8a156full);

  std::unordered_set<TypeTag> seen;
  for (uint32_t r = 1; r <= 20; r++) {
    for (uint32_t c = 1; c <= 20; c++) seen.insert(typeMat(r, c));
  }
  // The set tells colliding tags apart by equality, so 400 shows that the 20 x 20 shapes are
  // distinct, not that their hashes are.
  EXPECT_EQ(seen.size(), 400u);
  EXPECT_TRUE(seen.count(typeMat(7, 9)));
  // Same sizes under another kind must not be found.
  EXPECT_FALSE(seen.count(typeCMat(7, 9)));
}

TEST(IndexListPrint, Brackets)
{
  // Items are parted by single spaces with none at the ends, and the largest 32-bit value must
  // print as unsigned, not as -1.
  struct Case {
    std::vector<unsigned> v;
    char const *out;
  } cases[] = {{{}, "[]"}, {{7}, "[7]"}, {{3, 0, 4294967295u}, "[3 0 4294967295]"}};
  for (auto &c : cases) {
    std::ostringstream os;
    os << c.v;
    EXPECT_EQ(os.str(), c.out);
  }
}

} // namespace
