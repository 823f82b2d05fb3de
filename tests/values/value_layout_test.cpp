/*
 * Pins down how values are laid out in memory and how their locations print. The layout tests go
 * from the size, alignment and stride of one type, through the allocator that places values one
 * after another, to the refusal of layouts that overflow 32 bits or of types without full
 * dimensions. The allocator calls share a running size that each call advances, so their order
 * within a test decides the expected offsets. The last tests check the text for scopes and value
 * locations, alone and in a log line.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "base/log.h"
#include "runtime/val_suite.h"
#include "values/type_layout.h"

namespace {

TEST(TypeLayout, PerKindTable)
{
  // Stride is the size rounded up to the alignment, so consecutive lanes stay aligned: vec5 takes
  // 20 bytes, which round up to 32 at alignment 16. The two zero-size types still have stride 1.
  struct Case {
    TypeTag t;
    uint32_t size, align, stride;
  } cases[] = {
      {typeUndef, 0, 1, 1},
      {typeError, 0, 1, 1},
      {typeF, 4, 4, 4},
      {typeCF, 8, 4, 8},
      {typeBool, 1, 1, 1},
      {typeVec(1), 4, 16, 16},
      {typeVec2, 8, 16, 16},
      {typeVec3, 12, 16, 16},
      {typeVec4, 16, 16, 16},
      {typeVec(5), 20, 16, 32},
      {typeMat3, 36, 16, 48},
      {typeMat4, 64, 16, 64},
      {typeCVec(1), 8, 16, 16},
      {typeCVec(3), 24, 16, 32},
      {typeCMat(2, 3), 48, 16, 48},
      {typeString, 16, 8, 16},
      {typeSVec(3), 48, 16, 48},
      {typeSMat(2, 3), 96, 16, 96},
      {typeDrawOp, 16, 8, 16},
      {typeCheck, 8, 8, 8},
      {typeSymbolSet, 16, 8, 16},
      {typeBeh, 24, 8, 24},
      {typeVideoFrame, 112, 16, 112},
      {typeAssoc, 8, 8, 8},
      {typeApi, 24, 8, 24},
  };
  for (auto &c : cases) {
    EXPECT_EQ(allocSize(c.t), c.size) << typeName(c.t);
    EXPECT_EQ(allocAlign(c.t), c.align) << typeName(c.t);
    EXPECT_EQ(batchStride(c.t), c.stride) << typeName(c.t);
  }
  // The largest parseable sizes stay within 32 bits.
  EXPECT_EQ(batchStride(typeSMat(16382, 8190)), 16u * 16382u * 8190u);
  EXPECT_EQ(typeVersion(typeMat3), 0);
}

TEST(TypeLayout, AllocIncr)
{
  // The returned offset is the old size rounded up to the alignment, and size then moves past the
  // new value: 5 rounds up to 8, and 4 bytes of F end at 12.
  uint32_t size = 5;
  EXPECT_EQ(allocIncr(size, typeF, 1), 8u);
  EXPECT_EQ(size, 12u);

  size = 5;
  // Four lanes advance by four strides, not four sizes: 16 + 4 * 16 = 80.
  EXPECT_EQ(allocIncr(size, typeVec3, 4), 16u);
  EXPECT_EQ(size, 80u);

  // A bool never pads.
  for (uint32_t start : {0u, 1u, 3u, 7u, 13u}) {
    size = start;
    EXPECT_EQ(allocIncr(size, typeBool, 1), start);
    EXPECT_EQ(size, start + 1);
    size = start;
    EXPECT_EQ(allocIncr(size, typeBool, 8), start);
    EXPECT_EQ(size, start + 8);
  }

  // CF aligns to 4, not 8.
  size = 4;
  EXPECT_EQ(allocIncr(size, typeCF, 1), 4u);
  EXPECT_EQ(size, 12u);
}

TEST(TypeLayout, SlotsUseStrideNotSize)
{
  // F, vec3, F: the vector is padded to its 16-byte lane stride, so the second F lands at 32, not 28.
  uint32_t size = 0;
  EXPECT_EQ(allocIncr(size, typeF, 1), 0u);
  EXPECT_EQ(allocIncr(size, typeVec3, 1), 16u);
  EXPECT_EQ(allocIncr(size, typeF, 1), 32u);
  EXPECT_EQ(size, 36u);

  // The same three values in the three Pad layouts.
  std::array<uint32_t, 3> pad = {0, 0, 0};
  // One call reserves the value in all three layouts, for widths 1, 4 and 8. After the first F the
  // sizes are 4, 16 and 32, which the vector's alignment turns into 16, 16 and 32.
  auto f1 = allocPadIncr(pad, typeF);
  auto v = allocPadIncr(pad, typeVec3);
  auto f2 = allocPadIncr(pad, typeF);
  EXPECT_EQ(f1, (std::array<uint32_t, 3>{0, 0, 0}));
  EXPECT_EQ(v, (std::array<uint32_t, 3>{16, 16, 32}));
  EXPECT_EQ(f2, (std::array<uint32_t, 3>{32, 80, 160}));
  EXPECT_EQ(pad, (std::array<uint32_t, 3>{36, 96, 192}));

  // Lane i of a value lies at ofs + i * stride: no lane of the vector overlaps the F after it.
  for (int w = 0; w < 3; w++) {
    // The last lane needs only its size, not a full stride. At width 4 that is 16 + 3 * 16 + 12 =
    // 76, below the F at 80.
    uint32_t lastLaneEnd = v[w] + (batchWidths[w] - 1) * batchStride(typeVec3) + allocSize(typeVec3);
    EXPECT_LE(lastLaneEnd, f2[w]) << "width " << batchWidths[w];
  }
}

TEST(TypeLayout, BatchIndex)
{
  EXPECT_EQ(batchIndex(1), 0);
  EXPECT_EQ(batchIndex(4), 1);
  EXPECT_EQ(batchIndex(8), 2);
  // Widths without a layout give -1, so a result must be checked before it indexes a per-width
  // array.
  EXPECT_EQ(batchIndex(2), -1);
  EXPECT_EQ(batchIndex(0), -1);
}

TEST(TypeLayout, OverflowIsRefused)
{
  uint32_t size = 0;
  TypeTag big = typeSMat(16382, 8190);  // about 2 GiB per lane
  EXPECT_TRUE(allocIncrFits(size, big, 1));
  EXPECT_FALSE(allocIncrFits(size, big, 4));
  // 0xfffffff0 is already a multiple of 16, so adding 16 bytes would reach exactly 2^32, one more
  // than 32 bits hold.
  EXPECT_FALSE(allocIncrFits(0xfffffff0u, typeVec4, 1));
  EXPECT_TRUE(allocIncrFits(0xffffffefu, typeBool, 1));
  EXPECT_DEATH(
      {
        uint32_t s = 0;
        allocIncr(s, big, 8);
      },
      "in allocIncr: layout overflow adding 8 x smat16382x8190 to 0");
}

TEST(TypeLayoutDeathTest, AllocSizeOfIncompleteType)
{
  struct Case {
    TypeTag t;
    char const *name;
  } cases[] = {{typeAnyMat, "mat"}, {typeAnyVec, "vec"}, {typeMat(0, 3), "mat0x3"}, {typeSMat(2, 0), "smat2x0"},
               {typeAnyCVec, "cvec"}};
  for (auto &c : cases) {
    // The line number is matched loosely so edits to the source don't break the test, while the
    // closing newline stops "mat" from matching a longer name such as "mat0x3".
    std::string re = std::string("type_layout\\.cpp:[0-9]+ in allocSize: incomplete type ") + c.name + "\n";
    EXPECT_DEATH(allocSize(c.t), re) << c.name;
  }
}

TEST(ValSuite, ScopeNames)
{
  EXPECT_EQ(scopeName(ValScope::none), "none");
  EXPECT_EQ(scopeName(ValScope::pad), "pad");
  EXPECT_EQ(scopeName(ValScope::constant), "constant");
  EXPECT_EQ(scopeName(ValScope::threaded), "threaded");
  // A value outside the enumerators prints its number.
  EXPECT_EQ(scopeName(ValScope(9)), "scope(9)");
}

TEST(ValSuite, Printing)
{
  auto show = [](auto const &v) {
    std::ostringstream os;
    os << v;
    return os.str();
  };
  ValSuite pad{typeVec3, ValScope::pad, {16, 64, 128}, nullptr};
  // Only the first of the three offsets, the one for width 1, is printed.
  EXPECT_EQ(show(pad), "vec3@pad16");
  EXPECT_EQ(pad.ofsFor<1>(), 16u);
  EXPECT_EQ(pad.ofsFor<4>(), 64u);
  EXPECT_EQ(pad.ofsFor<8>(), 128u);
  EXPECT_EQ(show(ValSuite{typeF, ValScope::constant, {40, 0, 0}, nullptr}), "F@con40");
  EXPECT_EQ(show(ValSuite{typeBool, ValScope::threaded, {3, 0, 0}, nullptr}), "bool@thr3");
  // With scope none the output is empty, whatever the type and offsets hold.
  EXPECT_EQ(show(ValSuite{typeF, ValScope::none, {7, 7, 7}, nullptr}), "");
  EXPECT_EQ(show(ValSuite{}), "");
  EXPECT_EQ(show(PadVal{typeMat(3, 2), 48}), "mat3x2@pad48");
  EXPECT_EQ(show(ConstantVal{typeCF, 0}), "CF@con0");
  EXPECT_EQ(show(ThreadedVal{typeString, 8}), "string@thr8");

  // Into a log line as well.
  std::ostringstream sink;
  {
    // The logger is a temporary that ends with this statement, before the sink is read. The line's
    // final newline comes from the logger, as none is streamed here.
    SyncLogger(&sink, nullptr, 0xffffffff, nullptr) << "value " << pad << " of " << typeMat4;
  }
  EXPECT_EQ(sink.str(), "value vec3@pad16 of mat4\n");
}

} // namespace
