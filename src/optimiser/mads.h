#pragma once
// Mesh adaptive direct search under the extreme barrier.
//
// The mesh has a level l: mesh size m0 * 4^-l and frame size m0 * 2^-l for l >= 0, both m0 * 2^-l
// below 0 (m0 is INITIAL_MESH_SIZE per coordinate). Each iteration polls the 2n directions +-b_j
// of a basis B of integer columns no longer than the frame-to-mesh ratio r in any coordinate (see
// PollBasis), so the set spans positively and every poll point lies on the mesh (before it is moved
// onto the bounds). When 2n is below MIN_POLL_DIRECTIONS the poll takes the union of as many
// independent bases as it needs. Poll points go to the blackbox in blocks; the poll stops at the
// first block that brings a better point (opportunistic). With SPECULATIVE_SEARCH, an iteration
// after a success first tries the last move once more from the new point. A success coarsens the
// mesh by one level, a failure refines it by one.
// Extreme barrier: a point whose EB outputs are not all <= 0 is infeasible and never replaces a
// feasible one; until a feasible point is known the least infeasible point is the poll centre.
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "optimiser/params.h"

// One evaluated point.
struct EvalPoint {
  std::vector<double> x;
  std::vector<double> outputs; // as the blackbox gave them, NaN where it gave nothing usable
  bool ok = false;             // every output a number and the objective finite
  bool feasible = false;       // ok and every EB output <= 0
  double f = 0;                // the objective
  double h = 0;                // sum of squared EB violations; infinite when not ok
  int64_t index = 0;           // evaluation number, from 1
  int level = 0;               // the mesh level it was evaluated at
};

// Classifies the blackbox outputs of x.
EvalPoint classify(OptParams const &p, std::vector<double> x, std::vector<double> outputs);
// True when a should replace b as the incumbent: feasible beats infeasible, then lower f, or
// lower violation among infeasible points; a point that is not ok never wins.
bool isBetter(EvalPoint const &a, EvalPoint const &b);

// The mesh size of coordinate i at level l.
double meshSize(OptParams const &p, int i, int level);
// The frame (poll) size of coordinate i at level l.
double frameSize(OptParams const &p, int i, int level);

// The integer vector q of a poll: q = round(a u) for the largest a with |q|^2 <= ratio, never 0.
std::vector<double> pollQ(std::vector<double> const &u, double ratio);

// A poll's basis in mesh units, from a random direction u and the frame-to-mesh ratio r: the columns
// of the reflection I - 2 u u^T / |u|^2, each scaled to r in its largest coordinate and rounded,
// when that is nonsingular (checked up to MAX_ROUNDED_DIMENSION); otherwise |q|^2 I - 2 q q^T with
// q = pollQ(u, r), whose integer columns are orthogonal. Either way |b_j| <= r in every coordinate.
class PollBasis {
 public:
  static constexpr size_t MAX_ROUNDED_DIMENSION = 500;

  PollBasis(std::vector<double> const &u, double ratio);
  size_t size() const { return n_; }
  // Column j.
  std::vector<double> column(size_t j) const;
  // True for the rounded reflection, false for the integer one.
  bool rounded() const { return !cols_.empty(); }

 private:
  size_t n_;
  std::vector<std::vector<double>> cols_;
  std::vector<double> q_;
  double qq_ = 0;
};

// What the search asks of the program around it.
struct MadsHooks {
  // Evaluates a block: one output vector per point; none when the run was interrupted.
  std::function<std::optional<std::vector<std::vector<double>>>(std::vector<std::vector<double>> const &)> evalBlock;
  // True when the run should stop (checked between blocks); may be empty.
  std::function<bool()> stopRequested;
  // Each new evaluation, in order; may be empty.
  std::function<void(EvalPoint const &)> onEval;
  // Each new incumbent; may be empty.
  std::function<void(EvalPoint const &)> onImprove;
  // One line per iteration for the detailed display; may be empty.
  std::function<void(std::string const &)> onIteration;
};

struct MadsResult {
  std::optional<EvalPoint> best; // the incumbent; feasible unless no feasible point was found
  int64_t evals = 0;             // blackbox evaluations
  int64_t blocks = 0;            // blocks sent
  int64_t cacheHits = 0;         // poll points found among earlier evaluations
  int64_t failedEvals = 0;       // evaluations that gave no usable outputs
  int64_t infeasibleEvals = 0;   // usable evaluations that broke a constraint
  int64_t iterations = 0;
  int level = 0;                 // the final mesh level
  std::string stopReason;
  bool interrupted = false;
};

class Mads {
 public:
  // The coarsest and the finest level.
  static constexpr int MIN_LEVEL = -30;
  static constexpr int MAX_LEVEL = 50;

  Mads(OptParams const &p, MadsHooks hooks);
  // Runs to a stop; exceptions of the hooks pass through.
  MadsResult run();

 private:
  struct Key {
    uint64_t a, b;
    bool operator==(Key const &o) const { return a == o.a && b == o.b; }
  };
  struct KeyHash {
    size_t operator()(Key const &k) const { return size_t(k.a ^ (k.b * 0x9e3779b97f4a7c15ull)); }
  };

  static Key keyOf(std::vector<double> const &x);
  std::vector<double> clip(std::vector<double> x) const;
  // Evaluates the points that are not known yet as one block; all of them known or evaluated
  // (in order) in `out`. False when interrupted.
  bool evalPoints(std::vector<std::vector<double>> const &pts, std::vector<EvalPoint> &out);
  // Takes the best of `cands` as the incumbent when it is better; true when it was.
  bool takeBest(std::vector<EvalPoint> const &cands);
  // One poll around the incumbent; true on success. Sets res_.interrupted.
  bool poll();
  bool budgetLeft() const;
  bool stopAsked() const;

  OptParams const &p_;
  MadsHooks hooks_;
  std::mt19937_64 rng_;
  int level_ = 0;
  EvalPoint centre_;
  std::vector<double> lastMove_;
  MadsResult res_;
  // Outputs of every evaluated point, by a 128-bit hash of its coordinates' bits.
  struct Known {
    std::vector<double> outputs;
    int64_t index;
    int level;
  };
  std::unordered_map<Key, Known, KeyHash> cache_;
};
