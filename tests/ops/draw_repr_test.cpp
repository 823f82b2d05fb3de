// The printed form of every value type, folded and per step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/compile_state.h"
#include "compiler/type_analyzer.h"
#include "ops/draw_harness.h"
#include "ops/draw_ops.h"
#include "support/writable_compiled.h"

namespace {

// Checks the text that repr gives for each kind of value, through compiled sheets and by calling
// reprValue directly. textAt copies a string view out of a cell's bytes and turns it into a
// std::string, which the sheet tests compare with a literal or with text rebuilt from the matrix
// cell. The tests also run the type analyzer on its own, so that the type it infers agrees with
// what the compiled sheet reports.
std::string textAt(HarnessRun const &r, int lane, int step, std::string const &cell)
{
  StrView v;
  auto b = r.bytes(lane, step, cell);
  memcpy(static_cast<void *>(&v), b.data(), sizeof v);
  return std::string(v.sv());
}

// The rows pin the number of significant digits: a lone real gets up to 7 (0.3333333), a lone
// complex number 6 (3.14159+0im), and elements of a list 3, so 12.345 prints as 12.3 and 1000 as
// 1e+03. A 3x3 matrix is laid out in aligned lines instead of brackets.
TEST(Repr, PrintedFormsOfEachType)
{
  struct Case {
    std::string formula, text;
    // Expected constness, compared only where a result is recorded for the repr call; the text is
    // checked either way.
    bool folds;
  } const cases[] = {
    {"repr(1)", "1", true},
    {"repr(0.1)", "0.1", true},
    {"repr(1e10)", "1e+10", true},
    {"repr(123456789)", "1.234568e+08", true},
    {"repr(-0.000012345678)", "-1.234568e-05", true},
    {"repr([1, 2.5, 1000])", "[1, 2.5, 1e+03]", true},
    {"repr([1, 2])", "[1, 2]", true},
    {"repr([0.5, 12.345, 1, 2])", "[0.5, 12.3, 1, 2]", true},
    {"repr([1, 2, 3, 4, 5])", "[1, 2, 3, 4, 5]", false},
    {"repr([[1, 0], [0, 1]])", "[[1, 0], [0, 1]]", true},
    {"repr([[1, 0, 0], [0, 1, 0], [0, 0, 1]])", "1 0 0\n0 1 0\n0 0 1", true},
    {"repr([[0.5, 0, 0], [0, 0.5, 0], [0, 0, 0.5]])", "0.5   0   0\n  0 0.5   0\n  0   0 0.5", true},
    {"repr([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])",
     "[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]", true},
    {"repr(\"ab\")", "ab", false},
    {"repr(\"\")", "", false},
    {"repr(pa)", "1+2im", false},
    {"repr(pb)", "1+-2im", false},
    {"repr(pc)", "3.14159+0im", false},
    {"repr([pa, pc])", "[1+2im, 3.14+0im]", false},
    {"repr(time * 0 + 1 / 3)", "0.3333333", false},
  };
  for (Case const &c : cases) {
    SheetHarness h({{"pa", "(1 + 2im) ~ 1"}, {"pb", "(1 - 2im) ~ 1"}, {"pc", "(3.14159265 + 0im) ~ 1"}, {"x", c.formula}});
    ASSERT_TRUE(h.ok()) << c.formula << "\n" << h.errors();
    EXPECT_EQ(h.type("x"), typeString) << c.formula;
    CompileState st(writable(h.cs), true);
    // Infers the type again from a fresh CompileState, separately from the type stored by the
    // compile above.
    EXPECT_EQ(CellTypeAnalyzer(st, h.cell("x"), h.cs->contexts[0].get()).result, typeString) << c.formula;
    auto res = h.result("x", AstType::repr);
    if (res) EXPECT_EQ(res->isConstant(), c.folds) << c.formula;
    for (auto [w, n] : {std::pair{1, 1}, {4, 3}, {8, 5}}) {
      HarnessRun r = h.run(w, n, 2);
      for (int l = 0; l < n; l++) EXPECT_EQ(textAt(r, l, 1, "x"), c.text) << c.formula << " lane " << l;
    }
  }
}

// Rebuilds the expected text from the elements of m, whose first entry changes with time, so each
// step is compared with its own values.
TEST(Repr, MatricesPrintColumnByColumnAndTextsEndInNul)
{
  SheetHarness h({{"m", "[[time, 1, 2], [3, 4, 5]]"}, {"x", "repr(m)"}, {"f", "repr(time)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(4, 3, 3);
  TypeTag t = h.type("m");
  for (int s = 0; s < 3; s++) {
    for (int l = 0; l < 3; l++) {
      std::string want = "[";
      for (uint32_t c = 0; c < t.cols(); c++) {
        // Each inner bracket is one column: column c starts at element c * rows, which gives
        // [[time, 1, 2], [3, 4, 5]] for this matrix of 3 rows and 2 columns.
        want += c ? ", [" : "[";
        for (uint32_t k = 0; k < t.rows(); k++) {
          char buf[32];
          snprintf(buf, sizeof buf, "%.3g", double(r.elem(l, s, "m", c * t.rows() + k)));
          want += (k ? ", " : "") + std::string(buf);
        }
        want += "]";
      }
      want += "]";
      EXPECT_EQ(textAt(r, l, s, "x"), want);
      StrView v;
      auto b = r.bytes(l, s, "f");
      memcpy(static_cast<void *>(&v), b.data(), sizeof v);
      // The terminator sits just past the counted size, so size does not include it.
      EXPECT_EQ(v.data[v.size], '\0');
      EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data) % 8, 0u);
    }
    // The lane beyond the active count holds the empty string.
    StrView e;
    // Lane 3 is the one idle lane of a batch of width 4 with 3 active.
    auto b = r.padLane(s, *h.result("f", AstType::repr), 3);
    memcpy(static_cast<void *>(&e), b.data(), sizeof e);
    EXPECT_EQ(e.data, nullptr);
    EXPECT_EQ(e.size, 0u);
  }
}

TEST(Repr, FormattersAndInvalidCalls)
{
  EXPECT_EQ(reprValue(1.0f / 3.0f), "0.3333333");
  // The plus sign is written whatever the sign of the imaginary part, hence "+-2im".
  EXPECT_EQ(reprValue(std::complex<float>(1, -2)), "1+-2im");
  Eigen::Matrix2f m;
  // Eigen's comma initializer fills row by row while reprValue prints column by column, so the
  // rows (1, 2) and (3, 4) come out as [1, 3] and [2, 4].
  m << 1, 2, 3, 4;
  EXPECT_EQ(reprValue(m), "[[1, 3], [2, 4]]");
  Eigen::MatrixXf row(1, 3);
  row << 1, 2, 3;
  // A single row of three is three columns of one element each.
  EXPECT_EQ(reprValue(row), "[[1], [2], [3]]");
  Eigen::MatrixXcf cm(2, 2);
  cm << std::complex<float>(1, 2), std::complex<float>(0, 0), std::complex<float>(3, 4), std::complex<float>(5, 6);
  EXPECT_EQ(reprValue(cm), "[[1+2im, 3+4im], [0+0im, 5+6im]]");
  // Too few arguments, too many, and a type that has no printed form.
  for (char const *f : {"repr()", "repr(1, 2)", "repr(drawop())"}) {
    SheetHarness h(SheetDefs{{"x", f}});
    EXPECT_EQ(h.error("x").find("Usage:\n  repr(any) -- string representation\nCalled as "), 0u) << f << "\n" << h.error("x");
    // The type rule is the rows' match: no row, no string.
    CompileState st(writable(h.cs), true);
    CellTypeAnalyzer ta(st, h.cell("x"), h.cs->contexts[0].get());
    EXPECT_TRUE(ta.result.isError()) << f << " " << ta.result;
  }
}

} // namespace
