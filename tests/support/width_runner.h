#pragma once
// A batch runner for the simulation queue that runs every request at one batch width: batches are
// cut into groups of at most `width` requests and each group is topped up with filler runs (copies
// of its first request, seeds shifted) to exactly `width` lanes, so a one-request batch still runs
// in an 8-wide state. The fillers' traces are dropped; only the real requests' callbacks run.
#include <algorithm>
#include <vector>

#include "sim/sim_queue.h"
#include "sim/simulate_group.h"
#include "sim/trace.h"

inline SimGroupRunner widthRunner(int width)
{
  return [width](std::vector<SimReq> batch) {
    size_t w = size_t(std::max(width, 1));
    for (size_t at = 0; at < batch.size(); at += w) {
      std::vector<SimReq> group(batch.begin() + long(at), batch.begin() + long(std::min(batch.size(), at + w)));
      Trace const &first = *group[0].trace;
      for (uint64_t k = 1; group.size() < w; k++) {
        SimReq f(first.compiled);
        f.trace->params = first.params;
        f.trace->seed = first.seed + 1000 * k;
        f.trace->tickCount = first.tickCount;
        f.trace->dt = first.dt;
        f.trace->replayBuffer = first.replayBuffer;
        group.push_back(std::move(f));
      }
      simulateGroup(std::move(group));
    }
  };
}
