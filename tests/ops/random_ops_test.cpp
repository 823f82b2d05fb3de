// random, randomNormal and randomNormalRun compiled into sheets: call-site keys in formula order,
// seed words per lane and step, the lanes drawn side by side equal to one-at-a-time draws.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "lane_runner.h"
#include "ops/random_draws.h"
#include "ops/random_ops.h"

namespace {

std::vector<float> padFloats(LaneRun const &r, int step, ValSuite const &v, int lane)
{
  auto b = r.padLane(step, v, lane);
  std::vector<float> ret(b.size() / 4);
  std::memcpy(ret.data(), b.data(), b.size());
  return ret;
}

float uniform(uint64_t key, uint64_t word)
{
  float x;
  op_random(x, key, word);
  return x;
}

std::vector<float> normals(uint64_t key, uint64_t word, size_t n)
{
  std::vector<float> v(n);
  op_randomNormal(v.data(), n, key, word);
  return v;
}

std::vector<uint64_t> const seeds = {0, 1, 77, uint64_t(1) << 40, 123456789, 5, 6, 77};

TEST(RandomOps, CallSitesDrawTheirOwnKeyedValues)
{
  SheetHarness h({{"c", "latch(random(), randomNormal(random()))"},
                  {"m", "mat2x3.randomNormal()"},
                  {"v", "vec5.randomNormal(seed)"},
                  {"run", "randomNormalRun()"},
                  {"run3", "randomNormalRun(3)"},
                  {"vrun", "vec3.randomNormalRun(2)"},
                  {"adj", "random(-100000)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(h.type("m"), typeMat(2, 3));
  auto uni = results(h, "c", AstType::random);
  auto nor = results(h, "c", AstType::randomNormal);
  ASSERT_EQ(uni.size(), 2u);
  ASSERT_EQ(nor.size(), 1u);
  // Keys: the cell name's hash plus the call's place in formula order (outer before inner).
  uint64_t k0 = randomCallSiteKey("c", 0), k1 = randomCallSiteKey("c", 1), k2 = randomCallSiteKey("c", 2);
  for (auto [width, active] : {std::pair{1, 1}, {4, 3}, {8, 8}, {8, 2}}) {
    std::vector<LaneSpec> lanes;
    for (int l = 0; l < active; l++) lanes.push_back({seeds[size_t(l)], -1, nullptr});
    LaneRun r = runLanes(h, width, lanes, 3);
    for (int l = 0; l < active; l++) {
      for (int s = 0; s < 3; s++) {
        SCOPED_TRACE(testing::Message() << "width " << width << " lane " << l << " step " << s);
        uint64_t sd = seeds[size_t(l)];
        uint64_t w = randomStepSeedWord(sd, 0, s);
        float inner = uniform(k2, w);
        EXPECT_EQ(padFloats(r, s, uni[0], l)[0], uniform(k0, w));
        EXPECT_EQ(padFloats(r, s, uni[1], l)[0], inner);
        EXPECT_EQ(padFloats(r, s, nor[0], l)[0], normals(k1, randomStepSeedWord(sd, randomAdjustment(inner), s), 1)[0]);
        for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(r.f(l, s, "m", i), normals(randomCallSiteKey("m", 0), w, 6)[i]);
        std::vector<float> vv = normals(randomCallSiteKey("v", 0), randomStepSeedWord(sd, randomAdjustment(float(sd)), s), 5);
        for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(r.f(l, s, "v", i), vv[i]);
        EXPECT_EQ(r.f(l, s, "run"), normals(randomCallSiteKey("run", 0), sd, 1)[0]);
        EXPECT_EQ(r.f(l, s, "run3"), r.f(l, 0, "run3"));
        EXPECT_EQ(r.f(l, s, "run3"), normals(randomCallSiteKey("run3", 0), sd + 3, 1)[0]);
        for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(r.f(l, s, "vrun", i), normals(randomCallSiteKey("vrun", 0), sd + 2, 3)[i]);
        EXPECT_EQ(r.f(l, s, "adj"), uniform(randomCallSiteKey("adj", 0), randomStepSeedWord(sd, uint64_t(-100000), s)));
      }
      // Seed 0: fixed values where the seed word is 0.
      if (seeds[size_t(l)] == 0) {
        EXPECT_EQ(padFloats(r, 0, uni[0], l)[0], 0.5f);
        EXPECT_NE(padFloats(r, 1, uni[0], l)[0], 0.5f);
        EXPECT_EQ(r.f(l, 0, "m", 0), 0.0f);
        EXPECT_EQ(r.f(l, 2, "run"), 0.0f);
        EXPECT_NE(r.f(l, 2, "run3"), 0.0f);
        EXPECT_EQ(r.f(l, 1, "adj"), 0.5f);
        EXPECT_NE(r.f(l, 2, "adj"), 0.5f);
      }
    }
    // Inactive lanes: zero, a zero matrix for the matrix forms.
    for (int l = active; l < width; l++) {
      EXPECT_TRUE(allZero(r.padLane(1, uni[0], l)));
      EXPECT_TRUE(allZero(r.padLane(1, *h.result("m", AstType::randomNormal), l)));
    }
  }
}

TEST(RandomOps, OrdinalsCountPerCellAcrossNestedCompiles)
{
  // Cell b is compiled in the middle of a's formula (a refers to it before b's turn comes): its two
  // calls must not move the numbering of a's calls, nor a's calls that of b's.
  SheetHarness h({{"a", "random() + b + random()"}, {"b", "random() + random()"}, {"c", "b"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  auto ua = results(h, "a", AstType::random);
  auto ub = results(h, "b", AstType::random);
  ASSERT_EQ(ua.size(), 2u);
  ASSERT_EQ(ub.size(), 2u);
  LaneRun r = runLanes(h, 4, {{3, -1, nullptr}, {8, -1, nullptr}}, 3);
  for (int l = 0; l < 2; l++) {
    for (int s = 0; s < 3; s++) {
      uint64_t w = randomStepSeedWord(l ? 8 : 3, 0, s);
      EXPECT_EQ(padFloats(r, s, ua[0], l)[0], uniform(randomCallSiteKey("a", 0), w));
      EXPECT_EQ(padFloats(r, s, ua[1], l)[0], uniform(randomCallSiteKey("a", 1), w));
      EXPECT_EQ(padFloats(r, s, ub[0], l)[0], uniform(randomCallSiteKey("b", 0), w));
      EXPECT_EQ(padFloats(r, s, ub[1], l)[0], uniform(randomCallSiteKey("b", 1), w));
    }
  }
}

TEST(RandomOps, SameInputsSameValues)
{
  // Recompiling gives the same values; the adjustment rounds halves away from zero; lanes with one
  // seed agree, other seeds differ.
  auto valueOf = [](std::string const &formula, uint64_t sd) {
    SheetHarness h(Defs{{"c", formula}});
    EXPECT_TRUE(h.ok()) << h.errors();
    return runLanes(h, 1, {{sd, -1, nullptr}}, 3).f(0, 2, "c");
  };
  EXPECT_EQ(valueOf("random(0.5)", 9), valueOf("random(1)", 9));
  EXPECT_EQ(valueOf("random(-0.5)", 9), valueOf("random(-1)", 9));
  EXPECT_EQ(valueOf("random(0.49)", 9), valueOf("random()", 9));
  EXPECT_NE(valueOf("random()", 9), valueOf("random()", 10));
  EXPECT_EQ(valueOf("random()", 9), valueOf("random()", 9 + (uint64_t(1) << 32)));
  SheetHarness h(Defs{{"c", "random()"}});
  LaneRun r = runLanes(h, 8, {{4, -1, nullptr}, {4, -1, nullptr}, {5, -1, nullptr}}, 2);
  EXPECT_EQ(r.f(0, 1, "c"), r.f(1, 1, "c"));
  EXPECT_NE(r.f(0, 1, "c"), r.f(2, 1, "c"));
}

TEST(RandomOps, LanesDrawnTogetherEqualLanesDrawnAlone)
{
  uint64_t key = randomCallSiteKey("k", 3);
  uint64_t words[8] = {0, 1, 2, 100000, uint64_t(1) << 33, 99, 12345678901ull, 42};
  // The second pass finds the draws of the first in the process's memo (and the 7-float ones not).
  for (int pass = 0; pass < 2; pass++)
  for (RandomDraw kind : {RandomDraw::uniform, RandomDraw::normal}) {
    for (uint32_t n : {1u, 4u, 7u}) {
      if (kind == RandomDraw::uniform && n != 1) continue;
      for (int live : {0, 1, 2, 5, 8}) {
        uint32_t stride = 16 * ((4 * n + 15) / 16);
        std::vector<uint8_t> out8(8 * stride, 0xA5), out4(4 * stride, 0xA5);
        drawLanes<8>(kind, key, words, live, out8.data(), stride, n);
        drawLanes<4>(kind, key, words, live < 4 ? live : 4, out4.data(), stride, n);
        for (int i = 0; i < 8; i++) {
          std::vector<float> want(n, 0.0f);
          if (i < live) {
            if (kind == RandomDraw::uniform) want[0] = uniform(key, words[i]);
            else want = normals(key, words[i], n);
          }
          for (uint32_t c = 0; c < n; c++) {
            float got;
            std::memcpy(&got, out8.data() + i * stride + 4 * c, 4);
            EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want[c])) << "lane " << i << " live " << live;
            if (i < 4) {
              std::memcpy(&got, out4.data() + i * stride + 4 * c, 4);
              EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(i < 4 && i < live ? want[c] : 0.0f));
            }
          }
        }
      }
    }
  }
}

TEST(RandomOps, MemoGivesOnlyTheDrawItKept)
{
  // One set of four: with more than four draws kept, each further one gives up an earlier one.
  RandomDrawMemo memo(2);
  float got[4] = {9, 9, 9, 9};
  float const a[4] = {0.25f, -1.5f, 2.0f, 3.0f}, b[1] = {0.75f};
  EXPECT_FALSE(memo.find(RandomDraw::uniform, 7, 1, 1, got)) << "an empty memo";
  memo.keep(RandomDraw::normal, 7, 1, 4, a);
  ASSERT_TRUE(memo.find(RandomDraw::normal, 7, 1, 4, got));
  EXPECT_EQ(std::vector<float>(got, got + 4), std::vector<float>(a, a + 4));
  struct Miss {
    RandomDraw kind;
    uint64_t key, word;
    uint32_t n;
  } const misses[] = {
    {RandomDraw::uniform, 7, 1, 4}, // another kind
    {RandomDraw::normal, 8, 1, 4},  // another key
    {RandomDraw::normal, 7, 2, 4},  // another seed word
    {RandomDraw::normal, 7, 1, 3},  // another float count
  };
  for (auto const &m : misses) EXPECT_FALSE(memo.find(m.kind, m.key, m.word, m.n, got)) << m.key << " " << m.word << " " << m.n;
  memo.keep(RandomDraw::uniform, 7, 2, 1, b);
  ASSERT_TRUE(memo.find(RandomDraw::uniform, 7, 2, 1, got));
  EXPECT_EQ(got[0], 0.75f);
  EXPECT_TRUE(memo.find(RandomDraw::normal, 7, 1, 4, got)) << "two draws share the set";
  // Draws of more floats than it keeps are never kept.
  float five[5] = {1, 2, 3, 4, 5};
  memo.keep(RandomDraw::normal, 7, 3, 5, five);
  EXPECT_FALSE(memo.find(RandomDraw::normal, 7, 3, 5, five));
  // Ten more: whatever it still finds is what was kept for exactly those inputs.
  for (uint64_t w = 10; w < 20; w++) {
    float v = float(w);
    memo.keep(RandomDraw::uniform, 7, w, 1, &v);
  }
  int found = 0;
  for (uint64_t w = 10; w < 20; w++) {
    if (!memo.find(RandomDraw::uniform, 7, w, 1, got)) continue;
    found++;
    EXPECT_EQ(got[0], float(w));
  }
  EXPECT_GE(found, 1);
  EXPECT_LE(found, 4) << "one set holds four";
  EXPECT_TRUE(memo.find(RandomDraw::uniform, 7, 19, 1, got)) << "the draw kept last";
}

TEST(RandomOps, RefusedCalls)
{
  UsageCase const cases[] = {
    {"random(1, 2)", "Usage:\n  random() -- in [0, 1)\n  random(seedAdj) -- in [0, 1)", "Called as random(F, F)"},
    {"random(\"a\")", "Usage:\n  random()", "Called as random(string)"},
    {"randomNormal(1, 2)", "Usage:\n  randomNormal() -- mean 0, variance 1\n  randomNormal(seedAdj) -- mean 0, variance 1",
     "randomNormal(F, F)"},
    {"randomNormalRun(\"x\")",
     "Usage:\n  randomNormalRun() -- mean 0, variance 1. Fixed through time.\n  randomNormalRun(seedAdj) -- mean 0, variance 1. Fixed through time",
     "Called as randomNormalRun(string)"},
    {"cvec3.randomNormal()", "Usage:\n  randomNormal()", "randomNormal()"},
    {"cmat2.randomNormalRun(1)", "Usage:\n  randomNormalRun()", "randomNormalRun(F)"},
  };
  expectUsageErrors(cases);
}

}  // namespace
