#pragma once
// What a run shows on standard output and writes to its files.
//
// Display (standard output), by DISPLAY_DEGREE: 0 nothing; 1 the closing summary; 2 also one
// DISPLAY_STATS line per new incumbent (and per evaluation with DISPLAY_ALL_EVAL true); 3 also one
// line per iteration. DISPLAY_STATS words: EVAL or BBE (evaluation number), OBJ, CONS_H (squared
// constraint violation), SOL (the coordinates), MESH_SIZE and FRAME_SIZE (per coordinate), TIME
// (seconds since the start); any other word is shown as it is.
// Files: HISTORY_FILE gets every evaluation as it returns ("x1 .. xn out1 .. outm"); STATS_FILE
// the DISPLAY_STATS line of every new incumbent; SOLUTION_FILE the best feasible point, one
// coordinate per line, replaced whole each time it improves; EVAL_STATS_FILE, written at the end,
// "KEY value" lines counting the run.
#include <cstdio>
#include <string>

#include "optimiser/mads.h"
#include "optimiser/params.h"

class Report {
 public:
  // Creates HISTORY_FILE and STATS_FILE; throws std::runtime_error naming the file.
  explicit Report(OptParams const &p);
  ~Report();
  Report(Report const &) = delete;
  Report &operator=(Report const &) = delete;

  void onEval(EvalPoint const &e);
  void onImprove(EvalPoint const &e);
  void onIteration(std::string const &line);
  // Writes the closing summary, SOLUTION_FILE and EVAL_STATS_FILE and closes the files; false
  // (with a message on standard error) when some file could not be written during the run.
  bool finish(MadsResult const &r);

  // The DISPLAY_STATS line of a point.
  std::string statsLine(EvalPoint const &e) const;

 private:
  void writeLine(FILE *&f, std::string const &path, std::string const &line);
  void fileFailed(std::string const &path, std::string const &why);

  OptParams const &p_;
  double start_;
  FILE *history_ = nullptr;
  FILE *stats_ = nullptr;
  bool ok_ = true;
};
