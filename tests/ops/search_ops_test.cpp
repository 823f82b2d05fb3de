// Search calls: records per lane, dimensions, errors; setgrad and stopgrad through the gradient lists.
#include <cstring>

#include <gtest/gtest.h>

#include "ops/draw_harness.h"
#include "support/sheet_harness.h"
#include "runtime/draw_op_handle.h"

namespace {

// Runs each search call on three active lanes over three steps and reads the record behind every
// handle back, so a record filled once, or for one lane only, would show up as a wrong step or
// metric value.
TEST(SearchOps, RecordsCarryAlgorithmTargetDimensionsAndStep)
{
  // kind is compared with the first int32 of the record; alg is compared for particle searches
  // alone, so the other kinds carry -1 as a filler.
  struct Case {
    char const *formula;
    int32_t kind;
    int32_t alg;
  };
  for (Case c : {Case{"minimize.particle(cost, p)", DK_particleSearch, 0},
                 Case{"minimize.derand1bin(cost, p)", DK_particleSearch, 1},
                 Case{"minimize.debest2bin(cost, p)", DK_particleSearch, 2},
                 Case{"minimize.nomad(cost, p)", DK_nomadSearch, -1},
                 Case{"minimize.backprop(cost, p)", DK_backpropSearch, -1}}) {
    // The cost depends on time so that the metric value has to be taken anew at each step.
    SheetHarness h({{"p", "vec2.param(\"\") ~ 1"}, {"cost", "time + 1"}, {"s", c.formula}});
    ASSERT_TRUE(h.ok()) << c.formula << "\n" << h.errors();
    EXPECT_EQ(h.type("s"), typeDrawOp);
    HarnessRun r = h.run(4, 3, 3);
    for (int lane = 0; lane < 3; lane++) {
      for (int step = 0; step < 3; step++) {
        DrawOpHandle hd = cellHandle(r, lane, step, "s");
        ASSERT_NE(hd.op, nullptr);
        EXPECT_EQ(hd.options, nullptr);
        // Used in the else branch below for nomad and backprop records alike, so the fields read
        // there must sit at the same place in both.
        auto const *rec = static_cast<DrawOpNomadSearch const *>(hd.op);
        // The kind is asserted before any other field is read, since it decides which record type
        // the pointer is cast to.
        ASSERT_EQ(*static_cast<int32_t const *>(hd.op), c.kind) << c.formula;
        BoxedRef metric;
        PolicySearchDims dims;
        int32_t sample;
        float base;
        if (c.kind == DK_particleSearch) {
          auto const *pr = static_cast<DrawOpParticleSearch const *>(hd.op);
          EXPECT_EQ(pr->alg, c.alg);
          metric = pr->rMetric, dims = pr->params, sample = pr->tick, base = pr->metricValue;
        }
        else {
          metric = rec->rMetric, dims = rec->params, sample = rec->tick, base = rec->metricValue;
        }
        EXPECT_EQ(sample, step);
        EXPECT_FLOAT_EQ(base, r.f(lane, step, "cost"));
        // The target slot holds the target on every step.
        EXPECT_FLOAT_EQ(HarnessRun::readF(r.vals[size_t(lane)][size_t(step)], metric), base);
        // A vec2 parameter is one dimension entry of type vec2, not two scalar entries.
        ASSERT_EQ(dims.n, 1u);
        EXPECT_EQ(dims.data[0].type, typeVec2);
        EXPECT_EQ(dims.data[0].range, 0.25f);
      }
    }
  }
}

TEST(SearchOps, InactiveLanesGetTheNullHandleAndParamIndexesPickOne)
{
  // c holds two parameters and q one, which makes the three that a backprop without a list must
  // find; k holds none, and konst has a literal as its target.
  SheetHarness h({{"c", "vec2(0.5~1, 2~1)"}, {"q", "3~1"}, {"cost", "c@0 + q"},
                  {"one", "minimize.nomad(cost, c@1)"}, {"all", "minimize.backprop(cost)"},
                  {"none", "minimize.particle(cost, k)"}, {"k", "4"}, {"konst", "minimize.particle(1.5, q)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(4, 3, 1);
  // Copies the dimensions out of the record of lane 0 at the first step, through the nomad type
  // for the backprop cell too.
  auto dims = [&](std::string const &cell) {
    DrawOpHandle hd = cellHandle(r, 0, 0, cell);
    return static_cast<DrawOpNomadSearch const *>(hd.op)->params;
  };
  PolicySearchDims one = dims("one");
  ASSERT_EQ(one.n, 1u);
  // c@1 counts from zero, so it must name the second entry in the parameter list of c.
  EXPECT_EQ(uint32_t(one.data[0].param), h.sheet->cellParams[h.cell("c")][1]);
  EXPECT_EQ(dims("all").n, 3u) << "backprop without parameters tunes every parameter";
  auto const *none = static_cast<DrawOpParticleSearch const *>(cellHandle(r, 0, 0, "none").op);
  // A cell without parameters is accepted as an argument and gives an empty list, not an error.
  EXPECT_EQ(none->params.n, 0u);
  auto const *konst = static_cast<DrawOpParticleSearch const *>(cellHandle(r, 2, 0, "konst").op);
  EXPECT_EQ(konst->metricValue, 1.5f);
  // The run is 4 wide with 3 lanes active, so lane 3 is looked up in the pad, where the result of
  // the call must be all zero bytes.
  ValSuite v = *h.result("one", AstType::nomadSearch);
  auto lane3 = r.padLane(0, v, 3);
  EXPECT_TRUE(allZero(lane3)) << "lane 3 is inactive";
}

TEST(SearchOps, ErrorsOfTheSearchCalls)
{
  struct Case {
    char const *formula;
    char const *error;
  };
  for (Case c : {Case{"minimize.particle(cost)", "Usage:\n  minimize.particle"},
                 Case{"minimize.nomad(cost)", "Usage:\n  minimize.ALG"},
                 Case{"minimize.nomad(v, p)", "Type mismatch"},
                 Case{"minimize.particle(\"s\", p)", "Type mismatch"},
                 Case{"minimize.nomad(cost, c@2)", "Unknown param"},
                 Case{"minimize.nomad(cost, nosuch)", ""},
                 Case{"minimize.particle(cost, p + 1)", "Usage:\n  minimize.particle"},
                 Case{"minimize.backprop(cost, a=p)", "Usage:\n  minimize.backprop"},
                 Case{"setgrad(v, vec4(1, 2, 3, 4))", "Usage:\n  setgrad"},
                 Case{"stopgrad(\"x\")", "Usage:\n  stopgrad"}}) {
    // One sheet serves all the cases: v is a vec3, so it fails as a target and against a vec4
    // gradient, and c has parameters 0 and 1, so c@2 is past the end.
    SheetHarness h({{"p", "0.5~1"}, {"c", "vec2(0.5~1, 2~1)"}, {"v", "vec3(1, 2, 3)"}, {"cost", "p * 2"}, {"s", c.formula}});
    std::string e = h.error("s");
    EXPECT_NE(e, "") << c.formula;
    EXPECT_NE(e.find(c.error), std::string::npos) << c.formula << ": " << e;
  }
}

TEST(SearchOps, BackpropSeedsMinusOneAndSetgradStopgradShapeGradients)
{
  // cost is also used by y; only the search seeds a gradient.
  SheetHarness h({{"x", "0.5~1"}, {"cost", "x * x"}, {"y", "cost * 3"}, {"s", "minimize.backprop(cost)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(8, 5, 1, "x");
  // A gradient of 1 on y would add 3 to cost and leave 2, so exactly -1 shows that the seed of the
  // search is all that arrives.
  for (int lane = 0; lane < 5; lane++) EXPECT_EQ(r.g(lane, 0, "cost"), -1.0f);

  // setgrad adds its gradient whatever reaches its result; stopgrad lets nothing through.
  auto sheetOf = [](char const *formula) {
    return SheetHarness({{"x", "0.5~1"}, {"y", "0.25~1"}, {"v", "vec2(x, 2)"}, {"out", formula}, {"k", "stopgrad(mat2(1, 2, 3, 4))"}});
  };
  SheetHarness ga = sheetOf("setgrad(x, 2) * 10");
  ASSERT_TRUE(ga.ok()) << ga.errors();
  HarnessRun ra = ga.run(4, 4, 1, "out");
  // setgrad passes its value through: x is 0.5, times 10 gives 5. The factor 10 would make the
  // gradient of x 10 by the product rule, yet x gets just the 2 given.
  EXPECT_FLOAT_EQ(ra.f(3, 0, "out"), 5.0f);
  EXPECT_FLOAT_EQ(ra.g(3, 0, "x"), 2.0f);
  EXPECT_TRUE(ga.cs->constByCell.at(ga.cell("k")).isConstant()) << "stopgrad of a constant is a constant";
  SheetHarness gb = sheetOf("stopgrad(x) * y");
  HarnessRun rb = gb.run(1, 1, 1, "out");
  // The value of x still counts as the factor of y, hence 0.5, while x gets 0 where a plain
  // product would give it 0.25, the value of y.
  EXPECT_FLOAT_EQ(rb.g(0, 0, "y"), 0.5f);
  EXPECT_FLOAT_EQ(rb.g(0, 0, "x"), 0.0f);
  SheetHarness gm = sheetOf("setgrad(v, vec2(1, 3))");
  ASSERT_TRUE(gm.ok()) << gm.errors();
  // With a vector, each component of v receives its own component of the given gradient, 1 and 3,
  // and the value of v comes through unchanged.
  HarnessRun rm = gm.run(8, 2, 1, "out", 1);
  EXPECT_FLOAT_EQ(rm.elem(1, 0, "out", 1), 2.0f);
  EXPECT_FLOAT_EQ(rm.g(1, 0, "v", 0), 1.0f);
  EXPECT_FLOAT_EQ(rm.g(1, 0, "v", 1), 3.0f);
}

} // namespace
