// Search specifications, the registry, the tweak mapping; particle swarm and differential
// evolution on a sheet whose optimum is known.
#include <cmath>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "compiler/compiled_sheet.h"
#include "doc/param_suite.h"
#include "search/particle_search.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "support/search_runs.h"
#include "support/sheet_harness.h"
#include "support/width_runner.h"

namespace {

// A quadratic cost of two parameters, minimal at a = 0.3, b = -0.2.
SheetHarness quadraticUnder(std::string const &call)
{
  return SheetHarness({{"tick_count", "3"}, {"dt", "0.1"}, {"a", "0~1"}, {"b", "0~1"},
                       {"cost", "(a - 0.3) * (a - 0.3) + (b + 0.2) * (b + 0.2)"}, {"s", call}},
                      false);
}

std::vector<PolicySearchDim> dimsOf(SheetHarness const &h, std::vector<std::string> const &cells)
{
  std::vector<PolicySearchDim> ret;
  for (auto const &c : cells) {
    // A cell may own several parameters; each becomes a scalar dimension of its own, searched at a
    // quarter of its range per tweak unit.
    for (unsigned p : h.sheet->cellParams[h.cell(c)]) ret.push_back({int32_t(p), typeF, 0.25f});
  }
  return ret;
}

TEST(SearchSpec, RegistryKeepsLookedUpStatesAndExpiresStaleOnes)
{
  SheetHarness h = quadraticUnder("minimize.particle(cost, a, b)");
  ASSERT_TRUE(h.ok()) << h.errors();
  auto dims = dimsOf(h, {"a", "b"});
  double clock = 1000.0;
  SearchRegistry<ParticleSearchSpec, ParticleSearchState> reg;
  // The registry reads time through this hook, so the test moves the clock by hand instead of
  // waiting 30 seconds.
  reg.now = [&] { return clock; };
  auto make = [&](ParticleSearchSpec const &s) {
    // The factory runs when no state with an equal specification is held; otherwise the held state
    // comes back.
    return reg.lookup(h.cs, s, [&] { return std::make_shared<ParticleSearchState>(h.cs, s); });
  };
  ParticleSearchSpec s1;
  s1.params = dims;
  s1.paramHash = 1;
  ParticleSearchSpec s2 = s1;
  s2.paramHash = 2;
  EXPECT_EQ(reg.lookup(nullptr, s1, [] { return nullptr; }), nullptr);
  auto st1 = make(s1);
  EXPECT_FALSE(st1->running);
  EXPECT_EQ(make(s1), st1) << "an equal specification finds the same state";
  // Set by hand, without starting a search: expiry is observed through this flag being cleared.
  st1->running = true;
  clock += 30.0;
  auto st2 = make(s2);
  EXPECT_NE(st2, st1);
  EXPECT_TRUE(st1->running) << "30 s exactly does not expire";
  clock += 0.1;
  EXPECT_EQ(make(s2), st2) << "finding an existing state expires nothing";
  EXPECT_TRUE(st1->running);
  ParticleSearchSpec s3 = s1;
  s3.deCR = 0.2f;
  // A new specification makes the registry sweep. The first state was last looked up at 1000 and
  // the clock stands at 1030.1, so it goes; the second was looked up just now and stays.
  make(s3);
  EXPECT_FALSE(st1->running) << "30.1 s: stopped and dropped";
  // st1 still holds the old object, so its address cannot be reused and a different pointer really
  // means a new state.
  EXPECT_NE(make(s1), st1);
}

TEST(SearchSpec, NaNKeysAreOrderedTotally)
{
  // With NaN unordered, a map would treat every NaN key as equal to every other key and lose entries.
  std::map<ParticleSearchSpec, int, SpecLess> m;
  float const nan = std::numeric_limits<float>::quiet_NaN();
  for (float base : {1.0f, nan, 2.0f, nan, 0.5f}) {
    ParticleSearchSpec s;
    s.baseValue = base;
    m[s]++;
  }
  // Five insertions give four keys: 0.5, 1, 2 and one NaN that was counted twice.
  EXPECT_EQ(m.size(), 4u);
  EXPECT_TRUE(std::isnan(m.rbegin()->first.baseValue)) << "NaN sorts last";
  EXPECT_EQ(m.rbegin()->second, 2);
  // These two differ in deCR alone, so the ordering has to reach that field to tell them apart.
  ParticleSearchSpec x, y;
  x.deCR = 0.1f;
  y.deCR = 0.2f;
  EXPECT_TRUE(SpecLess()(x, y));
  EXPECT_FALSE(x == y);
}

TEST(SearchSpec, TweaksMapToParameterValues)
{
  SheetHarness h({{"lin", "2~4"}, {"v", "vec3.param(\"\") ~ 1"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  unsigned p = h.sheet->cellParams[h.cell("lin")][0];
  PolicySearchDim d{int32_t(p), typeF, 0.25f};
  // Three samples sit at tweaks -1, 0 and 1. The cell starts at 2 with range 4, so the last value
  // is 2 + 0.25 * 4 = 3.
  auto vals = getValues(d, *h.sheet, 3);
  ASSERT_EQ(vals.size(), 3u);
  EXPECT_EQ(vals[0].first, -1.0f);
  EXPECT_EQ(vals[2].first, 1.0f);
  EXPECT_FLOAT_EQ(vals[2].second(0, 0), 2.0f + 0.25f * 4.0f);
  // A single sample is the centre, tweak 0, not the lower end.
  EXPECT_EQ(getValues(d, *h.sheet, 1).at(0).first, 0.0f);
  auto rel = getRelValues(d, 5);
  std::vector<float> want = {-1, -0.5f, 0, 0.5f, 1};
  for (size_t i = 0; i < 5; i++) EXPECT_FLOAT_EQ(rel[i](0, 0), want[i]);
  h.sheet->paramDist[p] = exponential;
  Eigen::MatrixXf one = Eigen::MatrixXf::Constant(1, 1, 1.0f);
  // Under the exponential distribution the tweak scales the value by a factor instead of adding to
  // it. The two functions differ in scale: at tweak 1 the exponent is 0.25 here and 1 in
  // getParamValues.
  EXPECT_FLOAT_EQ(getParamValue(d, *h.sheet, one)(0, 0), 2.0f * std::exp(0.25f));
  EXPECT_FLOAT_EQ(getParamValues(d, *h.sheet, 3).at(2)(0, 0), 2.0f * std::exp(1.0f));
  h.sheet->paramDist[p] = nonnegative;
  // The linear result would be 2 - 3 * 0.25 * 4 = -1, which is cut off at 0.
  EXPECT_EQ(getParamValue(d, *h.sheet, Eigen::MatrixXf::Constant(1, 1, -3.0f))(0, 0), 0.0f);
  // A negative index means that no parameter is attached: asking for one value throws, while
  // asking for a list gives an empty one.
  PolicySearchDim none{-1, typeF, 0.25f};
  EXPECT_THROW(getParamValue(none, *h.sheet, one), std::runtime_error);
  EXPECT_TRUE(getParamValues(none, *h.sheet, 3).empty());
  PolicySearchDim vec{int32_t(h.sheet->cellParams[h.cell("v")][0]), typeVec(3), 0.25f};
  EXPECT_EQ(getParamSize(vec), 3u);
  std::ostringstream os;
  os << WithSheet<PolicySearchDim>{d, h.sheet.get()};
  EXPECT_EQ(os.str(), "dim(" + h.sheet->getParamDesc(p) + "+-0.25)");
}

std::shared_ptr<ParticleSearchState> runSearch(SheetHarness const &h, ParticleSearchSpec const &spec, int gens)
{
  return runParticleSearch(h.cs, spec, gens);
}

TEST(ParticleSearch, EachAlgorithmFindsTheQuadraticsMinimumWithinBounds)
{
  SheetHarness h = quadraticUnder("minimize.particle(cost, a, b)");
  ASSERT_TRUE(h.ok()) << h.errors();
  auto dims = dimsOf(h, {"a", "b"});
  QueueScope q(4);
  for (uint32_t alg : {uint32_t(swarm), uint32_t(deRand1Bin)}) {
    ParticleSearchSpec spec;
    spec.params = dims;
    spec.rMetric = h.cs->getValue(h.cell("cost"));
    spec.alg = alg;
    spec.sampleIndex = 1;
    spec.populationTarget = 40;
    spec.deCR = 0.5f;
    auto st = runSearch(h, spec, 100);
    auto gen = st->currentGeneration();
    ASSERT_TRUE(gen && !gen->empty());
    auto const &best = gen->front();
    // Within 0.07 of the optimum in each parameter.
    EXPECT_LT(best.score, 5e-3f) << "alg " << alg;
    // The bound is two tweak units, so each parameter can reach 0.5 either side of its start and
    // both optima lie inside.
    for (auto const &p : *gen) {
      for (auto const &t : p.tweaks) EXPECT_LE(t.cwiseAbs().maxCoeff(), 2.0f);
    }
    // Tweak 1.2 of range 0.25 is 0.3; -0.8 is -0.2.
    EXPECT_NEAR(best.tweaks[0](0, 0), 1.2f, 0.3f) << "alg " << alg;
    EXPECT_NEAR(best.tweaks[1](0, 0), -0.8f, 0.3f) << "alg " << alg;
    st->writeBackBestParams();
    // The tolerance matches the one on the tweak: 0.3 units of 0.25 are 0.075.
    EXPECT_NEAR(h.sheet->params.valueByParam_F(unsigned(dims[0].param)), 0.3f, 0.075f);
    // Tweaks are relative to the sheet's current values. Left at the written optimum, the next
    // algorithm would find its best tweak near 0 instead of 1.2 and -0.8, so both parameters go
    // back to 0.
    h.sheet->params.mutValueByParam(unsigned(dims[0].param)).setZero();
    h.sheet->params.mutValueByParam(unsigned(dims[1].param)).setZero();
  }
}

TEST(ParticleSearch, SameSeedsGiveTheSameResultWithAnyWorkerCount)
{
  SheetHarness h = quadraticUnder("minimize.particle(cost, a, b)");
  ASSERT_TRUE(h.ok()) << h.errors();
  auto dims = dimsOf(h, {"a", "b"});
  ParticleSearchSpec spec;
  spec.params = dims;
  spec.rMetric = h.cs->getValue(h.cell("cost"));
  spec.sampleIndex = 2;
  spec.populationTarget = 24;
  std::vector<std::vector<float>> results;
  for (int workers : {1, 4, 7}) {
    QueueScope q(workers);
    // The seed is global, so it is set again before each run to give all worker counts the same
    // random numbers.
    particleSearchSeed = 100;
    auto st = runSearch(h, spec, 8);
    std::vector<float> r;
    // Scores are collected in generation order and compared exactly, so neither the order in which
    // workers finish nor rounding may affect the result.
    for (auto const &p : *st->currentGeneration()) r.push_back(p.score);
    results.push_back(r);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

TEST(ParticleSearch, SameSeedsGiveTheSameResultAtEveryBatchWidth)
{
  // Noise fixed per run makes a lane that reads another lane's seed or parameters show.
  SheetHarness h({{"tick_count", "4"}, {"dt", "0.1"}, {"a", "0~1"}, {"b", "0~1"},
                  {"cost", "(a - 0.3) * (a - 0.3) + (b + 0.2) * (b + 0.2) + 0.01 * randomNormalRun()"},
                  {"s", "minimize.particle(cost, a, b)"}},
                 false);
  ASSERT_TRUE(h.ok()) << h.errors();
  auto dims = dimsOf(h, {"a", "b"});
  for (uint32_t alg : {uint32_t(swarm), uint32_t(deRand1Bin)}) {
    ParticleSearchSpec spec;
    spec.params = dims;
    spec.rMetric = h.cs->getValue(h.cell("cost"));
    spec.alg = alg;
    spec.sampleIndex = 3;
    spec.populationTarget = 20;
    spec.deCR = 0.5f;
    std::vector<std::vector<float>> scores, tweaks;
    for (int width : {1, 4, 8}) {
      // The queue is rebuilt with a runner of the given width while the worker count stays at 3,
      // so a difference can only come from batching.
      QueueScope q(3, widthRunner(width));
      particleSearchSeed = 7;
      auto st = runSearch(h, spec, 6);
      std::vector<float> s, t;
      for (auto const &p : *st->currentGeneration()) {
        s.push_back(p.score);
        for (auto const &m : p.tweaks) t.push_back(m(0, 0));
      }
      // Empty results would compare equal at all widths and prove nothing.
      ASSERT_FALSE(s.empty());
      scores.push_back(s);
      tweaks.push_back(t);
    }
    for (size_t i : {1u, 2u}) {
      EXPECT_EQ(scores[0], scores[i]) << "alg " << alg << ", width " << (i == 1 ? 4 : 8);
      EXPECT_EQ(tweaks[0], tweaks[i]) << "alg " << alg << ", width " << (i == 1 ? 4 : 8);
    }
  }
}

TEST(ParticleSearch, EvolutionWithFewerThanFourParticlesIsRefused)
{
  SheetHarness h = quadraticUnder("minimize.derand1bin(cost, a, b)");
  ASSERT_TRUE(h.ok()) << h.errors();
  auto dims = dimsOf(h, {"a", "b"});
  ParticleSearchSpec spec;
  spec.params = dims;
  spec.alg = deRand1Bin;
  // Differential evolution of this kind combines three distinct particles other than the current
  // one, so four is the smallest population that works. start must refuse to run below that.
  spec.populationTarget = 3;
  ParticleSearchState st(h.cs, spec);
  EXPECT_NE(st.setupError(), "");
  st.start();
  EXPECT_FALSE(st.running);
  // A previous generation of three still yields (no trials) instead of looping.
  std::vector<ParticleSearchState::Particle> prev(3, st.mkRandomParticle()), next;
  st.doDeRand1Bin(prev, next);
  EXPECT_TRUE(next.empty());
}

TEST(ParticleSearch, SwarmKeepsTheNearBestBandAndMovesTheRest)
{
  SheetHarness h = quadraticUnder("minimize.particle(cost, a)");
  ASSERT_TRUE(h.ok()) << h.errors();
  auto dims = dimsOf(h, {"a"});
  ParticleSearchSpec spec;
  spec.params = dims;
  spec.populationTarget = 50;
  ParticleSearchState st(h.cs, spec);
  // Makes the generation built below the second one, on which the limit on kept particles depends.
  st.generationCount = 1;
  auto mk = [](float x, float v, float score) {
    ParticleSearchState::Particle p({Eigen::MatrixXf::Constant(1, 1, x)}, {Eigen::MatrixXf::Constant(1, 1, v)});
    p.evaluated = true;
    p.score = score;
    return p;
  };
  // Band edge: best 1, band 1 + 0.01 * 2 = 1.02; exactly 1.02 moves.
  std::vector<ParticleSearchState::Particle> prev = {mk(0.5f, 0.1f, 1.0f), mk(1.9f, 1.0f, 1.01f), mk(-1.0f, 0.5f, 1.02f)};
  std::vector<ParticleSearchState::Particle> next;
  st.doSwarm(prev, next);
  ASSERT_EQ(next.size(), 3u);
  // Its score of 1.01 is inside the band, so the particle keeps its evaluation and is not
  // simulated again; its velocity of 1 is reset to 0.
  EXPECT_TRUE(next[1].evaluated);
  EXPECT_EQ(next[1].tweakVels[0](0, 0), 0.0f);
  EXPECT_FALSE(next[2].evaluated);
  // The old velocity is damped and a pull towards the best particle at 0.5 is added: 0.4625 +
  // 0.015 = 0.4775, which moves the particle from -1 to -0.5225.
  float v = 0.5f * 0.925f + (0.5f - -1.0f) * 0.01f;
  EXPECT_FLOAT_EQ(next[2].tweaks[0](0, 0), -1.0f + v);
  // 41 kept at most in the second generation.
  std::vector<ParticleSearchState::Particle> many(60, mk(0.0f, 0.0f, 1.0f)), kept;
  st.doSwarm(many, kept);
  EXPECT_EQ(kept.size(), 41u);
}

} // namespace
