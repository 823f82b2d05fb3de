// nomad PARAMETER_FILE: a mesh adaptive direct search of the blackbox named by BB_EXE.
//
// The parameter file and its keys: optimiser/params.h and the README. Blocks go to BB_EXE as told
// in optimiser/blackbox.h. SIGINT or SIGTERM stops the run: the block in progress is abandoned, the
// solution and statistics files are written, standard output is closed and the exit status is 0.
// Exit status 2 for a bad command line or parameter file, 1 when BB_EXE cannot be run or a file
// cannot be written.
#include <cstdio>
#include <stdexcept>

#include "base/log.h"
#include "optimiser/blackbox.h"
#include "optimiser/mads.h"
#include "optimiser/params.h"
#include "optimiser/report.h"

int main(int argc, char **argv)
{
  setupSignals();
  if (argc != 2) {
    eprintf("usage: nomad PARAMETER_FILE\n");
    return 2;
  }
  OptParams p;
  try {
    p = readParams(argv[1]);
  }
  catch (ParamError const &e) {
    eprintf("nomad: %s\n", e.what());
    return 2;
  }

  int status = 0;
  try {
    Report report(p);
    Blackbox bb(p.bbExe, p.outputs.size());
    MadsHooks hooks;
    hooks.evalBlock = [&](std::vector<std::vector<double>> const &pts) { return bb.run(pts); };
    hooks.stopRequested = [] {
      takePendingSignals();
      return stopSignalled();
    };
    hooks.onEval = [&](EvalPoint const &e) { report.onEval(e); };
    hooks.onImprove = [&](EvalPoint const &e) { report.onImprove(e); };
    hooks.onIteration = [&](std::string const &line) { report.onIteration(line); };
    Mads mads(p, hooks);
    MadsResult r = mads.run();
    if (!report.finish(r)) status = 1;
  }
  catch (std::runtime_error const &e) {
    eprintf("nomad: %s\n", e.what());
    status = 1;
  }
  // The program that started the run waits for the end of this output.
  if (fclose(stdout) != 0) status = status ? status : 1;
  return status;
}
