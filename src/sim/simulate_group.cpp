#include "sim/simulate_group.h"

#include <stdexcept>

#include "sim/sim_queue.h"

void simulateGroup(std::vector<SimReq>) { throw std::runtime_error("simulateGroup: the run-time state is not linked in yet"); }
