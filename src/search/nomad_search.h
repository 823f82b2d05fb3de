#pragma once
// The optimiser run's side of the NOMAD search that needs no process or socket: its parameter file,
// file names, the child's environment, points and tweaks, request targets and reply bodies.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "search/search_spec.h"

// The settings a parameter file is made from.
struct NomadParamsInput {
  std::string bbEvalFn;
  uint64_t nomadDim = 0;
  std::string tmpDir;
  std::string nomadId;
  int verbose = 0;
  float initial_mesh_size = 0.1f;
  float min_mesh_size = 0.001f;
};

// tmpDir + "/" + base + "." + nomadId + ext.
std::string nomadFileName(std::string const &tmpDir, std::string const &base, std::string const &nomadId,
                          std::string const &ext);
// The parameter file: 16 lines, 20 at verbosity 2 and above (the four log files).
std::string calcParamsFile(NomadParamsInput const &in);
// Writes the parameter file readable by its owner only (0600), through a temporary file and rename.
// std::runtime_error beginning "writeFile: " on failure.
void writeParamsFile(std::string const &path, std::string const &text);
// The optimiser's whole environment: PATH, PLENVIK_API_SOCKET, PLENVIK_API_DIR, PLENVIK_API_TOKEN.
std::vector<std::string> nomadChildEnv(char const *path, std::string const &socketFn, std::string const &tmpDir,
                                       std::string const &nomadId);
// Sum of getParamSize over the dimensions.
uint64_t nomadDimOf(std::span<PolicySearchDim const> dims);
// Splits a flat point into per-dimension tweaks, column-major, consumed in order.
std::vector<Eigen::MatrixXf> extractTweaks(std::vector<double> const &xs, std::span<PolicySearchDim const> dims);
// The block's points, one per line up to the first empty line; missing or malformed coordinates 0.
Eigen::MatrixXd parsePointsText(std::string const &text, uint64_t nomadDim);

// What a request target asks for.
struct NomadEvalTarget {
  enum Kind { unknown, invalid, eval } kind = unknown;
  std::string token;
  std::string fileName;
};
// Splits "/nomad/eval/" + token + "/" + file name; a file name that is empty, holds "/" or is "."
// or "..", or holds "..", is invalid, so that only files directly in the temporary folder are read.
NomadEvalTarget parseEvalTarget(std::string const &target);
// The token as logs show it: its first two letters and asterisks.
std::string maskToken(std::string const &token);
// One line per point: "fx cons" for evaluated points, "NAN NAN" for the others.
std::string formatEvalReply(std::vector<bool> const &ok, std::vector<double> const &fx, std::vector<double> const &cons);
// The reply body of every refused request.
inline constexpr char const *nomadErrorBody = "NAN\n";
