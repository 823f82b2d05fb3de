// Distribution checks of the seeded draws as kernels take them: one value per step from seed words
// seed + tick × 100000, against the uniform and normal distributions (statistic computed with numpy).
#include <gtest/gtest.h>

#include "support/python.h"

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ops/random_draws.h"

namespace {

constexpr int kDraws = 20000;

struct KsResult {
  double d = 1, crit = 0;
};

KsResult ksTest(char const *dist, std::vector<float> const &sample)
{
  std::string in = std::string(dist) + "\n";
  char buf[32];
  for (float x : sample) {
    std::snprintf(buf, sizeof buf, "%.9g\n", double(x));
    in += buf;
  }
  std::istringstream out(runPythonScript(std::string(PK_SOURCE_DIR) + "/tests/ops/ks_oracle.py", "", in));
  KsResult r;
  out >> r.d >> r.crit;
  EXPECT_FALSE(out.fail()) << "no statistic from the oracle";
  return r;
}

// kDraws values of one call site over consecutive ticks of one run.
std::vector<float> stepSample(std::function<float(uint64_t key, uint64_t seedWord)> const &draw, uint64_t seed)
{
  uint64_t key = randomCallSiteKey("Cell1", 0);
  std::vector<float> ret;
  for (int tick = 1; tick <= kDraws; tick++) ret.push_back(draw(key, randomStepSeedWord(seed, 0, tick)));
  return ret;
}

float uniformAt(uint64_t key, uint64_t word)
{
  float r;
  op_random(r, key, word);
  return r;
}

float normalAt(uint64_t key, uint64_t word)
{
  float r;
  op_randomNormal(r, key, word);
  return r;
}

TEST(RandomStats, DrawsFollowTheirDistributions)
{
  struct Case {
    char const *name;
    char const *dist;
    std::vector<float> sample;
  };
  std::vector<Case> cases;
  cases.push_back({"uniform per step", "uniform", stepSample(uniformAt, 1)});
  cases.push_back({"uniform per step, another seed", "uniform", stepSample(uniformAt, 987654321)});
  cases.push_back({"normal per step", "normal", stepSample(normalAt, 1)});
  // The elements of a vec4 draw: both members of each accepted pair.
  std::vector<float> elems;
  for (int tick = 1; elems.size() < size_t(kDraws); tick++) {
    float m[4];
    op_randomNormal(m, 4, randomCallSiteKey("Cell2", 3), randomStepSeedWord(5, 0, tick));
    elems.insert(elems.end(), m, m + 4);
  }
  cases.push_back({"normal vector elements", "normal", elems});
  // Different call sites at one step: the key varies, the seed word stays.
  std::vector<float> across;
  for (int ord = 0; ord < kDraws; ord++) across.push_back(uniformAt(randomCallSiteKey("Cell1", ord), 300000));
  cases.push_back({"uniform across call sites", "uniform", across});
  for (auto const &c : cases) {
    KsResult r = ksTest(c.dist, c.sample);
    EXPECT_LT(r.d, r.crit) << c.name;
    RecordProperty(std::string("ks ") + c.name, std::to_string(r.d) + " < " + std::to_string(r.crit));
  }
}

TEST(RandomStats, StatisticRejectsAWrongDistribution)
{
  // Squared uniforms and uniforms taken for normals must fail, so the check above can fail.
  std::vector<float> sq = stepSample(uniformAt, 1);
  for (float &x : sq) x = x * x;
  KsResult r = ksTest("uniform", sq);
  EXPECT_GT(r.d, r.crit);
  r = ksTest("normal", stepSample(uniformAt, 2));
  EXPECT_GT(r.d, r.crit);
}

}  // namespace
