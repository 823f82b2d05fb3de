/*
 * Checks how typed references reach values inside a CellVals buffer, along with the arena makers
 * and the shared zero matrices. A BoxedRef holds a type, a cell and a byte offset; get compares
 * the type with the C++ type asked for, stops the process on a mismatch or an invalid reference,
 * and otherwise gives the value in place. A reference that runs past the buffer is reported on
 * stderr and answered with zeros or scratch memory. Slots are added before mkVals, because the
 * buffer size is taken from the compiled data at that point.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "runtime/arena.h"
#include "runtime/boxed_get.h"
#include "value_fixture.h"

namespace {

template <typename T>
std::string str(T const &x)
{
  std::ostringstream os;
  os << x;
  return os.str();
}

} // namespace

TEST(BoxedRef, AcceptedTypes)
{
  ValueFixture f;
  BoxedRef rF = f.add("ca", typeF), rCF = f.add("cb", typeCF), rV3 = f.add("cc", typeVec3), rM2 = f.add("cd", typeMat2),
           rM = f.add("ce", typeMat(2, 3)), rC = f.add("cg", typeCVec(2)), rM4 = f.add("ch", typeMat4);
  CellVals *cv = f.mkVals();
  CellVals const *ccv = cv;

  // With a mutable CellVals, get returns something that can be assigned through, a float reference
  // or an Eigen map, so these lines write into the buffer that the const reads below see.
  rF.get<float>(cv) = 1.5f;
  rCF.get<std::complex<float>>(cv) = {1, -2};
  rV3.get<Eigen::Vector3f>(cv) = Eigen::Vector3f(1, 2, 3);
  rM2.get<Eigen::Matrix2f>(cv) << 1, 2, 3, 4;
  rM.get<Eigen::MatrixXf>(cv).setConstant(7);
  rC.get<Eigen::MatrixXcf>(cv)(1, 0) = {0, 1};
  rM4.get<Eigen::Matrix4f>(cv).setIdentity();

  EXPECT_EQ(rF.get<float>(ccv), 1.5f);
  EXPECT_EQ(rCF.get<std::complex<float>>(ccv), std::complex<float>(1, -2));
  EXPECT_EQ(rV3.get<Eigen::Vector3f>(ccv), Eigen::Vector3f(1, 2, 3));
  // A vec3 is also any real matrix, seen with its own rows and cols.
  auto asMat = rV3.get<Eigen::MatrixXf>(ccv);
  EXPECT_EQ(asMat.rows(), 3);
  EXPECT_EQ(asMat.cols(), 1);
  EXPECT_EQ(asMat(2, 0), 3.0f);
  EXPECT_EQ(rM2.get<Eigen::Matrix2f>(ccv)(0, 1), 2.0f);
  auto m = rM.get<Eigen::MatrixXf>(ccv);
  EXPECT_EQ(m.rows(), 2);
  EXPECT_EQ(m.cols(), 3);
  EXPECT_EQ(m.sum(), 42.0f);
  EXPECT_EQ(rC.get<Eigen::MatrixXcf>(ccv)(1, 0), std::complex<float>(0, 1));
  EXPECT_EQ(rM4.get<Eigen::Matrix4f>(ccv).trace(), 4.0f);
  // The maps point at the value in place.
  EXPECT_EQ(static_cast<void const *>(m.data()), cv->data() + rM.ofs);
  // Bit 31 of the type is ignored by the exact checks.
  BoxedRef r31(TypeTag::fromBits(typeVec3.bits | 0x80000000u), rV3.cell, rV3.ofs);
  EXPECT_EQ(r31.get<Eigen::Vector3f>(ccv)(1), 2.0f);
}

TEST(BoxedRefDeathTest, WrongTypeOrInvalidStops)
{
  ValueFixture f;
  BoxedRef v3 = f.add("a", typeVec3);
  CellVals *cv = f.mkVals();
  struct Case {
    char const *what;
    void (*fn)(BoxedRef, CellVals *);
    // The two F cases pass the type check and fail on validity: either the cell or the offset is
    // none, which prints as 4294967295.
    BoxedRef ref;
    char const *re;
  } cases[] = {
      {"vec3 as vec4", [](BoxedRef r, CellVals *c) { r.get<Eigen::Vector4f>(c); }, v3,
       "src/boxed:[0-9]+ in get checking ist<vec4>\\(\\) && valid\\(\\): get<vec4> using vec3\\(cell=0 v=0\\)"},
      {"vec3 as F", [](BoxedRef r, CellVals *c) { r.get<float>(c); }, v3, "ist<F>\\(\\) && valid\\(\\): get<F> using vec3"},
      {"F without cell", [](BoxedRef r, CellVals *c) { r.get<float>(c); }, BoxedRef(typeF, BoxedRef::none, 0),
       "ist<F>\\(\\) && valid\\(\\): get<F> using F\\(cell=4294967295 v=0\\)"},
      {"F without offset", [](BoxedRef r, CellVals *c) { r.get<float>(c); }, BoxedRef(typeF, 0, BoxedRef::none),
       "get<F> using F\\(cell=0 v=4294967295\\)"},
      {"cvec as mat", [](BoxedRef r, CellVals *c) { r.get<Eigen::MatrixXf>(c); }, BoxedRef(typeCVec(2), 0, 0),
       "ist<mat>\\(\\) && valid\\(\\): get<mat> using cvec2"},
      {"mat2x3 as mat2", [](BoxedRef r, CellVals *c) { r.get<Eigen::Matrix2f>(c); }, BoxedRef(typeMat(2, 3), 0, 0),
       "ist<mat2>\\(\\) && valid\\(\\)"},
      {"mat as cmat", [](BoxedRef r, CellVals *c) { r.get<Eigen::MatrixXcf>(c); }, BoxedRef(typeMat2, 0, 0),
       "ist<cmat>\\(\\) && valid\\(\\)"},
  };
  for (auto const &c : cases) {
    // EXPECT_DEATH runs the call in a child process and matches the expression against its stderr,
    // so the parent's cv stays usable for the next case.
    EXPECT_DEATH(c.fn(c.ref, cv), c.re) << c.what;
  }
}

// A CellVals of 16 value bytes followed by a guard area that must never change.
struct GuardedVals {
  ValueFixture f;
  std::vector<uint8_t> block;
  CellVals *cv = nullptr;

  GuardedVals()
  {
    f.compiled->valueDataSize = 16;
    f.compiled->padSize = {48, 192, 384};
    // Room for the 48-byte block, 64 guard bytes and 16 spare bytes for aligning the start. cv
    // points into this vector, so it must not be resized afterwards.
    block.resize(CellVals::blockSize(16) + 64 + 16);
    // Moves forward to the next multiple of 16: an address 8 past one moves by 8, and the outer
    // remainder turns 16 into 0 for an address already aligned.
    void *p = block.data() + (16 - reinterpret_cast<uintptr_t>(block.data()) % 16) % 16;
    cv = new (p) CellVals(f.compiled.get());
    // The guard starts right where the 16 value bytes end, so a write past the values changes an
    // 0xab byte.
    memset(cv->data() + 16, 0xab, 64);
  }
  bool guardIntact() const
  {
    for (int i = 0; i < 64; i++)
      if (cv->data()[16 + i] != 0xab) return false;
    return true;
  }
};

TEST(BoxedRef, OverflowReportsAndGivesZero)
{
  GuardedVals g;
  std::string const line0 = "CellVals reference overflow. Requested ";
  std::string const tail = " compiled->valueDataSize=16 compiled->padSize=48/192/384\n";
  std::string const addr = str(static_cast<void const *>(g.f.compiled.get()));

  // Reads: F at offset 14 ends at 18 > 16.
  testing::internal::CaptureStderr();
  float x = BoxedRef(typeF, 0, 14).get<float>(static_cast<CellVals const *>(g.cv));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line0 + "F(cell=0 v=14) bufSize=16 compiled=" + addr + tail);
  EXPECT_EQ(x, 0.0f);

  // Writes through the update form land in scratch, not past the values.
  testing::internal::CaptureStderr();
  // A vec4 at offset 4 ends at 20, and the 64-byte mat4 and 72-byte cmat3 below do not fit in 16
  // bytes even at offset 0.
  BoxedRef(typeVec4, 0, 4).get<Eigen::Vector4f>(g.cv) = Eigen::Vector4f(9, 9, 9, 9);
  auto m = BoxedRef(typeMat(4, 4), 0, 0).get<Eigen::MatrixXf>(g.cv);
  EXPECT_EQ(m.rows(), 4);
  EXPECT_EQ(m.cols(), 4);
  EXPECT_EQ(m.squaredNorm(), 0.0f);
  m.setConstant(5);
  auto cm = BoxedRef(typeCMat(3, 3), 0, 0).get<Eigen::MatrixXcf>(static_cast<CellVals const *>(g.cv));
  EXPECT_EQ(cm.rows(), 3);
  EXPECT_EQ(cm.squaredNorm(), 0.0f);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(line0 + "vec4(cell=0 v=4) bufSize=16"), std::string::npos) << err;
  EXPECT_NE(err.find(line0 + "mat4(cell=0 v=0) bufSize=16"), std::string::npos) << err;
  EXPECT_NE(err.find(line0 + "cmat3(cell=0 v=0) bufSize=16"), std::string::npos) << err;
  EXPECT_TRUE(g.guardIntact());
  // The value area itself was not written either.
  for (int i = 0; i < 16; i++) EXPECT_EQ(g.cv->data()[i], 0) << i;

  // The copy of an overflowing value writes the kind's zero default, not the bytes past the end.
  float dst[16];
  // Fills dst with nonzero bytes, so the zeros found later must have been written by copyTo, which
  // returns false when it falls back to the default.
  memset(dst, 0x7f, sizeof(dst));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(BoxedRef(typeMat4, 0, 0).copyTo(g.cv, dst));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(line0 + "mat4(cell=0 v=0)"), std::string::npos);
  for (float v : dst) EXPECT_EQ(v, 0.0f);

  // An in-range value is copied as it is.
  BoxedRef(typeVec4, 0, 0).get<Eigen::Vector4f>(g.cv) = Eigen::Vector4f(1, 2, 3, 4);
  // Offset 0 plus 16 bytes ends exactly at the buffer size, which still counts as in range.
  EXPECT_TRUE(BoxedRef(typeVec4, 0, 0).copyTo(g.cv, dst));
  EXPECT_EQ(dst[3], 4.0f);
  EXPECT_TRUE(g.guardIntact());
}

TEST(BoxedRef, OverflowLineMarksFailedCompile)
{
  GuardedVals g;
  g.f.compiled->ok = false;
  testing::internal::CaptureStderr();
  g.cv->reportOverflow(BoxedRef(typeF, 2, 20));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" (not ok) compiled->valueDataSize=16"), std::string::npos) << err;
}

TEST(BoxedRef, PrintingAndOrder)
{
  ValueFixture f;
  f.sheet->mkCell("a");
  f.sheet->mkCell("b");
  f.sheet->mkCell("c");
  f.sheet->mkCell("speed");
  EXPECT_EQ(str(BoxedRef(typeF, 3, 16)), "F(cell=3 v=16)");
  EXPECT_EQ(str(BoxedRef(typeF, BoxedRef::none, 16)), "F(cell=4294967295 v=16)");
  EXPECT_EQ(str(BoxedRef()), "error(cell=4294967295 v=4294967295)");
  // Cell numbers follow the order of the mkCell calls, so speed is cell 3; a number without a
  // cell, such as 9, throws instead of printing.
  EXPECT_EQ(str(withSheet(BoxedRef(typeF, 3, 16), static_cast<Sheet const *>(f.sheet.get()))), "F(cell=speed v=16)");
  EXPECT_THROW(str(withSheet(BoxedRef(typeF, 9, 16), static_cast<Sheet const *>(f.sheet.get()))), std::out_of_range);

  std::vector<BoxedRef> refs = {{typeF, BoxedRef::none, 0}, {typeF, 2, 8}, {typeVec2, 0, 0}, {typeF, 2, 4},
                                {typeF, 1, 100}};
  // The order goes by type, then cell, then offset. Cell 1 at offset 100 precedes cell 2 at offset
  // 4, and none, the largest cell number, comes last among the F references.
  std::sort(refs.begin(), refs.end());
  std::vector<BoxedRef> want = {{typeF, 1, 100}, {typeF, 2, 4}, {typeF, 2, 8}, {typeF, BoxedRef::none, 0},
                                {typeVec2, 0, 0}};
  EXPECT_EQ(refs, want);
  EXPECT_FALSE(BoxedRef().valid());
  EXPECT_TRUE(BoxedRef(typeF, 0, 0).valid());
}

TEST(BoxedPtr, AssignCopiesNValues)
{
  float src[6] = {1, 2, 3, 4, 5, 6}, dst[6] = {};
  // The count is in values, not floats: two vec2 values copy four floats and leave the last two at
  // 0.
  BoxedPtr{typeVec2, dst}.assign(BoxedPtr{typeVec2, src}, 2);
  EXPECT_EQ(std::vector<float>(dst, dst + 6), (std::vector<float>{1, 2, 3, 4, 0, 0}));
  BoxedPtr{typeF, dst}.assign(BoxedPtr{typeF, src + 5}, 1);
  EXPECT_EQ(dst[0], 6.0f);
}

TEST(Arena, MakersAlignAndCopy)
{
  Arena a;
  EXPECT_TRUE(a.chunks.empty());
  a.alloc(1, 3);  // leaves the position off any 16-byte boundary
  int64_t before = a.totalAlloc();
  uintptr_t cur = reinterpret_cast<uintptr_t>(a.cur);
  MatMap z = a.mkMat(0, 3);
  EXPECT_EQ(z.rows(), 0);
  EXPECT_EQ(z.cols(), 3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(z.data()) % 16, 0u);
  // An empty matrix takes no bytes of its own, so the total grows just by the alignment padding,
  // for example 13 when the position is 3 past a multiple of 16.
  EXPECT_EQ(a.totalAlloc() - before, int64_t((16 - cur % 16) % 16));

  Eigen::Matrix<float, 2, 3> src;
  src << 1, 2, 3, 4, 5, 6;
  MatMap m = a.mkMat(src);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data()) % 16, 0u);
  EXPECT_EQ(m, src);
  src(0, 0) = 100;
  EXPECT_EQ(m(0, 0), 1.0f);

  VecMap v = a.mkVec(Eigen::Vector3f(1, 2, 3));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % 16, 0u);
  EXPECT_EQ(v.size(), 3);
  EXPECT_EQ(v(2), 3.0f);

  Eigen::Vector2cf cs(std::complex<float>(1, 2), std::complex<float>(3, 4));
  CvecMap cv = a.mkCvec(cs);
  EXPECT_EQ(cv(1), std::complex<float>(3, 4));
  CmatMap cm = a.mkCmat(2, 2);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(cm.data()) % 16, 0u);

  std::string_view texts[2] = {"left", "right"};
  SmatView sm = a.mkSmat(SmatView{texts, 2, 1});
  // The array of views is copied while the characters stay where they were, so the characters must
  // outlive the arena's copy.
  EXPECT_NE(sm.data, texts);
  EXPECT_EQ(sm(1, 0), "right");
  EXPECT_EQ(sm(1, 0).data(), texts[1].data());  // the texts are shared
}

TEST(ZeroMatrices, SharedAndClearedEachCall)
{
  MatMap up = getZeroUp(typeMat(3, 2));
  EXPECT_EQ(up.rows(), 3);
  EXPECT_EQ(up.cols(), 2);
  up.setConstant(4);
  MatMap again = getZeroUp(typeMat(3, 2));
  EXPECT_EQ(again.data(), up.data());
  // Asking again for the same shape clears the same memory, so the fours written through up are
  // gone. A map from getZeroUp keeps its contents just until the next call for that shape.
  EXPECT_EQ(up.squaredNorm(), 0.0f);
  EXPECT_NE(getZeroRd(typeMat(3, 2)).data(), up.data());  // read and update forms keep separate tables
  EXPECT_NE(getZeroUp(typeMat(2, 3)).data(), up.data());
  CmatMap cup = getZeroCUp(typeCMat(2, 2));
  cup(1, 1) = {1, 1};
  EXPECT_EQ(getZeroCUp(typeCMat(2, 2)).squaredNorm(), 0.0f);
  EXPECT_EQ(getZeroCRd(typeCVec(5)).rows(), 5);
}
