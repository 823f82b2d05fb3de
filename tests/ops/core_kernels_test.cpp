/*
 * Runs the parameter, cast, option and loop kernels directly on fake pads, without compiling a
 * formula. A test lays out ValSuites at pad offsets, fills their lanes with setLane, calls a
 * kernel with the state, the pad and a batch width, and reads the lanes back. st.nLanes says how
 * many lanes are active; it is often below the width so that the inactive lanes can be checked as
 * well. The parameter tests share ParamFixture, whose setTypes has to run before a kernel because
 * it builds the suites that st.params points at.
 */
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_state.h"
#include "ops/cast_kernels.h"
#include "ops/option_kernels.h"
#include "ops/param_kernels.h"
#include "runtime/assoc_mats.h"
#include "sheet/sheet.h"

namespace {

// N has to be the batch width the kernel ran with, since laneAt uses it to find the lane. k counts
// floats within the lane, so k = 3 reads from byte 12.
template <int N>
float laneF(FakePad &pad, ValSuite const &v, int i, int k = 0)
{
  float x;
  std::memcpy(&x, laneAt<N>(pad, v, i) + 4 * k, 4);
  return x;
}
// n is a byte count and has to fit the type of v: 4 for F, 8 for vec2 or CF, 16 for mat2. Inactive
// lanes can be written too, which lets tests put values there that a kernel must ignore.
template <int N>
void setLane(FakePad &pad, ValSuite const &v, int i, void const *src, size_t n)
{
  std::memcpy(laneAt<N>(pad, v, i), src, n);
}

// A sheet with the given parameter types and one suite per lane.
struct ParamFixture : ::testing::Test {
  // Declared before the suites, which are built from its raw pointer, so that it is destroyed
  // after them.
  std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
  std::vector<std::unique_ptr<ParamSuite>> suites;
  FakeState st;
  FakePad pad, grad;

  // Call this once per test and before touching suites: new suites are appended while st.params is
  // filled from index 0, so after a second call suites[i] and st.params[i] would be different
  // objects. The sheet's count, types and live set are filled in first because the suites are
  // built from the sheet.
  void setTypes(std::vector<TypeTag> const &types, int lanes)
  {
    sheet->nParams = uint32_t(types.size());
    sheet->paramType = types;
    for (unsigned p = 0; p < types.size(); p++) {
      // An undefined type stays out of the live set, which is how a test gets a dead parameter.
      if (!types[p].isUndef()) sheet->liveParams.set(p, true);
    }
    for (int i = 0; i < lanes; i++) {
      suites.push_back(std::make_unique<ParamSuite>(sheet.get()));
      suites.back()->resizeArrays();
      for (unsigned p = 0; p < types.size(); p++) {
        // The returned reference is dropped; the call is made so that the value is there before a
        // kernel reads it. A test that wants it unset empties it again.
        if (!types[p].isUndef()) suites.back()->mutValueByParam(p);
      }
      st.params[i] = suites.back().get();
    }
  }
};

TEST_F(ParamFixture, FReadPerLaneSuiteWithInactiveLaneZero)
{
  setTypes({typeF}, 4);
  float vals[] = {0.5f, 0.7f, 0.9f, 1.1f};
  for (int i = 0; i < 4; i++) suites[i]->mutValueByParam(0)(0, 0) = vals[i];
  // Lane 3 has 1.1 in its suite but is inactive, so the kernel must write 0 there and not the
  // value.
  st.nLanes = 3;
  ValSuite res = fakePadVal(typeF, 0);
  // The braces hold the result slot, the parameter index and the cell number that is recorded when
  // a lane cannot be served. The template argument goes with the type: 1 for F, 2 for CF and 0 for
  // the matrix and vec3 reads below.
  ParamFwdKernel<1>{res, 0, 7}(st, pad, BatchDef<4>());
  EXPECT_EQ(laneF<4>(pad, res, 0), 0.5f);
  EXPECT_EQ(laneF<4>(pad, res, 1), 0.7f);
  EXPECT_EQ(laneF<4>(pad, res, 2), 0.9f);
  EXPECT_EQ(laneF<4>(pad, res, 3), 0.0f);
  // A changed value is read by the next run, with nothing recompiled.
  suites[1]->mutValueByParam(0)(0, 0) = 3.0f;
  ParamFwdKernel<1>{res, 0, 7}(st, pad, BatchDef<4>());
  EXPECT_EQ(laneF<4>(pad, res, 1), 3.0f);
}

TEST_F(ParamFixture, MatrixAndComplexCopyStorageOrder)
{
  setTypes({typeMat2, typeCF, typeVec3}, 1);
  suites[0]->mutValueByParam(0) << 1, 3, 2, 4;  // rows (1,3) and (2,4): storage 1,2,3,4
  suites[0]->mutValueByParam(1) << 5, 6;
  suites[0]->mutValueByParam(2) << 7, 8, 9;
  st.nLanes = 1;
  ValSuite m = fakePadVal(typeMat2, 0), z = fakePadVal(typeCF, 64), v = fakePadVal(typeVec3, 128);
  ParamFwdKernel<0>{m, 0, 0}(st, pad, BatchDef<1>());
  ParamFwdKernel<2>{z, 1, 0}(st, pad, BatchDef<1>());
  ParamFwdKernel<0>{v, 2, 0}(st, pad, BatchDef<1>());
  for (int k = 0; k < 4; k++) EXPECT_EQ(laneF<1>(pad, m, 0, k), float(k + 1));
  EXPECT_EQ(laneF<1>(pad, z, 0, 0), 5.0f);
  EXPECT_EQ(laneF<1>(pad, z, 0, 1), 6.0f);
  for (int k = 0; k < 3; k++) EXPECT_EQ(laneF<1>(pad, v, 0, k), float(7 + k));
  // A vec3 takes 12 bytes, so byte 12 lies just past it and must keep the fill value; a kernel
  // that stored 16 bytes would overwrite it.
  EXPECT_EQ(laneAt<1>(pad, v, 0)[12], FakePad::canary);
}

// A suite that lacks the parameter (dead, never set, too short) must not throw on the worker.
TEST_F(ParamFixture, SuiteWithoutTheParameterGivesZerosAndFlags)
{
  setTypes({typeF, typeUndef, typeMat2}, 2);
  suites[1]->values[0].resize(0, 0);  // never set in lane 1
  suites[0]->values[2].resize(1, 1);  // too few elements for a mat2
  st.nLanes = 2;
  ValSuite f = fakePadVal(typeF, 0), dead = fakePadVal(typeF, 64), m = fakePadVal(typeMat2, 128);
  // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
  EXPECT_NO_THROW((ParamFwdKernel<1>{f, 0, 3}(st, pad, BatchDef<4>())));
  EXPECT_NO_THROW((ParamFwdKernel<1>{dead, 1, 4}(st, pad, BatchDef<4>())));
  EXPECT_NO_THROW((ParamFwdKernel<0>{m, 2, 5}(st, pad, BatchDef<4>())));
  // Index 9 is past the three parameters of the sheet, so both lanes are flagged.
  EXPECT_NO_THROW((ParamFwdKernel<1>{f, 9, 6}(st, pad, BatchDef<4>())));
  EXPECT_EQ(laneF<4>(pad, f, 1), 0.0f);
  EXPECT_EQ(laneF<4>(pad, dead, 0), 0.0f);
  for (int k = 0; k < 4; k++) EXPECT_EQ(laneF<4>(pad, m, 0, k), 0.0f);
  // Lane 0 has a good F, so only the dead parameter (4), the short matrix (5) and the bad index
  // (6) are listed. Lane 1 has the empty F (3) but a full mat2, so 5 is absent.
  EXPECT_EQ(st.flaggedCells[0], (std::vector<uint32_t>{4, 5, 6}));
  EXPECT_EQ(st.flaggedCells[1], (std::vector<uint32_t>{3, 4, 6}));
  // A lane without a suite gets 0 and is not flagged.
  st.params[1] = nullptr;
  // Flags pile up over runs, so the old ones have to go before the check that no new one appears.
  st.flaggedCells[1].clear();
  ParamFwdKernel<1>{f, 0, 3}(st, pad, BatchDef<4>());
  EXPECT_EQ(laneF<4>(pad, f, 1), 0.0f);
  EXPECT_TRUE(st.flaggedCells[1].empty());
}

TEST_F(ParamFixture, GradientsAddOncePerRunIntoTheirOwnSuite)
{
  setTypes({typeF, typeCF, typeMat2}, 4);
  for (auto &s : suites) s->clearGrad();
  suites[2]->grads[0].resize(0, 0);  // still empty: the first addition makes it 1x1
  st.nLanes = 3;
  ValSuite f = fakePadVal(typeF, 0), z = fakePadVal(typeCF, 64), m = fakePadVal(typeMat2, 128);
  // Lane 3 gets a gradient as well, although it is inactive, so that a kernel adding it would show
  // up in suites[3].
  for (int i = 0; i < 4; i++) {
    float g = float(i + 1);
    std::complex<float> gz(g, -g);
    float gm[4] = {g, 2 * g, 3 * g, 4 * g};
    setLane<4>(grad, f, i, &g, 4);
    setLane<4>(grad, z, i, &gz, 8);
    setLane<4>(grad, m, i, gm, 16);
  }
  // Two runs tell adding from overwriting. Lane 2 has g = 3, so its F gradient must end at 6, and
  // element (1,1) of the matrix, fourth in storage with 4g, at 24.
  for (int run = 0; run < 2; run++) {
    ParamGradKernel<1>{f, 0, 0}(st, pad, grad, BatchDef<4>());
    ParamGradKernel<2>{z, 1, 0}(st, pad, grad, BatchDef<4>());
    ParamGradKernel<0>{m, 2, 0}(st, pad, grad, BatchDef<4>());
  }
  for (int i = 0; i < 3; i++) {
    float g = float(i + 1);
    ASSERT_EQ(suites[i]->grads[0].size(), 1);
    EXPECT_EQ(suites[i]->grads[0](0, 0), 2 * g);
    EXPECT_EQ(suites[i]->grads[1](0, 0), 2 * g);
    EXPECT_EQ(suites[i]->grads[1](1, 0), -2 * g);
    EXPECT_EQ(suites[i]->grads[2](1, 1), 8 * g);
  }
  EXPECT_EQ(suites[3]->grads[0](0, 0), 0.0f) << "inactive lane adds nothing";
  // The gradient pad is left as it was: the parameter is a leaf.
  EXPECT_EQ(laneF<4>(grad, f, 0), 1.0f);
}

TEST_F(ParamFixture, GradientIntoAMismatchedSuiteFlagsInsteadOfThrowing)
{
  setTypes({typeMat2}, 1);
  suites[0]->clearGrad();
  suites[0]->grads[0].resize(3, 1);  // a shape the addition refuses
  st.nLanes = 1;
  ValSuite m = fakePadVal(typeMat2, 0);
  EXPECT_NO_THROW((ParamGradKernel<0>{m, 0, 9}(st, pad, grad, BatchDef<1>())));
  EXPECT_EQ(st.flaggedCells[0], std::vector<uint32_t>{9});
  // No gradients at all (never cleared): also flagged, never thrown.
  suites[0]->grads.clear();
  EXPECT_NO_THROW((ParamGradKernel<0>{m, 0, 9}(st, pad, grad, BatchDef<1>())));
  // The second failure appends cell 9 again; repeated flags are not merged.
  EXPECT_EQ(st.flaggedCells[0].size(), 2u);
}

TEST(CastKernels, ComponentsColumnsAndComplex)
{
  FakeState st;
  FakePad pad;
  st.nLanes = 3;
  ValSuite a = fakePadVal(typeF, 0), b = fakePadVal(typeF, 32);
  ValSuite u = fakePadVal(typeVec2, 64), v = fakePadVal(typeVec2, 128);
  ValSuite z = fakePadVal(typeCF, 192);
  for (int i = 0; i < 4; i++) {
    float x = float(i), y = float(10 + i);
    float uu[2] = {1, 2}, vv[2] = {3, 4};
    std::complex<float> zz(2.0f, 0.5f);
    setLane<4>(pad, a, i, &x, 4);
    setLane<4>(pad, b, i, &y, 4);
    setLane<4>(pad, u, i, uu, 8);
    setLane<4>(pad, v, i, vv, 8);
    setLane<4>(pad, z, i, &zz, 8);
  }
  ValSuite r2 = fakePadVal(typeVec2, 256), rm = fakePadVal(typeMat2, 320), rz = fakePadVal(typeMat2, 448);
  // The template arguments are the number of operands and the bytes in each: 4 for an F, 8 for a
  // vec2 column. Lane 2 joins 2 and 12 into (2, 12).
  ConcatKernel<2, 4>{r2, {a, b}}(st, pad, BatchDef<4>());
  ConcatKernel<2, 8>{rm, {u, v}}(st, pad, BatchDef<4>());
  Mat2FromComplexKernel{rz, z}(st, pad, BatchDef<4>());
  EXPECT_EQ(laneF<4>(pad, r2, 2, 0), 2.0f);
  EXPECT_EQ(laneF<4>(pad, r2, 2, 1), 12.0f);
  for (int k = 0; k < 4; k++) EXPECT_EQ(laneF<4>(pad, rm, 1, k), float(k + 1));
  // A complex x + iy is stored as x, y, -y, x, which is the column-major matrix that multiplies by
  // it.
  float want[4] = {2.0f, 0.5f, -0.5f, 2.0f};
  for (int k = 0; k < 4; k++) EXPECT_EQ(laneF<4>(pad, rz, 0, k), want[k]);
  // Lane 3 had real operands on the pad, yet the results must be zero there because only three
  // lanes are active.
  for (ValSuite const &r : {r2, rm, rz}) {
    for (int k = 0; k < int(allocSize(r.type) / 4); k++) EXPECT_EQ(laneF<4>(pad, r, 3, k), 0.0f) << typeName(r.type);
  }
  // Negation of y flips the sign bit alone, zero included.
  auto m = mat2FromComplex({1.0f, 0.0f});
  // The sign bit is tested directly because -0 == 0 holds in a normal comparison; computing 0 - y
  // would give +0 here.
  EXPECT_TRUE(std::signbit(m[2]));
}

TEST(CastKernels, ReshapeCopiesAndAccumulatesGradients)
{
  FakeState st;
  FakePad pad, grad;
  st.nLanes = 5;
  ValSuite arg = fakePadVal(typeVec(6), 0), res = fakePadVal(typeMat(2, 3), 512);
  for (int i = 0; i < 8; i++) {
    float e[6], g[6], prevG[6];
    for (int k = 0; k < 6; k++) {
      e[k] = float(10 * i + k);
      g[k] = float(k + 1);
      // The argument's gradient starts at 100, so a kernel that overwrites instead of adding gives
      // k + 1 and not 101 + k.
      prevG[k] = 100.0f;
    }
    setLane<8>(pad, arg, i, e, 24);
    setLane<8>(grad, res, i, g, 24);
    setLane<8>(grad, arg, i, prevG, 24);
  }
  ReshapeFwdKernel{res, arg}(st, pad, BatchDef<8>());
  ReshapeGradKernel{res, arg}(st, pad, grad, BatchDef<8>());
  for (int k = 0; k < 6; k++) {
    EXPECT_EQ(laneF<8>(pad, res, 4, k), float(40 + k));
    EXPECT_EQ(laneF<8>(pad, res, 5, k), 0.0f);
    EXPECT_EQ(laneF<8>(grad, arg, 4, k), 100.0f + float(k + 1));
    EXPECT_EQ(laneF<8>(grad, arg, 7, k), 100.0f) << "inactive lanes' gradients are left alone";
  }
}

TEST(OptionKernels, EntriesPerLaneLinkToTheirOwnList)
{
  FakeState st;
  Arena arena;
  FakePad pad;
  st.arena = &arena;
  st.nLanes = 2;
  float one = 1;
  Assoc *folded = mkOptionEntry(arena, nullptr, "a", typeF, &one);
  ValSuite list = fakePadVal(typeAssoc, 0), val = fakePadVal(typeF, 64), res = fakePadVal(typeAssoc, 128);
  for (int i = 0; i < 4; i++) {
    float x = float(i + 5);
    // A list value is the pointer itself, so the address of folded is passed and its 8 bytes are
    // copied. All lanes start from the same list.
    setLane<4>(pad, list, i, &folded, 8);
    setLane<4>(pad, val, i, &x, 4);
  }
  char const key[] = "gain";
  OptionEntryKernel<true>{res, list, val, key, 4}(st, pad, BatchDef<4>());
  Assoc *l0, *l1, *l2;
  std::memcpy(&l0, laneAt<4>(pad, res, 0), 8);
  std::memcpy(&l1, laneAt<4>(pad, res, 1), 8);
  std::memcpy(&l2, laneAt<4>(pad, res, 2), 8);
  ASSERT_TRUE(l0 && l1);
  // The lanes hold different values, 5 and 6, so they need separate entries, while the tail they
  // link to stays shared and unchanged.
  EXPECT_NE(l0, l1);
  EXPECT_EQ(assoc_F(l0, "gain"), 5.0f);
  EXPECT_EQ(assoc_F(l1, "gain"), 6.0f);
  EXPECT_EQ(l0->next, folded);
  EXPECT_EQ(l1->next, folded);
  EXPECT_EQ(l2, nullptr);
  // The one-operand form starts a list.
  OptionEntryKernel<false>{res, {}, val, key, 4}(st, pad, BatchDef<4>());
  std::memcpy(&l0, laneAt<4>(pad, res, 0), 8);
  EXPECT_EQ(l0->next, nullptr);
}

TEST(OptionKernels, WithMergesLaterListInFront)
{
  FakeState st;
  Arena arena;
  FakePad pad;
  st.arena = &arena;
  st.nLanes = 1;
  float one = 1, two = 2;
  Assoc *first = mkOptionEntry(arena, nullptr, "a", typeF, &one);
  Assoc *second = mkOptionEntry(arena, nullptr, "a", typeF, &two);
  int record = 0;
  // Mirrors the 16 bytes a drawing takes in a lane: the record pointer, then its option list.
  struct Handle {
    void *rec;
    Assoc *opts;
  };
  ValSuite h = fakePadVal(typeDrawOp, 0), o = fakePadVal(typeAssoc, 64), r = fakePadVal(typeDrawOp, 128);
  ValSuite r2 = fakePadVal(typeDrawOp, 192);
  for (int i = 0; i < 4; i++) {
    Handle hd{&record, nullptr};
    setLane<4>(pad, h, i, &hd, 16);
    setLane<4>(pad, o, i, &first, 8);
  }
  WithDrawOpKernel{r, h, o}(st, pad, BatchDef<4>());
  Handle got;
  std::memcpy(&got, laneAt<4>(pad, r, 0), 16);
  EXPECT_EQ(got.rec, &record);
  EXPECT_EQ(got.opts, first) << "no join entry when the drawing had no options";
  for (int i = 0; i < 4; i++) setLane<4>(pad, o, i, &second, 8);
  WithDrawOpKernel{r2, r, o}(st, pad, BatchDef<4>());
  std::memcpy(&got, laneAt<4>(pad, r2, 0), 16);
  // Both lists define "a", with 1 in the first and 2 in the second; the lookup must meet the later
  // one first. The merge adds a head entry with an empty key whose next is the earlier list, so
  // neither input list has to be changed.
  EXPECT_EQ(assoc_F(got.opts, "a"), 2.0f);
  EXPECT_TRUE(got.opts->key.empty());
  EXPECT_EQ(got.opts->next, first);
  Handle zero;
  std::memcpy(&zero, laneAt<4>(pad, r2, 1), 16);
  EXPECT_EQ(zero.rec, nullptr);
  EXPECT_EQ(zero.opts, nullptr);
}

TEST(LoopKernels, IterationValueWritesEveryLane)
{
  FakeState st;
  FakePad pad;
  st.nLanes = 3;
  ValSuite slot = fakePadVal(typeF, 0);
  // Unlike the parameter and cast kernels, which zero the inactive lanes of their results, this
  // one fills all eight although only three are active.
  IterValueKernel{slot, 2.5f}(st, pad, BatchDef<8>());
  for (int i = 0; i < 8; i++) EXPECT_EQ(laneF<8>(pad, slot, i), 2.5f);
}

} // namespace
