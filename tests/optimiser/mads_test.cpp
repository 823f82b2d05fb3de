#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "optimiser/functions.h"
#include "optimiser/mads.h"
#include "optimiser/params.h"

namespace {

double const nan = std::numeric_limits<double>::quiet_NaN();
using Fn = std::function<double(std::vector<double> const &)>;

// Settings of a box-bounded run with one objective and one EB constraint.
OptParams boxParams(int n, double lo, double hi, double x0, double mesh0, double minMesh, int64_t budget,
                    int block, bool speculative)
{
  OptParams p;
  p.file = "test";
  p.bbExe = "none";
  p.dimension = n;
  p.outputs = {OutputKind::Obj, OutputKind::Eb};
  p.x0.assign(size_t(n), x0);
  p.lower.assign(size_t(n), lo);
  p.upper.assign(size_t(n), hi);
  p.initialMesh.assign(size_t(n), mesh0);
  p.minMesh.assign(size_t(n), minMesh);
  p.maxBbEval = budget;
  p.blockSize = block;
  p.speculativeSearch = speculative;
  return p;
}

// One run with everything the hooks saw.
struct RunLog {
  MadsResult r;
  std::vector<EvalPoint> evals;
  std::vector<EvalPoint> improvements;
  std::vector<size_t> blockSizes;
};

// Runs `p` on objective `f` and constraint `g` (<= 0 is feasible); points where `fails` holds get
// no outputs.
RunLog runOn(OptParams const &p, Fn f, Fn g, std::function<bool(std::vector<double> const &)> fails = nullptr,
          std::function<bool()> stop = nullptr)
{
  RunLog run;
  MadsHooks hooks;
  hooks.evalBlock = [&](std::vector<std::vector<double>> const &pts) {
    run.blockSizes.push_back(pts.size());
    std::vector<std::vector<double>> out;
    for (auto const &x : pts) {
      if (fails && fails(x)) out.push_back({nan, nan});
      else out.push_back({f(x), g(x)});
    }
    return std::optional(out);
  };
  hooks.stopRequested = stop;
  hooks.onEval = [&](EvalPoint const &e) { run.evals.push_back(e); };
  hooks.onImprove = [&](EvalPoint const &e) { run.improvements.push_back(e); };
  run.r = Mads(p, hooks).run();
  return run;
}

double maxDiff(std::vector<double> const &a, std::vector<double> const &b)
{
  double d = 0;
  for (size_t i = 0; i < a.size(); i++) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

std::vector<double> sphereCentre(size_t n)
{
  std::vector<double> c(n);
  for (size_t i = 0; i < n; i++) c[i] = testfn::centre(i);
  return c;
}

Fn const noConstraint = [](std::vector<double> const &) { return -1.0; };

// What every run must keep: the budget, the block size, the bounds, the barrier, and counts that
// agree with what the blackbox saw.
void checkRunInvariants(OptParams const &p, RunLog const &run, std::string const &name)
{
  SCOPED_TRACE(name);
  int64_t sent = 0;
  for (size_t b : run.blockSizes) {
    EXPECT_GE(b, 1u);
    EXPECT_LE(b, size_t(p.blockSize));
    sent += int64_t(b);
  }
  EXPECT_EQ(sent, run.r.evals);
  EXPECT_EQ(int64_t(run.evals.size()), run.r.evals);
  EXPECT_EQ(int64_t(run.blockSizes.size()), run.r.blocks);
  if (p.maxBbEval >= 0) {
    EXPECT_LE(run.r.evals, p.maxBbEval);
  }
  for (auto const &e : run.evals) {
    for (size_t i = 0; i < e.x.size(); i++) {
      ASSERT_GE(e.x[i], p.lower[i]) << "evaluation " << e.index;
      ASSERT_LE(e.x[i], p.upper[i]) << "evaluation " << e.index;
    }
  }
  // Once feasible, every later incumbent is feasible and strictly better.
  bool feasibleSeen = false;
  double lastF = 0;
  for (auto const &e : run.improvements) {
    if (feasibleSeen) {
      ASSERT_TRUE(e.feasible) << "evaluation " << e.index;
      ASSERT_LT(e.f, lastF) << "evaluation " << e.index;
    }
    if (e.feasible) {
      feasibleSeen = true;
      lastF = e.f;
    }
  }
}

TEST(Mads, ReachesKnownOptimaOfStandardFunctions)
{
  auto sumCut = [](double v) { return Fn([v](std::vector<double> const &x) { return testfn::sum(x) - v; }); };
  auto discCut = Fn([](std::vector<double> const &x) { return testfn::norm2(x) - 1; });
  struct Case {
    char const *name;
    int n;
    Fn f;
    Fn g;
    std::vector<double> xStar;
    double lo, hi, x0;
    bool speculative;
    int64_t budget;
    double tolX; // largest coordinate error of the result
    double tolF; // largest excess of the objective over the minimum
  };
  std::vector<Case> cases;
  for (int n : {2, 5, 10}) {
    std::vector<double> c = sphereCentre(size_t(n));
    // Cuts the sphere's centre off; the minimum 0.25 / n lies on the plane, where the barrier sees
    // only a thin cone of good directions, so it is reached less closely.
    double v = testfn::sum(c) - 0.5;
    cases.push_back({"sphere", n, testfn::sphere, noConstraint, c, -1, 1, 0, false, 1000 * n, 1e-6, 1e-11});
    cases.push_back({"sphere cut by a plane", n, testfn::sphere, sumCut(v), testfn::sphereUnderSum(size_t(n), v), -1,
                     1, 0, true, 1000 * n, 2e-2, 0.01 * 0.25 / n});
  }
  for (int n : {2, 4, 10}) {
    cases.push_back({"rosenbrock", n, testfn::rosenbrock, noConstraint, std::vector<double>(size_t(n), 1.0), -2, 2,
                     0, true, n == 10 ? 400000 : 60000, 1e-3, 1e-6});
  }
  cases.push_back({"rosenbrock without speculative search", 2, testfn::rosenbrock, noConstraint, {1, 1}, -2, 2, 0,
                   false, 10000, 1e-3, 1e-6});
  cases.push_back({"rosenbrock on the unit disc", 2, testfn::rosenbrock, discCut, testfn::rosenbrockOnDisc(), -2, 2,
                   0, true, 5000, 1e-4, 1e-6});

  for (auto const &c : cases) {
    std::string name = std::string(c.name) + " in " + std::to_string(c.n) + " dimensions";
    OptParams p = boxParams(c.n, c.lo, c.hi, c.x0, 0.1, 1e-13, c.budget, 100, c.speculative);
    RunLog run = runOn(p, c.f, c.g);
    checkRunInvariants(p, run, name);
    ASSERT_TRUE(run.r.best && run.r.best->feasible) << name;
    double fStar = c.f(c.xStar);
    EXPECT_LE(maxDiff(run.r.best->x, c.xStar), c.tolX) << name << " f=" << run.r.best->f;
    EXPECT_LE(run.r.best->f - fStar, c.tolF) << name;
    EXPECT_LE(c.g(run.r.best->x), 0) << name;
    printf("%s: f %.3g (minimum %.3g), x off by %.2g, after %lld evaluations, %s\n", name.c_str(), run.r.best->f, fStar, maxDiff(run.r.best->x, c.xStar),
           (long long)run.r.evals, run.r.stopReason.c_str());
  }
}

TEST(Mads, BarrierHandlesFailuresAndAnInfeasibleStart)
{
  // Every point with x1 > 0.2 fails: the optimum is the sphere's centre moved onto x1 = 0.2.
  {
    OptParams p = boxParams(2, -1, 1, 0, 0.1, 1e-12, 3000, 100, false);
    RunLog run = runOn(p, testfn::sphere, noConstraint, [](std::vector<double> const &x) { return x[0] > 0.2; });
    checkRunInvariants(p, run, "failing region");
    ASSERT_TRUE(run.r.best && run.r.best->feasible);
    EXPECT_LE(maxDiff(run.r.best->x, {0.2, testfn::centre(1)}), 1e-2);
    EXPECT_GT(run.r.failedEvals, 0);
    for (auto const &e : run.evals) EXPECT_EQ(e.ok, e.x[0] <= 0.2) << e.index;
  }
  // x0 breaks sum(x) <= -1: the least violation leads until a feasible point is found.
  {
    OptParams p = boxParams(3, -1, 1, 0, 0.1, 1e-12, 5000, 100, false);
    RunLog run = runOn(p, testfn::sphere, [](std::vector<double> const &x) { return testfn::sum(x) + 1; });
    checkRunInvariants(p, run, "infeasible start");
    ASSERT_FALSE(run.improvements.empty());
    EXPECT_FALSE(run.improvements.front().feasible);
    for (size_t k = 1; k < run.improvements.size() && !run.improvements[k].feasible; k++) {
      EXPECT_LT(run.improvements[k].h, run.improvements[k - 1].h);
    }
    ASSERT_TRUE(run.r.best && run.r.best->feasible);
    std::vector<double> xStar = testfn::sphereUnderSum(3, -1);
    EXPECT_LE(maxDiff(run.r.best->x, xStar), 2e-2);
    EXPECT_LE(run.r.best->f - testfn::sphere(xStar), 0.01 * testfn::sphere(xStar));
  }
  // Nothing ever evaluates: the run still ends, with no incumbent.
  {
    OptParams p = boxParams(3, -1, 1, 0, 0.1, 0, -1, 100, true);
    RunLog run = runOn(p, testfn::sphere, noConstraint, [](std::vector<double> const &) { return true; });
    EXPECT_FALSE(run.r.best);
    EXPECT_EQ(run.r.stopReason, "mesh too fine");
    EXPECT_EQ(run.r.failedEvals, run.r.evals);
    EXPECT_LT(run.r.evals, 100000);
  }
  // A finite objective with a NaN constraint, or an infinite objective, is no evaluation.
  OptParams p = boxParams(1, -1, 1, 0, 0.1, 0, 10, 1, false);
  for (auto const &out : std::vector<std::vector<double>>{{1, nan}, {INFINITY, 0}, {nan, 0}, {1}}) {
    EvalPoint e = classify(p, {0}, out);
    EXPECT_FALSE(e.ok);
    EXPECT_FALSE(e.feasible);
    EXPECT_FALSE(isBetter(e, classify(p, {0}, {1e300, 5})));
  }
  EXPECT_TRUE(classify(p, {0}, {3, 0}).feasible);
  EXPECT_FALSE(classify(p, {0}, {3, 1e-300}).feasible);
  EXPECT_TRUE(isBetter(classify(p, {0}, {9, -1}), classify(p, {0}, {1, 0.5})));
  EXPECT_FALSE(isBetter(classify(p, {0}, {1, 0.5}), classify(p, {0}, {9, -1})));
}

TEST(Mads, BudgetBlocksAndStops)
{
  // The budget holds although one block would take more.
  {
    OptParams p = boxParams(10, -1, 1, 0, 0.1, 0, 7, 100, false);
    RunLog run = runOn(p, testfn::sphere, noConstraint);
    checkRunInvariants(p, run, "budget 7");
    EXPECT_EQ(run.r.evals, 7);
    EXPECT_EQ(run.r.stopReason, "MAX_BB_EVAL reached");
  }
  // Small blocks: a poll of 10 directions goes out 3 at a time and stops at the first good block.
  {
    OptParams p = boxParams(5, -1, 1, 0, 0.1, 1e-6, 2000, 3, false);
    p.minPollDirections = 1; // one basis: 10 directions
    RunLog run = runOn(p, testfn::sphere, noConstraint);
    checkRunInvariants(p, run, "blocks of 3");
    EXPECT_NE(std::find(run.blockSizes.begin(), run.blockSizes.end(), 3u), run.blockSizes.end());
    EXPECT_LT(run.r.evals, 10 * (run.r.iterations + 1)) << "some polls stopped early";
    ASSERT_TRUE(run.r.best);
    EXPECT_LE(maxDiff(run.r.best->x, sphereCentre(5)), 1e-3);
  }
  // MIN_MESH_SIZE: mesh 0.1 * 4^-l falls below 0.001 at level 4; the same seed repeats the run.
  {
    OptParams p = boxParams(3, -1, 1, 0, 0.1, 0.001, -1, 100, false);
    RunLog a = runOn(p, testfn::sphere, noConstraint);
    RunLog b = runOn(p, testfn::sphere, noConstraint);
    EXPECT_EQ(a.r.stopReason, "MIN_MESH_SIZE reached");
    EXPECT_EQ(a.r.level, 4);
    EXPECT_EQ(a.r.evals, b.r.evals);
    EXPECT_EQ(a.r.best->x, b.r.best->x);
    p.seed = 7;
    RunLog c = runOn(p, testfn::sphere, noConstraint);
    EXPECT_NE(c.evals[1].x, a.evals[1].x) << "another seed polls other directions";
  }
  // A stop request ends the run between blocks.
  {
    OptParams p = boxParams(4, -1, 1, 0, 0.1, 0, -1, 100, false);
    int asked = 0;
    RunLog run = runOn(p, testfn::sphere, noConstraint, nullptr, [&] { return ++asked > 5; });
    EXPECT_TRUE(run.r.interrupted);
    EXPECT_EQ(run.r.stopReason, "interrupted");
    EXPECT_TRUE(run.r.best);
    EXPECT_LE(run.r.blocks, 5);
  }
}

TEST(Mads, PollDirectionsAreOrthogonalIntegerColumnsWithinTheFrame)
{
  std::mt19937_64 rng(3);
  std::normal_distribution<double> normal;
  for (size_t n : {1u, 2u, 3u, 7u, 30u}) {
    for (int level = 0; level <= Mads::MAX_LEVEL; level += 1 + level / 4) {
      std::vector<double> u(n);
      for (double &v : u) v = normal(rng);
      double ratio = std::ldexp(1.0, level);
      std::vector<double> q = pollQ(u, ratio);
      double qq = testfn::norm2(q);
      SCOPED_TRACE("n=" + std::to_string(n) + " level=" + std::to_string(level));
      ASSERT_GE(qq, 1);
      ASSERT_LE(qq, ratio);
      // Not far below the frame: a longer q would have fitted otherwise.
      if (level >= 2 * 5 + int(std::log2(double(n)))) {
        EXPECT_GE(qq, ratio / 4);
      }
      for (double v : q) ASSERT_EQ(v, std::round(v));
      // Columns of |q|^2 I - 2 q q^T: pairwise orthogonal, of length |q|^2, inside the frame.
      auto col = [&](size_t j) {
        std::vector<double> h(n);
        for (size_t i = 0; i < n; i++) h[i] = (i == j ? qq : 0) - 2 * q[j] * q[i];
        return h;
      };
      for (size_t j = 0; j < std::min<size_t>(n, 8); j++) {
        std::vector<double> hj = col(j);
        EXPECT_DOUBLE_EQ(std::sqrt(testfn::norm2(hj)), qq);
        for (double v : hj) EXPECT_LE(std::fabs(v), ratio);
        for (size_t k = j + 1; k < std::min<size_t>(n, 8); k++) {
          std::vector<double> hk = col(k);
          double dot = 0;
          for (size_t i = 0; i < n; i++) dot += hj[i] * hk[i];
          EXPECT_NEAR(dot, 0, 1e-12 * qq * qq);
        }
      }
    }
  }
}

// True when the Gram matrix of the columns is positive definite (Cholesky), i.e. +-columns span
// positively.
bool spansPositively(std::vector<std::vector<double>> const &cols)
{
  size_t n = cols.size();
  std::vector<std::vector<double>> g(n, std::vector<double>(n));
  double scale = 0;
  for (size_t a = 0; a < n; a++) {
    for (size_t b = 0; b < n; b++) {
      for (size_t i = 0; i < n; i++) g[a][b] += cols[a][i] * cols[b][i];
    }
    scale = std::max(scale, g[a][a]);
  }
  for (size_t j = 0; j < n; j++) {
    for (size_t k = 0; k < j; k++) g[j][j] -= g[j][k] * g[j][k];
    if (g[j][j] <= 1e-12 * scale) return false;
    g[j][j] = std::sqrt(g[j][j]);
    for (size_t i = j + 1; i < n; i++) {
      for (size_t k = 0; k < j; k++) g[i][j] -= g[i][k] * g[j][k];
      g[i][j] /= g[j][j];
    }
  }
  return true;
}

TEST(Mads, PollBasesAreIntegerSpanningAndWithinTheFrame)
{
  std::mt19937_64 rng(5);
  std::normal_distribution<double> normal;
  int roundedCount = 0, total = 0;
  for (size_t n : {1u, 2u, 3u, 7u, 30u}) {
    for (int level = 0; level <= 30; level++) {
      std::vector<double> u(n);
      for (double &v : u) v = normal(rng);
      double ratio = std::ldexp(1.0, level);
      PollBasis basis(u, ratio);
      SCOPED_TRACE("n=" + std::to_string(n) + " level=" + std::to_string(level));
      std::vector<std::vector<double>> cols;
      for (size_t j = 0; j < n; j++) {
        cols.push_back(basis.column(j));
        for (double v : cols.back()) {
          ASSERT_EQ(v, std::round(v));
          ASSERT_LE(std::fabs(v), ratio);
        }
      }
      EXPECT_TRUE(spansPositively(cols)) << (basis.rounded() ? "rounded" : "integer reflection");
      roundedCount += basis.rounded();
      total++;
    }
  }
  EXPECT_GT(roundedCount, total * 3 / 4) << "the rounded reflection is the usual basis";
  // In a few dozen dimensions on coarse meshes, rounding now and then loses a rank: those polls
  // must fall back to the integer reflection.
  int fallbacks = 0;
  for (int trial = 0; trial < 3000; trial++) {
    size_t n = 26 + size_t(trial % 21);
    std::vector<double> u(n);
    for (double &v : u) v = normal(rng);
    PollBasis basis(u, trial % 2 ? 2.0 : 1.0);
    std::vector<std::vector<double>> cols;
    for (size_t j = 0; j < n; j++) cols.push_back(basis.column(j));
    ASSERT_TRUE(spansPositively(cols)) << "trial " << trial;
    fallbacks += !basis.rounded();
  }
  EXPECT_GT(fallbacks, 0);
  // Above the size where rounding is checked, the integer reflection is used.
  std::vector<double> u(PollBasis::MAX_ROUNDED_DIMENSION + 1);
  for (double &v : u) v = normal(rng);
  PollBasis big(u, std::ldexp(1.0, 20));
  EXPECT_FALSE(big.rounded());
  std::vector<double> b0 = big.column(0), b1 = big.column(1);
  double dot = 0;
  for (size_t i = 0; i < u.size(); i++) dot += b0[i] * b1[i];
  EXPECT_EQ(dot, 0);
  EXPECT_GT(testfn::norm2(b0), 0);
}

} // namespace
