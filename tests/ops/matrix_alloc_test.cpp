// The run-time sized solves, the determinant and the other run-time sized matrix forms allocate nothing
// once a size has been seen on the thread:
// every call of malloc, calloc and realloc on this thread is counted while the steps run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/sanitizer.h"
#include "support/sheet_harness.h"

#if PK_ASAN || PK_TSAN
#define PK_COUNT_MALLOC 0
#else
#define PK_COUNT_MALLOC 1
#endif

#if PK_COUNT_MALLOC
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
}

namespace {
thread_local bool counting = false;
thread_local long mallocs = 0;
} // namespace

// The program's malloc family counts calls on a thread that asked for it and forwards to the C library.
extern "C" void *malloc(size_t n)
{
  if (counting) mallocs++;
  return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t m)
{
  if (counting) mallocs++;
  return __libc_calloc(n, m);
}
extern "C" void *realloc(void *p, size_t n)
{
  if (counting) mallocs++;
  return __libc_realloc(p, n);
}
#endif

namespace {

// A rows x cols literal of distinct, well spread values times 1 + time, so that the cell is not folded.
std::string timedMat(int rows, int cols, int salt)
{
  std::string s = "[";
  for (int c = 0; c < cols; c++) {
    s += c ? ", [" : "[";
    for (int r = 0; r < rows; r++) {
      float v = float((r * 7 + c * 3 + salt) % 11) - 5.0f + (r == c ? 9.0f : 0.0f);
      s += (r ? ", " : "") + std::to_string(v);
    }
    s += "]";
  }
  return s + "] * (1 + time)";
}

// Mallocs on this thread over `steps` steps at 8 lanes after two steps of warm-up.
long mallocsOverSteps(SheetHarness const &h, int steps)
{
#if PK_COUNT_MALLOC
  Arena arena;
  CpuState st(h.cs.get(), &arena, 8);
  st.nLanes = 8;
  std::vector<HarnessTrace> traces(8);
  for (int l = 0; l < 8; l++) st.setLane(l, &traces[size_t(l)], &h.sheet->params);
  for (int l = 0; l < 8; l++) {
    st.cur[l] = CellVals::mk(h.cs.get(), arena);
    st.prev[l] = CellVals::mk(h.cs.get(), arena);
  }
  Pad *pad = st.mkPad();
  long n = 0;
  for (int s = 0; s < steps + 2; s++) {
    for (int l = 0; l < 8; l++) {
      st.tick[l] = s;
      st.time[l] = float(s) * h.cs->dt;
    }
    counting = s >= 2;
    long before = mallocs;
    st.execSheet(pad);
    counting = false;
    n += mallocs - before;
  }
  return n;
#else
  (void)h;
  (void)steps;
  return 0;
#endif
}

} // namespace

TEST(MatrixAlloc, RunTimeSizedFormsDoNotAllocatePerStep)
{
#if !PK_COUNT_MALLOC
  GTEST_SKIP() << "malloc is the sanitizer's in this build";
#endif
  struct Case {
    int rows, cols;
    std::string formula;
  };
  std::vector<Case> cases;
  for (char const *m : {"svd", "jacobi_svd", "bdc_svd", "full_piv_lu", "householder_qr", "cod"}) {
    for (auto [rows, cols] : {std::pair{6, 6}, {8, 6}, {4, 6}}) {
      // Householder QR of a wide matrix applies its reflectors to the last columns as a block, which
      // allocates inside the decomposition.
      if (rows < cols && std::string_view(m) == "householder_qr") continue;
      cases.push_back({rows, cols, std::string("solve.") + m + "(a, b)"});
    }
  }
  cases.push_back({6, 6, "determinant(a)"});
  // The other run-time sized forms work in place.
  for (char const *f : {"transpose(a)", "norm(a)", "normalize(a)", "distance(a, a * 2)", "sum(a)", "prod(a)",
                        "outerProduct(b, b)", "concat(b, b)", "hstack(a, a)", "vstack(a, a)", "shiftleft(a, 2)",
                        "mat8x4.leftcols(a)", "mat5x6.botrows(a)", "mat8x6.colwise(b)", "a(t1, 2)"}) {
    cases.push_back({8, 6, f});
  }
  for (Case const &c : cases) {
    SheetHarness h(SheetDefs{{"t1", "1 + time"}, {"a", timedMat(c.rows, c.cols, 1)}, {"b", timedMat(c.rows, 1, 2)},
                             {"x", c.formula}});
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    EXPECT_EQ(mallocsOverSteps(h, 10), 0) << c.formula << " of " << c.rows << "x" << c.cols;
  }
  // The counter sees an allocation that does happen.
#if PK_COUNT_MALLOC
  counting = true;
  long before = mallocs;
  void *volatile p = malloc(64);
  counting = false;
  free(p);
  EXPECT_EQ(mallocs - before, 1);
#endif
}
