#pragma once
// The live run: the client of the robot host, and whether a re-simulation of its replay is running.
#include <atomic>
#include <memory>

struct SimRobotClient;

struct LiveRunState {
  std::shared_ptr<SimRobotClient> client;
  // Set from the frame, cleared by the re-simulation's completion (the window's one atomic field).
  std::atomic<bool> simBusy{false};
};
