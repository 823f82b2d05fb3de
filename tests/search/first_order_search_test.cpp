// Every search method tunes a first-order system to a known step response: the gain and time
// constant that produced the target are the closed-form optimum (the squared error is 0 there).
#include <chrono>
#include <cmath>
#include <thread>

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/config.h"
#include "compiler/compiled_sheet.h"
#include "doc/param_suite.h"
#include "remote/event_loop.h"
#include "search/backprop_search.h"
#include "search/nomad_server.h"
#include "search/particle_search.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "support/search_runs.h"
#include "support/sheet_harness.h"

namespace {

// y follows K with time constant tau; the target yt is the response of K = 2, tau = 0.5
// (dt / tau = 0.1). err sums the squared difference over the run.
constexpr float gainWanted = 2.0f, tauWanted = 0.5f;

SheetHarness firstOrder(std::string const &call)
{
  return SheetHarness({{"tick_count", "40"}, {"dt", "0.05"}, {"K", "1.5~4"}, {"tau", "0.45~0.6"},
                       {"y", "y[-dt] + dt / tau * (K - y[-dt])"}, {"yt", "yt[-dt] + 0.1 * (2 - yt[-dt])"},
                       {"err", "err[-dt] + (y - yt) * (y - yt)"}, {"s", call}},
                      false);
}

std::vector<PolicySearchDim> dimsOf(SheetHarness const &h)
{
  std::vector<PolicySearchDim> ret;
  for (char const *c : {"K", "tau"}) ret.push_back({int32_t(h.sheet->cellParams[h.cell(c)][0]), typeF, 0.25f});
  return ret;
}

// Parameter values of a set of tweaks.
std::pair<float, float> valuesOf(SheetHarness const &h, std::vector<PolicySearchDim> const &dims,
                                 std::vector<Eigen::MatrixXf> const &tweaks)
{
  return {getParamValue(dims[0], *h.sheet, tweaks[0])(0, 0), getParamValue(dims[1], *h.sheet, tweaks[1])(0, 0)};
}

TEST(FirstOrderSearch, SwarmAndEvolutionFindTheGainAndTimeConstant)
{
  SheetHarness h = firstOrder("minimize.particle(err, K, tau)");
  ASSERT_TRUE(h.ok()) << h.errors();
  auto dims = dimsOf(h);
  QueueScope q(4);
  for (uint32_t alg : {uint32_t(swarm), uint32_t(deRand1Bin)}) {
    ParticleSearchSpec spec;
    spec.params = dims;
    spec.rMetric = h.cs->getValue(h.cell("err"));
    spec.alg = alg;
    spec.sampleIndex = 39;
    spec.populationTarget = 40;
    spec.deCR = 0.5f;
    auto st = runParticleSearch(h.cs, spec, 120);
    auto gen = st->currentGeneration();
    ASSERT_TRUE(gen && !gen->empty());
    for (auto const &p : *gen) {
      for (auto const &t : p.tweaks) EXPECT_LE(t.cwiseAbs().maxCoeff(), 2.0f) << "alg " << alg;
      auto [k, tau] = valuesOf(h, dims, p.tweaks);
      // Tweaks in [-2, 2] of 0.25 units: K in [-0.5, 3.5], tau in [0.15, 0.75].
      EXPECT_TRUE(k >= -0.5f && k <= 3.5f && tau >= 0.15f && tau <= 0.75f) << k << " " << tau;
    }
    auto [k, tau] = valuesOf(h, dims, gen->front().tweaks);
    EXPECT_NEAR(k, gainWanted, 0.02f) << "alg " << alg;
    EXPECT_NEAR(tau, tauWanted, 0.02f) << "alg " << alg;
  }
}

// The same system by its step response in closed form. A gradient step differentiates one step
// from the pool's stored past, so through the recurrence above it would see only how K and tau move
// y within one step, not through the whole run.
SheetHarness firstOrderResponse()
{
  return SheetHarness({{"tick_count", "40"}, {"dt", "0.05"}, {"K", "1.5~4"}, {"tau", "0.45~0.6"},
                       {"y", "K * (1 - exp(-time / tau))"}, {"yt", "2 * (1 - exp(-time / 0.5))"},
                       {"err", "err[-dt] + (y - yt) * (y - yt)"}, {"s", "minimize.backprop(err)"}},
                      false);
}

TEST(FirstOrderSearch, GradientDescentFindsTheGainAndTimeConstant)
{
  SheetHarness h = firstOrderResponse();
  ASSERT_TRUE(h.ok()) << h.errors();
  auto dims = dimsOf(h);
  QueueScope q(3);
  BackpropSearchSpec spec;
  spec.params = dims;
  spec.rMetric = h.cs->getValue(h.cell("err"));
  spec.learning_rate = 0.01f;
  spec.trace_pool_size = 4;
  auto st = std::make_shared<BackpropSearchState>(h.cs, spec);
  srandom(3);
  runBackpropSteps(*st, 3000);
  ASSERT_GE(st->stepCount, 3000);
  float k = st->curParams->valueByParam_F(unsigned(dims[0].param));
  float tau = st->curParams->valueByParam_F(unsigned(dims[1].param));
  // The gradient search has no bounds of its own; it must still stay where the system is stable.
  EXPECT_TRUE(std::isfinite(k) && tau > 0.05f) << k << " " << tau;
  EXPECT_NEAR(k, gainWanted, 0.01f);
  EXPECT_NEAR(tau, tauWanted, 0.01f);
}

TEST(FirstOrderSearch, NomadFindsTheGainAndTimeConstant)
{
  SheetHarness h = firstOrder("minimize.nomad(err, K, tau)");
  ASSERT_TRUE(h.ok()) << h.errors();
  auto dims = dimsOf(h);
  installDir = PK_INSTALL_DIR;
  QueueScope q(3);
  NomadSearchSpec spec;
  spec.params = dims;
  spec.rMetric = h.cs->getValue(h.cell("err"));
  spec.sampleIndex = 39;
  spec.regularization = 0.0f;
  auto st = std::make_shared<NomadSearchState>(h.cs, spec);
  st->lastLookupTime = realtime();
  st->start();
  ASSERT_TRUE(st->running);
  ASSERT_GT(st->deets->pid, 0) << "the optimiser started";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto d = st->deets;
  while (!d->reaped && std::chrono::steady_clock::now() < deadline) {
    st->lastLookupTime = realtime();
    ioContext().run_for(std::chrono::milliseconds(10));
  }
  st->stop();
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!d->reaped && std::chrono::steady_clock::now() < deadline) ioContext().run_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(d->reaped);
  std::lock_guard lk(st->mutex);
  ASSERT_TRUE(st->bestSoln);
  for (auto const &s : st->solns) {
    for (auto const &t : s->tweaks) EXPECT_LE(t.cwiseAbs().maxCoeff(), 1.0f) << "within the bounds";
  }
  auto [k, tau] = valuesOf(h, dims, st->bestSoln->tweaks);
  EXPECT_NEAR(k, gainWanted, 0.01f);
  EXPECT_NEAR(tau, tauWanted, 0.01f);
}

} // namespace
