#pragma once
// The NOMAD search state and its evaluation server: HTTP over a private unix socket on the event
// loop; each request names a run's token and a points file, whose points are simulated and
// answered "fx cons" per line.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "search/nomad_search.h"
#include "search/search_spec.h"

struct NomadSearchState;

// One evaluated point.
struct PolicySoln {
  std::vector<Eigen::MatrixXf> tweaks;
  double fx = 0.0;
};

// One optimiser run: its token and files; found by token from the server.
struct NomadSearchDeets : std::enable_shared_from_this<NomadSearchDeets> {
  // The search, while the run belongs to it.
  std::weak_ptr<NomadSearchState> owner;
  uint64_t nomadDim = 0;
  std::string nomadId;
  std::string paramsFn;
  // The optimiser process, -1 for none; its exit status once reaped.
  std::atomic<int> pid{-1};
  std::atomic<bool> reaped{false};
  int exitStatus = -1;

  explicit NomadSearchDeets(std::shared_ptr<NomadSearchState> const &owner);
  // Kills and reaps a child that still runs.
  ~NomadSearchDeets();
  // Starts installDir + "/bin/nomad" on the parameter file with exactly four variables, reads and
  // drops its output, and reaps it without blocking once it ends (the search then stops).
  void startSubprocess();
};

struct NomadSearchState : GenericSearchState, std::enable_shared_from_this<NomadSearchState> {
  NomadSearchSpec spec;
  std::vector<std::shared_ptr<PolicySoln>> solns;
  std::shared_ptr<PolicySoln> bestSoln;
  // The solution the context menu offers in place of bestSoln; null until the view picks one.
  std::shared_ptr<PolicySoln> menuSoln;
  // Why the last run did not start or ended early; empty when there is nothing to say. Read and
  // written under mutex, like the solutions.
  std::string message;
  std::shared_ptr<NomadSearchDeets> deets;

  NomadSearchState(std::shared_ptr<CompiledSheet const> cs, NomadSearchSpec spec);
  ~NomadSearchState() override;
  static std::shared_ptr<NomadSearchState> lookup(std::shared_ptr<CompiledSheet const> const &cs, NomadSearchSpec const &spec);
  // A new run: token, registry entry, private parameter file, the server listening. The optimiser
  // process itself is started by startOptimiser when its program exists.
  void start() override;
  void stop() override;
  // Forgets the menu's solution.
  void clear() override;
  // Sets message under mutex.
  void setMessage(std::string text);
  // Records one block's evaluated points under mutex, trimming to the newest when over 1000.
  void recordSolns(std::vector<std::shared_ptr<PolicySoln>> const &fresh);
  // Writes the solution's parameter values into the sheet as one undoable change; aborts when it
  // does not hold one tweak per dimension.
  void writeBack(std::shared_ptr<PolicySoln> const &soln);
  // writeBack of bestSoln, when there is one.
  void writeBackBestParams();
};

// Makes the listening socket unless it exists: a private (0700) folder in the temporary folder
// holding the socket (0600). False with a red line when it cannot be made.
bool startLocalServer();
// The socket's path; empty before startLocalServer succeeded.
std::string const &nomadSocketFn();
// The folder points files are read from.
std::string const &nomadTmpDir();
// Closes the listening socket.
void nomadDaemonTeardown();
// Verbosity of the NOMAD runs (the program sets it from its -v count).
extern int nomadVerbose;
