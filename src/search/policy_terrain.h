#pragma once
// Grids of metric values over one or two parameters, computed on the simulation queue under a
// budget, cached by specification; the nearest finished map stands in while one is computed.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "search/search_spec.h"

struct PolicyTerrainMap : AllocTrackingMixin<PolicyTerrainMap> {
  struct Grid {
    Eigen::MatrixXf values;
    float baseValue = 0.0f;
    float maxDeviation = 0.0f;
  };

  std::shared_ptr<CompiledSheet const> compiledSheet;
  PolicyTerrainSpec spec;
  double lastUsedTime = 0.0;
  float xBase = 0.0f, yBase = 0.0f;
  int32_t xResolution = 0, yResolution = 0;
  int32_t cost = 0;
  bool started = false;
  std::atomic<bool> done{false};
  std::optional<Eigen::Vector3f> pinnedPick;
  std::vector<Grid> grids;
  // Guards the grids while completions add into them.
  std::mutex gridMutex;

  PolicyTerrainMap(std::shared_ptr<CompiledSheet const> cs, PolicyTerrainSpec spec, int32_t xResolution, int32_t yResolution);
  // Sets every grid's largest absolute deviation from its base value (NaN ignored).
  void calcStats();
};

// The finished map of spec (exact), else the nearest finished substitute or null (not exact); makes
// and queues the exact map when missing.
std::pair<std::shared_ptr<PolicyTerrainMap>, bool> getPolicyTerrain(std::shared_ptr<CompiledSheet const> const &cs,
                                                                    PolicyTerrainSpec const &spec);
// Starts pending maps, cheapest first, while fewer than 50 grid cells are in progress; then
// empties the pending list.
void computePolicyTerrain();
// Grid cells of started maps not yet done.
int32_t policyTerrainCostPending();
// Empties the cache and the pending list.
void clearPolicyTerrainCache();
// Replaceable clock of the cache, for tests.
extern double (*policyTerrainClock)();
