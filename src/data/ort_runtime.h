#pragma once
// ONNX Runtime loaded at run time: the shared library found by path, its version-16 function table
// and the process's one environment, made at the first model load and kept until the process ends.
#include <string>
#include <vector>

#include "data/ort_api.h"

// The library's file name.
constexpr char const *ORT_LIBRARY_NAME = "libonnxruntime.so.1";

// The loaded runtime.
struct OrtRuntime {
  void *handle = nullptr;      // from dlopen; never closed
  OrtApi const *api = nullptr; // the version-16 table, owned by the library
  OrtEnv *env = nullptr;       // the one environment ("plenvik", warnings and worse), telemetry off
  std::string path;            // the file that loaded
  std::string version;         // the library's own version text
};

// Where the library is looked for: the file PLENVIK_ORT_LIBRARY names, when set, alone; otherwise the
// copy that scripts/install-deps fetched (its path is built in), then the bare name through the
// loader's search path.
std::vector<std::string> ortLibraryCandidates();

// Loads the first candidate that opens and takes its table; without an environment. Null with the
// reason in err when none opens or the table of version 16 is missing.
OrtRuntime *loadOrtLibrary(std::vector<std::string> const &candidates, std::string &err);

// The process's runtime with its environment, loaded on first use from ortLibraryCandidates(). Null
// with the reason in err when it cannot be had; a later call tries again.
OrtRuntime const *ortRuntime(std::string &err);

// The runtime's message of a failed call; releases the status.
std::string ortStrerror(OrtApi const *api, OrtStatus *status);
