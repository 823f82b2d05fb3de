/*
 * Checks BoxedValue, which owns a copy of a value described by a type and a pointer, and the
 * stream printers for such values. Building one from a BoxedPtr copies the payload, accessors give
 * null when the kind does not match, and copying, moving and assigning must keep ownership
 * straight. Some contents are shared rather than copied: the texts of string matrices and the
 * chain of an option list. The printing tests mostly send a BoxedPtr to a stream through printed
 * and compare the exact text.
 */
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <sstream>
#include <string_view>

#include "values/value_layouts.h"

#include <Eigen/Core>

#include "runtime/arena.h"
#include "runtime/assoc.h"
#include "runtime/boxed_value.h"
#include "runtime/value_print.h"
#include "value_fixture.h"

namespace {

std::string printed(TypeTag t, void *p)
{
  std::ostringstream os;
  os << BoxedPtr{t, p};
  return os.str();
}

} // namespace

TEST(BoxedValue, CopiesOfEveryBoxableKind)
{
  float f = 2.5f;
  std::complex<float> cf(1, -1);
  uint8_t yes = 1, no = 0;
  float m[6] = {1, 2, 3, 4, 5, 6};
  std::complex<float> cm[2] = {{1, 2}, {3, 4}};
  std::string_view texts[2] = {"a", "bc"};
  StrView text{"hello", 5};

  BoxedValue bf(BoxedPtr{typeF, &f});
  f = 0;
  EXPECT_EQ(*bf.f(), 2.5f);
  BoxedValue bcf(BoxedPtr{typeCF, &cf});
  EXPECT_EQ(*bcf.cf(), std::complex<float>(1, -1));
  BoxedValue bt(BoxedPtr{typeBool, &yes}), bn(BoxedPtr{typeBool, &no});
  // A bool arrives as one byte but is kept as a float under typeBool, so f reads it as 1 or 0.
  EXPECT_EQ(bt.type, typeBool);
  EXPECT_EQ(*bt.f(), 1.0f);
  EXPECT_EQ(*bn.f(), 0.0f);
  // Copying a box has to read its stored float, not a byte: on a little-endian machine the first
  // byte of 1.0f is 0, which would turn true into false.
  BoxedValue btCopy(bt);
  EXPECT_EQ(*btCopy.f(), 1.0f);
  EXPECT_NE(btCopy.p, bt.p);

  BoxedValue bm(BoxedPtr{typeMat(2, 3), m});
  m[5] = 0;
  EXPECT_EQ(bm.matData()[5], 6.0f);
  BoxedValue bcm(BoxedPtr{typeCVec(2), cm});
  EXPECT_EQ(bcm.cmatData()[1], std::complex<float>(3, 4));

  BoxedValue bs(BoxedPtr{typeString, &text});
  EXPECT_EQ(*bs.str(), "hello");
  EXPECT_NE(bs.str()->data(), text.data);  // the text is copied

  BoxedValue bsm(BoxedPtr{typeSVec(2), texts});
  BoxedValue bsmCopy = bsm;
  EXPECT_NE(bsmCopy.p, bsm.p);
  EXPECT_EQ(bsmCopy.smat()(1, 0), "bc");
  EXPECT_EQ(bsmCopy.smat()(1, 0).data(), texts[1].data());  // the texts are shared
  EXPECT_EQ(bsm.f(), nullptr);

  BoxedValue copy(bm);
  EXPECT_NE(copy.matData(), bm.matData());
  EXPECT_EQ(copy.matData()[2], 3.0f);
  BoxedValue moved(std::move(copy));
  // The source ends up undefined with a null pointer, so the payload keeps a single owner and is
  // not freed twice.
  EXPECT_TRUE(copy.type.isUndef());
  EXPECT_EQ(copy.p, nullptr);
  EXPECT_EQ(moved.matData()[2], 3.0f);

  BoxedValue undef;
  EXPECT_TRUE(undef.type.isUndef());
  EXPECT_EQ(undef.p, nullptr);
  BoxedValue err(BoxedPtr{typeError, nullptr});
  EXPECT_TRUE(err.type.isError());
  EXPECT_EQ(err.p, nullptr);
}

TEST(BoxedValue, AssignmentFreesOldPayload)
{
  float v3[3] = {1, 2, 3};
  StrView text{"old", 3};
  BoxedValue a(BoxedPtr{typeString, &text});
  BoxedValue b(BoxedPtr{typeVec3, v3});
  a = b;
  EXPECT_EQ(a.type, typeVec3);
  EXPECT_EQ(a.str(), nullptr);
  EXPECT_NE(a.matData(), b.matData());
  EXPECT_EQ(a.matData()[2], 3.0f);
  BoxedValue &self = a;
  // Self-assignment must leave the payload intact; freeing the old value before copying from the
  // source would read freed memory here.
  a = self;
  EXPECT_EQ(a.matData()[2], 3.0f);
  a.freep();
  EXPECT_EQ(a.type.bits, 0u);
  EXPECT_EQ(a.p, nullptr);
}

TEST(BoxedValue, UnboxableKindsBecomeUndef)
{
  alignas(16) uint8_t bytes[112] = {};
  struct Case {
    TypeTag t;
    char const *name;
  } cases[] = {{typeDrawOp, "DrawOp"}, {typeBeh, "Beh"}, {typeVideoFrame, "VideoFrame"}, {typeApi, "Api"},
               {typeSymbolSet, "SymbolSet"}, {typeCheck, nullptr}};
  for (auto const &c : cases) {
    std::string name = c.name ? c.name : typeName(typeCheck);
    testing::internal::CaptureStderr();
    BoxedValue v(BoxedPtr{c.t, bytes});
    // A kind that cannot be boxed is reported on stderr by its type name, and the box becomes
    // undefined instead of keeping a type without a value.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "BoxedValue::setp: unknown type " + name + "\n");
    EXPECT_TRUE(v.type.isUndef()) << name;
    EXPECT_EQ(v.p, nullptr);
  }
}

TEST(BoxedValue, AssocPayloadIsSharedBetweenCopies)
{
  Arena a;
  float one = 1;
  Assoc *list = a.mkAssoc(nullptr, "x", BoxedPtr{typeF, &one});
  BoxedValue v(BoxedPtr{typeAssoc, &list});
  ASSERT_NE(v.assoc(), nullptr);
  std::shared_ptr<AssocValue> chain = *v.assoc();
  EXPECT_EQ(chain->key, "x");
  BoxedValue w(v);
  EXPECT_EQ(w.assoc()->get(), chain.get());
  // The locals chain, v and w hold the same list, giving 3; freeing w brings the count back to 2.
  EXPECT_EQ(chain.use_count(), 3);
  w.freep();
  EXPECT_EQ(chain.use_count(), 2);
}

TEST(ValuePrinter, Texts)
{
  float f = 1.5f, v2[2] = {1, 2}, v3[3] = {0.5f, 1.0f / 3, 2}, m2[4] = {1, 2, 3, 4};
  float m23[6] = {1, 2, 3, 4, 5, 6}, v5[5] = {1, 2, 3, 4, 5};
  float m3[9] = {1, 2, 3, 4, 5, 6, 7, 8, 100};
  float m4[16] = {};
  for (int i = 0; i < 4; i++) m4[i * 5] = 1;
  std::complex<float> cf(1, -2), cv[2] = {{1, 2}, {0.25f, 0}}, cm[4] = {{1, 0}, {2, 0}, {3, 0}, {4, 1}};
  uint8_t yes = 1, no = 0;
  StrView s{"say \"hi\"\n", 9};
  std::string_view sv[2] = {"a", "b"}, sm[4] = {"a", "b", "c", "d"};
  // An option list prints as its address, so this pointer is not followed. The expected text comes
  // from the same stream operator, because pointer formatting depends on the library.
  void *list = reinterpret_cast<void *>(uintptr_t(0x1230));
  std::ostringstream addr;
  addr << list;

  struct Case {
    TypeTag t;
    void *p;
    // Matrices are stored column by column, and the bracket form writes one group per column: the
    // six floats give three pairs as 2 by 3 and two triples as 3 by 2. The mat3 is written in rows
    // instead, so its first row reads 1, 4, 100's row being the last.
    std::string want;
  } cases[] = {
      {typeUndef, nullptr, "undef"},
      {typeError, nullptr, "<error>"},
      {typeF, nullptr, "undef"},
      {typeAssoc, nullptr, "undef"},
      {typeF, &f, "1.5"},
      {typeCF, &cf, "1+-2im"},
      {typeBool, &yes, "1"},
      {typeBool, &no, "0"},
      {typeVec2, v2, "[1, 2]"},
      {typeVec3, v3, "[0.5, 0.333, 2]"},
      {typeMat2, m2, "[[1, 2], [3, 4]]"},
      {typeMat4, m4, "[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]"},
      {typeMat3, m3, "  1   4   7\n  2   5   8\n  3   6 100"},
      {typeVec(5), v5, "[1, 2, 3, 4, 5]"},
      {typeMat(2, 3), m23, "[[1, 2], [3, 4], [5, 6]]"},
      {typeMat(3, 2), m23, "[[1, 2, 3], [4, 5, 6]]"},
      {typeMat(0, 0), m23, ""},
      {typeCVec(2), cv, "[1+2im, 0.25+0im]"},
      {typeCMat(2, 2), cm, "[[1+0im, 2+0im], [3+0im, 4+1im]]"},
      {typeString, &s, "\"say \\\"hi\\\"\\n\""},
      {typeSVec(2), sv, "[\"a\", \"b\"]"},
      {typeSMat(2, 2), sm, "[[\"a\", \"b\"], [\"c\", \"d\"]]"},
      {typeSVec(0), sm, "[]"},
      {typeAssoc, &list, addr.str()},
      {TypeTag::fromBits(typeVec2.bits | 0x80000000u), v2, "[1, 2]"},
  };
  for (auto const &c : cases) EXPECT_EQ(printed(c.t, c.p), c.want) << typeName(c.t);
}

TEST(ValuePrinter, FixedPrintersLeaveThreeDigits)
{
  float v2[2] = {1, 2};
  std::ostringstream os;
  // The printer leaves the stream at three significant digits, so 3.14159 written after it comes
  // out as 3.14.
  os << BoxedPtr{typeVec2, v2} << " " << 3.14159f;
  EXPECT_EQ(os.str(), "[1, 2] 3.14");
}

TEST(ValuePrinter, KindPrintersPlugIn)
{
  alignas(16) uint8_t bytes[24] = {7};
  // The behaviour printer: a status outside the enum, then the empty set.
  EXPECT_EQ(printed(typeBeh, bytes), "?nil");
  // A registered printer replaces the earlier one for that kind and gets a non-null sheet even for
  // a bare BoxedPtr. Registering null leaves just the type name.
  setKindPrinter(TK_Beh, [](std::ostream &os, SheetNames const *sheet, TypeTag t, void const *p) {
    os << typeName(t) << ":" << int(*static_cast<uint8_t const *>(p)) << ":" << (sheet ? "sheet" : "none");
  });
  EXPECT_EQ(printed(typeBeh, bytes), "Beh:7:sheet");
  setKindPrinter(TK_Beh, nullptr);
  EXPECT_EQ(printed(typeBeh, bytes), "Beh");
}

TEST(ValuePrinter, ReprOfReference)
{
  ValueFixture f;
  BoxedRef v = f.add("v", typeVec2);
  CellVals *cv = f.mkVals();
  float two[2] = {3, 4};
  memcpy(cv->data() + v.ofs, two, sizeof(two));
  EXPECT_EQ(repr(v, cv), "[3, 4]");
  EXPECT_EQ(repr(withSheet(v.getPtr(cv), static_cast<Sheet const *>(f.sheet.get()))), "[3, 4]");
}
