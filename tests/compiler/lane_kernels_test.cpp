// Gradient kernel templates: arguments that share one slot both add their contribution.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>

#include "emit_fixture.h"
#include "compiler/lane_kernels.h"

namespace {

// d(a*b): da += dr*b, db += dr*a.
struct MulGrad {
  template <typename T>
  void operator()(T const &dr, T const &, T const &a, T const &b, T &da, T &db) const
  {
    // Both products are added, not assigned: when a and b are the same slot, an assignment could
    // drop the other argument's share.
    da += dr * b;
    db += dr * a;
  }
};

TEST(LaneKernels, GradientOfSharedSlotCountsBothArguments)
{
  for (int width : {1, 4, 8}) {
    SCOPED_TRACE(width);
    EmitFixture f;
    ValSuite x = f.pad(typeF), r = f.pad(typeF);
    ValSuite z = f.pad(typeCF), rz = f.pad(typeCF);
    auto run = f.mkRun(width, width);
    Pad *gpad = run.st->mkPad();
    memset(gpad->data(), 0, gpad->size);
    // Address of lane i: the value's offset in the layout for this batch width, plus i strides of
    // its type.
    auto at = [&](Pad *p, ValSuite const &v, int i) {
      return p->data() + v.ofs[size_t(batchIndex(width))] + uint32_t(i) * batchStride(v.type);
    };
    // The starting gradients, zg0 here and g0 below, are nonzero so that a kernel that overwrites
    // instead of adding fails.
    std::complex<float> zv(1.5f, -2.0f), zd(0.5f, 1.0f), zg0(0.25f, 0.0f);
    for (int i = 0; i < width; i++) {
      float xv = 3.0f + float(i), dr = 2.0f, g0 = 0.5f;
      memcpy(at(run.pad, x, i), &xv, 4);
      memcpy(at(gpad, r, i), &dr, 4);
      memcpy(at(gpad, x, i), &g0, 4);
      LaneIO<std::complex<float>>::store(at(run.pad, z, i), typeCF, zv);
      LaneIO<std::complex<float>>::store(at(gpad, rz, i), typeCF, zd);
      LaneIO<std::complex<float>>::store(at(gpad, z, i), typeCF, zg0);
    }
    // Naming x twice gives both arguments the same pad offset, the case under test.
    ValSuite args[2] = {x, x};
    GradKernel<MulGrad, float, float, float> k{MulGrad{}, r, {args[0], args[1]}};
    ValSuite cargs[2] = {z, z};
    GradKernel<MulGrad, std::complex<float>, std::complex<float>, std::complex<float>> kc{MulGrad{}, rz, {cargs[0], cargs[1]}};
    // The batch width is a template argument, so the runtime width picks an instantiation below;
    // the kernels are called directly, not through the sheet's lists.
    auto runBoth = [&]<int N>(BatchDef<N> b) {
      k(*run.st, *run.pad, *gpad, b);
      kc(*run.st, *run.pad, *gpad, b);
    };
    if (width == 1) runBoth(BatchDef<1>());
    else if (width == 4) runBoth(BatchDef<4>());
    else runBoth(BatchDef<8>());
    // Lane 0 expects 0.5 + 2 * 2 * 3 = 12.5; counting one argument only would give 6.5.
    for (int i = 0; i < width; i++) {
      float g;
      memcpy(&g, at(gpad, x, i), 4);
      // x*x: the gradient is 2*dr*x on top of what was there.
      EXPECT_EQ(g, 0.5f + 2.0f * 2.0f * (3.0f + float(i)));
      // Here zd * zv is 2.75+0.5i, so the sum is 5.75+1i in each lane.
      std::complex<float> gz = LaneIO<std::complex<float>>::load(at(gpad, z, i), typeCF);
      EXPECT_EQ(gz, zg0 + zd * zv + zd * zv);
    }
  }
}

} // namespace
