#pragma once
// Helpers for product and constructor tests over compiled sheets: gradient elements of cells, and
// finite-difference checks of a float output against every element of a literal input.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/sheet_harness.h"

// Element i of the gradient that reached a cell at a lane and step.
// The first n elements of a cell's value at a lane and step.
inline std::vector<float> cellFloats(HarnessRun const &r, int lane, std::string const &cell, uint32_t n, int step = 0)
{
  std::vector<float> v;
  for (uint32_t i = 0; i < n; i++) v.push_back(r.elem(lane, step, cell, i));
  return v;
}

inline float gradElem(HarnessRun const &r, int lane, int step, std::string const &cell, uint32_t i)
{
  BoxedRef ref = r.ref(cell);
  return HarnessRun::readF(r.grads.at(size_t(lane)).at(size_t(step)), BoxedRef(typeF, ref.cell, ref.ofs + 4 * i));
}

// Formula text of a real literal: a scalar, a column vector, or columns of `rows` elements.
inline std::string realLiteral(std::vector<float> const &v, uint32_t rows)
{
  if (v.size() == 1) return floatLiteral(v[0]);
  auto column = [&](size_t from) {
    std::string s = "[";
    for (size_t k = 0; k < rows; k++) s += (k ? ", " : "") + floatLiteral(v[from + k]);
    return s + "]";
  };
  if (rows == v.size()) return column(0);
  std::string s = "[";
  for (size_t c = 0; c * rows < v.size(); c++) s += (c ? ", " : "") + column(c * rows);
  return s + "]";
}

// Checks d out / d in for every element of the literal input cell `in` (given as values of `rows`
// rows), with the other cells `defs` after it, at width w with n active lanes (last lane read).
inline void expectCellGradient(std::vector<std::pair<std::string, std::string>> const &defs, std::string const &in,
                               std::vector<float> const &x, uint32_t rows, std::string const &out, int w = 4,
                               int n = 3, float tol = 2e-3f)
{
  auto with = [&](std::vector<float> const &v) {
    auto d = defs;
    d.insert(d.begin(), {in, realLiteral(v, rows)});
    return SheetHarness(d);
  };
  SheetHarness at = with(x);
  ASSERT_TRUE(at.ok()) << at.errors();
  HarnessRun g = at.run(w, n, 1, out);
  ASSERT_TRUE(g.gradsAccepted);
  float const h = 1e-2f;
  for (uint32_t i = 0; i < x.size(); i++) {
    std::vector<float> hi = x, lo = x;
    hi[i] += h;
    lo[i] -= h;
    float fhi = with(hi).run(1, 1, 1).f(0, 0, out), flo = with(lo).run(1, 1, 1).f(0, 0, out);
    float numeric = (fhi - flo) / (hi[i] - lo[i]);
    EXPECT_NEAR(gradElem(g, n - 1, 0, in, i), numeric, tol * std::max(1.0f, std::fabs(numeric)))
      << "element " << i << " of " << in << " for " << defs.back().second;
  }
}
