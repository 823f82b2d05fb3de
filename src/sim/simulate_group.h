#pragma once
// Running up to 8 requests of one compiled sheet together, step by step, in one run-time state.
#include <vector>

struct SimReq;

// Fills the traces of todo (at most 8 requests of one compiled sheet and tick count, all with or
// all without replay data): takes over their prefixes' steps, replays recorded device data,
// advances device simulations and runs the operation lists, dropping lanes as they finish.
void simulateGroup(std::vector<SimReq> todo);
