// Complex forms of `*`, dot and literals through compiled sheets, with complex parameters as inputs:
// values, folding, and gradients into the parameters checked by finite differences.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "ops/complex_elem.h"
#include "ops/product_harness.h"

namespace {


Cf cellCF(HarnessRun const &r, int lane, std::string const &cell, uint32_t i = 0)
{
  return {r.elem(lane, 0, cell, 2 * i), r.elem(lane, 0, cell, 2 * i + 1)};
}

// Cells p0.. holding complex parameters, then the cells under test.
SheetHarness withParams(std::vector<Cf> const &ps, std::vector<std::pair<std::string, std::string>> cells)
{
  std::vector<std::pair<std::string, std::string>> defs;
  for (size_t k = 0; k < ps.size(); k++) {
    char buf[96];
    snprintf(buf, sizeof buf, "(%.9g + %.9gim) ~ 1", double(ps[k].real()), double(ps[k].imag()));
    defs.push_back({"p" + std::to_string(k), buf});
  }
  defs.insert(defs.end(), cells.begin(), cells.end());
  return SheetHarness(defs);
}

TEST(ComplexProducts, ValuesAndTheConjugatingDot)
{
  SheetHarness h = withParams({{0, 1}, {1, 0}, {2, -1}},
                              {{"a", "[p0, p1]"},
                               {"ff", "p0 * p2"},
                               {"fc", "2 * p2"},
                               {"vd", "a * a"},
                               {"dd", "dot(a, a)"},
                               {"sc", "p2 * a"},
                               {"cs", "a * p2"},
                               {"rc", "2 * a"},
                               {"m", "[a, a]"},
                               {"mv", "m * a"},
                               {"rm", "[[1, 2], [3, 4]] * a"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(typeName(h.type("vd")), "CF");
  EXPECT_EQ(typeName(h.type("dd")), "CF");
  EXPECT_EQ(typeName(h.type("m")), "cmat2");
  for (auto [w, n] : {std::pair{1, 1}, {4, 3}, {8, 5}}) {
    HarnessRun r = h.run(w, n, 1);
    for (int l = 0; l < n; l++) {
      EXPECT_EQ(cellCF(r, l, "ff"), Cf(1, 2));
      EXPECT_EQ(cellCF(r, l, "fc"), Cf(4, -2));
      // ((0, 1), (1, 0)) with itself, the left one conjugated: (2, 0), not (0, 0).
      EXPECT_EQ(cellCF(r, l, "vd"), Cf(2, 0));
      EXPECT_EQ(cellCF(r, l, "dd"), Cf(2, 0));
      EXPECT_EQ(cellCF(r, l, "sc", 0), Cf(1, 2));
      EXPECT_EQ(cellCF(r, l, "cs", 1), Cf(2, -1));
      EXPECT_EQ(cellCF(r, l, "rc", 0), Cf(0, 2));
      // [a, a] has a in both columns: row 0 of [a, a] * a is a0 a0 + a0 a1.
      EXPECT_EQ(cellCF(r, l, "mv", 0), Cf(0, 1) * Cf(0, 1) + Cf(0, 1) * Cf(1, 0));
      EXPECT_EQ(cellCF(r, l, "rm", 1), Cf(2, 0) * Cf(0, 1) + Cf(4, 0) * Cf(1, 0));
    }
    for (int l = n; l < w; l++) EXPECT_TRUE(allZero(r.padLane(0, *h.result("vd", AstType::mul), l)));
  }
}

// Finite differences of Re(out) against both parts of every parameter, compared with the suite's
// accumulated gradients (dL/dRe, -dL/dIm).
void expectParamGradients(std::vector<Cf> const &ps, std::vector<std::pair<std::string, std::string>> const &cells)
{
  SheetHarness h = withParams(ps, cells);
  ASSERT_TRUE(h.ok()) << h.errors();
  ParamSuite &suite = h.sheet->params;
  suite.clearGrad();
  HarnessRun g = h.run(4, 1, 1, "out");
  ASSERT_TRUE(g.gradsAccepted);
  auto reOut = [&] { return h.run(1, 1, 1).elem(0, 0, "out", 0); };
  float const step = 1e-2f;
  for (size_t k = 0; k < ps.size(); k++) {
    unsigned p = h.sheet->cellParams.at(h.cell("p" + std::to_string(k))).at(0);
    for (int part = 0; part < 2; part++) {
      float base = suite.valueByParam(p)(part, 0);
      suite.mutValueByParam(p)(part, 0) = base + step;
      float hi = reOut();
      suite.mutValueByParam(p)(part, 0) = base - step;
      float lo = reOut();
      suite.mutValueByParam(p)(part, 0) = base;
      float numeric = (hi - lo) / (2 * step);
      if (part == 1) numeric = -numeric;
      EXPECT_NEAR(suite.grads.at(p)(part, 0), numeric, 2e-3f * std::max(1.0f, std::fabs(numeric)))
        << "parameter " << k << " part " << part << " in " << cells.back().second;
    }
  }
}

TEST(ComplexProducts, GradientsIntoComplexParameters)
{
  std::vector<Cf> ps = {{0.5f, -1.0f}, {1.5f, 0.25f}, {-0.75f, 2.0f}};
  for (std::string f : {"p0 * p1", "2 * p0", "p0 * 3", "[p0, p1] * [p2, p1]", "dot([p0, p1], [p2, p1])",
                        "[p0, p1, p2, p0, p1] * [p2, p1, p1, p0, p2]", "[[1], [0]] * ([p0, p1] * p2)",
                        "[[1], [0]] * (p2 * [p0, p1])", "[[1], [0], [0]] * (p2 * [p0, p1, p2])",
                        "[[1], [0]] * ([[p0, p1], [p2, p0]] * [p1, p2])", "[[1], [0]] * ([[1, 2], [3, 4]] * [p1, p2])",
                        "[[1], [0]] * ([[p0, p1], [p2, p0]] * [1, 2])", "[[1], [0]] * ([p0, p1] * 2)"}) {
    expectParamGradients(ps, {{"out", f}});
  }
}

TEST(ComplexProducts, RealOperandOfAMixedProductGetsTheRealPart)
{
  // d Re(s * p) / d s for a real s is Re(p): the real operand's gradient is Re(g p).
  SheetHarness h({{"p", "(2 + 3im) ~ 1"}, {"s", "0.5"}, {"out", "s * p"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(1, 1, 1, "out");
  EXPECT_EQ(r.g(0, 0, "s"), 2.0f);
}

} // namespace
