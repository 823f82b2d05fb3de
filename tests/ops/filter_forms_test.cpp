// The vector and matrix forms of the stateful operations: each element follows the scalar rule on its
// own input, with one coefficient per lane and step, for the fixed sizes and for any other size.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "lane_runner.h"
#include "doc/param_suite.h"
#include "ops/filters.h"
#include "ops/latches.h"

namespace {

// Runs whole sheets of stateful operations over several lanes and compares the outputs with scalar
// recurrences. The inputs are read back from the same run as the outputs, so random cells can
// serve as inputs: each element's input sequence goes through a reference function, and the result
// is compared step by step. The references call the step functions of the operations' own headers,
// so these tests cover the handling of elements, lanes and history, not the formulas. kDt must
// equal the time step of the sheets that the references are used on. Further tests cover refused
// argument types and the reset of integrate.
constexpr float kDt = 0.01f;
constexpr int kSteps = 12;

using Seq = std::vector<float>;

// Scalar references over one element's inputs; flag is a second per-step input (0 or 1) where used.
Seq lp1Ref(Seq const &x, Seq const &)
{
  Seq y(x.size());
  // The first output is the input itself, so the filter starts settled instead of rising from
  // zero. Later steps use the previous output.
  for (size_t n = 0; n < x.size(); n++) y[n] = n == 0 ? x[0] : lpfilter1Step(lpfilter1Coef(0.05f, kDt), x[n], y[n - 1]);
  return y;
}
Seq lp2Ref(Seq const &x, Seq const &)
{
  Seq y(x.size());
  for (size_t n = 0; n < x.size(); n++) {
    if (n == 0) {
      y[0] = x[0];
      continue;
    }
    // At step 1 there is no value two steps back, so x[0] stands in for both the input and the
    // output before the start. The filter then behaves as if it had rested at x[0].
    float x2 = n >= 2 ? x[n - 2] : x[0], y2 = n >= 2 ? y[n - 2] : x[0];
    y[n] = lpfilter2Step(lpfilter2Coefs(0.05f, 0.7f, kDt), x[n], x[n - 1], x2, y[n - 1], y2);
  }
  return y;
}
Seq velRef(Seq const &x, Seq const &)
{
  Seq y(x.size());
  // The first step has no predecessor to difference against and gives 0.
  for (size_t n = 0; n < x.size(); n++) y[n] = n == 0 ? 0.0f : velStep(x[n], x[n - 1], kDt);
  return y;
}
Seq laRef(Seq const &x, Seq const &)
{
  Seq y(x.size());
  // With no earlier input there is no slope at the first step, so the input passes through
  // unchanged.
  for (size_t n = 0; n < x.size(); n++) y[n] = n == 0 ? x[0] : lookaheadStep(0.02f, x[n], x[n - 1], kDt);
  return y;
}
Seq latchRef(Seq const &x, Seq const &b)
{
  Seq y(x.size());
  // The value held before the first step is 0.
  for (size_t n = 0; n < x.size(); n++) y[n] = latchStep(x[n], b[n], n ? y[n - 1] : 0.0f);
  return y;
}
Seq intRef(Seq const &x, Seq const &reset)
{
  Seq y(x.size());
  // An empty reset sequence means the form without a reset argument. A reset replaces the whole
  // step's result with 0, so that step's input is dropped too and the next sum starts from 0.
  for (size_t n = 0; n < x.size(); n++)
    y[n] = !reset.empty() && integrateVectorReset(reset[n]) ? 0.0f : integrateStep(x[n], kDt, n ? y[n - 1] : 0.0f);
  return y;
}

TEST(FilterForms, ElementsFollowTheScalarRule)
{
  SheetHarness h({{"v5", "vec5.randomNormal()"},
                  {"v3", "vec3.randomNormal()"},
                  {"v2", "vec2.randomNormal()"},
                  {"m2", "mat2.randomNormal()"},
                  {"m3", "mat3.randomNormal()"},
                  {"m4", "mat4.randomNormal()"},
                  {"m23", "mat2x3.randomNormal()"},
                  {"b", "subtick(3)"},
                  {"lp1v5", "lpfilter1(0.05, v5)"},
                  {"lp1v3", "lpfilter1(0.05, v3)"},
                  {"lp1m4", "lpfilter1(0.05, m4)"},
                  {"lp1m23", "lpfilter1(0.05, m23)"},
                  {"lp2v2", "lpfilter2(0.05, 0.7, v2)"},
                  {"lp2m3", "lpfilter2(0.05, 0.7, m3)"},
                  {"lp2m23", "lpfilter2(0.05, 0.7, m23)"},
                  {"velm2", "vel(m2)"},
                  {"velv5", "vel(v5)"},
                  {"lam4", "lookahead(0.02, m4)"},
                  {"lav5", "lookahead(0.02, v5)"},
                  {"latv3", "latch(v3, b)"},
                  {"latm23", "latch(m23, b)"},
                  {"intm23", "integrate(m23)"},
                  {"intv5", "integrate(v5, b)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  struct Case {
    char const *cell, *input;
    std::function<Seq(Seq const &, Seq const &)> ref;
    bool usesB;
  } const cases[] = {
    {"lp1v5", "v5", lp1Ref, false},  {"lp1v3", "v3", lp1Ref, false},    {"lp1m4", "m4", lp1Ref, false},
    {"lp1m23", "m23", lp1Ref, false}, {"lp2v2", "v2", lp2Ref, false},   {"lp2m3", "m3", lp2Ref, false},
    {"lp2m23", "m23", lp2Ref, false}, {"velm2", "m2", velRef, false},   {"velv5", "v5", velRef, false},
    {"lam4", "m4", laRef, false},     {"lav5", "v5", laRef, false},     {"latv3", "v3", latchRef, true},
    {"latm23", "m23", latchRef, true}, {"intm23", "m23", intRef, false}, {"intv5", "v5", intRef, true},
  };
  // The result must keep the shape of the input, which the element loops below also rely on: they
  // take the element count from the input's type.
  for (auto const &c : cases) EXPECT_EQ(h.type(c.cell), h.type(c.input)) << c.cell;
  // Width 1 runs full, while 4 and 8 run with 3 and 6 active lanes, so the partly filled batches
  // are covered too.
  for (auto [width, active] : {std::pair{1, 1}, {4, 3}, {8, 6}}) {
    std::vector<LaneSpec> lanes;
    for (int l = 0; l < active; l++) lanes.push_back({uint64_t(31 + l), -1, nullptr});
    LaneRun r = runLanes(h, width, lanes, kSteps);
    for (auto const &c : cases) {
      uint32_t n = h.type(c.input).nElem();
      for (int l = 0; l < active; l++) {
        Seq b;
        for (int s = 0; s < kSteps; s++) b.push_back(r.f(l, s, "b"));
        for (uint32_t e = 0; e < n; e++) {
          Seq x;
          for (int s = 0; s < kSteps; s++) x.push_back(r.f(l, s, c.input, e));
          // Operations without a flag get an empty sequence, which intRef reads as having no reset
          // at all.
          Seq want = c.ref(x, c.usesB ? b : Seq{});
          // The tolerance is absolute near zero and relative for large values: for an expected 100
          // it is 1e-5 * 101, about 0.001.
          for (int s = 0; s < kSteps; s++)
            ASSERT_NEAR(r.f(l, s, c.cell, e), want[size_t(s)], 1e-5f * (1 + std::fabs(want[size_t(s)])))
                << c.cell << " width " << width << " lane " << l << " element " << e << " step " << s;
        }
      }
      // Lanes beyond the active ones: a zero value.
      auto v = h.result(c.cell, AstType(h.sheet->cellAst[h.cell(c.cell)]->ch[0]->t));
      ASSERT_TRUE(v) << c.cell;
      // The last step is inspected, after the state has been carried through the whole run. At
      // width 4 this covers lane 3, at width 8 lanes 6 and 7, and at width 1 nothing.
      for (int l = active; l < width; l++) EXPECT_TRUE(allZero(r.padLane(kSteps - 1, *v, l))) << c.cell << " lane " << l;
    }
  }
}

TEST(FilterForms, ComplexInputsShareOneCoefficientForBothParts)
{
  // z varies by step and lane; each lane has its own complex factor, with parts of unlike sizes.
  SheetHarness h({{"p", "(1+2im)~1"},
                  {"z", "p .* randomNormal()"},
                  {"lp1z", "lpfilter1(0.05, z)"},
                  {"lp2z", "lpfilter2(0.05, 0.7, z)"},
                  {"velz", "vel(z)"},
                  {"laz", "lookahead(0.02, z)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  struct Case {
    char const *cell;
    std::function<Seq(Seq const &, Seq const &)> ref;
  } const cases[] = {{"lp1z", lp1Ref}, {"lp2z", lp2Ref}, {"velz", velRef}, {"laz", laRef}};
  for (auto const &c : cases) EXPECT_EQ(h.type(c.cell), typeCF) << c.cell;
  unsigned pz = h.sheet->cellParams[h.cell("p")].at(0);
  // There is one parameter set for each lane of the widest batch. The lane specs below hold
  // pointers into this vector, so it must not be resized or destroyed before the runs are done.
  std::vector<ParamSuite> suites(8, h.sheet->params);
  for (int l = 0; l < 8; l++) {
    // Lane 0 gets 1+3i and lane 2 gets 3-11i, so mixing up lanes or swapping the two parts changes
    // the values.
    suites[size_t(l)].mutValueByParam(pz) = Eigen::Vector2f(float(l + 1), 3.0f - 7.0f * float(l));
  }
  for (auto [width, active] : {std::pair{1, 1}, {4, 3}, {8, 7}}) {
    std::vector<LaneSpec> lanes;
    for (int l = 0; l < active; l++) lanes.push_back({uint64_t(50 + l), -1, &suites[size_t(l)]});
    LaneRun r = runLanes(h, width, lanes, kSteps);
    for (auto const &c : cases) {
      for (int l = 0; l < active; l++) {
        // Each part is checked alone against the scalar reference. That works because the
        // coefficients are real and the same for both, so the parts never mix.
        for (uint32_t part = 0; part < 2; part++) {
          Seq x;
          for (int s = 0; s < kSteps; s++) x.push_back(r.f(l, s, "z", part));
          // An input that stays constant would let an operation that merely copies it pass as a
          // low-pass filter, so the input must really change between steps.
          ASSERT_NE(x[1], x[2]);
          Seq want = c.ref(x, {});
          for (int s = 0; s < kSteps; s++)
            ASSERT_NEAR(r.f(l, s, c.cell, part), want[size_t(s)], 1e-5f * (1 + std::fabs(want[size_t(s)])))
                << c.cell << " width " << width << " lane " << l << " part " << part << " step " << s;
        }
      }
      auto v = h.result(c.cell, AstType(h.sheet->cellAst[h.cell(c.cell)]->ch[0]->t));
      ASSERT_TRUE(v) << c.cell;
      for (int l = active; l < width; l++) EXPECT_TRUE(allZero(r.padLane(kSteps - 1, *v, l))) << c.cell << " lane " << l;
    }
  }
  // 1+2i after 0 with dt 0.5: the velocity is 2+4i.
  SheetHarness v({{"dt", "0.5"}, {"p", "(1+2im)~1"}, {"z", "p .* (time / dt)"}, {"vz", "vel(z)"}});
  ASSERT_TRUE(v.ok()) << v.errors();
  HarnessRun rv = v.run(4, 2, 2);
  for (int l = 0; l < 2; l++) {
    EXPECT_EQ(rv.elem(l, 0, "vz", 0), 0.0f);
    EXPECT_EQ(rv.elem(l, 0, "vz", 1), 0.0f);
    // The input goes from 0 to 1+2i in one step, and dividing by 0.5 doubles both parts. These
    // numbers are exact in binary, so plain equality is used instead of a tolerance.
    EXPECT_EQ(rv.elem(l, 1, "vz", 0), 2.0f);
    EXPECT_EQ(rv.elem(l, 1, "vz", 1), 4.0f);
  }
}

TEST(FilterForms, ComplexArgumentsOutsideTheTablesAreRefused)
{
  for (std::string f : {"lpfilter1(p, 1)", "lpfilter2(p, 0.5, 1)", "lpfilter2(0.1, p, 1)", "lookahead(p, 1)",
                        "clampslew(p, -1, 1)", "hysteresis(p)", "roundhyst(p)", "latch(p, 1)", "latch(1, p)",
                        "integrate(p)", "duration(p)", "random(p)", "bump(p, 1)"}) {
    SheetHarness h({{"p", "(1+2im)~1"}, {"a", f}});
    // The text must come from the signature match; a cell that failed for another reason would not
    // satisfy this. The next check wants the complex type named in it.
    EXPECT_NE(h.error("a").find("Called as "), std::string::npos) << f << ": " << h.error("a");
    EXPECT_NE(h.error("a").find("CF"), std::string::npos) << f << ": " << h.error("a");
  }
}

TEST(FilterForms, VectorResetClearsNonFiniteSums)
{
  // The extrapolation overflows from the second step on; the reset at step 3 must still give 0.
  SheetHarness h({{"big", "lookahead(1e38, vec4.randomNormal())"}, {"i", "integrate(big, subtick(0, 3))"},
                  {"s", "integrate(lookahead(1e38, randomNormal()), subtick(0, 3))"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  LaneRun r = runLanes(h, 4, {{3, -1, nullptr}, {4, -1, nullptr}}, 5);
  for (int l = 0; l < 2; l++) {
    for (uint32_t e = 0; e < 4; e++) {
      // The sum must be non-finite just before the reset, or the zero that follows would prove
      // little. Clearing by multiplying with 0 would not do, since infinity times 0 is NaN.
      EXPECT_FALSE(std::isfinite(r.f(l, 2, "i", e))) << "element " << e;
      EXPECT_EQ(r.f(l, 3, "i", e), 0.0f) << "element " << e;
    }
    EXPECT_FALSE(std::isfinite(r.f(l, 2, "s")));
    EXPECT_EQ(r.f(l, 3, "s"), 0.0f);
  }
}

TEST(FilterForms, VectorResetNeedsMoreThanOneHalf)
{
  // The vector form's F reset clears above 0.5; the scalar form's reset converts to bool at 0.5.
  SheetHarness h({{"v", "vec3.randomNormal()"},
                  {"keep", "integrate(v, 0.5)"},
                  {"clear", "integrate(v, 0.51)"},
                  {"scalar", "integrate(1, 0.5)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  LaneRun r = runLanes(h, 4, {{11, -1, nullptr}, {12, -1, nullptr}}, 4);
  for (int l = 0; l < 2; l++) {
    for (uint32_t e = 0; e < 3; e++) {
      float sum = 0;
      for (int s = 0; s < 4; s++) {
        // The expected sum is carried along with the same step function and the same inputs as the
        // cell, which is why exact equality is asked for.
        sum = integrateStep(r.f(l, s, "v", e), kDt, sum);
        EXPECT_EQ(r.f(l, s, "keep", e), sum) << "lane " << l << " element " << e << " step " << s;
        EXPECT_EQ(r.f(l, s, "clear", e), 0.0f);
      }
      // A sum that stayed at 0 would make the kept and the cleared cell look alike, so the test
      // insists that it moved.
      EXPECT_NE(sum, 0.0f);
    }
    // The integrand is the constant 1, so a zero at each step can come only from the reset taking
    // effect at exactly 0.5.
    for (int s = 0; s < 4; s++) EXPECT_EQ(r.f(l, s, "scalar"), 0.0f);
  }
}

TEST(FilterForms, RefusedMatrixForms)
{
  // Vectors where only F is taken.
  for (std::string f : {"clampslew(vec3.randomNormal(), -1, 1)", "hysteresis(vec2.randomNormal())",
                        "roundhyst(vec2.randomNormal())", "integrate(vec2.randomNormal(), 0, 0, 1)",
                        "lpfilter1(vec2.randomNormal(), 1)", "duration(vec2.randomNormal())"}) {
    // The position of the argument matters: lpfilter1 takes a vector as its input but not as its
    // first argument, and integrate takes one in its short forms but not in the form with four
    // arguments.
    SheetHarness h(Defs{{"a", f}});
    EXPECT_NE(h.error("a").find("Called as "), std::string::npos) << f << ": " << h.error("a");
    EXPECT_NE(h.error("a").find("vec"), std::string::npos) << f << ": " << h.error("a");
  }
}

}  // namespace
