#pragma once
// Runs the evaluation program (BB_EXE) on one block of points.
//
// How the program is called: with no arguments, in the optimiser's working directory, with the
// optimiser's environment and standard error, in a process group of its own. Its standard input
// carries the block: one point per line, the coordinates in "%.17g" separated by one blank, each
// line ended by "\n". Its standard output must give one line per point, in the same order: the
// values of BB_OUTPUT_TYPE separated by white space ("NAN" for a value it could not compute). A
// point whose line is missing, short or malformed, and every point of a block whose program exits
// with a status other than 0, counts as failed (not evaluated, infeasible).
// SIGINT or SIGTERM to the optimiser ends a running block: the program's group gets SIGTERM, and
// SIGKILL when it has not exited 2 seconds later.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Blocks SIGINT, SIGTERM and SIGCHLD and notes their arrival; they are let in only while the
// optimiser waits (waitForEvents). Ignores SIGPIPE. Call once, first thing.
void setupSignals();
// True once SIGINT or SIGTERM has arrived.
bool stopSignalled();
// Lets pending signals in without waiting.
void takePendingSignals();

// The evaluation program cannot be started (not a failure of one block: the run cannot go on).
struct BlackboxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Blackbox {
 public:
  // `exe` is run for each block; each point's line must hold `numOutputs` values.
  Blackbox(std::string exe, size_t numOutputs);
  // The outputs of each point (NaN for failed points); none when a stop signal ended the block.
  // Throws BlackboxError when the program cannot be started.
  std::optional<std::vector<std::vector<double>>> run(std::vector<std::vector<double>> const &pts);

  // The text sent for a block.
  static std::string formatBlock(std::vector<std::vector<double>> const &pts);
  // The outputs read from the program's standard output for `count` points.
  static std::vector<std::vector<double>> parseReply(std::string const &text, size_t count, size_t numOutputs);

 private:
  std::string exe_;
  size_t numOutputs_;
};
