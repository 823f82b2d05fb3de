#pragma once
// The optimiser's parameter file: one "KEY value..." setting per line.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// One output of the blackbox, in the order of BB_OUTPUT_TYPE.
enum class OutputKind { Obj, Eb };

// Every setting of one run, checked and completed with defaults.
struct OptParams {
  std::string file;                  // the parameter file's path, for messages
  std::string bbExe;                 // BB_EXE: the evaluation program
  int dimension = 0;                 // DIMENSION
  std::vector<OutputKind> outputs;   // BB_OUTPUT_TYPE: one OBJ and any number of EB
  std::vector<double> x0;            // X0
  std::vector<double> lower, upper;  // LOWER_BOUND, UPPER_BOUND (infinite when absent)
  int64_t maxBbEval = -1;            // MAX_BB_EVAL; -1 for no limit
  int blockSize = 1;                 // BB_MAX_BLOCK_SIZE
  std::vector<double> initialMesh;   // INITIAL_MESH_SIZE
  std::vector<double> minMesh;       // MIN_MESH_SIZE (0 when absent)
  int displayDegree = 1;             // DISPLAY_DEGREE, 0 to 3
  bool displayAllEval = false;       // DISPLAY_ALL_EVAL
  std::vector<std::string> displayStats; // DISPLAY_STATS, as words
  std::string evalStatsFile;         // EVAL_STATS_FILE
  std::string historyFile;           // HISTORY_FILE
  std::string statsFile;             // STATS_FILE
  std::string solutionFile;          // SOLUTION_FILE
  bool speculativeSearch = true;     // SPECULATIVE_SEARCH
  uint64_t seed = 0;                 // SEED of the poll directions
  int minPollDirections = 16;        // MIN_POLL_DIRECTIONS: polls use more than 2n when n is small

  // Index of the OBJ output.
  int objIndex() const;
};

// A bad parameter file; what() is "file:line: message", or "file: message" for the whole file.
struct ParamError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads and checks the parameter file at `path`; throws ParamError.
OptParams readParams(std::string const &path);
// The same for a text already read; `file` names it in messages.
OptParams parseParams(std::string const &text, std::string const &file);

// The largest DIMENSION accepted.
constexpr int MAX_DIMENSION = 10000;
