/*
 * Computes grids of metric values by simulating a sheet at many parameter settings, and serves
 * them from a cache while new ones are being made. A lookup returns the finished map of a
 * specification or, failing that, the closest finished one, and puts the missing map on a pending
 * list. computePolicyTerrain later starts pending maps under a cost budget, and the callbacks of
 * their simulations add into the grids. When the last job of a map ends, its statistics are
 * computed and its done flag is set; that release store pairs with the acquire loads of the
 * lookup, so a map seen as done has its final grids.
 */
#include "search/policy_terrain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "base/async_joy.h"
#include "base/clock.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "doc/param_suite.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"

double (*policyTerrainClock)() = realtime;

namespace {

std::map<PolicyTerrainSpec, std::shared_ptr<PolicyTerrainMap>, SpecLess> stateCacheBySpec;
std::mutex stateCacheMutex;
std::vector<std::shared_ptr<PolicyTerrainMap>> statePending;
std::atomic<int32_t> ptmCostPending{0};

float firstParamValue(PolicySearchDim const &d, Sheet const &sheet)
{
  Eigen::MatrixXf v = getParamBase(d, sheet);
  return v.size() ? v(0) : 0.0f;
}

void calcPolicyTerrainMap(std::shared_ptr<PolicyTerrainMap> const &m)
{
  m->started = true;
  std::shared_ptr<Sheet> sheet;
  try {
    sheet = sheetOf(*m->compiledSheet);
  }
  catch (std::bad_weak_ptr const &) {
    // The sheet was let go (a load replaced it) before the map started: nothing is left to run.
    m->done.store(true, std::memory_order_release);
    // The cost has not been added yet, so returning here keeps ptmCostPending balanced; the map
    // counts as done with no grids.
    return;
  }
  ptmCostPending += m->cost;
  // The callback holds m, so the map survives even if the cache drops it meanwhile.
  auto joy = std::make_shared<AsyncJoy>([m](std::string const &) {
    m->calcStats();
    m->done.store(true, std::memory_order_release);
    ptmCostPending -= m->cost;
    uiPollLive = true;
  });
  PolicyTerrainSpec const &spec = m->spec;
  for (float b : spec.baseValues)
    m->grids.push_back({Eigen::MatrixXf::Zero(m->yResolution, m->xResolution), b, 0.0f});
  if (dimValid(spec.xVar)) m->xBase = firstParamValue(spec.xVar, *sheet);
  if (dimValid(spec.yVar)) m->yBase = firstParamValue(spec.yVar, *sheet);
  auto xs = getParamValues(spec.xVar, *sheet, m->xResolution);
  auto ys = getParamValues(spec.yVar, *sheet, m->yResolution);
  int32_t seeds = std::max(1, spec.numSeeds);
  for (int32_t i = 0; i < m->yResolution; i++) {
    for (int32_t j = 0; j < m->xResolution; j++) {
      // Each repetition gets a seed of its own and the cell holds their mean.
      for (int32_t k = 0; k < seeds; k++) {
        SimReq req(m->compiledSheet);
        req.queue = 1;
        Trace &tr = *req.trace;
        tr.seed = uint64_t(k);
        tr.setupInitial();
        tr.replayBuffer = spec.replayBuffer;
        // Samples after sampleIndex are not read, so the run ends there: index 99 needs 100 ticks.
        if (tr.tickCount > spec.sampleIndex + 1) tr.tickCount = spec.sampleIndex + 1;
        // An unset dimension has an empty value list, so the size check skips its override.
        if (size_t(j) < xs.size()) setOverride(spec.xVar, tr, xs[size_t(j)]);
        if (size_t(i) < ys.size()) setOverride(spec.yVar, tr, ys[size_t(i)]);
        joy->startJob();
        req.done = [m, joy, i, j, seeds](SimReq const &r) {
          {
            std::lock_guard lk(m->gridMutex);
            // Grid g belongs to metric g. With 4 seeds each run adds a quarter of its value, which
            // sums to the mean.
            for (size_t g = 0; g < m->spec.rMetrics.size() && g < m->grids.size(); g++)
              m->grids[g].values(i, j) += r.trace->getVal_F(m->spec.sampleIndex, m->spec.rMetrics[g]) / float(seeds);
          }
          // Called after the lock is released, because the completion may run inside endJob and
          // calcStats locks gridMutex itself.
          joy->endJob();
        };
        simulateTraceAsync(req);
      }
    }
  }
  // Pairs with no startJob: it ends the loop's own share, so the map cannot complete while runs
  // are still being queued.
  joy->endJob();
}

} // namespace

PolicyTerrainMap::PolicyTerrainMap(std::shared_ptr<CompiledSheet const> cs, PolicyTerrainSpec s, int32_t xr, int32_t yr)
  : compiledSheet(std::move(cs)), spec(std::move(s)), xResolution(xr), yResolution(yr),
    cost(std::max(1, xr) * std::max(1, yr))
{
}

void PolicyTerrainMap::calcStats()
{
  std::lock_guard lk(gridMutex);
  for (Grid &g : grids) {
    float dev = 0.0f;
    for (Eigen::Index k = 0; k < g.values.size(); k++) {
      float d = std::abs(g.values.data()[k] - g.baseValue);
      if (!std::isnan(d)) dev = std::max(dev, d);
    }
    g.maxDeviation = dev;
  }
}

std::pair<std::shared_ptr<PolicyTerrainMap>, bool> getPolicyTerrain(std::shared_ptr<CompiledSheet const> const &cs,
                                                                    PolicyTerrainSpec const &spec)
{
  static bool registered = [] {
    std::atexit(clearPolicyTerrainCache);
    return true;
  }();
  (void)registered;
  std::lock_guard lk(stateCacheMutex);
  // operator[] inserts a null slot for a new specification, which is why the loops below test for
  // null.
  auto &slot = stateCacheBySpec[spec];
  if (slot && slot->done.load(std::memory_order_acquire)) return {slot, true};
  std::shared_ptr<Sheet> sheet = cs ? sheetOf(*cs) : nullptr;
  std::shared_ptr<PolicyTerrainMap> nearest;
  double best = 999.0;
  for (auto &[k, m] : stateCacheBySpec) {
    if (!m || !m->done.load(std::memory_order_acquire)) continue;
    if (m->spec.xVar.param != spec.xVar.param || m->spec.yVar.param != spec.yVar.param) continue;
    if (m->spec.rMetrics != spec.rMetrics) continue;
    // Other parameter values cost 1, another compiled sheet 5, and a sample index 10 away (0.1 *
    // 10)^2 = 1. Each axis adds the squared shift of its base value in units of the parameter's
    // range, so a shift of 2 ranges adds 4.
    double dist = (m->spec.paramHash != spec.paramHash ? 1.0 : 0.0) +
                  (m->spec.compiledSheetEpoch != spec.compiledSheetEpoch ? 5.0 : 0.0) +
                  std::pow(0.1 * (m->spec.sampleIndex - spec.sampleIndex), 2.0);
    auto term = [&](PolicySearchDim const &d, float base) {
      if (!dimValid(d) || !sheet) return 0.0;
      float r = size_t(d.param) < sheet->paramRange.size() ? sheet->paramRange[size_t(d.param)] : 1.0f;
      return std::pow((double(base) - firstParamValue(d, *sheet)) / r, 2.0);
    };
    dist += term(spec.xVar, m->xBase) + term(spec.yVar, m->yBase);
    if (dist < best) {
      best = dist;
      nearest = m;
    }
  }
  double now = policyTerrainClock();
  if (!slot) {
    bool x = dimValid(spec.xVar), y = dimValid(spec.yVar);
    // Odd counts put the unchanged value of a one-float parameter in the middle: index 4 of 9, or
    // 13 of 27.
    int32_t xr = x && y ? 9 : x ? 27 : y ? 1 : 3;
    int32_t yr = x && y ? 9 : x ? 1 : y ? 9 : 1;
    for (auto it = stateCacheBySpec.begin(); it != stateCacheBySpec.end();) {
      if (it->second && now - it->second->lastUsedTime > searchStateExpiry) it = stateCacheBySpec.erase(it);
      else ++it;
    }
    auto m = std::make_shared<PolicyTerrainMap>(cs, spec, xr, yr);
    m->lastUsedTime = now;
    stateCacheBySpec[spec] = m;
    statePending.push_back(m);
  }
  else if (!slot->started) {
    // computePolicyTerrain empties the pending list even of maps it had no budget for; looking the
    // map up again puts it back.
    statePending.push_back(slot);
  }
  if (nearest) nearest->lastUsedTime = now;
  return {nearest, false};
}

void computePolicyTerrain()
{
  if (!statePending.empty() && ptmCostPending < 50) {
    std::sort(statePending.begin(), statePending.end(), [](auto const &a, auto const &b) { return a->cost < b->cost; });
    for (auto const &m : statePending) {
      // Tests what is already running, not the size of the next map: with nothing pending an
      // 81-cell map starts, then holds back the others until it is done.
      if (ptmCostPending >= 50) break;
      if (!m->started) calcPolicyTerrainMap(m);
    }
  }
  statePending.clear();
}

int32_t policyTerrainCostPending()
{
  return ptmCostPending;
}

void clearPolicyTerrainCache()
{
  std::lock_guard lk(stateCacheMutex);
  stateCacheBySpec.clear();
  statePending.clear();
}
