/*
 * Checks how mkOptionEntry turns a typed raw pointer into an entry of an Assoc list, and how the
 * look-ups read it back. The tests take memory from a local Arena, pass the old head as the second
 * argument to put a new entry in front, and in several cases overwrite the source afterwards. That
 * separates what an entry copies (numbers, string text, the array of views) from what it still
 * refers to (the texts of a string matrix, a nested list).
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "ops/option_values.h"
#include "runtime/arena.h"
#include "runtime/assoc.h"
#include "runtime/assoc_mats.h"
#include "runtime/boxed_value.h"
#include "values/value_layouts.h"

namespace {

bool aligned(void const *p, uintptr_t a)
{
  return reinterpret_cast<uintptr_t>(p) % a == 0;
}

TEST(OptionValues, ScalarsAndFixedShapesAreCopiedAligned)
{
  Arena arena;
  float f = 2.5f;
  alignas(16) float v4[4] = {1, 2, 3, 4};
  alignas(16) float m4[16];
  for (int i = 0; i < 16; i++) m4[i] = float(i);
  float v2[2] = {7, 8};
  Assoc *l = mkOptionEntry(arena, nullptr, "f", typeF, &f);
  l = mkOptionEntry(arena, l, "v2", typeVec2, v2);
  l = mkOptionEntry(arena, l, "v4", typeVec4, v4);
  l = mkOptionEntry(arena, l, "m4", typeMat4, m4);
  f = v2[0] = v4[0] = m4[0] = -1;  // the entries hold copies
  EXPECT_EQ(assoc_F(l, "f"), 2.5f);
  ASSERT_TRUE(assoc_vec2(l, "v2"));
  EXPECT_EQ(*assoc_vec2(l, "v2"), Eigen::Vector2f(7, 8));
  ASSERT_TRUE(assoc_vec4(l, "v4"));
  EXPECT_EQ(*assoc_vec4(l, "v4"), Eigen::Vector4f(1, 2, 3, 4));
  ASSERT_TRUE(assoc_mat4(l, "m4"));
  // Storage is column by column: m4[i] was i, so row 1, column 0 reads 1, where row-major order
  // would give 4. Element (0, 0) must still be 0 although the source now holds -1.
  EXPECT_EQ((*assoc_mat4(l, "m4"))(1, 0), 1.0f);
  EXPECT_EQ((*assoc_mat4(l, "m4"))(0, 0), 0.0f);
  struct Align {
    char const *key;
    TypeTag tag;
    uintptr_t align;
  } want[] = {{"f", typeF, 4}, {"v2", typeVec2, 4}, {"v4", typeVec4, 16}, {"m4", typeMat4, 16}};
  for (auto const &w : want) {
    Assoc const *e = assoc(l, w.key);
    ASSERT_TRUE(e) << w.key;
    EXPECT_EQ(e->value.type, w.tag) << w.key;
    EXPECT_TRUE(aligned(e->value.p, w.align)) << w.key;
  }
  // Newest first.
  EXPECT_EQ(l->key, "m4");
  EXPECT_EQ(l->next->next->next->key, "f");
}

TEST(OptionValues, StringGetsItsOwnTerminatedText)
{
  Arena arena;
  std::string text = "hello";
  StrView view{text.data(), text.size()};
  Assoc *l = mkOptionEntry(arena, nullptr, "s", typeString, &view);
  // The view still refers to this string, so an entry that had kept the pointer would now read
  // "xxxxx".
  text = "xxxxx";
  auto got = assoc_string_view(l, "s");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "hello");
  EXPECT_EQ(got->size(), 5u);
  // Index 5 lies just past the view's size; the terminator is stored but not counted.
  EXPECT_EQ(got->data()[5], '\0');
  EXPECT_NE(got->data(), text.data());
}

TEST(OptionValues, GeneralMatrixKeepsItsElementsThroughTheSharedForm)
{
  Arena arena;
  alignas(16) float v3[3] = {1, 2, 3};
  Assoc *l = mkOptionEntry(arena, nullptr, "v", typeVec3, v3);
  v3[1] = 0;
  Assoc const *e = assoc(l, "v");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->value.type.isMat());
  EXPECT_EQ(e->value.type.rows(), 3u);
  EXPECT_EQ(e->value.type.cols(), 1u);
  EXPECT_TRUE(aligned(e->value.p, 16));
  auto const *data = static_cast<float const *>(e->value.p);
  EXPECT_EQ(data[1], 2.0f);
  auto shared = toShared(l);
  ASSERT_TRUE(shared);
  ASSERT_TRUE(shared->value.p);
  EXPECT_EQ(static_cast<float const *>(shared->value.p)[2], 3.0f);
}

TEST(OptionValues, StringMatrixSharesTheTexts)
{
  Arena arena;
  std::string a = "one", b = "two";
  StrView views[2] = {{a.data(), a.size()}, {b.data(), b.size()}};
  Assoc *l = mkOptionEntry(arena, nullptr, "names", typeSVec(2), views);
  // This replaces a view, not the characters. The entry keeps its own two views, but they point
  // into a and b, so those strings must outlive the entry.
  views[0] = StrView{"changed", 7};
  auto m = assoc_smat(l, "names");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->rows, 2u);
  EXPECT_EQ(m->cols, 1u);
  EXPECT_EQ((*m)(0, 0), "one");
  EXPECT_EQ((*m)(0, 0).data(), a.data());
}

TEST(OptionValues, NestedListIsHeldThroughASlot)
{
  Arena arena;
  float w = 2;
  Assoc *inner = mkOptionEntry(arena, nullptr, "width", typeF, &w);
  // The source is the address of the pointer, as for other values. The entry's value.p therefore
  // leads to a slot holding the Assoc pointer, hence the double step when it is read below.
  Assoc *outer = mkOptionEntry(arena, nullptr, "style", typeAssoc, &inner);
  Assoc const *e = assoc(outer, "style");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->value.type, typeAssoc);
  EXPECT_EQ(*static_cast<Assoc *const *>(e->value.p), inner);
  EXPECT_EQ(assoc_F(assoc_assoc(outer, "style"), "width"), 2.0f);
  // A keyed nested list is not searched by a plain look-up.
  EXPECT_FALSE(assoc(outer, "width"));
}

TEST(OptionValues, AcceptedTypes)
{
  for (TypeTag t : {typeF, typeString, typeVec2, typeVec3, typeMat(2, 5), typeSMat(3, 2), typeAssoc}) {
    EXPECT_TRUE(optionValueAccepted(t)) << typeName(t);
  }
  for (TypeTag t : {typeCF, typeBool, typeCMat(2, 2), typeDrawOp, typeCheck, typeSymbolSet, typeBeh, typeVideoFrame,
                    typeApi, typeAnyMat}) {
    EXPECT_FALSE(optionValueAccepted(t)) << typeName(t);
  }
}

} // namespace
