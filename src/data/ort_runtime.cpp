/*
 * Finds the ONNX Runtime shared library, loads it with dlopen and keeps one environment for the
 * whole process. ortRuntime is the entry: under a lock it hands out the stored runtime, or has
 * loadOrtLibrary go through the candidate paths and then creates the environment. Only a runtime
 * whose setup calls all succeeded is stored, so a failed call leaves nothing behind that blocks a
 * later try.
 */
#include "data/ort_runtime.h"

#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

#ifndef PK_ORT_DEFAULT_LIBRARY
#define PK_ORT_DEFAULT_LIBRARY ""
#endif

std::vector<std::string> ortLibraryCandidates()
{
  std::vector<std::string> ret;
  // A copy named by the user is the only one tried.
  if (char const *env = getenv("PLENVIK_ORT_LIBRARY"); env && *env) return {env};
  if (*PK_ORT_DEFAULT_LIBRARY) ret.emplace_back(PK_ORT_DEFAULT_LIBRARY);
  ret.emplace_back(ORT_LIBRARY_NAME);
  return ret;
}

OrtRuntime *loadOrtLibrary(std::vector<std::string> const &candidates, std::string &err)
{
  std::string tried, last;
  for (auto const &path : candidates) {
    // RTLD_NOW makes an unresolved symbol fail here rather than in a later call; RTLD_LOCAL keeps
    // the library's symbols from resolving those of libraries loaded afterwards.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      char const *e = dlerror();
      last = e ? e : path + ": cannot open";
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    auto getBase = reinterpret_cast<OrtGetApiBaseFn>(dlsym(h, ORT_ENTRY_POINT));
    OrtApiBase const *base = getBase ? getBase() : nullptr;
    // The search moves on only past files that do not open. One that opens without a usable entry
    // point or table ends it with an error, and later candidates are not tried.
    if (!base) {
      err = "onnx: " + path + " has no " + ORT_ENTRY_POINT;
      dlclose(h);
      return nullptr;
    }
    std::string version = base->GetVersionString ? base->GetVersionString() : "?";
    OrtApi const *api = base->GetApi(ORT_WANTED_API_VERSION);
    if (!api) {
      err = "onnx: ONNX Runtime " + version + " in " + path + " does not offer API version " +
            std::to_string(ORT_WANTED_API_VERSION);
      dlclose(h);
      return nullptr;
    }
    auto rt = new OrtRuntime;
    rt->handle = h;
    rt->api = api;
    rt->path = path;
    rt->version = version;
    return rt;
  }
  err = std::string("onnx: cannot load the ONNX Runtime library ") + ORT_LIBRARY_NAME + " (tried " + tried +
        "; last error: " + last + "). scripts/install-deps fetches it; PLENVIK_ORT_LIBRARY may name another copy";
  return nullptr;
}

std::string ortStrerror(OrtApi const *api, OrtStatus *status)
{
  if (!status) return "";
  // The message belongs to the status, so it is copied before the release.
  std::string ret = api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  return ret;
}

OrtRuntime const *ortRuntime(std::string &err)
{
  static std::mutex mutex;
  static OrtRuntime *runtime = nullptr; // kept to the end of the process, like the library
  // Held through the whole load, so that two threads arriving first cannot each create an
  // environment.
  std::lock_guard<std::mutex> lock(mutex);
  if (runtime) return runtime;
  OrtRuntime *rt = loadOrtLibrary(ortLibraryCandidates(), err);
  if (!rt) return nullptr;
  OrtApi const *api = rt->api;
  OrtEnv *env = nullptr;
  if (OrtStatus *st = api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "plenvik", &env)) {
    err = ortStrerror(api, st);
    delete rt; // the library stays open: a later try finds it loaded
    return nullptr;
  }
  if (OrtStatus *st = api->DisableTelemetryEvents(env)) {
    err = ortStrerror(api, st);
    api->ReleaseEnv(env);
    delete rt;
    return nullptr;
  }
  rt->env = env;
  runtime = rt;
  return runtime;
}
