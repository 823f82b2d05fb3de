#pragma once
// Minibatch gradient descent with Adam-style moments over a pool of simulated traces.
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "search/search_spec.h"

struct ParamSuite;

struct BackpropSearchState : GenericSearchState,
                             std::enable_shared_from_this<BackpropSearchState>,
                             AllocTrackingMixin<BackpropSearchState> {
  BackpropSearchSpec spec;
  // The search's own parameter values, moved by every step (under mutex).
  std::shared_ptr<ParamSuite> curParams;
  float lastLoss;
  int32_t seedCounter = 1;
  int32_t stepCount = 0;
  double lastLogTime = 0.0;
  int32_t lastLogStep = 0;
  std::vector<double> lossHistory;
  std::vector<double> stepHistory;
  std::vector<std::vector<double>> gradRmsHistory;
  std::atomic<int32_t> roundsInFlight{0};
  std::vector<std::shared_ptr<Trace>> tracePool;
  // Why the search refused to start or stopped by itself; empty when there is nothing to say
  // (under mutex).
  std::string message;
  bool adamReady = false;
  std::vector<Eigen::MatrixXf> adamGrad, adamM, adamV, adamUpdate;

  BackpropSearchState(std::shared_ptr<CompiledSheet const> cs, BackpropSearchSpec spec);
  ~BackpropSearchState() override;

  static std::shared_ptr<BackpropSearchState> lookup(std::shared_ptr<CompiledSheet const> const &cs,
                                                     BackpropSearchSpec const &spec);
  static SearchRegistry<BackpropSearchSpec, BackpropSearchState> &registry();

  // Refuses (a red line, not running) a minibatch outside 1..8, an empty pool, runs under 3 steps or
  // a pool past traceMemoryBudget().
  void start() override;
  void stop() override;
  void clear() override {}
  // Starts a round when none is in flight.
  void poll();
  // Simulates a pool of traces with the current parameters; the last one in starts the step thread.
  void run1();
  // One minibatch step.
  void workThreadOne();
  // Writes the spec's parameters of `s` into the sheet as one undoable change.
  void writeBack(ParamSuite const &s);
  void writeBackLastParams();
  // Why the search cannot run; empty when it can.
  std::string setupError() const;
};

// floor(100 log2(n + 1)) differs from floor(100 log2(n)).
bool isLoggableStep(double n);
// "[" elements separated by blanks "]".
std::ostream &operator<<(std::ostream &os, std::vector<double> const &v);
