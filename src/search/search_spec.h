#pragma once
// Search dimensions and their tweak mapping, the specification records that key searches and
// terrain maps, the base of search states and the per-kind registry.
#include <compare>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include <atomic>

#include "base/chunky.h"
#include "base/clock.h"
#include "runtime/boxed.h"
#include "runtime/draw_op_handle.h"

struct CompiledSheet;
struct ReplayBuffer;
struct Sheet;
struct Trace;

// Floats of a tweak of the dimension's type (F 1, CF 2, real r*c, complex 2*r*c); fatal otherwise.
uint32_t getParamSize(PolicySearchDim const &d);
// A zero tweak of the dimension's type (complex matrices r x 2c); fatal for other types.
Eigen::MatrixXf getParamZero(PolicySearchDim const &d);
// True when the dimension names a parameter.
inline bool dimValid(PolicySearchDim const &d)
{
  return d.param != -1;
}
// The parameter's current value in the sheet; "null param" when none.
Eigen::MatrixXf getParamBase(PolicySearchDim const &d, Sheet const &sheet);
// The value one tweak gives (exponential: base*exp(tweak*range)); "null param" when none.
Eigen::MatrixXf getParamValue(PolicySearchDim const &d, Sheet const &sheet, Eigen::MatrixXf const &tweak);
// n tweaks: evenly spaced in [-1, 1] for a one-float tweak, bipolar Halton rows otherwise; zeros for n <= 1.
std::vector<Eigen::MatrixXf> getRelValues(PolicySearchDim const &d, int n);
// The values of getRelValues mapped with the parameter's own range in every form; empty when none.
std::vector<Eigen::MatrixXf> getParamValues(PolicySearchDim const &d, Sheet const &sheet, int n);
// (position, value) pairs at the evenly spaced positions, every tweak element the position.
std::vector<std::pair<float, Eigen::MatrixXf>> getValues(PolicySearchDim const &d, Sheet const &sheet, int n);
// Copies value into the trace's own parameters for the dimension's parameter; nothing when none.
void setOverride(PolicySearchDim const &d, Trace &trace, Eigen::MatrixXf const &value);
// Position i of n evenly spaced in [-1, 1]; 0 for n <= 1.
float evenPosition(int i, int n);

// Floats ordered totally: NaN after every number and equivalent to NaN, so that map keys holding
// NaN stay ordered.
std::weak_ordering floatOrder(float a, float b);
std::strong_ordering dimOrder(PolicySearchDim const &a, PolicySearchDim const &b);
std::weak_ordering dimsOrder(std::span<PolicySearchDim const> a, std::span<PolicySearchDim const> b);
bool operator==(PolicySearchDim const &a, PolicySearchDim const &b);

// What the particle searches run: 0 swarm, 1 deRand1Bin, 2 deBest2Bin.
enum ParticleSearchAlg : uint32_t { swarm = 0, deRand1Bin = 1, deBest2Bin = 2 };

struct ParticleSearchSpec {
  std::span<PolicySearchDim const> params;
  BoxedRef rMetric;
  uint32_t alg = swarm;
  uint64_t paramHash = 0;
  uint64_t compiledSheetEpoch = 0;
  int32_t sampleIndex = 0;
  float baseValue = 0.0f;
  std::shared_ptr<ReplayBuffer> replayBuffer;
  float accelTowardsBest = 0.01f;
  float velCoeff = 0.925f;
  float initialParamSigma = 1.5f;
  float initialVelSigma = 0.05f;
  float deFAC = 0.9f;
  float deCR = 0.1f;
  int32_t populationTarget = 50;
};

struct NomadSearchSpec {
  std::span<PolicySearchDim const> params;
  BoxedRef rMetric;
  uint64_t paramHash = 0;
  uint64_t compiledSheetEpoch = 0;
  int32_t numSeeds = 1;
  int32_t sampleIndex = 0;
  float baseValue = 0.0f;
  std::shared_ptr<ReplayBuffer> replayBuffer;
  float regularization = 0.1f;
  float initial_mesh_size = 0.1f;
  float min_mesh_size = 0.001f;
};

struct BackpropSearchSpec {
  std::span<PolicySearchDim const> params;
  BoxedRef rMetric;
  uint64_t paramHash = 0;
  uint64_t compiledSheetEpoch = 0;
  float regularization = 0.0f;
  float learning_rate = 0.003f;
  float beta1 = 0.9f;
  float beta2 = 0.99f;
  float eps = 1e-8f;
  int32_t minibatch_size = 8;
  int32_t trace_pool_size = 50;
  std::vector<std::shared_ptr<ReplayBuffer>> replayBuffers;
};

struct PolicyTerrainSpec {
  PolicySearchDim xVar{-1, typeF, 0.25f};
  PolicySearchDim yVar{-1, typeF, 0.25f};
  std::vector<BoxedRef> rMetrics;
  uint64_t paramHash = 0;
  uint64_t compiledSheetEpoch = 0;
  int32_t sampleIndex = 0;
  std::vector<float> baseValues;
  std::shared_ptr<ReplayBuffer> replayBuffer;
  int32_t numSeeds = 1;

  // Some metric and both dimensions set.
  bool valid() const { return !rMetrics.empty() && dimValid(xVar) && dimValid(yVar); }
};

std::weak_ordering operator<=>(ParticleSearchSpec const &a, ParticleSearchSpec const &b);
std::weak_ordering operator<=>(NomadSearchSpec const &a, NomadSearchSpec const &b);
std::weak_ordering operator<=>(BackpropSearchSpec const &a, BackpropSearchSpec const &b);
std::weak_ordering operator<=>(PolicyTerrainSpec const &a, PolicyTerrainSpec const &b);
bool operator==(ParticleSearchSpec const &a, ParticleSearchSpec const &b);
bool operator==(NomadSearchSpec const &a, NomadSearchSpec const &b);
bool operator==(BackpropSearchSpec const &a, BackpropSearchSpec const &b);
bool operator==(PolicyTerrainSpec const &a, PolicyTerrainSpec const &b);

// Map order of specification records.
struct SpecLess {
  template <typename T>
  bool operator()(T const &a, T const &b) const
  {
    return (a <=> b) < 0;
  }
};

// "dim(" description "+-" range ")".
std::ostream &operator<<(std::ostream &os, WithSheet<PolicySearchDim> const &d);
// "NomadSearchSpec(rMetric=... paramHash=... compiledSheetEpoch=... sampleIndex=... baseValue=...)".
std::ostream &operator<<(std::ostream &os, NomadSearchSpec const &s);
// "CompiledSheet(" epoch or "nullptr" ")".
std::ostream &operator<<(std::ostream &os, std::shared_ptr<CompiledSheet const> const &cs);

// The sheet a compiled sheet was made from, shared; std::bad_weak_ptr when it is gone.
std::shared_ptr<Sheet> sheetOf(CompiledSheet const &cs);

// What every search state has: its compiled sheet and sheet, a mutex for results, the stamp of its
// last look-up and whether it runs.
struct GenericSearchState {
  std::shared_ptr<CompiledSheet const> compiledSheet;
  std::shared_ptr<Sheet> sheet;
  std::mutex mutex;
  std::atomic<double> lastLookupTime{0.0};
  std::atomic<bool> running{false};

  explicit GenericSearchState(std::shared_ptr<CompiledSheet const> compiledSheet);
  virtual ~GenericSearchState();
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void clear() = 0;
};

// Seconds without a look-up after which a state is dropped when another is made.
constexpr double searchStateExpiry = 30.0;

// One search kind's states by specification.
template <typename Spec, typename State>
struct SearchRegistry {
  std::map<Spec, std::shared_ptr<State>, SpecLess> stateCacheBySpec;
  std::mutex stateCacheMutex;
  // Replaceable clock, for tests.
  std::function<double()> now = realtime;

  // The state of spec, made idle when absent; states unused for more than 30 s are stopped and
  // dropped when a new one is made. Null for a null compiled sheet.
  std::shared_ptr<State> lookup(std::shared_ptr<CompiledSheet const> const &cs, Spec const &spec,
                                std::function<std::shared_ptr<State>()> const &make)
  {
    if (!cs) return nullptr;
    std::lock_guard lk(stateCacheMutex);
    auto &slot = stateCacheBySpec[spec];
    if (slot) {
      slot->lastLookupTime = now();
      return slot;
    }
    double t = now();
    std::vector<Spec const *> expired;
    for (auto &[k, st] : stateCacheBySpec) {
      if (st && t - st->lastLookupTime > searchStateExpiry) {
        st->stop();
        expired.push_back(&k);
      }
    }
    for (Spec const *k : expired) stateCacheBySpec.erase(*k);
    auto &fresh = stateCacheBySpec[spec];
    fresh = make();
    fresh->lastLookupTime = t;
    return fresh;
  }
  // Stops every state and forgets them (at exit).
  void stopAll()
  {
    std::map<Spec, std::shared_ptr<State>, SpecLess> all;
    {
      std::lock_guard lk(stateCacheMutex);
      all.swap(stateCacheBySpec);
    }
    for (auto &[k, st] : all) {
      if (st) st->stop();
    }
  }
  size_t size()
  {
    std::lock_guard lk(stateCacheMutex);
    return stateCacheBySpec.size();
  }
};

// The one registry of a search kind, made on first use; every state in it is stopped at exit.
template <typename Spec, typename State>
SearchRegistry<Spec, State> &searchRegistryOf()
{
  static auto *reg = [] {
    auto *r = new SearchRegistry<Spec, State>();
    std::atexit([] { searchRegistryOf<Spec, State>().stopAll(); });
    return r;
  }();
  return *reg;
}

// lookup of a kind whose states are made from (compiled sheet, spec).
template <typename State, typename Spec>
std::shared_ptr<State> lookupSearchState(std::shared_ptr<CompiledSheet const> const &cs, Spec const &spec)
{
  return searchRegistryOf<Spec, State>().lookup(cs, spec, [&] { return std::make_shared<State>(cs, spec); });
}
